#!/usr/bin/python3
"""What scripts/run starts (product_lab.py run): a command through the host's port, a clean stop
on SIGTERM, a second run refused while one runs, and a run killed with -9 that does not stop the
next. Needs root and network namespaces (exit 77 without them, a failure under CI=true).

    test_product_lab.py TARVOD [unittest options]
"""
import json
import os
import select
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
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

    def __init__(self, port, lock, logs, devices=2, tarvod=None):
        self.proc = subprocess.Popen(
            [sys.executable, '-B', os.path.join(HERE, 'product_lab.py'), 'run', '--tarvod', tarvod or TARVOD,
             '--devices', str(devices), '--port', str(port), '--lock', lock, '--logs', logs],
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
            if line.startswith('Starting the lab "'):
                self.lab = line.split('"')[1]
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
        self.dir = tempfile.TemporaryDirectory(prefix='product lab ')
        self.lock = os.path.join(self.dir.name, 'run.lock')
        self.logs = os.path.join(self.dir.name, 'logs')
        self.port = free_port()
        self.runs = []

    def tearDown(self):
        for r in self.runs:
            if r.proc.poll() is None:
                r.stop(signal.SIGKILL)
        self.dir.cleanup()

    def start(self):
        r = Started(self.port, self.lock, self.logs)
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
        kept = os.path.join(self.logs, 'tarvod.log')
        self.assertIn('tarvod\'s log is kept as %s' % kept, r.output)
        self.assertGreater(os.path.getsize(kept), 0)

    def test_a_failed_start_names_the_cause_and_keeps_the_logs(self):
        tarvod = os.path.join(self.dir.name, 'a daemon', 'tarvod')
        os.mkdir(os.path.dirname(tarvod))
        with open(tarvod, 'w') as f:
            f.write('#!/bin/sh\necho "tarvod: no board here" >&2\nexit 3\n')
        os.chmod(tarvod, 0o755)
        r = Started(self.port, self.lock, self.logs, tarvod=tarvod)
        self.runs.append(r)
        self.assertTrue(r.read_until('every log is kept in ', 180), r.output)
        self.assertEqual(r.proc.wait(60), 1, r.output)
        r.output += r.proc.stdout.read()
        r.proc.stdout.close()
        self.assertIn('scripts/run: tarvod ended with status 3 before it listened on port 6888', r.output)
        self.assertIn('--- the last lines of tarvod.log:', r.output)
        self.assertIn('tarvod: no board here', r.output)
        kept = r.output.split('every log is kept in ', 1)[1].split('\n', 1)[0]
        self.addCleanup(shutil.rmtree, kept, True)
        self.assertTrue(os.path.basename(kept).startswith('tarvo-run-failed.'), kept)
        for log in ('tarvod.log', 'adverts.log', 'devsim.out'):
            self.assertTrue(os.path.exists(os.path.join(kept, log)), log)
        self.assertTrue(eventually(lambda: not lab_left(r.lab), 60), lab_left(r.lab))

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


class FloodingServer(threading.Thread):
    """A stand-in for the daemon: answers "big" with FLOOD bytes and anything else with "ok",
    counting what it sent."""

    FLOOD = 32 << 20

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.sent = 0

    def run(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        with conn:
            try:
                while True:
                    request = conn.recv(100)
                    if not request:
                        return
                    if request == b'big':
                        chunk = b'x' * 65536
                        for _ in range(self.FLOOD // len(chunk)):
                            conn.sendall(chunk)
                            self.sent += len(chunk)
                    else:
                        conn.sendall(b'ok')
            except OSError:
                return


class Adverts(unittest.TestCase):
    def test_published_where_no_avahi_daemon_ever_ran(self):
        """A host without /run/avahi-daemon (no avahi-daemon ran there): the peer's daemon still
        publishes the devices, and the host gains nothing."""
        with tempfile.TemporaryDirectory(prefix='adverts ') as d:
            product_lab.write_world(d, 2)
            log = os.path.join(d, 'adverts.log')
            serve = product_lab.shell(product_lab.PYTHON, product_lab.BOARD_PY, 'serve', '--services',
                                      os.path.join(d, 'services'), '--hosts', os.path.join(d, 'hosts'),
                                      '--name', 'adverts-test')
            inside = ('TESTLAB_SPAWN_LOG=%s "$TESTLAB_CTL" spawn "$TESTLAB_NAME" peer1 -- sh -c %s || exit 2; '
                      'for i in $(seq 1 300); do grep -q %s %s && exec test ! -e /run/avahi-daemon; sleep 0.2; done; '
                      'exit 1' % (shlex.quote(log), shlex.quote('exec ' + serve),
                                  shlex.quote('Service "sim-0002" (.*) successfully established'), shlex.quote(log)))
            done = subprocess.run([product_lab.LABCTL, 'run', '--', product_lab.LABCTL, 'hide', '/run/avahi-daemon',
                                   '--', 'sh', '-c', inside], capture_output=True, text=True, timeout=300)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr + product_lab.read(log))


class Relay(unittest.TestCase):
    """The host's relay into the board, here into this namespace's loopback."""

    def test_a_client_that_reads_nothing_delays_no_other(self):
        board = FloodingServer()
        board.start()
        listener = socket.socket()
        listener.bind(('127.0.0.1', 0))
        listener.listen(8)
        relay = product_lab.Relay(listener, '/proc/self/ns/net', board.port)
        relay.start()
        port = listener.getsockname()[1]
        try:
            slow = socket.socket()
            slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            slow.connect(('127.0.0.1', port))
            slow.sendall(b'big')
            # Until every buffer on the way to the slow client is full.
            last = -1
            while last != board.sent:
                last = board.sent
                time.sleep(0.5)
            with socket.create_connection(('127.0.0.1', port), timeout=120) as quick:
                quick.sendall(b'small')
                self.assertEqual(quick.recv(100), b'ok')
            # The slow client still has its connection and gets every byte once it reads.
            slow.settimeout(60)
            got = 0
            while got < board.FLOOD:
                data = slow.recv(1 << 20)
                if not data:
                    break
                got += len(data)
            slow.close()
            self.assertEqual(got, board.FLOOD)
        finally:
            relay.stop()
            relay.join(10)
            listener.close()
            board.listener.close()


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
