# Sourced: wine in a private prefix, for the tests and the package check of the Windows build.
#   wine_session PREFIX  exports WINEPREFIX (and quiet, offline settings); makes the prefix once
#                        (wineboot, Arial shown with Liberation Sans, its metric twin, and wine's
#                        own fonts, Marlett among them, in its Fonts folder); starts a
#                        persistent wineserver and wine's own services with their output nowhere,
#                        so that no pipe of the caller stays open behind them (ctest waits for its
#                        pipes)
#   wine_end             ends every program of the prefix and its wineserver
wine_session() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  # No Mono or Gecko to install: nothing of ours needs them.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # Wine passes non-ASCII names and arguments to Linux programs in the locale's encoding.
  export LC_ALL=C.UTF-8
  if [ ! -f "$WINEPREFIX/.majkrv-ready" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 </dev/null
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /d 'Liberation Sans' /f \
      >/dev/null 2>&1 </dev/null
    wineserver -w
    touch "$WINEPREFIX/.majkrv-ready"
  fi
  # Wine's own fonts where its programs find them: without Marlett, the buttons of the captions
  # it draws show letters ("r" for the close box).
  local fonts="$WINEPREFIX/drive_c/windows/Fonts" font
  for font in /usr/share/wine/fonts/*.ttf; do
    [ -f "$font" ] && [ ! -e "$fonts/${font##*/}" ] && cp "$font" "$fonts/"
  done
  wineserver -p >/dev/null 2>&1 </dev/null
  wine cmd /c exit >/dev/null 2>&1 </dev/null
}

wine_end() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
}
