#!/usr/bin/env bash
# Installs the Windows installer silently under Wine and checks what Windows
# and its administrators see:
#  - with no choice given it installs for the current user; /AllUsers and
#    /CurrentUser install where they say;
#  - the programs, the Start-menu entry and a complete Add/Remove Programs
#    entry (name, version, publisher, icon, size, no modify or repair, the
#    uninstall commands), the installed CLI runs;
#  - an upgrade in place: the installer of the last release (its script from
#    git, built around stand-in programs) installed for all users, then this
#    one run with no choice: one entry, of this version, the new files, a file
#    the user kept in the folder still there;
#  - the uninstaller, run as Add/Remove Programs' quiet command, removes all
#    of it and keeps only what the user put there.
#   scripts/check-windows-installer.sh [WINDOWS_BUILD]      (default build-windows)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
winbuild=$(realpath -m "${1:-build-windows}")
version=$(sed -n 's/^project(relaycard VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
setup=$winbuild/dist/relaycard-setup-$version.exe
[ -f "$setup" ] || { echo "check-windows-installer: no $setup (make windows)" >&2; exit 1; }
# The last release's installer script (2.2's), built as version 2.1 so that the
# entry's change of version shows.
previous_release=8e18f59

run=$winbuild/installer-check
rm -rf "$run"
mkdir -p "$run"
unset WINEPATH
export WINEPREFIX="$run/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot -i </dev/null >"$run/wineboot.log" 2>&1
wineserver -w
setsid wineserver -f -p </dev/null >/dev/null 2>&1 &
wine wineboot </dev/null >/dev/null 2>&1

c="$WINEPREFIX/drive_c"
user=$(whoami)
all_dir="$c/Program Files/RelayCard"
all_menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs"
user_dir="$c/users/$user/AppData/Local/Programs/RelayCard"
user_menu="$c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\RelayCard'
fail() { echo "check-windows-installer: FAILED: $*" >&2; exit 1; }
say() { echo "check-windows-installer: $*"; }
# An uninstaller copies itself away and returns at once; wait for its work.
wait_gone() { for _ in $(seq 60); do [ -e "$1" ] || return 0; sleep 0.5; done; return 1; }

# The uninstall entry's value NAME in HIVE, empty when there is none.
value() {
  { wine reg query "$1\\$uninstall_key" /v "$2" </dev/null 2>/dev/null || true; } | tr -d '\r' |
    awk -v n="$2" '$1 == n { sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+/, ""); print }'
}
entries() {  # how many hives hold the entry
  local n=0
  for hive in HKLM HKCU; do wine reg query "$hive\\$uninstall_key" </dev/null >/dev/null 2>&1 && n=$((n + 1)); done
  echo $n
}

check_installed() {  # WHAT HIVE DIR MENU
  local what=$1 hive=$2 dir=$3 menu=$4
  for f in relaycard.exe relaycard-cli.exe; do
    cmp -s "$winbuild/dist/$f" "$dir/$f" || fail "$what: $dir/$f is not this build's"
  done
  [ -f "$dir/uninstall.exe" ] || fail "$what: no uninstaller in $dir"
  [ -f "$menu/Relay Card Configuration.lnk" ] || fail "$what: no Start-menu entry in $menu"
  [ "$(entries)" = 1 ] || fail "$what: $(entries) Add/Remove Programs entries, not one"
  local windir want got
  windir=$(winepath -w "$dir")
  local -A want_values=(
    [DisplayName]="Relay Card Configuration"
    [DisplayVersion]="$version"
    [Publisher]="$(sed -n 's/^!define PUBLISHER "\(.*\)"$/\1/p' "$winbuild/product.nsh")"
    [DisplayIcon]="$windir\\relaycard.exe,0"
    [InstallLocation]="$windir"
    [NoModify]=0x1
    [NoRepair]=0x1
  )
  for name in "${!want_values[@]}"; do
    got=$(value "$hive" "$name")
    [ "$got" = "${want_values[$name]}" ] || fail "$what: $hive $name is \"$got\", not \"${want_values[$name]}\""
  done
  got=$(value "$hive" UninstallString)
  case "$got" in "\"$windir\\uninstall.exe\" /"*) ;; *) fail "$what: UninstallString is \"$got\"" ;; esac
  got=$(value "$hive" QuietUninstallString)
  case "$got" in "\"$windir\\uninstall.exe\" /"*" /S") ;; *) fail "$what: QuietUninstallString is \"$got\"" ;; esac
  # The size Windows shows, in KiB: what lies in the folder.
  got=$(($(value "$hive" EstimatedSize)))
  want=$(($(du -cb "$dir"/* | tail -n 1 | cut -f1) / 1024))
  [ "$got" -ge $((want - 8)) ] && [ "$got" -le $((want + 8)) ] || fail "$what: EstimatedSize $got KiB; the folder holds $want KiB"
  # Read the whole help first: a reader that stops early (grep -q) breaks the
  # pipe, and the CLI rightly fails when its output could not be written.
  local help
  help=$(wine "$dir/relaycard-cli.exe" --help </dev/null 2>/dev/null) || fail "$what: the installed relaycard-cli.exe did not run"
  grep -q poll <<<"$help" || fail "$what: the installed relaycard-cli.exe printed no help"
}

uninstall() {  # WHAT HIVE DIR MENU: as Add/Remove Programs' quiet command
  local what=$1 hive=$2 dir=$3 menu=$4 command
  command=$(value "$hive" QuietUninstallString)
  local exe=${command%%\" *}
  exe=${exe#\"}
  # shellcheck disable=SC2086  # the switches are words
  wine "$exe" ${command#*\" } </dev/null >/dev/null 2>&1 || fail "$what: the uninstaller failed"
  for f in relaycard.exe relaycard-cli.exe uninstall.exe; do wait_gone "$dir/$f" || fail "$what: $dir/$f stayed"; done
  [ ! -e "$menu/Relay Card Configuration.lnk" ] || fail "$what: the Start-menu entry stayed"
  [ "$(entries)" = 0 ] || fail "$what: the Add/Remove Programs entry stayed"
  wine reg query "$hive\\Software\\RelayCard" </dev/null >/dev/null 2>&1 && fail "$what: $hive\\Software\\RelayCard stayed"
  return 0
}

# ---- each mode, and the default
for mode in "" /AllUsers /CurrentUser; do
  case $mode in
    /AllUsers) hive=HKLM dir=$all_dir menu=$all_menu ;;
    *) hive=HKCU dir=$user_dir menu=$user_menu ;;
  esac
  what=${mode:-"no choice"}
  started=$SECONDS
  # shellcheck disable=SC2086  # no word when no choice is given
  wine "$setup" /S $mode </dev/null >/dev/null 2>&1 || fail "$what: the installer failed"
  [ -f "$dir/relaycard.exe" ] || fail "$what: nothing installed in ${dir#"$c/"}"
  check_installed "$what" "$hive" "$dir" "$menu"
  installed=$((SECONDS - started))
  started=$SECONDS
  uninstall "$what" "$hive" "$dir" "$menu"
  [ ! -e "$dir" ] || fail "$what: $dir stayed"
  say "$what: installed in ${installed} s into ${dir#"$c/"} with a complete Add/Remove Programs entry in $hive, uninstalled in $((SECONDS - started)) s: ok"
done

# ---- the last release's installer, then this one over it
git -C "$repo" cat-file -e "$previous_release:packaging/windows/relaycard.nsi" 2>/dev/null ||
  fail "the history lacks commit $previous_release, the last release's installer script (a shallow clone?)"
mkdir -p "$run/previous"
git -C "$repo" show "$previous_release:packaging/windows/relaycard.nsi" >"$run/previous/relaycard.nsi"
for f in relaycard.exe relaycard-cli.exe; do echo "$f of the last release" >"$run/previous/$f"; done
makensis -V1 -DVERSION=2.1 -DDIST="$run/previous" -DICON="$winbuild/relaycard.ico" \
  -DOUTFILE="$run/previous/relaycard-setup-2.1.exe" "$run/previous/relaycard.nsi" || fail "the last release's installer did not build"
wine "$run/previous/relaycard-setup-2.1.exe" /S /AllUsers </dev/null >/dev/null 2>&1 || fail "the last release's installer failed"
[ "$(value HKLM DisplayVersion)" = 2.1 ] || fail "the last release's installer made no entry"
echo "settings the user saved here" >"$all_dir/my-card.json"
started=$SECONDS
wine "$setup" /S </dev/null >/dev/null 2>&1 || fail "upgrade: the installer failed"
[ ! -e "$user_dir" ] || fail "upgrade: installed for the current user beside the all-users install"
check_installed upgrade HKLM "$all_dir" "$all_menu"
[ "$(cat "$all_dir/my-card.json")" = "settings the user saved here" ] || fail "upgrade: the user's file in the folder was lost"
say "upgrade over the last release's installer in $((SECONDS - started)) s: one entry, now $version, the new files, the user's file kept"
uninstall upgrade HKLM "$all_dir" "$all_menu"
[ -f "$all_dir/my-card.json" ] || fail "uninstall: the user's file in the folder was removed"
say "uninstalled after the upgrade: the user's file kept, nothing else left"
