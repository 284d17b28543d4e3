# Checks shared by the seat's shell tests, sourced by each: a failure is counted, not fatal, so
# that the clean-up still runs and every failure of a run is listed.
# shellcheck shell=bash
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Whether a process of the test's own ended within 10 s; it is reaped then.
ended_in_time() {  # ended_in_time PID
    for _ in $(seq 100); do
        kill -0 "$1" 2>/dev/null || { wait "$1" 2>/dev/null; return 0; }
        sleep 0.1
    done
    return 1
}

# Whether the command exits with exactly this status: a "no" (1) is not a failure to answer (2).
exits_with() {  # exits_with STATUS COMMAND...
    local expected=$1 status=0
    shift
    "$@" || status=$?
    [ "$status" -eq "$expected" ]
}
