#!/usr/bin/env bash
# Builds Steinberg's command-line VST3 validator from the vst3sdk source
# package in the cache, once. Only the validator target is built.
#
# Usage: build-validator.sh CACHE_DIR
set -euo pipefail

cache=${1:?cache folder}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
fail() { echo "setup: $*" >&2; exit 1; }

out="$cache/validator"
[[ -x "$out/bin/validator" && -f "$out/.morvanix-ok" ]] && exit 0
[[ -f "$cache/vst3sdk/.morvanix-ok" ]] || fail "the vst3sdk sources are missing from $cache/vst3sdk"

build="$cache/validator-build"
mkdir -p "$build" "$out/bin"
cmake -S "$root/tools/validator" -B "$build" -DCMAKE_BUILD_TYPE=Release \
      -DVST3SDK_DIR="$cache/vst3sdk" >"$build/configure.log" 2>&1 \
    || fail "configuring the validator failed (see $build/configure.log)"
cmake --build "$build" --target validator -j "$(nproc)" >"$build/build.log" 2>&1 \
    || fail "building the validator failed (see $build/build.log)"
cp "$(find "$build" -type f -name validator -perm -u+x | head -n1)" "$out/bin/validator" \
    || fail "the validator build produced no binary (see $build/build.log)"
touch "$out/.morvanix-ok"
