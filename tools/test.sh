#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, for the
# x86-64 library Kestrin64 and then for the 32-bit library Kestrin. Ends
# with one line per stage (tests run, passed, skipped, failed) and the
# totals as "N passed, N failed"; exits non-zero when any stage failed or
# found no tests.
#
# Stages: the x86-64 tests; the hosted VST 3 and VST 2 tests once more under
# valgrind's memcheck (a read of memory that was never set, as the
# constructor once made, fails them); the VST 3 in Ardour 7 headless; the
# plug-in's MIDI mapping with the plug-in built under
# UndefinedBehaviorSanitizer; the engine under AddressSanitizer and
# UndefinedBehaviorSanitizer; the 32-bit tests (KESTRIN_SKIP_32BIT=1 leaves
# them out, KESTRIN_SKIP_MEMCHECK=1 the memcheck stage).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRIN_BUILD_DIR:-$root/build}"
source "$root/tools/stages.sh"

# The editor and VST 2 editor tests need a display; give them a virtual one.
display=(xvfb-run -a -s "-screen 0 1280x1024x24")

"$root/tools/install-deps.sh"

# The tests are always configured on: the build folder may hold the
# settings of tools/demo.sh, which leaves them out.
if KESTRIN_BUILD_DIR="$build" "$root/tools/build.sh" \
        -DKESTRIN_BUILD_TESTS=ON -DKESTRIN_BUILD_BENCHMARKS=ON -DKESTRIN_BUILD_PLUGIN=ON -DKESTRIN_SANITIZE=OFF; then
    ctest_stage "x86-64" "$build" "${display[@]}"

    if [ "${KESTRIN_SKIP_MEMCHECK:-0}" != 1 ]; then
        # The built plug-in through both entry points: creation, parameters,
        # playing, state round trips (about half a minute each).
        memcheck=(valgrind --tool=memcheck --error-exitcode=99 --track-origins=yes)
        gtest_stage "x86-64 memcheck, VST 3" "${display[@]}" "${memcheck[@]}" "$build/tests/kestrin_hosted_tests"
        gtest_stage "x86-64 memcheck, VST 2" "${display[@]}" "${memcheck[@]}" "$build/tests/kestrin_vst2_tests"
    fi

    # The built VST 3 in Ardour 7, headless: a MIDI program change played
    # into it, and the saved session opened again (about ten seconds).
    script_stage "x86-64, VST 3 in Ardour" \
        "$root/tests/tools/ardour/ardour-program-change-test.sh" \
        "$build/Kestrin64_artefacts/Release/VST3/Kestrin64.vst3" "$root/banks"
else
    record_broken_stage "x86-64" "build failed"
fi

# The plug-in and its MIDI mapping test built with UndefinedBehaviorSanitizer
# alone (a host loads the plug-in with dlopen, where AddressSanitizer cannot
# run): the wrapper's answers for every controller and channel, in and
# outside its table (a few minutes to build).
ubsan="${KESTRIN_UBSAN_BUILD_DIR:-$root/build-ubsan}"
if KESTRIN_BUILD_DIR="$ubsan" KESTRIN_BUILD_TARGETS="Kestrin64_VST3 kestrin_midi_mapping_tests" "$root/tools/build.sh" \
        -DKESTRIN_BUILD_TESTS=ON -DKESTRIN_SANITIZE_UNDEFINED=ON -DKESTRIN_BUILD_PLUGIN=ON -DKESTRIN_BUILD_BENCHMARKS=OFF; then
    gtest_stage "x86-64 UBSan, VST 3 MIDI mapping" "$ubsan/tests/kestrin_midi_mapping_tests"
else
    record_broken_stage "x86-64 UBSan, VST 3 MIDI mapping" "build failed"
fi

# The engine alone once more, under AddressSanitizer and UndefinedBehaviorSanitizer.
asan="${KESTRIN_ASAN_BUILD_DIR:-$root/build-asan}"
if KESTRIN_BUILD_DIR="$asan" "$root/tools/build.sh" \
        -DKESTRIN_BUILD_TESTS=ON -DKESTRIN_SANITIZE=ON -DKESTRIN_BUILD_PLUGIN=OFF -DKESTRIN_BUILD_BENCHMARKS=OFF; then
    ctest_stage "engine, ASan and UBSan" "$asan"
else
    record_broken_stage "engine, ASan and UBSan" "build failed"
fi

# The 32-bit x86 library Kestrin and its tests, in build32/ (about three
# minutes more on six cores).
if [ "${KESTRIN_SKIP_32BIT:-0}" != 1 ]; then
    build32="${KESTRIN_BUILD32_DIR:-$root/build32}"
    if KESTRIN_BUILD32_DIR="$build32" "$root/tools/test32.sh" --build-only; then
        ctest_stage "32-bit" "$build32" "${display[@]}"
    else
        record_broken_stage "32-bit" "build failed"
    fi
fi

stages_summary
