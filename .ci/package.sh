#!/usr/bin/env bash
# Builds the .deb as a distribution would take it: lintian finds nothing to
# say, and the same commit built again in another folder gives the same
# bytes. Installs it, uses the installed dolmer from PATH on the sample
# container and dolmer-pack to pack it back, dolmer-cut to cut it again into
# the same pieces with its status, finds their manual pages and bash and zsh
# completion, and removes the package again. Then makes the RPM from
# the same configuration and checks what it holds. The manual pages the
# build made are linted.
set -euo pipefail
cd "$(dirname "$0")/.."

bash .ci/install-packages.sh lintian rpm mandoc man-db zsh

# The package takes the time of its files from the commit, and the modes of
# the files cpack writes itself from the umask.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
umask 022

# build_deb SOURCE BUILD: the Release build of SOURCE in BUILD and its .deb.
build_deb() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOLMER_BUILD_TESTS=OFF \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  cmake --build "$2"
  (cd "$2" && rm -f ./*.deb && cpack -G DEB)
}

build=build/package
build_deb . "$build"
deb=$(ls "$build"/dolmer_*.deb)
dpkg-deb --field "$deb" Package Version Section Maintainer Depends

# Any lint message fails the check, style messages included.
lint=$(mandoc -Tlint "$build/man/dolmer.1" "$build/man/dolmer-cut.1" "$build/man/dolmer-pack.1" \
  "$build/man/dolmer-list.1" 2>&1 || true)
if [ -n "$lint" ]; then
  printf '%s\n' "$lint" >&2
  exit 1
fi

# An error or a warning fails the check; the informational tags are shown.
lintian --display-info --fail-on error,warning "$deb"

# The same commit in another folder: the tracked files as they are here,
# built in a folder of their own.
again=$(mktemp -d)
trap 'rm -rf "$again"' EXIT
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$again"
build_deb "$again" "$again/build" > "$again/build.log" || { cat "$again/build.log"; exit 1; }
cmp "$deb" "$again"/build/dolmer_*.deb
echo "two builds in two folders gave the same $(basename "$deb")"

dpkg -i "$deb"
trap 'rm -rf "$again"; dpkg -r dolmer >/dev/null' EXIT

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
# dolmer-cut writes the same twelve pieces, silent, status 0; a missing
# container is named on standard error, status 1.
command -v dolmer-cut
mkdir "$work/cut"
(cd "$work/cut" && dolmer-cut -C . ../sample.bin) > "$work/cut.txt"
[ ! -s "$work/cut.txt" ]
for piece in "$work"/sample??.m; do
  cmp "$piece" "$work/cut/${piece##*/}"
done
status=0
(cd "$work" && dolmer-cut missing.bin) 2> "$work/cut-error.txt" || status=$?
[ "$status" -eq 1 ]
grep -q "^dolmer-cut: missing.bin: " "$work/cut-error.txt"
rm -rf "$work"

man -w dolmer
man -w dolmer-pack
man -w dolmer-list
man -w dolmer-cut
# bash loads a command's completion from the file of its name, zsh from
# the folder that Debian's zsh searches for packages' completion.
for program in dolmer dolmer-cut dolmer-pack dolmer-list; do
  bash -c 'source "$1" && complete -p "$2"' - "/usr/share/bash-completion/completions/$program" \
    "$program"
  zsh -f -c 'autoload -Uz compinit && compinit -u -D && print -r -- "$1: $_comps[$1]"' - \
    "$program" | grep -x "$program: _dolmer"
done

(cd "$build" && rm -f ./*.rpm && cpack -G RPM)
rpm=$(ls "$build"/dolmer-*.rpm)
rpm -qlp "$rpm" | tee "$build/rpm-files.txt"
for program in dolmer dolmer-cut dolmer-pack dolmer-list; do
  grep -qx "/usr/bin/$program" "$build/rpm-files.txt"
  grep -qx "/usr/share/man/man1/$program.1.gz" "$build/rpm-files.txt"
done
echo "package check passed"
