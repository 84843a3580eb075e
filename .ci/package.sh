#!/usr/bin/env bash
# Builds the .deb, installs it, uses the installed dolmer from PATH on the
# sample container, finds its manual page, and removes the package again.
# The manual page the build made is linted.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOLMER_BUILD_TESTS=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build "$build"
mandoc -Tlint -W warning "$build/man/dolmer.1"
(cd "$build" && rm -f ./*.deb && cpack -G DEB)
deb=$(ls "$build"/dolmer_*.deb)
dpkg-deb --field "$deb" Package Version Section Depends

dpkg -i "$deb"
trap 'dpkg -r dolmer >/dev/null' EXIT

work=$(mktemp -d)
cp examples/sample.bin "$work/"
(cd "$work" && command -v dolmer && dolmer sample.bin missing.bin) > "$work/out.txt"
cat "$work/out.txt"
grep -qx "cur : 001c0 next : 00200 - length : 0040" "$work/out.txt"
grep -qx "catch missing.bin: No such file or directory" "$work/out.txt"
cmp <(tail -c +449 examples/sample.bin) "$work/sample12.m"
rm -rf "$work"

man -w dolmer
echo "package check passed"
