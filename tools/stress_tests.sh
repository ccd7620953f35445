#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tests whose verdict depends on time, on a loaded two-core machine: `stress-ng --cpu 2`
# and `ctest -j 2` pinned to the same cores, every board test and every test that runs the
# commands (files, terminals, signals, pauses on a line) RUNS times. It prints each test's passes out of its runs and, for the board's control
# runs (which pass when the board fails them), how often the board failed them for the right
# reason: the rule that a hold took more bytes than a stopped line holds.
#
#   tools/stress_tests.sh [-c CORES] [-n RUNS] [BUILD]
#   tools/stress_tests.sh -d [-c CORES] [-n RUNS]
#
# CORES is a list for taskset (default the last two cores this script may run on, which exist
# on any machine), RUNS the runs of each test (default 20), BUILD a test build (default
# build-test). Not run by CI: twenty runs take some 20 minutes. Instances on disjoint cores may
# run side by side on one build. With -d it runs `.ci/run drivers` RUNS times instead, the whole
# step on the same loaded cores (some 40 minutes for twenty runs).
set -euo pipefail
# The cores this shell may run on, one a line: a machine's, or fewer where it is pinned.
allowed() {
    local range
    for range in $(taskset -cp $$ | sed 's/.*: //' | tr , ' '); do
        seq "${range%-*}" "${range#*-}"
    done
}
cores=$(allowed | tail -n 2 | paste -sd,)
runs=20
drivers=
while getopts c:n:d option; do
    case $option in
    c) cores=$OPTARG ;;
    n) runs=$OPTARG ;;
    d) drivers=1 ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
build=${1:-build-test}
pattern='^board[.]|^(Tromvel|Untromvel|TerminalOutput)[.]'
command -v stress-ng >/dev/null || { echo "no stress-ng (Debian: stress-ng)" >&2; exit 2; }
if [ -n "$drivers" ]; then
    cd "$(dirname "$0")/.."
else
    ctest --test-dir "$build" -N -R "$pattern" | grep -q 'Total Tests: [1-9]' ||
        { echo "$build has no tests that match $pattern" >&2; exit 2; }
fi

logs=$(mktemp -d)
stress_pid=
cleanup() {
    if [ -n "$stress_pid" ]; then
        kill "$stress_pid" 2>/dev/null || true
        wait "$stress_pid" 2>/dev/null || true
    fi
    rm -rf "$logs"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

taskset -c "$cores" stress-ng --cpu 2 --timeout 0 --quiet &
stress_pid=$!
for run in $(seq "$runs"); do
    if [ -n "$drivers" ]; then
        taskset -c "$cores" bash .ci/run drivers >"$logs/$run" 2>&1 || true
    else
        # -V gives each test's output, the board's rule among it, with the test's number in front.
        taskset -c "$cores" ctest --test-dir "$build" -R "$pattern" -j 2 -V >"$logs/$run" 2>&1 || true
    fi
    passed=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$logs/$run" || true)
    failed=$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$logs/$run" | grep -vc ' Passed' || true)
    echo "run $run of $runs on cores $cores: $passed passed, $failed failed"
done

# Per test: passes of its runs; for a control run, the runs whose board said the line did not
# stop.
printf '%-72s %s\n' test passes/runs
awk -v drivers="$drivers" '
    match($0, /Test +#[0-9]+: [^ ]+ /) {
        split(substr($0, RSTART, RLENGTH), f, /[#: ]+/)
        names[f[2]] = f[3]; ++runs[f[2]]
        if ($0 ~ / Passed/) ++passes[f[2]]
    }
    /^[0-9]+:   rule: .*: the line did not stop$/ { split($0, f, ":"); ++not_stopped[f[1]] }
    END {
        for (number in names) {
            extra = ""
            # The drivers step shows no output of a test that passed; its control run checks the
            # reason itself.
            if (names[number] ~ /control/ && !drivers)
                extra = sprintf("  (failed for the right reason %d/%d)", not_stopped[number],
                                runs[number])
            printf "%d %-72s %d/%d%s\n", number, names[number], passes[number], runs[number], extra
        }
    }
' "$logs"/* | sort -n | cut -d' ' -f2- | tee "$logs/table"
# How close the board came to its limits: the most bytes after XOFF in a hold that stopped
# (against what a stopped line holds), and the longest gap between bytes in a hold (against
# the shortest quiet a hold waited for).
printf '\n%-40s %14s %12s %14s\n' "board test" "most stopped" "longest gap" "shortest quiet"
awk '
    match($0, /Test +#[0-9]+: board[^ ]+ /) {
        split(substr($0, RSTART, RLENGTH), f, /[#: ]+/); names[f[2]] = f[3]
    }
    /^[0-9]+:   board: hold [0-9]+ / {
        split($0, f, ":"); n = f[1]
        match($0, /quiet [0-9]+ ms: [0-9]+ bytes/); split(substr($0, RSTART, RLENGTH), q, " ")
        match($0, /longest gap [0-9]+/); gap = substr($0, RSTART + 12, RLENGTH - 12) + 0
        if (!(n in quiet) || q[2] + 0 < quiet[n]) quiet[n] = q[2] + 0
        if (gap > gaps[n]) gaps[n] = gap
        if ($0 !~ /did not stop/ && q[4] + 0 > most[n]) most[n] = q[4] + 0
    }
    END {
        for (n in names)
            printf "%d %-40s %8d bytes %9d ms %11d ms\n", n, names[n], most[n], gaps[n], quiet[n]
    }
' "$logs"/* | sort -n | cut -d' ' -f2-

# Every test passed in every run.
! awk '{ split($2, f, "/"); if (f[1] != f[2]) bad = 1 } END { exit !bad }' "$logs/table"
