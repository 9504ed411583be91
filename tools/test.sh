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
# engine, and then the plug-in with its hosted tests and its VST 3 MIDI
# mapping, under AddressSanitizer and UndefinedBehaviorSanitizer; the
# plug-in and its hosted tests under ThreadSanitizer; the 32-bit tests
# (KESTRIN_SKIP_32BIT=1 leaves them out, KESTRIN_SKIP_MEMCHECK=1 the memcheck
# stage, KESTRIN_SKIP_TSAN=1 the ThreadSanitizer stage).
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

# The engine alone once more, under AddressSanitizer and UndefinedBehaviorSanitizer.
asan="${KESTRIN_ASAN_BUILD_DIR:-$root/build-asan}"
if KESTRIN_BUILD_DIR="$asan" "$root/tools/build.sh" \
        -DKESTRIN_BUILD_TESTS=ON -DKESTRIN_SANITIZE=ON -DKESTRIN_BUILD_PLUGIN=OFF -DKESTRIN_BUILD_BENCHMARKS=OFF; then
    ctest_stage "engine, ASan and UBSan" "$asan"
else
    record_broken_stage "engine, ASan and UBSan" "build failed"
fi

# The whole plug-in, its editor opened under the virtual display included,
# through the hosted tests under the same two sanitizers, in a folder of its
# own (about five minutes to build on eight cores, half a minute to run);
# then the VST 3 wrapper's MIDI mapping answers for every controller and
# channel, in and outside its table, from the same library.
asanPlugin="${KESTRIN_ASAN_PLUGIN_BUILD_DIR:-$root/build-asan-plugin}"
if CCACHE_BASEDIR="$root" cmake -S "$root" -B "$asanPlugin" -DCMAKE_BUILD_TYPE=Release \
        -DKESTRIN_BUILD_TESTS=ON -DKESTRIN_SANITIZE=ON -DKESTRIN_BUILD_PLUGIN=ON -DKESTRIN_BUILD_BENCHMARKS=OFF \
    && CCACHE_BASEDIR="$root" cmake --build "$asanPlugin" -j "${KESTRIN_JOBS:-$(nproc)}" --target kestrin_hosted_tests kestrin_midi_mapping_tests; then
    gtest_stage "x86-64 ASan and UBSan, VST 3" "${display[@]}" "$asanPlugin/tests/kestrin_hosted_tests"
    gtest_stage "x86-64 ASan and UBSan, VST 3 MIDI mapping" "$asanPlugin/tests/kestrin_midi_mapping_tests"
else
    record_broken_stage "x86-64 ASan and UBSan, VST 3" "build failed"
fi

# Data races: the plug-in and its hosted tests under ThreadSanitizer (the
# audio thread, host parameter writes, MIDI program changes, state restores
# and the open editor at once), with the framework built for debugging, whose
# assertions and leak reports fail the stage too. Only the plug-in and the
# hosted tests are built (about five minutes on eight cores, one to run).
# tools/tsan.supp lists the known harmless races, each with its reason.
if [ "${KESTRIN_SKIP_TSAN:-0}" != 1 ]; then
    tsan="${KESTRIN_TSAN_BUILD_DIR:-$root/build-tsan}"
    if CCACHE_BASEDIR="$root" cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=Debug \
            "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g" \
            -DKESTRIN_BUILD_TESTS=ON -DKESTRIN_BUILD_PLUGIN=ON -DKESTRIN_BUILD_BENCHMARKS=OFF \
            -DKESTRIN_SANITIZE=OFF -DKESTRIN_SANITIZE_THREAD=ON \
        && CCACHE_BASEDIR="$root" cmake --build "$tsan" -j "${KESTRIN_JOBS:-$(nproc)}" --target kestrin_hosted_tests; then
        tsanOptions="suppressions=$root/tools/tsan.supp halt_on_error=0 history_size=7 report_signal_unsafe=0"
        # A time limit, so that a run that stops making progress fails the
        # stage instead of holding up the whole command.
        gtest_stage "x86-64 ThreadSanitizer, VST 3" env TSAN_OPTIONS="$tsanOptions" \
            timeout --kill-after=30 1800 "${display[@]}" "$tsan/tests/kestrin_hosted_tests"
    else
        record_broken_stage "x86-64 ThreadSanitizer, VST 3" "build failed"
    fi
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
