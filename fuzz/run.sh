#!/usr/bin/env bash
# Builds the libFuzzer target (preset "fuzz", clang) and runs it.
#
#   fuzz/run.sh SECONDS [WORKERS]   fuzz for SECONDS with WORKERS processes (default 1)
#                                   on a copy of the corpus in build/fuzz/corpus-work,
#                                   which grows from run to run; prints execs and coverage
#   fuzz/run.sh --regress           runs every file of fuzz/corpus once, and checks
#                                   that make_corpus writes exactly fuzz/corpus
#                                   (rewrite it: cmake --build --preset fuzz
#                                   --target write_driver_fuzzer_corpus)
#
# A finding stops the run with a nonzero status; its input is saved as
# build/fuzz/artifacts/crash-* (replay: build/fuzz/fuzz/driver_fuzzer FILE).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: fuzz/run.sh SECONDS [WORKERS] | fuzz/run.sh --regress" >&2; exit 2; }
(($# >= 1)) || usage

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
fuzzer=build/fuzz/fuzz/driver_fuzzer
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

if [[ $1 == --regress ]]; then
  ctest --preset fuzz
  exit 0
fi

[[ $1 =~ ^[0-9]+$ ]] || usage
seconds=$1
workers=${2:-1}
[[ $workers =~ ^[1-9][0-9]*$ ]] || usage
work=build/fuzz/corpus-work
artifacts=build/fuzz/artifacts
log=build/fuzz/fuzz.log
mkdir -p "$work" "$artifacts"
cp fuzz/corpus/* "$work"/

options=(-max_total_time="$seconds" -dict=fuzz/dolmer.dict -artifact_prefix="$artifacts"/)
((workers > 1)) && options+=(-fork="$workers")
set +e
"$fuzzer" "${options[@]}" "$work" 2>&1 | tee "$log" | grep --line-buffered -E '^#[0-9]+(: | +pulse)'
status=${PIPESTATUS[0]}
set -e

echo "--- $seconds s, $workers worker(s), exit status $status"
# The last status line: "#EXECS: cov: ..." with workers, "#EXECS DONE cov: ..." without.
grep -E '^#[0-9]+(: | +DONE )' "$log" | tail -n 1 || true
echo "corpus: $(ls "$work" | wc -l) files in $work"
if ((status)); then
  echo "FINDING: see $log and $artifacts/"
  grep -E -m 5 'contract breach|ERROR: |runtime error' "$log" || true
fi
exit "$status"
