#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One run over an emulated serial line: a board under qemu receives tromvel's stream of random
# bytes through a pseudo-terminal, holding the sender with XOFF, and reports what it decoded.
#
#   link_test.sh QEMU TROMVEL FIRMWARE MACHINE CASE SIZE HOLD_MS [SENDER...]
#
# SENDER, if given, is the command that sends the file in place of TROMVEL, given the file's
# path and the pseudo-terminal's after its own arguments (tromvel.exe under wine, for one);
# TROMVEL still makes the streams of the pause case, which sends them itself.
# CASE is one of
#   flow     the port set as a user sets it; the decoded file and every hold must be intact;
#   boot     the board says "BOOT OK" while it receives, on a port with echo on as a port in
#            its default settings has: nothing of it may enter the stream;
#   control  IXON off: the board must see bytes flow while it holds XOFF, and fail;
#   pause    the stream sent in three parts with the line quiet for 2 s between them, first
#            inside the file's data, then where the last 2048 bytes received are zeros but
#            the byte before them opens an escape. Neither is the end of the stream;
#   cut      the file's stream without its trailer, then what TROMVEL sends when its read
#            fails: the board must decode the whole file, then report the damage there.
# The board imitates a write to its flash of HOLD_MS every 24 KiB of the file (200 KiB for a
# large one), held by XOFF, and holds the line until it has gone quiet: a line that does not
# stop passes the board's limit on what may still come after XOFF, at any speed.
#
# Every wait is for an event, bounded by the rate this run measured; CTest's timeout is the
# backstop.
set -euo pipefail
[ $# -ge 7 ] || { echo "usage: $0 QEMU TROMVEL FIRMWARE MACHINE CASE SIZE HOLD_MS [SENDER...]" >&2; exit 2; }
qemu=$1 tromvel=$2 firmware=$3 machine=$4 case=$5 size=$6 hold_ms=$7
shift 7
sends=("$tromvel")
[ $# -eq 0 ] || sends=("$@")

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

# Microseconds, whatever the locale's decimal point.
now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }
start=$(now_us)
"$qemu" -M "$machine" -nodefaults -display none -monitor none -serial pty \
    -semihosting-config enable=on,target=native -kernel "$firmware" -append "$settings" \
    </dev/null >"$work/log" 2>&1 &
qemu_pid=$!

pty=
until [ -n "$pty" ]; do
    kill -0 "$qemu_pid" 2>/dev/null || fail "qemu ended before it opened a pseudo-terminal"
    sleep 0.1
    pty=$(sed -n 's|^char device redirected to \(/dev/pts/[0-9]*\).*|\1|p' "$work/log")
done
# Open for the whole run: a last close is a hang-up to qemu, which may then leave bytes
# unread in the pseudo-terminal. Nothing reads it, and XOFF holds any writer.
exec 3<>"$pty"

# qemu has left the terminal raw, with IXON off.
case $case in
flow | pause | cut) stty -F "$pty" 115200 ixon ;;
boot) stty -F "$pty" 115200 ixon echo ;;
control) stty -F "$pty" 115200 -ixon ;;
*) fail "no case '$case'" ;;
esac

if [ "$case" = pause ]; then
    # qemu notices the terminal's open up to a second late, so the first pause is longer. Each
    # pause's real length is noted, from the end of one part to the start of the next.
    sender=(bash -c 'now() { echo "${EPOCHREALTIME//[!0-9]/}"; }
        head -c 10000 "$1" >&3; a=$(now); sleep 3; b=$(now); echo $((b - a)) >"$3"
        tail -c +10001 "$1" | head -c $(($2 - 10000)) >&3; a=$(now); sleep 2; b=$(now)
        echo $((b - a)) >>"$3"; tail -c +$(($2 + 1)) "$1" >&3' pause "$work/stream" "$cut" \
        "$work/pauses")
elif [ "$case" = cut ]; then
    # The first page of the address space is never mapped, so tromvel's first read fails.
    "$tromvel" "$work/input" "$work/input.zqs"
    sender=(bash -c 'head -c -2048 "$1" >&3 && { "$2" /proc/self/mem "$3"; [ $? -eq 3 ]; }' \
        cut "$work/input.zqs" "$tromvel" "$pty")
else
    sender=("${sends[@]}" "$work/input" "$pty")
fi
# In the background, so that a signal to this script is handled at once.
sent_at=$(now_us)
"${sender[@]}" &
sender_pid=$!
wait "$sender_pid" || fail "the sender ended with status $?"
sender_pid=
ended_at=$(now_us)

# The board judges the end itself, a second after the trailer (five after a cut stream): what
# it may still have to take is what the pseudo-terminal and its ring hold, some 52 KiB. Wait
# for its verdict twice as long as that takes at the rate this run has had.
stream_bytes=$(stat -c %s "$work/input")
[ "$case" = pause ] && stream_bytes=$(stat -c %s "$work/stream")
rate=$((stream_bytes * 1000000 / (ended_at - sent_at + 1) + 1))
deadline=$((ended_at + (5 + 2 * 53248 / rate + 1) * 1000000))
while kill -0 "$qemu_pid" 2>/dev/null && [ "$(now_us)" -lt "$deadline" ]; do
    sleep 0.1
done
kill -0 "$qemu_pid" 2>/dev/null &&
    fail "the board gave no verdict within $(((deadline - ended_at) / 1000000)) s of the end, at $rate bytes/s"
status=0
wait "$qemu_pid" || status=$?
qemu_pid=
seconds=$(awk -v us=$(($(now_us) - start)) 'BEGIN { printf "%.1f", us / 1e6 }')

sed 's/^/  /' "$work/log"
echo "  $machine $case $size bytes, crc32 $crc: ${seconds} s, sent at $rate bytes/s"
report() { sed -n "s/^board: $1/\1/p" "$work/log"; }
rule=$(report 'rule: \(.*\)')
[ -n "$rule" ] || fail "the board gave no report"
echo "  rule: $rule"
[ "$rule" != "no hold" ] || fail "the board never held the line, so nothing was shown"

if [ "$case" = control ]; then
    [[ "$rule" == *"the line did not stop" ]] ||
        fail "bytes went on flowing through the holds, yet the board saw the line stop"
    [ "$status" -eq 1 ] || fail "the board's verdict on a line without flow control is $status, not 1"
    exit 0
fi
if [ "$case" = pause ] && [ "$status" -ne 0 ]; then
    # Past the board's 5 s for a cut stream, a pause is no longer a pause.
    longest=$(sort -n "$work/pauses" | tail -n 1)
    if [ "$longest" -gt 4000000 ]; then
        echo "  the machine stretched a pause to $((longest / 1000)) ms, near the board's 5 s: skipped"
        exit 77
    fi
fi
[[ "$rule" == "every hold took at most "* ]] || fail "a hold did not stop: $rule"
[[ "$rule" != *" 0 went quiet" ]] || fail "no hold lasted until the line went quiet, so nothing was shown"
verdict=0
[ "$case" = cut ] && verdict=1
[ "$status" -eq "$verdict" ] || fail "the board's verdict is $status, not $verdict"
[ "$(report 'bytes \([0-9]*\) .*')" = "$size" ] || fail "the board decoded another number of bytes"
[ "$(report 'bytes .* crc32 \(0x[0-9a-f]*\)')" = "$crc" ] || fail "the board's CRC-32 differs"
if [ "$case" = cut ]; then
    damage="bad-escape at $(($(stat -c %s "$work/input.zqs") - 2048)) byte 0x18, trailer intact"
    [ "$(report 'damage \(.*\), overrun .*')" = "$damage" ] ||
        fail "the board saw other damage than the cut, $damage"
fi
