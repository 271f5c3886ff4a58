#!/usr/bin/python3
"""pyserial's RFC 2217 server (serial.rfc2217.PortManager) on one serial
device, for the tests and benchmarks: the simulated card's pty behind a peer
nobody here wrote.

    pyserial_rfc2217_server.py DEVICE PORT LOG

Listens on 127.0.0.1:PORT, one client at a time, and runs each session the
way pyserial's own example server does: a reader thread with a 3 s serial
time-out, a modem-line poller every second, the lines dropped and the port's
settings restored when the client leaves (so a session takes up to 3 s to
let go). A pty has no modem lines: requests to set DTR or RTS are recorded
instead of failing, and the lines read as low. LOG gets one line per event:
"session N", "end N", every COM-PORT-OPTION request by name
("SET-BAUDRATE 9600", "PURGE-DATA 3", "SET-CONTROL 9") and "DTR on" / "RTS off".
"""

import socket
import struct
import sys
import threading
import time

import serial
import serial.rfc2217

NAMES = {1: "SET-BAUDRATE", 2: "SET-DATASIZE", 3: "SET-PARITY", 4: "SET-STOPSIZE", 5: "SET-CONTROL",
         12: "PURGE-DATA"}


class Log:
    def __init__(self, path):
        self.file = open(path, "a", buffering=1)
        self.lock = threading.Lock()

    def line(self, text):
        with self.lock:
            self.file.write(text + "\n")


class PtySerial(serial.Serial):
    """A serial port whose modem lines are recorded, not set (a pty has none)."""

    log = None

    def _update_dtr_state(self):
        self.log.line("DTR " + ("on" if self._dtr_state else "off"))

    def _update_rts_state(self):
        self.log.line("RTS " + ("on" if self._rts_state else "off"))

    cts = dsr = ri = cd = property(lambda self: False)


class RecordingPortManager(serial.rfc2217.PortManager):
    def __init__(self, serial_port, connection, log):
        self.log = log
        super().__init__(serial_port, connection)

    def _telnet_process_subnegotiation(self, suboption):
        if suboption[0:1] == serial.rfc2217.COM_PORT_OPTION and len(suboption) >= 2:
            code, value = suboption[1], suboption[2:]
            if code == 1 and len(value) >= 4:
                shown = str(struct.unpack("!I", value[:4])[0])
            else:
                shown = " ".join(str(b) for b in value)
            self.log.line("{} {}".format(NAMES.get(code, "COM-PORT-OPTION {}".format(code)), shown))
        super()._telnet_process_subnegotiation(suboption)


class Redirector:
    """One client's session: socket to serial in this thread, serial to socket
    in a reader thread, the modem lines polled in a third."""

    def __init__(self, ser, sock, log):
        self.serial = ser
        self.socket = sock
        self.write_lock = threading.Lock()
        self.alive = True
        self.rfc2217 = RecordingPortManager(ser, self, log)

    def write(self, data):
        with self.write_lock:
            self.socket.sendall(data)

    def run(self):
        self.reader_thread = threading.Thread(target=self.reader, daemon=True)
        self.poller_thread = threading.Thread(target=self.poller, daemon=True)
        self.reader_thread.start()
        self.poller_thread.start()
        while self.alive:
            try:
                data = self.socket.recv(1024)
                if not data:
                    break
                self.serial.write(b"".join(self.rfc2217.filter(data)))
            except OSError:
                break
        self.stop()

    def reader(self):
        while self.alive:
            try:
                data = self.serial.read(self.serial.in_waiting or 1)
                if data:
                    self.write(b"".join(self.rfc2217.escape(data)))
            except OSError:
                break
        self.alive = False

    def poller(self):
        while self.alive:
            time.sleep(1)
            try:
                self.rfc2217.check_modem_lines()
            except OSError:
                break

    def stop(self):
        if self.alive:
            self.alive = False
        self.reader_thread.join()
        self.poller_thread.join()


def main():
    device, port, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    log = Log(log_path)
    PtySerial.log = log
    ser = PtySerial()
    ser.port = device
    ser.timeout = 3  # the reader thread sees its session end at most this late
    ser.dtr = False
    ser.rts = False
    ser.open()
    settings = ser.get_settings()

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(1)
    session = 0
    while True:
        client, _ = server.accept()
        session += 1
        log.line("session {}".format(session))
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        ser.rts = True
        ser.dtr = True
        try:
            Redirector(ser, client, log).run()
        finally:
            client.close()
            ser.dtr = False
            ser.rts = False
            ser.apply_settings(settings)
            log.line("end {}".format(session))


if __name__ == "__main__":
    main()
