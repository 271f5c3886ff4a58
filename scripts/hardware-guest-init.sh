#!/bin/busybox sh
# /init of the QEMU guest in `make test-hardware`: loads the USB serial
# drivers, then runs relaycard-cli against the card simulators behind ttyS1,
# ttyS2 and four FTDI adapters, and reports on the console for
# scripts/hardware-host.py, which judges the results and unplugs and replugs
# the adapters. Lines for the host start with "@@ ".
#   @@ STEP name          a command starts
#   @@ RESULT name rc=N   it ended with status N
#   @@ CHECK name ok|fail what
#   @@ REPLUG step port   waiting for the host to plug the adapter back
#   @@ DONE
/bin/busybox mkdir -p /bin /sbin /proc /sys /dev /tmp
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/null >/dev/console 2>&1

say() { echo "@@ $*"; }

for module in $(cat /modules/order); do
  insmod "/modules/$module.ko" || say "CHECK insmod-$module fail"
done
echo 7 >/proc/sys/kernel/printk  # the host times unplugs from "USB disconnect"

# The tty of the FTDI adapter on USB port $1, or nothing.
usb_tty() {
  for path in /sys/bus/usb/devices/1-"$1":1.0/ttyUSB*; do
    [ -e "$path" ] && { echo "/dev/${path##*/}"; return 0; }
  done
  return 1
}

# Waits up to 20 s for the adapter on USB port $1 and its device node.
wait_usb() {
  tries=0
  while [ "$tries" -lt 200 ]; do
    tty=$(usb_tty "$1") && [ -c "$tty" ] && { echo "$tty"; return 0; }
    sleep 0.1
    tries=$((tries + 1))
  done
  return 1
}

# run NAME ARGS...: relaycard-cli ARGS, its output on the console.
run() {
  name=$1; shift
  say "STEP $name"
  relaycard-cli "$@"
  say "RESULT $name rc=$?"
}

# check NAME WHAT COMMAND...: a check made in the guest.
check() {
  name=$1 what=$2; shift 2
  if "$@"; then say "CHECK $name ok $what"; else say "CHECK $name fail $what"; fi
}

# Text and the Modbus fallback through both drivers, with the modem lines read
# back at open (--trace prints them on the OPEN line).
ftdi_text=$(wait_usb 1) || say "CHECK usb-port-1 fail no ttyUSB on USB port 1"
ftdi_modbus=$(wait_usb 2) || say "CHECK usb-port-2 fail no ttyUSB on USB port 2"
ftdi_third=$(wait_usb 3) || say "CHECK usb-port-3 fail no ttyUSB on USB port 3"
ftdi_tail=$(wait_usb 4) || say "CHECK usb-port-4 fail no ttyUSB on USB port 4"
say "PORTS ttyS1 ttyS2 $ftdi_text $ftdi_modbus $ftdi_third $ftdi_tail"
run poll-ttyS-text --port /dev/ttyS1 --trace poll
run poll-ttyS-modbus --port /dev/ttyS2 --trace poll
run poll-ttyUSB-text --port "$ftdi_text" --trace poll
run poll-ttyUSB-modbus --port "$ftdi_modbus" --trace poll

# The machine's port list names every adapter; five cards answer one poll of
# five ports at once (three adapters on one USB controller), and a scan of
# the listed ports finds those and the two-piece card's.
relaycard-cli ports >/tmp/ports.txt
say "RESULT ports rc=$?"
cat /tmp/ports.txt
for tty in /dev/ttyS1 /dev/ttyS2 "$ftdi_text" "$ftdi_modbus" "$ftdi_third" "$ftdi_tail"; do
  check "ports-$tty" "$tty listed" grep -q "^$tty " /tmp/ports.txt
done
# The 8250 driver makes ttyS0-3; QEMU gives only three of them a UART.
check ports-no-uart "ttyS3 (no UART behind it) not listed" sh -c '! grep -q "^/dev/ttyS3 " /tmp/ports.txt'
say "STEP poll-several"
relaycard-cli --port /dev/ttyS1 --port /dev/ttyS2 --port "$ftdi_text" --port "$ftdi_modbus" --port "$ftdi_third" \
  poll >/tmp/several.txt 2>&1
say "RESULT poll-several rc=$?"
cat /tmp/several.txt
check poll-several "five ports polled" test "$(grep -c ': ok: POLLING SUCCESS$' /tmp/several.txt)" -eq 5

# Update, then poll the settings back, through the text protocol and Modbus.
# /settings.json is the simulator's defaults with shutdown_delay 120.
for target in "ttyS-text /dev/ttyS1" "ttyUSB-modbus $ftdi_modbus"; do
  set -- $target
  run "update-$1" --port "$2" update /settings.json
  relaycard-cli --port "$2" poll --json >/tmp/polled.json
  say "RESULT poll-back-$1 rc=$?"
  check "poll-back-$1" "shutdown_delay 120 read back" grep -q '"shutdown_delay": 120,' /tmp/polled.json
  run "diff-$1" --port "$2" diff /settings.json
done

# A card whose acknowledgements end 30 ms after the bytes the checks read:
# the tail comes through ftdi_sio (and its latency timer) and must be drained,
# never read as the start of the next acknowledgement. Paced to other times
# first (the card starts at 3 and 30), then back in the default timing; a
# poll reads the times back after each.
for plan in "paced --paced 7 45" "default '' 3 30"; do
  eval set -- $plan
  run "late-tail-$1" --port "$ftdi_tail" --trace $2 set-times --signal "$3" --delay "$4"
  relaycard-cli --port "$ftdi_tail" poll --json >/tmp/tail.json
  say "RESULT late-tail-poll-$1 rc=$?"
  check "late-tail-signal-$1" "input_signal_time $3 read back" grep -q "\"input_signal_time\": $3," /tmp/tail.json
  check "late-tail-delay-$1" "shutdown_delay $4 read back" grep -q "\"shutdown_delay\": $4," /tmp/tail.json
done

# Unplugs: the host pulls the text adapter while the CLI waits the fixed time
# after sending (--paced: by default the CLI reads at once and the card's reply
# would be in before the pull), and the Modbus-only one while the CLI reads for
# a text reply that never comes; then it plugs each back and the CLI polls again.
for plan in "wait 1 --paced" "read 2"; do
  set -- $plan
  tty=$(usb_tty "$2") || say "CHECK unplug-$1 fail no ttyUSB on USB port $2"
  run "unplug-$1" --port "$tty" --trace $3 poll
  say "REPLUG unplug-$1 $2"
  tty=$(wait_usb "$2") || say "CHECK replug-$1 fail no ttyUSB on USB port $2 after the replug"
  run "replug-$1" --port "$tty" poll
done

# Last, as it opens every listed port, the console's included.
say "STEP scan"
relaycard-cli scan >/tmp/scan.txt
say "RESULT scan rc=$?"
cat /tmp/scan.txt
check scan "six cards found" test "$(grep -c ' baud: RELAY1 ' /tmp/scan.txt)" -eq 6

say "DONE"
sync
poweroff -f
