#!/usr/bin/python3
"""The change notices of the simulated devices: a device announces every routing change it accepted
through the conmon server, which is how the daemon learns that its caches are out of date. The two
simulators are separate programs, so this joins them: it follows the device simulator's log and,
for each accepted request that changes a device, has the conmon-server simulator send that
device's notice (a STATUS channel message of the change type with the device's channel ids).

    device_notices.py --devsim-log FILE --conmon-control PATH --description FILE

Runs until killed. The description (the device simulator's) gives each device's channel counts.
"""
import argparse
import json
import os
import socket
import sys
import time

RX = 'RX_CHANNEL_CHANGE'
TX = 'TX_CHANNEL_CHANGE'
LABELS = 'TX_LABEL_CHANGE'
TXFLOW = 'TX_FLOW_CHANGE'
RXFLOW = 'RX_FLOW_CHANGE'
PROPERTIES = 'PROPERTY_CHANGE'

# Requests that change a device (the simulator's opcodes), and what the device announces for each.
NOTICES = {}
for _op in (0x3001, 0x3010, 0x3012, 0x3013, 0x3014, 0x3030, 0x3031, 0x3032, 0x3033, 0x3401, 0x3410, 0x3414,
            0x3434, 0x3435):
    NOTICES[_op] = (RX,)
for _op in (0x2020, 0x2021, 0x2022, 0x2023, 0x2030, 0x2031, 0x2033, 0x2424, 0x2425, 0x2624, 0x2625):
    NOTICES[_op] = (TX,)
for _op in (0x2011, 0x2013, 0x2438):
    NOTICES[_op] = (LABELS, TX)
for _op in (0x2201, 0x2202, 0x2210, 0x2211, 0x2601, 0x2602):
    NOTICES[_op] = (TXFLOW,)
for _op in (0x3201, 0x3202, 0x3210, 0x3211, 0x3241, 0x3602):
    NOTICES[_op] = (RXFLOW, RX)
for _op in (0x1001, 0x1101, 0x1601, 0x1602, 0x1E40, 0x1E41, 0x1E42):
    NOTICES[_op] = (PROPERTIES,)

# Answer statuses: success, and the warnings (the change was made).
SUCCESS = 0x0001
WARNING = 0x8000

# Notices of one device within this time go out once.
SETTLE_S = 0.05


def channel_counts(description):
    """{device name: (rx count, tx count)} from a device simulator description."""
    out = {}
    for d in description.get('devices', []):
        def count(kind):
            given = d.get('%s_channel_count' % kind)
            if given is not None:
                return int(given)
            chans = d.get('%s_channels' % kind) or {}
            return max((int(k) for k in chans), default=0) if isinstance(chans, dict) else len(chans)
        out[d.get('name', 'sim-device')] = (count('rx'), count('tx'))
    return out


def body(kind, counts):
    rx, tx = counts
    if kind == PROPERTIES:
        return {'type': kind}
    n = rx if kind in (RX, RXFLOW) else tx
    return {'type': kind, 'ids': list(range(1, max(n, 1) + 1))}


class Conmon:
    def __init__(self, path):
        self.path = path
        self.sock = None

    def send(self, command):
        for _ in range(2):
            try:
                if self.sock is None:
                    self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    self.sock.settimeout(5)
                    self.sock.connect(self.path)
                self.sock.sendall((json.dumps(command) + '\n').encode())
                reply = b''
                while not reply.endswith(b'\n'):
                    chunk = self.sock.recv(65536)
                    if not chunk:
                        raise OSError('closed')
                    reply += chunk
                return json.loads(reply)
            except (OSError, ValueError):
                if self.sock is not None:
                    self.sock.close()
                self.sock = None  # the simulator was restarted: connect again
        return None


def follow(log_path, conmon, counts, stop=None):
    """Tails the log and sends the notices; returns when stop() is true."""
    pending = {}  # device -> (first time, kinds in order)
    pos = 0
    partial = b''
    while stop is None or not stop():
        try:
            with open(log_path, 'rb') as f:
                f.seek(pos)
                data = f.read()
                pos += len(data)
        except OSError:
            data = b''
        lines = (partial + data).split(b'\n')
        partial = lines.pop()
        now = time.monotonic()
        for line in lines:
            try:
                rec = json.loads(line)
            except ValueError:
                continue
            kinds = NOTICES.get(rec.get('op'))
            status = rec.get('status', -1)
            accepted = status == SUCCESS or (isinstance(status, int) and status & WARNING != 0)
            if rec.get('dir') != 'out' or not accepted or not kinds or rec.get('dev') not in counts:
                continue
            first, queued = pending.setdefault(rec['dev'], (now, []))
            queued.extend(k for k in kinds if k not in queued)
        for dev in [d for d, (first, _) in pending.items() if now - first >= SETTLE_S]:
            for kind in pending.pop(dev)[1]:
                conmon.send({'cmd': 'channel_message', 'device': dev, 'body': body(kind, counts[dev])})
        time.sleep(0.02)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--devsim-log', required=True)
    ap.add_argument('--conmon-control', required=True)
    ap.add_argument('--description', required=True)
    args = ap.parse_args()
    with open(args.description) as f:
        counts = channel_counts(json.load(f))
    follow(args.devsim_log, Conmon(args.conmon_control), counts)
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)
