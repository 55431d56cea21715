#!/usr/bin/python3
"""tarvod in the lab with many simulated devices and clients: the figures of bench/README.md
("tarvod in the lab"). Runs the product of scripts/run (tarvo/lab/product_lab.py) with a given
daemon, drives it with tarvo/lab/load_client.py inside the board node and prints the figures.
Root and network namespaces needed; nothing is asserted.

    bench/tarvod_lab_load.py --tarvod build-release/tarvo/tarvod [--devices 96] [--more 256] [--idle 60]
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAB = os.path.join(TOP, 'tarvo', 'lab')
sys.path.insert(0, LAB)
import product_lab  # noqa: E402

TICK = os.sysconf('SC_CLK_TCK')


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Product:
    def __init__(self, tarvod, devices):
        self.port = free_port()
        self.tmp = tempfile.TemporaryDirectory()
        self.proc = subprocess.Popen(
            [sys.executable, '-B', os.path.join(LAB, 'product_lab.py'), 'run', '--tarvod', tarvod, '--devices',
             str(devices), '--port', str(self.port), '--lock', os.path.join(self.tmp.name, 'lock')],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lab = self.work = None
        for line in self.proc.stdout:
            if line.startswith('tarvod runs in the lab "'):
                self.lab = line.split('"')[1]
                self.work = line.split('work directory ')[1].strip().rstrip('):')
            if 'Ctrl-C stops it' in line or 'scripts/run:' in line:
                break
        if self.lab is None:
            raise RuntimeError('the product did not start')
        pids = subprocess.run(['ip', 'netns', 'pids', self.lab + '-board'], capture_output=True, text=True).stdout
        self.pid = next(int(p) for p in pids.split() if product_lab.read('/proc/%s/comm' % p).strip() == 'tarvod')

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(120)
        self.tmp.cleanup()

    def client(self, *args):
        out = subprocess.run(['ip', 'netns', 'exec', self.lab + '-board', sys.executable, '-B',
                              os.path.join(LAB, 'load_client.py')] + list(args),
                             capture_output=True, text=True).stdout
        return json.loads(out.strip().splitlines()[-1])

    def listing(self):
        try:
            return json.loads(product_lab.command(self.port, 'tarvo get devices!', 30))['devicelist']
        except (ValueError, KeyError):
            return []

    def cpu_s(self):
        fields = product_lab.read('/proc/%d/stat' % self.pid).rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK

    def age_s(self):
        start = int(product_lab.read('/proc/%d/stat' % self.pid).rsplit(')', 1)[1].split()[19]) / TICK
        return float(product_lab.read('/proc/uptime').split()[0]) - start

    def memory(self):
        out = {}
        for line in product_lab.read('/proc/%d/status' % self.pid).splitlines():
            k, _, v = line.partition(':')
            if k in ('VmRSS', 'VmHWM'):
                out[k] = int(v.split()[0])
        return out

    def log_count(self, needle):
        return product_lab.read(os.path.join(self.work, 'tarvod.log')).count(needle)


def active(dev):
    """Routing ACTIVE and its channels read: every rx and tx channel has a name."""
    def audio(key):
        return [c for c in dev.get(key, []) if c.get('type') == 'audio']
    return all(len(audio(k)) == product_lab.CHANNELS and all(c['name'] for c in audio(k)) for k in ('rxchn', 'txchn'))


def wait_active(p, n, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        devices = p.listing()
        if sum(1 for d in devices if active(d)) >= n:
            return p.age_s()
        time.sleep(0.5)
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--tarvod', required=True)
    ap.add_argument('--devices', type=int, default=96)
    ap.add_argument('--more', type=int, default=256)
    ap.add_argument('--idle', type=int, default=60)
    args = ap.parse_args()
    tarvod = os.path.abspath(args.tarvod)
    fig = {}

    p = Product(tarvod, args.devices)
    try:
        t = wait_active(p, args.devices, 180)
        fig['devices'] = args.devices
        fig['all_active_s_after_start'] = round(t, 1) if t is not None else None
        fig['active'] = sum(1 for d in p.listing() if active(d))
        time.sleep(5)
        fig['memory_kib'] = p.memory()
        fig['listing_bytes'] = len(product_lab.command(p.port, 'tarvo get devices!', 30))
        fig['listing_1_client'] = p.client('latency', '--clients', '1', '--count', '200', 'tarvo get devices!')
        fig['listing_64_clients'] = p.client('latency', '--clients', '64', '--count', '20', 'tarvo get devices!')
        time.sleep(5)
        cpu = p.cpu_s()
        time.sleep(args.idle)
        fig['idle_cpu_percent'] = round(100 * (p.cpu_s() - cpu) / args.idle, 2)
        fig['clients_1000'] = p.client('many', '--clients', '1000', '--pid', str(p.pid), 'help!',
                                       'tarvo get devices!', 'tarvo ping nodev!')
        fig['memory_kib_after_1000'] = p.memory()
    finally:
        p.stop()
    print(json.dumps(fig, indent=1), flush=True)

    if args.more <= 0:
        return 0
    fig = {}
    p = Product(tarvod, args.more)
    try:
        deadline = time.monotonic() + 300
        while len(p.listing()) < args.more and time.monotonic() < deadline:
            time.sleep(1)
        fig['advertised'] = args.more
        fig['listed'] = len(p.listing())
        t = wait_active(p, 96, 180)
        fig['first_96_active_s_after_start'] = round(t, 1) if t is not None else None
        fig['subscribed'] = p.log_count('] result 0\n')
        refused, cpu = p.log_count('Subscribe status failed'), p.cpu_s()
        time.sleep(9)
        fig['refusals_in_9s'] = p.log_count('Subscribe status failed') - refused
        fig['cpu_percent_over_9s'] = round(100 * (p.cpu_s() - cpu) / 9, 2)
        fig['memory_kib'] = p.memory()
    finally:
        p.stop()
    print(json.dumps(fig, indent=1), flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
