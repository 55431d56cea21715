#!/usr/bin/python3
"""tarvod soaked in the lab: many simulated devices that come and go, the board's responder and
conmon server restarted, devices the routing model refuses, and a steady load of commands; at the
end every device's listing is compared with its simulator. Root and network namespaces needed.

    bench/tarvod_soak.py --tarvod build/tarvo/tarvod [--minutes 30] [--devices 96] [--extra 2]
        [--huge 1] [--churn 8] [--churn-every 30] [--responder-every 300]
        [--responder-signal term|kill|both] [--responder-down 0] [--publisher-every 0]
        [--conmon-restart-at 600] [--settle 300] [--seed 1] [--keep DIR]

The world is that of scripts/run (tarvo/lab/product_lab.py) with DEVICES + EXTRA + HUGE devices
on one peer: EXTRA devices more than the conmon client follows (it follows 96), HUGE devices whose
limits (65,535 channels, flows and slots each way) the routing model refuses. Every CHURN_EVERY
seconds the adverts of CHURN devices are withdrawn and those of the previous round come back, half
of them with another shape (6 rx and 2 tx audio channels, or back to 4 and 4). The board's
responder (mdnsd) is restarted every RESPONDER_EVERY seconds (stopped for RESPONDER_DOWN seconds),
the peer's publisher of the adverts killed and started again every PUBLISHER_EVERY seconds (the
adverts lost without goodbyes), the conmon server (cmhostd) killed and started again at
CONMON_RESTART_AT seconds. Meanwhile one client sends the whole listing every
5 s, another per-device listings and receive-channel subscriptions, and the daemon's CPU time and
listed devices are sampled every 10 s ("seconds:cpu %:devices listed" in the output).

At the end the churn stops, every device is advertised again, and for up to SETTLE seconds the
listing is compared with the simulators: every advertised device listed; a device listed with its
channels shows the simulator's audio channel names and receive subscriptions and its sample rate;
devices listed without channels are those the daemon cannot follow (the refused huge ones, and no
more than those beyond the conmon client's 96). It prints the counts as JSON and exits 0 when every
listing matched. With --keep the work directory (tarvod.log, the simulators' logs) is kept there.
"""
import argparse
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAB = os.path.join(TOP, 'tarvo', 'lab')
sys.path.insert(0, LAB)
import device_notices  # noqa: E402
import product_lab  # noqa: E402
from product_lab import (ADVERTS, BOARD_PY, CONMON_SIM, DEVICE_SIM, LABCTL, PROPERTIES, PYTHON,  # noqa: E402
                         command, device_address, device_name, read, shell)

TICK = os.sysconf('SC_CLK_TCK')
# The conmon client follows this many devices.
TABLE = 96
HUGE = {'tx_channel_count': 65535, 'rx_channel_count': 65535, 'max_labels': 65535, 'tx_slots': 65535,
        'rx_slots': 65535, 'max_tx_flows': 65535, 'max_rx_flows': 65535,
        'tx_channels': {}, 'rx_channels': {}, 'tx_labels': {}, 'tx_flows': {}, 'video': None}
# The two shapes a churned device comes back with.
SHAPE_B = {'rx_channel_count': 6, 'tx_channel_count': 2,
           'rx_channels': {'5': {'name': 'in5'}, '6': {'name': 'in6'}},
           'tx_channels': {'3': None, '4': None}, 'tx_labels': {'3': None, '4': None}}
SHAPE_A = {'rx_channel_count': 4, 'tx_channel_count': 4, 'rx_channels': {'5': None, '6': None},
           'tx_channels': {'3': {'name': 'ch3'}, '4': {'name': 'ch4'}},
           'tx_labels': {'3': {'channel': 3, 'name': 'out3'}, '4': {'channel': 4, 'name': 'out4'}}}


def control(path, cmd, timeout=10):
    """One JSON-lines command to a simulator's control socket; its reply or None."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(path)
            s.sendall((json.dumps(cmd) + '\n').encode())
            data = b''
            while not data.endswith(b'\n'):
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                data += chunk
            return json.loads(data)
    except (OSError, ValueError):
        return None


def write_world(work, total, huge):
    services = os.path.join(work, 'services')
    subprocess.run([PYTHON, ADVERTS, 'write', services, '--devices', str(total), '--channels',
                    str(product_lab.CHANNELS), '--labels', '--prefix', product_lab.PREFIX], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([PYTHON, BOARD_PY, 'hostify', services, '--hosts', os.path.join(work, 'hosts'), '--net', '34'],
                   check=True)
    os.makedirs(os.path.join(work, 'withdrawn'))
    devices = []
    for k in range(1, total + 1):
        d = product_lab.sim_device(1, k, total)
        if k in huge:
            d.update({key: v for key, v in HUGE.items() if v is not None})
            d.pop('video', None)
            d['media'] = False
        devices.append(d)
    with open(os.path.join(work, 'devices.json'), 'w') as f:
        json.dump({'bind': device_address(1, 1), 'devices': devices}, f, indent=1)
    with open(os.path.join(work, 'conmon-script.json'), 'w') as f:
        json.dump({'devices': [product_lab.conmon_device(1, k) for k in range(1, total + 1)]}, f, indent=1)


class Soak:
    def __init__(self, args):
        self.args = args
        self.lab = 'tlsoak%d' % os.getpid()
        self.work = tempfile.mkdtemp(prefix='tarvo-soak.')
        os.chmod(self.work, 0o755)
        self.total = args.devices + args.extra + args.huge
        self.huge = set(range(args.devices + args.extra + 1, self.total + 1))
        self.holder = self.board = self.relay = None
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.counts = {'commands': 0, 'replies': 0, 'failed_replies': 0, 'no_reply': 0, 'listings': 0,
                       'churn_rounds': 0, 'devices_withdrawn': 0, 'reshaped': 0, 'responder_restarts': 0,
                       'conmon_restarts': 0, 'publisher_restarts': 0}
        self.samples = []  # (seconds, cpu % over the interval, devices listed)
        self.away = []  # device numbers withdrawn in the last churn round
        self.shape_b = set()

    def path(self, name):
        return os.path.join(self.work, name)

    def count(self, key, n=1):
        with self.lock:
            self.counts[key] += n

    # ----------------------------------------------------------------------------- the lab

    def up(self):
        write_world(self.work, self.total, self.huge)
        self.holder = subprocess.Popen([LABCTL, 'hold', self.lab, '--peers', '1', '--eth1'],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.holder.stdout.readline().strip() != 'ready':
            raise RuntimeError('the lab did not come up')
        adverts = self.path('adverts.log')
        self.spawn('peer1', 'exec ' + shell(PYTHON, BOARD_PY, 'serve', '--services', self.path('services'), '--hosts',
                                            self.path('hosts'), '--name', self.lab + '-devices'), adverts)
        product_lab.wait_for(lambda: ('Service "%s" (' % device_name(self.total)) in read(adverts), 120,
                             'the adverts', adverts)
        devsim = self.path('devsim.out')
        self.spawn('peer1', 'exec ' + shell(PYTHON, '-B', DEVICE_SIM, '--description', self.path('devices.json'),
                                            '--control', self.path('devsim.ctl'), '--log',
                                            self.path('devsim-log.jsonl')), devsim)
        product_lab.wait_for(lambda: '"ready": true' in read(devsim), 60, 'the device simulator', devsim)
        with open(self.path('tarvod.log'), 'ab') as out:
            self.board = subprocess.Popen(
                [LABCTL, 'exec', self.lab, 'board', '--', 'sh', '-c',
                 shell(PYTHON, BOARD_PY, 'setup', '--work', self.work, '--conmon-sim', CONMON_SIM, '--properties',
                       PROPERTIES) + ' && exec ' + shell(self.args.tarvod)],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        with open(self.path('devices.json')) as f:
            counts = device_notices.channel_counts(json.load(f))
        threading.Thread(target=device_notices.follow, daemon=True,
                         args=(self.path('devsim-log.jsonl'), device_notices.Conmon(self.path('conmon.ctl')),
                               counts, self.stop.is_set)).start()
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(('127.0.0.1', 0))
        listener.listen(128)
        self.port = listener.getsockname()[1]
        self.relay = product_lab.Relay(listener, '/run/netns/%s-board' % self.lab)
        self.relay.start()
        product_lab.wait_for(lambda: self.board.poll() is not None or command(self.port, 'help!', 2) != '', 60,
                             'tarvod', self.path('tarvod.log'))
        if self.board.poll() is not None:
            raise RuntimeError('tarvod ended with status %d' % self.board.returncode)
        pids = subprocess.run(['ip', 'netns', 'pids', self.lab + '-board'], capture_output=True, text=True).stdout
        self.pid = next(int(p) for p in pids.split() if read('/proc/%s/comm' % p).strip() == 'tarvod')

    def spawn(self, node, cmd, log):
        env = dict(os.environ, TESTLAB_SPAWN_LOG=log)
        subprocess.run([LABCTL, 'spawn', self.lab, node, '--', 'sh', '-c', cmd], check=True, env=env)

    def in_board(self, cmd):
        """A shell command among the daemon's namespaces (its /mnt/common, /run and processes)."""
        return subprocess.run(['nsenter', '-t', str(self.pid), '-m', '-p', '-n', '--', 'sh', '-c', cmd],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def down(self):
        self.stop.set()
        if self.relay is not None:
            self.relay.stop()
        if self.holder is not None and self.holder.poll() is None:
            self.holder.stdin.close()
            try:
                self.holder.wait(120)
            except subprocess.TimeoutExpired:
                subprocess.run([LABCTL, 'down', self.lab], check=False)
        if self.board is not None:
            try:
                self.board.wait(30)
            except subprocess.TimeoutExpired:
                self.board.kill()
        if self.args.keep:
            os.makedirs(self.args.keep, exist_ok=True)
            for f in os.listdir(self.work):
                if os.path.isfile(self.path(f)) and f.endswith(('.log', '.jsonl', '.json', '.out', '.txt')):
                    shutil.copy(self.path(f), self.args.keep)
        shutil.rmtree(self.work, ignore_errors=True)

    # ----------------------------------------------------------------------------- what goes on

    def move(self, k, back):
        name = device_name(k)
        src, dst = (self.path('withdrawn'), self.path('services')) if back else (self.path('services'),
                                                                               self.path('withdrawn'))
        for f in os.listdir(src):
            if f == name + '.service' or f.endswith('_at_%s.service' % name):
                os.rename(os.path.join(src, f), os.path.join(dst, f))

    def churn(self, rng):
        back = self.away
        for i, k in enumerate(back):
            if i % 2 == 0:
                b = k not in self.shape_b
                control(self.path('devsim.ctl'), {'cmd': 'patch', 'device': device_name(k),
                                                  'set': SHAPE_B if b else SHAPE_A})
                (self.shape_b.add if b else self.shape_b.discard)(k)
                self.count('reshaped')
            self.move(k, True)
        candidates = [k for k in range(1, self.args.devices + 1) if k not in back]
        self.away = rng.sample(candidates, min(self.args.churn, len(candidates)))
        for k in self.away:
            self.move(k, False)
        self.count('churn_rounds')
        self.count('devices_withdrawn', len(self.away))

    def restart_responder(self):
        n = self.counts['responder_restarts']
        kill = self.args.responder_signal == 'kill' or (self.args.responder_signal == 'both' and n % 2 == 1)
        self.in_board(('killall -9 mdnsd' if kill else 'avahi-daemon -k') +
                      '; for i in $(seq 100); do pgrep -x mdnsd >/dev/null || break; sleep 0.1; done;'
                      ' sleep %g; rm -f /run/avahi-daemon/pid; /mnt/common/mdnsd' % self.args.responder_down)
        self.count('responder_restarts')

    def restart_publisher(self):
        """The peer's avahi-daemon that publishes the adverts: killed and started again, so that every
        advert is lost (without goodbyes) and announced anew."""
        pids = subprocess.run(['ip', 'netns', 'pids', self.lab + '-peer1'], capture_output=True, text=True).stdout
        for p in pids.split():
            if read('/proc/%s/comm' % p).strip() == 'avahi-daemon':
                try:
                    os.kill(int(p), signal.SIGKILL)
                except OSError:
                    pass
        time.sleep(1)
        self.spawn('peer1', 'exec ' + shell(PYTHON, BOARD_PY, 'serve', '--services', self.path('services'), '--hosts',
                                            self.path('hosts'), '--name', self.lab + '-devices'),
                   self.path('adverts.log'))
        self.count('publisher_restarts')

    def restart_conmon(self):
        self.in_board('killall -9 cmhostd; for i in $(seq 100); do pgrep -x cmhostd >/dev/null || break;'
                      ' sleep 0.1; done; sleep 2; (/mnt/common/cmhostd -ms -w >/dev/null 2>&1 &)')
        self.count('conmon_restarts')

    def request(self, line, timeout=30):
        self.count('commands')
        reply = command(self.port, line, timeout)
        if not reply:
            self.count('no_reply')
            return None
        self.count('replies')
        try:
            parsed = json.loads(reply)
        except ValueError:
            self.count('failed_replies')
            return None
        ack = parsed.get('ack', {}) if isinstance(parsed, dict) else {}
        if ack.get('status') not in (None, 'success'):
            self.count('failed_replies')
        return parsed

    def listing(self):
        reply = self.request('tarvo get devices!', 60)
        self.count('listings')
        return reply.get('devicelist', []) if isinstance(reply, dict) else []

    def lister(self):
        while not self.stop.wait(5):
            self.listing()

    def commander(self, rng):
        while not self.stop.wait(0.5):
            k = rng.randint(1, self.args.devices)
            if rng.random() < 0.5:
                self.request('tarvo get devices %s!' % device_name(k))
            else:
                tx = rng.randint(1, self.args.devices)
                self.request('tarvo set aud rx chn sub %s %d %s %d!' % (device_name(k), rng.randint(2, 4),
                                                                     device_name(tx), rng.randint(1, 2)))

    def cpu_s(self):
        fields = read('/proc/%d/stat' % self.pid).rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK

    def sampler(self, start):
        last_t, last_cpu = time.monotonic(), self.cpu_s()
        spinning = 0
        while not self.stop.wait(10):
            now, cpu = time.monotonic(), self.cpu_s()
            try:
                listed = len(json.loads(command(self.port, 'tarvo get devices!', 60))['devicelist'])
            except (ValueError, KeyError, TypeError):
                listed = -1
            percent = round(100 * (cpu - last_cpu) / (now - last_t), 1)
            self.samples.append((round(now - start), percent, listed))
            last_t, last_cpu = now, cpu
            # Busy while listing nothing for half a minute: what each thread does, once.
            spinning = spinning + 1 if percent >= 50 and listed == 0 else 0
            if spinning == 3 and not os.path.exists(self.path('spin.txt')):
                self.capture_spin()

    def capture_spin(self):
        with open(self.path('spin.txt'), 'w') as out:
            for cmd in (['top', '-H', '-b', '-n', '1', '-p', str(self.pid)],
                        ['gdb', '-p', str(self.pid), '-batch', '-ex', 'thread apply all bt']):
                out.write('$ %s\n' % ' '.join(cmd))
                out.flush()
                subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT, timeout=120, check=False)

    # ----------------------------------------------------------------------------- the end

    def expected(self, k):
        reply = control(self.path('devsim.ctl'), {'cmd': 'state', 'device': device_name(k)})
        return reply.get('state') if reply and reply.get('ok') else None

    def compare(self):
        """(listings compared, mismatches with what each was, devices listed without channels)."""
        listed = {d.get('name'): d for d in self.listing()}
        compared, mismatches, bare = 0, [], []
        for k in range(1, self.total + 1):
            name = device_name(k)
            d = listed.get(name)
            if d is None:
                mismatches.append((name, 'not listed'))
                continue
            rx = [c for c in d.get('rxchn', []) if c.get('type') == 'audio']
            tx = [c for c in d.get('txchn', []) if c.get('type') == 'audio']
            if not rx and not tx:
                bare.append(name)
                continue
            if k in self.huge:
                mismatches.append((name, 'refused but listed with channels'))
                continue
            want = self.expected(k)
            compared += 1
            if want is None:
                mismatches.append((name, 'simulator has no state'))
                continue
            want_rx = [want['rx_channels'].get(str(i), {}) for i in range(1, want['rx_channel_count'] + 1)]
            want_tx = [want['tx_channels'].get(str(i), {}) for i in range(1, want['tx_channel_count'] + 1)]
            got = ([c.get('name') for c in rx], [(c.get('subdev'), c.get('subchn')) for c in rx],
                   [c.get('name') for c in tx], d.get('srate'))
            exp = ([c.get('name', 'rx-%d' % (i + 1)) for i, c in enumerate(want_rx)],
                   [((c.get('sub') or {}).get('device', ''), (c.get('sub') or {}).get('channel', ''))
                    for c in want_rx],
                   [c.get('name', 'tx-%d' % (i + 1)) for i, c in enumerate(want_tx)], 48000)
            if got != exp:
                mismatches.append((name, {'listed': got, 'simulator': exp}))
        unfollowed = [n for n in bare if int(n.split('-')[1]) not in self.huge]
        if len(unfollowed) > max(0, self.total - TABLE):
            mismatches.append(('devices without channels', unfollowed))
        return compared, mismatches, bare

    def run(self):
        args = self.args
        rng = random.Random(args.seed)
        self.up()
        start = time.monotonic()
        threads = [threading.Thread(target=self.lister, daemon=True),
                   threading.Thread(target=self.commander, args=(random.Random(args.seed + 1),), daemon=True),
                   threading.Thread(target=self.sampler, args=(start,), daemon=True)]
        for t in threads:
            t.start()
        end = start + 60 * args.minutes
        next_churn = start + args.churn_every
        next_responder = start + args.responder_every
        conmon_at = start + args.conmon_restart_at if args.conmon_restart_at >= 0 else None
        next_publisher = start + args.publisher_every if args.publisher_every > 0 else None
        while time.monotonic() < end and self.board.poll() is None:
            now = time.monotonic()
            if now >= next_churn:
                self.churn(rng)
                next_churn += args.churn_every
            if now >= next_responder:
                self.restart_responder()
                next_responder += args.responder_every
            if next_publisher is not None and now >= next_publisher:
                self.restart_publisher()
                next_publisher += args.publisher_every
            if conmon_at is not None and now >= conmon_at:
                self.restart_conmon()
                conmon_at = None
            time.sleep(0.5)
        for k in self.away:
            self.move(k, True)
        self.away = []
        deadline = time.monotonic() + args.settle
        while True:
            compared, mismatches, bare = self.compare()
            if not mismatches or time.monotonic() > deadline or self.board.poll() is not None:
                break
            time.sleep(10)
        self.stop.set()
        log = read(self.path('tarvod.log'))
        busy = [s for s in self.samples if s[1] >= 50]
        empty = [s for s in self.samples if s[2] == 0]
        longest, run_start = 0, None
        for t, _, listed in self.samples:
            if listed == 0:
                run_start = t if run_start is None else run_start
                longest = max(longest, t - run_start + 10)
            else:
                run_start = None
        return {
            'minutes': args.minutes, 'devices': self.total, 'running': self.board.poll() is None,
            'counts': self.counts, 'listings_compared': compared, 'mismatches': len(mismatches),
            'mismatch_examples': mismatches[:5], 'listed_without_channels': bare,
            'refusals_logged': log.count('routing refused the device'),
            'no_room_answers': log.count('no room in the subscription table'),
            'cpu_percent_max': max((s[1] for s in self.samples), default=0),
            'samples_at_or_above_50_percent': len(busy), 'samples_listing_nothing': len(empty),
            'longest_listing_nothing_s': longest, 'spin_captured': os.path.exists(self.path('spin.txt')),
            'samples': ' '.join('%d:%g:%d' % s for s in self.samples),
        }


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--tarvod', required=True)
    ap.add_argument('--minutes', type=float, default=30)
    ap.add_argument('--devices', type=int, default=96)
    ap.add_argument('--extra', type=int, default=2)
    ap.add_argument('--huge', type=int, default=1)
    ap.add_argument('--churn', type=int, default=8)
    ap.add_argument('--churn-every', type=float, default=30)
    ap.add_argument('--responder-every', type=float, default=300)
    ap.add_argument('--responder-signal', choices=('term', 'kill', 'both'), default='term',
                    help='stop the responder gracefully (avahi-daemon -k), with SIGKILL, or each in turn')
    ap.add_argument('--responder-down', type=float, default=0, help='seconds the responder stays stopped')
    ap.add_argument('--publisher-every', type=float, default=0,
                    help='seconds between restarts of the peer\'s publisher (adverts lost); 0 for none')
    ap.add_argument('--conmon-restart-at', type=float, default=600, help='seconds; -1 for none')
    ap.add_argument('--settle', type=float, default=300)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--keep', help='keep the work directory (logs) here')
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.stderr.write('tarvod_soak: must run as root (network namespaces)\n')
        return 1
    args.tarvod = os.path.abspath(args.tarvod)
    soak = Soak(args)
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: soak.stop.set())
    try:
        result = soak.run()
        print(json.dumps(result, indent=1), flush=True)
    finally:
        soak.down()
    return 0 if result['mismatches'] == 0 and result['running'] else 1


if __name__ == '__main__':
    sys.exit(main())
