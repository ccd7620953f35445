#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times tromvel against the same loop copying instead of encoding (the fastest this design can
# go), a plain copy (dd bs=128K) and the per-byte converter, and untromvel decoding tromvel's
# stream of the same file, on 1 GiB files in a tmpfs, in alternating runs, and prints medians
# and ratios.
#
#   bench/end_to_end.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a build of this project (default: build) with its benchmarks; RUNS defaults to 7.
# The files go to a folder under /dev/shm, removed at the end; it needs about 9 GiB free.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${2:-7}
tromvel=$build/tromvel
untromvel=$build/untromvel
plain=$build/bench/plain_converter
copying=$build/bench/copying_converter
for program in "$tromvel" "$untromvel" "$plain" "$copying"; do
    [ -x "$program" ] || { echo "no $program: build the project first" >&2; exit 1; }
done

dir=$(mktemp -d /dev/shm/tromvel-bench.XXXXXX)
trap 'rm -rf "$dir"' EXIT
size=$((1 << 30))

# Text without special bytes, uniform random bytes, and a random mix of the three special ones.
# (yes ends on the broken pipe, which is no failure here.)
{ yes 'The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs.' ||
    true; } | head -c "$size" >"$dir/text"
head -c "$size" /dev/urandom >"$dir/random"
specials=$(printf '\\021\\023\\033%.0s' $(seq 86))
head -c "$size" /dev/urandom | tr '\000-\377' "$specials" >"$dir/specials"
: >"$dir/empty"
# The streams for untromvel to decode.
for file in text random specials empty; do
    "$tromvel" "$dir/$file" "$dir/$file.zqs"
done

seconds() { # command...: wall seconds of one run
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One timed run of tromvel (t), the copying loop (c), dd (d), the per-byte converter (p) or
# untromvel on the file's stream (u), into a fresh output.
timed() { # t|c|d|p|u FILE
    rm -f "$dir/out"
    case $1 in
    t) seconds "$tromvel" "$dir/$2" "$dir/out" ;;
    u) seconds "$untromvel" "$dir/$2.zqs" "$dir/out" ;;
    c) seconds "$copying" "$dir/$2" "$dir/out" ;;
    d) seconds dd if="$dir/$2" of="$dir/out" bs=128K status=none ;;
    p) seconds "$plain" "$dir/$2" "$dir/out" ;;
    esac >>"$dir/$1.times"
}

printf '%-9s %10s %10s %10s %10s %8s %8s %11s %12s %8s %8s\n' file tromvel_s copying_s dd_s \
    per_byte_s vs_copy vs_dd per_byte/tr untromvel_s un/copy un/tr
for file in text random specials; do
    : >"$dir/t.times"; : >"$dir/c.times"; : >"$dir/d.times"; : >"$dir/p.times"; : >"$dir/u.times"
    # The order turns from one round to the next, so that none of the five always goes first.
    for round in $(seq "$runs"); do
        case $((round % 5)) in
        0) order="t c d p u" ;;
        1) order="c d p u t" ;;
        2) order="d p u t c" ;;
        3) order="p u t c d" ;;
        4) order="u t c d p" ;;
        esac
        for program in $order; do timed "$program" "$file"; done
    done
    rm -f "$dir/out"
    t=$(median <"$dir/t.times"); c=$(median <"$dir/c.times")
    d=$(median <"$dir/d.times"); p=$(median <"$dir/p.times"); u=$(median <"$dir/u.times")
    awk -v f="$file" -v t="$t" -v c="$c" -v d="$d" -v p="$p" -v u="$u" 'BEGIN {
        printf "%-9s %10.3f %10.3f %10.3f %10.3f %8.2f %8.2f %11.2f %12.3f %8.2f %8.2f\n", f, t, c, d,
            p, t / c, t / d, p / t, u, u / c, u / t }'
done

# An empty file: the cost of starting, opening and closing, over many runs.
loop() { # runs command...: wall seconds per run of the command, run that many times
    local n=$1 start=$EPOCHREALTIME
    shift
    for _ in $(seq "$n"); do "$@"; done
    awk -v a="$start" -v b="$EPOCHREALTIME" -v n="$n" 'BEGIN { printf "%.6f\n", (b - a) / n }'
}
: >"$dir/t.times"; : >"$dir/c.times"; : >"$dir/u.times"
for _ in $(seq "$runs"); do
    loop 200 "$tromvel" "$dir/empty" "$dir/empty.zqs" >>"$dir/t.times"
    loop 200 cp "$dir/empty" "$dir/empty.copy" >>"$dir/c.times"
    loop 200 "$untromvel" "$dir/empty.zqs" "$dir/empty.back" >>"$dir/u.times"
done
t=$(median <"$dir/t.times"); c=$(median <"$dir/c.times")
u=$(median <"$dir/u.times")
awk -v t="$t" -v c="$c" 'BEGIN { printf "empty: tromvel %.1f us, cp %.1f us a run, ratio %.2f\n", t * 1e6, c * 1e6, t / c }'
awk -v u="$u" -v c="$c" 'BEGIN { printf "empty: untromvel %.1f us a run, ratio to cp %.2f\n", u * 1e6, u / c }'

# Peak memory does not grow with the input.
head -c $((1 << 20)) "$dir/random" >"$dir/mebibyte"
"$tromvel" "$dir/mebibyte" "$dir/mebibyte.zqs"
for file in mebibyte random; do
    kib=$(/usr/bin/time -f %M "$tromvel" "$dir/$file" "$dir/out" 2>&1 >/dev/null)
    echo "peak resident memory, $file input: $kib KiB"
    kib=$(/usr/bin/time -f %M "$untromvel" "$dir/$file.zqs" "$dir/out" 2>&1 >/dev/null)
    echo "peak resident memory, untromvel of the $file stream: $kib KiB"
done
