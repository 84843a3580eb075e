# Bash completion for dolmer, dolmer-pack and dolmer-list.
#
# dolmer takes file names only. dolmer-pack and dolmer-list take their
# options, which are read from the program's own --help so that they are
# always the ones its option table has, and container names, which are file
# names; after "--" every word is a container name.

# The option names that "$1 --help" lists, one a line: an option line starts
# with blanks and its names, separated by ", ", and two blanks follow them.
_dolmer_option_names() {
  local line names
  while IFS= read -r line; do
    [[ $line =~ ^\ +(-[^\ ,]+(,\ -[^\ ,]+)*)\ \  ]] || continue
    IFS=', ' read -ra names <<<"${BASH_REMATCH[1]}"
    printf '%s\n' "${names[@]}"
  done < <("$1" --help 2>/dev/null)
}

_dolmer_options_and_files() {
  local cur=${COMP_WORDS[COMP_CWORD]} i
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
    fi
  done
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_dolmer_option_names "$1")" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

complete -f dolmer
complete -o filenames -F _dolmer_options_and_files dolmer-pack dolmer-list
