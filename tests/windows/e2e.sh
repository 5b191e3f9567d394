#!/usr/bin/env bash
# One end-to-end case of MajKRV.exe under wine:
#   e2e.sh mise-a-jour    Korvane 1 is open; the update closes it, installs Korvane 2, starts it
#   e2e.sh fichier-tenu   another program holds orba.exe before the update: MajKRV waits, then
#                         asks (« Attention ! Fichier en cours d'utilisation »); « Annuler »
#                         leaves the installation as it was
#   e2e.sh tenu-2s        another program holds version.txt for 2 s during the moves: they are
#                         tried again, and the update is installed
#   e2e.sh tenu-pendant   another program holds version.txt for good during the moves: 105
#                         (« Accès interdit à un fichier »), the installation as it was
#   e2e.sh win32          Korvane is a plain Win32 window program, whose window goes at once
#                         (automatic download): nothing of it is replaced before its process ends
#   e2e.sh win32-lent     the same Korvane takes 3 s to close
#   e2e.sh win32-question-reessayer, win32-question-annuler
#                         the same Korvane asks « Enregistrer les modifications ? » first: past
#                         the bound MajKRV asks; « Réessayer » once Korvane has closed installs
#                         the update, « Annuler » leaves everything as it was, Korvane open
#   e2e.sh droits         Korvane's folder cannot be written: MajKRV says so before anything is
#                         downloaded and offers to start again as an administrator
#   e2e.sh automatique    automatic download ticked, Korvane 1 open with its window: no
#                         question, Korvane 1 is closed all the same, Korvane 2 installed, one runs;
#                         the launch settings file in UTF-8 and its path in double quotes
#   e2e.sh lui-meme       the update carries MajKRV.exe and one of its DLLs too: they are
#                         replaced while they run, and the next start removes the old images
#   e2e.sh publication    as mise-a-jour, the update published by the package's
#                         majkrv-signer.exe publish (archive, signature, index, version page)
# From the environment: WINEPREFIX (a prefix made by scripts/lib/wine.sh, its session running),
# DISPLAY (with a window manager), MAJKRV_WINDOWS_BIN (the Windows build's bin/, or with
# MAJKRV_PACKAGE a zip made by scripts/windows-package to unzip into Korvane's folder instead),
# MAJKRV_HOST_BUILD (the Linux build: the demo server). With MAJKRV_E2E_SHOT, the update case
# takes a picture of the screen at its question into that file. Exit 77: skipped.
set -euo pipefail

case=${1:?usage: e2e.sh CASE (see above)}
bin=${MAJKRV_WINDOWS_BIN:?}
host=${MAJKRV_HOST_BUILD:?}
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/.majkrv-ready" ] || [ -z "${DISPLAY:-}" ] ||
  ! command -v xdotool >/dev/null; then
  echo "needs the wine prefix, the display and xdotool of scripts/test --windows"
  exit 77
fi
export WINEDEBUG=-all LC_ALL=C.UTF-8
. "$here/scripts/lib/wine.sh"

installed="1 du 01/03/2024"
published="2 du 01/06/2024"
drive_c="$WINEPREFIX/drive_c"
orba="$drive_c/Program Files/ORBA"
public="$drive_c/users/Public"
launch_folder="$public/Korvane  2"                       # two blanks: the line is not split
launch_windows='C:\users\Public\Korvane  2\Lancement.ini'
work=$(mktemp -d "${TMPDIR:-/tmp}/essai-wine-e2e.XXXXXX")
server_pid=""
immutable=""
lookalikes=()

finish() {
  [ -n "$immutable" ] && chattr -i "$orba" 2>/dev/null
  touch "$work/release" 2>/dev/null || true
  # Every program of this private prefix is ours: MajKRV, the Korvanes it started, the holder.
  wine_end
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wine_session "$WINEPREFIX"
  [ -n "${MAJKRV_E2E_KEEP:-}" ] || rm -rf "$work"
  for folder in "${lookalikes[@]}"; do rm -rf "$folder"; done
}
trap finish EXIT

fail() {
  echo "ÉCHEC ($case) : $*" >&2
  [ -f "$orba/MajKRV.log" ] && { echo "--- MajKRV.log" >&2; tail -n 30 "$orba/MajKRV.log" >&2; }
  exit 1
}

windows_path() { # host path -> the same file through drive Z:
  printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"
}

# The demo's helpers: scene_write_1252 (files as Korvane writes them), scene_wait_window.
. "$here/demo/scene.sh"
write_1252() { scene_write_1252 "$@"; }
wait_window() { scene_wait_window "$@"; }

answer() { # title-regex key: what a person does, once the notice is up
  local w
  w=$(wait_window "$1" 60) || fail "pas d'avis « $1 »"
  sleep 0.5
  xdotool windowactivate --sync "$w" >/dev/null 2>&1 || true
  xdotool windowfocus --sync "$w" key --clearmodifiers "$2" 2>/dev/null || true
}

wait_log() { # pattern seconds: a line of MajKRV's run log
  local i
  for ((i = 0; i < $2 * 5; i++)); do
    grep -q "$1" "$orba/MajKRV.log" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}

digest() { sha256sum "$1" | cut -d' ' -f1; }

majkrv_pids() { # the MajKRV.exe processes of this prefix
  local p
  for p in $(pgrep -f 'MajKRV\.exe' || true); do
    { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      echo "$p"
  done
  return 0
}

wait_majkrv_end() { # seconds: every MajKRV.exe of the prefix has ended, its locks with it
  local i
  for ((i = 0; i < $1 * 5; i++)); do
    [ -z "$(majkrv_pids)" ] && return 0
    sleep 0.2
  done
  return 1
}

ended_with() { # version: the old Korvane saw that version in its files as it ended
  grep '^ended ' "$public/korvane.log" 2>/dev/null | head -1 | tr -d '\r' | grep -q " $1\$"
}

wait_ended() { # seconds: the old Korvane has ended
  local i
  for ((i = 0; i < $1 * 5; i++)); do
    grep -q '^ended ' "$public/korvane.log" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}

wait_started() { # n version: Korvane's journal has its n-th start, of that version
  local i
  for ((i = 0; i < 100; i++)); do
    [ "$(grep -c '^started ' "$public/korvane.log" 2>/dev/null)" -ge "$1" ] &&
      grep '^started ' "$public/korvane.log" | sed -n "$1p" | tr -d '\r' | grep -q " $2\$" && return 0
    sleep 0.2
  done
  return 1
}

# --- Korvane 1 installed with MajKRV beside it, as Korvane's installer puts it.
rm -rf "$orba" "$launch_folder" "$public/korvane.log"
mkdir -p "$orba" "$launch_folder"
# Korvane: the Qt demo, or a plain Win32 window program and how it closes.
korvane="$bin/korvane-demo.exe"
korvane_args=()
case $case in
win32*) korvane="$bin/test-korvane.exe" ;;
esac
case $case in
win32-lent) korvane_args=(--delai 3) ;;
win32-question-*) korvane_args=(--question) ;;
esac
cp "$korvane" "$orba/orba.exe"
printf '%s' "$installed" >"$orba/version.txt"
touch -d "2024-03-01 09:00:00" "$orba/orba.exe" "$orba/version.txt"
if [ -n "${MAJKRV_PACKAGE:-}" ]; then
  unzip -q "$MAJKRV_PACKAGE" -d "$orba"
else
  # What the package holds, from the build (its list written by cmake/windows.cmake).
  while read -r file; do
    [ -n "$file" ] || continue
    mkdir -p "$(dirname "$orba/$file")"
    cp "$bin/$file" "$orba/$file"
  done <"$bin/../majkrv-files.txt"
fi
# Its manifest: the user's own rights, common controls 6, per-monitor DPI awareness.
for mark in 'level="asInvoker"' 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
  '>PerMonitorV2<'; do
  grep -qaF "$mark" "$orba/MajKRV.exe" || fail "le manifeste de MajKRV.exe n'a pas $mark"
done

# --- The update: Korvane 2 in a signed, password-protected archive on the demo server.
stage="$work/archive/Program Files/ORBA"
mkdir -p "$stage" "$work/www/krv/maj/fichiers"
cp "$korvane" "$stage/orba.exe"
printf '\nKorvane %s\n' "$published" >>"$stage/orba.exe" # the same program, other bytes
printf '%s' "$published" >"$stage/version.txt"
touch -d "2024-06-01 09:00:00" "$stage/orba.exe" "$stage/version.txt"
if [ "$case" = lui-meme ]; then # the program's own files, other bytes
  for own in MajKRV.exe libsodium-23.dll; do
    cp "$orba/$own" "$stage/$own"
    printf '\nMajKRV %s\n' "$published" >>"$stage/$own"
  done
fi
archive="$work/www/krv/maj/fichiers/majkrv.zip"
# The maker's tool of the package signs it; this copy of MajKRV holds the public key.
wine "$orba/majkrv-signer.exe" keygen "$(windows_path "$work/cles")" >/dev/null 2>&1 </dev/null ||
  fail "majkrv-signer.exe keygen"
page=version.txt
if [ "$case" = publication ]; then
  # Everything the server holds, made by the tool with the passwords of the MajKRV.ini beside it.
  wine "$orba/majkrv-signer.exe" publish "$(windows_path "$work/archive")" "$published" \
    "$(windows_path "$work/www/krv/maj/fichiers")" --key "$(windows_path "$work/cles/majkrv.key")" \
    >"$work/publish.out" 2>&1 </dev/null || fail "majkrv-signer.exe publish : $(cat "$work/publish.out")"
  [ -s "$archive.index" ] || fail "pas d'index"
  page=fichiers/version.txt
else
  password=$(sed -n 's/^Normal=//p' "$orba/MajKRV.ini" | tr -d '\r')
  (cd "$work/archive" && zip -q -r -X -P "$password" "$archive" .)
  printf '%s' "$published" >"$work/www/krv/maj/version.txt"
  wine "$orba/majkrv-signer.exe" sign "$(windows_path "$archive")" "$published" \
    "$(windows_path "$work/cles/majkrv.key")" >/dev/null 2>&1 </dev/null || fail "majkrv-signer.exe sign"
fi
[ -s "$archive.sig" ] || fail "pas de signature"
printf '\r\n[Authenticite]\r\nClePublique=%s\r\n' "$(tr -d '\r\n' <"$work/cles/majkrv.pub")" >>"$orba/MajKRV.ini"

"$host/demo/server/majkrv-demo-server" --root "$work/www" --port-file "$work/port" \
  --log "$work/server.log" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "le serveur de démonstration ne démarre pas"
site="http://127.0.0.1:$(cat "$work/port")/krv/maj"

# --- What Korvane writes before it starts MajKRV, and the user's options: check at start.
launch_lines=("[MajKRV]" "CléUSB=Non" "Titre=Korvane" "FenêtreAFermer=Korvane" "Version=$installed"
  'CheminKRV=C:\Program Files\ORBA\orba.exe' "PageHTMLVersion=$site/$page"
  "FichierDeMiseAJour=$site/fichiers/majkrv.zip")
if [ "$case" = automatique ]; then
  # As Notepad saves it: UTF-8 without a byte order mark.
  printf '%s\r\n' "${launch_lines[@]}" >"$launch_folder/Lancement.ini"
else
  write_1252 "$launch_folder/Lancement.ini" "${launch_lines[@]}"
fi
write_1252 "$orba/vz.ini" "[Paramétrage]" "MajAuto=1" "TélécharAuto=0"
case $case in
automatique | win32* | tenu-*)
  write_1252 "$orba/vz.ini" "[Paramétrage]" "MajAuto=1" "TélécharAuto=1"
  ;;
esac
# Past this bound (seconds, 30 by default) MajKRV asks to close what holds a file: short where
# the case waits for that question.
case $case in
fichier-tenu | win32-question-*) export MAJKRV_ATTENTE=2 ;;
esac
case $case in
tenu-*) export MAJKRV_PAUSE_AT=extraction ;;
esac
before_exe=$(digest "$orba/orba.exe")

if [ "$case" = fichier-tenu ]; then
  # Held before Korvane starts: wine lets no one hold a running program's image this way.
  wine "$bin/test-hold-file.exe" 'C:\Program Files\ORBA\orba.exe' "$(windows_path "$work/release")" \
    >/dev/null 2>&1 </dev/null &
  for _ in $(seq 100); do [ -e "$work/release.held" ] && break; sleep 0.1; done
  [ -e "$work/release.held" ] || fail "orba.exe n'est pas tenu"
fi
export KORVANE_JOURNAL='C:\users\Public\korvane.log'
wine "$orba/orba.exe" "${korvane_args[@]}" >/dev/null 2>&1 </dev/null &
wait_window '^Korvane$' 30 >/dev/null || fail "Korvane ne s'ouvre pas"
if [ "$case" = droits ]; then
  # Not even root may write into an immutable folder.
  chattr +i "$orba" 2>/dev/null && immutable=1
  if [ -z "$immutable" ]; then
    [ "$(id -u)" -ne 0 ] && chmod a-w "$orba"
    if touch "$orba/.essai" 2>/dev/null; then
      rm -f "$orba/.essai"
      echo "le dossier de Korvane ne peut pas être mis en lecture seule ici (chattr +i refusé)"
      exit 77
    fi
  fi
fi

# A user's folders in the temporary folder whose names begin like MajKRV's own: a start leaves
# them alone (only a dead run's folder, with its mark inside, is ever removed).
user_temp=""
for folder in "$drive_c/users/$(id -un)/Temp" "$drive_c/users/$(id -un)/AppData/Local/Temp"; do
  [ -d "$folder" ] && user_temp=$folder && break
done
[ -n "$user_temp" ] || fail "pas de dossier temporaire de l'utilisateur de wine"
lookalikes=("$user_temp/majkrv-notes" "$user_temp/majkrv-abcdef")
for folder in "${lookalikes[@]}"; do
  mkdir -p "$folder" && printf 'à garder' >"$folder/notes.txt"
done

# Korvane starts MajKRV: the launch settings file's path, unquoted, is the whole command line;
# as a shell would pass it, quoted.
if [ "$case" = automatique ]; then
  printf '"C:\\Program Files\\ORBA\\MajKRV.exe" "%s"' "$launch_windows" >"$work/ligne.txt"
else
  printf '"C:\\Program Files\\ORBA\\MajKRV.exe" %s' "$launch_windows" >"$work/ligne.txt"
fi
wine "$bin/test-launch.exe" "$(windows_path "$work/ligne.txt")" >/dev/null 2>&1 </dev/null ||
  fail "MajKRV.exe ne démarre pas"

case $case in
mise-a-jour | publication)
  if [ -n "${MAJKRV_E2E_SHOT:-}" ]; then # the picture of the README: the question, under wine
    wait_window '^Lancer la mise à jour$' 60 >/dev/null || fail "pas de question"
    sleep 1.5
    import -window root "$MAJKRV_E2E_SHOT"
    mogrify -trim +repage "$MAJKRV_E2E_SHOT"
  fi
  answer '^Lancer la mise à jour$' Return
  notice=$(wait_window '^Mise à jour terminée$' 90) || fail "pas d'avis de fin"
  # The notice comes once the new Korvane is up, above it and with the focus.
  sleep 1
  focus=$(xdotool getactivewindow getwindowname 2>/dev/null || true)
  echo "fenêtre active à l'avis de fin : ${focus:-aucune}"
  answer '^Mise à jour terminée$' Return
  wait_log '"kind":"fin"' 30 || fail "MajKRV ne se termine pas"
  wait_majkrv_end 30 || fail "MajKRV.exe reste en vie après sa fin"
  cmp -s "$stage/orba.exe" "$orba/orba.exe" || fail "orba.exe n'a pas été remplacé"
  [ "$(cat "$orba/version.txt")" = "$published" ] || fail "version.txt n'a pas été remplacé"
  [ "$(digest "$orba/orba.bak")" = "$before_exe" ] || fail "orba.bak n'est pas l'ancien orba.exe"
  [ "$(stat -c %Y "$orba/orba.exe")" = "$(stat -c %Y "$stage/orba.exe")" ] ||
    fail "orba.exe n'a pas la date de l'archive"
  grep -q 'majkrv.zip' "$work/server.log" || fail "l'archive n'a pas été téléchargée"
  grep -q '^closed ' "$public/korvane.log" || fail "Korvane 1 n'a pas été fermé"
  wait_started 2 "$published" || fail "Korvane 2 n'a pas été lancé"
  wait_window '^Korvane$' 10 >/dev/null || fail "pas de fenêtre Korvane après la mise à jour"
  for folder in "${lookalikes[@]}"; do
    [ "$(cat "$folder/notes.txt" 2>/dev/null)" = 'à garder' ] || fail "$folder a été supprimé"
  done
  # The run gone, its locks with it: the next start is not refused.
  wine "$bin/test-launch.exe" "$(windows_path "$work/ligne.txt")" >/dev/null 2>&1 </dev/null ||
    fail "MajKRV.exe ne démarre pas une seconde fois"
  wait_window '^Lancer la mise à jour$' 60 >/dev/null || fail "le second lancement est refusé"
  ! grep -q 'déjà en cours' "$orba/MajKRV.log" || fail "le second lancement est refusé"
  answer '^Lancer la mise à jour$' Escape
  ;;
fichier-tenu)
  answer '^Lancer la mise à jour$' Return
  # Held for good: past the bound, the question; « Annuler » (Escape) gives up.
  answer "^Attention ! Fichier en cours d.utilisation\$" Escape
  answer '^Attention ! Mise à jour non effectuée$' Return
  wait_log '"kind":"fin"' 30 || fail "MajKRV ne se termine pas"
  wait_majkrv_end 30 || fail "MajKRV.exe reste en vie après sa fin"
  grep -q 'C:\\\\Program Files\\\\ORBA\\\\orba.exe est en cours d' "$orba/MajKRV.log" ||
    fail "la question ne nomme pas orba.exe"
  ! grep -q 'Accès interdit à un fichier' "$orba/MajKRV.log" || fail "un 105 après « Annuler »"
  [ "$(digest "$orba/orba.exe")" = "$before_exe" ] || fail "orba.exe a changé"
  [ "$(cat "$orba/version.txt")" = "$installed" ] || fail "version.txt a changé"
  [ -z "$(find "$orba" -maxdepth 1 -name '.majkrv-*' -type d)" ] || fail "un dossier de travail reste"
  wait_started 2 "$installed" || fail "Korvane 1 n'a pas été relancé"
  ;;
tenu-2s | tenu-pendant)
  # Stopped once the files are staged and Korvane is gone: another program takes version.txt.
  wait_log '"kind":"pause"' 60 || fail "MajKRV ne s'arrête pas avant les déplacements"
  pid=$(grep '"kind":"pause"' "$orba/MajKRV.log" | tail -1 | sed 's/.*"pid":\([0-9]*\).*/\1/')
  wine "$bin/test-hold-file.exe" 'C:\Program Files\ORBA\version.txt' \
    "$(windows_path "$work/release")" >/dev/null 2>&1 </dev/null &
  for _ in $(seq 100); do [ -e "$work/release.held" ] && break; sleep 0.1; done
  [ -e "$work/release.held" ] || fail "version.txt n'est pas tenu"
  wine "$bin/test-continue.exe" "$pid" >/dev/null 2>&1 </dev/null || fail "MajKRV ne repart pas"
  if [ "$case" = tenu-2s ]; then
    sleep 2 # the hold of an antivirus or an indexer
    touch "$work/release"
    answer '^Mise à jour terminée$' Return
    wait_log '"kind":"fin"' 30 || fail "MajKRV ne se termine pas"
    cmp -s "$stage/orba.exe" "$orba/orba.exe" || fail "orba.exe n'a pas été remplacé"
    [ "$(cat "$orba/version.txt")" = "$published" ] || fail "version.txt n'a pas été remplacé"
    ! grep -q 'Accès interdit à un fichier' "$orba/MajKRV.log" || fail "105 pour une prise passagère"
  else
    answer '^Attention ! Erreur de décompression$' Return
    answer '^Attention ! Mise à jour non effectuée$' Return
    wait_log '"kind":"fin"' 30 || fail "MajKRV ne se termine pas"
    grep -q 'Accès interdit à un fichier' "$orba/MajKRV.log" || fail "pas d'avis « Accès interdit »"
    [ "$(digest "$orba/orba.exe")" = "$before_exe" ] || fail "orba.exe a changé"
    touch "$work/release"
    for _ in $(seq 50); do [ "$(cat "$orba/version.txt" 2>/dev/null)" = "$installed" ] && break; sleep 0.1; done
    [ "$(cat "$orba/version.txt")" = "$installed" ] || fail "version.txt a changé"
    wait_started 2 "$installed" || fail "Korvane 1 n'a pas été relancé"
  fi
  wait_majkrv_end 30 || fail "MajKRV.exe reste en vie après sa fin"
  [ -z "$(find "$orba" -maxdepth 1 -name '.majkrv-*' -type d)" ] || fail "un dossier de travail reste"
  ;;
win32 | win32-lent)
  answer '^Mise à jour terminée$' Return
  wait_log '"kind":"fin"' 30 || fail "MajKRV ne se termine pas"
  wait_majkrv_end 30 || fail "MajKRV.exe reste en vie après sa fin"
  ended_with "$installed" ||
    fail "les fichiers de Korvane ont été remplacés avant sa fin : $(tr -d '\r' <"$public/korvane.log" | tr '\n' '|')"
  cmp -s "$stage/orba.exe" "$orba/orba.exe" || fail "orba.exe n'a pas été remplacé"
  [ "$(cat "$orba/version.txt")" = "$published" ] || fail "version.txt n'a pas été remplacé"
  if [ "$case" = win32-lent ]; then
    grep -q 'Fermeture de Korvane en cours' "$orba/MajKRV.log" || fail "pas de ligne d'attente"
  fi
  ! grep -q 'Fichier en cours d' "$orba/MajKRV.log" || fail "une question dans le délai"
  wait_started 2 "$published" || fail "Korvane 2 n'a pas été lancé"
  ;;
win32-question-reessayer | win32-question-annuler)
  # Korvane asks its user; MajKRV waits, then asks too. Nothing has moved meanwhile.
  wait_window "^Attention ! Fichier en cours d.utilisation\$" 60 >/dev/null || fail "pas de question"
  wait_window '^Korvane - Enregistrer$' 5 >/dev/null || fail "Korvane ne pose pas sa question"
  [ "$(digest "$orba/orba.exe")" = "$before_exe" ] || fail "orba.exe a changé pendant l'attente"
  [ "$(cat "$orba/version.txt")" = "$installed" ] || fail "version.txt a changé pendant l'attente"
  if [ "$case" = win32-question-reessayer ]; then
    answer '^Korvane - Enregistrer$' Return # « Oui »: Korvane saves and closes
    wait_ended 20 || fail "Korvane ne se ferme pas"
    answer "^Attention ! Fichier en cours d.utilisation\$" Return # « Réessayer »
    answer '^Mise à jour terminée$' Return
    wait_log '"kind":"fin"' 30 || fail "MajKRV ne se termine pas"
    ended_with "$installed" || fail "les fichiers de Korvane ont été remplacés avant sa fin"
    cmp -s "$stage/orba.exe" "$orba/orba.exe" || fail "orba.exe n'a pas été remplacé"
    wait_started 2 "$published" || fail "Korvane 2 n'a pas été lancé"
  else
    answer "^Attention ! Fichier en cours d.utilisation\$" Escape # « Annuler »
    answer '^Attention ! Mise à jour non effectuée$' Return
    wait_log '"kind":"fin"' 30 || fail "MajKRV ne se termine pas"
    [ "$(digest "$orba/orba.exe")" = "$before_exe" ] || fail "orba.exe a changé"
    [ "$(cat "$orba/version.txt")" = "$installed" ] || fail "version.txt a changé"
    grep -q "Korvane n'a pas été modifié" "$orba/MajKRV.log" || fail "pas de ligne « non modifié »"
    sleep 1
    [ "$(grep -c '^started ' "$public/korvane.log")" = 1 ] || fail "un second Korvane lancé"
    wait_window '^Korvane - Enregistrer$' 2 >/dev/null || fail "Korvane a été fermé"
  fi
  wait_majkrv_end 30 || fail "MajKRV.exe reste en vie après sa fin"
  ;;
droits)
  answer '^Lancer la mise à jour$' Return
  answer '^Attention ! Droits insuffisants$' Return # « Oui »: start again as an administrator
  # The second MajKRV reads the same launch settings file and asks again.
  wait_window '^Lancer la mise à jour$' 60 >/dev/null ||
    fail "MajKRV n'a pas été relancé avec le même fichier de lancement"
  ! grep -q 'majkrv.zip' "$work/server.log" || fail "l'archive a été téléchargée"
  ! grep -q '^closed ' "$public/korvane.log" || fail "Korvane a été fermé"
  [ "$(digest "$orba/orba.exe")" = "$before_exe" ] || fail "orba.exe a changé"
  [ -z "$(find "$drive_c" -maxdepth 1 -name '.majkrv-*')" ] || fail "un dossier de travail reste"
  ;;
automatique)
  # No question: the update begins at once, and Korvane 1 is closed before the download.
  answer '^Mise à jour terminée$' Return
  wait_log '"kind":"fin"' 30 || fail "MajKRV ne se termine pas"
  wait_majkrv_end 30 || fail "MajKRV.exe reste en vie après sa fin"
  ! grep -q 'Lancer la mise à jour' "$orba/MajKRV.log" || fail "une question a été posée"
  cmp -s "$stage/orba.exe" "$orba/orba.exe" || fail "orba.exe n'a pas été remplacé"
  [ "$(cat "$orba/version.txt")" = "$published" ] || fail "version.txt n'a pas été remplacé"
  grep -q '^closed ' "$public/korvane.log" || fail "Korvane 1 n'a pas été fermé"
  wait_started 2 "$published" || fail "Korvane 2 n'a pas été lancé"
  [ "$(grep -c '^started ' "$public/korvane.log")" = 2 ] || fail "plus d'un Korvane lancé"
  wait_window '^Korvane$' 10 >/dev/null || fail "pas de fenêtre Korvane après la mise à jour"
  sleep 1
  [ "$(xdotool search --onlyvisible --name '^Korvane$' 2>/dev/null | wc -l)" = 1 ] ||
    fail "plus d'une fenêtre Korvane"
  ;;
lui-meme)
  answer '^Lancer la mise à jour$' Return
  answer '^Mise à jour terminée$' Return
  wait_log '"kind":"fin"' 30 || fail "MajKRV ne se termine pas"
  wait_majkrv_end 30 || fail "MajKRV.exe reste en vie après sa fin"
  for own in MajKRV.exe libsodium-23.dll orba.exe version.txt; do
    cmp -s "$stage/$own" "$orba/$own" || fail "$own n'a pas été remplacé"
  done
  wait_started 2 "$published" || fail "Korvane 2 n'a pas été lancé"
  [ -z "$(find "$orba" -maxdepth 1 -name '.majkrv-*')" ] || fail "un dossier de travail reste"
  ls "$orba" | grep -q '^MajKRV\.exe\.majkrv-ancien' || fail "l'ancien MajKRV.exe n'a pas été mis de côté"
  # The next start, by the new MajKRV.exe: up to date; the old images go.
  write_1252 "$launch_folder/Lancement.ini" "[MajKRV]" "CléUSB=Non" "Titre=Korvane" \
    "FenêtreAFermer=Korvane" "Version=$published" 'CheminKRV=C:\Program Files\ORBA\orba.exe' \
    "PageHTMLVersion=$site/$page" "FichierDeMiseAJour=$site/fichiers/majkrv.zip"
  wine "$bin/test-launch.exe" "$(windows_path "$work/ligne.txt")" >/dev/null 2>&1 </dev/null ||
    fail "le nouveau MajKRV.exe ne démarre pas"
  answer '^Mise à jour inutile$' Return
  wait_majkrv_end 30 || fail "le nouveau MajKRV.exe ne se termine pas"
  [ "$(grep -c '"kind":"fin"' "$orba/MajKRV.log")" = 2 ] || fail "pas de fin du second lancement"
  [ -z "$(ls "$orba" | grep '\.majkrv-ancien')" ] || fail "les anciens fichiers restent : $(ls "$orba")"
  cmp -s "$stage/MajKRV.exe" "$orba/MajKRV.exe" || fail "MajKRV.exe a changé au second lancement"
  ;;
*)
  fail "cas inconnu"
  ;;
esac
echo "$case : réussi"
