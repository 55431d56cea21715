#!/usr/bin/python3
"""The product on a self-contained default: tarvod in the lab's board node with simulated devices.

    product_lab.py world DIR [--devices N] [--peer P]
    product_lab.py run --tarvod PATH [--devices N] [--port PORT] [--lock FILE | --locked-fd FD]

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
directory. One run at a time: a second one finds the lock taken, says so and exits 1. A run killed
with -9 leaves a lab whose owner is gone, which the next run's lab start collects.
"""
import argparse
import ctypes
import fcntl
import json
import os
import selectors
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
    board's 127.0.0.1:6888, made from inside the board's network namespace (this thread's). An end
    of input on one side is passed on as a half close; a pair goes when both sides ended or one
    failed."""

    SEND_TIMEOUT = 10  # a client that reads nothing for this long loses its connection

    def __init__(self, listener, netns):
        super().__init__(daemon=True)
        self.listener = listener
        self.netns = netns
        self.sel = selectors.DefaultSelector()
        self.wake_r, self.wake_w = socket.socketpair()
        self.peer = {}  # socket -> the other socket of its pair
        self.error = None

    def stop(self):
        try:
            self.wake_w.send(b'x')
        except OSError:
            pass

    def run(self):
        try:
            enter_netns(self.netns)
        except OSError as e:
            self.error = e
            return
        self.listener.setblocking(False)
        self.sel.register(self.listener, selectors.EVENT_READ, 'accept')
        self.sel.register(self.wake_r, selectors.EVENT_READ, 'wake')
        while True:
            for key, _ in self.sel.select():
                if key.data == 'wake':
                    for sock in list(self.peer):
                        sock.close()
                    return
                if key.data == 'accept':
                    self.accept()
                elif key.fileobj in self.peer:  # not dropped by an earlier event of this pass
                    self.pump(key.fileobj)

    def accept(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        board = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            board.connect(('127.0.0.1', DAEMON_PORT))
        except OSError:
            client.close()
            board.close()
            return
        for a, b in ((client, board), (board, client)):
            a.settimeout(self.SEND_TIMEOUT)
            self.peer[a] = b
            self.sel.register(a, selectors.EVENT_READ, 'data')

    def pump(self, src):
        dst = self.peer[src]
        try:
            data = src.recv(65536, socket.MSG_DONTWAIT)
        except BlockingIOError:
            return
        except OSError:
            return self.drop(src)
        if not data:
            self.sel.unregister(src)
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                return self.drop(src)
            if not self.registered(dst):  # both sides ended
                self.drop(src)
            return
        try:
            dst.sendall(data)
        except OSError:
            self.drop(src)

    def registered(self, sock):
        try:
            self.sel.get_key(sock)
            return True
        except KeyError:
            return False

    def drop(self, sock):
        for s in (sock, self.peer.get(sock)):
            if s is None or s not in self.peer:
                continue
            if self.registered(s):
                self.sel.unregister(s)
            del self.peer[s]
            s.close()


# ---------------------------------------------------------------------------------------------
# One run


class Run:
    def __init__(self, args):
        self.args = args
        self.lab = 'tlrun%d' % os.getpid()
        self.work = None
        self.holder = None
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

        w = self.work
        last = device_name(self.args.devices)
        self.spawn('peer1', 'exec %s %s serve --services %s/services --hosts %s/hosts --name %s-devices'
                   % (PYTHON, BOARD_PY, w, w, self.lab), os.path.join(w, 'adverts.log'))
        wait_for(lambda: ('Service "%s" (' % last) in read(os.path.join(w, 'adverts.log')) and
                 'successfully established' in read(os.path.join(w, 'adverts.log')), 60,
                 'the devices\' adverts')
        self.spawn('peer1', 'exec %s -B %s --description %s/devices.json --control %s/devsim.ctl --log %s/devsim-log.jsonl'
                   % (PYTHON, DEVICE_SIM, w, w, w), os.path.join(w, 'devsim.out'))
        wait_for(lambda: '"ready": true' in read(os.path.join(w, 'devsim.out')), 30, 'the device simulator')
        self.spawn('peer1', 'while :; do %s %s 169.254.20.2 stream,0x5e55,4021,1,%s; sleep 20; done'
                   % (PYTHON, SAP, SESSION), os.path.join(w, 'sap.log'))

        self.spawn('board', '%s %s setup --work %s --conmon-sim %s --properties %s && exec %s'
                   % (PYTHON, BOARD_PY, w, CONMON_SIM, PROPERTIES, self.args.tarvod),
                   os.path.join(w, 'tarvod.log'))

        # The devices announce their routing changes through the conmon server.
        with open(os.path.join(w, 'devices.json')) as f:
            counts = device_notices.channel_counts(json.load(f))
        self.notices_stop = threading.Event()
        threading.Thread(target=device_notices.follow, daemon=True,
                         args=(os.path.join(w, 'devsim-log.jsonl'), device_notices.Conmon(os.path.join(w, 'conmon.ctl')),
                               counts, self.notices_stop.is_set)).start()

        self.relay = Relay(self.listener, '/run/netns/%s-board' % self.lab)
        self.relay.start()
        wait_for(lambda: self.relay.error is not None or command(self.args.port, 'help!', 2) != '', 60,
                 'tarvod on port %d' % DAEMON_PORT)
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
        self.say('tarvod runs in the lab "%s" (work directory %s):' % (self.lab, w))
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
        self.say('Ctrl-C stops it and removes everything it started.')

    def down(self):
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
        if self.work is not None:
            shutil.rmtree(self.work, ignore_errors=True)


def read(path):
    try:
        with open(path, errors='replace') as f:
            return f.read()
    except OSError:
        return ''


def wait_for(pred, seconds, what):
    deadline = time.monotonic() + seconds
    while not pred():
        if time.monotonic() > deadline:
            raise RuntimeError('%s did not come up within %d s' % (what, seconds))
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
    status = 0
    try:
        r.say('Starting the lab "%s" ...' % r.lab)
        r.up()
        if not stop.is_set():
            r.banner()
        while not stop.wait(1):
            pass
        r.say('Stopping ...')
    except (RuntimeError, subprocess.CalledProcessError) as e:
        sys.stderr.write('scripts/run: %s\n' % e)
        if r.work is not None:
            sys.stderr.write(read(os.path.join(r.work, 'tarvod.log'))[-2000:])
        status = 1
    finally:
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        r.down()
        listener.close()
        os.close(lock)
    r.say('Stopped: the lab and everything in it are gone.')
    return status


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
