#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows commands against the Linux ones, driven from Linux: every case runs on each side in
# a folder of its own that holds the same files, with the same arguments, and must end with the
# same status, the same standard output and standard error, and the same files, byte for byte.
# The Windows side runs under wine, through tools/wine.sh, in a folder on the prefix's C: drive.
#
#   tests/windows/commands.sh WINDOWS_BUILD LINUX_BUILD
#
# Messages are compared with CR LF read as LF; everything else as bytes.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 WINDOWS_BUILD LINUX_BUILD" >&2; exit 2; }
windows=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
wine=$(cd "$(dirname "$0")/../../tools" && pwd)/wine.sh
for command in tromvel untromvel; do
    if [ ! -x "$windows/$command.exe" ]; then
        echo "windows commands: skipped, $windows has no $command.exe (no Windows platform layer yet)"
        exit 0
    fi
    [ -x "$linux/$command" ] || { echo "no $linux/$command" >&2; exit 2; }
done

prefix=$windows/wine
scratch=$(mktemp -d)
# The prefix, and so its C: drive, is made by the first run of wine.
"$wine" --prefix "$prefix" wine cmd /c exit 0
win_dir=$(mktemp -d "$prefix/drive_c/commands-test.XXXXXX")
trap 'rm -rf "$scratch" "$win_dir"' EXIT
linux_dir=$scratch/linux
mkdir "$linux_dir"
failures=0
cases=0

# Runs COMMAND ARG... on both sides, each in its own folder, and compares what they did. Standard
# input is $scratch/stdin through a pipe, or with `from=FILE` the case folder's FILE itself;
# standard output goes to a file of $scratch, or with `onto=FILE` is appended to the case
# folder's FILE.
side() { # FOLDER OUT PROGRAM ARG...
    cd "$1"
    if [ -n "${onto:-}" ]; then exec >>"$onto"; else exec >"$2"; fi
    if [ -n "${from:-}" ]; then exec <"$from"; else exec < <(cat "$scratch/stdin"); fi
    shift 2
    exec "$@"
}

# The case `what` fails if `wrong` tells anything, and passes as `ok` says otherwise.
verdict() { # WHAT WRONG OK
    if [ -n "$2" ]; then
        echo "FAIL $1:$2"
        failures=$((failures + 1))
    else
        echo "ok   $3"
    fi
}

both() {
    local name=$1
    shift
    cases=$((cases + 1))
    local linux_status=0 windows_status=0
    : >"$scratch/linux.out"
    : >"$scratch/windows.out"
    (side "$linux_dir" "$scratch/linux.out" "$linux/$1" "${@:2}") 2>"$scratch/linux.err" ||
        linux_status=$?
    (side "$win_dir" "$scratch/windows.out" "$wine" --prefix "$prefix" "$windows/$1.exe" "${@:2}") \
        2>"$scratch/windows.err" || windows_status=$?
    sed -i 's/\r$//' "$scratch/windows.err"
    local wrong=""
    [ "$linux_status" = "$windows_status" ] ||
        wrong+=" status $windows_status, not $linux_status;"
    cmp -s "$scratch/linux.out" "$scratch/windows.out" || wrong+=" standard output differs;"
    cmp -s "$scratch/linux.err" "$scratch/windows.err" ||
        wrong+=" message '$(cat "$scratch/windows.err")', not '$(cat "$scratch/linux.err")';"
    diff -r "$linux_dir" "$win_dir" >"$scratch/diff" 2>&1 || wrong+=" the files differ: $(cat "$scratch/diff");"
    if [ -n "$wrong" ]; then
        echo "FAIL $name:$wrong"
        failures=$((failures + 1))
        # The next case starts from the same files again.
        find "$win_dir" -mindepth 1 -delete
        cp -a "$linux_dir/." "$win_dir/"
    else
        echo "ok   $name (status $linux_status)"
    fi
}
# Puts the same file on both sides: NAME, from standard input.
file() {
    cat >"$linux_dir/$1"
    cp "$linux_dir/$1" "$win_dir/$1"
}
: >"$scratch/stdin"

# Round trips: the default names and named outputs, on files that hold every escaped byte, all
# 256 byte values, nothing, and a few MiB whose escapes fall across every chunk's edges; and
# the benchmarks' text and special bytes alone (a stream twice its file).
printf 'a\021b\023c\033d' | file small.bin
for i in $(seq 0 255); do printf "\\$(printf %03o "$i")"; done | file bytes.bin
: | file empty.bin
head -c 3000000 /dev/urandom | file random.bin
printf 'x' | file 'a name é 名.bin'
# COM and a number name a port; COM alone is a file.
printf 'y' | file com
{ yes 'The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs.' ||
    true; } | head -c 4000000 | file text.bin
head -c 4000000 /dev/urandom | tr '\000-\377' "$(printf '\\021\\023\\033%.0s' $(seq 86))" |
    file specials.bin
for input in small.bin bytes.bin empty.bin random.bin 'a name é 名.bin' com text.bin specials.bin; do
    both "tromvel $input" tromvel "$input"
    both "untromvel $input.zqs" untromvel "$input.zqs" "$input.back"
    cmp -s "$linux_dir/$input" "$linux_dir/$input.back" || { echo "FAIL $input: not back"; failures=$((failures + 1)); }
done
both "tromvel to a named output" tromvel random.bin named.out
both "tromvel over an existing output" tromvel small.bin named.out

# Standard input and output, as binary streams: every byte value, LF and Ctrl+Z among them,
# passes as it is.
cp "$linux_dir/bytes.bin" "$scratch/stdin"
both "tromvel from standard input" tromvel /dev/stdin piped.zqs
both "tromvel to standard output" tromvel bytes.bin /dev/stdout
cp "$linux_dir/bytes.bin.zqs" "$scratch/stdin"
both "untromvel from standard input to standard output" untromvel /dev/stdin /dev/stdout
: >"$scratch/stdin"

# Refusals and usage.
mkdir "$linux_dir/folder" "$win_dir/folder"
ln "$linux_dir/small.bin" "$linux_dir/linked.bin"
ln "$win_dir/small.bin" "$win_dir/linked.bin"
both "no arguments" tromvel
both "three arguments" untromvel a b c
both "a missing input" tromvel missing.bin
both "a folder as input" tromvel folder
both "a folder as untromvel's input" untromvel folder out.bin
both "the input as output" tromvel small.bin small.bin
both "the input as output by another name" tromvel small.bin ./small.bin
both "untromvel's input as output" untromvel small.bin.zqs small.bin.zqs
both "no output name from the input" untromvel small.bin
both "the input as output through a hard link" tromvel small.bin linked.bin
both "a missing input named in UTF-8" untromvel 'missing é 名.zqs'
both "a lone hyphen is a file name" tromvel -

# Damaged and cut streams: status 4 with the offset, and an existing output left as it was.
printf 'old' | file kept.bin
trailer() { head -c 2048 /dev/zero; }
{ printf 'ab\033\002'; trailer; } | file bad-escape.zqs
{ printf 'abc\021'; trailer; } | file flow-byte.zqs
{ printf 'a\033'; trailer; } | file cut-escape.zqs
printf 'short' | file short.zqs
for stream in bad-escape flow-byte cut-escape short; do
    both "untromvel $stream.zqs onto an existing output" untromvel "$stream.zqs" kept.bin
done
[ "$(cat "$win_dir/kept.bin")" = old ] || { echo "FAIL a damaged stream changed the output"; failures=$((failures + 1)); }

# A standard stream that the shell opened on the input's own file. Wine gives such a handle its
# file's index but no volume: one that may be the input is refused as it, one with another index
# is not. (A real Windows gives the whole identity, and the same comparison refuses it.)
printf 'same' | file same.bin
cp "$linux_dir/small.bin.zqs" "$linux_dir/same.zqs"
cp "$linux_dir/same.zqs" "$win_dir/same.zqs"
from=same.bin both "tromvel from standard input that is its output" tromvel /dev/stdin same.bin
from=same.zqs both "untromvel from standard input that is its output" untromvel /dev/stdin same.zqs
onto=same.bin both "tromvel to standard output that is its input" tromvel same.bin /dev/stdout
from=small.bin both "tromvel from standard input that is another file" tromvel /dev/stdin other.zqs

# A damaged stream decoded to a standard output that is a file: the file ends as it stood. Under
# wine, whose handle cannot be cut, nothing reaches it before the stream has proved whole; a real
# Windows cuts it back (windows_platform_test shows that way on a handle that can be cut).
both "untromvel bad-escape.zqs to standard output" untromvel bad-escape.zqs /dev/stdout
cases=$((cases + 1))
wrong=""
for stream in bad-escape small.bin; do
    printf 'log\n' >"$win_dir/log.txt"
    status=0
    (cd "$win_dir" && "$wine" --prefix "$prefix" "$windows/untromvel.exe" "$stream.zqs" \
        /dev/stdout >>log.txt 2>/dev/null) || status=$?
    expected=$(printf 'log\n'; [ "$stream" = bad-escape ] || cat "$linux_dir/small.bin")
    [ "$(cat "$win_dir/log.txt")" = "$expected" ] || wrong+=" $stream.zqs (status $status): $(od -An -c "$win_dir/log.txt");"
done
rm "$win_dir/log.txt"
verdict "untromvel appending to standard output" "$wrong" \
    "untromvel appending to standard output: the log as it stood, or the file after it"

# A folder out of inodes, whose own and the old output's are all it has, takes no new file: the
# old output stays as it is, never written in place, whole stream or damaged, on both sides.
# The folders are mounted in a mount namespace of their own for both runs; wineserver, which
# opens files for wine, is ended before and after so that the one started meanwhile sees them.
cases=$((cases + 1))
"$wine" --prefix "$prefix" wineserver -k 2>/dev/null || true
room=$(unshare -m --propagation private bash -c '
    linux_dir=$1 win_dir=$2 linux=$3 windows=$4 wine=$5 prefix=$6
    for dir in "$linux_dir" "$win_dir"; do
        mkdir "$dir/full" && mount -t tmpfs -o size=1m,nr_inodes=2 tmpfs "$dir/full" &&
            printf old >"$dir/full/out" || { echo skipped; exit 0; }
    done
    for stream in flow-byte.zqs small.bin.zqs; do
        linux_status=0 windows_status=0
        linux_err=$(cd "$linux_dir" && "$linux/untromvel" "$stream" full/out 2>&1) ||
            linux_status=$?
        windows_err=$(cd "$win_dir" && "$wine" --prefix "$prefix" "$windows/untromvel.exe" \
            "$stream" full/out 2>&1 | sed "s/\r\$//"; exit "${PIPESTATUS[0]}") || windows_status=$?
        [ "$linux_status:$linux_err" = "$windows_status:$windows_err" ] ||
            echo "$stream: status $windows_status, not $linux_status; message $windows_err, not $linux_err;"
        for dir in "$linux_dir" "$win_dir"; do
            [ "$(ls -A "$dir/full")" = out ] && [ "$(cat "$dir/full/out")" = old ] ||
                echo "$stream: $dir/full holds $(ls -A "$dir/full"), out $(cat "$dir/full/out");"
        done
    done
    "$wine" --prefix "$prefix" wineserver -k 2>/dev/null
    true
' - "$linux_dir" "$win_dir" "$linux" "$windows" "$wine" "$prefix" 2>&1) || room="failed: $room"
rmdir "$linux_dir/full" "$win_dir/full" 2>/dev/null || true
if [ "$room" = skipped ]; then
    echo "skip a folder out of room: no tmpfs can be mounted in a mount namespace here"
else
    verdict "a folder out of room" "${room:+ $room}" "a folder out of room keeps the old output"
fi

# Ctrl+C (SIGINT, which wine turns into the console's Ctrl+C) while untromvel waits for more of a
# stream: the run ends with STATUS_CONTROL_C_EXIT, whose low byte is the status wine gives, and
# the output is as it was, with nothing left beside it.
cases=$((cases + 1))
mkfifo "$win_dir/pipe.zqs"
exec 7<>"$win_dir/pipe.zqs"
# Less than a pipe holds, so that this write never waits for the reader.
head -c 50000 "$linux_dir/random.bin.zqs" >&7
(cd "$win_dir" && exec "$wine" --prefix "$prefix" "$windows/untromvel.exe" pipe.zqs kept.bin \
    2>"$scratch/interrupted.err") &
run=$!
# Until the run has begun its new file: by then it has set up its handler.
while [ "$(find "$win_dir" -maxdepth 1 -name '.kept.bin.*' | wc -l)" = 0 ] && kill -0 "$run" 2>/dev/null; do
    sleep 0.1
done
kill -INT "$run"
status=0
wait "$run" || status=$?
exec 7>&-
left=$(find "$win_dir" -maxdepth 1 -name '.kept*')
if [ "$status" != $((0xC000013A & 0xFF)) ] || [ "$(cat "$win_dir/kept.bin")" != old ] || [ -n "$left" ]; then
    echo "FAIL Ctrl+C: status $status, kept.bin '$(cat "$win_dir/kept.bin")', left '$left'"
    failures=$((failures + 1))
else
    echo "ok   Ctrl+C while receiving (status $status)"
fi

# COM5, a pseudo-terminal whose far end a script holds: sending held by XOFF, and receiving.
cases=$((cases + 1))
python3 "$(dirname "$0")/com_port.py" "$prefix" "$windows" "$linux" "$win_dir" ||
    failures=$((failures + 1))

echo "windows commands: $((cases - failures)) of $cases cases as on Linux"
[ "$failures" -eq 0 ]
