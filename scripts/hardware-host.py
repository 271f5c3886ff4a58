#!/usr/bin/env python3
"""Host side of `make test-hardware`: follows the QEMU guest's console (a file),
pulls and plugs back the FTDI adapter through QMP when the guest's plan asks,
judges each step and prints the timings. Exit 0 when every step went as
expected, 1 otherwise (a guest that stalls fails at the deadline).

    hardware-host.py CONSOLE_FILE QMP_SOCKET QEMU_PID [--deadline SECONDS]

The guest (scripts/hardware-guest-init.sh) marks its lines with "@@ ".
"""
import argparse
import json
import os
import re
import select
import socket
import sys
import time

# Which adapter to pull and when, counted from the CLI's first TX line: the
# text adapter inside the fixed wait after sending; the Modbus-only one inside
# the read of the text reply that never comes (a talking card's reply would
# already be in, and the read would hold a complete reply).
ADAPTERS = {
    "ftdi0": {"id": "ftdi0", "chardev": "u1", "bus": "xhci.0", "port": "1"},
    "ftdi1": {"id": "ftdi1", "chardev": "u2", "bus": "xhci.0", "port": "2"},
    "ftdi2": {"id": "ftdi2", "chardev": "u3", "bus": "xhci.0", "port": "3"},
}
UNPLUGS = {"unplug-wait": ("ftdi0", 300), "unplug-read": ("ftdi1", 950)}

# Steps and the status each must end with; "fail" is any status but 0 and 1
# (1 is an internal error, never the right answer to a vanished device).
EXPECTED = {
    "poll-ttyS-text": 0, "poll-ttyS-modbus": 0, "poll-ttyUSB-text": 0, "poll-ttyUSB-modbus": 0,
    "update-ttyS-text": 0, "poll-back-ttyS-text": 0, "diff-ttyS-text": 0,
    "update-ttyUSB-modbus": 0, "poll-back-ttyUSB-modbus": 0, "diff-ttyUSB-modbus": 0,
    "ports": 0, "poll-several": 0,
    "late-tail-default": 0, "late-tail-poll-default": 0, "late-tail-paced": 0, "late-tail-poll-paced": 0,
    "unplug-wait": "fail", "replug-wait": 0, "unplug-read": "fail", "replug-read": 0,
    "scan": 0,
}
# Steps whose OPEN lines must show these rates, each with DTR low and RTS high.
OPEN_RATES = {
    "poll-ttyS-text": {2400}, "poll-ttyUSB-text": {2400},
    "poll-ttyS-modbus": {2400, 9600}, "poll-ttyUSB-modbus": {2400, 9600},
}

# Console lines worth showing when all goes well; a failure shows them all.
SHOWN = re.compile(r"@@ |^\d\d:\d\d:\d\d\.\d{3} |^ok: |disconnect|Failed|FAIL|[Ee]rror|no such|Oops|panic")
# The CLI's word for a vanished device; the kernel's own line ends at
# "device disconnected" and may land in the middle of the CLI's line.
NOTICED = "device disconnected: "
TX_LINE = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} TX ")
# The late-tail card's 5 bytes after an acknowledgement, taken by the next
# exchange's drain: seen, they show the case was met through ftdi_sio.
TAIL_STEPS = {"late-tail-paced", "late-tail-default"}
TAIL_DRAINED = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} DRAIN .*32 33 34 CA 7E")
OPEN_LINE = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} OPEN (\S+) (\d+) baud, (.*)$")


class Qmp:
    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise SystemExit("no QMP socket at %s" % path)
                time.sleep(0.05)
        self.buffer = b""
        self.events = []  # (name, data, when)
        self.read_message(deadline)  # the greeting
        self.command("qmp_capabilities", deadline=deadline)

    def read_message(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                raise SystemExit("QMP did not answer in time")
            chunk = self.sock.recv(65536)
            if not chunk:
                raise SystemExit("QEMU closed the QMP socket")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def command(self, name, deadline, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.sock.sendall(json.dumps(message).encode() + b"\n")
        while True:
            reply = self.read_message(deadline)
            if "event" in reply:
                self.events.append((reply["event"], reply.get("data", {}), time.monotonic()))
            elif "error" in reply:
                raise SystemExit("QMP %s failed: %s" % (name, reply["error"]))
            elif "return" in reply:
                return reply["return"]

    def poll_events(self):
        while select.select([self.sock], [], [], 0)[0] or b"\n" in self.buffer:
            if b"\n" not in self.buffer:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return
                self.buffer += chunk
                continue
            reply = self.read_message(time.monotonic() + 1)
            if "event" in reply:
                self.events.append((reply["event"], reply.get("data", {}), time.monotonic()))

    def deleted_at(self, device):
        for name, data, when in self.events:
            if name == "DEVICE_DELETED" and data.get("device") == device:
                return when
        return None


class Unplug:
    """One pull of the adapter and when each party saw it (host clock)."""

    def __init__(self, step):
        self.step = step
        self.adapter, self.offset_ms = UNPLUGS[step]
        self.tx = self.pulled = self.deleted = self.kernel = self.noticed = None


def ms(later, earlier):
    return "%.0f ms" % ((later - earlier) * 1000) if later is not None and earlier is not None else "never"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("console")
    parser.add_argument("qmp")
    parser.add_argument("qemu_pid", type=int)
    parser.add_argument("--deadline", type=float, default=180)
    args = parser.parse_args()

    started = time.monotonic()
    deadline = started + args.deadline
    qmp = Qmp(args.qmp, deadline)
    failures = []
    results = {}
    step_started = {}
    durations = {}
    opens = {}
    tails_drained = 0
    unplugs = {}
    current = None
    unplug = None
    milestones = {}
    pending = b""
    console = None
    console_lines = []
    done = False

    def fail(text):
        failures.append(text)
        print("hardware: FAIL " + text, flush=True)

    while not done:
        now = time.monotonic()
        if now > deadline:
            fail("the guest did not finish within %.0f s" % args.deadline)
            break
        try:
            os.kill(args.qemu_pid, 0)
        except OSError:
            fail("QEMU ended before the guest's plan did")
            break
        if console is None and os.path.exists(args.console):
            console = open(args.console, "rb")
        chunk = console.read() if console else b""
        pending += chunk
        lines = pending.split(b"\n")
        pending = lines.pop()
        qmp.poll_events()
        now = time.monotonic()

        for raw in lines:
            line = raw.decode("utf-8", "replace").rstrip("\r")
            console_lines.append(line)
            if SHOWN.search(line):
                print("guest: " + line, flush=True)
            if "Kernel panic" in line:
                fail("the guest kernel panicked")
                done = True
            if "@@ " in line:
                words = line[line.index("@@ ") + 3:].split()
                kind = words[0] if words else ""
                if kind == "PORTS":
                    milestones["ports"] = now
                elif kind == "STEP":
                    current = words[1]
                    step_started[current] = now
                    if current in UNPLUGS:
                        unplug = unplugs[current] = Unplug(current)
                elif kind == "RESULT":
                    name, rc = words[1], int(words[2].split("=")[1])
                    results[name] = rc
                    if name in step_started:
                        durations[name] = now - step_started[name]
                    expected = EXPECTED.get(name, 0)
                    if expected == "fail" and rc in (0, 1) or expected != "fail" and rc != expected:
                        fail("%s ended with status %d, expected %s" % (name, rc, expected))
                    current = None
                elif kind == "CHECK":
                    if words[2] != "ok":
                        fail("guest check " + " ".join(words[1:]))
                elif kind == "REPLUG":
                    pull = unplugs.get(words[1])
                    if pull is None or pull.pulled is None:
                        fail("%s: the guest asks for a replug, but nothing was pulled" % words[1])
                        done = True
                        break
                    until = time.monotonic() + 5
                    while qmp.deleted_at(pull.adapter) is None and time.monotonic() < until:
                        time.sleep(0.01)
                        qmp.poll_events()
                    pull.deleted = qmp.deleted_at(pull.adapter)
                    if pull.deleted is None:
                        fail("QEMU never reported %s deleted" % pull.adapter)
                        done = True
                        break
                    qmp.events = [e for e in qmp.events if e[1].get("device") != pull.adapter]
                    qmp.command("device_add", deadline, driver="usb-serial", **ADAPTERS[pull.adapter])
                    unplug = None
                elif kind == "DONE":
                    milestones["done"] = now
                    done = True
                continue
            if current in TAIL_STEPS and TAIL_DRAINED.search(line):
                tails_drained += 1
            if current and OPEN_LINE.match(line):
                match = OPEN_LINE.match(line)
                opens.setdefault(current, []).append((int(match.group(2)), match.group(3)))
            if unplug:
                if unplug.tx is None and TX_LINE.match(line):
                    unplug.tx = now
                if unplug.pulled and unplug.kernel is None and "USB disconnect" in line:
                    unplug.kernel = now
                if unplug.pulled and unplug.noticed is None and NOTICED in line:
                    unplug.noticed = now

        if unplug and unplug.tx is not None and unplug.pulled is None:
            wait = unplug.tx + unplug.offset_ms / 1000 - time.monotonic()
            if wait > 0:
                time.sleep(min(wait, 0.002))
                continue
            unplug.pulled = time.monotonic()
            qmp.command("device_del", deadline, id=unplug.adapter)
        if not chunk:
            time.sleep(0.002)

    for name, expected in EXPECTED.items():
        if name not in results and not failures:
            fail("%s never ran" % name)
    for name, rates in ((n, r) for n, r in OPEN_RATES.items() if n in results):
        seen = opens.get(name, [])
        if {rate for rate, _ in seen} != rates:
            fail("%s opened at %s, expected %s" % (name, sorted(r for r, _ in seen), sorted(rates)))
        for rate, modem in seen:
            if not modem.startswith("DTR low RTS high"):
                fail("%s at %d baud read back %r, expected DTR low RTS high" % (name, rate, modem))
    if TAIL_STEPS <= results.keys() and tails_drained == 0:
        fail("no late tail was drained in %s: the two-piece acknowledgement was never met" % sorted(TAIL_STEPS))
    for name, pull in unplugs.items():
        if name in results and pull.noticed is None:
            fail("%s: the CLI never said \"device disconnected\"" % name)

    print("hardware: timings (host clock, from the guest's console)")
    if "ports" in milestones:
        print("  QEMU start to the FTDI adapters bound: %.1f s" % (milestones["ports"] - started))
    for name, seconds in durations.items():
        print("  %-24s %.2f s  status %d" % (name, seconds, results[name]))
    for name, pull in unplugs.items():
        print("  %s (%s): pulled at TX+%s; QEMU's DEVICE_DELETED %s later; the kernel's \"USB disconnect\" %s after the pull;"
              % (name, pull.adapter, ms(pull.pulled, pull.tx), ms(pull.deleted, pull.pulled), ms(pull.kernel, pull.pulled)))
        print("    the CLI said \"device disconnected\" %s after the kernel's disconnect (%s after the pull)"
              % (ms(pull.noticed, pull.kernel), ms(pull.noticed, pull.pulled)))
    print("  late tails drained before the next request: %d" % tails_drained)
    if "done" in milestones:
        print("  QEMU start to the plan's end: %.1f s" % (milestones["done"] - started))
    if failures:
        print("hardware: the guest's whole console:")
        for line in console_lines:
            print("  | " + line)
        print("hardware: %d failure(s):" % len(failures))
        for text in failures:
            print("  " + text)
        return 1
    print("hardware: all %d steps as expected" % len(results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
