# -*- coding: utf-8 -*-
# For bench_ansible_site: each task's time from its start to its last host's
# result, a line "ACTION SECONDS" to the file TASK_SECONDS_FILE names, so a
# task's figure leaves out ansible-playbook's own start and end.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = '''
name: task_seconds
type: aggregate
short_description: each task's seconds, for a benchmark
description: Writes each task's time from its start to its last host's result to TASK_SECONDS_FILE.
'''

import os
import time

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'task_seconds'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self._task = None

    def _flush(self):
        if self._task is not None:
            action, start, end = self._task
            with open(os.environ['TASK_SECONDS_FILE'], 'a') as out:
                out.write('%s %.4f\n' % (action, end - start))
        self._task = None

    def v2_playbook_on_task_start(self, task, is_conditional):
        self._flush()
        self._task = (task.action, time.monotonic(), time.monotonic())

    def _result(self, result, *args, **kwargs):
        if self._task is not None:
            self._task = (self._task[0], self._task[1], time.monotonic())

    v2_runner_on_ok = v2_runner_on_failed = v2_runner_on_skipped = v2_runner_on_unreachable = _result

    def v2_playbook_on_stats(self, stats):
        self._flush()
