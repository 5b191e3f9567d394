# The demo's world, shared by scripts/demo and scripts/screenshots (sourced from the repository
# root once MajKRV, majkrv-demo-server, korvane-demo and majkrv-signer are built in build/):
#
#   scene_make FOLDER normal|usb [PASSWORD]
#
# lays out in FOLDER a Wine-style drive C: (WINEPREFIX=FOLDER/wine) with Korvane installed at
# C:\Program Files\ORBA\orba.exe and MajKRV beside it, with --usb a key E:\ holding a portable
# Korvane, an update server of ours on 127.0.0.1 publishing a newer Korvane as the maker does,
# with majkrv-signer publish (the archive with the normal mode's password of this copy's
# MajKRV.ini, or PASSWORD; its signature and index by a key pair made for the scene, whose public
# key is added to this copy's MajKRV.ini; the version page beside them), and the launch settings
# file that Korvane writes before it starts MajKRV. scene_stop stops every process it started.
#
# After scene_make: $scene_korvane (Korvane's folder, also MajKRV's), $scene_key (the key's
# folder, usb only), $scene_site (the server's address), $scene_launch (the launch settings
# file's Windows path), $scene_archive (host path of the archive). Set $scene_slow_seconds before
# scene_make to have the archive take about that long to download.

scene_installed_version="1 du 01/03/2024"
scene_published_version="2 du 01/06/2024"
scene_installed_date="2024-03-01 09:00:00"
scene_published_date="2024-06-01 09:00:00"
scene_pids=()
scene_dir=""

# Text files as Korvane writes them: Windows-1252, CRLF line ends.
scene_write_1252() { # file line...
  local file=$1; shift
  printf '%s\r\n' "$@" | iconv -f UTF-8 -t WINDOWS-1252 > "$file"
}

scene_wait_window() { # title-regex seconds -> the first visible window's id on stdout
  local i
  for ((i = 0; i < $2 * 5; i++)); do
    xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 | grep . && return 0
    sleep 0.2
  done
  return 1
}

scene_stop() {
  local pid what
  # The Korvanes that MajKRV restarted are ours too: their pids are in the journal they keep.
  if [ -n "$scene_dir" ] && [ -f "$scene_dir/korvane.log" ]; then
    while read -r what pid _; do
      [ "$what" = started ] && scene_pids+=("$pid")
    done < "$scene_dir/korvane.log"
  fi
  for pid in "${scene_pids[@]}"; do
    # Only while the pid still runs one of our programs.
    case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
      "$scene_dir"/*|"$PWD"/build/*) kill "$pid" 2>/dev/null || true ;;
    esac
  done
  scene_pids=()
}

scene_make() { # folder mode [password]
  scene_dir=$1
  local mode=$2 password=${3-} korvane_bin="$PWD/build/demo/korvane/korvane-demo" stage
  rm -rf "$scene_dir"
  mkdir -p "$scene_dir/wine/dosdevices" "$scene_dir/c" "$scene_dir/www/krv/maj/fichiers" "$scene_dir/archive"
  ln -s ../../c "$scene_dir/wine/dosdevices/c:"
  export WINEPREFIX="$scene_dir/wine"
  export KORVANE_JOURNAL="$scene_dir/korvane.log"

  # The newer Korvane as the archive holds it, dated after the installed one so that no "older
  # file" question comes up. Entries are relative to the drive (or key) root.
  if [ "$mode" = usb ]; then stage="$scene_dir/archive/ORBA"; else stage="$scene_dir/archive/Program Files/ORBA"; fi
  mkdir -p "$stage"
  cp "$korvane_bin" "$stage/orba.exe"
  printf '%s' "$scene_published_version" > "$stage/version.txt"
  touch -d "$scene_published_date" "$stage/orba.exe" "$stage/version.txt"
  # Korvane as installed, with MajKRV in its folder as Korvane's installer puts it.
  scene_korvane="$scene_dir/c/Program Files/ORBA"
  mkdir -p "$scene_korvane"
  cp "$korvane_bin" "$scene_korvane/orba.exe"
  printf '%s' "$scene_installed_version" > "$scene_korvane/version.txt"
  touch -d "$scene_installed_date" "$scene_korvane/orba.exe" "$scene_korvane/version.txt"
  cp build/app/MajKRV build/app/MajKRV.ini "$scene_korvane/"

  # The maker publishes the update, signed; this copy of MajKRV holds the matching public key and
  # the passwords the archive is made with (another one for a scene given PASSWORD, as raw bytes).
  build/tools/majkrv-signer/majkrv-signer keygen "$scene_dir/cles" >/dev/null
  printf '\n[Authenticite]\nClePublique=%s\n' "$(cat "$scene_dir/cles/majkrv.pub")" >> "$scene_korvane/MajKRV.ini"
  local settings_file="$scene_korvane/MajKRV.ini"
  if [ -n "$password" ]; then
    settings_file="$scene_dir/archive-MajKRV.ini"
    { printf '[MotsDePasse]\r\nNormal='; printf '%s' "$password"; printf '\r\n'; } > "$settings_file"
  fi
  # A key of the empty user mode takes the normal mode's archive, laid out from the key's root.
  local korvane=()
  [ "$mode" = usb ] && korvane=(--korvane 'E:\ORBA\orba.exe')
  build/tools/majkrv-signer/majkrv-signer publish "$scene_dir/archive" "$scene_published_version" \
    "$scene_dir/www/krv/maj/fichiers" --key "$scene_dir/cles/majkrv.key" --ini "$settings_file" \
    "${korvane[@]}" >/dev/null
  scene_archive="$scene_dir/www/krv/maj/fichiers/majkrv.zip"

  scene_key=""
  if [ "$mode" = usb ]; then
    scene_key="$scene_dir/usb"
    mkdir -p "$scene_key/ORBA"
    ln -s ../../usb "$scene_dir/wine/dosdevices/e:"
    cp "$korvane_bin" "$scene_key/ORBA/orba.exe"
    printf '%s' "$scene_installed_version" > "$scene_key/ORBA/version.txt"
    touch -d "$scene_installed_date" "$scene_key/ORBA/orba.exe" "$scene_key/ORBA/version.txt"
    scene_write_1252 "$scene_key/ORBA/VersionClé.txt" "[Version]" "CléUSB=$scene_installed_version"
  fi

  local throttle=()
  if [ -n "${scene_slow_seconds:-}" ]; then
    throttle=(--slow $(($(stat -c %s "$scene_archive") / scene_slow_seconds + 1)) --only /krv/maj/fichiers/majkrv.zip)
  fi
  build/demo/server/majkrv-demo-server --root "$scene_dir/www" --port-file "$scene_dir/port" \
    --log "$scene_dir/server.log" "${throttle[@]}" >/dev/null 2>&1 &
  scene_pids+=($!)
  local i
  for ((i = 0; i < 50; i++)); do [ -s "$scene_dir/port" ] && break; sleep 0.1; done
  [ -s "$scene_dir/port" ] || { echo "le serveur de démonstration ne démarre pas" >&2; return 1; }
  scene_site="http://127.0.0.1:$(cat "$scene_dir/port")/krv/maj"

  local settings=("[MajKRV]")
  if [ "$mode" = usb ]; then
    settings+=("CléUSB=Oui" "ModeUtil=" 'CheminCléUSB=E:\')
  else
    settings+=("CléUSB=Non")
  fi
  settings+=(
    "Titre=Korvane"
    "FenêtreAFermer=Korvane"
    "Version=$scene_installed_version"
    'CheminKRV=C:\Program Files\ORBA\orba.exe'
    "PageHTMLVersion=$scene_site/fichiers/version.txt"
    "FichierDeMiseAJour=$scene_site/fichiers/majkrv.zip"
  )
  scene_write_1252 "$scene_korvane/Lancement.ini" "${settings[@]}"
  scene_launch='C:\Program Files\ORBA\Lancement.ini'
}

# vz.ini beside MajKRV: the two options of its main window.
scene_options() { # auto-start auto-download
  scene_write_1252 "$scene_korvane/vz.ini" "[Paramétrage]" "MajAuto=$1" "TélécharAuto=$2"
}

scene_start_korvane() { # folder of the orba.exe to start
  "$1/orba.exe" >/dev/null 2>&1 &
  scene_pids+=($!)
  scene_wait_window '^Korvane$' 20 >/dev/null
}

# Starts MajKRV as Korvane does: the launch settings file's path is the whole command line. Its
# temporary folder is the scene's own, so that what it cleans there at its start is the scene's.
scene_start_majkrv() {
  mkdir -p "$scene_dir/tmp"
  TMPDIR="$scene_dir/tmp" "$scene_korvane/MajKRV" "$scene_launch" >/dev/null 2>&1 &
  scene_majkrv=$!
  scene_pids+=("$scene_majkrv")
}
