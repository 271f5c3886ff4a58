#!/usr/bin/env python3
"""A site of N simulated cards (40 by default) three ways: relaycard-cli's own
`apply --inventory`, the relaycard.card.site module in one task, and
relaycard.card.settings with one host per card (8 forks). Each writes every
card (a new delay), then finds every card as it should be. The medians of a
few rounds, in seconds, and the load average before and after.

Two tables: cards that answer at the line's rate (2400 baud, as a site's
cards do), then cards that answer at once (as the tests' cards do), where
the CLI's own time is smallest and everything else weighs most.

Usage: bench_ansible_site.py RELAYCARD_SIM RELAYCARD_CLI SOURCE_ROOT SCRATCH [N]
(`make bench` runs it through build/bench/bench_ansible_site). Skips without ansible-core.
A task's figure is its time from its start to its last host's result (the
callback in ansible_callbacks/), without ansible-playbook's own start and end,
which the whole playbook's figure has; an empty task (set_fact) shows what
ansible-core spends on any task. Every run starts with an empty history of
writes (the CLI keeps it in the scratch folder), so that each run's writes
cost the same."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ansible"))
from card_fleet import Fleet  # noqa: E402

ROUNDS = 5
PER_HOST_ROUNDS = 3
PER_HOST = """- hosts: cards
  gather_facts: false
  tasks:
    - relaycard.card.settings:
        port: "{{ relaycard_port }}"
        executable: "{{ relaycard_cli }}"
        settings:
          shutdown_delay: "{{ delay | int }}"
    - relaycard.card.settings:
        port: "{{ relaycard_port }}"
        executable: "{{ relaycard_cli }}"
        settings:
          shutdown_delay: "{{ delay | int }}"
"""
# An empty task first: ansible-core's own cost of a task. The site task then
# writes every card, and the same task again finds them as they should be.
SITE = """- hosts: localhost
  gather_facts: false
  tasks:
    - ansible.builtin.set_fact:
        site_file: "{{ site }}"
    - relaycard.card.site:
        executable: "{{ relaycard_cli }}"
        inventory: "{{ site }}"
    - relaycard.card.site:
        executable: "{{ relaycard_cli }}"
        inventory: "{{ site }}"
"""
# The same as the module on the host, as any task environment has it run:
# what the site task cost before its action ran the CLI from the controller.
SITE_AS_MODULE = SITE.replace("""        inventory: "{{ site }}"
""", """        inventory: "{{ site }}"
      environment:
        RELAYCARD_BENCH: as a module
""")


def measure(sim, cli, root, scratch, count, paced):
    """Each figure's (writes, unchanged) seconds, a tuple a round, and the
    load average before and after."""
    fleet = Fleet(sim, cli, root, scratch, paced=paced)
    seconds = os.path.join(fleet.folder, "task-seconds")
    history = os.path.join(fleet.folder, "state")
    fleet.env.update(ANSIBLE_CALLBACK_PLUGINS=os.path.join(HERE, "ansible_callbacks"),
                     ANSIBLE_CALLBACKS_ENABLED="task_seconds", TASK_SECONDS_FILE=seconds,
                     XDG_STATE_HOME=history)
    load = [os.getloadavg()[0]]
    try:
        for n in range(count):
            fleet.add_card("card%d" % (n + 1))
        ports = {host: card.port for host, card in fleet.cards.items()}
        inventory = fleet.write_inventory(ports)
        site = os.path.join(fleet.folder, "site.json")
        books = {}
        for name, text in (("per-host", PER_HOST), ("site", SITE), ("site as a module", SITE_AS_MODULE)):
            books[name] = os.path.join(fleet.folder, name + ".yml")
            with open(books[name], "w") as out:
                out.write(text)
        delays = iter(range(100, 1000))

        def write_site(delay):
            with open(site, "w") as out:
                json.dump({"defaults": {"settings": {"shutdown_delay": delay}},
                           "cards": {host: {"port": port} for host, port in ports.items()}}, out)

        def cli_run():
            shutil.rmtree(history, ignore_errors=True)
            start = time.monotonic()
            run = subprocess.run([fleet.cli, "apply", "--inventory", site], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True, env=fleet.env)
            if run.returncode != 0:
                sys.exit("bench_ansible_site: apply --inventory failed:\n" + run.stderr)
            return time.monotonic() - start

        def playbook_run(name):
            """The whole playbook's seconds and each task's."""
            delay = next(delays)
            write_site(delay)
            shutil.rmtree(history, ignore_errors=True)
            if os.path.exists(seconds):
                os.remove(seconds)
            start = time.monotonic()
            status, output, _ = fleet.playbook(books[name], inventory, "--forks", "8", "-e", "delay=%d" % delay,
                                               "-e", "site=" + site, "-e", "relaycard_cli=" + fleet.cli)
            whole = time.monotonic() - start
            if status != 0:
                sys.exit("bench_ansible_site: the %s playbook failed:\n%s" % (name, output))
            with open(seconds) as lines:
                return whole, [float(line.split()[1]) for line in lines]

        figures = {key: [] for key in ("cli", "empty task", "site task", "site playbook", "module task",
                                       "per-host task", "per-host playbook")}
        for round_ in range(ROUNDS):
            write_site(next(delays))
            figures["cli"].append((cli_run(), cli_run()))
            whole, (empty, writes, unchanged) = playbook_run("site")
            figures["empty task"].append((empty, empty))
            figures["site task"].append((writes, unchanged))
            figures["site playbook"].append((whole, whole))
            figures["module task"].append(tuple(playbook_run("site as a module")[1][1:]))
            if round_ < PER_HOST_ROUNDS:
                whole, (writes, unchanged) = playbook_run("per-host")
                figures["per-host task"].append((writes, unchanged))
                figures["per-host playbook"].append((whole, whole))
    finally:
        fleet.close()
    load.append(os.getloadavg()[0])
    return figures, load


def report(figures, load, count, title):
    def medians(name):
        return [statistics.median(t[i] for t in figures[name]) for i in (0, 1)]

    cli_figure = medians("cli")
    print("%d simulated cards %s, medians of %d rounds (a host per card: %d); load average %.1f before, %.1f after"
          % (count, title, ROUNDS, PER_HOST_ROUNDS, load[0], load[1]))
    print("  %-52s %9s %10s" % ("", "writes", "unchanged"))
    for name, label in (("cli", "relaycard-cli apply --inventory"),
                        ("site task", "relaycard.card.site, its task"),
                        ("module task", "the same as a module on the host, its task"),
                        ("empty task", "an empty task (set_fact): ansible-core's own"),
                        ("per-host task", "settings, a host per card (8 forks), its task")):
        figure = medians(name)
        print("  %-52s %8.2fs %9.2fs  (%.2fx, %.2fx the CLI's)" % (label, figure[0], figure[1],
                                                                    figure[0] / cli_figure[0],
                                                                    figure[1] / cli_figure[1]))
    for name, label in (("site playbook", "relaycard.card.site, the whole playbook of 3 tasks"),
                        ("per-host playbook", "settings, a host per card, the whole playbook of 2")):
        print("  %-52s %8.2fs" % (label, medians(name)[0]))
    site_figure, empty = medians("site task"), medians("empty task")
    print("  the site module's task beyond ansible-core's own cost of a task: %.2fs, %.2fs (%.2fx, %.2fx the CLI's)"
          % (site_figure[0] - empty[0], site_figure[1] - empty[1], (site_figure[0] - empty[0]) / cli_figure[0],
             (site_figure[1] - empty[1]) / cli_figure[1]))


def main():
    sim, cli, root, scratch = sys.argv[1:5]
    count = int(sys.argv[5]) if len(sys.argv) > 5 else 40
    if shutil.which("ansible-playbook") is None:
        print("bench_ansible_site: skipped, ansible-core is not installed")
        return 0
    for paced, title in ((True, "answering at the line's rate (2400 baud), as a site's cards do"),
                         (False, "answering at once (--no-pace), as the tests' cards do")):
        figures, load = measure(sim, cli, root, scratch, count, paced)
        report(figures, load, count, title)
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
