#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, installs it for the current
# user and shows what a host sees of it.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRIN_BUILD_DIR:-$root/build}"

"$root/tools/install-deps.sh"
KESTRIN_BUILD_DIR="$build" "$root/tools/build.sh" -DKESTRIN_BUILD_TESTS=OFF -DKESTRIN_BUILD_BENCHMARKS=OFF

bundle="$build/Kestrin64_artefacts/Release/VST3/Kestrin64.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Kestrin64.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Kestrin64.vst3"

"$build/kestrin-host" describe "$HOME/.vst3/Kestrin64.vst3"
