# The zsh completion function as compinit finds it in the folder given:
# the function of each of the four programs, what it hands to zsh's
# completion for each, and for dolmer-cut, whose options it writes out, that
# they are the options of dolmer-cut's own --help, each argument completed by
# what --help calls it (DIR by folders, FILE by files).
#   zsh -f completion_test.zsh COMPLETION_FOLDER PROGRAM_FOLDER
fpath=($1 $fpath)
program_folder=$2
autoload -Uz compinit
compinit -u -D
failures=0
fail() {
  print -r -- "FAIL: $*"
  (( failures++ ))
}

for program in dolmer dolmer-cut dolmer-pack dolmer-list; do
  [[ $_comps[$program] == _dolmer ]] ||
    fail "$program is completed by '$_comps[$program]', not by _dolmer"
done

# What the function hands on, in place of zsh's own completion helpers.
called=()
_files() { called+=("_files $*") }
_gnu_generic() { called+=("_gnu_generic $*") }
_arguments() { called=("$@") }
handed() {
  local service=$1
  called=()
  _dolmer
}

handed dolmer
[[ $called == "_files " ]] || fail "dolmer: handed '$called', not '_files'"
for program in dolmer-pack dolmer-list; do
  handed $program
  [[ $called == "_gnu_generic " ]] || fail "$program: handed '$called', not '_gnu_generic'"
done

# dolmer-cut: what _arguments is handed, an entry an option with the action
# that completes its argument, and one for the containers.
handed dolmer-cut
typeset -A actions
operands=
for entry in $called; do
  case $entry in
    -[sS]) ;;
    '*:'*) operands=$entry ;;
    *)
      # "(EXCLUDED)NAME[HELP]:MESSAGE:ACTION", NAME ending in "+" or "="
      # for an option with an argument.
      name=${${entry#\(*\)}%%\[*}
      rest=${entry#*\]}
      actions[${name%[+=]}]=${rest#:*:}
      ;;
  esac
done
[[ $operands == '*:container:_files' ]] ||
  fail "dolmer-cut: the containers are completed by '$operands', not by _files"

# The options of dolmer-cut --help, with what each argument is called: an
# option line starts with blanks and its names, "-C, --directory=DIR".
typeset -A wanted
help=("${(@f)$($program_folder/dolmer-cut --help)}") || fail "dolmer-cut --help failed"
for line in $help; do
  [[ $line =~ '^ +(-[^ ,]+(, -[^ ,]+)*)( ([A-Z]+))?  ' ]] || continue
  names=(${(s:, :)match[1]})
  argument=$match[4]
  for name in $names; do
    [[ $name == *=* ]] && argument=${name#*=}
  done
  for name in $names; do
    wanted[${name%%=*}]=$argument
  done
done
(( $#wanted > 10 )) || fail "dolmer-cut --help lists only ${(k)wanted}"

for name in ${(k)wanted}; do
  if (( ! ${+actions[$name]} )); then
    fail "dolmer-cut: $name is in --help and not completed"
    continue
  fi
  case $wanted[$name] in
    DIR) want='_files -/' ;;
    FILE) want='_files' ;;
    '') want='' ;;
    *) want=' ' ;;
  esac
  [[ $actions[$name] == $want ]] ||
    fail "dolmer-cut: $name's argument is completed by '$actions[$name]', not by '$want'"
done
for name in ${(k)actions}; do
  (( ${+wanted[$name]} )) || fail "dolmer-cut: $name is completed but not in --help"
done

(( failures == 0 )) && print "zsh completion checks passed"
exit $(( failures != 0 ))
