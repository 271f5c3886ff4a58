#!/usr/bin/env bash
# The Windows window as an operator meets it on a clean Windows: the installer
# run silently under Wine in a fresh prefix (no MinGW or Qt DLL on any path),
# the installed window on a virtual X display against card simulators on COM
# ports mapped in Wine's registry, driven by real key presses (xdotool):
#   COM15 through "Other..." and a poll there; Find Card to its end and the
#   first card taken; Polling and Update All on COM1, the frames byte for byte
#   those of the native CLI's poll and update of the same settings; Save
#   Settings As (the file as the CLI's `poll --json`); Open Settings of a
#   changed file and Update All with it; E&XIT. Then the uninstaller, and a
#   check that the prefix holds no file and no registry entry of the program.
# Pictures of each step go to WINDOWS_BUILD/window-test/shots; the one after
# the poll is the README's docs/screenshot-windows.png.
#   scripts/test-windows-window.sh [WINDOWS_BUILD] [NATIVE_BUILD]
# Needs `make windows` and the native simulator and CLI.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
winbuild=$(realpath -m "${1:-build-windows}")
native=$(realpath -m "${2:-build}")
sim="$native/tools/relaycard-sim"
cli="$native/cli/relaycard-cli"
setup=$(ls "$winbuild"/dist/relaycard-setup-*.exe 2>/dev/null | head -n 1 || true)
[ -n "$setup" ] || { echo "test-windows-window: no installer in $winbuild/dist (make windows)" >&2; exit 1; }
for f in "$sim" "$cli"; do
  [ -x "$f" ] || { echo "test-windows-window: $f is missing (make build)" >&2; exit 1; }
done

run="$winbuild/window-test"
rm -rf "$run"
mkdir -p "$run/shots"
# A prefix of its own, made here: nothing of the build machine's on its paths.
unset WINEPATH
export WINEPREFIX="$run/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

pids=()
cleanup() {
  set +e
  wineserver -k 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { echo "test-windows-window: $*"; }
fail() {
  echo "test-windows-window: FAILED: $*" >&2
  shot failed || true
  for f in "$run"/sim*.err; do echo "--- $f" >&2; tail -n 20 "$f" >&2; done
  exit 1
}
shot() { import -window root "$run/shots/$1.png" 2>/dev/null; }

# ---- card simulators: COM1 and COM15 plain cards, COM2 a Modbus-only card;
# "ref" answers the native CLI, whose frames the window's must equal.
start_sim() {
  local name=$1
  shift
  "$sim" --trace "$@" </dev/null >"$run/sim$name.out" 2>"$run/sim$name.err" &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$run/sim$name.out" ] && break
    sleep 0.05
  done
  local pty
  pty=$(head -n 1 "$run/sim$name.out")
  [ -e "$pty" ] || fail "the simulator $name did not start"
  ln -sfn "$pty" "$run/com$name"
}
start_sim 1
start_sim 2 --modbus-only
start_sim 15
start_sim ref

# The frames a simulator received at a rate, one hex line each.
frames() { awk -v b="$2" '$2 == "<-" && $3 == b { $1 = $2 = $3 = ""; sub(/^ +/, ""); print }' "$run/sim$1.err"; }
count() { frames "$1" "$2" | grep -c -- "^$3" || true; }
# Waits until simulator $1 has received at $2 baud more than $4 frames that
# begin with the hex $3.
wait_frames() {
  for _ in $(seq 150); do
    [ "$(count "$1" "$2" "$3")" -gt "$4" ] && return 0
    sleep 0.2
  done
  return 1
}
poll_query="7E 30 30 50 30 30 33 41 4C 4C"  # ~00P003ALL
set_all="7E 30 30 53"                      # ~00S...
modbus_read="01 03 03 09 00 0C"

# ---- the prefix, the installer
started=$SECONDS
wineboot -i </dev/null >"$run/wineboot.log" 2>&1
wineserver -w
say "fresh Wine prefix in $((SECONDS - started)) s"
c="$WINEPREFIX/drive_c"
# Qt's dialog font is Tahoma, which Debian's Wine does not load by itself.
cp /usr/share/wine/fonts/*.ttf "$c/windows/Fonts/"
{
  echo 'REGEDIT4'
  echo
  echo '[HKEY_LOCAL_MACHINE\Software\Wine\Ports]'
  for com in 1 2 15; do echo "\"COM$com\"=\"$run/com$com\""; done
  echo
  # ClearType, as Windows has it from the start.
  echo '[HKEY_CURRENT_USER\Control Panel\Desktop]'
  echo '"FontSmoothing"="2"'
  echo '"FontSmoothingType"=dword:00000002'
} >"$run/setup.reg"
wine regedit /S "$(winepath -w "$run/setup.reg")" </dev/null
wineserver -w

# Wine's own windows/ and Temp aside, and the per-user programs folder, which
# Windows keeps for every program installed for one user.
snapshot() {
  (cd "$c" && find . -path ./windows -prune -o -path './users/*/Temp' -prune -o -path './users/*/AppData/Local/Programs' \
    -o -print | sort) >"$run/$1.files"
  grep -ih 'relaycard' "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" | grep -v 'Wine\\\\Ports' >"$run/$1.reg" || true
}
snapshot before
started=$SECONDS
wine "$setup" /S /CurrentUser </dev/null >/dev/null 2>&1 || fail "the installer failed"
wineserver -w
user=$(whoami)
dir="$c/users/$user/AppData/Local/Programs/RelayCard"
for f in relaycard.exe relaycard-cli.exe uninstall.exe; do
  [ -f "$dir/$f" ] || fail "$dir/$f was not installed"
done
say "installed for the current user in $((SECONDS - started)) s"

# ---- the window on a virtual display, framed by a Wine desktop
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
setsid wineserver -f -p </dev/null >/dev/null 2>&1 &
wine wineboot </dev/null >/dev/null 2>&1

# Every letter of the window's fonts leaves ink under each font smoothing a
# Windows user can choose: off, greyscale, ClearType (kept for the window).
cmake --build "$winbuild" --target relaycard-font-check >"$run/font-check-build.log" 2>&1 \
  || fail "the font check did not build: $(tail -n 20 "$run/font-check-build.log")"
for smoothing in "0 0" "2 1" "2 2"; do
  read -r on type <<<"$smoothing"
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"FontSmoothing"="%s"\n"FontSmoothingType"=dword:%08x\n' \
    "$on" "$type" >"$run/smoothing.reg"
  wine regedit /S "$(winepath -w "$run/smoothing.reg")" </dev/null
  wine "$winbuild/app/relaycard-font-check.exe" </dev/null >"$run/font-check-$on$type.log" 2>/dev/null \
    || fail "font smoothing $on, type $type: $(cat "$run/font-check-$on$type.log")"
done
say "the window's fonts draw every letter with font smoothing off, greyscale and ClearType"

wine explorer /desktop=relaycard,1024x768 "$dir/relaycard.exe" </dev/null >"$run/wine.log" 2>&1 &
pids+=($!)
desktop=
for _ in $(seq 100); do
  desktop=$(xdotool search --name "relaycard - Wine desktop" 2>/dev/null | head -n 1 || true)
  [ -n "$desktop" ] && break
  sleep 0.2
done
[ -n "$desktop" ] || fail "no Wine desktop appeared: $(cat "$run/wine.log")"
for _ in $(seq 100); do pgrep -f 'RelayCard/relaycard.exe' >/dev/null && break; sleep 0.2; done
sleep 4
shot start
# No window manager gives the desktop the keyboard: a click on an empty spot
# of the window (centred; the spot lies between the COM list and the relay
# table) does, and leaves the focus on the COM list, the first in the tab order.
xdotool mousemove --window "$desktop" $((512 - 205)) $((384 - 150)) click 1
sleep 0.5
key() { xdotool key --delay 120 "$@"; sleep 0.4; }
type_text() { xdotool type --delay 40 "$1"; sleep 0.3; }

# ---- COM15 through "Other...", then a poll there
key End
sleep 1
shot other-dialog
type_text COM15
key Return
key alt+p
wait_frames 15 2400 "$poll_query" 0 || fail "Polling after choosing COM15 through Other... sent nothing to COM15"
say "COM15 chosen through Other... and polled"

# ---- Find Card over every port of the list, the first card taken
# Menus by their letters, a pause for the menu to open. Alt+O is the hidden
# port toggle's too, so the Operation menu is reached from File with Right.
menu() { key "alt+$1"; sleep 0.8; key "$2"; }
key alt+f
sleep 0.8
key Right
sleep 0.8
shot operation-menu
key f
wait_frames 1 2400 "$poll_query" 0 || fail "Find Card sent no query to COM1"
wait_frames 2 9600 "$modbus_read" 0 || fail "Find Card read no Modbus card on COM2"
sleep 4  # the ports without a card time out
shot find-card
key Return
sleep 1
for com in 1 2 15; do
  [ "$(count "$com" 2400 "$set_all")" -eq 0 ] || fail "Find Card wrote to COM$com"
done
say "Find Card ended with its results; COM1 taken"

# ---- Polling and Update All on COM1, byte for byte the native CLI's
polls=$(count 1 2400 "$poll_query")
key alt+p
wait_frames 1 2400 "$poll_query" "$polls" || fail "Polling after Find Card sent nothing to COM1 (the window took no input)"
sleep 2
shot polled
"$cli" --port "$run/comref" poll --json >"$run/card.json" 2>>"$run/cli.log" || fail "the native CLI's poll failed"
"$cli" --port "$run/comref" update "$run/card.json" >>"$run/cli.log" 2>&1 || fail "the native CLI's update failed"
key alt+u
wait_frames 1 2400 "$set_all" 0 || fail "Update All sent no set-all frame to COM1"
want=$(frames ref 2400 | grep -- "^$set_all" | tail -n 1)
got=$(frames 1 2400 | grep -- "^$set_all" | tail -n 1)
[ "$got" = "$want" ] || fail "Update All sent $got; the native CLI sends $want"
say "Polling and Update All on COM1: $(frames 1 2400 | grep -c .) text frames, the set-all frame the CLI's: $got"

# ---- Save Settings As, then Open Settings of a changed copy and Update All
menu f s
sleep 1
shot save-dialog
type_text "Z:$run/saved.json"
key Return
for _ in $(seq 50); do [ -s "$run/saved.json" ] && break; sleep 0.2; done
python3 - "$run/saved.json" "$run/card.json" <<'EOF' || fail "Save Settings As wrote no file equal to the CLI's poll --json"
import json, sys
saved, card = (json.load(open(p)) for p in sys.argv[1:])
sys.exit(saved != card)
EOF
python3 - "$run/card.json" "$run/changed.json" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
d["shutdown_delay"] = 222
d["relay1"]["source"] = 5
json.dump(d, open(sys.argv[2], "w"), indent=2)
EOF
menu f o
sleep 1
type_text "Z:$run/changed.json"
key Return
sleep 1
sets=$(count 1 2400 "$set_all")
"$cli" --port "$run/comref" update "$run/changed.json" >>"$run/cli.log" 2>&1 || fail "the native CLI's update of the changed file failed"
key alt+u
wait_frames 1 2400 "$set_all" "$sets" || fail "Update All after Open Settings sent nothing"
want=$(frames ref 2400 | grep -- "^$set_all" | tail -n 1)
got=$(frames 1 2400 | grep -- "^$set_all" | tail -n 1)
[ "$got" = "$want" ] || fail "Update All after Open Settings sent $got; the native CLI sends $want"
shot opened-and-updated
say "Save Settings As wrote the CLI's document; Open Settings and Update All sent $got"

# ---- E&XIT, and the README's picture
menu f x
for _ in $(seq 50); do pgrep -f 'RelayCard/relaycard.exe' >/dev/null || break; sleep 0.2; done
! pgrep -f 'RelayCard/relaycard.exe' >/dev/null || fail "the window did not close on E&XIT"
# The main window with its frame, centred on the desktop.
convert "$run/shots/polled.png" -crop 822x466+101+142 +repage "$repo/docs/screenshot-windows.png"

# ---- uninstall; nothing of the program may stay
wineserver -k 2>/dev/null || true
started=$SECONDS
wine "$dir/uninstall.exe" /CurrentUser /S </dev/null >/dev/null 2>&1 || fail "the uninstaller failed"
for _ in $(seq 60); do [ -e "$dir" ] || break; sleep 0.5; done
wineserver -w
# The history of writes the window kept is the user's data: an uninstall leaves it.
history=$(echo "$c"/users/*/AppData/Local/relaycard)
[ -s "$history/write-history.json" ] || fail "the window kept no history of its writes"
rm -rf "$history"
snapshot after
diff -u "$run/before.files" "$run/after.files" >"$run/files.diff" || fail "files left or lost by install and uninstall: $(cat "$run/files.diff")"
diff -u "$run/before.reg" "$run/after.reg" >"$run/reg.diff" || fail "registry entries left: $(cat "$run/reg.diff")"
say "uninstalled in $((SECONDS - started)) s: no file under drive_c and no registry entry naming the program is left"
