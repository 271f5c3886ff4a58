"""Card simulators on ptys and ansible-playbook runs against them, for the
collection's test and its timing benchmark. Standard library only."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

# A frame that changes a setting, as the simulator's --trace shows what it
# received ("<- 2400 7E 30 30 53 ..."): a text set ("~00S"), or a Modbus
# write (station, then function 06 or 10).
WRITE = re.compile(r"<- (2400 7E 30 30 53|9600 [0-9A-F]{2} (06|10)) ")
RECAP = re.compile(r"^(\S+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", re.M)


class Simulator:
    """relaycard-sim on a pty of its own, its --trace kept in a file. Unless
    paced, it answers at once instead of at the line's rate, as a test wants."""

    def __init__(self, program, folder, name, options=(), paced=False):
        self.trace_path = os.path.join(folder, name + ".trace")
        self._trace = open(self.trace_path, "w")
        pace = [] if paced else ["--no-pace"]
        self.process = subprocess.Popen([program, *pace, "--trace", *options], stdout=subprocess.PIPE,
                                        stderr=self._trace, text=True)
        self.port = self.process.stdout.readline().strip()
        if not self.port.startswith("/dev/"):
            self.stop()
            raise RuntimeError("relaycard-sim printed no pty: %r" % self.port)

    def writes(self):
        with open(self.trace_path) as trace:
            return sum(1 for line in trace if WRITE.search(line))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._trace.close()


def free_port():
    """A loopback port nothing listens on, from below the kernel's range for
    outgoing connections (one of those, let go, may be any connection's)."""
    for port in range(21000 + os.getpid() % 2000, 32000, 7):
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free loopback port")


class TlsServer:
    """Debian's ser2net serving one card as RFC 2217 inside TLS on loopback,
    demanding a client certificate: a CA signs the server's certificate, the
    client's is self-signed and allowed in the authority folder."""

    def __init__(self, folder, device):
        self.folder = tempfile.mkdtemp(prefix="tls-", dir=folder)
        d = lambda name: os.path.join(self.folder, name)  # noqa: E731
        self.ca, self.cert, self.key = d("ca.crt"), d("client.crt"), d("client.key")
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        with open(d("names.ext"), "w") as names:
            names.write("subjectAltName=IP:127.0.0.1\n")
        allowed = d("auth/relaycard/allowed_certs")
        os.makedirs(allowed)
        for command in (["req", "-x509", *key, "-keyout", d("ca.key"), "-out", self.ca, "-days", "2",
                         "-subj", "/CN=site-ca"],
                        ["req", *key, "-keyout", d("server.key"), "-out", d("server.csr"), "-subj", "/CN=server"],
                        ["x509", "-req", "-in", d("server.csr"), "-CA", self.ca, "-CAkey", d("ca.key"),
                         "-CAcreateserial", "-days", "2", "-extfile", d("names.ext"), "-out", d("server.crt")],
                        ["req", "-x509", *key, "-keyout", self.key, "-out", self.cert, "-days", "2",
                         "-subj", "/CN=relaycard"]):
            subprocess.run(["openssl", *command], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.copy(self.cert, allowed)
        subprocess.run(["openssl", "rehash", allowed], check=True, stdout=subprocess.DEVNULL)
        self.port = free_port()
        with open(d("ser2net.yaml"), "w") as config:
            config.write("connection: &card\n"
                         "  accepter: telnet(rfc2217),ssl(key=%s,cert=%s,clientauth),tcp,127.0.0.1,%d\n"
                         "  connector: serialdev,%s,2400n81,local\n"
                         "  options:\n    authdir: %s\n" % (d("server.key"), d("server.crt"), self.port, device,
                                                            d("auth")))
        self.process = subprocess.Popen(["ser2net", "-n", "-d", "-c", d("ser2net.yaml")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        self.url = "rfc2217+tls://127.0.0.1:%d" % self.port
        for _ in range(500):
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            if self.process.poll() is not None:
                raise RuntimeError("ser2net ended at start-up")
            time.sleep(0.01)
        raise RuntimeError("ser2net did not listen within 5 s")

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(timeout=30)


class Fleet:
    """Simulators, a scratch folder with the inventory, and the environment
    that points ansible-playbook at the collection in the tree. Its cards
    answer at once unless paced (at 2400 baud, as real cards do)."""

    def __init__(self, sim, cli, collections, scratch_root, paced=False):
        os.makedirs(scratch_root, exist_ok=True)
        self.folder = tempfile.mkdtemp(prefix="ansible-", dir=os.path.abspath(scratch_root))
        self.sim, self.cli = os.path.abspath(sim), os.path.abspath(cli)
        collections = os.path.abspath(collections)
        self.paced = paced
        self.cards = {}  # host name -> Simulator
        self.servers = []  # TlsServer
        self.env = dict(os.environ)
        temp = os.path.join(self.folder, "tmp")
        os.makedirs(temp)
        self.env.update({
            "ANSIBLE_COLLECTIONS_PATH": collections,
            "ANSIBLE_COLLECTIONS_SCAN_SYS_PATH": "false",  # not an installed copy
            "ANSIBLE_HOME": os.path.join(self.folder, "home"),
            "ANSIBLE_LOCAL_TEMP": temp,
            "ANSIBLE_REMOTE_TEMP": temp,
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_RETRY_FILES_ENABLED": "false",
            "ANSIBLE_CONFIG": os.path.join(self.folder, "ansible.cfg"),
        })
        with open(self.env["ANSIBLE_CONFIG"], "w") as config:
            config.write("[defaults]\n")

    def add_card(self, host, options=()):
        self.cards[host] = Simulator(self.sim, self.folder, host, options, self.paced)
        return self.cards[host]

    def serve_tls(self, host):
        """The card of host behind a TLS device server that demands a client certificate."""
        server = TlsServer(self.folder, self.cards[host].port)
        self.servers.append(server)
        return server

    def write_inventory(self, ports, variables=None):
        """One host per card, reached through the local connection."""
        path = os.path.join(self.folder, "inventory.ini")
        with open(path, "w") as inventory:
            inventory.write("[cards]\n")
            for host, port in ports.items():
                extra = "".join(" %s=%s" % item for item in (variables or {}).get(host, {}).items())
                inventory.write("%s relaycard_port=%s%s\n" % (host, port, extra))
            inventory.write("\n[cards:vars]\nansible_connection=local\n"
                            "ansible_python_interpreter={{ ansible_playbook_python }}\n"
                            "relaycard_cli=%s\n" % self.cli)
        return path

    def playbook(self, playbook, inventory, *options):
        """Runs ansible-playbook; returns (exit status, output, recap by host)."""
        run = subprocess.run(["ansible-playbook", "-i", inventory, *options, playbook], cwd=self.folder,
                             env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=600)
        recap = {m.group(1): dict(ok=int(m.group(2)), changed=int(m.group(3)), failed=int(m.group(5)))
                 for m in RECAP.finditer(run.stdout)}
        return run.returncode, run.stdout, recap

    def close(self):
        for server in self.servers:
            server.stop()
        for card in self.cards.values():
            card.stop()
        shutil.rmtree(self.folder, ignore_errors=True)
