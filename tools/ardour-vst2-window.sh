#!/usr/bin/env bash
# Opens and closes Kestrin's VST 2 editor in Ardour's GUI the way a user
# switches between the editor and Ardour's generic controls, and reports
# whether Ardour survives it:
#
#   1. double-click the plug-in in the mixer strip: the editor's window opens
#   2. move that window (a configure request on the window, as a window
#      manager or xdotool sends it)
#   3. "Edit with generic controls..." from the plug-in's context menu
#   4. move the generic window
#   5. double-click the plug-in again: the editor comes back
#
# Each run starts Ardour afresh on a new copy of a session with one MIDI
# track that holds Kestrin's VST 2 form, under a private X server (Xvfb) with
# a window manager (openbox), driven by xdotool. A run fails when Ardour ends
# before it is told to quit, or writes an X error or "pure virtual method
# called". Each run also measures the windows nested in Ardour's plug-in
# window: the editor's own must be exactly 880 x 500.
#
#   tools/ardour-vst2-window.sh [RUNS]        (RUNS defaults to 10)
#
# KESTRIN_VST2_LIBRARY names the library to test (default: the build's
# Kestrin64.so); KESTRIN_ARDOUR_KEEP=1 keeps the work folder (logs and
# screenshots) for a look afterwards. Needs: ardour (7), xvfb, openbox,
# xdotool, x11-utils; scrot for screenshots when it is installed.
set -euo pipefail

runs="${1:-10}"
root="$(cd "$(dirname "$0")/.." && pwd)"
library="${KESTRIN_VST2_LIBRARY:-$root/build/Kestrin64_artefacts/Release/VST3/Kestrin64.vst3/Contents/x86_64-linux/Kestrin64.so}"

for tool in ardour ardour7-lua Xvfb openbox xdotool xwininfo; do
    if ! command -v "$tool" > /dev/null; then
        echo "$tool is missing (apt-get install ardour xvfb openbox xdotool x11-utils)" >&2
        exit 2
    fi
done

if [[ ! -f "$library" ]]; then
    echo "No VST 2 library at $library (build first, or set KESTRIN_VST2_LIBRARY)" >&2
    exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kestrin-ardour-vst2-window-XXXXXX")"
home="$work/home"
session="$work/template/kestrin-window"
pids=()

cleanup()
{
    for pid in "${pids[@]}"; do
        kill "$pid" 2> /dev/null || true
    done
    wait 2> /dev/null || true

    if [[ "${KESTRIN_ARDOUR_KEEP:-0}" == 1 ]]; then
        echo "Logs and screenshots: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

log() { echo "[$(date +%H:%M:%S)] $*"; }

#-------------------------------------------------------------------------------
# A private HOME: Ardour's configuration with the dummy audio backend chosen
# (no sound card needed, no set-up dialog), no first-run wizard, the plug-in
# in a folder of its own that LXVST_PATH names.
mkdir -p "$home/.config/ardour7" "$home/.local/share" "$work/vst"
cp "$library" "$work/vst/Kestrin64.so"
# Older than the scan made below, even within the same second.
touch -d '-1 minute' "$work/vst/Kestrin64.so"
touch "$home/.config/ardour7/.a7"

cat > "$work/config.template" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF

# The main window in the size that the clicks below expect.
cat > "$work/instant.template" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<instant>
  <Main x="0" y="0" w="1348" h="713" current-tab="mixer"/>
</instant>
EOF

# Ardour rewrites both when it quits: every start begins from these.
restore_configuration()
{
    cp "$work/config.template" "$home/.config/ardour7/config"
    cp "$work/instant.template" "$home/.config/ardour7/instant.xml"
}
restore_configuration

export HOME="$home" LXVST_PATH="$work/vst"

# Ardour uses a plug-in scan only once it has started in this HOME.
cat > "$work/first-start.lua" <<'EOF'
AudioEngine:set_backend ("None (Dummy)", "", "")
EOF
timeout 120 ardour7-lua "$work/first-start.lua" > "$work/first-start.log" 2>&1 || true

LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst-scanner -f "$work/vst/Kestrin64.so" \
    > "$work/scan.log" 2>&1 || { echo "Ardour's VST 2 scanner failed:" >&2; cat "$work/scan.log" >&2; exit 1; }

# The session: one MIDI track whose instrument is Kestrin's VST 2 form.
mkdir -p "$work/template"
cat > "$work/make-session.lua" <<EOF
AudioEngine:set_backend ("None (Dummy)", "", "")
local s = create_session ("$session", "kestrin-window", 48000)
local info = nil
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
  if p.name == "Kestrin" and p.type == ARDOUR.PluginType.LXVST then info = p end
end
local f = io.open ("$work/make-session.result", "w")
if info == nil then
  f:write ("no Kestrin VST 2 plug-in in Ardour's list\n")
else
  local midi = ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1)
  local audio = ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2)
  local tracks = s:new_midi_track (midi, audio, true, info, nil, nil, 1, "Synth",
                                   ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  f:write ("tracks " .. tracks:size () .. "\n")
  s:save_state ("", false, false, false, false, false)
end
f:close ()
close_session ()
EOF
timeout 120 ardour7-lua "$work/make-session.lua" > "$work/make-session.log" 2>&1 || true

if ! grep -q "^tracks 1" "$work/make-session.result" 2> /dev/null || ! grep -q 'name="Kestrin"' "$session/kestrin-window.ardour"; then
    echo "Could not make the Ardour session with Kestrin:" >&2
    cat "$work/make-session.result" "$work/make-session.log" >&2 2> /dev/null || true
    exit 1
fi

# The session remembers the engine it was made with, which the GUI names
# differently: without the hint no "device has changed" message waits for a
# click.
sed -i '/<EngineHints /d' "$session/kestrin-window.ardour"

#-------------------------------------------------------------------------------
# The X server and the window manager.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-

for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
done

export DISPLAY=":$(head -1 "$work/display")"
openbox > "$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

#-------------------------------------------------------------------------------
# Window helpers.

# The first visible window whose name matches, or nothing within the time.
wait_window()
{
    local pattern="$1" seconds="$2" w
    for _ in $(seq $((seconds * 5))); do
        w="$(xdotool search --onlyvisible --name "$pattern" 2> /dev/null | head -1 || true)"
        if [[ -n "$w" ]]; then
            echo "$w"
            return 0
        fi
        sleep 0.2
    done
    return 1
}

# "x y width height" of a window on the screen.
geometry()
{
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
                             /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }'
}

shot()
{
    if command -v scrot > /dev/null; then
        scrot -o "$1" 2> /dev/null || true
    fi
}

# The sizes of the windows that Ardour nests in its plug-in window, from the
# outermost child down (GTK's socket, Ardour's VST 2 window, the editor's).
nested_sizes()
{
    xwininfo -tree -id "$1" | awk '/^ +0x[0-9a-f]+ / { for (i = 1; i <= NF; ++i) if ($i ~ /^[0-9]+x[0-9]+\+/) { split ($i, a, "+"); if (a[1] != "1x1") print a[1]; break } }'
}

#-------------------------------------------------------------------------------
failures=0
sizeFailures=0

for run in $(seq "$runs"); do
    rundir="$work/run-$run"
    mkdir -p "$rundir"
    cp -r "$session" "$rundir/session"
    restore_configuration

    ardour -n -a "$rundir/session/kestrin-window.ardour" > "$rundir/ardour.log" 2>&1 &
    ardour=$!
    pids+=("$ardour")
    result=""

    alive() { kill -0 "$ardour" 2> /dev/null; }

    step()
    {
        # Lets Ardour and the plug-in handle the last action, then checks
        # that Ardour is still there.
        sleep "${1:-1.5}"
        alive
    }

    if ! main="$(wait_window ' - Ardour$' 90)"; then
        result="Ardour's main window did not open"
    else
        sleep 5
        xdotool windowactivate --sync "$main" 2> /dev/null || true
        read -r mx my mw _ <<< "$(geometry "$main")"

        # The mixer page ("Mix" at the right end of the toolbar).
        xdotool mousemove $((mx + mw - 23)) $((my + 73)) click 1
        sleep 2
        shot "$rundir/0-mixer.png"

        # The plug-in's entry in the track's mixer strip.
        px=$((mx + 330)) py=$((my + 186))

        xdotool mousemove "$px" "$py" click --repeat 2 --delay 80 1
        if ! editor="$(wait_window 'Kestrin \(by Tamblerk\)' 20)"; then
            result="the editor's window did not open"
        elif step; then
            shot "$rundir/1-editor.png"
            mapfile -t sizes < <(nested_sizes "$editor")
            log "run $run: plug-in window $(geometry "$editor" | awk '{ print $3 "x" $4 }'), nested windows ${sizes[*]}"

            # The innermost window is the editor's, and must be 880 x 500.
            # The one around it is Ardour's: it asks for the editor's
            # rectangle (880 x 500) for it, and Ardour 7.3 then makes its
            # plug-in window 6 pixels taller than toolbar and rectangle, which
            # its socket passes on to that window (reported, not failed).
            if [[ "${#sizes[@]}" -lt 2 || "${sizes[-1]}" != 880x500 ]]; then
                log "run $run: the editor's window is not 880x500"
                sizeFailures=$((sizeFailures + 1))
            elif [[ "${sizes[-2]}" != 880x500 ]]; then
                log "run $run: Ardour's window around the editor is ${sizes[-2]}"
            fi

            xdotool windowmove "$editor" 700 650
            step || true

            # The context menu opens at the pointer; its third entry.
            xdotool mousemove "$px" "$py" click 3
            sleep 1
            xdotool mousemove $((px + 100)) $((py + 45)) click 1
            sleep 2

            if alive; then
                generic="$(wait_window 'Kestrin \(by Tamblerk\)' 10 || true)"
                shot "$rundir/2-generic.png"
                [[ -n "$generic" ]] && xdotool windowmove "$generic" 650 620
                step || true
            fi

            if alive; then
                xdotool mousemove "$px" "$py" click --repeat 2 --delay 80 1
                step 3 || true
                shot "$rundir/3-editor-again.png"
            fi
        fi

        if [[ -z "$result" ]] && ! alive; then
            result="Ardour ended by itself"
        fi
    fi

    # Quit, then make sure it is gone.
    if alive; then
        xdotool windowactivate "$main" 2> /dev/null || true
        sleep 0.5
        xdotool key ctrl+q
        sleep 3
        shot "$rundir/4-quit.png"
        for _ in $(seq 25); do
            alive || break
            sleep 0.2
        done
        alive && kill "$ardour" 2> /dev/null
    fi
    wait "$ardour" 2> /dev/null && status=0 || status=$?

    if grep -q -e "pure virtual method called" -e "X Window System error" -e "X Error of failed request" "$rundir/ardour.log"; then
        result="${result:+$result; }$(grep -m1 -e "pure virtual method called" -e "The error was" -e "X Error of failed request" -e "request_code" "$rundir/ardour.log")"
    fi

    if [[ -n "$result" ]]; then
        failures=$((failures + 1))
        log "run $run: FAILED ($result, exit status $status)"
        grep -A3 -e "X Window System error" -e "X Error of failed request" "$rundir/ardour.log" | sed 's/^/    /' || true
    else
        log "run $run: passed"
    fi
done

log "$((runs - failures)) of $runs runs passed; the editor's window was not 880x500 in $sizeFailures"
[[ "$failures" -eq 0 && "$sizeFailures" -eq 0 ]]
