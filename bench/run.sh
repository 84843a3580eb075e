#!/usr/bin/env bash
# Builds dolmer in Release (build/bench) with its yardsticks, then runs
# bench/bench.py, which prints the figures and writes them into
# bench/README.md, bench/sweep.csv and bench/sweep.png.
#
#   bench/run.sh [--baseline GIT-REF [--baseline-label TEXT]] [bench.py options, e.g. --rounds 3 --big-mib 256]
#
# --baseline also builds dolmer as it was at GIT-REF (into build/bench-baseline)
# and times it next to the current one, as "dolmer TEXT" (default: "dolmer at
# GIT-REF"). Uses strace, hyperfine, gnuplot and /usr/bin/time when present;
# installs them with apt-get when run as root (set BENCH_NO_INSTALL=1 to skip)
# and leaves out what is still missing.
set -euo pipefail
cd "$(dirname "$0")/.."

baseline=""
baseline_label=""
while [[ ${1:-} == --baseline || ${1:-} == --baseline-label ]]; do
  if [[ $1 == --baseline ]]; then baseline=$2; else baseline_label=$2; fi
  shift 2
done

install_missing_tools() {
  local missing=()
  command -v strace >/dev/null || missing+=(strace)
  command -v hyperfine >/dev/null || missing+=(hyperfine)
  command -v gnuplot >/dev/null || missing+=(gnuplot-nox)
  [[ -x /usr/bin/time ]] || missing+=(time)
  ((${#missing[@]})) || return 0
  if [[ ${BENCH_NO_INSTALL:-} == 1 || $(id -u) != 0 ]] || ! command -v apt-get >/dev/null; then
    echo "bench: not installed, left out: ${missing[*]}" >&2
    return 0
  fi
  export DEBIAN_FRONTEND=noninteractive
  { apt-get install -y -q --no-install-recommends "${missing[@]}" ||
    { apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; }; } >&2 ||
    echo "bench: could not install ${missing[*]}; going on without" >&2
}

configure() { # source-dir build-dir [extra cmake arguments]
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOLMER_BUILD_TESTS=OFF \
    "$@" >/dev/null
}

# Only the target dolmer: an old commit for --baseline has no yardsticks.
build_dolmer() { # source-dir build-dir [extra cmake arguments]
  configure "$@"
  cmake --build "$2" --target dolmer >/dev/null
}

install_missing_tools

configure . build/bench -DDOLMER_BUILD_BENCH=ON
cmake --build build/bench --target dolmer bench_yardsticks >/dev/null
build_dolmer . build/bench-shared -DDOLMER_STATIC_RUNTIME=OFF
build_dolmer . build/bench-full-static -DCMAKE_EXE_LINKER_FLAGS=-static

extra=()
if [[ -n $baseline ]]; then
  rm -rf build/bench-baseline
  mkdir -p build/bench-baseline/source
  git archive --format=tar "$baseline" | tar -x -C build/bench-baseline/source
  build_dolmer build/bench-baseline/source build/bench-baseline/build
  extra+=(--baseline "dolmer ${baseline_label:-at $baseline}=build/bench-baseline/build/dolmer")
fi

exec python3 bench/bench.py \
  --dolmer build/bench/dolmer \
  --floor build/bench/syscall_floor \
  --floor-big-stdout build/bench/syscall_floor_64k \
  --floor-huge build/bench/syscall_floor_huge \
  --link-variant "dolmer, shared C++ runtime=build/bench-shared/dolmer" \
  --link-variant "dolmer, -static=build/bench-full-static/dolmer" \
  "${extra[@]}" "$@"
