#!/usr/bin/python3
"""The product on a self-contained default: tarvod in the lab's board node with simulated devices.

    product_lab.py world DIR [--devices N] [--peer P]
    product_lab.py run --tarvod PATH [--devices N] [--port PORT] [--lock FILE | --locked-fd FD] [--logs DIR]

world: writes what the simulated devices are made of into DIR: their adverts (services/ and hosts,
for an avahi-daemon of peer P that publishes them under host names of their own), the device
simulator's description (devices.json: channels, labels, flows, each device on its advertised
address) and the conmon-server simulator's script (conmon-script.json: each device's status).
The end-to-end tests build their lab from the same files.

run: what scripts/run starts. A lab with a board and one peer; in the board tarvod with the board's
stand-ins of mdnsd and cmhostd (tarvo/tests/support/tarvod_board.py); in the peer the devices of
`world`, answered by the device simulator, and one AES67 session announced by SAP on eth1. The host's
127.0.0.1:PORT (6888) is relayed to 127.0.0.1:6888 in the board node, where the daemon listens. It
runs until SIGINT or SIGTERM and then removes the lab (namespaces, mounts, processes) and its work
directory, keeping tarvod's log as DIR/tarvod.log (/var/log/tarvo-run). A start that fails says
which part did not come up with the last lines of its log, removes the lab and keeps the work
directory with every log as /tmp/tarvo-run-failed.XXXX. One run at a time: a second one finds the
lock taken, says so and exits 1. A run killed with -9 leaves a lab whose owner is gone, which the
next run's lab start collects.
"""
import argparse
import ctypes
import fcntl
import json
import os
import select
import selectors
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import device_notices

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LABCTL = os.path.join(TOP, 'testlab', 'labctl')
BOARD_PY = os.path.join(TOP, 'tarvo', 'tests', 'support', 'tarvod_board.py')
PROPERTIES = os.path.join(TOP, 'tarvo', 'config', 'tarvo.properties')
CONMON_SIM = os.path.join(TOP, 'sim', 'conmon', 'conmon_sim.py')
DEVICE_SIM = os.path.join(TOP, 'sim', 'tarvo_device', 'tarvo_device_sim.py')
ADVERTS = os.path.join(TOP, 'sim', 'tarvo_adverts', 'tarvo_adverts.py')
SAP = os.path.join(TOP, 'tarvo_browsing_api', 'tests', 'lab', 'sap_announcer.py')
PYTHON = '/usr/bin/python3'

PREFIX = 'sim'
CHANNELS = 4
DAEMON_PORT = 6888
SESSION = 'Stage'


# ---------------------------------------------------------------------------------------------
# The simulated devices


def device_name(k):
    return '%s-%04d' % (PREFIX, k)


def device_address(peer, k):
    """The address hostify gives the k-th device (from 1) of a peer."""
    i = k - 1
    return '169.254.%d.%d' % (30 + 4 * peer + i // 250, i % 250 + 1)


def sim_device(peer, k, devices):
    """One device of the device simulator: four audio tx channels "ch1".."ch4" with labels
    "out1".., four audio rx channels "in1".."in4", a video tx channel "cam1" and a video rx channel
    "mon1", a multicast tx flow carrying audio channels 1 and 2, and audio rx channel 1 subscribed
    to channel 1 of the previous device (the last one's to the first)."""
    prev = device_name(devices if k == 1 else k - 1)
    rx = {str(c): {'name': 'in%d' % c} for c in range(1, CHANNELS + 1)}
    if devices > 1:
        rx['1'].update(sub={'channel': 'ch1', 'device': prev}, status=9)
    return {
        'name': device_name(k),
        'addr': device_address(peer, k),
        'port': 4440,
        'media': True,
        'video': {'tx_channels': {'1': {'name': 'cam1'}}, 'rx_channels': {'1': {'name': 'mon1'}}},
        'tx_channel_count': CHANNELS,
        'rx_channel_count': CHANNELS,
        'tx_channels': {str(c): {'name': 'ch%d' % c} for c in range(1, CHANNELS + 1)},
        'rx_channels': rx,
        'tx_labels': {str(c): {'channel': c, 'name': 'out%d' % c} for c in range(1, CHANNELS + 1)},
        'tx_flows': {'1': {'name': '%s-f1' % device_name(k), 'flags': 0,
                           'addrs': [{'addr': '239.69.%d.%d' % (peer, k), 'port': 5004}],
                           'slots': [1, 2], 'latency_ns': 1000000, 'fpp': 16}},
    }


def conmon_device(peer, k):
    """The device as the conmon server knows it, with the status it answers the daemon's queries."""
    mac = '00:1d:c1:%02x:%02x:%02x' % (peer, k >> 8, k & 0xFF)
    return {
        'name': device_name(k),
        'instance_id': '001d%012x/%04x' % (k, k % 65536),
        'subscribe': 'ok',
        'status': [
            {'type': 'INTERFACE_STATUS', 'mode': 0, 'networks': [
                {'mac': mac, 'ip': device_address(peer, k), 'netmask': '255.255.0.0', 'speed': 1000}]},
            {'type': 'VERSIONS_STATUS', 'capabilities': '0x0C001000', 'model_name': 'SimBox',
             'software_version': '0x04020100', 'software_build': k},
            {'type': 'MANF_VERSIONS_STATUS', 'manufacturer_name': 'Tarvo', 'model_name': 'SimBox %d' % k,
             'model_version_string': '1.0'},
            {'type': 'SRATE_STATUS', 'current': 48000, 'available': [44100, 48000, 88200, 96000]},
            {'type': 'ENC_STATUS', 'current': 24, 'available': [16, 24, 32]},
            {'type': 'CLOCKING_STATUS', 'clock_source': 0, 'clock_state': 3, 'servo_state': 3,
             'preferred': 1 if k == 1 else 0},
            {'type': 'AES67_STATUS', 'flags': 1},
            {'type': 'LOCK_STATUS', 'lock_status': 0},
            {'type': 'CLEAR_CONFIG_STATUS', 'supported': 3},
        ],
    }


def write_world(out, devices, peer=1):
    """Writes services/, hosts, devices.json and conmon-script.json into out."""
    os.makedirs(out, exist_ok=True)
    services = os.path.join(out, 'services')
    subprocess.run([PYTHON, ADVERTS, 'write', services, '--devices', str(devices), '--channels',
                    str(CHANNELS), '--labels', '--prefix', PREFIX], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([PYTHON, BOARD_PY, 'hostify', services, '--hosts', os.path.join(out, 'hosts'),
                    '--net', str(30 + 4 * peer)], check=True)
    with open(os.path.join(out, 'devices.json'), 'w') as f:
        json.dump({'bind': device_address(peer, 1),
                   'devices': [sim_device(peer, k, devices) for k in range(1, devices + 1)]}, f, indent=1)
    with open(os.path.join(out, 'conmon-script.json'), 'w') as f:
        json.dump({'devices': [conmon_device(peer, k) for k in range(1, devices + 1)]}, f, indent=1)


# ---------------------------------------------------------------------------------------------
# The relay from the host's loopback into the board node's


CLONE_NEWNET = 0x40000000


def enter_netns(path):
    """Moves the calling thread into the network namespace at path."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), 'setns ' + path)
    finally:
        os.close(fd)


class Relay(threading.Thread):
    """Accepts on a listening socket of the host and joins each client to a connection to the
    board's 127.0.0.1:PORT, made from inside the board's network namespace (this thread's; none
    keeps the host's). Each pair is pumped by threads of its own, so a client that reads nothing
    holds up only its own replies."""

    def __init__(self, listener, netns, port=DAEMON_PORT):
        super().__init__(daemon=True)
        self.listener = listener
        self.netns = netns
        self.port = port
        self.wake_r, self.wake_w = socket.socketpair()
        self.pairs = set()
        self.lock = threading.Lock()  # guards pairs
        self.error = None

    def stop(self):
        try:
            self.wake_w.send(b'x')
        except OSError:
            pass

    def run(self):
        if self.netns is not None:
            try:
                enter_netns(self.netns)
            except OSError as e:
                self.error = e
                return
        sel = selectors.DefaultSelector()
        self.listener.setblocking(False)
        sel.register(self.listener, selectors.EVENT_READ, 'accept')
        sel.register(self.wake_r, selectors.EVENT_READ, 'wake')
        while True:
            for key, _ in sel.select():
                if key.data == 'wake':
                    sel.close()
                    with self.lock:
                        pairs = list(self.pairs)
                    for pair in pairs:
                        pair.close()
                    return
                self.accept()

    def accept(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        client.setblocking(True)
        board = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        board.settimeout(10)
        try:
            board.connect(('127.0.0.1', self.port))
        except OSError:
            client.close()
            board.close()
            return
        board.settimeout(None)
        pair = Pair(client, board, self.forget)
        with self.lock:
            self.pairs.add(pair)
        pair.start()

    def forget(self, pair):
        with self.lock:
            self.pairs.discard(pair)


class Pair:
    """A client and its connection to the daemon, one thread for each direction. An end of input
    on one side is passed on as a half close; the pair goes when both directions ended or one
    failed."""

    SEND_TIMEOUT = 60  # a side that reads nothing for this long loses the pair

    def __init__(self, client, board, gone):
        self.socks = (client, board)
        self.gone = gone
        self.lock = threading.Lock()  # guards ended and closed
        self.ended = 0
        self.closed = False

    def start(self):
        client, board = self.socks
        for src, dst in ((client, board), (board, client)):
            threading.Thread(target=self.pump, args=(src, dst), daemon=True).start()

    def pump(self, src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    dst.shutdown(socket.SHUT_WR)
                    break
                send_all(dst, data, self.SEND_TIMEOUT)
        except OSError:
            self.close()
        with self.lock:
            self.ended += 1
            last = self.ended == 2
        if last:
            for s in self.socks:
                s.close()
            self.gone(self)

    def close(self):
        """Ends both directions: their threads close the sockets."""
        with self.lock:
            if self.closed:
                return
            self.closed = True
        for s in self.socks:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def send_all(sock, data, timeout):
    """sendall with a bound on each wait for room (TimeoutError); the socket stays blocking for
    the other direction's receive."""
    poll = select.poll()
    poll.register(sock, select.POLLOUT)
    view = memoryview(data)
    while view:
        if not poll.poll(timeout * 1000):
            raise TimeoutError('the peer read nothing for %d s' % timeout)
        try:
            view = view[sock.send(view, socket.MSG_DONTWAIT):]
        except BlockingIOError:
            continue


# ---------------------------------------------------------------------------------------------
# One run


class StartFailed(RuntimeError):
    """A part of the lab that did not come up, with the log that says why."""

    def __init__(self, text, log=None):
        super().__init__(text)
        self.log = log


def shell(*argv):
    """One /bin/sh command of argv: every word quoted (a checkout may live in a path with a space)."""
    return ' '.join(shlex.quote(a) for a in argv)


class Run:
    def __init__(self, args):
        self.args = args
        self.lab = 'tlrun%d' % os.getpid()
        self.work = None
        self.holder = None
        self.board = None  # labctl exec of the board's set-up and daemon
        self.relay = None
        self.notices_stop = None

    def say(self, text):
        print(text, flush=True)

    def labctl(self, *argv, log=None):
        env = dict(os.environ)
        if log is not None:
            env['TESTLAB_SPAWN_LOG'] = log
        subprocess.run([LABCTL] + list(argv), check=True, env=env)

    def spawn(self, node, command, log):
        self.labctl('spawn', self.lab, node, '--', 'sh', '-c', command, log=log)

    def up(self):
        self.work = tempfile.mkdtemp(prefix='tarvo-run.')
        os.chmod(self.work, 0o755)
        # Held until this process ends, however it ends: a later run removes the directory then.
        self.owner = os.open(os.path.join(self.work, 'owner'), os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o644)
        fcntl.flock(self.owner, fcntl.LOCK_EX)
        write_world(self.work, self.args.devices)

        self.holder = subprocess.Popen([LABCTL, 'hold', self.lab, '--peers', '1', '--eth1'],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.holder.stdout.readline().strip() != 'ready':
            raise RuntimeError('the lab did not come up')

        def path(name):
            return os.path.join(self.work, name)

        last = device_name(self.args.devices)
        adverts = path('adverts.log')
        self.spawn('peer1', 'exec ' + shell(PYTHON, BOARD_PY, 'serve', '--services', path('services'),
                                            '--hosts', path('hosts'), '--name', self.lab + '-devices'), adverts)
        wait_for(lambda: ('Service "%s" (' % last) in read(adverts) and 'successfully established' in read(adverts),
                 60, 'the devices\' adverts', adverts)
        devsim = path('devsim.out')
        self.spawn('peer1', 'exec ' + shell(PYTHON, '-B', DEVICE_SIM, '--description', path('devices.json'),
                                            '--control', path('devsim.ctl'), '--log', path('devsim-log.jsonl')),
                   devsim)
        wait_for(lambda: '"ready": true' in read(devsim), 30, 'the device simulator', devsim)
        self.spawn('peer1', 'while :; do %s; sleep 20; done'
                   % shell(PYTHON, SAP, '169.254.20.2', 'stream,0x5e55,4021,1,' + SESSION), path('sap.log'))

        # Not spawned: a daemon that ends at once is reported at once, with its status.
        log = path('tarvod.log')
        with open(log, 'ab') as out:
            self.board = subprocess.Popen(
                [LABCTL, 'exec', self.lab, 'board', '--', 'sh', '-c',
                 shell(PYTHON, BOARD_PY, 'setup', '--work', self.work, '--conmon-sim', CONMON_SIM,
                       '--properties', PROPERTIES) + ' && exec ' + shell(self.args.tarvod)],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)

        # The devices announce their routing changes through the conmon server.
        with open(path('devices.json')) as f:
            counts = device_notices.channel_counts(json.load(f))
        self.notices_stop = threading.Event()
        threading.Thread(target=device_notices.follow, daemon=True,
                         args=(path('devsim-log.jsonl'), device_notices.Conmon(path('conmon.ctl')),
                               counts, self.notices_stop.is_set)).start()

        self.relay = Relay(self.listener, '/run/netns/%s-board' % self.lab)
        self.relay.start()
        wait_for(lambda: self.relay.error is not None or self.board.poll() is not None or
                 command(self.args.port, 'help!', 2) != '', 60, 'tarvod on port %d' % DAEMON_PORT, log)
        if self.board.poll() is not None:
            raise StartFailed('tarvod ended with status %d before it listened on port %d'
                              % (self.board.returncode, DAEMON_PORT), log)
        if self.relay.error is not None:
            raise RuntimeError('relay: %s' % self.relay.error)

    def listed(self):
        try:
            reply = json.loads(command(self.args.port, 'tarvo get devices!', 5))
            return [d['name'] for d in reply['devicelist']], [s['sname'] for s in reply['aes67list']]
        except (ValueError, KeyError, TypeError):
            return [], []

    def banner(self):
        names = [device_name(k) for k in range(1, self.args.devices + 1)]
        deadline = time.monotonic() + 60
        devices, sessions = self.listed()
        while (set(devices) != set(names) or not sessions) and time.monotonic() < deadline:
            time.sleep(0.5)
            devices, sessions = self.listed()
        p, w = self.args.port, self.work
        self.say('')
        self.say('tarvod runs in the lab "%s" (work directory %s, with the logs):' % (self.lab, w))
        self.say('  board node  tarvod (log tarvod.log), its mdnsd (the node\'s avahi-daemon) and cmhostd')
        self.say('              (the conmon-server simulator, log conmon-log.jsonl)')
        self.say('  peer node   %d simulated devices %s..%s on %s..%s with 4 tx and 4 rx channels each,'
                 % (len(names), names[0], names[-1], device_address(1, 1), device_address(1, len(names))))
        self.say('              their adverts, conmon status and flows (device simulator, log devsim-log.jsonl);')
        self.say('              the AES67 session "%s" announced by SAP' % SESSION)
        self.say('  127.0.0.1:%d is relayed to port %d on the board node\'s loopback' % (p, DAEMON_PORT))
        self.say('  listed now: %d of %d devices, %d AES67 session(s)' % (len(devices), len(names), len(sessions)))
        self.say('')
        self.say('Try:')
        rx, tx = names[1 % len(names)], names[0]
        self.say("  printf 'tarvo get devices!' | nc -q1 127.0.0.1 %d" % p)
        self.say("  printf 'tarvo set aud rx chn sub %s 2 %s 2!' | nc -q1 127.0.0.1 %d" % (rx, tx, p))
        self.say("  printf 'tarvo get devices %s!' | nc -q1 127.0.0.1 %d" % (rx, p))
        self.say('')
        self.say('Ctrl-C stops it and removes everything it started; tarvod\'s log is kept as %s.' % self.kept_log())

    def kept_log(self):
        return os.path.join(self.args.logs, 'tarvod.log')

    def down(self, failed):
        """Takes the lab down. The work directory goes, except after a failed start, when it is kept
        under a name no later run removes; returns where it is then. tarvod's log is kept."""
        if self.notices_stop is not None:
            self.notices_stop.set()
        if self.relay is not None:
            self.relay.stop()
            self.relay.join(5)
        if self.holder is not None and self.holder.poll() is None:
            self.holder.stdin.close()  # the holder takes the lab down at end of input
            try:
                self.holder.wait(60)
            except subprocess.TimeoutExpired:
                subprocess.run([LABCTL, 'down', self.lab], check=False)
        if self.board is not None:
            try:
                self.board.wait(30)  # its processes went with the lab
            except subprocess.TimeoutExpired:
                self.board.kill()
                self.board.wait()
        if self.work is None:
            return None
        if failed:
            kept = os.path.join(os.path.dirname(self.work), 'tarvo-run-failed.' + self.work.rsplit('.', 1)[1])
            try:
                os.rename(self.work, kept)
            except OSError:
                return self.work  # a later run may remove it: better than nothing
            return kept
        log = os.path.join(self.work, 'tarvod.log')
        if os.path.exists(log):
            try:
                os.makedirs(self.args.logs, exist_ok=True)
                shutil.copyfile(log, self.kept_log())
            except OSError as e:
                sys.stderr.write('scripts/run: cannot keep tarvod\'s log in %s: %s\n' % (self.args.logs, e))
        shutil.rmtree(self.work, ignore_errors=True)
        return None


def read(path):
    try:
        with open(path, errors='replace') as f:
            return f.read()
    except OSError:
        return ''


def wait_for(pred, seconds, what, log=None):
    deadline = time.monotonic() + seconds
    while not pred():
        if time.monotonic() > deadline:
            raise StartFailed('%s did not come up within %d s' % (what, seconds), log)
        time.sleep(0.1)


def command(port, line, timeout):
    """One command on a fresh connection; its reply, or '' (replies carry no terminator, so the
    reply is complete once it parses as JSON)."""
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=timeout) as s:
            s.sendall(line.encode())
            data = b''
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
                try:
                    json.loads(data)
                    return data.decode()
                except ValueError:
                    continue
    except OSError:
        pass
    return ''


def remove_stale_work():
    """Work directories of runs that were killed: their owner file is no longer locked."""
    tmp = tempfile.gettempdir()
    for name in os.listdir(tmp):
        path = os.path.join(tmp, name)
        if not name.startswith('tarvo-run.') or not os.path.isdir(path):
            continue
        try:
            fd = os.open(os.path.join(path, 'owner'), os.O_RDONLY | os.O_CLOEXEC)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            shutil.rmtree(path, ignore_errors=True)
        except BlockingIOError:
            pass
        finally:
            os.close(fd)


def take_lock(args):
    """The lock of the one run; exits 1 when another run holds it."""
    if args.locked_fd is not None:
        fd = args.locked_fd
    else:
        fd = os.open(args.lock, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            other = os.pread(fd, 32, 0).decode(errors='replace').strip()
            sys.stderr.write('scripts/run: already running%s; stop that one first (Ctrl-C or kill %s)\n'
                             % (' (pid %s)' % other if other else '', other or 'it'))
            sys.exit(1)
    os.set_inheritable(fd, False)
    os.ftruncate(fd, 0)
    os.pwrite(fd, b'%d\n' % os.getpid(), 0)
    return fd


def run(args):
    if os.geteuid() != 0:
        sys.stderr.write('scripts/run: must run as root (network namespaces)\n')
        return 1
    why = subprocess.run([LABCTL, 'check'], capture_output=True, text=True)
    if why.returncode != 0:
        sys.stderr.write('scripts/run: this machine cannot host the lab: %s\n' % why.stdout.strip())
        return 1
    lock = take_lock(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(('127.0.0.1', args.port))
    except OSError as e:
        sys.stderr.write('scripts/run: cannot listen on 127.0.0.1:%d: %s\n' % (args.port, e.strerror))
        return 1
    listener.listen(128)
    remove_stale_work()

    stop = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: stop.set())
    r = Run(args)
    r.listener = listener
    failed = False
    try:
        r.say('Starting the lab "%s" ...' % r.lab)
        r.up()
        if not stop.is_set():
            r.banner()
        while not stop.wait(1):
            pass
        r.say('Stopping ...')
    except (RuntimeError, subprocess.CalledProcessError) as e:
        failed = True
        sys.stderr.write('scripts/run: %s\n' % e)
        log = getattr(e, 'log', None)
        if log is not None:
            sys.stderr.write('--- the last lines of %s:\n%s\n---\n' % (os.path.basename(log), tail(read(log), 30)))
    finally:
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        kept = r.down(failed)
        listener.close()
        os.close(lock)
    if kept is not None:
        sys.stderr.write('scripts/run: the lab is gone; its work directory with every log is kept in %s\n' % kept)
        return 1
    if failed:
        return 1
    r.say('Stopped: the lab and everything in it are gone; tarvod\'s log is kept as %s.' % r.kept_log())
    return 0


def tail(text, lines):
    return '\n'.join(text.rstrip('\n').split('\n')[-lines:]) if text else '(empty)'


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    sub = ap.add_subparsers(dest='cmd', required=True)
    w = sub.add_parser('world')
    w.add_argument('dir')
    w.add_argument('--devices', type=int, default=4)
    w.add_argument('--peer', type=int, default=1)
    r = sub.add_parser('run')
    r.add_argument('--tarvod', required=True)
    r.add_argument('--devices', type=int, default=4)
    r.add_argument('--port', type=int, default=6888)
    lock = r.add_mutually_exclusive_group()
    lock.add_argument('--lock', default='/run/lock/tarvo-run.lock')
    lock.add_argument('--locked-fd', type=int)
    r.add_argument('--logs', default='/var/log/tarvo-run', help='where tarvod\'s log is kept after a stop')
    args = ap.parse_args()
    if args.cmd == 'world':
        if not 1 <= args.devices <= 1000:
            ap.error('--devices must be 1..1000')
        write_world(args.dir, args.devices, args.peer)
        return 0
    if not 1 <= args.devices <= 1000:
        ap.error('--devices must be 1..1000')
    args.tarvod = os.path.abspath(args.tarvod)
    return run(args)


if __name__ == '__main__':
    sys.exit(main())
