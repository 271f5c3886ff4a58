#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 the relaycard developers; all rights reserved (see LICENSE)
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: info
short_description: Read the UPS relay card's settings and the protocol it answers in
version_added: "2.2.0"
description:
  - Polls the card and returns its settings, keyed as C(relaycard-cli poll --json) prints them, and the
    protocol that answered. Never writes to the card.
author:
  - relaycard developers (@relaycard)
extends_documentation_fragment:
  - relaycard.card.port
  - ansible.builtin.action_common_attributes
attributes:
  check_mode:
    support: full
  diff_mode:
    support: none
  platform:
    platforms: posix
seealso:
  - module: relaycard.card.settings
'''

EXAMPLES = r'''
- name: Read the card
  relaycard.card.info:
    port: /dev/ttyUSB0
  register: card

- name: Say when the card would shut the load down
  ansible.builtin.debug:
    msg: "{{ card.protocol }}: shutdown {{ card.settings.shutdown_delay }} s after the signal"
'''

RETURN = r'''
protocol:
  description: The protocol the card answered in, C(text) or C(modbus).
  returned: success
  type: str
  sample: modbus
settings:
  description: The card's settings, keyed as C(relaycard-cli poll --json) prints them.
  returned: success
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.relaycard.card.plugins.module_utils.relaycard_cli import PORT_ARGUMENTS, run_apply


def main():
    module = AnsibleModule(argument_spec=PORT_ARGUMENTS, supports_check_mode=True)
    # An empty document changes nothing; --check makes sure nothing is sent.
    answer = run_apply(module, document={}, check=True)
    module.exit_json(changed=False, protocol=answer['protocol'], settings=answer['before'])


if __name__ == '__main__':
    main()
