# Sourced by the scripts that run programs under Wine: a Wine prefix of the
# run's own, with one persistent Wine server, thrown away at the end.
#   source .ci/wine-prefix.sh; start_wine_prefix; ...; stop_wine_prefix
#
# A Wine server that is not persistent shuts down 3 s after its last program
# ended, and the next program starts a new one with Wine's own services:
# under load that happened a dozen times in one run of the suite. One
# persistent server, started before the tests, serves the whole run.
# Programs run through cmake/wine-fixed-layout.sh, as CTest runs them: see
# there why Wine needs a fixed address-space layout.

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
  WINEDEBUG=-all cmake/wine-fixed-layout.sh wineboot -i
  wineserver -w
  wineserver -p
  # The first program starts Wine's own services, which live as long as
  # the server: started here, they hold no test's output open.
  cmake/wine-fixed-layout.sh cmd /c exit </dev/null >/dev/null 2>&1
}

stop_wine_prefix() {
  [[ -n ${WINEPREFIX:-} ]] || return 0
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
