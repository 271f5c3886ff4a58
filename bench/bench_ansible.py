#!/usr/bin/env python3
"""A playbook over N simulated cards (one host each, forks N) against the same
playbook over one card: a run that writes every card, and a run that finds
every card as it should be. The medians of a few rounds, in seconds.

Usage: bench_ansible.py RELAYCARD_SIM RELAYCARD_CLI SOURCE_ROOT SCRATCH [N]
(`make bench` runs it through build/bench/bench_ansible). Skips without ansible-core."""
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ansible"))
from card_fleet import Fleet  # noqa: E402

ROUNDS = 3
PLAYBOOK = """- hosts: cards
  gather_facts: false
  tasks:
    - relaycard.card.settings:
        port: "{{ relaycard_port }}"
        executable: "{{ relaycard_cli }}"
        settings:
          shutdown_delay: "{{ delay | int }}"
"""


def timed(fleet, playbook, inventory, forks, delay):
    start = time.monotonic()
    status, output, _ = fleet.playbook(playbook, inventory, "--forks", str(forks), "-e", "delay=%d" % delay)
    if status != 0:
        sys.exit("bench_ansible: the playbook failed:\n" + output)
    return time.monotonic() - start


def main():
    sim, cli, root, scratch = sys.argv[1:5]
    cards = int(sys.argv[5]) if len(sys.argv) > 5 else 8
    if shutil.which("ansible-playbook") is None:
        print("bench_ansible: skipped, ansible-core is not installed")
        return 0
    fleet = Fleet(sim, cli, root, scratch)
    # The CLI's history of writes in the scratch folder, not the user's own.
    fleet.env["XDG_STATE_HOME"] = os.path.join(fleet.folder, "state")
    try:
        playbook = os.path.join(fleet.folder, "bench.yml")
        with open(playbook, "w") as out:
            out.write(PLAYBOOK)
        for n in range(cards):
            fleet.add_card("card%d" % (n + 1))
        every = {host: card.port for host, card in fleet.cards.items()}
        figures = {}
        for count in (1, cards):
            inventory = fleet.write_inventory({h: p for h, p in list(every.items())[:count]})
            writes, same = [], []
            for round_ in range(ROUNDS):
                delay = 100 + count * 10 + round_
                writes.append(timed(fleet, playbook, inventory, count, delay))
                same.append(timed(fleet, playbook, inventory, count, delay))
            figures[count] = (statistics.median(writes), statistics.median(same))
    finally:
        fleet.close()
    one, many = figures[1], figures[cards]
    print("ansible-playbook, relaycard.card.settings, median of %d rounds" % ROUNDS)
    print("  %-34s %8s %8s" % ("", "1 card", "%d cards" % cards))
    print("  %-34s %7.2fs %7.2fs  (%.2fx)" % ("writes every card", one[0], many[0], many[0] / one[0]))
    print("  %-34s %7.2fs %7.2fs  (%.2fx)" % ("finds every card as it should be", one[1], many[1], many[1] / one[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
