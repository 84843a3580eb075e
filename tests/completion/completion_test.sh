#!/usr/bin/env bash
# The bash completion of the four programs, from the script that is
# installed: what `complete -p` registers for each, and what completing the
# last word of a command line offers, in a scratch folder with two
# containers, a folder and a file whose name starts with "-": options, the
# containers, and an option's argument by what --help calls it (DIR,
# FILE, LIST).
#   completion_test.sh COMPLETION_SCRIPT PROGRAM_FOLDER
set -uo pipefail
export LC_ALL=C
script=$(realpath "$1") || exit 1
# dolmer-cut, dolmer-pack and dolmer-list are completed from their --help,
# found as the user would find them: on PATH.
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

for program in dolmer dolmer-cut dolmer-pack dolmer-list; do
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

# Each row: what is offered | the command line, whose last word is
# completed. Its words are split at blanks, so a row that stands for a line
# where "=" breaks words writes the "=" as a word of its own. LABEL names
# the run in a failure.
#   checkRows LABEL <ROWS
checkRows() {
  local want line got
  local -a words
  while IFS='|' read -r want line; do
    [[ -n $line ]] || continue
    read -ra words <<<"$line"
    # A line that ends in a blank completes an empty word.
    [[ $line == *' ' ]] && words+=("")
    got=$(offered "${words[@]}")
    [[ $got == "$want" ]] || fail "'$line'$1: offered '$got', not '$want'"
  done
}

COMP_WORDBREAKS=${COMP_WORDBREAKS//=/}
checkRows "" <<'ROWS'
--beside --directory --dry-run --help --quiet --version -B -C -n -q|dolmer-pack -
--beside --compare --diff --directory --help --json --quiet --silent --version -B -C -d -q -s|dolmer-list -
--directory --dry-run|dolmer-pack --d
--dry-run|dolmer-pack --dr
--dry-run|dolmer-pack -q --dr
sub|dolmer-pack -C s
sub|dolmer-pack -qC s
--directory=sub|dolmer-list --directory=s
sub|dolmer-list --compare --dir s
sample.bin second.bin sub|dolmer-list -C sub s
--directory|dolmer-pack --dir
--beside|dolmer-list --b
sub|dolmer-pack -C 
sub|dolmer-list --compare -C s
sub|dolmer-pack -qC 
sub|dolmer-list --directory 
--directory=sub|dolmer-pack --directory=
--dir=sub|dolmer-list --dir=s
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
--beside --directory --dry-run --files-from --force --help --json --keep-old-files --keep-same --no-progress --null --pieces --progress --report --sync --to-stdout --verbose --version -0 -B -C -O -f -k -n -p -v|dolmer-cut -
--directory|dolmer-cut --dir
--null|dolmer-cut --nu
--no-progress --null|dolmer-cut --n
sub|dolmer-cut -C 
sub|dolmer-cut -C s
sub|dolmer-cut -v -C s
sub|dolmer-cut -nC s
sub|dolmer-cut --directory s
sub|dolmer-cut --dir s
--directory=sub|dolmer-cut --directory=s
--dir=sub|dolmer-cut --dir=s
--files-from=sample.bin --files-from=second.bin --files-from=sub|dolmer-cut --files-from=s
sample.bin second.bin sub|dolmer-cut --files-from s
|dolmer-cut -p 
|dolmer-cut --pieces 
|dolmer-cut --pieces=
|dolmer-cut -C sub/i
sample.bin second.bin sub|dolmer-cut -C sub s
sample.bin second.bin sub|dolmer-cut -Csub s
sample.bin second.bin sub|dolmer-cut -p 1,3 s
sample.bin second.bin sub|dolmer-cut -p1 s
--no-progress --null|dolmer-cut -C -- --n
-dash.bin|dolmer-cut -- -
|dolmer-cut -- --n
-dash.bin sample.bin second.bin sub|dolmer-cut --beside 
ROWS

# Where "=" breaks words, as it does in bash by default, "--directory=s" is
# three words, and only what follows the "=" is replaced.
COMP_WORDBREAKS+="="
checkRows " (= breaks words)" <<'ROWS'
sub|dolmer-cut --directory = s
sub|dolmer-cut --directory =
sub|dolmer-cut --dir = s
sub|dolmer-pack --directory = s
sample.bin second.bin sub|dolmer-cut --files-from = s
|dolmer-cut --pieces = 
sample.bin second.bin sub|dolmer-cut --directory = sub s
ROWS

if ((failures)); then
  printf '%d completion checks failed\n' "$failures"
  exit 1
fi
echo "completion checks passed"
