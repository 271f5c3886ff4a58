# -*- coding: utf-8 -*-
# Copyright: 2026 the relaycard developers; all rights reserved (see LICENSE)
# The site module's action. When the task's host is the controller itself
# (the local connection, no become, no task environment) it runs
# relaycard-cli from the controller's own process: the module would do the
# same on the same machine after Ansible packed it, wrote it out and started a
# Python for it, which costs more than the CLI's run for a whole site.
# Anywhere else it runs the module on the host.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import subprocess
import tempfile

from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.process import get_bin_path
from ansible.plugins.action import ActionBase
from ansible_collections.relaycard.card.plugins.module_utils.relaycard_site import (MUTUALLY_EXCLUSIVE,
                                                                                   REQUIRED_ONE_OF, SITE_ARGUMENTS,
                                                                                   apply_arguments, inventory_of,
                                                                                   site_result)


class ActionModule(ActionBase):

    TRANSFERS_FILES = False

    def _runs_here(self):
        environment = {}
        self._compute_environment_string(environment)
        return self._connection.transport == 'local' and not self._play_context.become and not environment

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        if not self._runs_here():
            result.update(self._execute_module(module_name='relaycard.card.site', task_vars=task_vars))
            return result

        params = self.validate_argument_spec(SITE_ARGUMENTS, mutually_exclusive=MUTUALLY_EXCLUSIVE,
                                             required_one_of=REQUIRED_ONE_OF)[1]
        try:
            cli = get_bin_path(params['executable'])
        except ValueError as error:
            raise AnsibleActionFail(str(error))
        check = bool(self._task.check_mode)
        path = params['inventory']
        written = None
        if path is None:
            document, problem = inventory_of(params)
            if problem:
                raise AnsibleActionFail(problem)
            descriptor, written = tempfile.mkstemp(prefix='relaycard-site-', suffix='.json')
            with os.fdopen(descriptor, 'w') as out:
                json.dump(document, out)
            path = written
        try:
            run = subprocess.run(apply_arguments(cli, path, params, check), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                                 errors='surrogateescape')
        except OSError as error:
            raise AnsibleActionFail('cannot run %s: %s' % (cli, error))
        finally:
            if written:
                os.remove(written)
        answer, failure = site_result(run.returncode, run.stdout, run.stderr, check, bool(self._task.diff))
        result.update(answer)
        if failure:
            result.update(failed=True, msg=failure)
        return result
