#!/usr/bin/env bash
# The Windows build: cross-compiles dolmer.exe and its tests with MinGW-w64,
# runs the whole test suite under Wine in a Wine prefix of its own that is
# thrown away afterwards (the console tests on a pseudo-terminal among
# them), checks the manifest in dolmer.exe, and runs clang-tidy over the
# Windows-only sources.
# Installs what a fresh Debian machine lacks.
set -euo pipefail
cd "$(dirname "$0")/.."

# icoutils reads resources out of the programs; locales holds what
# localedef needs for the German locale of the system-text test; mandoc
# renders the manuals of the zip.
bash .ci/install-packages.sh cmake ninja-build googletest clang-tidy \
  g++-mingw-w64-x86-64-posix wine64 wine python3 icoutils locales mandoc

step() { printf '\n=== %s\n' "$*"; }
source .ci/skip-ledger.sh

source .ci/wine-prefix.sh
trap stop_wine_prefix EXIT

step "A Wine prefix of this run's own, one persistent Wine server for all of it"
start_wine_prefix
echo "$WINEPREFIX"

step "MinGW-w64 build, the whole test suite under Wine"
with_skip_ledger windows build/windows cmake --workflow --preset windows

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

step "Windows zip: the four programs, their manuals as HTML, README.md, docs/, LICENSE"
(cd build/windows && rm -f ./*.zip && cpack -G ZIP)
python3 - build/windows/dolmer-*.zip <<'PYTHON'
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
names = sorted(archive.namelist())
print(sys.argv[1], names)
programs = [name for name in names if not name.startswith("docs/")]
assert programs == ["LICENSE", "README.md", "dolmer-cut.exe", "dolmer-cut.html", "dolmer-list.exe",
                    "dolmer-list.html", "dolmer-pack.exe", "dolmer-pack.html", "dolmer.exe",
                    "dolmer.html"], names
assert "docs/windows.md" in names and "docs/dolmer-cut.md" in names, names
for page in ("dolmer", "dolmer-cut", "dolmer-pack", "dolmer-list"):
    html = archive.read(page + ".html").decode("utf-8")
    assert f"<title>{page.upper()}(1)</title>" in html and "SYNOPSIS" in html, page
PYTHON

echo "Windows CI passed"
