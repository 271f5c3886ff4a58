#!/usr/bin/env python3
"""The relaycard.card collection under Debian's ansible-core, against card
simulators on ptys: one host per card, the local connection, several forks.

  check mode   nothing written (the simulators' traces), the diff shown
  apply        written once per card, read back by the info module
  again        changed=0 and not one write frame
  dead ports   a silent card and a missing device fail alone, each saying why
  TLS          one card behind ser2net in TLS with a client certificate, the
               files given as module options (unset ones omitted)
  not kept     a card that acknowledges the write but keeps its settings is
               changed and failed, with what was sent and what it holds
  site module  the same three runs for a site's cards in one task (one behind
               TLS), each card's diff shown under its name; check mode both
               from the controller's process and as a module on the host
               (a task environment), apply as the module, again from the
               controller
  40 cards     a host per card, then the site module, for the same 40: each
               written once by each, every card's result in the site's

Usage: collection_test.py RELAYCARD_SIM RELAYCARD_CLI SOURCE_ROOT SCRATCH
Exits 77 (skipped) when ansible-playbook is not installed."""
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from card_fleet import Fleet  # noqa: E402

SKIPPED = 77
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)


def phase(fleet, name, playbook, inventory, *options):
    """Runs the playbook; prints its output when the phase's checks fail."""
    status, output, recap = fleet.playbook(playbook, inventory, "--forks", "5", *options)
    print("== %s: ansible-playbook exit status %d" % (name, status))
    return status, output, recap


def main():
    sim, cli, root, scratch = sys.argv[1:5]
    if shutil.which("ansible-playbook") is None:
        print("SKIP: ansible-core is not installed (no ansible-playbook on PATH); `make deps` installs it")
        return SKIPPED
    version = subprocess.run(["ansible-playbook", "--version"], stdout=subprocess.PIPE, text=True).stdout
    print(version.splitlines()[0])

    here = os.path.dirname(os.path.abspath(__file__))
    fleet = Fleet(sim, cli, root, scratch)
    try:
        run(fleet, os.path.join(here, "site.yml"))
    finally:
        fleet.close()
    fleet = Fleet(sim, cli, root, scratch)
    try:
        run_site(fleet, os.path.join(here, "site_module.yml"))
    finally:
        fleet.close()
    fleet = Fleet(sim, cli, root, scratch)
    try:
        run_forty(fleet, os.path.join(here, "per_host.yml"), os.path.join(here, "site_module.yml"))
    finally:
        fleet.close()
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


def run(fleet, playbook):
    live = {"card1": "text", "card2": "text", "card3": "modbus", "tls": "text"}
    fleet.add_card("card1")
    fleet.add_card("card2", ["--text-only"])
    fleet.add_card("card3", ["--modbus-only"])
    fleet.add_card("tls", ["--text-only"])
    fleet.add_card("silent", ["--fault", "silent", "--fault", "modbus-silent"])
    fleet.add_card("unkept", ["--fault", "keep-old-values"])
    missing = os.path.join(fleet.folder, "no-such-tty")
    ports = {host: card.port for host, card in fleet.cards.items()}
    ports["missing"] = missing
    server = fleet.serve_tls("tls")
    ports["tls"] = server.url
    variables = {host: {"card_protocol": p} for host, p in live.items()}
    variables["unkept"] = {"card_protocol": "text"}
    variables["tls"].update(relaycard_tls_ca=server.ca, relaycard_tls_cert=server.cert,
                            relaycard_tls_key=server.key)
    inventory = fleet.write_inventory(ports, variables)

    def unkept_is_changed_and_failed(output, phase):
        said = re.search(r"fatal: \[unkept\]: FAILED! => (\{.*\})", output)
        result = json.loads(said.group(1)) if said else {}
        # The line is the failure itself ("failed" is not repeated in it).
        expect(said and result.get("changed") is True,
               "%s: the card that kept its settings is not changed and failed: %r" % (phase, result))
        expect("VERIFY FAIL" in result.get("msg", ""), "%s: unkept failed without its reason" % phase)
        expect({"key": "shutdown_delay", "sent": 222, "card": 30} in result.get("verify", []) and
               result.get("after", {}).get("shutdown_delay") == 222,
               "%s: unkept does not say what was sent and what the card holds: %r" % (phase, result))

    def each_dead_port_fails_alone(output, recap, phase):
        for host in live:
            expect(recap.get(host, {}).get("failed") == 0, "%s: %s failed" % (phase, host))
        for host, reason in (("silent", "No data Return!"), ("missing", "no such device: " + missing)):
            expect(recap.get(host, {}).get("failed") == 1, "%s: %s did not fail" % (phase, host))
            said = re.search(r"fatal: \[%s\]: FAILED! => (\{.*\})" % host, output)
            message = json.loads(said.group(1)).get("msg", "") if said else ""
            expect(reason in message, "%s: %s failed without its reason %r: %r" % (phase, host, reason, message))

    before = len(failures)
    status, output, recap = phase(fleet, "check mode", playbook, inventory, "--check", "--diff")
    print(output)
    expect(status != 0, "check mode: the dead ports' failures did not reach the exit status")
    each_dead_port_fails_alone(output, recap, "check mode")
    for host in live:
        expect(recap.get(host, {}).get("changed") == 1, "check mode: %s not reported as changing" % host)
        expect(fleet.cards[host].writes() == 0, "check mode: %s was written" % host)
    expect(recap.get("unkept", {}).get("failed") == 0, "check mode: unkept failed")
    expect(fleet.cards["unkept"].writes() == 0, "check mode: unkept was written")
    checked = len(live) + 1
    for line in ('-    "shutdown_delay": 30,', '+    "shutdown_delay": 222,', '-        "FANFAIL": true,', '+        "FANFAIL": false,'):
        expect(output.count(line) == checked, "check mode: the diff line %r is not shown once per card" % line)
    expect(output.count('relay 4 goes with every write') == checked, "check mode: the diff says nothing of relay 4")

    status, output, recap = phase(fleet, "apply", playbook, inventory)
    each_dead_port_fails_alone(output, recap, "apply")
    for host in live:
        expect(recap.get(host, {}).get("changed") == 1, "apply: %s not changed" % host)
        expect(fleet.cards[host].writes() == 1, "apply: %s written %d times" % (host, fleet.cards[host].writes()))
    unkept_is_changed_and_failed(output, "apply")

    print(output if len(failures) > before else "")
    before = len(failures)
    status, output, recap = phase(fleet, "again", playbook, inventory)
    each_dead_port_fails_alone(output, recap, "again")
    for host in live:
        expect(recap.get(host, {}).get("changed") == 0, "again: %s changed" % host)
        expect(fleet.cards[host].writes() == 1, "again: %s written again" % host)
    expect(fleet.cards["silent"].writes() == 0, "the silent card was written")
    unkept_is_changed_and_failed(output, "again")
    expect(fleet.cards["unkept"].writes() == 2, "again: unkept not written once a run")
    print(output if len(failures) > before else "")


def run_site(fleet, playbook):
    cards = [{"name": "room-1"}, {"name": "room-2"}, {"name": "room-3"}]
    speaks = {"room-1": "text", "room-2": "modbus", "room-3": "text"}
    fleet.add_card("room-1")
    fleet.add_card("room-2", ["--modbus-only"])
    fleet.add_card("room-3", ["--text-only"])
    server = fleet.serve_tls("room-3")
    for card in cards:
        card["port"] = fleet.cards[card["name"]].port
    cards[1]["protocol"] = "modbus"
    cards[2].update(port=server.url, tls_ca=server.ca, tls_cert=server.cert, tls_key=server.key)
    inventory = fleet.write_inventory({})
    variables = os.path.join(fleet.folder, "site_cards.json")
    with open(variables, "w") as out:
        json.dump({"site_cards": cards, "site_speaks": speaks, "relaycard_cli": fleet.cli}, out)

    def site_phase(name, *options):
        before = len(failures)
        status, output, recap = phase(fleet, "site module, " + name, playbook, inventory, "-e", "@" + variables,
                                      *options)
        expect(status == 0, "site module, %s: ansible-playbook failed" % name)
        return before, output, recap

    as_module = ["-e", json.dumps({"site_environment": {"RELAYCARD_TEST_SITE": "as a module"}})]
    for name, options in (("check mode", []), ("check mode, as a module", as_module)):
        # -vvv shows the module's file put on the host, when it is.
        before, output, recap = site_phase(name, "--check", "--diff", "-vvv", *options)
        expect(recap.get("localhost", {}).get("changed") == 1, "site module, %s: not changing" % name)
        expect(("AnsiballZ_site.py" in output) == bool(options),
               "site module, %s: the module %s on the host" % (name, "did not run" if options else "ran"))
        for card in cards:
            expect(fleet.cards[card["name"]].writes() == 0, "site module, %s: %s was written" % (name, card["name"]))
            expect(output.count("+++ after: %s (relay 4" % card["name"]) == 1,
                   "site module, %s: no diff under %s" % (name, card["name"]))
        print(output if len(failures) > before else "")
    before, output, recap = site_phase("apply", *as_module)
    expect(recap.get("localhost", {}).get("changed") == 1, "site module, apply: not changed")
    for card in cards:
        expect(fleet.cards[card["name"]].writes() == 1, "site module, apply: %s written %d times"
               % (card["name"], fleet.cards[card["name"]].writes()))
    print(output if len(failures) > before else "")
    before, output, recap = site_phase("again")
    expect(recap.get("localhost", {}).get("changed") == 0, "site module, again: changed")
    for card in cards:
        expect(fleet.cards[card["name"]].writes() == 1, "site module, again: %s written again" % card["name"])
    print(output if len(failures) > before else "")


def run_forty(fleet, per_host, site):
    """40 cards a host each, then the same 40 by the site module in one task;
    their times are printed, never compared."""
    names = ["card%d" % (n + 1) for n in range(40)]
    for name in names:
        fleet.add_card(name)
    inventory = fleet.write_inventory({name: fleet.cards[name].port for name in names})
    variables = os.path.join(fleet.folder, "forty.json")
    with open(variables, "w") as out:
        json.dump({"site_cards": [{"name": name, "port": fleet.cards[name].port} for name in names],
                   "site_speaks": {name: "text" for name in names}, "relaycard_cli": fleet.cli}, out)
    timed = {}
    for form, playbook, delay, hosts in (("a host per card", per_host, "222", names),
                                         ("the site module", site, "333", ["localhost"])):
        before = len(failures)
        start = time.monotonic()
        status, output, recap = fleet.playbook(playbook, inventory, "--forks", "8", "-e", "@" + variables,
                                               "-e", "site_delay=" + delay)
        timed[form] = time.monotonic() - start
        print("== 40 cards, %s: ansible-playbook exit status %d" % (form, status))
        expect(status == 0, "40 cards, %s: ansible-playbook failed" % form)
        for host in hosts:
            expect(recap.get(host, {}).get("changed") == 1, "40 cards, %s: %s not changed" % (form, host))
        written = 1 if form == "a host per card" else 2
        for name in names:
            expect(fleet.cards[name].writes() == written,
                   "40 cards, %s: %s written %d times" % (form, name, fleet.cards[name].writes()))
        print(output if len(failures) > before else "")
    print("40 cards, each written: a host per card (8 forks) %.1f s, the site module in one task %.1f s"
          % (timed["a host per card"], timed["the site module"]))


if __name__ == "__main__":
    sys.exit(main())
