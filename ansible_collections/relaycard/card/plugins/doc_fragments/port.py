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
        (the server's fixed rate, text protocol only), or either in TLS, C(rfc2217+tls://HOST:PORT) or
        C(tcp+tls://HOST:PORT) (see I(tls_ca), I(tls_cert), I(tls_key)).
    type: str
    required: true
  protocol:
    description:
      - C(auto) tries the text protocol at 2400 baud, then Modbus RTU at 9600 baud.
      - C(text) or C(modbus) speaks that protocol alone.
    type: str
    choices: [auto, text, modbus]
    default: auto
  tls_ca:
    description:
      - A TLS port's CA certificates (or the server's own certificate), a PEM file on the host the task runs
        on, instead of the system's; C(relaycard-cli --tls-ca).
      - Left out, C(RELAYCARD_TLS_CA) of the task's environment counts, then the system's CAs.
    type: path
  tls_cert:
    description:
      - A client certificate, a PEM file on the host the task runs on, for a TLS port whose server demands
        one; C(relaycard-cli --tls-cert). Needs I(tls_key).
    type: path
  tls_key:
    description:
      - The unencrypted PEM key of I(tls_cert), on the host the task runs on, readable by its owner alone;
        C(relaycard-cli --tls-key).
    type: path
  executable:
    description:
      - The relaycard-cli program to run, by name on the C(PATH) or by its path.
    type: path
    default: relaycard-cli
requirements:
  - relaycard-cli (the relaycard package) on the host the task runs on
'''
