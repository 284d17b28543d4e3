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
# The processes that have the lock file open.
lock_holders() {
    local fd
    for fd in /proc/[0-9]*/fd/*; do
        [ "$(readlink "$fd" 2>/dev/null)" = /run/corvane-demo-seat.lock ] && fd=${fd#/proc/} && echo "${fd%%/*}"
    done | sort -u
}
# Free at once; or held by a LightDM rig test of another tree that took it next, never by a
# process of the seat's, even one about to end.
if ! flock -n /run/corvane-demo-seat.lock true; then
    for holder in $(lock_holders); do
        tr '\0' '\n' 2>/dev/null <"/proc/$holder/environ" | grep -qxF "$seat_mark" &&
            fail "the seat's process $holder ($(tr '\0' ' ' <"/proc/$holder/cmdline")) still holds its lock"
    done
    echo "note: the lock was taken by another test when the seat ended: $(lock_holders | xargs)"
fi
[ "$(getent passwd corvdemo | cut -d: -f5)" != "corvane demo seat" ] || fail "the demo user is still there"
[ -z "$(ls -A /var/lib/corvane-demo-seat 2>/dev/null)" ] || fail "the seat left files it wrote: $(ls /var/lib/corvane-demo-seat)"
[ ! -e /etc/pam.d/corvane-demo ] || fail "the demo seat's PAM service is still there"
greeter_pid=
echo "the seat ended its greeter, removed what it wrote and released its lock"
