#!/usr/bin/env bash
# scripts/run-greeter ends what it started even when a process ignores SIGTERM: the demo seat
# runs a greeter that ignores it; once the seat is stopped the greeter is gone and the seat's
# lock is free for the next run at once: no process of the seat's holds it. A second SIGTERM while the seat waits for that greeter (Ctrl+C
# pressed twice) must not cut the clean-up short: the demo user and the system files go too.
# Skipped (77) without root.
# Usage: run_greeter_cleanup_test.sh BUILD_DIR
set -uo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
# shellcheck source=../../../scripts/demo-seat/processes
. "$repo/scripts/demo-seat/processes"
build=$1
[ "$(id -u)" -eq 0 ] || exit 77

work=$(mktemp -d)
chmod 755 "$work"
mkdir "$work/pids"
chmod 1777 "$work/pids"  # the greeter runs as the lightdm user
greeter_pid=
cleanup() {
    [ -z "$greeter_pid" ] || kill -KILL "$greeter_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- the seat's output:"
    cat "$work/seat.log"
    exit 1
}

cat >"$work/greeter" <<EOF
#!/bin/sh
trap '' TERM
echo \$\$ >"$work/pids/greeter"
while :; do sleep 1; done
EOF
chmod 755 "$work/greeter"

# What the seat starts inherits this mark, unless LightDM started it (it gets the lock closed).
# Without a display the seat runs on Xvfb, wherever the test runs.
seat_mark=CORVANE_CLEANUP_TEST_SEAT=$work
env -u DISPLAY "$seat_mark" "$repo/scripts/run-greeter" --greeter "$work/greeter" --build-dir "$build" >"$work/seat.log" 2>&1 &
seat_pid=$!
# 60 s to start, after up to 90 s of waiting for the seat's lock.
for _ in $(seq 1500); do
    [ -s "$work/pids/greeter" ] && break
    kill -0 "$seat_pid" 2>/dev/null || fail "the seat ended before its greeter started"
    sleep 0.1
done
[ -s "$work/pids/greeter" ] || fail "LightDM did not start the greeter"
greeter_pid=$(cat "$work/pids/greeter")

kill -TERM "$seat_pid"
sleep 1
kill -TERM "$seat_pid" 2>/dev/null
for _ in $(seq 300); do kill -0 "$seat_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$seat_pid" 2>/dev/null && fail "the seat did not end within 30 s of SIGTERM"
wait "$seat_pid"

# Killed, it may stay a zombie where nothing reaps orphans: that holds no lock and no file.
running "$greeter_pid" && fail "the greeter that ignores SIGTERM outlived the seat"
# No process that the seat started is left, not even one about to end: one would hold the
# seat's lock, or run on with nothing to act on.
of_the_seat() { tr '\0' '\n' 2>/dev/null <"/proc/$1/environ" | grep -qxF "$seat_mark"; }
left=
for process in /proc/[0-9]*; do
    pid=${process#/proc/}
    running "$pid" && of_the_seat "$pid" && left="$left $pid ($(tr '\0' ' ' 2>/dev/null <"$process/cmdline"))"
done
[ -z "$left" ] || fail "processes of the seat's outlived it:$left"
# So the lock is free at once, unless a LightDM rig test of another tree took it next, for a test
# case's time at most.
if ! flock -n /run/corvane-demo-seat.lock true; then
    echo "note: another test took the seat's lock when the seat ended"
    flock -w 90 /run/corvane-demo-seat.lock true || fail "the seat's lock is still held"
fi
[ "$(getent passwd corvdemo | cut -d: -f5)" != "corvane demo seat" ] || fail "the demo user is still there"
[ -z "$(ls -A /var/lib/corvane-demo-seat 2>/dev/null)" ] || fail "the seat left files it wrote: $(ls /var/lib/corvane-demo-seat)"
[ ! -e /etc/pam.d/corvane-demo ] || fail "the demo seat's PAM service is still there"
greeter_pid=
echo "the seat ended its greeter, removed what it wrote and released its lock"
