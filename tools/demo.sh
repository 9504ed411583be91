#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, installs it for the current
# user (the VST 3 bundle into ~/.vst3, its library as the VST 2 plug-in
# ~/.vst/Kestrin64.so) with the factory banks (into the Banks folder of
# Documents/Tamblerk/Kestrin, never replacing a file already there), shows
# what a host sees of it and plays a short phrase through a few factory
# programs into a WAV file.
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
echo "Installed $HOME/.vst/Kestrin64.so (Ardour 7 does not search ~/.vst: see \"Installing\" in README.md)"

# The factory banks: a bank that is there already is left as it is.
"$build/kestrin-factory" install "$root/banks"

"$build/kestrin-host" describe "$HOME/.vst3/Kestrin64.vst3"
echo
"$build/kestrin-vst2-host" describe "$HOME/.vst/Kestrin64.so"

# Electric piano chords, strings, a gliding lead, a bell, a bass line and a
# morph from bell to picture: each section picks its factory program by MIDI
# program change.
demo="$build/kestrin-demo.wav"
"$build/kestrin-factory" demo "$build/kestrin-demo.mid"
"$build/kestrin-host" render "$HOME/.vst3/Kestrin64.vst3" "$demo" --midi "$build/kestrin-demo.mid" --rate 44100 --block 512 --tail 3
echo "The demo phrase is in $demo"
