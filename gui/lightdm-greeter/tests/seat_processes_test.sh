#!/usr/bin/env bash
# How scripts/run-greeter finds the demo seat's processes (scripts/demo-seat/processes), on
# processes of the test's own, the test's shell standing for LightDM: the newest process of a
# program is the one that a session child of LightDM's runs, not a child it forked (which runs the
# same program, with the same command line, until it executes its own), nor such a child left by
# a process of the program that ended (reparented, and newer), nor one that ended and was not
# reaped, nor one of another program whose command line names it, nor one of a program whose path
# a pattern of this one's would match; a pgrep pattern made of a path matches that path only; the
# processes of the seat's namespace are those that show the seat's sessions, in this boot.
# Usage: seat_processes_test.sh
set -uo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
# shellcheck source=../../../scripts/demo-seat/processes
. "$repo/scripts/demo-seat/processes"

work=$(mktemp -d)
# Each process started here leads a process group of its own (job control), which the clean-up
# ends with its children.
set -m
started=()
# shellcheck source=shell_checks.sh
. "$(dirname "$0")/shell_checks.sh"

# A group that does not end on SIGTERM is killed: the folder goes all the same.
cleanup() {
    local pid
    for pid in "${started[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
    for pid in "${started[@]}"; do
        ended_in_time "$pid" || { fail "the test's process $pid did not end on SIGTERM"; kill -KILL -- "-$pid"; }
    done 2>/dev/null  # the shell's word of each job that ended
    rm -rf "$work"
    [ "$failures" -eq 0 ] || exit 1
}
trap cleanup EXIT

# Whether the pattern matches nothing of the text; grep's failure (2, a pattern it cannot read)
# is no answer.
no_match() { exits_with 1 grep -qE -- "$1" <<<"$2"; }  # no_match ERE TEXT

# The program: a copy of bash under a path full of pattern characters, and another copy under a
# path that the path as a pattern matches.
program="$work/a+b [x].c/greeter"
lookalike="$work/aab xzc/greeter"
mkdir -p "$(dirname "$program")" "$(dirname "$lookalike")"
cp /bin/bash "$program"
cp /bin/bash "$lookalike"

# Waits until the process runs the program.
wait_for_program() {  # wait_for_program PID PROGRAM
    for _ in $(seq 100); do [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$2" ] && return 0; sleep 0.1; done
    echo "FAIL: $2 did not start"; exit 1
}

# The process that the process runs as its child, once it runs one.
child_of() {  # child_of PID
    local child
    for _ in $(seq 100); do child=$(pgrep -P "$1") && { echo "$child"; return 0; }; sleep 0.1; done
    echo "FAIL: process $1 started no child" >&2; exit 1
}

# A program run as LightDM runs its greeters: by a session child of its own. Sets session_child.
in_session_child() {  # in_session_child PROGRAM ARGUMENTS...
    ( "$@"; : ) >/dev/null 2>&1 &
    session_child=$!
    started+=("$session_child")
}

newest_process_of "$program" "$$" >/dev/null && fail "a process was found before the program ran"

# The program as LightDM runs it, with a child that it forked: the child is newer.
in_session_child "$program" -c '( sleep 600; : ) & wait'
parent=$(child_of "$session_child")
wait_for_program "$parent" "$program"
child=$(child_of "$parent")
wait_for_program "$child" "$program"
# A newer process of the look-alike, and a newer one of the program that ended and that its
# parent does not reap.
"$lookalike" -c 'sleep 600; :' >/dev/null 2>&1 &
lookalike_pid=$!
started+=("$lookalike_pid")
wait_for_program "$lookalike_pid" "$lookalike"
/usr/bin/python3 -c 'import signal, subprocess, sys
ended = subprocess.Popen(sys.argv[1:])
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
print(ended.pid, flush=True)
signal.sigwait({signal.SIGTERM})
ended.wait()' "$program" -c 'sleep 0.5; exit 0' >"$work/ended-pid" &
launcher=$!
started+=("$launcher")
for _ in $(seq 100); do [ -s "$work/ended-pid" ] && break; sleep 0.1; done
zombie=$(cat "$work/ended-pid")
for _ in $(seq 100); do ! running "$zombie" && break; sleep 0.1; done
# A newer process of another program whose command line names the program.
in_session_child /bin/sh -c 'sleep 600; :' "$program"
naming=$(child_of "$session_child")
wait_for_program "$naming" "$(readlink -f /bin/sh)"
# The newest: a child that a process of the program forked, left when that process ended, as the
# lock screen's greeter leaves one at the unlock.
in_session_child "$program" -c '( sleep 600; : ) & wait'
ended_parent=$(child_of "$session_child")
wait_for_program "$ended_parent" "$program"
orphan=$(child_of "$ended_parent")
wait_for_program "$orphan" "$program"
kill -KILL "$ended_parent"
reparented() { local parent; parent=$(parent_of "$orphan") && [ "$parent" != "$ended_parent" ]; }
for _ in $(seq 100); do reparented && break; sleep 0.1; done

[ -e "/proc/$zombie" ] || fail "the ended process was reaped: the case of a zombie is not tried"
running "$zombie" && fail "a zombie counts as running"
running "$parent" || fail "a running process does not count as running"
running 0 && fail "process 0 counts as running"

running "$orphan" && reparented || fail "the child left by a process that ended was not reparented"
if found=$(newest_process_of "$program" "$$"); then
    [ "$found" = "$parent" ] || fail "the program's process is $parent, not $found (parent $(ps -o ppid= -p "$found"))"
else
    fail "the program's process was not found"
fi

# pgrep with the path as a literal pattern finds the processes whose command line holds the
# path (the zombie's holds nothing), not the look-alike's.
matches=$(pgrep -f -- "$(literal_pattern "$program")")
for pid in "$parent" "$child" "$launcher"; do
    grep -qx "$pid" <<<"$matches" || fail "pgrep with the path's pattern did not find $pid"
done
no_match "^$lookalike_pid\$" "$matches" || fail "pgrep with the path's pattern found the look-alike"
for text in "$program" 'a.b' 'a[1]*?(x){2}|^$\z' '/job@2 a+b~c/x'; do
    grep -qE -- "$(literal_pattern "$text")" <<<"before${text}after" || fail "the pattern of '$text' does not match it"
done
no_match "$(literal_pattern 'a.b')" aXb || fail "the pattern of 'a.b' matches 'aXb'"

# The processes of the seat's namespace: one that seat-namespace started with the seat's sessions
# bound, not one of a namespace with the recorded id but without the binding (an id reused after
# the seat's namespace ended), and nothing for a record of another boot.
if [ "$(id -u)" -eq 0 ] && [ -d /usr/share/xsessions ]; then
    seat_dir="$work/corvane-demo-seat.test"
    mkdir -p "$seat_dir/sessions"
    "$repo/scripts/demo-seat/seat-namespace" --bind "$seat_dir/sessions" /usr/share/xsessions \
        --record "$seat_dir/namespace" -- sleep 600 &
    in_seat=$!
    started+=("$in_seat")
    unshare --mount --propagation private -- sleep 600 &
    elsewhere=$!
    started+=("$elsewhere")
    for _ in $(seq 100); do
        [ -s "$seat_dir/namespace" ] && [ "$(readlink "/proc/$elsewhere/ns/mnt")" != "$(readlink /proc/self/ns/mnt)" ] && break
        sleep 0.1
    done
    [ "$(processes_in_namespace "$seat_dir/namespace" "$seat_dir")" = "$in_seat" ] ||
        fail "the seat's namespace holds $(processes_in_namespace "$seat_dir/namespace" "$seat_dir" | xargs), not $in_seat"
    echo "$(cat /proc/sys/kernel/random/boot_id) $(readlink "/proc/$elsewhere/ns/mnt")" >"$work/reused"
    [ -z "$(processes_in_namespace "$work/reused" "$seat_dir")" ] ||
        fail "a namespace without the seat's sessions counts as the seat's"
    echo "another-boot $(cut -d' ' -f2 "$seat_dir/namespace")" >"$work/other-boot"
    [ -z "$(processes_in_namespace "$work/other-boot" "$seat_dir")" ] || fail "a record of another boot names processes"
else
    echo "note: not root or no /usr/share/xsessions: the seat's namespace is not tried"
fi

[ "$failures" -eq 0 ] || exit 1
echo "the seat's processes are found as they run"
