#!/usr/bin/env bash
# The demo seat's commands (scripts/demo-seat/seat-command) on a seat directory laid out as
# scripts/run-greeter lays it out (LightDM's log naming the VT shown, the list of X servers), with
# an Xvfb of the test's own in place of LightDM's:
#  - input whose own key ends the display it is typed on has done its job; input that fails on a
#    display that runs on, or that never reached its display, fails with a message, and a typed
#    text (a PIN) is never in it;
#  - a screenshot goes to exactly the path given, whatever the path holds, and "shows" reads that
#    file back, not one that ImageMagick would make of the name; a name that is no PNG file's is
#    refused; a screenshot that fails leaves no file;
#  - every command that cannot do its work exits with 2, whatever status the command it ran gave,
#    and a picture cut short is no answer of "shows".
# Usage: seat_command_test.sh
set -uo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
for program in Xvfb xdotool xsetroot convert import; do
    command -v "$program" >/dev/null || { echo "SKIP: $program is not installed"; exit 77; }
done

work=$(mktemp -d)
seat=$work/seat
# The test's own processes: the X servers' parents and the key watcher.
started=()
# shellcheck source=shell_checks.sh
. "$(dirname "$0")/shell_checks.sh"
# shellcheck source=../../../scripts/demo-seat/processes
. "$repo/scripts/demo-seat/processes"

# A process that does not end on SIGTERM is killed: the folder goes all the same. Each one is
# still there to be signalled: one that ended was reaped and taken off the list, its id free for
# another process of the machine's.
cleanup() {
    local pid
    for pid in "${started[@]}"; do
        kill -TERM "$pid" 2>/dev/null || fail "the test's process $pid had ended before the clean-up, unreaped"
    done
    for pid in "${started[@]}"; do
        ended_in_time "$pid" || { fail "the test's process $pid did not end on SIGTERM"; kill -KILL "$pid"; }
    done
    rm -rf "$work"
    [ "$failures" -eq 0 ] || exit 1
}
trap cleanup EXIT

# Whether the text is not in the output; grep's failure (2) is no answer.
absent() { exits_with 1 grep -qF -- "$1" <<<"$2"; }  # absent TEXT OUTPUT

# "shows" answers no (1); a picture it could not read (2) is no answer.
not_shown() { exits_with 1 "$seat/seat" shows "$@" 2>/dev/null; }  # not_shown X Y W H RRGGBB N [SCREENSHOT]

mkdir -p "$seat/log" "$seat/run/root"
install -m 755 "$repo/scripts/demo-seat/seat-command" "$seat/seat"
printf 'DEMO_BUS=unix:path=/nonexistent\nDEMO_RESIZABLE=1\n' >"$seat/seat.env"
echo '[+0.10s] DEBUG: Activating VT 8' >"$seat/log/lightdm.log"

# An X server shown on VT 8, as the seat's X server wrapper lists it. Sets display and server.
# Its parent reaps it only at the end of the test: one that ended stays a zombie meanwhile, as
# an X server that LightDM stopped and has not reaped yet.
start_display() {
    : >"$work/display-number"
    : >"$work/server-pid"
    /usr/bin/python3 -c 'import signal, subprocess, sys
server = subprocess.Popen(sys.argv[1:], pass_fds=(3,))
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
print(server.pid, flush=True)
signal.sigwait({signal.SIGTERM})
server.kill()
server.wait()' Xvfb -displayfd 3 -screen 0 64x40x24 -nolisten tcp -noreset \
        3>"$work/display-number" >"$work/server-pid" 2>>"$work/xvfb.log" &
    started+=($!)
    for _ in $(seq 100); do grep -qxE '[0-9]+' "$work/display-number" && break; sleep 0.1; done
    grep -qxE '[0-9]+' "$work/display-number" || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
    display=:$(cat "$work/display-number")
    server=$(cat "$work/server-pid")
    echo "8 $display $server" >>"$seat/displays"
}

forget_started() {  # forget_started PID: a process of the test's that ended and was reaped
    local pid kept=()
    for pid in "${started[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
    started=("${kept[@]}")
}

# A client of the display that stops its X server at the first key pressed, as LightDM stops the
# lock screen's X server once the PIN's Return unlocks.
ender_ready=
start_display_ender() {  # start_display_ender SERVER_PID
    DISPLAY=$display /usr/bin/python3 - "$1" >"$work/ender.out" 2>&1 <<'EOF' &
import ctypes, os, signal, sys
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no display")
x11.XSelectInput(display, x11.XDefaultRootWindow(display), 1)  # KeyPressMask
x11.XSync(display, 0)
print("ready", flush=True)
event = ctypes.create_string_buffer(192)
while True:
    x11.XNextEvent(display, event)
    if int.from_bytes(event.raw[:4], sys.byteorder) == 2:  # KeyPress
        os.kill(int(sys.argv[1]), signal.SIGTERM)
        print("stopped", flush=True)
        sys.exit(0)
EOF
    ender_ready=$!
    started+=("$ender_ready")
    for _ in $(seq 100); do grep -qx ready "$work/ender.out" && return 0; sleep 0.1; done
    echo "FAIL: the display's key watcher did not start"; cat "$work/ender.out"; exit 1
}

# --- input ----------------------------------------------------------------------------------

# The Return that ends its own display, with keys after it: xdotool is still connected when the
# X server goes, as on a fast machine after the unlock's Return.
start_display
start_display_ender "$server"
output=$("$seat/seat" key Return Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab 2>&1)
status=$?
grep -qx stopped "$work/ender.out" || fail "the key did not reach the display's client"
[ "$status" -eq 0 ] || fail "a key that ended its own display failed ($status): $output"
if ended_in_time "$ender_ready"; then
    forget_started "$ender_ready"
else
    fail "the display's key watcher did not end: the key did not reach it"
fi

# Input for a display whose X server ended before: it never arrived. The typed text (a PIN, on
# the seat) is in no message.
output=$("$seat/seat" type 731946 2>&1)
status=$?
[ "$status" -eq 2 ] || fail "typing on a display that had ended exited with $status, not 2: $output"
grep -q "did not reach the display $display" <<<"$output" || fail "no message of the display not reached: $output"
absent 731946 "$output" || fail "the typed text is in the message: $output"

# xdotool failing on a display that runs on: no window of that number.
start_display
output=$("$seat/seat" key --window 12345 Return 2>&1)
status=$?
[ "$status" -eq 2 ] || fail "a key that failed on a running display exited with $status, not 2: $output"
grep -q "failed on the display $display, which runs on" <<<"$output" || fail "no message of the failure: $output"
grep -q BadWindow <<<"$output" || fail "the message leaves out xdotool's own: $output"
"$seat/seat" key Return || fail "a key on a running display failed"
"$seat/seat" click 10 10 || fail "a click on a running display failed"

# --- screenshots ----------------------------------------------------------------------------

DISPLAY=$display xsetroot -solid '#35506b'
screen_colour=35506b
# Each path names the screenshot; the decoy beside it is what ImageMagick makes of the name (a
# wildcard's match, the frame or size dropped, %d as a number), in another colour: "shows" must
# read the screenshot, not the decoy. Relative paths start in the test's directory.
accepted=(
    "plain.png|"
    "job@2/screen.png|"
    "a+b~c/~screen+1.png|"
    "with space/screen 1.png|"
    "brackets/screen[1].png|brackets/screen1.png"
    "frame/screen[0].png|"
    "size/screen[2x2].png|"
    "star/s*.png|star/sX.png"
    "question/s?.png|question/sX.png"
    "braces/s{a,b}.png|braces/sa.png"
    "percent/s%d.png|percent/s0.png"
    "percent3/s%03d.png|percent3/s000.png"
    "percents/s%%.png|percents/s%.png"
    "coder/ppm:screen.png|"
    "msl:relative.png|"
    "@list.png|"
    "-dash.png|"
    "~tilde.png|"
    "|pipe.png|"
    "quotes/\"it's\".png|"
)
decoy_colour=dd2233
convert -size 64x40 "xc:#$decoy_colour" "$work/decoy.png"
cd "$work"
for row in "${accepted[@]}"; do
    path=${row%|*} decoy=${row##*|}
    mkdir -p "$(dirname -- "$path")"
    [ -z "$decoy" ] || cp "$work/decoy.png" "$decoy"
    before=$(find . -path ./seat -prune -o -print | sort)
    output=$("$seat/seat" shot "$path" 2>&1) || { fail "'$path' was refused or not written: $output"; continue; }
    after=$(find . -path ./seat -prune -o -print | sort)
    [ -f "$path" ] || { fail "no screenshot at '$path'"; continue; }
    written=$(comm -13 <(echo "$before") <(echo "$after"))
    [ "$written" = "./$path" ] || fail "'$path' wrote other files: $written"
    "$seat/seat" shows 0 0 64 40 "$screen_colour" 2500 "$path" || fail "'$path' was not read back as the screenshot"
    [ -z "$decoy" ] || not_shown 0 0 64 40 "$screen_colour" 0 "$decoy" || fail "the decoy of '$path' was overwritten or lost"
done
cd - >/dev/null

# Names that are no PNG file's; nothing is written.
refused=("" "screen" "screen.jpg" "screen.png.txt" "png:screen" "screen.png[0]" ".png")
for path in "${refused[@]}"; do
    output=$(cd "$work" && "$seat/seat" shot "$path" 2>&1)
    status=$?
    [ "$status" -eq 2 ] || fail "'$path' was not refused (status $status)"
    grep -q "a screenshot is a PNG file" <<<"$output" || fail "no message for '$path': $output"
    [ -z "$path" ] || [ ! -e "$work/$path" ] || fail "'$path' was written"
done

# "shows" answers no with 1, and a screenshot it cannot read is no answer (2).
"$seat/seat" shows 0 0 64 40 "$decoy_colour" 0 "$work/plain.png"
[ $? -eq 1 ] || fail "shows did not answer no (1) for a colour the screenshot lacks"
"$seat/seat" shows 0 0 64 40 "$screen_colour" 0 "$work/missing.png" 2>/dev/null
[ $? -eq 2 ] || fail "shows did not fail (2) on a missing screenshot"
"$seat/seat" shows 0 0 64 40 "$screen_colour" 2500 || fail "shows did not see the colour on the screen"

# --- failures -------------------------------------------------------------------------------

# Each command that cannot do its work exits with 2 and says why, whatever the command it ran
# exited with.
lock_on_a_bus_that_is_not_there() { "$seat/seat" lock; }
token_out_with_nowhere_to_go() {
    mkdir -p "$seat/tokens" && echo '{}' >"$seat/tokens/0.json" && rm -rf "$seat/token-out"
    "$seat/seat" token out
}
token_in_with_nowhere_to_go() {
    mkdir -p "$seat/token-out" && echo '{}' >"$seat/token-out/0.json" && rm -rf "$seat/tokens"
    "$seat/seat" token in
}
token_state_of_a_token_file_that_is_no_json() {
    mkdir -p "$seat/tokens" && echo 'not json' >"$seat/tokens/0.json"
    "$seat/seat" token state
}
resize_to_a_size_the_screen_does_not_list() { "$seat/seat" resize 1234x567; }
# Whether a window shows cannot be told on a display out of reach: that is no "no".
visible_on_a_display_out_of_reach() {
    local status=0
    [ ! -e /tmp/.X11-unix/X9999 ] || { echo "a display :9999 runs on this machine"; return 0; }
    cp "$seat/displays" "$work/displays.kept"
    echo "8 :9999 $$" >>"$seat/displays"
    "$seat/seat" visible || status=$?
    mv "$work/displays.kept" "$seat/displays"
    return "$status"
}
# The X server gone while import reads the screen: the start of the picture, and import fails.
shows_on_a_picture_cut_short() {
    mkdir -p "$work/cut-short"
    cat >"$work/cut-short/import" <<'EOF'
#!/bin/sh
printf 'P6\n64 40\n255\n'
head -c 300 /dev/zero
echo "import: X connection lost" >&2
exit 1
EOF
    chmod 755 "$work/cut-short/import"
    PATH="$work/cut-short:$PATH" "$seat/seat" shows 0 0 64 40 "$screen_colour" 0
}
failing=(
    lock_on_a_bus_that_is_not_there
    token_out_with_nowhere_to_go
    token_in_with_nowhere_to_go
    token_state_of_a_token_file_that_is_no_json
    resize_to_a_size_the_screen_does_not_list
    visible_on_a_display_out_of_reach
    shows_on_a_picture_cut_short
)
for case in "${failing[@]}"; do
    output=$("$case" 2>&1)
    status=$?
    [ "$status" -eq 2 ] || fail "$case exited with $status, not 2: $output"
    grep -q "^seat: " <<<"$output" || fail "$case gave no message of the seat's: $output"
done

# A screenshot of a display that ended fails and leaves no file, not even an older one.
# The server has ended once it is a zombie: its socket file goes first, its abstract socket
# (which clients try too) only as it exits.
kill -TERM "$server"
for _ in $(seq 100); do running "$server" || break; sleep 0.1; done
running "$server" && fail "the display's X server did not end"
"$seat/seat" shot "$work/plain.png" 2>/dev/null
[ $? -eq 2 ] || fail "a screenshot of a display that ended did not fail"
[ ! -e "$work/plain.png" ] || fail "a failed screenshot left a file"

[ "$failures" -eq 0 ] || exit 1
echo "the seat's input and screenshots hold"
