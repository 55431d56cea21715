#!/usr/bin/python3
"""scripts/layer-check on a copy of the daemon's libraries (tarvo/): the copy as it is passes, and an
include or a link against the daemon's order (tarvo_shared < base < core < api < daemon) is found."""
import os
import shutil
import subprocess
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ORDER = '(tarvo_shared < tarvod_base < tarvod_core < tarvod_api < tarvod_daemon)'


class DaemonOrder(unittest.TestCase):
    def check(self, edit=None):
        """The checker's exit code and findings on the copy, after edit(path, old, new) if given."""
        with tempfile.TemporaryDirectory(prefix='layer check ') as d:
            os.makedirs(os.path.join(d, 'scripts'))
            shutil.copy(os.path.join(TOP, 'scripts', 'layer-check'), os.path.join(d, 'scripts'))
            os.makedirs(os.path.join(d, 'tarvo'))
            shutil.copy(os.path.join(TOP, 'tarvo', 'CMakeLists.txt'), os.path.join(d, 'tarvo'))
            for sub in ('src', 'shared'):
                shutil.copytree(os.path.join(TOP, 'tarvo', sub), os.path.join(d, 'tarvo', sub))
            if edit:
                path, old, new = edit
                path = os.path.join(d, path)
                with open(path) as f:
                    text = f.read()
                self.assertIn(old, text, path)
                with open(path, 'w') as f:
                    f.write(text.replace(old, new, 1))
            done = subprocess.run(['/usr/bin/python3', '-B', os.path.join(d, 'scripts', 'layer-check')],
                                  capture_output=True, text=True, timeout=120)
            return done.returncode, done.stdout.splitlines()

    def test_the_daemon_as_it_is_passes(self):
        code, lines = self.check()
        self.assertEqual(code, 0, lines)

    def test_a_reach_against_the_order_is_found(self):
        api_links = 'target_link_libraries(tarvod_api PUBLIC tarvod_base'
        core_links = 'target_link_libraries(tarvod_core PUBLIC tarvod_base'
        dispatch = 'tarvo/src/qelvo_tarvo_api_dispatch.cpp'
        cases = [
            # The command layer reaching into start-up and the loop.
            ((dispatch, '#include "qelvo_tarvo_net_lock.h"\n',
              '#include "qelvo_tarvo_net_lock.h"\n#include "qelvo_tarvo_main.h"\n'),
             dispatch + ': includes qelvo_tarvo_main.h of tarvod_daemon, above tarvod_api ' + ORDER),
            (('tarvo/CMakeLists.txt', api_links, api_links + ' tarvod_daemon'),
             'tarvod_api: DEPS lists tarvod_daemon, above tarvod_api ' + ORDER),
            # The operation layer reaching into the command layer, by include and by link.
            (('tarvo/src/qelvo_tarvo_routing.cpp', '#include "qelvo_tarvo_state.h"\n',
              '#include "qelvo_tarvo_state.h"\n#include "qelvo_tarvo_api.h"\n'),
             'tarvo/src/qelvo_tarvo_routing.cpp: includes qelvo_tarvo_api.h of tarvod_api, above tarvod_core ' + ORDER),
            (('tarvo/CMakeLists.txt', core_links, core_links + ' tarvod_api'),
             'tarvod_core: DEPS lists tarvod_api, above tarvod_core ' + ORDER),
            # The command layer taking the core's state rather than its network lock.
            ((dispatch, '#include "qelvo_tarvo_net_lock.h"\n', '#include "qelvo_tarvo_state.h"\n'),
             dispatch + ': includes qelvo_tarvo_state.h of tarvod_core, which tarvod_api does not link; of it only '
             'qelvo_tarvo_conmon.h, qelvo_tarvo_dev.h, qelvo_tarvo_net_lock.h, qelvo_tarvo_routing.h'),
        ]
        for edit, finding in cases:
            with self.subTest(finding=finding):
                code, lines = self.check(edit)
                self.assertEqual(code, 1, lines)
                self.assertIn(finding, lines)


if __name__ == '__main__':
    unittest.main()
