#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/wine.sh keeps its promises: a COM port that is not a pty is refused before wine runs; a
# port given to a run leads to its pty for that run only; what a killed run left, or a link to
# another device, is gone before the next program starts; a port put in the registry by other
# means stops every run. The pty is one that `script` made, whose every byte is kept in a file.
# A port's pty is made raw, so what the program writes arrives unchanged.
#
#   tests/windows/wine_test.sh PREFIX
#
# PREFIX is this test's own: it stops the prefix's wine server, at the end too.
set -euo pipefail
wine=$(cd "$(dirname "$0")/../../tools" && pwd)/wine.sh
prefix=$1
failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

if [ "${2:-}" = --on-pty ]; then
    # Here standard input, output and error are the pty; the programs' own go to files.
    pty=$(tty)
    out=$3
    "$wine" --prefix "$prefix" --port "COM5=$pty" wine cmd /c 'echo mapped>COM5' \
        </dev/null >"$out/mapped.out" 2>&1 || echo "mapped: status $?" >>"$out/verdicts"
    # As a killed run would leave them: the port's link still to the pty, and a COM port that
    # leads straight to it.
    ln -sfn "$pty" "$prefix/ports/com5"
    ln -sfn "$pty" "$prefix/dosdevices/com7"
    "$wine" --prefix "$prefix" wine cmd /c 'echo stale>COM5 & echo stale>COM7' \
        </dev/null >"$out/stale.out" 2>&1 || true
    [ ! -e "$prefix/ports/com5" ] || echo "a killed run's port link is still there" >>"$out/verdicts"
    [ ! -e "$prefix/dosdevices/com7" ] || echo "a COM port to a pty is still there" >>"$out/verdicts"
    exit 0
fi

# The program run with each refused port writes nothing to it: a refusal that failed would
# show, and harm nothing.
scratch=$(mktemp -d)
trap '"$wine" --prefix "$prefix" wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
touch "$scratch/file"
for port in COM5=/dev/ttyS0 COM5=/dev/console COM5=/dev/null "COM5=$scratch/file" \
    COM5=/dev/pts/ptmx LPT1=/dev/pts/0 COM0=/dev/pts/0 COM257=/dev/pts/0 COM5=/dev/pts/../ttyS0; do
    status=0
    "$wine" --prefix "$scratch/unmade" --port "$port" wine cmd /c exit 0 2>"$scratch/err" || status=$?
    [ "$status" = 125 ] || fail "--port $port: status $status, not 125"
    [ ! -e "$scratch/unmade" ] || fail "--port $port: refused only after wine ran"
    grep -q '^wine.sh: ' "$scratch/err" || fail "--port $port: no reason given"
done

mkdir "$scratch/out"
: >"$scratch/out/verdicts"
# The prefix is made first, so that the run on the pty times its programs alone.
"$wine" --prefix "$prefix" wine cmd /c exit 0
script -qec "$(printf '%q ' "$0" "$prefix" --on-pty "$scratch/out")" "$scratch/typescript" \
    </dev/null >/dev/null
[ -s "$scratch/out/verdicts" ] && fail "$(cat "$scratch/out/verdicts")"
# Between script's first and last lines, what the pty got: the CR LF written as it was, the pty
# made raw.
sed '1d;$d' "$scratch/typescript" | grep -v '^$' >"$scratch/got" || true
printf 'mapped\r\n' | cmp -s - "$scratch/got" ||
    fail "the pty got $(od -An -c "$scratch/got" | tr -s ' '), not 'mapped' alone"

# A port that leads elsewhere, as a registry saved by the server has it, stops the next run.
"$wine" --prefix "$prefix" wine reg add 'HKLM\Software\Wine\Ports' /v COM9 /t REG_SZ /d /dev/null \
    /f >/dev/null
"$wine" --prefix "$prefix" wineserver -k
"$wine" --prefix "$prefix" wineserver -w
status=0
"$wine" --prefix "$prefix" wine cmd /c exit 0 2>"$scratch/err" || status=$?
[ "$status" = 125 ] && grep -q '"COM9"="/dev/null"' "$scratch/err" ||
    fail "a port mapped outside tools/wine.sh: status $status, $(cat "$scratch/err")"
sed -i '/^"COM9"=/d' "$prefix/system.reg"

[ "$failures" -eq 0 ] && echo "wine.sh: refusals, a mapped port, stale links and the registry as promised"
[ "$failures" -eq 0 ]
