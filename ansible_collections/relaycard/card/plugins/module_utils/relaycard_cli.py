# -*- coding: utf-8 -*-
# Runs `relaycard-cli apply --json` for the collection's modules and turns its
# answer into a module result. The CLI does the work (merge, compare, write,
# read back); nothing here knows the card's settings.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

PORT_ARGUMENTS = dict(
    port=dict(type='str', required=True),
    protocol=dict(type='str', default='auto', choices=['auto', 'text', 'modbus']),
    executable=dict(type='path', default='relaycard-cli'),
)


def failure_message(stderr, status):
    """The CLI's own words for a failure: its stderr less the lines of the
    steps that went well, on one line."""
    lines = [line.strip() for line in stderr.splitlines()]
    said = [line for line in lines if line and not line.startswith('ok: ')]
    if not said:
        return 'relaycard-cli failed with exit status %d and said nothing' % status
    return '; '.join(said)


def run_apply(module, src=None, document=None, check=False, verify=True):
    """Runs apply on the module's port with the file src, or document (a dict)
    on standard input. Returns the CLI's JSON answer; fails the module, with
    the CLI's message, on any other outcome."""
    params = module.params
    cli = module.get_bin_path(params['executable'], required=True)
    args = [cli, '--port', params['port'], '--protocol', params['protocol'], 'apply', '--json']
    if check:
        args.append('--check')
    if not verify:
        args.append('--no-verify')
    args.append(src if src is not None else '-')
    data = None if src is not None else json.dumps(document)
    status, out, err = module.run_command(args, data=data)
    if status != 0:
        module.fail_json(msg=failure_message(err, status), rc=status, stderr=err, stdout=out,
                         port=params['port'])
    try:
        answer = json.loads(out)
    except ValueError as error:
        module.fail_json(msg='relaycard-cli printed no JSON answer: %s' % error, rc=status, stderr=err,
                         stdout=out, port=params['port'])
    return answer
