#!/usr/bin/env bash
# What scripts/demo-seat/seat-namespace gives the command it runs: the console devices are
# /dev/null, the host's LightDM settings, session entries, locale and environment files are empty,
# a bound directory shows there and not outside, the record names the command's namespace of this
# boot, DISPLAY and XAUTHORITY are gone, and the command runs as the process that was started.
# Usage: seat_namespace_test.sh (as root; skipped, 77, without)
set -uo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
wrapper=$repo/scripts/demo-seat/seat-namespace
[ "$(id -u)" -eq 0 ] || { echo "needs root: a mount namespace"; exit 77; }
# shellcheck source=shell_checks.sh
. "$(dirname "$0")/shell_checks.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"; [ "$failures" -eq 0 ] || exit 1' EXIT
mkdir "$work/own" "$work/target"
echo seat >"$work/own/entry"

# One run of a probe inside: what it sees is written to files of the test's.
DISPLAY=:97 XAUTHORITY=$work/xauthority "$wrapper" --bind "$work/own" "$work/target" --record "$work/record" -- \
    /bin/sh -c 'echo $$ >"$1/pid"
        for device in /dev/console /dev/tty[0-9]*; do [ -e "$device" ] && stat -L -c "%n %t:%T" "$device"; done >"$1/consoles"
        for path in /etc/lightdm/lightdm.conf /usr/share/lightdm/lightdm.conf.d /usr/share/xsessions /etc/default/locale /etc/environment; do
            if [ -d "$path" ]; then echo "$path $(ls -A "$path" | wc -l)"; elif [ -e "$path" ]; then echo "$path $(wc -c <"$path")"; fi
        done >"$1/hidden"
        cat "$1/target/entry" >"$1/bound"
        env >"$1/environment"
        readlink /proc/self/ns/mnt >"$1/namespace"' probe "$work" &
started=$!
wait "$started" || fail "the probe failed with status $?"

[ "$(cat "$work/pid")" = "$started" ] || fail "the command ran as process $(cat "$work/pid"), not as the one started ($started)"

null_device=$(stat -c %t:%T /dev/null)
[ -s "$work/consoles" ] || fail "no console device was looked at"
while read -r device kind; do
    [ "$kind" = "$null_device" ] || fail "$device is the machine's console device ($kind) inside the namespace"
done <"$work/consoles"
grep -q '^/dev/tty0 ' "$work/consoles" || fail "/dev/tty0 was not there to be covered: $(cat "$work/consoles")"

# Each hidden path that exists here: a directory without entries, a file without content.
[ -s "$work/hidden" ] || echo "note: none of the host's LightDM or locale files exist here to be hidden"
while read -r path size; do
    [ "$size" = 0 ] || fail "$path shows the host's content inside the namespace"
done <"$work/hidden"

[ "$(cat "$work/bound" 2>/dev/null)" = seat ] || fail "the bound directory did not show over its target"
[ -z "$(ls -A "$work/target")" ] || fail "the bound directory shows outside the namespace too"

grep -qE '^(DISPLAY|XAUTHORITY)=' "$work/environment" && fail "DISPLAY or XAUTHORITY reached the command"
grep -qx 'PATH=.*' "$work/environment" || fail "the command's environment lost the rest: $(cat "$work/environment")"

read -r boot namespace <"$work/record"
[ "$boot" = "$(cat /proc/sys/kernel/random/boot_id)" ] || fail "the record names boot $boot"
[ "$namespace" = "$(cat "$work/namespace")" ] || fail "the record names namespace $namespace, the command ran in $(cat "$work/namespace")"
[ "$namespace" != "$(readlink /proc/self/ns/mnt)" ] || fail "the command ran in the test's own mount namespace"

# Called as if unshare had run already, in the namespace it was started in, it mounts nothing.
# The call is made in a throwaway namespace of the test's, so that a wrapper which did mount
# there covers nothing of the machine's.
unshare --mount --propagation private -- /bin/sh -c '
    before=$(wc -l </proc/self/mountinfo)
    "$1" --inside "$(readlink /proc/self/ns/mnt)" -- /bin/true 2>"$2/refusal" && echo "ran its command" >>"$2/unguarded"
    [ "$(wc -l </proc/self/mountinfo)" = "$before" ] || echo "mounted" >>"$2/unguarded"' guard "$wrapper" "$work"
[ ! -s "$work/unguarded" ] || fail "the wrapper, in the namespace it was started in: $(cat "$work/unguarded")"
grep -q 'not in a mount namespace of its own' "$work/refusal" || fail "the refusal said: $(cat "$work/refusal")"

# The console of the machine itself is untouched outside.
[ "$(stat -c %t:%T /dev/tty0 2>/dev/null || echo 4:0)" = 4:0 ] || fail "/dev/tty0 changed outside the namespace"
