"""Card simulators on ptys and ansible-playbook runs against them, for the
collection's test and its timing benchmark. Standard library only."""
import os
import re
import shutil
import signal
import subprocess
import tempfile

# A frame that changes a setting, as the simulator's --trace shows what it
# received ("<- 2400 7E 30 30 53 ..."): a text set ("~00S"), or a Modbus
# write (station, then function 06 or 10).
WRITE = re.compile(r"<- (2400 7E 30 30 53|9600 [0-9A-F]{2} (06|10)) ")
RECAP = re.compile(r"^(\S+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", re.M)


class Simulator:
    """relaycard-sim on a pty of its own, its --trace kept in a file."""

    def __init__(self, program, folder, name, options=()):
        self.trace_path = os.path.join(folder, name + ".trace")
        self._trace = open(self.trace_path, "w")
        self.process = subprocess.Popen([program, "--no-pace", "--trace", *options], stdout=subprocess.PIPE,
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


class Fleet:
    """Simulators, a scratch folder with the inventory, and the environment
    that points ansible-playbook at the collection in the tree."""

    def __init__(self, sim, cli, collections, scratch_root):
        os.makedirs(scratch_root, exist_ok=True)
        self.folder = tempfile.mkdtemp(prefix="ansible-", dir=os.path.abspath(scratch_root))
        self.sim, self.cli = os.path.abspath(sim), os.path.abspath(cli)
        collections = os.path.abspath(collections)
        self.cards = {}  # host name -> Simulator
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
        self.cards[host] = Simulator(self.sim, self.folder, host, options)
        return self.cards[host]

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
        for card in self.cards.values():
            card.stop()
        shutil.rmtree(self.folder, ignore_errors=True)
