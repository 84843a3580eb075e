#!/usr/bin/env bash
# What it costs dolmer to make sure no piece file is the container itself:
# system calls per container (strace -f -c) and wall time, for piece files
# that are new and for piece files that are there already (a second run),
# for dolmer as it is, for dolmer at BASELINE (which empties a piece file
# by opening it with O_TRUNC, unchecked) and for the syscall floor
# (bench/syscall_floor.c, O_TRUNC as well). COUNT copies of the 512-byte
# sample, all named on one command line; ROUNDS runs each, median.
#
#   bench/pieces.sh [--baseline GIT-REF (main)] [--count COUNT (2000)] [--rounds ROUNDS (9)]
#
# Needs strace for the counts (installed with apt-get when run as root,
# unless BENCH_NO_INSTALL=1); without it only the times are printed.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

usage() {
  echo "usage: bench/pieces.sh [--baseline GIT-REF] [--count COUNT] [--rounds ROUNDS]" >&2
  exit 2
}
baseline=main count=2000 rounds=9
while (($#)); do
  (($# >= 2)) || usage
  case $1 in
    --baseline) baseline=$2 ;;
    --count) count=$2 ;;
    --rounds) rounds=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[[ $count =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ ]] || usage

if ! command -v strace >/dev/null && [[ ${BENCH_NO_INSTALL:-} != 1 && $(id -u) == 0 ]] &&
  command -v apt-get >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends strace >&2 ||
    echo "bench: could not install strace; going on without" >&2
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOLMER_BUILD_TESTS=OFF \
  -DDOLMER_BUILD_BENCH=ON >/dev/null
cmake --build build/bench --target dolmer syscall_floor >/dev/null
rm -rf build/bench-baseline
mkdir -p build/bench-baseline/source
git archive --format=tar "$baseline" | tar -x -C build/bench-baseline/source
cmake -S build/bench-baseline/source -B build/bench-baseline/build -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DDOLMER_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench-baseline/build --target dolmer >/dev/null

declare -A programs=(
  [dolmer]=$PWD/build/bench/dolmer
  ["dolmer at $baseline"]=$PWD/build/bench-baseline/build/dolmer
  ["syscall floor"]=$PWD/build/bench/syscall_floor
)
order=(dolmer "dolmer at $baseline" "syscall floor")
sample=$PWD/examples/sample.bin

work=$(mktemp -d "$PWD/build/bench-pieces-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
for ((i = 0; i < count; ++i)); do cp "$sample" "$(printf 'c%05d.bin' "$i")"; done
containers=(c*.bin)

# prepare new|existing: no piece files, or those of a run before.
prepare() {
  find . -name '*.m' -delete
  [[ $1 == new ]] || "${programs[dolmer]}" "${containers[@]}" >/dev/null
}

# nanoseconds of one run
timed() {
  local start end
  start=$EPOCHREALTIME
  "$1" "${containers[@]}" >/dev/null
  end=$EPOCHREALTIME
  echo $((${end/./} - ${start/./}))000
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# calls per container of the kinds that open, look at and empty piece files
calls() {
  local log
  log=$(mktemp)
  strace -f -c -o "$log" "$1" "${containers[@]}" >/dev/null
  awk -v n="$count" '
    $NF ~ /^(openat|open|fstat|newfstatat|ftruncate|write|close|read|total)$/ {
      per[$NF] = $4 / n
    }
    END {
      printf "%.2f | %.2f | %.2f | %.2f | %.2f", per["openat"], per["fstat"] + per["newfstatat"], per["ftruncate"], per["write"], per["total"]
    }' "$log"
  rm -f "$log"
}

echo "dolmer over $count containers of $(stat -c %s "$sample") bytes (12 pieces each), $rounds rounds," \
  "$(nproc) processors, Linux $(uname -r), $(df --output=fstype . | tail -n 1)"
echo
echo "| piece files | program | median wall | per container | openat | fstat | ftruncate | write | all calls |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
for state in new existing; do
  for name in "${order[@]}"; do
    times=""
    for ((round = 0; round < rounds; ++round)); do
      prepare "$state"
      times+="$(timed "${programs[$name]}") "
    done
    t=$(median <<<"$times")
    counted="- | - | - | - | -"
    if command -v strace >/dev/null; then
      prepare "$state"
      counted=$(calls "${programs[$name]}")
    fi
    echo "| $state | $name | $(awk "BEGIN {printf \"%.1f ms\", $t / 1e6}") |" \
      "$(awk "BEGIN {printf \"%.1f µs\", $t / 1e3 / $count}") | $counted |"
  done
done
