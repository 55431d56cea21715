#!/usr/bin/python3
"""scripts/layer-check on a copy of the daemon's libraries (tarvo/): the copy as it is passes, and an
include or a link against the daemon's order (tarvo_shared < base < core < api < daemon) is found,
also when the include hides behind another header of the same library or the link behind a CMake
variable."""
import os
import shutil
import subprocess
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ORDER = '(tarvo_shared < tarvod_base < tarvod_core < tarvod_api < tarvod_daemon)'
API_MAY_SEE = 'qelvo_tarvo_conmon.h, qelvo_tarvo_dev.h, qelvo_tarvo_net_lock.h, qelvo_tarvo_routing.h, qelvo_tarvo_types.h'


class DaemonOrder(unittest.TestCase):
    def check(self, *edits):
        """The checker's exit code and findings on the copy, after each edit (path, old, new): old is
        replaced by new once, or the file is made with new when old is None."""
        with tempfile.TemporaryDirectory(prefix='layer check ') as d:
            os.makedirs(os.path.join(d, 'scripts'))
            shutil.copy(os.path.join(TOP, 'scripts', 'layer-check'), os.path.join(d, 'scripts'))
            os.makedirs(os.path.join(d, 'tarvo'))
            shutil.copy(os.path.join(TOP, 'tarvo', 'CMakeLists.txt'), os.path.join(d, 'tarvo'))
            for sub in ('src', 'shared'):
                shutil.copytree(os.path.join(TOP, 'tarvo', sub), os.path.join(d, 'tarvo', sub))
            for path, old, new in edits:
                path = os.path.join(d, path)
                text = ''
                if old is not None:
                    with open(path) as f:
                        text = f.read()
                    self.assertIn(old, text, path)
                    text = text.replace(old, new, 1)
                else:
                    text = new
                with open(path, 'w') as f:
                    f.write(text)
            done = subprocess.run(['/usr/bin/python3', '-B', os.path.join(d, 'scripts', 'layer-check')],
                                  capture_output=True, text=True, timeout=120)
            return done.returncode, done.stdout.splitlines()

    def test_the_daemon_as_it_is_passes(self):
        code, lines = self.check()
        self.assertEqual(code, 0, lines)

    def test_a_reach_against_the_order_is_found(self):
        api_links = 'target_link_libraries(tarvod_api PUBLIC tarvod_base'
        core_links = 'target_link_libraries(tarvod_core PUBLIC tarvod_base'
        shared_deps = '  DEPS tarvo_routing_api zapi_core tarvo_common platform_all)'
        cmake = 'tarvo/CMakeLists.txt'
        dispatch = 'tarvo/src/qelvo_tarvo_api_dispatch.cpp'
        cases = [
            # The command layer reaching into start-up and the loop.
            ([(dispatch, '#include "qelvo_tarvo_net_lock.h"\n',
               '#include "qelvo_tarvo_net_lock.h"\n#include "qelvo_tarvo_main.h"\n')],
             dispatch + ': includes qelvo_tarvo_main.h of tarvod_daemon, above tarvod_api ' + ORDER),
            ([(cmake, api_links, api_links + ' tarvod_daemon')],
             'tarvod_api: DEPS lists tarvod_daemon, above tarvod_api ' + ORDER),
            # The operation layer reaching into the command layer, by include and by link.
            ([('tarvo/src/qelvo_tarvo_routing.cpp', '#include "qelvo_tarvo_state.h"\n',
               '#include "qelvo_tarvo_state.h"\n#include "qelvo_tarvo_api.h"\n')],
             'tarvo/src/qelvo_tarvo_routing.cpp: includes qelvo_tarvo_api.h of tarvod_api, above tarvod_core ' + ORDER),
            ([(cmake, core_links, core_links + ' tarvod_api')],
             'tarvod_core: DEPS lists tarvod_api, above tarvod_core ' + ORDER),
            # The command layer taking the core's state rather than its network lock.
            ([(dispatch, '#include "qelvo_tarvo_net_lock.h"\n', '#include "qelvo_tarvo_state.h"\n')],
             dispatch + ': includes qelvo_tarvo_state.h of tarvod_core, which tarvod_api does not link; of it only '
             + API_MAY_SEE),
            # The core's state behind two headers the command layer may see (dev.h > types.h > state.h).
            ([('tarvo/src/qelvo_tarvo_types.h', '#include "qelvo_tarvo_timer.h"\n',
               '#include "qelvo_tarvo_timer.h"\n#include "qelvo_tarvo_state.h"\n')],
             'qelvo_tarvo_types.h > qelvo_tarvo_state.h); tarvod_api does not link tarvod_core, of it only '
             + API_MAY_SEE),
            # A private header of the shared utilities behind one of their public headers.
            ([('tarvo/shared/src/zapi_parse_tables.h', None, '/* Private tables. */\n'),
              ('tarvo/shared/include/zapi_parse.h', '#include "kvo_error.h"\n',
               '#include "kvo_error.h"\n#include "zapi_parse_tables.h"\n')],
             'includes zapi_parse.h of tarvo_shared, which reaches zapi_parse_tables.h, a private header of '
             'tarvo_shared (zapi_parse.h > zapi_parse_tables.h)'),
            # Links behind a variable of the same file, in DEPS and in target_link_libraries.
            ([(cmake, shared_deps, '  DEPS ${shared_deps} zapi_core tarvo_common platform_all)'),
              (cmake, 'tarvo_library(tarvo_shared', 'set(shared_deps tarvo_routing_api tarvod_core)\ntarvo_library(tarvo_shared')],
             'tarvo_shared: DEPS lists tarvod_core, above tarvo_shared ' + ORDER),
            ([(cmake, api_links, 'set(api_links tarvod_daemon)\n' + api_links + ' ${api_links}')],
             'tarvod_api: DEPS lists tarvod_daemon, above tarvod_api ' + ORDER),
            # A variable the checker cannot expand (set elsewhere, or twice) is refused.
            ([(cmake, shared_deps, '  DEPS ${TARVO_SHARED_DEPS} tarvo_routing_api zapi_core tarvo_common platform_all)')],
             'tarvo_shared: DEPS uses ${TARVO_SHARED_DEPS}, which is not set exactly once in tarvo/CMakeLists.txt; '
             'list the libraries themselves'),
            ([(cmake, api_links, 'set(api_links tarvod_base)\nif(X)\n  set(api_links tarvod_daemon)\nendif()\n'
               + api_links + ' ${api_links}')],
             'tarvod_api: target_link_libraries uses ${api_links}, which is not set exactly once in '
             'tarvo/CMakeLists.txt; list the libraries themselves'),
        ]
        for edits, finding in cases:
            with self.subTest(finding=finding):
                code, lines = self.check(*edits)
                self.assertEqual(code, 1, lines)
                self.assertTrue(any(finding in line for line in lines), lines)


if __name__ == '__main__':
    unittest.main()
