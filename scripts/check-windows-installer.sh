#!/usr/bin/env bash
# Installs the Windows installer silently under Wine, for all users and for
# the current user, checks the programs, the Start-menu entry and the
# Add/Remove Programs entry, runs the installed CLI, then uninstalls silently
# and checks that all of it is gone.
#   scripts/check-windows-installer.sh [WINDOWS_BUILD]      (default build-windows)
set -euo pipefail

winbuild=$(realpath -m "${1:-build-windows}")
setup=$(ls "$winbuild"/dist/relaycard-setup-*.exe 2>/dev/null | head -n 1 || true)
[ -n "$setup" ] || { echo "check-windows-installer: no installer in $winbuild/dist (make windows)" >&2; exit 1; }

export WINEPREFIX="$winbuild/wine-installer" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1
fi
setsid wineserver -f -p </dev/null >/dev/null 2>&1 &
wine wineboot </dev/null >/dev/null 2>&1

c="$WINEPREFIX/drive_c"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\RelayCard'
fail() { echo "check-windows-installer: $*" >&2; exit 1; }
# An uninstaller copies itself away and returns at once; wait for its work.
wait_gone() { for _ in $(seq 60); do [ -e "$1" ] || return 0; sleep 0.5; done; return 1; }

check_mode() {
  local mode=$1 hive=$2 dir=$3 menu=$4
  local started=$SECONDS
  wine "$setup" /S "/$mode" </dev/null >/dev/null 2>&1 || fail "/$mode: the installer failed"
  for f in relaycard.exe relaycard-cli.exe uninstall.exe; do
    [ -f "$dir/$f" ] || fail "/$mode: $dir/$f was not installed"
  done
  [ -f "$menu/Relay Card Configuration.lnk" ] || fail "/$mode: no Start-menu entry in $menu"
  wine reg query "$hive\\$uninstall_key" /v UninstallString >/dev/null 2>&1 ||
    fail "/$mode: no Add/Remove Programs entry in $hive"
  local installed=$((SECONDS - started))
  # The installed CLI runs on its own (no DLLs beside it).
  wine "$dir/relaycard-cli.exe" --help </dev/null 2>/dev/null | grep -q poll ||
    fail "/$mode: the installed relaycard-cli.exe did not run"
  started=$SECONDS
  wine "$dir/uninstall.exe" "/$mode" /S </dev/null >/dev/null 2>&1 || fail "/$mode: the uninstaller failed"
  wait_gone "$dir" || fail "/$mode: $dir is still there after uninstalling"
  [ ! -e "$menu/Relay Card Configuration.lnk" ] || fail "/$mode: the Start-menu entry stayed"
  ! wine reg query "$hive\\$uninstall_key" >/dev/null 2>&1 || fail "/$mode: the Add/Remove Programs entry stayed"
  echo "check-windows-installer: /$mode installs in ${installed} s into ${dir#"$c/"}, uninstalls in $((SECONDS - started)) s: ok"
}

user=$(whoami)
check_mode AllUsers HKLM "$c/Program Files/RelayCard" "$c/ProgramData/Microsoft/Windows/Start Menu/Programs"
check_mode CurrentUser HKCU "$c/users/$user/AppData/Local/Programs/RelayCard" \
  "$c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
