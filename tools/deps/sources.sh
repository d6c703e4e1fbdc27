# Sourced by fetch-sources.sh and tools/test: the Debian 13 source packages
# the cache holds, and the marker that says a cache folder is complete.
#
# Our own changes to a package live in patches/<package>/, applied in the
# order of its series file after Debian's patches. The marker names the
# version and every patch with its SHA-256, so a cache made before a patch
# changed, or before it existed, no longer matches and is unpacked again.

juce_version=8.0.6+ds-2
vst3_version=3.7.10.14+~4.13.3-4

morvanix_patch_dir() {  # package
    echo "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/patches/$1"
}

# The project's patches for a package, in series order (none: no output).
morvanix_patches() {  # package
    local dir name
    dir=$(morvanix_patch_dir "$1")
    [[ -f "$dir/series" ]] || return 0
    while read -r name; do
        [[ -z "$name" || "$name" == \#* ]] && continue
        echo "$dir/$name"
    done <"$dir/series"
}

morvanix_marker() {  # package version
    local patch
    echo "$1 $2"
    while read -r patch; do
        [[ -n "$patch" ]] || continue
        [[ -f "$patch" ]] || { echo "missing patch $patch"; continue; }
        echo "$(sha256sum <"$patch" | cut -d' ' -f1)  $(basename "$patch")"
    done < <(morvanix_patches "$1")
}

# True when folder holds the package at this version with exactly our patches.
morvanix_cache_current() {  # folder package version
    [[ -f "$1/.morvanix-ok" ]] && [[ "$(cat "$1/.morvanix-ok")" == "$(morvanix_marker "$2" "$3")" ]]
}
