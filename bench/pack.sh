#!/usr/bin/env bash
# dolmer-pack against its yardstick: cat of the twelve pieces into one file,
# then sync of that file, which is what packing must do at the least (the
# 48-byte table aside). Builds dolmer-pack in Release (build/bench); for each
# SIZE makes twelve pieces of SIZE MiB in all in a scratch folder on the disk
# of the build folder and times both side by side, ROUNDS times each, the one
# that goes first alternating from round to round. Before every timed run
# both outputs are deleted and sync is called, so no run pays for the
# writeback or the deletion of an earlier one. Prints, per size, the median
# of each, the median of the per-round ratios and dolmer-pack's peak RSS, and
# writes the medians into CSV (size in bytes, contender, label, seconds).
#
#   bench/pack.sh [--sizes MIB,MIB,... (1024)] [--rounds ROUNDS (5)] [--csv PATH (bench/pack.csv)]
#
# --mib SIZE is --sizes SIZE; --csv "" writes no file. After writing the CSV,
# draw bench/pack.png again with: python3 bench/bench.py --replot
# Peak RSS comes from /usr/bin/time when present.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

usage() {
  echo "usage: bench/pack.sh [--sizes MIB,MIB,...] [--rounds ROUNDS] [--csv PATH]" >&2
  exit 2
}

sizes=1024
rounds=5
csv=$PWD/bench/pack.csv
while (($#)); do
  (($# >= 2)) || usage
  case $1 in
    --sizes | --mib) sizes=$2 ;;
    --rounds) rounds=$2 ;;
    --csv) csv=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[[ $sizes =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$ && $rounds =~ ^[1-9][0-9]*$ ]] || usage
IFS=, read -r -a sizes <<<"$sizes"
for mib in "${sizes[@]}"; do
  ((mib < 4096)) || { echo "bench/pack.sh: $mib MiB: a container holds less than 4 GiB" >&2; exit 2; }
done
[[ -z $csv || $csv == /* ]] || csv=$PWD/$csv

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOLMER_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target dolmer-pack >/dev/null
pack=$PWD/build/bench/dolmer-pack

work=$(mktemp -d "$PWD/build/bench-pack-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
pieces=(x01.m x02.m x03.m x04.m x05.m x06.m x07.m x08.m x09.m x10.m x11.m x12.m)
cat_and_sync() { cat "${pieces[@]}" >cat.bin && sync cat.bin; }
run_pack() { "$pack" -q x.bin; }

# Twelve pieces of unequal sizes that add up to MIB MiB, the last one not empty.
make_pieces() { # mib
  local total=$(($1 << 20)) written=0 size k
  for k in 01 02 03 04 05 06 07 08 09 10 11; do
    size=$((total / 12 + (10#$k - 6) * 4096))
    head -c "$size" /dev/urandom >"x$k.m"
    written=$((written + size))
  done
  head -c $((total - written)) /dev/urandom >x12.m
}

# The wall time of one run of the command, in nanoseconds, from a clean start.
timed() { # command
  local start end
  rm -f x.bin cat.bin
  sync
  start=$EPOCHREALTIME
  "$1"
  end=$EPOCHREALTIME
  echo $((${end/./} - ${start/./}))000
}

# The offset table dolmer-pack must write: 48, then 48 plus the lengths so far.
expected_table() {
  local at=48 piece
  for piece in "${pieces[@]:0:11}"; do
    echo "$at"
    at=$((at + $(stat -c %s "$piece")))
  done
  echo "$at"
}

check_outputs() {
  cmp <(tail -c +49 x.bin) cat.bin
  cmp <(od -An -v -tu4 --endian=big -N48 x.bin | tr -s ' ' '\n' | sed '/^$/d') <(expected_table)
}

size_text() { if (($1 % 1024)); then echo "$1 MiB"; else echo "$(($1 / 1024)) GiB"; fi; }
load() { cut -d ' ' -f 1 /proc/loadavg; }
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
duration() { awk '{if ($1 >= 1e9) printf "%.2f s", $1 / 1e9; else printf "%.1f ms", $1 / 1e6}'; }

echo "dolmer-pack vs cat + sync of twelve pieces, $rounds rounds per size, Linux $(uname -r)," \
  "$(df --output=fstype . | tail -n 1), load average $(load) at the start"
echo "| pieces in all | dolmer-pack | cat + sync | × the time of cat + sync | dolmer-pack's peak RSS |"
echo "|---:|---:|---:|---:|---:|"
rows=()
for mib in "${sizes[@]}"; do
  make_pieces "$mib"
  run_pack
  cat_and_sync
  check_outputs
  rss="-"
  if [[ -x /usr/bin/time ]]; then
    rss=$(/usr/bin/time -f %M "$pack" -q x.bin 2>&1 >/dev/null | tail -n 1)
    rss=$(awk "BEGIN {printf \"%.1f MiB\", $rss / 1024}")
  fi
  pack_times=() cat_times=() ratios=()
  for ((round = 0; round < rounds; ++round)); do
    if ((round % 2 == 0)); then
      pack_time=$(timed run_pack)
      cat_time=$(timed cat_and_sync)
    else
      cat_time=$(timed cat_and_sync)
      pack_time=$(timed run_pack)
    fi
    pack_times+=("$pack_time") cat_times+=("$cat_time")
    ratios+=("$(awk "BEGIN {print $pack_time / $cat_time}")")
  done
  pack_median=$(printf '%s\n' "${pack_times[@]}" | median)
  cat_median=$(printf '%s\n' "${cat_times[@]}" | median)
  ratio=$(printf '%s\n' "${ratios[@]}" | median)
  echo "| $(size_text "$mib") | $(duration <<<"$pack_median") | $(duration <<<"$cat_median")" \
    "| $(awk "BEGIN {printf \"%.2f\", $ratio}") | $rss |"
  bytes=$((mib << 20))
  rows+=("$bytes,dolmer-pack,dolmer-pack,$(awk "BEGIN {printf \"%.9g\", $pack_median / 1e9}")")
  rows+=("$bytes,cat-sync,cat + sync,$(awk "BEGIN {printf \"%.9g\", $cat_median / 1e9}")")
  rm -f x*.m x.bin cat.bin
done
echo "Load average $(load) at the end. Medians of $rounds rounds; × the time of cat + sync: the median over the rounds of" \
  "dolmer-pack's time over that of cat + sync in the same round."

if [[ -n $csv ]]; then
  {
    echo "size_bytes,contender,label,median_wall_seconds"
    printf '%s\n' "${rows[@]}"
  } >"$csv"
  echo "medians written to $csv; plot them: python3 bench/bench.py --replot"
fi
