#!/usr/bin/env bash
# The Windows suite under Wine, again and again, each time in a fresh Wine
# prefix set up as .ci/windows.sh sets it up; stops at the first failure.
# Needs the MinGW-w64 build (cmake --workflow --preset windows, or
# .ci/windows.sh once). For a loaded machine of two cores:
#   taskset -c 0,1 sh -c 'while :; do :; done' &
#   taskset -c 0,1 bash .ci/wine-stress.sh 30
#   kill %1
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/wine-prefix.sh
runs=${1:-30}
for run in $(seq 1 "$runs"); do
  start_wine_prefix >/dev/null 2>&1
  if ! ctest --preset windows >"build/wine-stress-$run.log" 2>&1; then
    stop_wine_prefix
    echo "run $run of $runs failed: build/wine-stress-$run.log" >&2
    exit 1
  fi
  stop_wine_prefix
  echo "run $run of $runs passed: $(grep 'tests passed' "build/wine-stress-$run.log")"
done
