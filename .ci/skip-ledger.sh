# shellcheck shell=bash
# Sourced by the CI scripts: runs a step's tests, then its skip ledger.
#   with_skip_ledger STEP BUILD COMMAND...
# runs COMMAND (a workflow whose tests run in the build folder BUILD) and
# prints every test that skipped in it with its reason (.ci/skip_ledger.py);
# fails when COMMAND fails or when a test skipped that CONTRIBUTING.md's
# accepted skips do not list for STEP. The logs of an earlier run are
# removed first, so that the ledger reads this run's.
with_skip_ledger() {
  local step=$1 build=$2 status=0
  shift 2
  rm -f "$build/Testing/Temporary/LastTest.log" "$build/Testing/Temporary/LastTestsDisabled.log"
  "$@" || status=$?
  python3 .ci/skip_ledger.py "$step" "$build" || ((status)) || status=1
  return "$status"
}
