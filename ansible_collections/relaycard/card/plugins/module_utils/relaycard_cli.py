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
    tls_ca=dict(type='path'),
    tls_cert=dict(type='path'),
    tls_key=dict(type='path', no_log=False),
)

# apply --check's status when the card differs: not a failure.
WOULD_CHANGE = 8

# What the modules' diff says of relay 4, which no poll reads.
RELAY4_NOTE = ('relay 4 goes with every write as "3:On Bypass", Normal Open, and is not read back: '
               'a card holding another relay 4 setting has it changed unseen')


def failure_message(lines, status):
    """The CLI's own words for a failure: its messages less the lines of the
    steps that went well, on one line."""
    said = [line.strip() for line in lines if line.strip() and not line.strip().startswith('ok: ')]
    if not said:
        return 'relaycard-cli failed with exit status %d and said nothing' % status
    return '; '.join(said)


def cli_arguments(module):
    """relaycard-cli and the options that reach the card: port, protocol, TLS files."""
    params = module.params
    cli = module.get_bin_path(params['executable'], required=True)
    args = [cli, '--port', params['port'], '--protocol', params['protocol']]
    for option in ('tls_ca', 'tls_cert', 'tls_key'):
        if params.get(option):
            args += ['--' + option.replace('_', '-'), params[option]]
    return args


def run_apply(module, src=None, document=None, check=False, verify=True):
    """Runs apply on the module's port with the file src, or document (a dict)
    on standard input. Returns the CLI's JSON report; fails the module, with
    the CLI's message and what its report says (a write that went out is
    changed=True), on any other outcome."""
    params = module.params
    args = cli_arguments(module) + ['apply', '--json']
    if check:
        args.append('--check')
    if not verify:
        args.append('--no-verify')
    args.append(src if src is not None else '-')
    data = None if src is not None else json.dumps(document)
    status, out, err = module.run_command(args, data=data)
    try:
        answer = json.loads(out)
    except ValueError as error:
        # Refused before any port was touched (a bad document or option): stderr alone says why.
        if status != 0:
            module.fail_json(msg=failure_message(err.splitlines(), status), rc=status, stderr=err, stdout=out,
                             port=params['port'], changed=False)
        module.fail_json(msg='relaycard-cli printed no JSON answer: %s' % error, rc=status, stderr=err,
                         stdout=out, port=params['port'])
    if status == 0 or (check and status == WOULD_CHANGE):
        return answer
    report = dict((key, answer[key]) for key in ('protocol', 'before', 'after', 'changes', 'verify') if key in answer)
    module.fail_json(msg=failure_message(answer.get('messages', err.splitlines()), status), rc=status,
                     stderr=err, port=params['port'], changed=bool(answer.get('changed')), **report)
