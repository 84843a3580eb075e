# The zsh completion function as compinit finds it in the folder given:
# the function of each of the three programs.
#   zsh -f completion_test.zsh COMPLETION_FOLDER
fpath=($1 $fpath)
autoload -Uz compinit
compinit -u -D
failures=0
for program in dolmer dolmer-pack dolmer-list; do
  if [[ $_comps[$program] != _dolmer ]]; then
    print -r -- "FAIL: $program is completed by '$_comps[$program]', not by _dolmer"
    (( failures++ ))
  fi
done
(( failures == 0 )) && print "zsh completion checks passed"
exit $(( failures != 0 ))
