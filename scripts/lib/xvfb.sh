# Sourced: starts an Xvfb of our own on a free display.
#   xvfb_start FIRST LAST SIZE   tries displays FIRST..LAST; on success exports DISPLAY and sets
#                                xvfb_pid; returns 1 when no display could be started
#   xvfb_wm                      starts openbox on it (wm_pid) and waits until it manages windows
#   xvfb_stop                    stops both, by their process ids
xvfb_pid=""
wm_pid=""

xvfb_start() {
  local first=$1 last=$2 size=${3:-1280x1024x24} n
  for n in $(seq "$first" "$last"); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 "$size" -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if kill -0 "$xvfb_pid" 2>/dev/null; then
      export DISPLAY=":$n"
      return 0
    fi
    xvfb_pid=""
  done
  return 1
}

xvfb_wm() {
  command -v openbox >/dev/null || return 0
  openbox --sm-disable >/dev/null 2>&1 &
  wm_pid=$!
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
}

xvfb_stop() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wm_pid=""
  xvfb_pid=""
}
