#!/usr/bin/env bash
# dolmer-cut beside dolmer and the floors, in one run (bench/cut.py does the
# timing): COUNT copies of the 512-byte sample with new piece names and
# with piece files there already, against the syscall floor; one container
# of MIB MiB against the pieces' copy floor (bench/probes/piece_copy_floor.c:
# the twelve pieces copied by the kernel from their offsets, nothing else),
# `cat CONTAINER > OUT` and `dd bs=64K`; peak RSS of each; system calls per container with
# what each kind costs (strace -f -c -w).
#
#   bench/cut.sh [--count COUNT (10000)] [--mib MIB (1024)] [--rounds ROUNDS (5)]
#
# Builds dolmer, dolmer-cut and the syscall floor in Release (build/bench).
# Needs about 2.2 × MIB MiB of free disk in build/; strace and
# /usr/bin/time where they are installed (the counts and the peak RSS are
# left out otherwise).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

usage() {
  echo "usage: bench/cut.sh [--count COUNT] [--mib MIB] [--rounds ROUNDS]" >&2
  exit 2
}
count=10000 mib=1024 rounds=5
while (($#)); do
  (($# >= 2)) || usage
  case $1 in
    --count) count=$2 ;;
    --mib) mib=$2 ;;
    --rounds) rounds=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[[ $count =~ ^[1-9][0-9]*$ && $mib =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ ]] || usage

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOLMER_BUILD_TESTS=OFF \
  -DDOLMER_BUILD_BENCH=ON >/dev/null
cmake --build build/bench --target dolmer dolmer-cut syscall_floor piece_copy_floor >/dev/null

work=$(mktemp -d "$PWD/build/bench-cut-XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 bench/cut.py --bin build/bench --sample examples/sample.bin --work "$work" \
  --count "$count" --mib "$mib" --rounds "$rounds"
