#!/usr/bin/python3
"""scripts/install-deps while another package manager holds the lock: it waits, says so, and gives
up after its bound. The package commands are stand-ins first on PATH: nothing is installed."""
import os
import stat
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'install-deps')
LOCKED = ('E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)\n'
          'E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?')

# FAKE_LOCKED: how many calls fail on the lock before apt-get works; FAKE_OTHER: the error of every
# call after those.
STANDINS = {
    'id': '#!/bin/sh\necho 0\n',
    'dpkg-query': '#!/bin/sh\n[ "$3" = "$FAKE_MISSING" ] || echo "install ok installed"\n',
    'apt-get': '''#!/bin/sh
echo "$*" >>"$FAKE_DIR/calls"
n=$(wc -l <"$FAKE_DIR/calls")
if [ "$n" -le "$FAKE_LOCKED" ]; then
  cat "$FAKE_DIR/locked" >&2
  exit 100
fi
if [ -n "$FAKE_OTHER" ]; then
  echo "E: $FAKE_OTHER" >&2
  exit 100
fi
''',
}


class LockWait(unittest.TestCase):
    def run_script(self, locked, wait, other=''):
        with tempfile.TemporaryDirectory(prefix='install deps ') as d:
            for name, text in STANDINS.items():
                path = os.path.join(d, name)
                with open(path, 'w') as f:
                    f.write(text)
                os.chmod(path, stat.S_IRWXU)
            with open(os.path.join(d, 'locked'), 'w') as f:
                f.write(LOCKED + '\n')
            with open(os.path.join(d, 'calls'), 'w'):
                pass
            env = dict(os.environ, PATH=d + ':/usr/bin:/bin', FAKE_DIR=d, FAKE_LOCKED=str(locked),
                       FAKE_MISSING='cmake', FAKE_OTHER=other, TARVO_APT_LOCK_WAIT=str(wait))
            done = subprocess.run(['/bin/bash', SCRIPT], env=env, capture_output=True, text=True, timeout=120)
            with open(os.path.join(d, 'calls')) as f:
                return done, f.read().splitlines()

    def test_waits_for_the_lock_and_says_so(self):
        done, calls = self.run_script(locked=2, wait=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn('install-deps: another package manager holds the lock: Could not get lock '
                      '/var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)', done.stdout)
        self.assertIn('install-deps: waiting for it (at most ', done.stdout)
        self.assertEqual(calls, ['update -q', 'update -q', 'update -q', 'install -y -q --no-remove cmake'])

    def test_gives_up_after_its_bound(self):
        done, calls = self.run_script(locked=1000, wait=3)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn('install-deps: another package manager still holds the lock after 3 s', done.stderr)
        self.assertIn('Could not get lock', done.stderr)
        self.assertNotIn('install -y -q --no-remove cmake', calls)

    def test_another_failure_is_not_waited_for(self):
        done, calls = self.run_script(locked=0, wait=60, other='Unable to locate package cmake')
        self.assertNotEqual(done.returncode, 0)
        self.assertIn('E: Unable to locate package cmake', done.stderr)
        self.assertNotIn('waiting', done.stdout)
        self.assertEqual(calls, ['update -q'])

if __name__ == '__main__':
    unittest.main()
