#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 the relaycard developers; all rights reserved (see LICENSE)
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: site
short_description: Set every UPS relay card of a site in one task, one process for all
version_added: "2.2.0"
description:
  - Runs C(relaycard-cli apply --inventory --json) once for all the cards of a site, on the host the task
    runs on; every card is read, laid over with its settings and written only when a setting differs, all
    at once.
  - The cards come from an inventory file (I(inventory)) or a list (I(cards)) with shared I(defaults),
    as C(relaycard-cli) documents the inventory (THE INVENTORY in its man page).
  - In check mode every card is read and nothing is written; with C(--diff) each card's settings before
    and after are shown under its name.
  - A card that took a write is C(changed) even when it then fails; the task fails when any card fails,
    with each card's result under I(cards).
  - When the task's host is the controller itself (the local connection, as a play on localhost has it),
    without C(become) and without a task C(environment), the module's action runs C(relaycard-cli) from
    the controller's own process, with the same result; Ansible's packing and starting of the module
    would cost more than the CLI's run for a whole site. Otherwise the module runs on the host.
author:
  - relaycard developers (@relaycard)
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
  platform:
    platforms: posix
options:
  inventory:
    description:
      - An inventory file of C(relaycard-cli) on the host the task runs on.
      - Exactly one of I(inventory) and I(cards) is given.
    type: path
  cards:
    description:
      - The cards, each a dict with C(name) and C(port), and optionally C(protocol), C(tls_ca), C(tls_cert),
        C(tls_key) and C(settings), as an inventory's cards take them.
    type: list
    elements: dict
  defaults:
    description:
      - What every card of I(cards) shares unless it gives its own, C(protocol), the TLS files and
        C(settings) (a card's settings are laid over these).
    type: dict
  verify:
    description:
      - Read each card back after a write and fail it unless it holds every setting sent.
    type: bool
    default: true
  executable:
    description:
      - The relaycard-cli program to run, by name on the C(PATH) or by its path.
    type: path
    default: relaycard-cli
requirements:
  - relaycard-cli (the relaycard package) on the host the task runs on
seealso:
  - module: relaycard.card.settings
'''

EXAMPLES = r'''
- name: Every card of the site to its settings, in one process
  relaycard.card.site:
    defaults:
      tls_ca: /etc/relaycard/site-ca.pem
      settings:
        shutdown_delay: 300
    cards:
      - name: ups-room-1
        port: /dev/ttyUSB0
      - name: ups-room-2
        port: rfc2217+tls://ds-room-2.example.org:4001
        tls_cert: /etc/relaycard/client.pem
        tls_key: /etc/relaycard/client.key
        settings:
          relay2:
            source: "5:Over Temperature"

- name: The same from an inventory file on the host the task runs on
  relaycard.card.site:
    inventory: /etc/relaycard/site.json
'''

RETURN = r'''
changed:
  description: Whether a write went out to any card (in check mode, whether one would).
  returned: always
  type: bool
cards:
  description:
    - Each card's result by its name, as C(relaycard-cli apply --inventory --json) prints it, with
      C(status), C(port), C(messages), C(changed), C(protocol), C(before), C(after), C(changes) and,
      after a read-back, C(verify).
  returned: when relaycard-cli ran
  type: dict
failed_cards:
  description: The names of the cards that failed.
  returned: when relaycard-cli ran
  type: list
  elements: str
'''

import json
import os
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.relaycard.card.plugins.module_utils.relaycard_site import (MUTUALLY_EXCLUSIVE,
                                                                                   REQUIRED_ONE_OF, SITE_ARGUMENTS,
                                                                                   apply_arguments, inventory_of,
                                                                                   site_result)


def main():
    module = AnsibleModule(argument_spec=SITE_ARGUMENTS, mutually_exclusive=MUTUALLY_EXCLUSIVE,
                           required_one_of=REQUIRED_ONE_OF, supports_check_mode=True)
    cli = module.get_bin_path(module.params['executable'], required=True)
    path = module.params['inventory']
    written = None
    if path is None:
        document, problem = inventory_of(module.params)
        if problem:
            module.fail_json(msg=problem)
        descriptor, written = tempfile.mkstemp(prefix='relaycard-site-', suffix='.json')
        with os.fdopen(descriptor, 'w') as out:
            json.dump(document, out)
        path = written
    try:
        status, out, err = module.run_command(apply_arguments(cli, path, module.params, module.check_mode))
    finally:
        if written:
            os.remove(written)
    result, failure = site_result(status, out, err, module.check_mode, module._diff)
    if failure:
        module.fail_json(msg=failure, **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
