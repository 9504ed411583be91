# Test stages for tools/test.sh and tools/test32.sh (sourced, not run).
#
# A stage is one test run (CTest in a build folder, or test programs under
# valgrind). Each stage is counted: it fails when any test fails, when the
# runner itself fails, or when it finds no test at all (a build folder
# configured without tests must never pass as a green run).
# `stages_summary` prints one line per stage and, last, the totals as
# "N passed, N failed"; it returns non-zero when any stage failed.

stage_lines=()
stages_failed=0
total_passed=0
total_failed=0

# record_stage <name> <tests> <passed> <skipped> <failed> <ok> [note]
record_stage() {
    local name="$1" tests="$2" passed="$3" skipped="$4" failed="$5" ok="$6" note="${7:-}"
    local line="$name: $tests tests run, $passed passed, $skipped skipped, $failed failed"
    [ -n "$note" ] && line="$line ($note)"

    if [ "$ok" -ne 1 ]; then
        stages_failed=$((stages_failed + 1))
        # A stage that fails without a failed test (no tests, a runner or
        # build error, memcheck errors) still counts as one failure.
        [ "$failed" -eq 0 ] && failed=1
        line="$line: FAILED"
    fi

    stage_lines+=("$line")
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
}

# A stage that could not run (its build failed).
record_broken_stage() {
    record_stage "$1" 0 0 0 0 0 "$2"
}

# ctest_stage <name> <build folder> [command prefix...]: runs CTest there.
ctest_stage() {
    local name="$1" folder="$2"
    shift 2
    local log rc=0
    log="$(mktemp)"

    echo "== $name: tests in $folder"
    (cd "$folder" && "$@" ctest --output-on-failure --no-tests=error -j "${KESTRIN_JOBS:-$(nproc)}") 2>&1 | tee "$log" || rc=$?

    # "100% tests passed, 0 tests failed out of 453"; skipped tests are
    # listed after it, one "(Skipped)" line each, and are not failures.
    local counts tests=0 failed=0 skipped
    counts="$(grep -aEo '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)"
    if [ -n "$counts" ]; then
        failed="$(echo "$counts" | awk '{ print $1 }')"
        tests="$(echo "$counts" | awk '{ print $NF }')"
    fi
    skipped="$(grep -ac '(Skipped)$' "$log" || true)"
    rm -f "$log"

    local ok=1
    [ "$rc" -eq 0 ] && [ "$tests" -gt 0 ] && [ "$failed" -eq 0 ] || ok=0
    local note=""
    [ "$tests" -eq 0 ] && note="no tests found"
    record_stage "$name" "$tests" "$((tests - failed - skipped))" "$skipped" "$failed" "$ok" "$note"
}

# gtest_stage <name> <command...>: one GoogleTest program (for instance
# under valgrind or ThreadSanitizer); its own closing lines give the counts.
# Sanitizer reports make the program exit non-zero; a framework assertion
# or leak report in its output fails the stage as well.
gtest_stage() {
    local name="$1"
    shift
    local log rc=0
    log="$(mktemp)"

    echo "== $name: $*"
    "$@" > "$log" 2>&1 || rc=$?
    cat "$log"

    local tests passed skipped failed
    tests="$(grep -aEo '^\[==========\] [0-9]+ tests? from .* ran' "$log" | awk '{ print $2 }' | tail -1 || true)"
    passed="$(grep -aEo '^\[  PASSED  \] [0-9]+' "$log" | awk '{ print $NF }' | tail -1 || true)"
    skipped="$(grep -aEo '^\[  SKIPPED \] [0-9]+ tests?, listed below' "$log" | awk '{ print $4 }' | tail -1 || true)"
    failed="$(grep -aEo '^\[  FAILED  \] [0-9]+ tests?, listed below' "$log" | awk '{ print $4 }' | tail -1 || true)"
    local errors races assertions leaks
    errors="$(grep -aEo 'ERROR SUMMARY: [0-9]+ errors' "$log" | awk '{ s += $3 } END { print s + 0 }' || true)"
    # ThreadSanitizer reports, and the framework's debug checks: an
    # assertion or a leak report fails the stage even when every test passed.
    races="$(grep -ac '^WARNING: ThreadSanitizer:' "$log" || true)"
    # One assertion is the test host's own, not ours: the JUCE host that the
    # hosted tests use checks that a plug-in asks it to restart its component
    # (as a program change does) on the host's message thread. The plug-in's
    # framework runs a message thread of its own on Linux, which in these
    # tests is not the JUCE host's; the host copes with the call from there,
    # as its own comment at the assertion says.
    assertions="$(grep -a 'JUCE Assertion failure' "$log" | grep -avc 'juce_VST3PluginFormat.cpp:3635' || true)"
    leaks="$(grep -ac 'Leaked objects detected' "$log" || true)"
    rm -f "$log"

    tests="${tests:-0}" passed="${passed:-0}" skipped="${skipped:-0}" failed="${failed:-0}"

    local ok=1 note=""
    [ "$rc" -eq 0 ] && [ "$tests" -gt 0 ] && [ "$failed" -eq 0 ] || ok=0
    [ "$tests" -eq 0 ] && note="no tests found"
    [ "$errors" -gt 0 ] && note="$errors memcheck errors"
    [ "$races" -gt 0 ] && note="$races ThreadSanitizer reports"
    if [ "$assertions" -gt 0 ] || [ "$leaks" -gt 0 ]; then
        ok=0
        note="${note:+$note, }$assertions framework assertions, $leaks leak reports"
    fi
    [ "$rc" -ne 0 ] && [ -z "$note" ] && note="exit code $rc"
    record_stage "$name" "$tests" "$passed" "$skipped" "$failed" "$ok" "$note"
}

# script_stage <name> <command...>: a test script that prints one "PASS:" or
# "FAIL:" line per check and closes with "N passed, N failed".
script_stage() {
    local name="$1"
    shift
    local log rc=0
    log="$(mktemp)"

    echo "== $name: $*"
    "$@" > "$log" 2>&1 || rc=$?
    cat "$log"

    local passed failed
    passed="$(grep -ac '^PASS: ' "$log" || true)"
    failed="$(grep -ac '^FAIL: ' "$log" || true)"
    rm -f "$log"

    local tests=$((passed + failed)) ok=1 note=""
    [ "$rc" -eq 0 ] && [ "$tests" -gt 0 ] && [ "$failed" -eq 0 ] || ok=0
    [ "$tests" -eq 0 ] && note="no tests found"
    [ "$rc" -ne 0 ] && [ -z "$note" ] && note="exit code $rc"
    record_stage "$name" "$tests" "$passed" 0 "$failed" "$ok" "$note"
}

stages_summary() {
    echo
    echo "== Summary"
    local line
    for line in "${stage_lines[@]}"; do
        echo "$line"
    done
    echo "$total_passed passed, $total_failed failed"
    [ "$stages_failed" -eq 0 ]
}
