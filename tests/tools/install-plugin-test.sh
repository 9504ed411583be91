#!/usr/bin/env bash
# `cmake --install` as a user runs it, into a temporary prefix: the VST 3
# bundle lands in <prefix>/lib/vst3, the VST 2 library in <prefix>/lib/vst,
# both are the files that the build made, and both load in a host.
#
#   install-plugin-test.sh CMAKE BUILD_DIR PRODUCT VST2_HOST [VST3_HOST]
set -euo pipefail

cmake="$1" build="$2" product="$3" vst2host="$4" vst3host="${5:-}"

work="$(mktemp -d "${TMPDIR:-/tmp}/kestrin-install-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Loading the plug-in writes its log and folders under HOME.
export HOME="$work/home"
mkdir -p "$HOME"

fail() { echo "FAILED: $*" >&2; exit 1; }

prefix="$work/prefix with space"
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install"; }

bundle="$prefix/lib/vst3/$product.vst3"
library="$prefix/lib/vst/$product.so"
arch="$(basename "$(dirname "$(find "$build" -path "*/VST3/$product.vst3/Contents/*-linux/$product.so" | head -1)")")"
built="$(find "$build" -path "*/VST3/$product.vst3/Contents/$arch/$product.so" | head -1)"

[[ -n "$built" ]] || fail "no built bundle in $build"
[[ -f "$bundle/Contents/$arch/$product.so" ]] || fail "no bundle binary at $bundle/Contents/$arch/$product.so"
[[ -f "$library" ]] || fail "no VST 2 library at $library"
[[ -x "$library" ]] || fail "$library is not executable"
cmp -s "$built" "$bundle/Contents/$arch/$product.so" || fail "the bundle's binary differs from the built one"
cmp -s "$built" "$library" || fail "the VST 2 library differs from the built one"

# Nothing else lands in the prefix.
others="$(cd "$prefix" && find . -type f | grep -v -e "^./lib/vst3/$product.vst3/" -e "^./lib/vst/$product.so$" || true)"
[[ -z "$others" ]] || fail "unexpected files installed: $others"

# Installing again over a library that a host has loaded replaces the file
# instead of writing into the mapped one.
# A file kept open stands for the host's mapping and keeps its inode taken.
exec 7< "$library" 8< "$bundle/Contents/$arch/$product.so"
before="$(stat -c %i "$library") $(stat -c %i "$bundle/Contents/$arch/$product.so")"
"$cmake" --install "$build" --prefix "$prefix" > "$work/install2.log" 2>&1 || fail "second cmake --install"
after="$(stat -c %i "$library") $(stat -c %i "$bundle/Contents/$arch/$product.so")"
exec 7<&- 8<&-
[[ "${after% *}" != "${before% *}" ]] || fail "the second install wrote into the installed VST 2 library in place"
[[ "${after#* }" != "${before#* }" ]] || fail "the second install wrote into the installed bundle's binary in place"
cmp -s "$built" "$library" || fail "the VST 2 library differs from the built one after the second install"

"$vst2host" describe "$library" > "$work/vst2.txt" 2>&1 || { cat "$work/vst2.txt" >&2; fail "the VST 2 host cannot load $library"; }
grep -q "^Name: *Kestrin$" "$work/vst2.txt" || { cat "$work/vst2.txt" >&2; fail "the VST 2 library does not describe itself"; }

if [[ -n "$vst3host" ]]; then
    "$vst3host" describe "$bundle" > "$work/vst3.txt" 2>&1 || { cat "$work/vst3.txt" >&2; fail "the VST 3 host cannot load $bundle"; }
    grep -q "^Name: *Kestrin$" "$work/vst3.txt" || { cat "$work/vst3.txt" >&2; fail "the VST 3 bundle does not describe itself"; }
fi

echo "installed and loaded: $bundle, $library"
