#!/usr/bin/python3
"""Stand-in for the module's local conmon server.

Serves the local IPC on a UNIX datagram path (or UDP on 127.0.0.1), keeps per-client state keyed by
each client's address, plays devices from a JSON script, applies scripted faults, logs every
datagram as one JSON line and takes the same actions at run time over a JSON-lines control socket.

    conmon_sim.py --script FILE [--path P | --udp PORT] [--control PATH] [--log FILE]

Prints "ready" on standard output once it listens.
"""

import argparse
import collections
import errno
import json
import os
import select
import signal
import socket
import struct
import sys
import time

import conmon_wire as W
import morvessa as M

SEND_RETRY_S = 0.002
SEND_GIVE_UP_S = 5.0


def hexnum(v, default=0):
    if v is None:
        return default
    return int(v, 0) if isinstance(v, str) else int(v)


class Device:
    def __init__(self, desc):
        self.name = desc['name']
        self.instance_id = desc.get('instance_id', '')
        self.addresses = desc.get('addresses')
        self.rx_status = hexnum(desc.get('rx_status'), 0x11)
        self.subscribe = desc.get('subscribe', 'ok')
        self.available = desc.get('available', 1)
        self.active = desc.get('active', 1)
        # Status bodies by type, each a list of entries to cycle through (one per format version).
        self.status = {}
        for entry in desc.get('status', []):
            self.status.setdefault(M.type_of(entry['type']), []).append(M.build(entry))
        self.answers = {M.type_of(k): (None if v is None else M.type_of(v))
                        for k, v in desc.get('answers', {}).items()}
        self.control = {M.type_of(k): v for k, v in desc.get('control', {}).items()}
        self.seqnum = 0

    def record(self, channel_type, port=0, status=None):
        return {'channel_type': channel_type, 'name': self.name,
                'instance_id': self.instance_id or None, 'status': self.rx_status if status is None else status,
                'port': port, 'addresses': self.addresses, 'available': self.available,
                'active': self.active}

    def next_seqnum(self):
        self.seqnum = (self.seqnum + 1) & 0xFFFF
        return self.seqnum

    def message(self, body):
        dev, pid = W.instance_id(self.instance_id)
        return W.conmon_message(body, seqnum=self.next_seqnum(), process_id=pid, source=dev)


class Client:
    def __init__(self, addr, version, name, keepalive):
        self.addr = addr
        self.version = version
        self.name = name
        self.keepalive = keepalive
        self.registrations = set()
        self.subscriptions = {}
        self.tx_metering = False
        self.seqnum = 0

    def next_seqnum(self):
        self.seqnum = (self.seqnum + 1) & 0xFFFF or 1
        return self.seqnum

    def registered(self, channel_type, direction):
        return any(r[0] == channel_type and r[1] == direction for r in self.registrations)

    def state(self):
        return {'addr': self.addr if isinstance(self.addr, str) else list(self.addr),
                'version': '0x%04x' % self.version, 'name': self.name,
                'keepalive': self.keepalive, 'registrations': sorted(self.registrations),
                'subscriptions': sorted('%d:%s' % k for k in self.subscriptions),
                'tx_metering': self.tx_metering}


# Actions that rewrite a datagram act on what the server sends; a scripted error status answers
# what it receives.
DEFAULT_DIRECTION = {'duplicate': 'out', 'truncate': 'out', 'wrong_seqnum': 'out',
                     'wrong_opcode': 'out', 'garbage': 'out', 'patch': 'out', 'status': 'in'}


class Rule:
    """A fault rule: match by direction, opcode, device and count; one action."""

    def __init__(self, desc):
        m = desc.get('match', {})
        self.direction = m.get('direction', DEFAULT_DIRECTION.get(desc.get('action')))
        self.opcode = W.opcode_of(m['opcode']) if 'opcode' in m else None
        self.device = m.get('device')
        self.skip = m.get('skip', 0)
        self.count = m.get('count')
        self.desc = desc
        self.seen = 0
        self.applied = 0

    def matches(self, direction, opcode, device):
        if self.direction and self.direction != direction:
            return False
        if self.opcode is not None and self.opcode != opcode:
            return False
        if self.device is not None and (device or '').lower() != self.device.lower():
            return False
        if self.count is not None and self.applied >= self.count:
            return False
        self.seen += 1
        if self.seen <= self.skip:
            return False
        self.applied += 1
        return True


class Simulator:
    def __init__(self, script, sock, log, control=None):
        self.sock = sock
        self.log_file = log
        self.control = control
        self.control_conns = {}
        self.clients = {}
        self.rules = []
        self.silent = False
        self.vanished = False
        self.pending = collections.deque()  # (due, fn)
        self.outq = collections.deque()     # (addr, data, meta)
        self.counts = collections.Counter()
        self.start = time.monotonic()
        self.running = True
        self.load(script)

    # ----------------------------------------------------------------------------- script

    def load(self, script):
        srv = script.get('server', {})
        self.server_version = hexnum(srv.get('ipc_version'), W.VERSION_CURR)
        self.server = {
            'flags': hexnum(srv.get('flags'), W.SERVER_FLAG_REQUEST_FLAGS | W.SERVER_FLAG_KEEPALIVES),
            'server_version': srv.get('server_version', [1, 5, 3]),
            'server_build': srv.get('server_build', 0),
            'device_name': srv.get('device_name', 'board'),
            'dns_domain_name': srv.get('dns_domain_name', ''),
            'instance_id': srv.get('instance_id', '001dc1fffe000001/0001'),
            'networks': srv.get('networks', []),
        }
        self.devices = {}
        for d in script.get('devices', []):
            self.add_device(d)
        for r in script.get('faults', []):
            self.rules.append(Rule(r))
        for ev in script.get('timeline', []):
            self.schedule(ev.get('at_ms', 0) / 1000.0, lambda ev=ev: self.action(ev))

    def add_device(self, desc):
        dev = Device(desc)
        self.devices[dev.name.lower()] = dev
        return dev

    def device(self, name):
        return self.devices.get((name or '').lower())

    def schedule(self, delay_s, fn):
        self.pending.append((time.monotonic() + delay_s, fn))

    # ----------------------------------------------------------------------------- log

    def log(self, direction, peer, data, decoded=None, valid=None, fault=None, note=None):
        line = {'t': round(time.monotonic() - self.start, 6), 'dir': direction,
                'peer': peer if isinstance(peer, str) or peer is None else '%s:%d' % tuple(peer),
                'hex': bytes(data).hex() if data is not None else None}
        line['decoded'] = decoded if decoded is not None else (W.decode(data) if data else None)
        if valid is not None:
            line['valid'] = valid
        if fault:
            line['fault'] = fault
        if note:
            line['note'] = note
        self.log_file.write(json.dumps(line) + '\n')
        self.log_file.flush()

    # ----------------------------------------------------------------------------- sending

    def rule_for(self, direction, opcode, device):
        for r in self.rules:
            if r.matches(direction, opcode, device):
                return r
        return None

    def send(self, client_addr, data, device=None, opcode=None):
        """Queue one datagram, after the fault rules for outgoing datagrams."""
        data = bytearray(data)
        if opcode is None:
            opcode = struct.unpack_from('=H', data, 6)[0]
        if self.silent or self.vanished:
            self.log('out', client_addr, data, fault='silence')
            self.counts['suppressed'] += 1
            return
        rule = self.rule_for('out', opcode, device)
        fault = None
        copies = 1
        delay = 0.0
        if rule:
            action = rule.desc.get('action')
            fault = action
            if action == 'drop':
                self.log('out', client_addr, data, fault='drop')
                self.counts['dropped'] += 1
                return
            if action == 'duplicate':
                copies = 2
            elif action == 'delay':
                delay = rule.desc.get('ms', 1000) / 1000.0
            elif action == 'truncate':
                data = data[:rule.desc.get('bytes', len(data) // 2)]
            elif action == 'wrong_seqnum':
                struct.pack_into('=H', data, 4, (struct.unpack_from('=H', data, 4)[0] + 0x1111) & 0xFFFF)
            elif action == 'wrong_opcode':
                struct.pack_into('=H', data, 6, W.opcode_of(rule.desc.get('opcode', 'NULL')))
            elif action == 'garbage':
                data = bytearray(os.urandom(rule.desc.get('bytes', max(len(data), 10))))
            elif action == 'status':
                data = bytearray(W.head_only(struct.unpack_from('=H', data, 0)[0],
                                             struct.unpack_from('=H', data, 4)[0], opcode,
                                             hexnum(rule.desc.get('status'))))
            elif action == 'patch':
                for p in rule.desc.get('patches', []):
                    apply_patch(data, p)
            elif action == 'silence':
                self.silent = True
                self.log('out', client_addr, data, fault='silence')
                return
            elif action == 'vanish':
                self.log('out', client_addr, data, fault='vanish')
                self.vanish()
                return
        for _ in range(copies):
            if delay:
                self.schedule(delay, lambda d=bytes(data), f=fault: self.outq.append((client_addr, d, f)))
            else:
                self.outq.append((client_addr, bytes(data), fault))

    def flush(self):
        """Send what is queued; a full peer queue (EAGAIN) waits, back-pressure respected."""
        while self.outq:
            addr, data, fault = self.outq[0]
            try:
                self.sock.sendto(data, addr)
            except BlockingIOError:
                return False
            except OSError as e:
                self.outq.popleft()
                self.counts['send_errors'] += 1
                self.log('out', addr, data, fault=fault, note='send failed: %s' % e.strerror)
                if e.errno in (errno.ECONNREFUSED, errno.ENOENT):
                    self.forget(addr, 'gone')
                continue
            self.outq.popleft()
            self.counts['sent'] += 1
            self.log('out', addr, data, fault=fault)
        return True

    def vanish(self):
        """Close and unlink the server socket: clients then see ECONNREFUSED."""
        self.vanished = True
        path = self.sock.getsockname()
        self.sock.close()
        if isinstance(path, str) and path:
            try:
                os.unlink(path)
            except OSError:
                pass
        self.log('note', None, None, note='vanished')

    def forget(self, addr, why):
        if self.clients.pop(addr, None) is not None:
            self.log('note', addr, None, note='client forgotten: %s' % why)

    # ----------------------------------------------------------------------------- serving

    def receive(self, data, addr):
        data = bytearray(data)
        self.counts['received'] += 1
        valid = W.validate(data)
        opcode = struct.unpack_from('=H', data, 6)[0] if len(data) >= 8 else None
        decoded = W.decode(data)
        device = decoded.get('device_name') if isinstance(decoded, dict) else None
        rule = self.rule_for('in', opcode, device) if opcode is not None else None
        fault = rule.desc.get('action') if rule else None
        self.log('in', addr, data, decoded, valid, fault)
        if self.silent or fault in ('drop', 'silence', 'vanish'):
            if fault == 'silence':
                self.silent = True
            if fault == 'vanish':
                self.vanish()
            return
        if rule and fault == 'delay':
            self.schedule(rule.desc.get('ms', 1000) / 1000.0,
                          lambda: self.serve(data, addr, valid, decoded, None))
            return
        self.serve(data, addr, valid, decoded, rule)

    def serve(self, data, addr, valid, decoded, rule):
        if len(data) < W.HEAD_SIZE:
            return
        h = W.parse_head(data)
        vers, seq, op = h['vers'], h['seqnum'], h['opcode']
        status = h['status'] & 0x0FFF
        quiet = (h['status'] & 0xF000) == W.SUPPRESS_RESPONSE
        rvers = min(vers, self.server_version)
        if status != W.SC_REQUEST:
            return
        if rule and rule.desc.get('action') == 'status':
            self.send(addr, W.head_only(rvers, seq, op, hexnum(rule.desc.get('status'))), opcode=op)
            return
        if op == W.OP.CONNECT:
            self.connect(data, addr, h, valid, decoded)
            return
        if valid:
            if not quiet:
                self.send(addr, W.head_only(rvers, seq, op, valid))
            return
        client = self.clients.get(addr)
        if op == W.OP.DISCONNECT:
            self.forget(addr, 'disconnect')
            return
        if client is None:
            if not quiet:
                self.send(addr, W.head_only(rvers, seq, op, W.SC_ERR_STATE))
            return
        reply = None
        follow = []
        if op in (W.OP.NULL, W.OP.CLEAR_REMOTE, W.OP.SEND_MONITORING_MESSAGE_FLAGS):
            reply = W.head_only(rvers, seq, op, W.SC_RESPONSE)
        elif op == W.OP.SET_REMOTE_CONTROL_ALLOWED:
            # The response has the request's layout: the field is part of the message's size.
            reply = W.remote_control_allowed_request(rvers, seq, decoded.get('remote_control_allowed'),
                                                     W.SC_RESPONSE)
        elif op == W.OP.SET_TARVO_DEVICE_NAME:
            self.server['device_name'] = decoded.get('tarvo_device_name', '')
            reply = W.device_name_message(rvers, seq, self.server['device_name'], op, W.SC_RESPONSE)
        elif op in (W.OP.ENABLE_TX_METERING, W.OP.DISABLE_TX_METERING):
            client.tx_metering = op == W.OP.ENABLE_TX_METERING
            reply = W.head_only(rvers, seq, op, W.SC_RESPONSE)
        elif op in (W.OP.REGISTER, W.OP.DEREGISTER):
            key = (decoded['channel_type'], decoded['direction'], decoded.get('port', 0))
            if op == W.OP.REGISTER:
                client.registrations.add(key)
            else:
                client.registrations = {r for r in client.registrations if r[:2] != key[:2]}
            reply = W.register_response(data)
        elif op in (W.OP.SUBSCRIBE, W.OP.UNSUBSCRIBE):
            reply, follow = self.subscribe(client, op, rvers, seq, decoded)
        elif op == W.OP.SEND_MESSAGE:
            reply, follow = self.send_message(client, rvers, seq, decoded)
        else:
            reply = W.head_only(rvers, seq, op, W.SC_ERR_NOTSUPPORTED)
        if reply is not None and not quiet:
            self.send(addr, reply, device=decoded.get('device_name'), opcode=op)
        for fn in follow:
            fn()

    def connect(self, data, addr, h, valid, decoded):
        vers, seq = h['vers'], h['seqnum']
        # A server older than the keepalive field refuses the 44-byte layout by its size.
        if self.server_version < W.V1_4 <= vers:
            self.send(addr, W.head_only(self.server_version, seq, W.OP.CONNECT, W.SC_ERR_SIZE))
            return
        if valid:
            self.send(addr, W.head_only(min(vers, self.server_version), seq, W.OP.CONNECT, valid))
            return
        version = min(vers, self.server_version)
        self.clients[addr] = Client(addr, version, decoded.get('name', ''), decoded.get('keepalive', 0))
        self.send(addr, W.connect_response(version, seq, self.server))

    def subscribe(self, client, op, version, seq, decoded):
        ct, name, port = decoded['channel_type'], decoded.get('device_name', ''), decoded.get('port', 0)
        key = (ct, name.lower())
        if op == W.OP.UNSUBSCRIBE:
            client.subscriptions.pop(key, None)
            return W.head_only(version, seq, op, W.SC_RESPONSE), []
        if not name:
            client.subscriptions[key] = port
            return W.head_only(version, seq, op, W.SC_RESPONSE), []
        dev = self.device(name)
        outcome = dev.subscribe if dev else 'unresolved'
        if outcome not in ('ok', 'unresolved'):
            return W.head_only(version, seq, op, hexnum(outcome)), []
        client.subscriptions[key] = port
        if dev is None:
            rec = {'channel_type': ct, 'name': name, 'status': 0x10, 'port': port}
        else:
            rec = dev.record(ct, port)
        return W.subscribe_response(version, seq, rec), []

    def send_message(self, client, version, seq, decoded):
        ct = decoded.get('channel_type')
        if ct != W.CT_CONTROL:
            return W.head_only(version, seq, W.OP.SEND_MESSAGE, W.SC_RESPONSE), []
        name = decoded.get('device_name', '')
        body = decoded.get('body') or {}
        if not name:
            return W.head_only(version, seq, W.OP.SEND_MESSAGE, W.SC_RESPONSE), []
        dev = self.device(name)
        if dev is None:
            return W.head_only(version, seq, W.OP.SEND_MESSAGE, W.SC_ERR_NOTFOUND), []
        mtype = body.get('type')
        mtype = M.type_of(mtype) if mtype else None
        answer = dev.control.get(mtype, 'ok')
        if answer not in ('ok', None):
            return W.head_only(version, seq, W.OP.SEND_MESSAGE, hexnum(answer)), []
        follow = []
        status_type = dev.answers.get(mtype, M.ANSWERS.get(mtype)) if mtype is not None else None
        if status_type is not None and (W.CT_STATUS, dev.name.lower()) in client.subscriptions:
            follow.append(lambda: self.push_status(client, dev, status_type))
        return W.head_only(version, seq, W.OP.SEND_MESSAGE, W.SC_RESPONSE), follow

    def push_status(self, client, dev, status_type, count=1):
        """The device's status as a STATUS CHANNEL_MESSAGE, while STATUS RX is registered."""
        bodies = dev.status.get(status_type)
        if not bodies or not client.registered(W.CT_STATUS, W.DIR_RX):
            return 0
        sent = 0
        for i in range(count):
            msg = dev.message(bodies[i % len(bodies)])
            self.send(client.addr, W.channel_message(client.version, client.next_seqnum(),
                                                     W.CT_STATUS, W.DIR_RX, msg),
                      device=dev.name, opcode=W.OP.CHANNEL_MESSAGE)
            sent += 1
        return sent

    # ----------------------------------------------------------------------------- actions

    def targets(self, ev):
        name = ev.get('client')
        return [c for c in self.clients.values() if name is None or c.name == name]

    def action(self, ev):
        """A timeline entry or control command; returns a JSON-able reply."""
        kind = ev.get('action') or ev.get('cmd')
        if kind == 'ping':
            return {'ok': True}
        if kind == 'clients':
            return {'ok': True, 'clients': [c.state() for c in self.clients.values()]}
        if kind == 'stats':
            return {'ok': True, 'counts': dict(self.counts), 'queued': len(self.outq)}
        if kind == 'fault':
            self.rules.append(Rule(ev['rule']))
            return {'ok': True}
        if kind == 'clear_faults':
            self.rules.clear()
            self.silent = False
            return {'ok': True}
        if kind == 'silence':
            self.silent = ev.get('on', True)
            return {'ok': True}
        if kind == 'vanish':
            if not self.vanished:
                self.vanish()
            return {'ok': True}
        if kind == 'device':
            self.add_device(ev['device'])
            return {'ok': True}
        if kind == 'quit':
            self.running = False
            return {'ok': True}
        sent = 0
        for c in self.targets(ev):
            sent += self.event_to(c, kind, ev)
        return {'ok': True, 'sent': sent}

    def event_to(self, c, kind, ev):
        if kind == 'networks_changed':
            nets = ev.get('networks', self.server['networks'])
            data = bytearray(W.networks_changed(c.version, c.next_seqnum(), nets))
            if 'array_offset' in ev and c.version >= W.V1_2:
                struct.pack_into('=H', data, 14, ev['array_offset'])
            self.send(c.addr, data)
            return 1
        if kind == 'subscriptions_changed':
            direction = ev.get('direction', W.DIR_RX)
            subs = []
            for s in ev.get('subscriptions', []):
                dev = self.device(s.get('name')) if isinstance(s, dict) else self.device(s)
                if isinstance(s, dict) and 'record' in s:
                    subs.append(s['record'])
                elif dev is not None:
                    subs.append(dev.record(s.get('channel_type', W.CT_STATUS) if isinstance(s, dict)
                                           else W.CT_STATUS))
            if ev.get('all_devices'):
                subs = [d.record(W.CT_STATUS) for d in self.devices.values()]
            self.send(c.addr, W.subscriptions_changed(c.version, c.next_seqnum(), direction, subs))
            return 1
        if kind == 'status':
            dev = self.device(ev['device'])
            if dev is None:
                return 0
            return self.push_status(c, dev, M.type_of(ev['type']), ev.get('count', 1))
        if kind == 'channel_message':
            dev = self.device(ev.get('device'))
            body = M.build(ev['body'])
            msg = bytearray(dev.message(body) if dev else W.conmon_message(body))
            if 'carried_size' in ev:
                struct.pack_into('>H', msg, 2, ev['carried_size'])
            data = bytearray(W.channel_message(c.version, c.next_seqnum(),
                                               ev.get('channel_type', W.CT_STATUS),
                                               ev.get('direction', W.DIR_RX), msg))
            for p in ev.get('patches', []):
                apply_patch(data, p)
            self.send(c.addr, data)
            return 1
        if kind == 'tarvo_device_name_changed':
            self.server['device_name'] = ev['name']
            self.send(c.addr, W.device_name_message(W.event_version(c.version), c.next_seqnum(),
                                                    ev['name'], W.OP.TARVO_DEVICE_NAME_CHANGED,
                                                    W.SC_EVENT))
            return 1
        if kind == 'dns_domain_name_changed':
            self.send(c.addr, W.dns_domain_name_changed(c.version, c.next_seqnum(), ev['name']))
            return 1
        if kind == 'legacy_metering':
            infos = [(i['instance_id'], i.get('addresses', [])) for i in ev.get('infos', [])]
            self.send(c.addr, W.legacy_metering_addresses(c.version, c.next_seqnum(),
                                                          ev.get('direction', W.DIR_TX), infos,
                                                          ev.get('offsets')))
            return 1
        if kind == 'raw':
            self.send(c.addr, bytes.fromhex(ev['hex']))
            return 1
        raise ValueError('unknown action %r' % kind)

    # ----------------------------------------------------------------------------- loop

    def control_line(self, conn, line):
        try:
            reply = self.action(json.loads(line))
        except (ValueError, KeyError, TypeError) as e:
            reply = {'ok': False, 'error': str(e)}
        self.log('control', None, None, note=line.strip())
        try:
            conn.sendall((json.dumps(reply) + '\n').encode())
        except OSError:
            self.drop_control(conn)

    def drop_control(self, conn):
        self.control_conns.pop(conn, None)
        conn.close()

    def run(self):
        while self.running:
            now = time.monotonic()
            due = [p for p in self.pending if p[0] <= now]
            if due:
                self.pending = collections.deque(p for p in self.pending if p[0] > now)
                for _, fn in sorted(due, key=lambda p: p[0]):
                    fn()
            drained = self.flush()
            timeout = 0.5
            if self.pending:
                timeout = max(0.0, min(timeout, min(p[0] for p in self.pending) - time.monotonic()))
            if not drained:
                timeout = min(timeout, SEND_RETRY_S)
            rlist = list(self.control_conns)
            if not self.vanished:
                rlist.append(self.sock)
            if self.control:
                rlist.append(self.control)
            ready, _, _ = select.select(rlist, [], [], timeout)
            for r in ready:
                if r is self.control:
                    conn, _ = self.control.accept()
                    self.control_conns[conn] = b''
                elif r is self.sock:
                    self.drain_socket()
                else:
                    self.read_control(r)

    def drain_socket(self):
        for _ in range(64):
            try:
                data, addr = self.sock.recvfrom(W.MAX_DATAGRAM + 64)
            except BlockingIOError:
                return
            except OSError:
                return
            self.receive(data, addr if addr else '')

    def read_control(self, conn):
        try:
            chunk = conn.recv(65536)
        except OSError:
            chunk = b''
        if not chunk:
            self.drop_control(conn)
            return
        buf = self.control_conns[conn] + chunk
        while b'\n' in buf:
            line, buf = buf.split(b'\n', 1)
            if line.strip():
                self.control_line(conn, line.decode())
            if conn not in self.control_conns:
                return
        self.control_conns[conn] = buf


def apply_patch(data, p):
    at = p['at']
    if 'u16' in p:
        struct.pack_into('=H', data, at, p['u16'])
    elif 'be16' in p:
        struct.pack_into('>H', data, at, p['be16'])
    elif 'hex' in p:
        raw = bytes.fromhex(p['hex'])
        data[at:at + len(raw)] = raw


def open_socket(args):
    if args.udp is not None:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(('127.0.0.1', args.udp))
    else:
        if os.path.exists(args.path):
            os.unlink(args.path)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        s.bind(args.path)
    s.setblocking(False)
    return s


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--script', help='JSON script (default: no devices)')
    ap.add_argument('--path', default='/var/run/tarvo/conmon.server')
    ap.add_argument('--udp', type=int, help='serve UDP on 127.0.0.1:PORT instead')
    ap.add_argument('--control', help='UNIX stream path of the JSON-lines control socket')
    ap.add_argument('--log', help='JSON-lines log file (default: standard error)')
    args = ap.parse_args(argv)
    script = {}
    if args.script:
        with open(args.script) as f:
            script = json.load(f)
    sock = open_socket(args)
    control = None
    if args.control:
        if os.path.exists(args.control):
            os.unlink(args.control)
        control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        control.bind(args.control)
        control.listen(8)
    log = open(args.log, 'a') if args.log else sys.stderr
    sim = Simulator(script, sock, log, control)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print('ready', flush=True)
    try:
        sim.run()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        for path in (args.path if args.udp is None and not sim.vanished else None, args.control):
            if path:
                try:
                    os.unlink(path)
                except OSError:
                    pass
    return 0


if __name__ == '__main__':
    sys.exit(main())
