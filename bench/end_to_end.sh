#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times whole runs of tromvel against the same loop copying instead of encoding (the fastest this
# design can go), a plain copy (dd bs=128K), the per-byte converter, and untromvel decoding
# tromvel's stream of the same file, on files of text, of uniform random bytes and of special
# bytes only, in a tmpfs, in rounds that take the programs
# in turn; prints the fastest and the median run of each, and each one's ratio to the copying
# loop, as a Markdown table. Then the cost of an empty file, and the peak resident memory.
#
#   bench/end_to_end.sh [BUILD_DIR [MIB [ROUNDS [KERNELS]]]]
#
# BUILD_DIR is a build of this project with its benchmarks (default: build-bench); MIB is the
# size of each file in MiB (default: 1024); ROUNDS the number of rounds (default: 7). KERNELS,
# names of kernels separated by spaces ("avx2 sse2"), adds tromvel and untromvel with each of
# them in place of the one the processor gets. The files go to a new folder in $BENCH_DIR
# (default: /dev/shm), removed at the end.
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
mib=${2:-1024}
rounds=${3:-7}
read -r -a kernels <<<"${4:-}"
[[ $mib =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ ]] ||
    { echo "usage: $0 [BUILD_DIR [MIB [ROUNDS [KERNELS]]]]" >&2; exit 2; }
tromvel=$build/tromvel
untromvel=$build/untromvel
plain=$build/bench/plain_converter
copying=$build/bench/copying_converter
kernel_command=$build/bench/kernel_command
for program in "$tromvel" "$untromvel" "$plain" "$copying" "$kernel_command"; do
    [ -x "$program" ] || { echo "no $program: build the benchmarks first" >&2; exit 1; }
done

# Three inputs, their streams for untromvel (the specials' twice the input), and the largest
# output beside them.
where=${BENCH_DIR:-/dev/shm}
need=$((9 * mib + 1))
free=$(df -Pm "$where" | awk 'NR == 2 { print $4 }')
echo "$rounds rounds on $mib MiB files; needs $need MiB in $where, which has $free MiB free"
[ "$free" -ge "$need" ] || { echo "not enough space in $where: set BENCH_DIR" >&2; exit 1; }

dir=$(mktemp -d "$where/tromvel-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
size=$((mib << 20))

# Text without special bytes, uniform random bytes, and a random mix of the three special ones.
# (yes ends on the broken pipe, which is no failure here.)
{ yes 'The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs.' ||
    true; } | head -c "$size" >"$dir/text"
head -c "$size" /dev/urandom >"$dir/random"
specials=$(printf '\\021\\023\\033%.0s' $(seq 86))
head -c "$size" /dev/urandom | tr '\000-\377' "$specials" >"$dir/specials"
: >"$dir/empty"
for file in text random specials empty; do
    "$tromvel" "$dir/$file" "$dir/$file.zqs"
done
for kernel in "${kernels[@]}"; do
    "$kernel_command" tromvel "$kernel" "$dir/empty" "$dir/out" || exit 1
done

# One function per program timed, each writing the stream or copy of file $1 to file $2. The
# first is the one the others are compared with.
programs=(copying tromvel untromvel dd per_byte)
declare -A title=([copying]="copying loop" [tromvel]=tromvel [untromvel]="untromvel of the stream"
    [dd]="dd bs=128K" [per_byte]="per-byte loop")
run_copying() { "$copying" "$1" "$2"; }
run_tromvel() { "$tromvel" "$1" "$2"; }
run_untromvel() { "$untromvel" "$1.zqs" "$2"; }
run_dd() { dd if="$1" of="$2" bs=128K status=none; }
run_per_byte() { "$plain" "$1" "$2"; }
# Each kernel asked for: programs named tromvel:KERNEL and untromvel:KERNEL.
for kernel in "${kernels[@]}"; do
    programs+=("tromvel:$kernel" "untromvel:$kernel")
    title[tromvel:$kernel]="tromvel, $kernel"
    title[untromvel:$kernel]="untromvel, $kernel"
done
run() { # PROGRAM FILE OUTPUT
    case $1 in
    tromvel:*) "$kernel_command" tromvel "${1#*:}" "$2" "$3" ;;
    untromvel:*) "$kernel_command" untromvel "${1#*:}" "$2.zqs" "$3" ;;
    *) "run_$1" "$2" "$3" ;;
    esac
}

# One timed run of a program on a file, into a fresh output: its wall seconds are appended to
# the program's list.
timed() { # PROGRAM FILE
    rm -f "$dir/out"
    local start=$EPOCHREALTIME
    run "$1" "$dir/$2" "$dir/out" >/dev/null
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }' >>"$dir/$1.times"
}

fastest() { sort -g "$1" | head -n 1; }
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

header="| file |"
rule="|---|"
for program in "${programs[@]}"; do
    header+=" ${title[$program]} |"
    rule+="---|"
done
for program in "${programs[@]:1}"; do
    header+=" ${title[$program]} / ${title[${programs[0]}]} |"
    rule+="---|"
done
echo
echo "Seconds a run, fastest (median) of $rounds:"
echo
echo "$header"
echo "$rule"
declare -A names=([text]=text [random]="uniform random" [specials]="special bytes only")
for file in text random specials; do
    for program in "${programs[@]}"; do : >"$dir/$program.times"; done
    # The order turns from one round to the next, so that none always goes first.
    count=${#programs[@]}
    for round in $(seq "$rounds"); do
        for i in $(seq 0 $((count - 1))); do
            timed "${programs[$(((round + i) % count))]}" "$file"
        done
    done
    rm -f "$dir/out"
    row="| ${names[$file]} |"
    base_fast=$(fastest "$dir/${programs[0]}.times")
    base_median=$(median "$dir/${programs[0]}.times")
    ratios=""
    for program in "${programs[@]}"; do
        fast=$(fastest "$dir/$program.times")
        mid=$(median "$dir/$program.times")
        row+=$(awk -v f="$fast" -v m="$mid" 'BEGIN { printf " %.3f s (%.3f s) |", f, m }')
        if [ "$program" != "${programs[0]}" ]; then
            ratios+=$(awk -v f="$fast" -v m="$mid" -v bf="$base_fast" -v bm="$base_median" \
                'BEGIN { printf " %.2f (%.2f) |", f / bf, m / bm }')
        fi
    done
    echo "$row$ratios"
done
echo

# An empty file: the cost of starting, opening and closing, over many runs.
loop() { # runs command...: wall seconds per run of the command, run that many times
    local n=$1 start=$EPOCHREALTIME
    shift
    for _ in $(seq "$n"); do "$@"; done
    awk -v a="$start" -v b="$EPOCHREALTIME" -v n="$n" 'BEGIN { printf "%.6f\n", (b - a) / n }'
}
: >"$dir/t.times"
: >"$dir/c.times"
: >"$dir/u.times"
for _ in $(seq "$rounds"); do
    loop 200 "$tromvel" "$dir/empty" "$dir/empty.zqs" >>"$dir/t.times"
    loop 200 cp "$dir/empty" "$dir/empty.copy" >>"$dir/c.times"
    loop 200 "$untromvel" "$dir/empty.zqs" "$dir/empty.back" >>"$dir/u.times"
done
t=$(median "$dir/t.times")
c=$(median "$dir/c.times")
u=$(median "$dir/u.times")
awk -v t="$t" -v c="$c" -v u="$u" 'BEGIN { printf "empty file, median: tromvel %.2f ms, untromvel %.2f ms, cp %.2f ms a run\n", t * 1e3, u * 1e3, c * 1e3 }'

# Peak memory does not grow with the input.
head -c $((1 << 20)) "$dir/random" >"$dir/mebibyte"
"$tromvel" "$dir/mebibyte" "$dir/mebibyte.zqs"
for file in mebibyte random; do
    mib_in=$(($(stat -c %s "$dir/$file") >> 20))
    kib=$(/usr/bin/time -f %M "$tromvel" "$dir/$file" "$dir/out" 2>&1 >/dev/null)
    echo "peak resident memory, $mib_in MiB input: tromvel $kib KiB"
    kib=$(/usr/bin/time -f %M "$untromvel" "$dir/$file.zqs" "$dir/out" 2>&1 >/dev/null)
    echo "peak resident memory, its stream: untromvel $kib KiB"
done
