# -*- coding: utf-8 -*-
# The options every module of the collection shares: where the card is, which
# protocol to speak, which relaycard-cli to run.
from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r'''
options:
  port:
    description:
      - The card's port as C(relaycard-cli --port) takes it, on the host the task runs on.
      - A serial device (C(/dev/ttyUSB0), C(ttyUSB0), a C(/dev/serial/by-id) name), a COM number (C(COM3)),
        or a device server's port, C(rfc2217://HOST:PORT) (sets the line rate) or C(tcp://HOST:PORT)
        (the server's fixed rate, text protocol only).
    type: str
    required: true
  protocol:
    description:
      - C(auto) tries the text protocol at 2400 baud, then Modbus RTU at 9600 baud.
      - C(text) or C(modbus) speaks that protocol alone.
    type: str
    choices: [auto, text, modbus]
    default: auto
  executable:
    description:
      - The relaycard-cli program to run, by name on the C(PATH) or by its path.
    type: path
    default: relaycard-cli
requirements:
  - relaycard-cli (the relaycard package) on the host the task runs on
'''
