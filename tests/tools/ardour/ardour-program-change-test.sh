#!/usr/bin/env bash
# A MIDI program change played into the Kestrin VST 3 in Ardour 7, headless
# (ardour7-lua on the dummy backend), with a bank library of two programs
# that differ in Gain. Program 1 is chosen from Ardour's list of the
# plug-in's programs (the program-change parameter, as Ardour sets it for a
# program change too); then a Lua DSP processor before the instrument sends
# a MIDI program change to program 0, which the plug-in must load (its log
# names the program, its Gain parameter follows). The session saved after an
# edit must open again with the restored state and no program selection
# after it, whatever Ardour writes back on restoring.
#
# Ardour 7.3 takes the program number of a MIDI program change from a third
# byte, which the two-byte message does not have, so every program change
# asks for program 0: the test changes from program 1 to 0.
# Prints one line per check and "N passed, N failed"; exits non-zero when a
# check fails or Ardour cannot run the session.
#
#   ardour-program-change-test.sh BUNDLE.vst3 BANKS_DIR
set -uo pipefail

bundle="$(cd "$1" && pwd)"
banks="$(cd "$2" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
limit="${KESTRIN_ARDOUR_TIMEOUT:-120}"

for tool in ardour7-lua /usr/lib/ardour7/ardour-vst3-scanner; do
    command -v "$tool" > /dev/null || { echo "FAIL: $tool is there (Debian's ardour package)"; echo "0 passed, 1 failed"; exit 1; }
done

home="$(mktemp -d /tmp/kestrin-ardour-test-XXXXXX)"
trap '[ -n "${KESTRIN_KEEP_HOME:-}" ] || rm -rf "$home"' EXIT
export HOME="$home"
unset XDG_CONFIG_HOME XDG_DOCUMENTS_DIR XDG_CACHE_HOME XDG_DATA_HOME

passed=0
failed=0
check() {
    local name="$1"
    shift
    if "$@"; then
        echo "PASS: $name"
        passed=$((passed + 1))
    else
        echo "FAIL: $name"
        failed=$((failed + 1))
    fi
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
    exit $?
}

# Ardour's settings: the dummy backend shown, the sender among its scripts,
# the plug-in where VST 3 hosts look.
mkdir -p "$home/.config/ardour7/scripts" "$home/.vst3"
cat > "$home/.config/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
XML
cp "$here/program-change-sender.lua" "$home/.config/ardour7/scripts/"
cp -r "$bundle" "$home/.vst3/"
# An hour old: Ardour takes a scan as stale when it is not newer than the
# plug-in, to the second.
find "$home/.vst3" -exec touch -h -d "@$(( $(date +%s) - 3600 ))" {} +

# Two programs of the factory bank that differ in Gain: program 0 loads at
# creation, program 1 is the one the program change asks for.
library="$home/Documents/Tamblerk/Kestrin/Banks/Test"
mkdir -p "$library"
cp "$banks/Factory Instruments/Ah Voice.kpf" "$library/A First.kpf"
cp "$banks/Factory Instruments/Bowed Strings.kpf" "$library/B Second.kpf"

# Ardour uses a plug-in scan only once it has started in this home.
echo 'print ("started")' > "$home/start.lua"
timeout "$limit" ardour7-lua "$home/start.lua" > "$home/start.txt" 2>&1
check "Ardour starts headless" grep -q '^started' "$home/start.txt"

LD_LIBRARY_PATH=/usr/lib/ardour7 timeout "$limit" /usr/lib/ardour7/ardour-vst3-scanner -f -v \
    "$home/.vst3/$(basename "$bundle")" > "$home/scan.txt" 2>&1
check "Ardour's scanner takes the VST 3" test $? -eq 0

export KESTRIN_SESSION_DIR="$home/session"
log="$home/Documents/Tamblerk/Kestrin/Log.txt"
run_step() {
    KESTRIN_ARDOUR_STEP="$1" timeout "$limit" ardour7-lua "$here/program-change-session.lua" > "$home/$1.txt" 2>&1
    local result=$?
    grep -E '^(gain|done)' "$home/$1.txt"
    [ "$result" -eq 0 ] || { echo "ardour7-lua ($1) exited with $result:"; grep -v '^Kestrin>' "$home/$1.txt" | tail -20; }
}
value() { awk -v what="$1" '$1 == "gain" && $2 == what { print $3 }' "$home/play.txt" "$home/reopen.txt" 2>/dev/null; }

run_step play
check "the session plays to its end" grep -q '^done' "$home/play.txt"
played="$(cat "$log" 2>/dev/null)"
reopen_from=$(wc -c < "$log" 2>/dev/null || echo 0)

run_step reopen
check "the saved session opens to its end" grep -q '^done' "$home/reopen.txt"
reopened="$(tail -c +"$((reopen_from + 1))" "$log" 2>/dev/null)"

first="Kestrin> Plugin: Setting program 0 loading from $library/A First.kpf"
second="Kestrin> Plugin: Setting program 1 loading from $library/B Second.kpf"
# The lines after the first time a line containing $2 appears in $1.
after() { printf '%s\n' "$1" | awk -v mark="$2" 'found { print } index ($0, mark) { found = 1 }'; }

check "choosing program 1 from Ardour's list loads it" grep -qF "$second" <<< "$played"
check "the MIDI program change to program 0 loads it" grep -qF "$first" <<< "$(after "$played" "$second")"
check "the Gain parameter follows the programs (start $(value start), chosen $(value chosen), changed $(value changed))" \
    test -n "$(value start)" -a "$(value start)" != "$(value chosen)" -a "$(value changed)" = "$(value start)"
check "the saved session restores the plug-in's state" grep -qF "Kestrin> Plugin: Loading internal state information..." <<< "$reopened"
check "no program selection replaces the restored state" \
    test -z "$(after "$reopened" "Plugin: Loading internal state information..." | grep -F "Setting program")"
check "the saved session opens with its edited Gain (edited $(value edited), restored $(value restored))" \
    test -n "$(value edited)" -a "$(value edited)" = "$(value restored)"

finish
