#!/usr/bin/env bash
# scripts/run-greeter as on a person's desktop: DISPLAY names an X display (an Xvfb of the test's
# own, 2560x1600, stands for the desktop), and the check runs in the seat's Xephyr window there:
# the log-in, the lock and the unlock pass, and each screenshot of the desktop beside the seat's
# shows the seat's window. The machine's console stays on its VT, and the host's LightDM pid file
# as it was, before, during (polled) and after the seat. A seat whose greeter never connects says
# what LightDM and its X server logged. Afterwards nothing of the seat is left: no processes, no
# recorded files, no mount points.
# Skipped (77) without root or the X programs.
# Usage: run_greeter_window_test.sh BUILD_DIR
set -uo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(readlink -f "$1")
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root, as the seat does"; exit 77; }
for program in Xvfb Xephyr xdotool import; do
    command -v "$program" >/dev/null || { echo "SKIP: $program is not installed"; exit 77; }
done
# shellcheck source=shell_checks.sh
. "$(dirname "$0")/shell_checks.sh"

work=$(mktemp -d)
desktop_server=
watcher=
cleanup() {
    local pid
    for pid in $watcher $desktop_server; do
        kill -TERM "$pid" 2>/dev/null
        ended_in_time "$pid" || kill -KILL "$pid"
    done
    rm -rf "$work"
    [ "$failures" -eq 0 ] || exit 1
}
trap cleanup EXIT

# The desktop display: the X server takes a free display itself and names it once it is ready.
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$work/desktop-display" >"$work/desktop.log" 2>&1 &
desktop_server=$!
for _ in $(seq 100); do grep -qxE '[0-9]+' "$work/desktop-display" && break; sleep 0.1; done
grep -qxE '[0-9]+' "$work/desktop-display" || { fail "the desktop's Xvfb did not start: $(cat "$work/desktop.log")"; exit 1; }
desktop=:$(cat "$work/desktop-display")

# The system paths the seat may use, and the home of the greeters' user, as they are before it runs.
system_paths=(/etc/corvane /var/corvane /opt/ostra /usr/share/xsessions /var/run/lightdm.pid
    /etc/pam.d/corvane-demo /var/lib/corvane-demo-seat "$(getent passwd lightdm | cut -d: -f6)")
system_state() {
    local path
    for path in "${system_paths[@]}"; do
        if [ -e "$path" ]; then echo "$path $(find "$path" -printf '%p %y %m\n' | sort | sha256sum)"; else echo "$path none"; fi
    done
}
system_state >"$work/system-before"
mounts_before=$(wc -l </proc/self/mountinfo)

# Polled from before the seat starts to after it ended: the console's VT, and LightDM's pid file
# of the host's (which LightDM removes when it ends).
console=/sys/class/tty/tty0/active
console_vt=
if [ -r "$console" ]; then
    console_vt=$(cat "$console")
else
    echo "note: no $console here, the console's VT goes unwatched"
fi
host_pid_file=/var/run/lightdm.pid
host_pid() { cat "$host_pid_file" 2>/dev/null || echo none; }
host_pid_before=$(host_pid)
(
    while :; do
        [ -z "$console_vt" ] || [ "$(cat "$console")" = "$console_vt" ] || cat "$console" >>"$work/console-moved"
        [ "$(host_pid)" = "$host_pid_before" ] || host_pid >>"$work/host-pid-written"
        sleep 0.2
    done
) &
watcher=$!

run_seat() {  # run_seat LOG ARG...: the seat on the desktop display, as a person's terminal runs it
    local log=$1
    shift
    env -u XAUTHORITY DISPLAY="$desktop" "$repo/scripts/run-greeter" --window --build-dir "$build" "$@" >"$log" 2>&1
}

# The check, in the window.
rm -f "$build"/screenshots/run-greeter-*-desktop.png
run_seat "$work/check.log" --check || fail "the windowed check failed: $(tail -n 60 "$work/check.log")"
grep -q "check passed" "$work/check.log" || fail "the windowed check did not pass: $(tail -n 20 "$work/check.log")"
for moment in 3-session 4-locked 5-unlocked 6-locked-again; do
    [ -s "$build/screenshots/run-greeter-$moment-desktop.png" ] || fail "no screenshot of the desktop at $moment"
done

# A greeter that never connects: what LightDM and the X server logged is in the message.
run_seat "$work/no-greeter.log" --check --greeter /bin/false
status=$?
[ "$status" -eq 1 ] || fail "a seat whose greeter never connected exited with $status, not 1: $(cat "$work/no-greeter.log")"
grep -q "the greeter did not connect to LightDM" "$work/no-greeter.log" || fail "no message of the greeter: $(cat "$work/no-greeter.log")"
grep -q "the last lines of lightdm.out:" "$work/no-greeter.log" || fail "LightDM's last lines are not in the message: $(cat "$work/no-greeter.log")"
grep -qE "the last lines of log/x-[0-9]+.log:" "$work/no-greeter.log" || fail "the X server's last lines are not in the message: $(cat "$work/no-greeter.log")"

[ ! -s "$work/host-pid-written" ] || fail "LightDM's pid file of the host's was written: $(sort -u "$work/host-pid-written" | xargs)"
if [ -n "$console_vt" ]; then
    [ ! -s "$work/console-moved" ] || fail "the console left VT $console_vt for $(sort -u "$work/console-moved" | xargs) while the seat ran"
    [ "$(cat "$console")" = "$console_vt" ] || fail "the console is on $(cat "$console"), not $console_vt, after the seat"
fi
system_state >"$work/system-after"
diff "$work/system-before" "$work/system-after" >"$work/system-diff" || fail "the seat changed system paths: $(cat "$work/system-diff")"
[ "$(wc -l </proc/self/mountinfo)" -eq "$mounts_before" ] || fail "the mounts changed: $(cat /proc/self/mountinfo)"
[ "$(getent passwd corvdemo | cut -d: -f5)" != "corvane demo seat" ] || fail "the demo user is still there"
left=$(pgrep -a -f -- '/tmp/corvane-demo-seat\.' || true)
[ -z "$left" ] || fail "processes of the seat are left: $left"
[ "$failures" -eq 0 ] && echo "the seat ran in its window on $desktop and left the console and the system as they were"
