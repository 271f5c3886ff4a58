#!/usr/bin/env bash
# make demo: the tool against the card simulator on a pseudo-terminal.
# Usage: scripts/demo.sh BUILD_DIR [simulator options, e.g. --modbus-only]
# COM1 is pointed at the simulator. With a display the window opens; without
# one the command-line tool polls the card instead.
set -euo pipefail

build=${1:-build}
shift || true
sim="$build/tools/relaycard-sim"
window="$build/app/relaycard"
cli="$build/cli/relaycard-cli"

if [ ! -x "$sim" ]; then
  echo "demo: $sim is missing; build first (make build)" >&2
  exit 1
fi

out=$(mktemp -d "${TMPDIR:-/tmp}/relaycard-demo.XXXXXX")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$out"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$sim" "$@" >"$out/sim.out" 2>"$out/sim.err" &
sim_pid=$!

# The simulator prints its pty's slave path on its first line.
slave=
for _ in $(seq 50); do
  slave=$(head -n 1 "$out/sim.out" 2>/dev/null || true)
  [ -n "$slave" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "demo: the simulator stopped:" >&2
    cat "$out/sim.err" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$slave" ] || [ ! -e "$slave" ]; then
  echo "demo: the simulator gave no pseudo-terminal" >&2
  exit 1
fi
export RELAYCARD_COM1="$slave"
echo "demo: card simulator on $slave (COM1)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$window" ]; then
  echo "demo: opening the window; choose COM1 and press Polling"
  "$window"
else
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "demo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); polling with the command-line tool instead"
  else
    echo "demo: $window is not built; polling with the command-line tool instead"
  fi
  if [ ! -x "$cli" ]; then
    echo "demo: $cli is missing too" >&2
    exit 1
  fi
  "$cli" --port COM1 poll
fi
