#!/usr/bin/env bash
# The CLI against real Linux serial drivers: a QEMU guest (Debian's 6.1 kernel,
# busybox) runs a statically linked relaycard-cli on two extra 16550 UARTs
# (8250 driver) and four FTDI adapters on an xHCI controller (ftdi_sio), each
# wired to a card simulator's pseudo-terminal on this machine. QEMU's serial
# chardev copies the guest's line rate onto the pty, so the simulator answers
# text at 2400 baud and Modbus at 9600. scripts/hardware-host.py follows the
# guest's console, unplugs and replugs an adapter through QMP and judges.
#
#   scripts/test-hardware.sh STATIC_CLI SIMULATOR
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cli=$(realpath "${1:?usage: test-hardware.sh STATIC_CLI SIMULATOR}")
sim=$(realpath "${2:?usage: test-hardware.sh STATIC_CLI SIMULATOR}")
busybox=/bin/busybox  # busybox-static

say() { echo "test-hardware: $*" >&2; }
die() { say "$*"; exit 1; }

command -v qemu-system-x86_64 >/dev/null || die "qemu-system-x86_64 is missing (scripts/install-deps.sh installs it)"
[ -x "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 || die "$busybox is not a static busybox (package busybox-static)"
ldd "$cli" >/dev/null 2>&1 && die "$cli is linked dynamically; the guest has no libraries"

scratch=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

kernel=$(bash "$repo/scripts/hardware-kernel.sh")

# start_sim VAR [OPTION...]: a simulator on a new pty, whose path (the
# simulator's first line) goes into VAR. Not run in $(...): the trap must
# know every simulator's pid.
start_sim() {
  local var=$1 out="$scratch/sim-$1.out"
  shift
  "$sim" "$@" >"$out" 2>"$out.err" &
  pids+=($!)
  local tries=0
  until [ -s "$out" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || die "the simulator printed no pty path in 10 s"
    sleep 0.1
  done
  printf -v "$var" '%s' "$(head -n 1 "$out")"
}

# The settings the guest writes: the simulator's own, with another shutdown delay.
start_sim pty
timeout 20 "$cli" --port "$pty" poll --json >"$scratch/defaults.json" || die "no poll from the simulator on this machine"
python3 - "$scratch/defaults.json" "$scratch/settings.json" <<'EOF'
import json, sys
settings = json.load(open(sys.argv[1]))
settings["shutdown_delay"] = 120
json.dump(settings, open(sys.argv[2], "w"), indent=2)
EOF

# The initramfs, built with busybox's own cpio.
root="$scratch/root"
mkdir -p "$root/bin" "$root/modules"
cp "$busybox" "$root/bin/busybox"
cp "$cli" "$root/bin/relaycard-cli"
cp "$kernel"/modules/* "$root/modules/"
cp "$repo/scripts/hardware-guest-init.sh" "$root/init"
cp "$scratch/settings.json" "$root/settings.json"
chmod 755 "$root/init"
(cd "$root" && find . | "$busybox" cpio -o -H newc >"$scratch/initramfs.cpio" 2>/dev/null)

# KVM only on a hardware hypervisor; a nested software one boots nothing here.
accel=tcg
if [ -e /sys/module/kvm_intel ] || [ -e /sys/module/kvm_amd ]; then
  [ -w /dev/kvm ] && accel=kvm
fi

start_sim ttyS1
start_sim ttyS2 --modbus-only
# The text card on the first adapter answers 500 ms after a request, so the
# unplug at 300 ms lands in a wait with nothing received yet (bytes that came
# before a loss are kept and checked, and a complete reply would pass).
start_sim usb1 --latency 500
start_sim usb2 --modbus-only
start_sim usb3
# A card whose acknowledgements come in two pieces: the checked bytes, then 5
# more 30 ms later (a card echoing its values, or an adapter's latency timer).
start_sim usb4 --fault late-tail

say "booting $(basename "$kernel") under $accel"
qemu-system-x86_64 -M pc -accel "$accel" -m 256 -smp 1 \
  -kernel "$kernel/vmlinux" -initrd "$scratch/initramfs.cpio" \
  -append "console=ttyS0 quiet panic=-1 rdinit=/init" -no-reboot \
  -display none -nodefaults \
  -chardev file,id=con,path="$scratch/console.log" -device isa-serial,chardev=con \
  -chardev serial,id=s1,path="$ttyS1" -device isa-serial,chardev=s1 \
  -chardev serial,id=s2,path="$ttyS2" -device isa-serial,chardev=s2,iobase=0x3e8,irq=5 \
  -device qemu-xhci,id=xhci \
  -chardev serial,id=u1,path="$usb1" -device usb-serial,id=ftdi0,chardev=u1,bus=xhci.0,port=1 \
  -chardev serial,id=u2,path="$usb2" -device usb-serial,id=ftdi1,chardev=u2,bus=xhci.0,port=2 \
  -chardev serial,id=u3,path="$usb3" -device usb-serial,id=ftdi2,chardev=u3,bus=xhci.0,port=3 \
  -chardev serial,id=u4,path="$usb4" -device usb-serial,id=ftdi3,chardev=u4,bus=xhci.0,port=4 \
  -qmp unix:"$scratch/qmp.sock",server=on,wait=off \
  >"$scratch/qemu.log" 2>&1 &
qemu=$!
pids+=("$qemu")

status=0
python3 "$repo/scripts/hardware-host.py" "$scratch/console.log" "$scratch/qmp.sock" "$qemu" \
  --deadline "${HARDWARE_DEADLINE:-240}" || status=$?
if [ "$status" -ne 0 ] && [ -s "$scratch/qemu.log" ]; then
  say "QEMU said:"; cat "$scratch/qemu.log" >&2
fi
exit "$status"
