# -*- coding: utf-8 -*-
# The site module's work, shared by the module (run on the host the task runs
# on) and its action (run in the controller's own process when that host is
# the controller): the inventory of a list of cards, the command line of
# `relaycard-cli apply --inventory --json`, and the result of its answer.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

from ansible_collections.relaycard.card.plugins.module_utils.relaycard_cli import (RELAY4_NOTE, WOULD_CHANGE,
                                                                                  failure_message)

SITE_ARGUMENTS = dict(
    inventory=dict(type='path'),
    cards=dict(type='list', elements='dict'),
    defaults=dict(type='dict'),
    verify=dict(type='bool', default=True),
    executable=dict(type='path', default='relaycard-cli'),
)
MUTUALLY_EXCLUSIVE = [('inventory', 'cards'), ('inventory', 'defaults')]
REQUIRED_ONE_OF = [('inventory', 'cards')]

TIMES = ('input_signal_time', 'shutdown_delay')


def with_whole_times(settings):
    """A time given as a string of digits (as a template renders it) made a number."""
    document = dict(settings or {})
    for key in TIMES:
        value = document.get(key)
        if isinstance(value, str) and value.strip().isdigit():
            document[key] = int(value)
    return document


def inventory_of(params):
    """The inventory document of the cards option, and None; or None and why
    it cannot be made (a card without a name, a name given twice)."""
    defaults = dict(params['defaults'] or {})
    if 'settings' in defaults:
        defaults['settings'] = with_whole_times(defaults['settings'])
    cards = {}
    for card in params['cards']:
        card = dict(card)
        name = card.pop('name', None)
        if not name:
            return None, 'cards: every card needs a name'
        if name in cards:
            return None, 'cards: %s is given twice' % name
        if 'settings' in card:
            card['settings'] = with_whole_times(card['settings'])
        cards[name] = card
    return ({'defaults': defaults, 'cards': cards} if defaults else {'cards': cards}), None


def apply_arguments(cli, path, params, check):
    """relaycard-cli apply for the inventory file at path."""
    args = [cli, 'apply', '--inventory', path, '--json']
    if check:
        args.append('--check')
    if not params['verify']:
        args.append('--no-verify')
    return args


def site_result(status, out, err, check, diff):
    """The task's result from the CLI's answer, and the failure's message or
    None. A write that went out is changed, in a failed task too."""
    try:
        cards = json.loads(out)
    except ValueError:
        # Refused before any card was touched: stderr alone says why.
        return dict(rc=status, stderr=err, changed=False), failure_message(err.splitlines(), status)
    failed = [name for name, card in cards.items()
              if card.get('status') != 0 and not (check and card.get('status') == WOULD_CHANGE)]
    result = dict(changed=any(card.get('changed') for card in cards.values()), cards=cards, failed_cards=failed)
    if diff:
        result['diff'] = [dict(before=card['before'], after=card['after'], before_header=name,
                               after_header='%s (%s)' % (name, RELAY4_NOTE))
                          for name, card in cards.items() if 'before' in card and 'after' in card]
    if not failed:
        return result, None
    result['rc'] = status
    said = ['%s: %s' % (name, failure_message(cards[name].get('messages', []), cards[name].get('status')))
            for name in failed]
    return result, '; '.join(said)
