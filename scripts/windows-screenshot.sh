#!/usr/bin/env bash
# Runs the Windows window program under Wine on a virtual X display, with COM1
# on the Linux card simulator, presses Polling and saves a picture of it.
#   scripts/windows-screenshot.sh [WINDOWS_BUILD] [NATIVE_BUILD] [OUT.png]
# Defaults: build-windows, build, docs/screenshot-windows.png. Needs
# `make windows` and the native simulator (cmake --build build --target relaycard-sim).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
winbuild=$(realpath -m "${1:-build-windows}")
native=$(realpath -m "${2:-build}")
out=$(realpath -m "${3:-$repo/docs/screenshot-windows.png}")
exe="$winbuild/dist/relaycard.exe"
sim="$native/tools/relaycard-sim"
for f in "$exe" "$sim"; do
  [ -x "$f" ] || { echo "windows-screenshot: $f is missing (make windows; make build)" >&2; exit 1; }
done

export WINEPREFIX="$winbuild/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
run=$(mktemp -d "${TMPDIR:-/tmp}/relaycard-shot.XXXXXX")
sim_pid= xvfb_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  for pid in $sim_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows-screenshot: making a Wine prefix in $WINEPREFIX"
  wineboot -i </dev/null >"$run/wineboot.log" 2>&1
fi
# Qt's dialog font is Tahoma, which Debian's Wine does not load from fonts-wine
# by itself; without it a serif font stands in.
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"

"$sim" >"$run/sim.out" 2>"$run/sim.err" &
sim_pid=$!
pty=
for _ in $(seq 50); do
  pty=$(head -n 1 "$run/sim.out" 2>/dev/null || true)
  [ -n "$pty" ] && break
  sleep 0.1
done
[ -n "$pty" ] || { echo "windows-screenshot: the simulator gave no pseudo-terminal" >&2; exit 1; }
# Wine maps COM ports from the registry; a link that stays put across runs.
ln -sfn "$pty" "$run/com1"
wineserver -k 2>/dev/null || true
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$run/com1" /f >/dev/null 2>&1
# ClearType, as Windows has it from the start. Wine's default is no smoothing,
# and its monochrome hinting drops the capital I of the caption fonts.
wine reg add 'HKCU\Control Panel\Desktop' /v FontSmoothing /t REG_SZ /d 2 /f >/dev/null 2>&1
wine reg add 'HKCU\Control Panel\Desktop' /v FontSmoothingType /t REG_DWORD /d 2 /f >/dev/null 2>&1
wineserver -w

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x600x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
sleep 1
# A server of our own, away from any terminal, that the simulator's pty is not.
setsid wineserver -f -p </dev/null >/dev/null 2>&1 &
wine wineboot </dev/null >/dev/null 2>&1

# A Wine desktop draws the window frame (Xvfb has no window manager).
desktop_width=860 desktop_height=520
wine explorer /desktop=relaycard,${desktop_width}x${desktop_height} "$exe" </dev/null >"$run/wine.log" 2>&1 &
desktop=
for _ in $(seq 100); do
  desktop=$(xdotool search --name "relaycard - Wine desktop" 2>/dev/null | head -n 1 || true)
  [ -n "$desktop" ] && break
  sleep 0.2
done
[ -n "$desktop" ] || { echo "windows-screenshot: no Wine desktop appeared" >&2; cat "$run/wine.log" >&2; exit 1; }
sleep 4
# Xvfb has no window manager to give the window the keyboard: a click on an
# empty spot of it does (the window is centred on the desktop; the spot lies
# between the COM port box and the relay table), then Alt+P presses "&Polling".
xdotool mousemove --window "$desktop" $((desktop_width / 2 - 205)) $((desktop_height / 2 - 150)) click 1
sleep 0.5
xdotool key alt+p
sleep 4
import -window "$desktop" "$out"
echo "windows-screenshot: $out"
