#!/usr/bin/env bash
# The cases SystemProxyWine.* of the Windows test_platform under wine: a tinyproxy and the demo
# server of the Linux build on 127.0.0.1, the server's version page, and a configuration script
# on it that sends that page through the proxy. Checks that the prefix's internet options are as
# they were afterwards.
#   system_proxy.sh path/to/test_platform.exe
# From the environment: WINEPREFIX (a prefix made by scripts/lib/wine.sh, its session running),
# MAJKRV_HOST_BUILD (the Linux build). Exit 77: skipped.
set -euo pipefail

binary=${1:?usage: system_proxy.sh test_platform.exe}
server=${MAJKRV_HOST_BUILD:-}/demo/server/majkrv-demo-server
if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/.majkrv-ready" ] || [ ! -x "$server" ] ||
  [ ! -x /usr/bin/tinyproxy ]; then
  echo "needs the wine prefix of scripts/test --windows, the Linux demo server and tinyproxy"
  exit 77
fi
export WINEDEBUG=-all

work=$(mktemp -d "${TMPDIR:-/tmp}/essai-proxy-wine.XXXXXX")
proxy_pid=""
server_pid=""
finish() {
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

listens() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
# The user's internet options as reg shows them; wine's reg fails now and then to start.
options() {
  local text i
  for i in 1 2 3 4 5; do
    text=$({ wine reg query "$key" && wine reg query "$key\\Connections"; } 2>&1 </dev/null | tr -d '\r')
    case "$text" in *"could not be started"* | *"ShellExecuteEx failed"*) sleep 1 ;; *) break ;; esac
  done
  printf '%s\n' "$text"
}

# Puts the options saved before the run back, whatever the run left.
restore() {
  local name
  for name in ProxyEnable ProxyServer ProxyOverride AutoConfigURL; do
    wine reg delete "$key" /v "$name" /f >/dev/null 2>&1 </dev/null || true
  done
  wine reg delete "$key\\Connections" /v DefaultConnectionSettings /f >/dev/null 2>&1 </dev/null || true
  wine reg import "$(printf 'Z:%s' "$work/options.reg" | tr / '\\')" >/dev/null 2>&1 </dev/null || true
}

# tinyproxy on a free port: one taken meanwhile makes it exit, and another is tried.
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 20000))
  listens "$port" && continue
  printf 'Port %s\nListen 127.0.0.1\nTimeout 30\nLogFile "%s"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n' \
    "$port" "$work/tinyproxy.log" >"$work/tinyproxy.conf"
  /usr/bin/tinyproxy -d -c "$work/tinyproxy.conf" >/dev/null 2>&1 &
  proxy_pid=$!
  for _ in $(seq 100); do
    listens "$port" && break
    kill -0 "$proxy_pid" 2>/dev/null || break
    sleep 0.1
  done
  listens "$port" && break
  kill "$proxy_pid" 2>/dev/null || true
  proxy_pid=""
done
[ -n "$proxy_pid" ] || { echo "tinyproxy ne démarre pas" >&2; exit 1; }

mkdir -p "$work/www"
printf '2 du 01/06/2024' >"$work/www/version.txt"
printf 'function FindProxyForURL(url, host) {\n  if (shExpMatch(url, "*/version.txt")) return "PROXY 127.0.0.1:%s";\n  return "DIRECT";\n}\n' \
  "$port" >"$work/www/proxy.pac"
"$server" --root "$work/www" --port-file "$work/port" --log "$work/server.log" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "le serveur de démonstration ne démarre pas" >&2; exit 1; }
site="http://127.0.0.1:$(cat "$work/port")"

before=$(options)
wine reg export "$key" "$(printf 'Z:%s' "$work/options.reg" | tr / '\\')" /y >/dev/null 2>&1 </dev/null
status=0
MAJKRV_TEST_SYSTEM_PROXY="127.0.0.1:$port" \
  MAJKRV_TEST_SYSTEM_PROXY_LOG="Z:$(printf '%s' "$work/tinyproxy.log" | tr / '\\')" \
  MAJKRV_TEST_SYSTEM_TARGET="$site/version.txt" MAJKRV_TEST_SYSTEM_SCRIPT="$site/proxy.pac" \
  QT_QPA_PLATFORM=offscreen wine "$binary" --gtest_filter='SystemProxyWine.*' </dev/null || status=$?
after=$(options)
if [ "$before" != "$after" ]; then
  echo "ÉCHEC : les options internet du préfixe n'ont pas été rétablies" >&2
  diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2 || true
  restore
  status=1
fi
exit "$status"
