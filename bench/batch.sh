#!/usr/bin/env bash
# dolmer over a batch of COUNT containers (the 512-byte sample, copied) in
# FOLDERS folders, named folder by folder, as one process and as 2, 4 and 8
# processes started by
# xargs -P, each process writing its lines into a file of its own so that
# they stay together. Each run starts from a folder with no piece files, and
# its piece files are removed after it; ROUNDS runs each, the order of the
# process counts turned round from round to round. Prints the median time
# per process count and the speed-up over one process, and checks that
# every run wrote the same report lines and the same 12 * COUNT pieces.
#
#   bench/batch.sh [--count COUNT (10000)] [--folders FOLDERS (1)] [--rounds ROUNDS (5)]
#                  [--processes LIST (1,2,4,8)]
#
# The system creates the files of one folder one at a time, so processes
# that cut containers of the same folder wait for one another; FOLDERS above
# 1 shows what a batch spread over folders gains.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

usage() {
  echo "usage: bench/batch.sh [--count COUNT] [--folders FOLDERS] [--rounds ROUNDS] [--processes N,N,...]" >&2
  exit 2
}

count=10000 folders=1 rounds=5 processes=1,2,4,8
while (($#)); do
  (($# >= 2)) || usage
  case $1 in
    --count) count=$2 ;;
    --folders) folders=$2 ;;
    --rounds) rounds=$2 ;;
    --processes) processes=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[[ $count =~ ^[1-9][0-9]*$ && $folders =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ && $processes =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$ ]] ||
  usage
IFS=, read -r -a counts <<<"$processes"

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOLMER_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target dolmer >/dev/null
dolmer=$PWD/build/bench/dolmer
sample=$PWD/examples/sample.bin

work=$(mktemp -d "$PWD/build/bench-batch-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
for ((f = 0; f < folders; ++f)); do mkdir "d$f"; done
for ((i = 0; i < count; ++i)); do
  printf -v name 'd%d/c%05d.bin' $((i * folders / count)) "$i"
  cp "$sample" "$name"
done
containers=(d*/c*.bin)

# run N: dolmer over every container with N processes; prints nanoseconds.
run() {
  local start end
  rm -rf logs && mkdir logs
  start=$EPOCHREALTIME
  if (($1 == 1)); then
    "$dolmer" "${containers[@]}" >logs/one
  else
    # Batches of COUNT / (4 N) containers keep every process busy to the end.
    printf '%s\0' "${containers[@]}" |
      xargs -0 -P "$1" -n $(((count + 4 * $1 - 1) / (4 * $1))) \
        sh -c 'exec "$0" "$@" >"logs/$$"' "$dolmer"
  fi
  end=$EPOCHREALTIME
  echo $((${end/./} - ${start/./}))000
}

# check: the run wrote every piece and, in all, the lines of one process.
check() {
  local pieces
  pieces=$(find d* -name '*.m' | wc -l)
  ((pieces == 12 * count)) || { echo "bench/batch.sh: $pieces piece files, not $((12 * count))" >&2; exit 1; }
  sort logs/* | cmp -s - <(sort expected) ||
    { echo "bench/batch.sh: the report lines differ from one process's" >&2; exit 1; }
  find d* -name '*.m' -delete
}

"$dolmer" "${containers[@]}" >expected
find d* -name '*.m' -delete

declare -A times
for ((round = 0; round < rounds; ++round)); do
  order=("${counts[@]}")
  ((round % 2 == 0)) || mapfile -t order < <(printf '%s\n' "${counts[@]}" | tac)
  for n in "${order[@]}"; do
    times[$n]+="$(run "$n") "
    check
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
echo "dolmer over $count containers of $(stat -c %s "$sample") bytes in $folders folder(s), $rounds rounds," \
  "$(nproc) processors, Linux $(uname -r), $(df --output=fstype . | tail -n 1)"
echo "| processes | median wall | speed-up |"
echo "|---:|---:|---:|"
one=$(median <<<"${times[1]:-}")
for n in "${counts[@]}"; do
  t=$(median <<<"${times[$n]}")
  echo "| $n | $(awk "BEGIN {printf \"%.2f s\", $t / 1e9}") |" \
    "$(if [[ -n $one ]]; then awk "BEGIN {printf \"%.2f×\", $one / $t}"; else echo -; fi) |"
done
