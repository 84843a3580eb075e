# Sourced by the scripts that run programs under Wine: a Wine prefix of the
# run's own, with one persistent Wine server, thrown away at the end.
#   source .ci/wine-prefix.sh; start_wine_prefix; ...; stop_wine_prefix
#
# A Wine server that is not persistent shuts down 3 s after its last program
# ended: it closes its socket and, 2 s later, kills every process it still
# has. Under load the programs of a test run can leave such gaps, so the
# server came and went a dozen times in one run, and a test that started
# while it was going was killed with status 1 before it printed anything.
# One persistent server, started before the tests, has no such window.

# UTF-8 locale: Wine maps Windows file names to Unix names through it, and
# the tests use names beyond ASCII.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# Wine's own error messages stay on, so that a failure shows why; its
# warnings and fixme notes are off. "-all" comes first: Debian's wine
# wrapper then keeps quiet about the 32-bit loader these runs do not need.
export WINEDEBUG=-all,err+all
# No prompts to install Mono or Gecko; the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

start_wine_prefix() {
  WINEPREFIX="$(mktemp -d)"
  export WINEPREFIX
  # Making the prefix reports a missing display and the like: not errors of
  # the run.
  WINEDEBUG=-all wineboot -i
  wineserver -w
  wineserver -p
  # The first program starts Wine's own services, which live as long as
  # the server: started here, they hold no test's output open.
  wine cmd /c exit </dev/null >/dev/null 2>&1
}

stop_wine_prefix() {
  [[ -n ${WINEPREFIX:-} ]] || return 0
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
