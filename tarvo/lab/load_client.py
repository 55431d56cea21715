#!/usr/bin/python3
"""Clients of tarvod's command port for load and hostile input; each mode prints one JSON summary.

    load_client.py many --clients N [--port P] [--pid PID] [--timeout S] LINE...
    load_client.py hostile --clients N --seconds S [--port P] [--seed K] [--device NAME]
    load_client.py latency --clients N --count K [--port P] LINE

many: N clients connect at once; each sends all LINEs in one write as soon as it is connected,
reads one reply per line and closes. With --pid the daemon's threads and RSS are sampled meanwhile.
hostile: N clients send random and hostile input (oversized runs, NUL bytes, telnet sequences,
"exit" inside names, invalid UTF-8, numbers out of range, random rows) for S seconds, each item
followed by "!" and "help!"; a connection the daemon closes is opened again.
latency: N clients send LINE K times each, one at a time; percentiles of the reply time.

Every byte a daemon sends must be a run of JSON objects ("ack" with "cmd" and "status") with nothing
between them, in valid UTF-8: anything else is counted in "invalid" with the first examples.
"""
import argparse
import errno
import json
import os
import random
import selectors
import socket
import sys
import threading
import time


class Stream:
    """Splits what one connection received into replies and checks each. A reply is printed with
    tabs and one member per line, so it ends with the first "\\n}" after which the bytes so far
    parse as one JSON object; bytes that never do are counted invalid when the connection ends."""

    def __init__(self, stats):
        self.buf = bytearray()
        self.scan = 0
        self.stats = stats
        self.replies = []

    def feed(self, data):
        self.buf += data
        while True:
            end = self.buf.find(b'\n}', self.scan)
            if end < 0:
                self.scan = max(0, len(self.buf) - 1)
                return
            end += 2
            try:
                obj = json.loads(self.buf[:end].decode('utf-8'))
            except (UnicodeDecodeError, ValueError):
                self.scan = end  # not complete yet, or never: see close()
                continue
            raw = bytes(self.buf[:end])
            del self.buf[:end]
            self.scan = 0
            self.check(obj, raw)

    def check(self, obj, raw):
        ack = obj.get('ack') if isinstance(obj, dict) else None
        if isinstance(ack, dict) and isinstance(ack.get('cmd'), str) and \
                ack.get('status') in ('success', 'failure', 'fail'):
            self.replies.append(obj)
            self.stats.replies += 1
        else:
            self.stats.invalid(raw, 'no ack')

    def close(self):
        if self.buf.strip():
            self.stats.invalid(bytes(self.buf), 'not JSON, or not complete at close')
            self.buf.clear()


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.replies = 0
        self.bad = 0
        self.examples = []

    def invalid(self, raw, why):
        with self.lock:
            self.bad += 1
            if len(self.examples) < 5:
                self.examples.append({'why': why, 'bytes': raw[:300].decode('latin-1')})


def served(pid):
    """Connections of the command port that the daemon holds open: its sockets that the node's TCP
    table lists with local port 6888 and a peer (accepted ones; the listen queue's have no socket)."""
    inodes = set()
    try:
        for fd in os.listdir('/proc/%d/fd' % pid):
            try:
                link = os.readlink('/proc/%d/fd/%s' % (pid, fd))
            except OSError:
                continue
            if link.startswith('socket:['):
                inodes.add(link[8:-1])
        # A table that changes while it is read can list a socket twice.
        seen = set()
        with open('/proc/%d/net/tcp' % pid) as f:
            next(f)
            for line in f:
                cols = line.split()
                if cols[1].endswith(':1AE8') and not cols[2].endswith(':0000') and cols[9] in inodes:
                    seen.add(cols[9])
        return len(seen)
    except OSError:
        return None


def proc_status(pid):
    out = {}
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                k, _, v = line.partition(':')
                if k in ('Threads', 'VmRSS'):
                    out[k] = int(v.split()[0])
    except OSError:
        pass
    return out


# ---------------------------------------------------------------------------------------------
# many


def many(args):
    stats = Stats()
    payload = ''.join(args.lines).encode()
    sel = selectors.DefaultSelector()
    conns = {}
    before = proc_status(args.pid) if args.pid else {}
    t0 = time.monotonic()
    for _ in range(args.clients):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        err = s.connect_ex(('127.0.0.1', args.port))
        if err not in (0, errno.EINPROGRESS):
            s.close()
            continue
        conns[s] = {'stream': Stream(stats), 'sent': False, 'start': t0}
        sel.register(s, selectors.EVENT_WRITE)
    done = failed = 0
    waits = []
    samples = []
    deadline = t0 + args.timeout
    next_sample = 0
    while conns and time.monotonic() < deadline:
        for key, _ in sel.select(0.02):
            s = key.fileobj
            c = conns[s]
            if not c['sent']:
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    failed += 1
                    sel.unregister(s)
                    s.close()
                    del conns[s]
                    continue
                s.setblocking(True)
                s.sendall(payload)
                s.setblocking(False)
                c['sent'] = True
                sel.modify(s, selectors.EVENT_READ)
                continue
            try:
                data = s.recv(1 << 20)
            except OSError:
                data = b''
            c['stream'].feed(data)
            finished = len(c['stream'].replies) >= len(args.lines)
            if finished or not data:
                if finished:
                    done += 1
                    waits.append(time.monotonic() - c['start'])
                else:
                    failed += 1
                c['stream'].close()
                sel.unregister(s)
                s.close()
                del conns[s]
        now = time.monotonic()
        if args.pid and now >= next_sample:
            sample = proc_status(args.pid)
            sample['served'] = served(args.pid)
            samples.append(sample)
            next_sample = now + 0.05
    for s in list(conns):
        s.close()
    time.sleep(1)
    after = proc_status(args.pid) if args.pid else {}
    waits.sort()
    return {
        'clients': args.clients, 'completed': done, 'failed': failed, 'unfinished': len(conns),
        'replies': stats.replies, 'invalid': stats.bad, 'examples': stats.examples,
        'seconds': round(time.monotonic() - t0 - 1, 3),
        'wait_p50_s': round(waits[len(waits) // 2], 3) if waits else None,
        'wait_max_s': round(waits[-1], 3) if waits else None,
        'threads_before': before.get('Threads'), 'threads_max': max((x.get('Threads', 0) for x in samples), default=None),
        'threads_after': after.get('Threads'),
        'served_max': max((x['served'] for x in samples if x.get('served') is not None), default=None),
        'rss_kib_before': before.get('VmRSS'), 'rss_kib_max': max((x.get('VmRSS', 0) for x in samples), default=None),
        'rss_kib_after': after.get('VmRSS'),
    }


# ---------------------------------------------------------------------------------------------
# hostile


ROWS = [
    'help!', 'tarvo get devices!', 'tarvo get devices', 'tarvo set name', 'tarvo ping', 'tarvo set preferred',
    'tarvo set srate', 'tarvo upgrade query', 'tarvo upgrade', 'tarvo set enc', 'tarvo set aud tx performance',
    'tarvo set aud tx delay', 'tarvo set aud tx chn name', 'tarvo add aud tx chn label',
    'tarvo del aud tx chn label', 'tarvo set vid tx chn name', 'tarvo add vid tx chn label',
    'tarvo del vid tx chn label', 'tarvo set aud tx chn mute', 'tarvo set aud tx chn enable',
    'tarvo set aud tx chn reflevel', 'tarvo clear aud tx chn reflevel', 'tarvo add aud tx flow',
    'tarvo add vid tx flow', 'tarvo replace aud tx flow', 'tarvo del aud tx flow', 'tarvo del vid tx flow',
    'tarvo set aud rx performance', 'tarvo set vid 2 rx chn sub', 'tarvo set vid rx chn sub',
    'tarvo set aud 2 rx chn sub', 'tarvo set aud rx chn sub', 'tarvo set aes67 rx chn sub',
    'tarvo set vid rx chn name', 'tarvo set aud rx chn name', 'tarvo set aud rx chn mute',
    'tarvo add aud rx flow unicast', 'tarvo add aud rx flow multicast', 'tarvo set aud unicast performance',
    'tarvo set aes67 prefix', 'tarvo set aes67', 'tarvo set reboot', 'tarvo store config', 'tarvo clear config',
    'tarvo set dynamic', 'tarvo set static', 'tarvo set network loopback', 'tarvo set lock',
]
NUMBERS = ['0', '-1', '1', '65', '-2147483648', '2147483647', '2147483648', '4294967296', '99999999999999999999',
           '+7', ' 12', '0x10', '1e9', '', '-0', '65536', '300.1.1.1', '255.255.255.255', '1:2:3', '1@ch1:2@ch2',
           ':::::', '@', ';;;', '0:0:0:0', '1' * 200]


def hostile_item(rng, device):
    """One piece of input: bytes of one or more commands, perhaps without their "!"."""
    kind = rng.randrange(12)
    row = rng.choice(ROWS)
    if kind == 0:  # oversized: no "!" for thousands of bytes
        return bytes(rng.choice(b'abcdefgh tarvo@:;0123456789') for _ in range(rng.randrange(2048, 6000)))
    if kind == 1:  # NUL bytes in a command
        return ('%s %s ' % (row, device)).encode() + b'\0' * rng.randrange(1, 4) + b'x\x00y!'
    if kind == 2:  # telnet: an interrupt (the daemon closes) or option bytes inside a line
        return b'\xff\xf4\xff\xfd\x06' if rng.random() < 0.3 else row.encode() + b' \xff\xfb\x01\xff\xfd\x03 x!'
    if kind == 3:  # "exit" inside a name: the daemon closes
        return ('tarvo set name %s exit%d!' % (device, rng.randrange(100))).encode()
    if kind == 4:  # invalid UTF-8 (echoed in a failure reply's "cmd")
        junk = rng.choice([b'\xc3\x28', b'\xff\xfe', b'\xe2\x82', b'\xed\xa0\x80', b'\xf8\x88\x80\x80\x80',
                           b'\xc0\xaf', bytes([rng.randrange(0x80, 0x100) for _ in range(8)])])
        return b'foo ' + junk + b' ' + row.encode() + b' ' + junk + b'!'
    if kind == 5:  # numbers out of range in every position
        return ('%s %s %s %s %s %s!' % (row, device, rng.choice(NUMBERS), rng.choice(NUMBERS),
                                        rng.choice(NUMBERS), rng.choice(NUMBERS))).encode()
    if kind == 6:  # several commands in one segment, CR LF and leading blanks
        return b''.join(('  %s %s %s!\r\n' % (rng.choice(ROWS), device, rng.choice(NUMBERS))).encode()
                        for _ in range(rng.randrange(2, 6)))
    if kind == 7:  # random bytes
        return bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300)))
    if kind == 8:  # words longer than their argument buffers
        return ('%s %s %s %s!' % (row, 'D' * rng.randrange(20, 300), 'N' * rng.randrange(1, 300),
                                  '9' * rng.randrange(1, 50))).encode()
    if kind == 9:  # control characters and JSON specials in a name
        return ('%s %s "\\\t\b\f{}[]%%s%%n!' % (row, device)).encode()
    if kind == 10:  # a command split into small writes (sent as one here: the server sees pieces anyway)
        return ('%s %s 1 2 3!' % (row, device)).encode()
    return ('%s %s!' % (row, ' '.join(rng.choice(NUMBERS) for _ in range(rng.randrange(0, 9))))).encode()


def hostile_client(args, seed, stats, counts, stop_at):
    rng = random.Random(seed)
    s = None
    stream = None
    while time.monotonic() < stop_at:
        if s is None:
            try:
                s = socket.create_connection(('127.0.0.1', args.port), timeout=10)
            except OSError:
                counts['connect_failed'] += 1
                time.sleep(0.05)
                continue
            counts['connections'] += 1
            stream = Stream(stats)
        item = hostile_item(rng, args.device)
        counts['items'] += 1
        closed = False
        try:
            s.sendall(item + b'!help!')
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                data = s.recv(1 << 20)
                if not data:
                    closed = True
                    break
                stream.feed(data)
                if stream.replies and stream.replies[-1].get('ack', {}).get('cmd') == 'help' and not stream.buf:
                    break
            else:
                counts['stalled'] += 1
                closed = True
        except OSError:
            closed = True
        if closed:
            counts['closed'] += 1
            stream.close()
            s.close()
            s = None
        else:
            stream.replies.clear()
    if s is not None:
        stream.close()
        s.close()


def hostile(args):
    stats = Stats()
    stop_at = time.monotonic() + args.seconds
    per = [{'items': 0, 'connections': 0, 'closed': 0, 'connect_failed': 0, 'stalled': 0}
           for _ in range(args.clients)]
    threads = [threading.Thread(target=hostile_client, args=(args, args.seed * 1000 + i, stats, per[i], stop_at))
               for i in range(args.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    total = {k: sum(p[k] for p in per) for k in per[0]}
    total.update(clients=args.clients, seconds=args.seconds, replies=stats.replies, invalid=stats.bad,
                 examples=stats.examples)
    return total


# ---------------------------------------------------------------------------------------------
# latency


def latency_client(args, out, stats):
    stream = Stream(stats)
    with socket.create_connection(('127.0.0.1', args.port), timeout=30) as s:
        for _ in range(args.count):
            t = time.perf_counter()
            s.sendall(args.line.encode())
            n = len(stream.replies)
            while len(stream.replies) == n:
                data = s.recv(1 << 20)
                if not data:
                    return
                stream.feed(data)
            out.append(time.perf_counter() - t)
            stream.replies.clear()


def latency(args):
    stats = Stats()
    results = [[] for _ in range(args.clients)]
    threads = [threading.Thread(target=latency_client, args=(args, results[i], stats)) for i in range(args.clients)]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - t0
    all_ms = sorted(x * 1000 for r in results for x in r)

    def pct(p):
        return round(all_ms[min(len(all_ms) - 1, int(p * len(all_ms)))], 3) if all_ms else None
    return {'clients': args.clients, 'replies': len(all_ms), 'invalid': stats.bad, 'examples': stats.examples,
            'p50_ms': pct(0.50), 'p99_ms': pct(0.99), 'max_ms': round(all_ms[-1], 3) if all_ms else None,
            'per_second': round(len(all_ms) / elapsed, 1)}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    sub = ap.add_subparsers(dest='mode', required=True)
    m = sub.add_parser('many')
    m.add_argument('--clients', type=int, required=True)
    m.add_argument('--pid', type=int)
    m.add_argument('--timeout', type=float, default=300)
    m.add_argument('lines', nargs='+')
    h = sub.add_parser('hostile')
    h.add_argument('--clients', type=int, required=True)
    h.add_argument('--seconds', type=float, required=True)
    h.add_argument('--seed', type=int, default=1)
    h.add_argument('--device', default='sim-0001')
    lat = sub.add_parser('latency')
    lat.add_argument('--clients', type=int, required=True)
    lat.add_argument('--count', type=int, required=True)
    lat.add_argument('line')
    for p in (m, h, lat):
        p.add_argument('--port', type=int, default=6888)
    args = ap.parse_args()
    if args.mode == 'many':
        import resource
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        want = args.clients + 64
        if soft < want:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard) if hard != resource.RLIM_INFINITY else want, hard))
    result = {'many': many, 'hostile': hostile, 'latency': latency}[args.mode](args)
    print(json.dumps(result))
    return 0


if __name__ == '__main__':
    sys.exit(main())
