#!/usr/bin/env bash
# Runs the Windows build's tests under Wine against Linux card simulators.
#   scripts/test-windows.sh WIN_BUILD_DIR SIMULATOR [NATIVE_CLI]
# Each simulator sits on a pseudo-terminal behind a stable symlink, and Wine's
# registry maps a COM port to that symlink (tests/windows/test_ports.h lists
# them; each simulator's trace is kept in WIN_BUILD_DIR/wine-run); then the
# TLS ports against ser2net (scripts/test-windows-tls.sh). With NATIVE_CLI, a poll through Wine is timed against the same poll
# run natively.
set -euo pipefail

win_build=$(realpath "${1:?Windows build directory}")
simulator=$(realpath -m "${2:?path of the Linux relaycard-sim}")
native_cli=${3:-}
[ -z "$native_cli" ] || [ -x "$native_cli" ] || { echo "no native relaycard-cli at $native_cli" >&2; exit 2; }
[ -x "$simulator" ] || { echo "no simulator at $simulator" >&2; exit 2; }

# A prefix per build tree: the COM mapping is per prefix, so two trees testing
# at once must not share one.
export WINEPREFIX=${RELAYCARD_WINEPREFIX:-$win_build/wine-prefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
run_dir=$win_build/wine-run
rm -rf "$run_dir"
mkdir -p "$run_dir"

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

sim_pids=()
server_pid=
cleanup() {
  set +e
  [ -n "$server_pid" ] && { wineserver -k 2>/dev/null; wait "$server_pid" 2>/dev/null; }
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server is started here, not by the first program: this way it is not a
# child of a test (whose output pipe it would inherit, so ctest would wait for
# ever) and never takes a simulator's pty as its controlling terminal.
start_server() {
  wineserver -f -p </dev/null >>"$run_dir/wineserver.log" 2>&1 &
  server_pid=$!
  # The standing services (also started here, away from ctest's pipes).
  wine wineboot </dev/null >>"$run_dir/wineboot.log" 2>&1
}
stop_server() {
  wineserver -k 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

setup_start=$(now)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix $WINEPREFIX"
  prefix_start=$(now)
  wineboot -i </dev/null >"$run_dir/wineboot-init.log" 2>&1
  wineserver -w
  echo "Wine prefix created in $(seconds_since "$prefix_start") s"
fi

# COM port -> simulator options; "absent" maps the port to a path where no
# device is. Keep in step with tests/windows/test_ports.h.
declare -A cards=(
  [1]=""                           # factory settings, never written
  [2]=""                           # update round trips
  [3]="--text-only"
  [4]="--modbus-only"
  [5]="--fault silent"
  [6]="absent"
  [7]="--fault close-mid-exchange"  # hangs up on the first request
  [8]=""                           # the CLI's update round trip
  [15]=""                          # a number above COM12, as USB adapters get
)
for com in "${!cards[@]}"; do
  link=$run_dir/com$com
  if [ "${cards[$com]}" = absent ]; then
    ln -s "$run_dir/absent-device" "$link"
    continue
  fi
  # shellcheck disable=SC2086  # the options are words
  "$simulator" --trace ${cards[$com]} </dev/null >"$run_dir/sim$com.out" 2>"$run_dir/sim$com.err" &
  sim_pids+=($!)
  for _ in $(seq 100); do
    [ -s "$run_dir/sim$com.out" ] && break
    sleep 0.05
  done
  pty=$(head -n1 "$run_dir/sim$com.out")
  [ -e "$pty" ] || { echo "simulator for COM$com did not start" >&2; cat "$run_dir/sim$com.err" >&2; exit 1; }
  ln -s "$pty" "$link"
done

{
  echo 'REGEDIT4'
  echo
  echo '[HKEY_LOCAL_MACHINE\Software\Wine\Ports]'
  for com in "${!cards[@]}"; do echo "\"COM$com\"=\"$run_dir/com$com\""; done
} >"$run_dir/ports.reg"
# The mapping is read when the server starts, and the links it names are the
# same every run: write it only when the prefix lacks it.
mapped=yes
for com in "${!cards[@]}"; do
  grep -qF "\"COM$com\"=\"$run_dir/com$com\"" "$WINEPREFIX/system.reg" || mapped=no
done
if [ "$mapped" = no ]; then
  wineserver -f -p </dev/null >>"$run_dir/wineserver.log" 2>&1 &
  server_pid=$!
  wine regedit /S "$(winepath -w "$run_dir/ports.reg")" </dev/null
  stop_server
fi
start_server
echo "Wine set-up (prefix, simulators, COM ports, server): $(seconds_since "$setup_start") s"

status=0
# shellcheck disable=SC2086  # extra ctest words, e.g. "-R test_win_link"
# A test program whose wineserver went away under it (seen once on a brand-new
# prefix: "wine client error ... Connection reset by peer") is run once more;
# a test that fails on its own fails both runs.
(cd "$win_build" && ctest --output-on-failure --repeat until-pass:2 ${RELAYCARD_CTEST_ARGS:-}) || status=$?

# The TLS ports through Schannel, against ser2net's ssl gensio.
if [ "$status" -eq 0 ]; then
  bash "$(dirname "$0")/test-windows-tls.sh" "$win_build" "$simulator" || status=$?
fi

if [ "$status" -eq 0 ] && [ -n "$native_cli" ]; then
  # The same poll on the same card: COM1 through Wine, its pty natively.
  cli_exe=$win_build/cli/relaycard-cli.exe
  runs=5
  wine_start=$(now)
  for _ in $(seq $runs); do wine "$cli_exe" --port COM1 poll >/dev/null 2>&1; done
  wine_s=$(seconds_since "$wine_start")
  native_start=$(now)
  for _ in $(seq $runs); do "$native_cli" --port "$run_dir/com1" poll >/dev/null 2>&1; done
  native_s=$(seconds_since "$native_start")
  awk -v w="$wine_s" -v n="$native_s" -v r=$runs 'BEGIN {
    printf "Poll (text protocol, paced card): through Wine %.0f ms, native %.0f ms, ratio %.2f\n",
           1000 * w / r, 1000 * n / r, w / n }'
fi
exit "$status"
