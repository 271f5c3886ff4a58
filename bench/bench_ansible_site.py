#!/usr/bin/env python3
"""A site of N simulated cards (40 by default) three ways: relaycard-cli's own
`apply --inventory`, the relaycard.card.site module in one task, and
relaycard.card.settings with one host per card (8 forks). Each run writes
every card (a new delay), then finds every card as it should be. The medians
of a few rounds, in seconds.

Usage: bench_ansible_site.py RELAYCARD_SIM RELAYCARD_CLI SOURCE_ROOT SCRATCH [N]
(`make bench` runs it through build/bench/bench_ansible_site). Skips without ansible-core.
The site module's own cost is its playbook's less an empty task's (ansible-playbook's
start, the play, the end), against the CLI's."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ansible"))
from card_fleet import Fleet  # noqa: E402

ROUNDS = 3
PER_HOST = """- hosts: cards
  gather_facts: false
  tasks:
    - relaycard.card.settings:
        port: "{{ relaycard_port }}"
        executable: "{{ relaycard_cli }}"
        settings:
          shutdown_delay: "{{ delay | int }}"
"""
# ansible-playbook's own start and end, which every playbook pays once.
EMPTY = """- hosts: localhost
  gather_facts: false
  tasks:
    - ansible.builtin.set_fact:
        site_file: "{{ site }}"
"""
SITE = """- hosts: localhost
  gather_facts: false
  tasks:
    - relaycard.card.site:
        executable: "{{ relaycard_cli }}"
        inventory: "{{ site }}"
"""


def main():
    sim, cli, root, scratch = sys.argv[1:5]
    count = int(sys.argv[5]) if len(sys.argv) > 5 else 40
    if shutil.which("ansible-playbook") is None:
        print("bench_ansible_site: skipped, ansible-core is not installed")
        return 0
    fleet = Fleet(sim, cli, root, scratch)
    try:
        for n in range(count):
            fleet.add_card("card%d" % (n + 1))
        ports = {host: card.port for host, card in fleet.cards.items()}
        inventory = fleet.write_inventory(ports)
        site = os.path.join(fleet.folder, "site.json")
        books = {}
        for name, text in (("per-host", PER_HOST), ("site", SITE), ("empty", EMPTY)):
            books[name] = os.path.join(fleet.folder, name + ".yml")
            with open(books[name], "w") as out:
                out.write(text)

        def write_site(delay):
            with open(site, "w") as out:
                json.dump({"defaults": {"settings": {"shutdown_delay": delay}},
                           "cards": {host: {"port": port} for host, port in ports.items()}}, out)

        def cli_run(delay):
            write_site(delay)
            start = time.monotonic()
            run = subprocess.run([fleet.cli, "apply", "--inventory", site], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
            if run.returncode != 0:
                sys.exit("bench_ansible_site: apply --inventory failed:\n" + run.stderr)
            return time.monotonic() - start

        def playbook_run(name, delay):
            write_site(delay)
            start = time.monotonic()
            status, output, _ = fleet.playbook(books[name], inventory, "--forks", "8", "-e", "delay=%d" % delay,
                                               "-e", "site=" + site, "-e", "relaycard_cli=" + fleet.cli)
            if status != 0:
                sys.exit("bench_ansible_site: the %s playbook failed:\n%s" % (name, output))
            return time.monotonic() - start

        figures = {"relaycard-cli apply --inventory": [], "ansible-playbook, one empty task": [],
                   "relaycard.card.site": [], "settings, a host per card": []}
        for round_ in range(ROUNDS):
            for name, run in (("relaycard-cli apply --inventory", cli_run),
                              ("ansible-playbook, one empty task", lambda d: playbook_run("empty", d)),
                              ("relaycard.card.site", lambda d: playbook_run("site", d)),
                              ("settings, a host per card", lambda d: playbook_run("per-host", d))):
                delay = 100 + 10 * round_ + len(figures[name])
                figures[name].append((run(delay), run(delay)))
    finally:
        fleet.close()
    def medians(name):
        return [statistics.median(t[i] for t in figures[name]) for i in (0, 1)]

    cli_figure = medians("relaycard-cli apply --inventory")
    empty, site_figure = medians("ansible-playbook, one empty task"), medians("relaycard.card.site")
    print("%d simulated cards, median of %d rounds" % (count, ROUNDS))
    print("  %-34s %10s %10s" % ("", "writes", "unchanged"))
    for name, times in figures.items():
        medians = [statistics.median(t[i] for t in times) for i in (0, 1)]
        print("  %-34s %9.2fs %9.2fs  (%.2fx, %.2fx the CLI's)" % (name, medians[0], medians[1],
                                                                  medians[0] / cli_figure[0],
                                                                  medians[1] / cli_figure[1]))
    print("  the site module's task, less an empty task's playbook: %.2fs, %.2fs (%.2fx, %.2fx the CLI's)"
          % (site_figure[0] - empty[0], site_figure[1] - empty[1], (site_figure[0] - empty[0]) / cli_figure[0],
             (site_figure[1] - empty[1]) / cli_figure[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
