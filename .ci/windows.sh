#!/usr/bin/env bash
# The Windows build: cross-compiles dolmer.exe and its tests with MinGW-w64,
# runs the whole test suite under Wine in a Wine prefix of its own that is
# thrown away afterwards (the console tests on a pseudo-terminal among
# them), checks the manifest in dolmer.exe, and runs clang-tidy over the
# Windows-only sources.
# Installs what a fresh Debian machine lacks.
set -euo pipefail
cd "$(dirname "$0")/.."

# icoutils reads resources out of dolmer.exe; locales holds what localedef
# needs for the German locale of the system-text test.
bash .ci/install-packages.sh cmake ninja-build googletest clang-tidy \
  g++-mingw-w64-x86-64-posix wine64 wine python3 icoutils locales

step() { printf '\n=== %s\n' "$*"; }

# UTF-8 locale: Wine maps Windows file names to Unix names through it, and
# the tests use names beyond ASCII.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# Wine's own error messages stay on, so that a failure shows why; its
# warnings and fixme notes are off. "-all" comes first: Debian's wine
# wrapper then keeps quiet about the 32-bit loader this run does not need.
export WINEDEBUG=-all,err+all
# No prompts to install Mono or Gecko; the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX="$(mktemp -d)"
export WINEPREFIX
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

step "Wine prefix in $WINEPREFIX, one Wine server for the whole run"
# Making the prefix reports a missing display and the like: not errors of
# this run.
WINEDEBUG=-all wineboot -i
# A Wine server that is not persistent shuts down 3 s after its last
# program ended: it closes its socket, then kills every process it still
# has. A test that starts in that window either waits for a new server or
# is killed with status 1 before it prints anything. One persistent server,
# started before the tests and ended by cleanup, has no such window.
wineserver -w
wineserver -p
# The first program starts Wine's own services, which live as long as the
# server: started here, they hold no test's output open.
wine cmd /c exit </dev/null >/dev/null 2>&1

step "MinGW-w64 build, the whole test suite under Wine"
cmake --workflow --preset windows

step "dolmer.exe carries its manifest: long paths, no elevation"
manifest="$(wrestool -x --raw --type=24 --name=1 build/windows/dolmer.exe)"
grep -q '<longPathAware[^>]*>true</longPathAware>' <<<"$manifest"
grep -q 'level="asInvoker"' <<<"$manifest"
if grep -q activeCodePage <<<"$manifest"; then
  echo "the manifest must not set the code page" >&2
  exit 1
fi
echo "manifest: longPathAware, asInvoker"

step "clang-tidy over the Windows sources, zero warnings"
cmake --workflow --preset windows-tidy

step "Windows zip: dolmer.exe, dolmer-pack.exe, README.md, LICENSE"
(cd build/windows && rm -f ./*.zip && cpack -G ZIP)
python3 - build/windows/dolmer-*.zip <<'PYTHON'
import sys, zipfile
names = sorted(zipfile.ZipFile(sys.argv[1]).namelist())
print(sys.argv[1], names)
assert names == ["LICENSE", "README.md", "dolmer-pack.exe", "dolmer.exe"], names
PYTHON

echo "Windows CI passed"
