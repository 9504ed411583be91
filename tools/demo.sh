#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, installs it for the current
# user (the VST 3 bundle into ~/.vst3, its library as the VST 2 plug-in
# ~/.vst/Kestrin64.so), shows what a host sees of it and plays a short phrase
# through it into a WAV file.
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

# The same library carries the VST 2 entry point.
mkdir -p "$HOME/.vst"
rm -f "$HOME/.vst/Kestrin64.so"   # a new file, never one that a running host has mapped
cp "$bundle/Contents/x86_64-linux/Kestrin64.so" "$HOME/.vst/Kestrin64.so"
echo "Installed $HOME/.vst/Kestrin64.so"

"$build/kestrin-host" describe "$HOME/.vst3/Kestrin64.vst3"
echo
"$build/kestrin-vst2-host" describe "$HOME/.vst/Kestrin64.so"

# A few notes, then a chord, with the default program.
demo="$build/kestrin-demo.wav"
phrase="60:0:0.35:80,64:0.4:0.35:80,67:0.8:0.35:80,72:1.2:0.6:80,60:2:2:40,64:2:2:40,67:2:2:40"
"$build/kestrin-host" render "$HOME/.vst3/Kestrin64.vst3" "$demo" --notes "$phrase" --rate 44100 --block 512
echo "The demo phrase is in $demo"
