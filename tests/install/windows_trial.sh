#!/usr/bin/env bash
# Tries the Windows installers of DIST under Wine, as a user would, each in a fresh Wine prefix
# of its own under WORK:
#
#   windows_trial.sh DIST WORK SIM SOURCE VERSION
#
#   SIM     tidelnk-sim (a Linux program), the organiser at the other end of the serial port
#   SOURCE  the checkout: tests/win32/dll_e2e.c and sim_relay.py, and include/
#
# For each of the 64-bit and the 32-bit installer (the 32-bit one skipped, and said, where
# Wine's 32-bit part is missing):
#   1. a silent install (/S) that adds the bin folder to PATH: per machine for the 64-bit
#      installer, per user for the 32-bit one; the install folder then holds the zip's files,
#      byte for byte, and the uninstaller, and a new process finds the bin folder on PATH;
#   2. with tidelnk.exe installed, `tidelnk --version` found through PATH, and `tidelnk dir`
#      against the sim; without it, tests/win32/dll_e2e.c against the installed TIDELNK.DLL;
#   3. a silent uninstall, after which the prefix's files and registry are as before the
#      install, less the user's settings file TIDELNK.INI, which the 64-bit uninstall keeps
#      and the 32-bit one removes (as /REMOVESETTINGS asks).
#
# The sim's pseudo-terminal is the prefix's COM33; COM1 to COM32 name a path that does not
# exist, so that nothing here reaches this machine's own serial ports.
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: windows_trial.sh DIST WORK SIM SOURCE VERSION" >&2; exit 2; }
dist=$(realpath "$1") work=$(realpath -m "$2") sim=$(realpath "$3") source=$(realpath "$4") version=$5
here=$(cd "$(dirname "$0")" && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TIDELNK_UI=none
# No window is needed (the install is silent) and none may wait for a click.
unset DISPLAY WAYLAND_DISPLAY
user=
failures=0

fail() {
  echo "FAIL $arch: $*"
  failures=$((failures + 1))
}

# A Linux path as Windows programs name it.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Runs a Windows program, ended with the prefix's other processes after SECONDS.  Then it
# waits until the prefix is at rest: every process gone and the registry saved.
in_wine() {
  local seconds=$1 status=0
  shift
  timeout --kill-after=5 "$seconds" wine "$@" || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "   wine $1 took longer than ${seconds}s"
    wineserver -k || true
  fi
  timeout 60 wineserver -w || wineserver -k || true
  return "$status"
}

# A fresh prefix with the trial's serial ports, at rest.
make_prefix() {
  rm -rf "$WINEPREFIX" "$ports"
  mkdir -p "$ports"
  timeout 300 wineboot --init </dev/null >>"$log" 2>&1
  timeout 60 wineserver -w
  # The prefix's user, as Wine named the profile folder.
  user=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public -printf '%f\n' | head -1)
  [ -n "$user" ] || { echo "   no user's folder in the new prefix"; return 1; }
  {
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
    for n in $(seq 1 32); do printf '"COM%s"="%s/absent"\n' "$n" "$ports"; done
    printf '"COM33"="%s/com33"\n' "$ports"
  } >"$dir/ports.reg"
  in_wine 120 regedit "$dir/ports.reg" </dev/null >>"$log" 2>&1
}

# The organiser, serving ROOT on COM33; its control lines come from the coprocess's input.
start_sim() {
  coproc SIM { exec "$sim" --root "$1" --link "$ports/com33" --unpaced 2>>"$log"; }
  local device
  read -r -t 30 device <&"${SIM[0]}" || true
  [ -n "$device" ] || { fail "the sim did not start"; return 1; }
}

stop_sim() {
  if [ -n "${SIM_PID:-}" ]; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
}

# tidelnk.exe as installed: found through PATH, and listing the sim's files.
try_tool() {
  local bin=$1 root=$dir/root
  local out
  out=$(in_wine 120 cmd /c tidelnk --version </dev/null 2>>"$log" | tr -d '\r') || fail "tidelnk --version failed: $out"
  [ "$out" = "tidelnk $version" ] || fail "tidelnk --version says \"$out\", not \"tidelnk $version\""
  mkdir -p "$root" "$dir/config"
  printf 'Seeds to sow in March.\r\n' >"$root/MEMO.TXT"
  head -c 3000 /dev/urandom >"$root/PLAN.BIN"
  local status=0 config
  config=$(windows_path "$dir/config")
  # The settings in a folder of the trial's own, outside the prefix: a model is chosen first.
  TIDELNK_CONFIG_DIR=$config in_wine 120 "$bin\\tidelnk.exe" config --model zr5000 </dev/null >>"$log" 2>&1 ||
    fail "tidelnk config --model zr5000 failed (see $log)"
  start_sim "$root" || return 0
  TIDELNK_CONFIG_DIR=$config \
    in_wine 120 "$bin\\tidelnk.exe" --device COM33 dir </dev/null >"$dir/dir.out" 2>"$dir/dir.err" || status=$?
  stop_sim
  [ "$status" -eq 0 ] || fail "tidelnk dir exited with $status: $(cat "$dir/dir.err")"
  for name in MEMO.TXT PLAN.BIN; do
    grep -q "$name" "$dir/dir.out" || fail "tidelnk dir does not list $name: $(cat "$dir/dir.out")"
  done
  echo "   tidelnk.exe: --version through PATH, and dir against the sim"
}

# The installed TIDELNK.DLL, loaded by tests/win32/dll_e2e.c (every export, and transfers
# of both command sets with the sim).
try_dll() {
  local dll=$1 compiler
  [ "$arch" = win64 ] && compiler=x86_64-w64-mingw32-gcc || compiler=i686-w64-mingw32-gcc
  "$compiler" -O2 -I "$source/include" "$source/tests/win32/dll_e2e.c" -o "$dir/dll_e2e.exe" >>"$log" 2>&1 ||
    { fail "dll_e2e.c does not build (log: $log)"; return 0; }
  local status=0
  # The prefix's wineserver, started here with its output in a file of its own: the relay's
  # way of ending makes it dump its objects (some 40 MB), which is kept only when this fails.
  wineserver -p5 >"$dir/wineserver.log" 2>&1
  timeout 600 python3 "$source/tests/win32/sim_relay.py" "$sim" "$ports" "$here/wine_in_prefix" "$WINEPREFIX" \
    "$dir/dll_e2e.exe" "$dll" </dev/null >"$dir/dll_e2e.log" 2>&1 || status=$?
  timeout 60 wineserver -w || wineserver -k || true
  if [ "$status" -ne 0 ]; then
    fail "dll_e2e against the installed TIDELNK.DLL: status $status"
    grep FAIL "$dir/dll_e2e.log" | head -20
  else
    rm -f "$dir/wineserver.log"
    echo "   TIDELNK.DLL (no tidelnk.exe in this build): dll_e2e's exports and transfers with the sim"
  fi
  # Its scratch folder in the prefix's temporary folder is the trial's, not the installer's.
  find "$WINEPREFIX/drive_c/users" -maxdepth 5 -type d -name 'tidelnk-e2e-*' -exec rm -rf {} +
}

# One installer in a prefix of its own: MODE is AllUsers or CurrentUser; SETTINGS keep or remove.
trial() {
  arch=$1
  local mode=$2 settings=$3
  local setup=$dist/tidelnk-$version-$arch-setup.exe zip=$dist/tidelnk-$version-$arch.zip
  dir=$work/$arch ports=$work/$arch/ports log=$work/$arch.log
  export WINEPREFIX=$dir/prefix WINEARCH=$arch
  local started=$SECONDS
  echo "== Windows trial, $arch: $(basename "$setup") under Wine (log: $log)"
  [ -f "$setup" ] && [ -f "$zip" ] || { fail "no $setup or $zip"; return; }
  mkdir -p "$dir"
  : >"$log"
  make_prefix || { fail "no Wine prefix (log: $log)"; return; }
  python3 "$here/wine_prefix_state.py" "$WINEPREFIX" >"$dir/before.state"

  local folder=tidelnk instdir windir
  [ "$arch" = win64 ] || folder=tidelnk-$arch
  if [ "$mode" = AllUsers ]; then
    instdir="$WINEPREFIX/drive_c/Program Files/$folder" windir="C:\\Program Files\\$folder"
  else
    instdir="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/$folder"
    windir="C:\\users\\$user\\AppData\\Local\\Programs\\$folder"
  fi
  in_wine 300 "$setup" /S "/$mode" /PATH </dev/null >>"$log" 2>&1 || { fail "the install exited with $?"; return; }
  [ -f "$instdir/uninstall.exe" ] || { fail "no uninstaller in $windir"; return; }
  # The install folder holds the zip's files, byte for byte.
  rm -rf "$dir/zip"
  mkdir -p "$dir/zip"
  python3 -m zipfile -e "$zip" "$dir/zip"
  diff -r -x uninstall.exe "$dir/zip/tidelnk-$version-$arch" "$instdir" >"$dir/zip.diff" ||
    fail "the install folder and the zip differ: $(cat "$dir/zip.diff")"
  local path
  path=$(in_wine 60 cmd /c echo %PATH% </dev/null 2>>"$log" | tr -d '\r')
  grep -qiF ";$windir\\bin" <<<";$path" || fail "$windir\\bin is not on PATH: $path"

  if [ -f "$instdir/bin/tidelnk.exe" ]; then
    try_tool "$windir\\bin"
  else
    try_dll "$windir\\bin\\TIDELNK.DLL"
  fi

  # The user's settings, as the library keeps them.
  local ini="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/TIDELNK.INI"
  printf '[I/O]\r\nComPort=3\r\n[Organizer]\r\nOrganizerModel=1\r\n' >"$ini"
  # The uninstaller runs from a copy outside the prefix, as NSIS runs it from a copy in the
  # temporary folder (which Windows removes at its next start); _?= names the install folder.
  mkdir -p "$dir/uninstaller"
  cp "$instdir/uninstall.exe" "$dir/uninstaller/"
  local options=(/S "/$mode")
  [ "$settings" = remove ] && options+=(/REMOVESETTINGS)
  # _?= takes the rest of the command line, blanks and all, unquoted: cmd passes it on so.
  in_wine 300 cmd /c "$(windows_path "$dir/uninstaller/uninstall.exe") ${options[*]} _?=$windir" </dev/null >>"$log" 2>&1 ||
    fail "the uninstall exited with $?"
  python3 "$here/wine_prefix_state.py" "$WINEPREFIX" >"$dir/after.state"
  if [ "$settings" = keep ]; then
    [ -f "$ini" ] && grep -q 'OrganizerModel=1' "$ini" || fail "the uninstall removed the user's settings"
    rm -f "$ini"
    grep -vxF "file drive_c/users/$user/AppData/Roaming/TIDELNK.INI" "$dir/after.state" >"$dir/after.less-settings"
    mv "$dir/after.less-settings" "$dir/after.state"
  else
    [ ! -e "$ini" ] || fail "the uninstall kept the settings that /REMOVESETTINGS asked it to remove"
  fi
  diff "$dir/before.state" "$dir/after.state" >"$dir/left.diff" ||
    fail "the uninstall left the prefix changed (< before, > after):
$(head -40 "$dir/left.diff")"
  echo "   $arch trial: $((SECONDS - started)) s"
}

# The user's PATH as a per-user install with /PATH leaves it, and as the uninstall gives it
# back, from each PATH of a table, in the prefix of the last trial (at rest, as before it).
# The uninstaller is given no mode: it finds that the install was the user's, as README says.
# A persistent wineserver saves each program its start.
user_path() {
  wine reg query 'HKCU\Environment' /v Path 2>/dev/null </dev/null | tr -d '\r' |
    sed -n 's/^ *Path *REG_[A-Z_]* *//p' | grep . || echo '(none)'
}
path_cases() {
  local setup=$1 windir="C:\\users\\$user\\AppData\\Local\\Programs\\tidelnk"
  local entry="$windir\\bin" instdir="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/tidelnk"
  local long
  long="C:\\$(head -c 1100 /dev/zero | tr '\0' 'x')"
  local started=$SECONDS
  # PATH before | after the install | after the uninstall: "@" is the install's bin folder,
  # "#" the same in capitals (there already: neither added nor taken out).
  local cases=(
    '(none)|@|(none)'
    'C:\a b;C:\c|C:\a b;C:\c;@|C:\a b;C:\c'
    'C:\a;|C:\a;@;|C:\a;'
    '#;C:\a|#;C:\a|#;C:\a'
    "$long|$long|$long"
  )
  wineserver -p >>"$log" 2>&1
  local row before installed removed got
  for row in "${cases[@]}"; do
    IFS='|' read -r before installed removed <<<"$row"
    before=${before//@/"$entry"} installed=${installed//@/"$entry"} removed=${removed//@/"$entry"}
    before=${before//#/"${entry^^}"} installed=${installed//#/"${entry^^}"} removed=${removed//#/"${entry^^}"}
    if [ "$before" = '(none)' ]; then
      wine reg delete 'HKCU\Environment' /v Path /f </dev/null >>"$log" 2>&1 || true
    else
      wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$before" /f </dev/null >>"$log" 2>&1
    fi
    timeout 120 wine "$setup" /S /CurrentUser /PATH </dev/null >>"$log" 2>&1 || fail "the install from PATH ${before:0:40} exited with $?"
    got=$(user_path)
    [ "$got" = "$installed" ] || fail "from PATH ${before:0:60}: the install made it ${got:0:60}, not ${installed:0:60}"
    cp "$instdir/uninstall.exe" "$dir/uninstaller/"
    timeout 120 wine cmd /c "$(windows_path "$dir/uninstaller/uninstall.exe") /S _?=$windir" </dev/null >>"$log" 2>&1 ||
      fail "the uninstall from PATH ${before:0:40} exited with $?"
    got=$(user_path)
    [ "$got" = "$removed" ] || fail "from PATH ${before:0:60}: the uninstall made it ${got:0:60}, not ${removed:0:60}"
  done
  wineserver -k || true
  timeout 60 wineserver -w || true
  echo "   PATH cases: ${#cases[@]}, $((SECONDS - started)) s"
}

# At the end, however it comes: the sim, and whatever still runs in the trial's prefixes.
cleanup() {
  stop_sim
  local prefix
  for prefix in "$work"/win*/prefix; do
    if [ -d "$prefix" ]; then WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; fi
  done
}
trap cleanup EXIT
mkdir -p "$work"
trial win64 AllUsers keep
[ "$failures" -ne 0 ] || path_cases "$dist/tidelnk-$version-win64-setup.exe"
if dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
  trial win32 CurrentUser remove
else
  echo "== Windows trial, win32: skipped: Wine's 32-bit part (wine32:i386) is not installed"
fi
if [ "$failures" -ne 0 ]; then
  echo "== Windows trial: $failures failures, in $SECONDS s"
  exit 1
fi
echo "== Windows trial: passed in $SECONDS s"
