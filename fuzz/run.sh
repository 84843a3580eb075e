#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs one of them.
#
#   fuzz/run.sh [--target TARGET] SECONDS [WORKERS]
#                                   fuzz TARGET for SECONDS with WORKERS processes
#                                   (default 1) on a copy of its corpus in its work
#                                   folder, which grows from run to run; prints execs
#                                   and coverage
#   fuzz/run.sh --regress           runs every seed of every corpus once, and checks
#                                   that make_corpus writes exactly fuzz/corpus
#                                   (rewrite it: cmake --build --preset fuzz
#                                   --target write_extraction_fuzzer_corpus)
#
# The targets:
#   extraction        dolmer (the default): build/fuzz/fuzz/extraction_fuzzer, seeds fuzz/corpus,
#                     dictionary fuzz/dolmer.dict, work folder build/fuzz/corpus-work
#   pack              dolmer-pack: build/fuzz/fuzz/pack_fuzzer, seeds fuzz/pack_corpus,
#                     no dictionary, work folder build/fuzz/pack-corpus-work
#   list              dolmer-list against dolmer: build/fuzz/fuzz/list_fuzzer, seeds
#                     fuzz/list_corpus, dictionary fuzz/dolmer.dict, work folder
#                     build/fuzz/list-corpus-work
#
# A finding stops the run with a nonzero status; its input is saved as
# crash-* in the artifacts folder (build/fuzz/artifacts for extraction,
# build/fuzz/pack-artifacts for pack, build/fuzz/list-artifacts for list; replay: the fuzzer with the FILE).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: fuzz/run.sh [--target extraction|pack|list] SECONDS [WORKERS] | fuzz/run.sh --regress" >&2
  exit 2
}

target=extraction
if [[ ${1:-} == --target ]]; then
  (($# >= 2)) || usage
  target=$2
  shift 2
fi
(($# >= 1)) || usage
case $target in
  extraction)
    fuzzer=build/fuzz/fuzz/extraction_fuzzer seeds=fuzz/corpus options=(-dict=fuzz/dolmer.dict)
    work=build/fuzz/corpus-work artifacts=build/fuzz/artifacts log=build/fuzz/fuzz.log
    ;;
  pack)
    fuzzer=build/fuzz/fuzz/pack_fuzzer seeds=fuzz/pack_corpus options=()
    work=build/fuzz/pack-corpus-work artifacts=build/fuzz/pack-artifacts log=build/fuzz/pack-fuzz.log
    ;;
  list)
    fuzzer=build/fuzz/fuzz/list_fuzzer seeds=fuzz/list_corpus options=(-dict=fuzz/dolmer.dict)
    work=build/fuzz/list-corpus-work artifacts=build/fuzz/list-artifacts log=build/fuzz/list-fuzz.log
    ;;
  *) usage ;;
esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

if [[ $1 == --regress ]]; then
  ctest --preset fuzz
  exit 0
fi

[[ $1 =~ ^[0-9]+$ ]] || usage
(($# <= 2)) || usage
seconds=$1
workers=${2:-1}
[[ $workers =~ ^[1-9][0-9]*$ ]] || usage
mkdir -p "$work" "$artifacts"
cp "$seeds"/* "$work"/

options+=(-max_total_time="$seconds" -artifact_prefix="$artifacts"/)
((workers > 1)) && options+=(-fork="$workers")
set +e
"$fuzzer" "${options[@]}" "$work" 2>&1 | tee "$log" | grep --line-buffered -E '^#[0-9]+(: |[[:space:]]+pulse)'
status=${PIPESTATUS[0]}
set -e

echo "--- $target: $seconds s, $workers worker(s), exit status $status"
# The last status line: "#EXECS: cov: ..." with workers, "#EXECS DONE cov: ..." without.
grep -E '^#[0-9]+(: |[[:space:]]+DONE[[:space:]])' "$log" | tail -n 1 || true
echo "corpus: $(ls "$work" | wc -l) files in $work"
if ((status)); then
  echo "FINDING: see $log and $artifacts/"
  grep -E -m 5 'contract breach|ERROR: |runtime error' "$log" || true
fi
exit "$status"
