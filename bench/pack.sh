#!/usr/bin/env bash
# dolmer-pack against its yardstick: cat of the twelve pieces into one file,
# then sync of that file, which is what packing must do at the least (the
# 48-byte table aside). Builds dolmer-pack in Release (build/bench), makes
# twelve pieces of SIZE MiB in all in a scratch folder on the disk of the
# build folder, and times both side by side, alternating, ROUNDS times each;
# prints the median of each, their ratio and dolmer-pack's peak RSS.
#
#   bench/pack.sh [--mib SIZE (1024)] [--rounds ROUNDS (5)]
#
# Uses hyperfine when it is installed, else bash's own clock; peak RSS comes
# from /usr/bin/time when present.
set -euo pipefail
cd "$(dirname "$0")/.."

mib=1024
rounds=5
while (($#)); do
  case $1 in
    --mib) mib=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "usage: bench/pack.sh [--mib SIZE] [--rounds ROUNDS]" >&2; exit 2 ;;
  esac
done

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOLMER_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target dolmer-pack >/dev/null
pack=$PWD/build/bench/dolmer-pack

work=$(mktemp -d "$PWD/build/bench-pack-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# Twelve pieces of unequal sizes that add up to SIZE MiB, the last one not empty.
total=$((mib << 20))
written=0
for k in 01 02 03 04 05 06 07 08 09 10 11; do
  size=$((total / 12 + (10#$k - 6) * 4096))
  head -c "$size" /dev/urandom > "x$k.m"
  written=$((written + size))
done
head -c $((total - written)) /dev/urandom > x12.m
pieces=(x01.m x02.m x03.m x04.m x05.m x06.m x07.m x08.m x09.m x10.m x11.m x12.m)
cat_and_sync="cat ${pieces[*]} > cat.bin && sync cat.bin"
sync

echo "dolmer-pack of $mib MiB in twelve pieces vs cat + sync, $rounds rounds, $(uname -r)"
if command -v hyperfine >/dev/null; then
  hyperfine -N --runs "$rounds" --warmup 1 --export-json times.json \
    "$pack -q x.bin" "bash -c '$cat_and_sync'" | grep -E 'Time|±|faster|Benchmark'
fi

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
pack_times=() cat_times=()
for ((round = 0; round < rounds; ++round)); do
  start=$(now); "$pack" -q x.bin; pack_times+=($(($(now) - start)))
  start=$(now); bash -c "$cat_and_sync"; cat_times+=($(($(now) - start)))
done
cmp <(tail -c +49 x.bin) cat.bin
pack_ms=$(printf '%s\n' "${pack_times[@]}" | median | awk '{printf "%.0f", $1 / 1e6}')
cat_ms=$(printf '%s\n' "${cat_times[@]}" | median | awk '{printf "%.0f", $1 / 1e6}')
echo "median: dolmer-pack $pack_ms ms, cat + sync $cat_ms ms, ratio $(awk "BEGIN {printf \"%.2f\\n\", $pack_ms / $cat_ms}")"
if [[ -x /usr/bin/time ]]; then
  /usr/bin/time -f "dolmer-pack peak RSS: %M KiB" "$pack" -q x.bin
fi
