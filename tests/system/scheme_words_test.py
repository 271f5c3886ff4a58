#!/usr/bin/env python3
"""The texts outside the program that list the port schemes list the ones the
program takes: the rows of the scheme table in link/port_address.cpp.

The Ansible collection's doc fragment and the bash completion list exactly
those schemes; each man page and the README name every one. Run with the
source tree as its argument; exits 1 naming each text that differs."""
import re
import sys
from pathlib import Path

root = Path(sys.argv[1] if len(sys.argv) > 1 else '.')
table = (root / 'link/port_address.cpp').read_text(encoding='utf-8')
rows = re.findall(r'\{"([a-z0-9+]+://)", PortScheme::', table)
if len(rows) < 2:
    print('link/port_address.cpp: no scheme table found')
    sys.exit(1)
schemes = set(rows)
# A scheme as a text names it: a word, "://", not part of a longer word.
named = re.compile(r'(?<![a-z0-9+])([a-z][a-z0-9+]*://)')

faults = []
exactly = ['ansible_collections/relaycard/card/plugins/doc_fragments/port.py', 'packaging/relaycard-cli.bash']
every = ['packaging/man/relaycard-cli.1.scd', 'packaging/man/relaycard.1.scd', 'README.md']
for name in exactly + every:
    text = (root / name).read_text(encoding='utf-8')
    found = set(named.findall(text)) - {'http://', 'https://'}
    missing = sorted(schemes - found)
    extra = sorted(found - schemes) if name in exactly else []
    if missing:
        faults.append('%s: does not name %s' % (name, ', '.join(missing)))
    if extra:
        faults.append('%s: names %s, which the program does not take' % (name, ', '.join(extra)))
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
