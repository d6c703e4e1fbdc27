#!/usr/bin/env bash
# Fetches the Debian 13 source packages of JUCE and the VST3 SDK into the
# dependency cache, without touching the machine's apt configuration: a
# private sources list (same mirror and keyring as the system's bookworm
# entry) with its own lists and cache folders. apt verifies every download
# against the signed index; dpkg-source applies Debian's patches, then our
# own from patches/<package>/series (sources.sh).
#
# Usage: fetch-sources.sh CACHE_DIR
set -euo pipefail

cache=${1:?cache folder}
. "$(dirname "${BASH_SOURCE[0]}")/sources.sh"

fail() { echo "setup: $*" >&2; exit 1; }

if morvanix_cache_current "$cache/juce" juce "$juce_version" \
   && morvanix_cache_current "$cache/vst3sdk" vst3sdk "$vst3_version"; then
    exit 0
fi

command -v dpkg-source >/dev/null || fail "dpkg-source is missing (package dpkg-dev)"
command -v patch >/dev/null || fail "patch is missing (package patch)"

# The system's Debian mirror and keyring, from deb822 or one-line sources.
uri="" keyring=""
for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    stanza=$(awk -v RS= '/Suites:[^\n]*bookworm([ \n]|$)/ && !/security/ {print; exit}' "$f")
    [[ -n "$stanza" ]] || continue
    uri=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' <<<"$stanza" | head -n1)
    keyring=$(sed -n 's/^Signed-By:[[:space:]]*\([^[:space:]]*\).*/\1/p' <<<"$stanza" | head -n1)
    [[ -n "$uri" ]] && break
done
if [[ -z "$uri" && -f /etc/apt/sources.list ]]; then
    line=$(grep -E '^deb[[:space:]]' /etc/apt/sources.list | grep -v security | grep -E '[[:space:]]bookworm([[:space:]]|$)' | head -n1 || true)
    uri=$(awk '{for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/ && $i !~ /=/) {print $i; exit}}' <<<"$line")
    keyring=$(grep -o 'signed-by=[^] ]*' <<<"$line" | cut -d= -f2 || true)
fi
[[ -n "$uri" ]] || fail "no Debian bookworm entry found in the apt sources"
[[ -n "$keyring" ]] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[[ -f "$keyring" ]] || fail "Debian archive keyring $keyring is missing (package debian-archive-keyring)"

apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$cache/download"
echo "deb-src [signed-by=$keyring] $uri trixie main" > "$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)")

apt-get "${apt_opts[@]}" -qq update >"$apt_dir/update.log" 2>&1 \
    || fail "could not read the trixie source index from $uri (see $apt_dir/update.log)"

unpack() {  # package version folder
    local pkg=$1 ver=$2 dir=$3 patch
    morvanix_cache_current "$cache/$dir" "$pkg" "$ver" && return 0
    (cd "$cache/download" && apt-get "${apt_opts[@]}" -qq source --download-only "$pkg=$ver" >"$apt_dir/$pkg.log" 2>&1) \
        || fail "could not download the source package $pkg $ver (see $apt_dir/$pkg.log)"
    rm -rf "$cache/$dir"
    (cd "$cache/download" && dpkg-source -x "${pkg}_${ver#*:}.dsc" "$cache/$dir" >>"$apt_dir/$pkg.log" 2>&1) \
        || fail "could not unpack the source package $pkg $ver (see $apt_dir/$pkg.log)"
    rm -f "$cache"/*.orig*.tar.* "$cache"/*.debian.tar.*
    while read -r patch; do
        [[ -n "$patch" ]] || continue
        [[ -f "$patch" ]] || fail "the patch series of $pkg names $(basename "$patch"), which is missing"
        echo "== $(basename "$patch")" >>"$apt_dir/$pkg.log"
        patch -d "$cache/$dir" -p1 --batch --forward --fuzz=0 --no-backup-if-mismatch <"$patch" >>"$apt_dir/$pkg.log" 2>&1 \
            || fail "our patch $(basename "$patch") no longer applies to $pkg $ver (see $apt_dir/$pkg.log)"
    done < <(morvanix_patches "$pkg")
    morvanix_marker "$pkg" "$ver" >"$cache/$dir/.morvanix-ok"
}
unpack juce "$juce_version" juce
unpack vst3sdk "$vst3_version" vst3sdk
