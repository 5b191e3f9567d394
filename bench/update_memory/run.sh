#!/usr/bin/env bash
# Peak memory of a whole update of a 200 MB archive through the program's own code (bench_update:
# check, download, backup, extraction, date check, clean-up), measured by /usr/bin/time -v. The
# download is streamed to disk and the extraction works in bounded buffers, so the peak must stay
# far below the archive's size.
#
#   bench/update_memory/run.sh [SIZE_MB]      (default 200)
#
# Not a test: nothing here runs in CTest. Builds into build-bench/ like bench/run.
set -euo pipefail
size_mb=${1:-200}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/build-bench"
bin="$build/bench"
password="majkrv-memoire"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy no_proxy NO_PROXY

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAJKRV_TESTS=OFF \
  -DMAJKRV_BENCH=ON >/dev/null
ninja -C "$build" bench_update bench_serve >/dev/null

work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The update: incompressible files, so that the archive is as large as what it unpacks to.
mkdir -p "$work/src/ORBA" "$work/www"
files=8
for i in $(seq 1 $files); do
  head -c $((size_mb * 1024 * 1024 / files)) /dev/urandom >"$work/src/ORBA/donnees$i.bin"
done
printf nouveau >"$work/src/ORBA/orba.exe"
find "$work/src" -exec touch -h -d '2006-02-01 12:00:00' {} +
(cd "$work/src" && zip -q -r -X -P "$password" "$work/www/majkrv.zip" ORBA)
echo "2 du 01/02/2006" >"$work/www/version.txt"

"$bin/bench_serve" "$work/www" >"$work/serve.port" 2>"$work/serve.log" &
server=$!
for _ in $(seq 100); do [ -s "$work/serve.port" ] && break; sleep 0.05; done
base="http://127.0.0.1:$(head -1 "$work/serve.port")"

# The program folder (bench password, automatic download), drive K: mapped the way Wine does,
# an installed Korvane older than the update, and the launch settings file.
prog="$work/prog"
mkdir -p "$prog" "$work/tmp" "$work/wine/dosdevices" "$work/drive_k/ORBA"
printf '[MotsDePasse]\r\nNormal=%s\r\n' "$password" >"$prog/MajKRV.ini"
printf '[Param\xe9trage]\r\nMajAuto=0\r\nT\xe9l\xe9charAuto=1\r\n' >"$prog/vz.ini"
ln -sfn "$work/drive_k" "$work/wine/dosdevices/k:"
printf ancien >"$work/drive_k/ORBA/orba.exe"
touch -d '2006-01-01 12:00:00' "$work/drive_k/ORBA/orba.exe"
{
  printf '[MajKRV]\r\nCl\xe9USB=Non\r\nTitre=Korvane\r\nFen\xeatreAFermer=Korvane\r\n'
  printf 'Version=1 du 01/01/2006\r\nCheminKRV=K:\\ORBA\\orba.exe\r\n'
  printf 'PageHTMLVersion=%s/version.txt\r\n' "$base"
  printf 'FichierDeMiseAJour=%s/majkrv.zip?fichier=majkrv.zip\r\n' "$base"
} >"$work/lancement.ini"

export WINEPREFIX="$work/wine" TMPDIR="$work/tmp" QT_QPA_PLATFORM=offscreen
status=0
/usr/bin/time -v "$bin/bench_update" "$prog" "$work/lancement.ini" >"$work/update.log" 2>"$work/time.txt" \
  || status=$?
if [ "$status" -ne 0 ] || ! cmp -s "$work/src/ORBA/donnees$files.bin" "$work/drive_k/ORBA/donnees$files.bin"; then
  echo "the update did not complete (status $status):" >&2
  grep -v '^\s' "$work/time.txt" >&2 || true
  exit 1
fi
peak_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
printf 'archive: %.1f MB (%d files)\n' "$(stat -c %s "$work/www/majkrv.zip" | awk '{print $1 / 1e6}')" "$((files + 1))"
printf 'whole update: %s wall clock\n' "$elapsed"
printf 'peak memory (maximum resident set size): %.1f MiB\n' "$(awk -v k="$peak_kib" 'BEGIN {print k / 1024}')"
