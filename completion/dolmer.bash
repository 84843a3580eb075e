# Bash completion for dolmer, dolmer-cut, dolmer-pack and dolmer-list.
#
# dolmer takes file names only. The others take their options, which are
# read from the program's own --help so that they are always the ones its
# option table has, and container names, which are file names; after "--"
# every word is a container name. An option's argument is completed by what
# --help calls it: DIR by folder names, FILE by file names, anything else
# (a LIST of pieces) by nothing.

# The options that "$1 --help" lists, one a line, each name followed by a
# blank and what its argument is called where it takes one ("-C DIR",
# "--directory DIR", "--beside "). An option line starts with blanks and
# its names, separated by ", ", a long name with its argument as
# "--directory=DIR", a short one alone with its argument as "-C DIR"; two
# blanks follow them.
_dolmer_options() {
  local line names name argument
  while IFS= read -r line; do
    [[ $line =~ ^\ +(-[^\ ,]+(,\ -[^\ ,]+)*)(\ ([A-Z]+))?\ \  ]] || continue
    IFS=', ' read -ra names <<<"${BASH_REMATCH[1]}"
    argument=${BASH_REMATCH[4]}
    for name in "${names[@]}"; do
      [[ $name == *=* ]] && argument=${name#*=}
    done
    for name in "${names[@]}"; do
      printf '%s %s\n' "${name%%=*}" "$argument"
    done
  done < <("$1" --help 2>/dev/null)
}

# What the argument of the long option NAME is called, NAME as given, which
# may be shortened to any prefix; nothing when it takes none, or when the
# prefix is not one option's.
#   _dolmer_long_argument NAME OPTION-LINES
_dolmer_long_argument() {
  local name argument found=
  while read -r name argument; do
    [[ $name == "$1" ]] && {
      printf '%s' "$argument"
      return
    }
  done <<<"$2"
  local -A kinds=()
  while read -r name argument; do
    [[ $name == --* && $name == "$1"* ]] && kinds[${argument:--}]=1 && found=1
  done <<<"$2"
  if [[ -n $found && ${#kinds[@]} -eq 1 && -z ${kinds[-]+set} ]]; then
    printf '%s' "${!kinds[@]}"
  fi
}

# What the next word is, after the word WORD: the argument of the option
# that WORD ends with, by what that argument is called; "--" when WORD ends
# the options; nothing otherwise. In "-nC", C takes the next word; in
# "-Cout" and "--directory=out" the argument is in the word itself.
#   _dolmer_next_word WORD OPTION-LINES
_dolmer_next_word() {
  local word=$1 at letter name argument
  if [[ $word == -- ]]; then
    printf '%s' --
  elif [[ $word == --* ]]; then
    [[ $word == *=* ]] || _dolmer_long_argument "$word" "$2"
  elif [[ $word == -?* ]]; then
    for ((at = 1; at < ${#word}; at++)); do
      letter=${word:at:1}
      argument=
      while read -r name argument; do
        [[ $name == "-$letter" ]] && break
        argument=
      done <<<"$2"
      if [[ -n $argument ]]; then
        ((at == ${#word} - 1)) && printf '%s' "$argument"
        return
      fi
    done
  fi
}

# Completes the argument text $2 of an option whose argument is called $1.
_dolmer_argument_words() {
  case $1 in
    DIR) compgen -d -- "$2" ;;
    FILE) compgen -f -- "$2" ;;
  esac
}

_dolmer_options_and_files() {
  local options i next= word cur prefix argument
  local -a words=()
  COMPREPLY=()
  options=$(_dolmer_options "$1")
  # bash splits "--directory=out" into three words where "=" breaks words,
  # as it does by default: they are one word here again.
  for ((i = 1; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((${#words[@]})) && [[ ${words[-1]} == --* ]] &&
      [[ $word == = || ${words[-1]} == *= ]]; then
      words[-1]+=$word
    else
      words+=("$word")
    fi
  done
  cur=${words[-1]}
  for ((i = 0; i < ${#words[@]} - 1; i++)); do
    if [[ $next == -- ]]; then
      break
    elif [[ -n $next ]]; then
      next=
    else
      next=$(_dolmer_next_word "${words[i]}" "$options")
    fi
  done
  if [[ $next == -- ]]; then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  elif [[ -n $next ]]; then
    mapfile -t COMPREPLY < <(_dolmer_argument_words "$next" "$cur")
  elif [[ $cur == --*=* ]]; then
    argument=$(_dolmer_long_argument "${cur%%=*}" "$options")
    # Where "=" breaks words, bash replaces only what follows it.
    prefix=${cur%%=*}=
    [[ $COMP_WORDBREAKS == *=* ]] && prefix=
    while IFS= read -r word; do
      COMPREPLY+=("$prefix$word")
    done < <(_dolmer_argument_words "$argument" "${cur#*=}")
  elif [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(cut -d ' ' -f 1 <<<"$options")" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

complete -f dolmer
complete -o filenames -F _dolmer_options_and_files dolmer-cut dolmer-pack dolmer-list
