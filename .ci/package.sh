#!/usr/bin/env bash
# Builds the .deb, installs it, uses the installed dolmer from PATH on the
# sample container and dolmer-pack to pack it back, finds their manual pages,
# and removes the package again. The manual pages the build made are linted.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOLMER_BUILD_TESTS=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build "$build"
# Any lint message fails the check, style messages included.
lint=$(mandoc -Tlint "$build/man/dolmer.1" "$build/man/dolmer-pack.1" "$build/man/dolmer-list.1" \
  2>&1 || true)
if [ -n "$lint" ]; then
  printf '%s\n' "$lint" >&2
  exit 1
fi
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
rm "$work/sample.bin"
command -v dolmer-pack
(cd "$work" && dolmer-pack sample.bin) > "$work/pack.txt"
# out.txt starts with where dolmer was found, then the sample's report.
sed -n 2,13p "$work/out.txt" | cmp - "$work/pack.txt"
cmp examples/sample.bin "$work/sample.bin"
command -v dolmer-list
(cd "$work" && dolmer-list --compare sample.bin) | grep -qx "compare: 12 of 12 piece files the same"
rm -rf "$work"

man -w dolmer
man -w dolmer-pack
man -w dolmer-list
echo "package check passed"
