#!/usr/bin/env bash
# The bash completion of the three programs, from the script that is
# installed: what `complete -p` registers for each, and what completing the
# last word of a command line offers, in a scratch folder with two
# containers, a folder and a file whose name starts with "-"; the folder of
# -C DIR is completed by folder names.
#   completion_test.sh COMPLETION_SCRIPT PROGRAM_FOLDER
set -uo pipefail
export LC_ALL=C
script=$(realpath "$1") || exit 1
# dolmer-pack and dolmer-list are completed from their --help, found as the
# user would find them: on PATH.
PATH="$(realpath "$2"):$PATH"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch sample.bin second.bin ./-dash.bin
mkdir sub
touch sub/inner.bin

# shellcheck source=/dev/null
source "$script" || exit 1

failures=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

for program in dolmer dolmer-pack dolmer-list; do
  case $program in
    dolmer) want="complete -f dolmer" ;;
    *) want="complete -o filenames -F _dolmer_options_and_files $program" ;;
  esac
  got=$(complete -p "$program" 2>&1)
  [[ $got == "$want" ]] || fail "complete -p $program: '$got', not '$want'"
done

# What completing the last of WORDS offers, sorted, on one line: a
# function's COMPREPLY, or what compgen gives for the registered actions.
offered() {
  local registered
  registered=$(complete -p "$1") || return
  if [[ $registered =~ \ -F\ ([^\ ]+)\  ]]; then
    local function=${BASH_REMATCH[1]}
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}"
  else
    local actions=${registered#complete }
    actions=${actions% "$1"}
    # shellcheck disable=SC2086
    compgen $actions -- "${!#}"
  fi | sed '/^$/d' | sort | paste -sd ' ' -
}

# Each row: what is offered | the command line, whose last word is completed.
while IFS='|' read -r want line; do
  [[ -n $line ]] || continue
  read -ra words <<<"$line"
  # A line that ends in a blank completes an empty word.
  [[ $line == *' ' ]] && words+=("")
  got=$(offered "${words[@]}")
  [[ $got == "$want" ]] || fail "'$line': offered '$got', not '$want'"
done <<'ROWS'
--beside --directory --dry-run --help --quiet --version -B -C -n -q|dolmer-pack -
--beside --compare --diff --directory --help --json --quiet --silent --version -B -C -d -q -s|dolmer-list -
--directory --dry-run|dolmer-pack --d
--dry-run|dolmer-pack -q --dr
--directory|dolmer-pack --dir
--beside|dolmer-list --b
sub|dolmer-pack -C 
sub|dolmer-list --compare -C s
sub|dolmer-pack -qC 
sub|dolmer-list --directory 
sub|dolmer-pack --directory=
sub|dolmer-list --dir=s
-dash.bin sample.bin second.bin sub|dolmer-pack -C sub 
sample.bin|dolmer-list --beside sa
sample.bin|dolmer-pack -Csub sa
--compare|dolmer-list --c
--json|dolmer-list --compare --j
--quiet|dolmer-list --q
--silent|dolmer-list --compare --s
--quiet|dolmer-list -s --qu
|dolmer-pack --x
-dash.bin sample.bin second.bin sub|dolmer-pack 
sample.bin second.bin sub|dolmer-pack s
sample.bin|dolmer-list --json sa
sub/inner.bin|dolmer-pack sub/
-dash.bin|dolmer-pack -- -
|dolmer-list -- --c
-dash.bin|dolmer -
sample.bin second.bin sub|dolmer s
sub/inner.bin|dolmer sub/i
ROWS

if ((failures)); then
  printf '%d completion checks failed\n' "$failures"
  exit 1
fi
echo "completion checks passed"
