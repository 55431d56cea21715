#!/usr/bin/python3
"""What scripts/run starts (product_lab.py run): a command through the host's port, a clean stop
on SIGTERM, a second run refused while one runs, and a run killed with -9 that does not stop the
next. Needs root and network namespaces (exit 77 without them, a failure under CI=true).

    test_product_lab.py TARVOD [unittest options]
"""
import json
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import product_lab  # noqa: E402

TARVOD = None


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Started:
    """One `product_lab.py run` with its output read until it is up."""

    def __init__(self, port, lock, devices=2):
        self.proc = subprocess.Popen(
            [sys.executable, '-B', os.path.join(HERE, 'product_lab.py'), 'run', '--tarvod', TARVOD,
             '--devices', str(devices), '--port', str(port), '--lock', lock],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.output = ''
        self.lab = None
        self.work = None

    def read_until(self, needle, seconds):
        deadline = time.monotonic() + seconds
        fd = self.proc.stdout.fileno()
        while needle not in self.output and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.5)
            if ready:
                chunk = os.read(fd, 65536).decode(errors='replace')
                if not chunk:
                    break
                self.output += chunk
        for line in self.output.splitlines():
            if line.startswith('tarvod runs in the lab "'):
                self.lab = line.split('"')[1]
                self.work = line.split('work directory ')[1].rstrip('):')
        return needle in self.output

    def stop(self, sig):
        self.proc.send_signal(sig)
        try:
            return self.proc.wait(120)
        finally:
            self.proc.stdout.close()


def lab_left(lab):
    """What is left of a lab: its namespaces, its state and the processes that name it."""
    left = [n for n in os.listdir('/run/netns') if n.startswith(lab + '-')] if os.path.isdir('/run/netns') else []
    if os.path.exists('/run/testlab/' + lab):
        left.append('/run/testlab/' + lab)
    procs = subprocess.run(['pgrep', '-f', lab], capture_output=True, text=True).stdout.split()
    return left + ['pid ' + p for p in procs]


def eventually(pred, seconds):
    deadline = time.monotonic() + seconds
    while not pred():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


class ProductRun(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.lock = os.path.join(self.dir.name, 'run.lock')
        self.port = free_port()
        self.runs = []

    def tearDown(self):
        for r in self.runs:
            if r.proc.poll() is None:
                r.stop(signal.SIGKILL)
        self.dir.cleanup()

    def start(self):
        r = Started(self.port, self.lock)
        self.runs.append(r)
        self.assertTrue(r.read_until('Ctrl-C stops it', 180), r.output)
        self.assertIsNotNone(r.lab, r.output)
        return r

    def assertGone(self, r):
        self.assertTrue(eventually(lambda: not lab_left(r.lab), 60), lab_left(r.lab))
        self.assertFalse(os.path.exists(r.work))
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(('127.0.0.1', self.port), timeout=5).close()

    def test_serves_commands_refuses_a_second_run_and_stops_clean(self):
        r = self.start()
        self.assertIn("printf 'tarvo get devices!' | nc -q1 127.0.0.1 %d" % self.port, r.output)
        self.assertIn('tarvo set aud rx chn sub sim-0002 2 sim-0001 2!', r.output)

        def listed():
            reply = product_lab.command(self.port, 'tarvo get devices!', 10)
            try:
                return sorted(d['name'] for d in json.loads(reply)['devicelist'])
            except (ValueError, KeyError):
                return None
        self.assertTrue(eventually(lambda: listed() == ['sim-0001', 'sim-0002'], 60), listed())
        # Through nc as the banner shows it.
        out = subprocess.run("printf 'help!' | nc -q1 127.0.0.1 %d" % self.port, shell=True,
                             capture_output=True, text=True, timeout=30).stdout
        self.assertEqual(json.loads(out)['ack'], {'cmd': 'help', 'status': 'success'})

        second = subprocess.run([sys.executable, '-B', os.path.join(HERE, 'product_lab.py'), 'run',
                                 '--tarvod', TARVOD, '--port', str(free_port()), '--lock', self.lock],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(second.returncode, 1)
        self.assertIn('already running (pid %d)' % r.proc.pid, second.stderr)
        self.assertNotEqual(product_lab.command(self.port, 'help!', 10), '')

        self.assertEqual(r.stop(signal.SIGTERM), 0, r.output)
        self.assertGone(r)

    def test_a_run_killed_with_9_does_not_stop_the_next(self):
        first = self.start()
        first.stop(signal.SIGKILL)
        second = self.start()
        self.assertNotEqual(second.lab, first.lab)
        self.assertTrue(eventually(lambda: not lab_left(first.lab), 60), lab_left(first.lab))
        self.assertFalse(os.path.exists(first.work), 'the killed run\'s work directory')
        self.assertNotEqual(product_lab.command(self.port, 'help!', 10), '')
        self.assertEqual(second.stop(signal.SIGINT), 0, second.output)
        self.assertGone(second)


def main():
    global TARVOD
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    TARVOD = os.path.abspath(sys.argv.pop(1))
    why = subprocess.run([product_lab.LABCTL, 'check'], capture_output=True, text=True)
    if why.returncode != 0:
        print('skipped: ' + why.stdout.strip())
        return 1 if os.environ.get('CI') == 'true' else 77
    return 0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
