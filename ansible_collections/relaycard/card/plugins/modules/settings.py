#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 the relaycard developers; all rights reserved (see LICENSE)
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: settings
short_description: Set the UPS relay card's settings, writing only what differs
version_added: "2.2.0"
description:
  - Reads the card, lays the settings given over what it holds, and writes the card only when a setting
    differs; after a write the card is read back and must hold every setting sent.
  - Runs C(relaycard-cli apply --json) on the host the task runs on. In check mode the card is read and
    nothing is written; with C(--diff) the card's settings before and after are shown.
  - Any subset of the keys that C(relaycard-cli poll --json) prints may be given; the rest stay as the card
    holds them. Relay 4 is fixed (C(3:On Bypass), C(Normal Open)) and may be left out.
  - Relay 4 goes with every write at those values and no read shows it, so a card holding another relay 4
    setting has it changed unseen. The diff says so in its header.
  - A write that went out is C(changed) even when the task fails (a refused or garbled acknowledgement,
    a read-back that differs), since the card may have taken it.
author:
  - relaycard developers (@relaycard)
extends_documentation_fragment:
  - relaycard.card.port
  - ansible.builtin.action_common_attributes
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
  platform:
    platforms: posix
options:
  settings:
    description:
      - The settings to hold, keyed as C(relaycard-cli poll --json) prints them, for example
        C(shutdown_delay), C(input_signal_time), C(input_usage), C(relay2) with C(source) and C(contact),
        C(summary_alarm) with a boolean per alarm.
      - A list item is given by its text (C(5:Over Temperature)) or its position in the list.
      - The two times may also be strings of decimal digits, as a Jinja2 template renders a number.
      - Exactly one of I(settings) and I(src) is given.
    type: dict
  src:
    description:
      - A JSON file of settings on the host the task runs on, as I(settings) takes them.
    type: path
  verify:
    description:
      - Read the card back after a write and fail unless it holds every setting sent.
    type: bool
    default: true
notes:
  - The card answers one request at a time; run one task per card and let forks reach many cards at once.
seealso:
  - module: relaycard.card.info
'''

EXAMPLES = r'''
- name: Shut down 5 minutes after the UPS says so, and raise relay 2 on over-temperature
  relaycard.card.settings:
    port: /dev/ttyUSB0
    settings:
      shutdown_delay: 300
      relay2:
        source: "5:Over Temperature"
      summary_alarm:
        BATTLOW: true

- name: A card behind a device server, its settings from a file on the host the task runs on
  relaycard.card.settings:
    port: rfc2217://ups-room-2.example.org:4001
    src: /etc/relaycard/room-2.json

- name: A card behind a TLS device server that demands a client certificate
  relaycard.card.settings:
    port: rfc2217+tls://ups-room-3.example.org:4002
    tls_ca: /etc/relaycard/site-ca.pem
    tls_cert: /etc/relaycard/client.pem
    tls_key: /etc/relaycard/client.key
    settings:
      shutdown_delay: 300
'''

RETURN = r'''
changed:
  description:
    - Whether a write went out (in check mode, whether one would). True also when the task fails after a
      write was sent, since the card may have taken it.
  returned: always
  type: bool
protocol:
  description: The protocol the card answered in, C(text) or C(modbus).
  returned: when the card was read
  type: str
  sample: text
before:
  description: The card's settings as read, keyed as C(relaycard-cli poll --json) prints them.
  returned: when the card was read
  type: dict
after:
  description:
    - The card's settings after the write, as read back; without a read-back (check mode, I(verify=false),
      a failed write) what was sent or would be.
  returned: when the card was read
  type: dict
changes:
  description: Each setting that differs, by its key, with its value before and after.
  returned: when the card was read
  type: list
  elements: dict
  sample: [{"key": "shutdown_delay", "before": 30, "after": 300}]
verify:
  description: Each setting sent against what the card read back holds; empty when every one landed.
  returned: when the card was written and read back
  type: list
  elements: dict
  sample: [{"key": "shutdown_delay", "sent": 300, "card": 30}]
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.relaycard.card.plugins.module_utils.relaycard_cli import (PORT_ARGUMENTS, RELAY4_NOTE,
                                                                                  run_apply)


# The two settings that are numbers; a template renders them as text.
TIMES = ('input_signal_time', 'shutdown_delay')


def with_whole_times(settings):
    """The settings with a time given as a string of digits made a number;
    anything else is left for relaycard-cli to judge."""
    document = dict(settings)
    for key in TIMES:
        value = document.get(key)
        if isinstance(value, str) and value.strip().isdigit():
            document[key] = int(value)
    return document


def main():
    argument_spec = dict(
        settings=dict(type='dict'),
        src=dict(type='path'),
        verify=dict(type='bool', default=True),
    )
    argument_spec.update(PORT_ARGUMENTS)
    module = AnsibleModule(
        argument_spec=argument_spec,
        mutually_exclusive=[('settings', 'src')],
        required_one_of=[('settings', 'src')],
        supports_check_mode=True,
    )
    settings = module.params['settings']
    answer = run_apply(module, src=module.params['src'],
                       document=with_whole_times(settings) if settings is not None else None,
                       check=module.check_mode, verify=module.params['verify'])
    result = dict(
        changed=bool(answer['changed']),
        protocol=answer['protocol'],
        before=answer['before'],
        after=answer['after'],
        changes=answer['changes'],
    )
    if 'verify' in answer:
        result['verify'] = answer['verify']
    if module._diff:
        header = module.params['port']
        result['diff'] = dict(before=answer['before'], after=answer['after'],
                              before_header=header, after_header='%s (%s)' % (header, RELAY4_NOTE))
    module.exit_json(**result)


if __name__ == '__main__':
    main()
