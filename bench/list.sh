#!/usr/bin/env bash
# dolmer-list against its yardsticks, in Release (build/bench):
# - listing COUNT small containers from one process against bench/table_read,
#   which opens each, reads its 48-byte table and closes it: what a listing
#   must do at the least;
# - --compare of a container of MIB MiB, after dolmer has cut it, against cmp
#   of each of the twelve pieces with its byte range of the container.
# Each pair runs ROUNDS times, the one that goes first alternating from round
# to round, after one untimed run that warms the page cache. Prints the
# medians and the median of the per-round ratios.
#
#   bench/list.sh [--count COUNT (10000)] [--mib MIB (1024)] [--rounds ROUNDS (5)]
set -euo pipefail
cd "$(dirname "$0")/.."

count=10000 mib=1024 rounds=5
while (($#)); do
  case $1 in
    --count) count=$2 ;;
    --mib) mib=$2 ;;
    --rounds) rounds=$2 ;;
    *) echo "usage: bench/list.sh [--count COUNT] [--mib MIB] [--rounds ROUNDS]" >&2; exit 2 ;;
  esac
  shift 2
done

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOLMER_BUILD_TESTS=OFF \
  -DDOLMER_BUILD_BENCH=ON >/dev/null
cmake --build build/bench --target dolmer dolmer-list table_read >/dev/null
bin=$PWD/build/bench
sample=$PWD/examples/sample.bin

work=$(mktemp -d "$PWD/build/bench-list-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
duration() { awk '{if ($1 >= 1e9) printf "%.2f s", $1 / 1e9; else printf "%.1f ms", $1 / 1e6}'; }
load() { cut -d ' ' -f 1 /proc/loadavg; }
nanoseconds() { # command...
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null
  end=$EPOCHREALTIME
  echo $((${end/./} - ${start/./}))000
}

# pair LABEL-A LABEL-B: runs the functions run_a and run_b ROUNDS times each
# and prints one table row.
pair() {
  local a_times=() b_times=() ratios=() a b round
  run_a >/dev/null
  run_b >/dev/null
  for ((round = 0; round < rounds; ++round)); do
    if ((round % 2 == 0)); then
      a=$(nanoseconds run_a) b=$(nanoseconds run_b)
    else
      b=$(nanoseconds run_b) a=$(nanoseconds run_a)
    fi
    a_times+=("$a") b_times+=("$b")
    ratios+=("$(awk "BEGIN {print $a / $b}")")
  done
  echo "| $1 | $(printf '%s\n' "${a_times[@]}" | median | duration)" \
    "| $(printf '%s\n' "${b_times[@]}" | median | duration)" \
    "| $(printf '%s\n' "${ratios[@]}" | median | awk '{printf "%.2f", $1}') |"
}

mkdir small
for ((i = 0; i < count; ++i)); do printf -v name 'small/c%05d.bin' "$i"; cp "$sample" "$name"; done
names=(small/c*.bin)
run_a() { "$bin/dolmer-list" "${names[@]}"; }
run_b() { "$bin/table_read" "${names[@]}"; }

echo "dolmer-list against its yardsticks, $rounds rounds each, Linux $(uname -r)," \
  "$(df --output=fstype . | tail -n 1), load average $(load) at the start"
echo "| case | dolmer-list | yardstick | × the yardstick's time |"
echo "|---|---:|---:|---:|"
pair "listing $count containers of $(stat -c %s "$sample") bytes against table_read"
run_a() { "$bin/dolmer-list" --json "${names[@]}"; }
pair "the same with --json"
# Into a pipe the lines go out after each container, so that a reader that
# has gone is seen at once: one write a container instead of one a buffer.
run_a() { "$bin/dolmer-list" "${names[@]}" | cat; }
run_b() { "$bin/dolmer-list" "${names[@]}" >listing.txt; }
pair "the listing into a pipe to cat, against the listing into a file"
run_b() { "$bin/table_read" "${names[@]}"; }
# The listing looks ahead on up to four threads; on two processors it has
# one beside the output, as CI's machines do.
run_a() { taskset -c 0,1 "$bin/dolmer-list" "${names[@]}"; }
run_b() { taskset -c 0,1 "$bin/table_read" "${names[@]}"; }
pair "the listing, both on processors 0 and 1 only"
run_a() { taskset -c 0 "$bin/dolmer-list" "${names[@]}"; }
run_b() { taskset -c 0 "$bin/table_read" "${names[@]}"; }
pair "the listing, both on processor 0 only"

# A container of MIB MiB: the sample's table scaled up, pieces of unequal sizes.
total=$((mib << 20))
python3 - "$total" big.bin <<'PYTHON'
import os, sys
total, path = int(sys.argv[1]), sys.argv[2]
sizes = [(total - 48) // 12 + (k - 6) * 4096 for k in range(1, 12)]
sizes.append(total - 48 - sum(sizes))
ends, at = [], 48
for size in sizes:
    ends.append(at)
    at += size
with open(path, "wb") as out:
    out.write(b"".join(end.to_bytes(4, "big") for end in ends))
    left = total - 48
    block = os.urandom(1 << 20)
    while left:
        out.write(block[: min(left, len(block))])
        left -= min(left, len(block))
PYTHON
"$bin/dolmer" big.bin >/dev/null
mapfile -t ranges < <("$bin/dolmer-list" --json big.bin |
  python3 -c 'import json, sys
for p in json.load(sys.stdin)["pieces"]:
    print(p["file"], p["start"], p["length"])')
run_a() { "$bin/dolmer-list" --compare big.bin; }
run_b() {
  local file start length
  for range in "${ranges[@]}"; do
    read -r file start length <<<"$range"
    cmp --ignore-initial="$start:0" --bytes="$length" big.bin "$file"
  done
}
pair "--compare of $mib MiB against cmp of the twelve pieces"
peak=$( { /usr/bin/time -f %M "$bin/dolmer-list" --compare big.bin >/dev/null; } 2>&1)
echo "Peak RSS of --compare of $mib MiB: $(awk "BEGIN {printf \"%.1f\", $peak / 1024}") MiB"
echo "Load average $(load) at the end. Medians of $rounds rounds; ×: the median over the rounds of" \
  "dolmer-list's time over the yardstick's in the same round."
