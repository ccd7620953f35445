#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One run over an emulated serial line: a board under qemu receives tromvel's stream of random
# bytes through a pseudo-terminal, holding the sender with XOFF, and reports what it decoded.
#
#   link_test.sh QEMU TROMVEL FIRMWARE MACHINE CASE SIZE HOLD_MS
#
# CASE is one of
#   flow     the port set as a user sets it; the decoded file and every hold must be intact;
#   boot     the board says "BOOT OK" while it receives, on a port with echo on as a port in
#            its default settings has: nothing of it may enter the stream;
#   control  IXON off: the board must see bytes flow while it holds XOFF, and fail;
#   pause    the stream sent in three parts with the line quiet for 2 s between them, first
#            inside the file's data, then where the last 2048 bytes received are zeros but
#            the byte before them opens an escape. Neither is the end of the stream.
# The board imitates a write to its flash of HOLD_MS every 24 KiB of the file (200 KiB for a
# large one), held by XOFF: long enough for the skid to stop, and for a line that does not stop
# to pass the board's limit on a skid.
set -euo pipefail
[ $# -eq 7 ] || { echo "usage: $0 QEMU TROMVEL FIRMWARE MACHINE CASE SIZE HOLD_MS" >&2; exit 2; }
qemu=$1 tromvel=$2 firmware=$3 machine=$4 case=$5 size=$6 hold_ms=$7

work=$(mktemp -d)
qemu_pid=
sender_pid=
cleanup() {
    for pid in $sender_pid $qemu_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
# Ended from outside (a timeout of CTest's), it still stops what it started.
trap 'exit 1' INT TERM
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/log" ] && sed 's/^/  qemu: /' "$work/log" >&2
    exit 1
}

every=24
[ "$size" -gt $((256 * 1024)) ] && every=200
settings="flash=$hold_ms:$every"
# The board talks during the first 32 KiB only: tromvel is still sending then, with some 18 KiB
# of the stream still to come, as much as a pseudo-terminal holds.
[ "$case" = boot ] && settings="$settings boot=4:32"

if [ "$case" = pause ]; then
    # Data, an XON (escaped as 0x1B 0x00), 3000 zeros, and more data.
    half=$((size / 2))
    head -c "$half" /dev/urandom >"$work/first"
    { cat "$work/first"; printf '\021'; head -c 3000 /dev/zero
        head -c $((size - half - 3001)) /dev/urandom; } >"$work/input"
    "$tromvel" "$work/first" "$work/first.zqs"
    "$tromvel" "$work/input" "$work/stream"
    # Just after the escape's 0x00 and 2047 zeros.
    cut=$(($(stat -c %s "$work/first.zqs") - 2048 + 2 + 2047))
else
    head -c "$size" /dev/urandom >"$work/input"
fi
# gzip's trailer holds the CRC-32 of its input, least significant byte first.
crc=$(gzip -c "$work/input" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n')
crc=0x${crc:6:2}${crc:4:2}${crc:2:2}${crc:0:2}

start=$EPOCHREALTIME
"$qemu" -M "$machine" -nographic -monitor none -serial pty \
    -semihosting-config enable=on,target=native -kernel "$firmware" -append "$settings" \
    </dev/null >"$work/log" 2>&1 &
qemu_pid=$!

pty=
for _ in $(seq 100); do
    pty=$(sed -n 's|^char device redirected to \(/dev/pts/[0-9]*\).*|\1|p' "$work/log")
    [ -n "$pty" ] && break
    kill -0 "$qemu_pid" 2>/dev/null || fail "qemu ended before it opened a pseudo-terminal"
    sleep 0.1
done
[ -n "$pty" ] || fail "qemu named no pseudo-terminal within 10 s"

# qemu has left the terminal raw, with IXON off.
case $case in
flow | pause) stty -F "$pty" 115200 ixon ;;
boot) stty -F "$pty" 115200 ixon echo ;;
control) stty -F "$pty" 115200 -ixon ;;
*) fail "no case '$case'" ;;
esac

if [ "$case" = pause ]; then
    # The terminal holds any writer with XOFF, as it holds tromvel. It stays open throughout:
    # qemu takes a last close for a hang-up.
    # qemu notices the open about a second late, so the first pause is longer.
    sender=(bash -c 'exec 3>"$3"; head -c 10000 "$1" >&3; sleep 3
        tail -c +10001 "$1" | head -c $(($2 - 10000)) >&3; sleep 2
        tail -c +$(($2 + 1)) "$1" >&3' pause "$work/stream" "$cut" "$pty")
else
    sender=("$tromvel" "$work/input" "$pty")
fi
# In the background, so that a signal to this script is handled at once.
timeout 120 "${sender[@]}" &
sender_pid=$!
wait "$sender_pid" || fail "the sender ended with status $?"
sender_pid=

# The board judges the end itself, a second after the trailer: wait for its verdict.
for _ in $(seq 600); do
    kill -0 "$qemu_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$qemu_pid" 2>/dev/null && fail "the board gave no verdict within 60 s of the end"
status=0
wait "$qemu_pid" || status=$?
qemu_pid=
seconds=$(echo "$start $EPOCHREALTIME" | awk '{ printf "%.1f", $2 - $1 }')

sed 's/^/  /' "$work/log"
echo "  $machine $case $size bytes, crc32 $crc: ${seconds} s"
report() { sed -n "s/^board: $1/\1/p" "$work/log"; }
holds=$(report 'holds \([0-9]*\) .*')
quiet=$(report 'holds [0-9]* (\([0-9]*\) went quiet).*')
flowed=$(report 'holds .*, flowed \([0-9]*\)')
[ -n "$holds" ] || fail "the board gave no report"
[ "$holds" -gt 0 ] || fail "the board never held the line, so nothing was shown"

if [ "$case" = control ]; then
    [ "$flowed" -gt 0 ] || fail "bytes went on flowing through the holds, yet the board saw none"
    [ "$status" -eq 1 ] || fail "the board's verdict on a line without flow control is $status, not 1"
    exit 0
fi
[ "$status" -eq 0 ] || fail "the board's verdict is $status"
[ "$(report 'bytes \([0-9]*\) .*')" = "$size" ] || fail "the board decoded another number of bytes"
[ "$(report 'bytes .* crc32 \(0x[0-9a-f]*\)')" = "$crc" ] || fail "the board's CRC-32 differs"
[ "$flowed" -eq 0 ] || fail "$flowed bytes arrived while the board held XOFF"
[ "$quiet" -gt 0 ] || fail "no hold lasted until the line went quiet, so nothing was shown"
