#!/usr/bin/env bash
# The Windows build: cross-compiles dolmer.exe and its tests with MinGW-w64,
# runs the whole test suite under Wine in a Wine prefix of its own that is
# thrown away afterwards, and runs clang-tidy over the Windows-only sources.
# Installs what a fresh Debian machine lacks.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build googletest clang-tidy g++-mingw-w64-x86-64-posix wine64 wine)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

step() { printf '\n=== %s\n' "$*"; }

# UTF-8 locale: Wine maps Windows file names to Unix names through it, and
# the tests use names beyond ASCII.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEDEBUG=-all
# No prompts to install Mono or Gecko; the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX="$(mktemp -d)"
export WINEPREFIX
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

step "Wine prefix in $WINEPREFIX"
wineboot -i
wineserver -w

step "MinGW-w64 build, the whole test suite under Wine"
cmake --workflow --preset windows

step "clang-tidy over the Windows sources, zero warnings"
# clang finds the MinGW-w64 C headers itself but not the C++ library of the
# -posix compiler: hand it the compiler's own C++ include folders.
tidy_args=(-p build/windows --quiet --extra-arg=--target=x86_64-w64-mingw32
  --extra-arg=-nostdinc++)
while read -r folder; do
  tidy_args+=("--extra-arg=-isystem$folder")
done < <(x86_64-w64-mingw32-g++-posix -x c++ -E -v /dev/null 2>&1 |
  sed -n '/#include <...> search starts here:/,/End of search list./p' | grep '/include/c++')
find src tests -name '*windows*.cpp' -print0 |
  xargs -0 -P "$(nproc)" -n 1 clang-tidy "${tidy_args[@]}" 2>&1 |
  { grep -v -E '^[0-9]+ warnings? generated\.$' || true; } | tee build/windows/clang-tidy.txt
test ! -s build/windows/clang-tidy.txt

step "Windows zip: dolmer.exe, README.md, LICENSE"
(cd build/windows && rm -f ./*.zip && cpack -G ZIP)
python3 - build/windows/dolmer-*.zip <<'PYTHON'
import sys, zipfile
names = sorted(zipfile.ZipFile(sys.argv[1]).namelist())
print(sys.argv[1], names)
assert names == ["LICENSE", "README.md", "dolmer.exe"], names
PYTHON

echo "Windows CI passed"
