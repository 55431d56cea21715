"""Encoder and decoder of the conmon local IPC and of the vendor bodies the simulator plays.

Written from the message layouts alone; it shares nothing with the C++ codecs so that each can
catch the other's mistakes. IPC fields are in host byte order, conmon heads and vendor bodies
big-endian.
"""

import socket
import struct

import morvessa

H = '='  # host order, standard sizes

# Versions
V1_0, V1_1, V1_2, V1_3, V1_4, V1_5_3 = 0x1000, 0x1100, 0x1200, 0x1300, 0x1400, 0x1503
VERSION_CURR = V1_5_3

# Status codes
SC_REQUEST, SC_RESPONSE, SC_EVENT = 0, 1, 2
SC_ERR_VERSION, SC_ERR_SIZE, SC_ERR_OPCODE, SC_ERR_STATUS, SC_ERR_DATA = 3, 4, 5, 6, 7
SC_ERR_INTERNAL, SC_ERR_NOTSUPPORTED, SC_ERR_TIMEDOUT, SC_ERR_STATE = 8, 9, 10, 11
SC_ERR_NOBUFS, SC_ERR_NOTFOUND = 12, 13
SUPPRESS_RESPONSE = 0xF000

OPCODES = {
    'NULL': 0x0000, 'CONNECT': 0x0100, 'DISCONNECT': 0x0101,
    'SET_TARVO_DEVICE_NAME': 0x0200, 'SET_REMOTE_CONTROL_ALLOWED': 0x0210,
    'REGISTER': 0x0300, 'DEREGISTER': 0x0301, 'SUBSCRIBE': 0x0310, 'UNSUBSCRIBE': 0x0311,
    'ENABLE_TX_METERING': 0x0320, 'DISABLE_TX_METERING': 0x0321, 'CLEAR_REMOTE': 0x0330,
    'SEND_MESSAGE': 0x0400, 'SEND_MONITORING_MESSAGE_FLAGS': 0x0401,
    'NETWORKS_CHANGED': 0x0500, 'TARVO_DEVICE_NAME_CHANGED': 0x0501,
    'DNS_DOMAIN_NAME_CHANGED': 0x0502, 'CHANNEL_MESSAGE': 0x0510,
    'NAMED_CHANNEL_MESSAGE': 0x0511, 'LEGACY_METERING_ADDRESSES': 0x0520,
    'SUBSCRIPTIONS_CHANGED': 0x0521,
}
OPCODE_NAMES = {v: k for k, v in OPCODES.items()}
OP = type('OP', (), OPCODES)

SERVER_FLAG_REQUEST_FLAGS, SERVER_FLAG_RECEIVE_MULTICAST_STATUS = 0x01, 0x02
SERVER_FLAG_NAME_BROWSING, SERVER_FLAG_KEEPALIVES = 0x04, 0x10

SUB_FLAG_INSTANCE_ID, SUB_FLAG_ADDRESSES = 1, 2
ZDM_ACK = 1

CHANNEL_TYPES = ['control', 'metering', 'status', 'broadcast', 'local', 'serial', 'keepalive',
                 'vendor_broadcast', 'monitoring']
CT_CONTROL, CT_METERING, CT_STATUS, CT_LOCAL = 0, 1, 2, 4
DIR_TX, DIR_RX = 0, 1

HEAD_SIZE = 10
MAX_DATAGRAM = 6940
CONMON_HEAD_SIZE = 24
MAX_BODY = 1448
CLASS_VENDOR = 0xFFFF
VENDOR_MORVESSA = b'Morvessa'


def opcode_of(value):
    if isinstance(value, str):
        return OPCODES[value.upper()] if not value.startswith('0x') else int(value, 16)
    return int(value)


def event_version(version):
    return min(version, VERSION_CURR)


# ---------------------------------------------------------------------------------------------
# Small value helpers


def cstr(text, width):
    """A NUL-padded field; text filling the whole field keeps no terminator (to provoke readers)."""
    raw = text.encode() if isinstance(text, str) else bytes(text)
    if len(raw) > width:
        raise ValueError('text longer than its %d-byte field' % width)
    return raw + bytes(width - len(raw))


def read_cstr(buf, off, width):
    """The text of a field and whether it ends within the field and the buffer."""
    field = bytes(buf[off:off + width])
    end = field.find(b'\0')
    if end < 0:
        return field.decode('latin-1'), False
    return field[:end].decode('latin-1'), True


def ipv4(text):
    return socket.inet_aton(text) if text else bytes(4)


def ipv4_text(raw):
    return socket.inet_ntoa(bytes(raw))


def mac(text):
    return bytes(int(x, 16) for x in text.split(':')) if text else bytes(6)


def mac_text(raw):
    return ':'.join('%02x' % b for b in raw)


def device_id(text):
    raw = bytes.fromhex(text)
    if len(raw) != 8:
        raise ValueError('device id needs 16 hex digits: %r' % text)
    return raw


def instance_id(text):
    """'001dc1fffe123456/002a' as (8-byte device id, process id)."""
    if not text:
        return bytes(8), 0
    dev, _, pid = text.partition('/')
    return device_id(dev), int(pid or '0', 16)


def instance_text(dev, pid):
    return '%s/%04x' % (bytes(dev).hex(), pid)


def pack_instance(iid):
    dev, pid = iid
    return bytes(dev) + struct.pack(H + 'H', pid)


def unpack_instance(buf, off):
    return bytes(buf[off:off + 8]), struct.unpack_from(H + 'H', buf, off + 8)[0]


# ---------------------------------------------------------------------------------------------
# IPC head


def head(version, size, seqnum, opcode, status):
    return struct.pack(H + 'HHHHH', version, size, seqnum, opcode, status)


def parse_head(buf):
    vers, size, seq, op, st = struct.unpack_from(H + 'HHHHH', buf, 0)
    return {'vers': vers, 'size': size, 'seqnum': seq, 'opcode': op, 'status': st}


def finish(body_after_head, version, seqnum, opcode, status):
    size = HEAD_SIZE + len(body_after_head)
    return head(version, size, seqnum, opcode, status) + body_after_head


def head_only(version, seqnum, opcode, status):
    return head(version, HEAD_SIZE, seqnum, opcode, status)


# ---------------------------------------------------------------------------------------------
# Networks


def net_record(net, version):
    """One network record from a dict {index, flags, up, mac, speed, ip, netmask, gateway, dns}."""
    if version < V1_2:
        return (bytes(64) + struct.pack(H + 'I', net.get('index', 0)) + mac(net.get('mac'))
                + struct.pack(H + 'HI', 1 if net.get('up', True) else 0, net.get('speed', 0))
                + ipv4(net.get('ip')) + ipv4(net.get('netmask')))
    return (struct.pack(H + 'IIH', net.get('index', 0), net.get('flags', 0),
                        1 if net.get('up', True) else 0)
            + mac(net.get('mac')) + struct.pack(H + 'I', net.get('speed', 0))
            + ipv4(net.get('ip')) + ipv4(net.get('netmask')) + ipv4(net.get('gateway'))
            + ipv4(net.get('dns')))


def parse_net_record(buf, off, version):
    if version < V1_2:
        idx, = struct.unpack_from(H + 'I', buf, off + 64)
        up, speed = struct.unpack_from(H + 'HI', buf, off + 74)
        return {'index': idx, 'mac': mac_text(buf[off + 68:off + 74]), 'up': bool(up),
                'speed': speed, 'ip': ipv4_text(buf[off + 80:off + 84]),
                'netmask': ipv4_text(buf[off + 84:off + 88])}
    idx, flags, up = struct.unpack_from(H + 'IIH', buf, off)
    speed, = struct.unpack_from(H + 'I', buf, off + 16)
    return {'index': idx, 'flags': flags, 'up': bool(up), 'mac': mac_text(buf[off + 10:off + 16]),
            'speed': speed, 'ip': ipv4_text(buf[off + 20:off + 24]),
            'netmask': ipv4_text(buf[off + 24:off + 28]),
            'gateway': ipv4_text(buf[off + 28:off + 32]), 'dns': ipv4_text(buf[off + 32:off + 36])}


# ---------------------------------------------------------------------------------------------
# Writers: requests


def connect_request(version, seqnum, name, keepalive=0):
    raw = name.encode()
    if version < V1_4:
        body = raw + b'\0'
    else:
        body = cstr(raw, 32) + struct.pack(H + 'H', keepalive)
    return finish(body, version, seqnum, OP.CONNECT, SC_REQUEST)


def register_request(version, seqnum, registering, channel_type, direction, port=0):
    op = OP.REGISTER if registering else OP.DEREGISTER
    body = struct.pack(H + 'HH', channel_type, direction)
    if version >= V1_1:
        body += struct.pack(H + 'H', port)
    return finish(body, version, seqnum, op, SC_REQUEST)


def subscribe_request(version, seqnum, channel_type, device_name=None, port=0, subscribe=True):
    op = OP.SUBSCRIBE if subscribe else OP.UNSUBSCRIBE
    raw = (device_name or '').encode()
    name_part = raw + bytes(11)  # terminator and ten bytes past it
    if version < V1_1:
        body = struct.pack(H + 'H', channel_type) + name_part
    else:
        body = struct.pack(H + 'HH', channel_type, port) + name_part
    return finish(body, version, seqnum, op, SC_REQUEST)


def conmon_message(body, message_class=CLASS_VENDOR, vendor=VENDOR_MORVESSA, seqnum=0,
                   process_id=0, source=bytes(8), size=None):
    """A big-endian conmon head and its body."""
    if size is None:
        size = CONMON_HEAD_SIZE + len(body)
    return (struct.pack('>HHHH', message_class, size & 0xFFFF, seqnum, process_id) + bytes(source)
            + bytes(vendor) + bytes(body))


def send_message_request(version, seqnum, channel_type, body, device_name=None, timeout=(0, 0),
                         message_class=CLASS_VENDOR, vendor=VENDOR_MORVESSA):
    msg = conmon_message(body, message_class, vendor)
    if channel_type == CT_CONTROL:
        payload = (struct.pack(H + 'HII', 0, timeout[0], timeout[1])
                   + cstr(device_name or '', 32) + msg)
    else:
        payload = struct.pack(H + 'H', channel_type) + msg
    return finish(payload, version, seqnum, OP.SEND_MESSAGE, SC_REQUEST)


def send_monitoring_flags_request(version, seqnum, channel_type, body, zdm_ack=True,
                                  message_class=CLASS_VENDOR, vendor=VENDOR_MORVESSA):
    payload = (struct.pack(H + 'HHBB', channel_type, 0, 0, ZDM_ACK if zdm_ack else 0)
               + conmon_message(body, message_class, vendor))
    return finish(payload, version, seqnum, OP.SEND_MONITORING_MESSAGE_FLAGS, SC_REQUEST)


def tx_metering_request(version, seqnum, enabled):
    op = OP.ENABLE_TX_METERING if enabled else OP.DISABLE_TX_METERING
    return head_only(version, seqnum, op, SC_REQUEST)


def device_name_message(version, seqnum, name, opcode=OP.SET_TARVO_DEVICE_NAME, status=SC_REQUEST):
    return finish(cstr(name, 32), version, seqnum, opcode, status)


def remote_control_allowed_request(version, seqnum, allowed, status=SC_REQUEST):
    """The 12-byte form, for the request and for its response alike."""
    return finish(struct.pack(H + 'H', 1 if allowed else 0), version, seqnum,
                  OP.SET_REMOTE_CONTROL_ALLOWED, status)


# ---------------------------------------------------------------------------------------------
# Writers: responses and events


def connect_response(req_version, seqnum, server):
    """server: dict of flags, version (a,b,c), build, device_name, dns_domain_name, instance_id,
    networks (list; any count is written, so three networks provoke the readers)."""
    version = min(req_version, VERSION_CURR)
    nets = server.get('networks', [])
    iid = instance_id(server.get('instance_id', ''))
    if version < V1_2:
        body = (struct.pack(H + 'H', 0) + cstr(server.get('device_name', ''), 32)
                + pack_instance(iid) + struct.pack(H + 'H', len(nets))
                + b''.join(net_record(n, version) for n in nets))
    else:
        sv = server.get('server_version', [0, 0, 0])
        body = (struct.pack(H + 'H', server.get('flags', 0)) + cstr(server.get('device_name', ''), 32)
                + cstr(server.get('dns_domain_name', ''), 256) + pack_instance(iid)
                + struct.pack(H + 'HHH', len(nets), 36, 324)
                + struct.pack(H + 'BBHI', sv[0], sv[1], sv[2], server.get('server_build', 0))
                + b''.join(net_record(n, version) for n in nets))
    return finish(body, version, seqnum, OP.CONNECT, SC_RESPONSE)


def networks_changed(version, seqnum, nets):
    version = event_version(version)
    if version < V1_2:
        body = struct.pack(H + 'H', len(nets))
    else:
        body = struct.pack(H + 'HHH', len(nets), 36, 16)
    body += b''.join(net_record(n, version) for n in nets)
    return finish(body, version, seqnum, OP.NETWORKS_CHANGED, SC_EVENT)


def register_response(req):
    h = parse_head(req)
    version = min(h['vers'], VERSION_CURR)
    n = 6 if version >= V1_1 else 4
    return finish(bytes(req[10:10 + n]), version, h['seqnum'], h['opcode'], SC_RESPONSE)


def endpoint_addresses(addrs):
    """addrs: list of up to two 'a.b.c.d:port' (None keeps a slot absent)."""
    mask = 0
    slots = b''
    for i in range(2):
        a = addrs[i] if i < len(addrs) else None
        if a:
            host, _, port = a.rpartition(':')
            mask |= 1 << i
            slots += ipv4(host) + struct.pack(H + 'HH', int(port), 0)
        else:
            slots += bytes(8)
    return struct.pack(H + 'HH', len(addrs), mask) + slots


def subscription_record(version, sub):
    """sub: dict channel_type, name, instance_id (text or None), status, port, addresses (list or
    None), available, active."""
    flags = 0
    iid = (bytes(8), 0)
    if sub.get('instance_id'):
        flags |= SUB_FLAG_INSTANCE_ID
        iid = instance_id(sub['instance_id'])
    rec = struct.pack(H + 'HH', 0, sub.get('channel_type', CT_STATUS)) + cstr(sub.get('name', ''), 32)
    rec += pack_instance(iid) + struct.pack(H + 'H', sub.get('status', 0))
    if version >= V1_1:
        addrs = bytes(20)
        if sub.get('addresses') is not None:
            flags |= SUB_FLAG_ADDRESSES
            addrs = endpoint_addresses(sub['addresses'])
        avail = sub.get('available', 0) if version >= V1_3 else 0
        active = sub.get('active', 0) if version >= V1_3 else 0
        rec += struct.pack(H + 'HBB', sub.get('port', 0), avail, active) + addrs
    return struct.pack(H + 'H', flags) + rec[2:]


def subscriptions_block(version, direction, subs):
    recs = b''.join(subscription_record(version, s) for s in subs)
    if version < V1_1:
        return struct.pack(H + 'H', len(subs)) + recs
    return struct.pack(H + 'HHH', len(subs), direction, 0) + recs


def subscribe_response(req_version, seqnum, sub):
    version = min(req_version, VERSION_CURR)
    return finish(subscriptions_block(version, DIR_RX, [sub]), version, seqnum, OP.SUBSCRIBE,
                  SC_RESPONSE)


def subscriptions_changed(version, seqnum, direction, subs):
    version = event_version(version)
    return finish(subscriptions_block(version, direction, subs), version, seqnum,
                  OP.SUBSCRIPTIONS_CHANGED, SC_EVENT)


def channel_message(version, seqnum, channel_type, direction, message, msg_flags=0):
    return finish(struct.pack(H + 'HHBB', channel_type, direction, 0, msg_flags) + message,
                  event_version(version), seqnum, OP.CHANNEL_MESSAGE, SC_EVENT)


def named_channel_message(version, seqnum, channel_type, direction, name, message):
    return finish(struct.pack(H + 'HHH', channel_type, direction, 0) + cstr(name, 32) + message,
                  event_version(version), seqnum, OP.NAMED_CHANNEL_MESSAGE, SC_EVENT)


def legacy_metering_addresses(version, seqnum, direction, infos, offsets=None):
    """infos: list of (instance id text, [addresses]); offsets may override each record's
    addresses_offset (to provoke readers)."""
    nrec = len(infos)
    total = sum(len(a) for _, a in infos)
    recs, addrs = b'', b''
    written = 0
    for i, (iid, alist) in enumerate(infos):
        off = 20 + 16 * nrec + 8 * written
        if offsets and i < len(offsets) and offsets[i] is not None:
            off = offsets[i]
        recs += pack_instance(instance_id(iid)) + struct.pack(H + 'HHH', len(alist), off, 0)
        for a in alist:
            host, _, port = a.rpartition(':')
            addrs += ipv4(host) + struct.pack(H + 'HH', int(port), 0)
        written += len(alist)
    body = struct.pack(H + 'HHHHH', CT_METERING, direction, nrec, total, 0) + recs + addrs
    return finish(body, event_version(version), seqnum, OP.LEGACY_METERING_ADDRESSES, SC_EVENT)


def dns_domain_name_changed(version, seqnum, name):
    return finish(cstr(name, 256), event_version(version), seqnum, OP.DNS_DOMAIN_NAME_CHANGED,
                  SC_EVENT)


# ---------------------------------------------------------------------------------------------
# Validation, as a receiver applies it (with the mended rules: a carried head of size below 24 or
# above 1472, and channel type above 8 or direction above 1, are invalid data).


def _name_ends(buf, off, width):
    end = min(off + width, len(buf))
    return b'\0' in bytes(buf[off:end])


def _carried_size(buf, off):
    return struct.unpack_from('>H', buf, off + 2)[0]


def _carried_ok(buf, off):
    s = _carried_size(buf, off)
    return CONMON_HEAD_SIZE <= s <= CONMON_HEAD_SIZE + MAX_BODY


def validate(buf):
    n = len(buf)
    if n <= 9:
        return SC_ERR_SIZE
    h = parse_head(buf)
    vers, size, op, status = h['vers'], h['size'], h['opcode'], h['status'] & 0x0FFF
    if vers >> 12 != 1:
        return SC_ERR_VERSION
    if size != n:
        return SC_ERR_SIZE
    if status > 2:
        return 0
    u16 = lambda off: struct.unpack_from(H + 'H', buf, off)[0]
    if op in (OP.NULL, OP.DISCONNECT, OP.ENABLE_TX_METERING, OP.DISABLE_TX_METERING,
              OP.CLEAR_REMOTE):
        return 0
    if op == OP.CONNECT:
        if status == SC_REQUEST:
            if not _name_ends(buf, 10, 32):
                return SC_ERR_DATA
            name_len = bytes(buf[10:42]).index(b'\0')
            return 0 if size >= 11 + name_len else SC_ERR_SIZE
        if status == SC_RESPONSE:
            if vers < V1_2:
                if size < 56:
                    return SC_ERR_SIZE
                return 0 if size == 56 + 88 * u16(54) else SC_ERR_DATA
            if size < 324:
                return SC_ERR_SIZE
            num, rsize, off = struct.unpack_from(H + 'HHH', buf, 310)
            return 0 if size == off + rsize * num else SC_ERR_DATA
        return SC_ERR_STATUS
    if op in (OP.SET_TARVO_DEVICE_NAME, OP.TARVO_DEVICE_NAME_CHANGED):
        return 0 if size >= 42 else SC_ERR_SIZE
    if op == OP.SET_REMOTE_CONTROL_ALLOWED:
        return 0 if size >= 12 else SC_ERR_SIZE
    if op == OP.DNS_DOMAIN_NAME_CHANGED:
        return 0 if size >= 266 else SC_ERR_SIZE
    if op in (OP.REGISTER, OP.DEREGISTER):
        if status == SC_RESPONSE:
            return 0
        if status == SC_EVENT:
            return SC_ERR_STATUS
        if size < (16 if vers >= V1_1 else 14):
            return SC_ERR_SIZE
        return 0 if u16(10) <= 8 and u16(12) <= 1 else SC_ERR_DATA
    if op in (OP.SUBSCRIBE, OP.UNSUBSCRIBE):
        if status == SC_REQUEST:
            if size <= (15 if vers >= V1_1 else 13):
                return SC_ERR_SIZE
            name_off = 14 if vers >= V1_1 else 12
            if not 1 <= u16(10) <= 8 or not _name_ends(buf, name_off, 32):
                return SC_ERR_DATA
            return 0
        if status == SC_RESPONSE:
            if op == OP.SUBSCRIBE and size > 10:
                return _subs_room(buf, vers)
            return 0
        return SC_ERR_STATUS
    if op == OP.SEND_MESSAGE:
        if status == SC_RESPONSE:
            return 0
        if status == SC_EVENT:
            return SC_ERR_STATUS
        if size < 36:
            return SC_ERR_SIZE
        ct = u16(10)
        if ct != CT_CONTROL:
            if ct > 8 or not _carried_ok(buf, 12) or size < _carried_size(buf, 12) + 12:
                return SC_ERR_DATA
            return 0
        if not _name_ends(buf, 20, 32) or size < 76:
            return SC_ERR_DATA
        if not _carried_ok(buf, 52) or size < _carried_size(buf, 52) + 52:
            return SC_ERR_DATA
        return 0
    if op == OP.SEND_MONITORING_MESSAGE_FLAGS:
        if status == SC_RESPONSE:
            return 0
        if status == SC_EVENT:
            return SC_ERR_STATUS
        if size < 40:
            return SC_ERR_SIZE
        if not 1 <= u16(10) <= 8 or not _carried_ok(buf, 16) or size < _carried_size(buf, 16) + 16:
            return SC_ERR_DATA
        return 0
    if op == OP.NETWORKS_CHANGED:
        if status != SC_EVENT:
            return SC_ERR_STATUS
        if vers < V1_2:
            if size < 12:
                return SC_ERR_SIZE
            return 0 if size == 12 + 88 * u16(10) else SC_ERR_DATA
        if size < 16:
            return SC_ERR_SIZE
        return 0 if size == 16 + 36 * u16(10) else SC_ERR_DATA
    if op in (OP.CHANNEL_MESSAGE, OP.NAMED_CHANNEL_MESSAGE):
        if status != SC_EVENT:
            return SC_ERR_STATUS
        at, least = (16, 40) if op == OP.CHANNEL_MESSAGE else (48, 72)
        if size < least:
            return SC_ERR_SIZE
        if u16(10) > 8 or u16(12) > 1 or not _carried_ok(buf, at):
            return SC_ERR_DATA
        return 0 if size >= _carried_size(buf, at) + at else SC_ERR_DATA
    if op == OP.LEGACY_METERING_ADDRESSES:
        if status != SC_EVENT:
            return SC_ERR_STATUS
        if size < 20:
            return SC_ERR_SIZE
        return 0 if size == 20 + 16 * u16(14) + 8 * u16(16) else SC_ERR_DATA
    if op == OP.SUBSCRIPTIONS_CHANGED:
        if status != SC_EVENT:
            return SC_ERR_STATUS
        return _subs_room(buf, vers)
    return SC_ERR_NOTSUPPORTED


def _subs_room(buf, vers):
    n = len(buf)
    if n < 12:
        return SC_ERR_SIZE
    num = struct.unpack_from(H + 'H', buf, 10)[0]
    need = 12 + 48 * num if vers < V1_1 else 16 + 72 * num
    return 0 if n >= need else SC_ERR_SIZE


# ---------------------------------------------------------------------------------------------
# Decoding for the log


def decode(buf):
    """Decoded fields of one datagram (as far as its bytes reach)."""
    if len(buf) < HEAD_SIZE:
        return {'short': len(buf)}
    h = parse_head(buf)
    d = {'vers': '0x%04x' % h['vers'], 'size': h['size'], 'seqnum': h['seqnum'],
         'opcode': OPCODE_NAMES.get(h['opcode'], '0x%04x' % h['opcode']),
         'status': h['status'] & 0x0FFF, 'flags': '0x%x' % (h['status'] & 0xF000)}
    try:
        d.update(_decode_payload(buf, h))
    except (struct.error, ValueError, IndexError):
        d['payload'] = 'short'
    return d


def _decode_payload(buf, h):
    op, st, vers = h['opcode'], h['status'] & 0x0FFF, h['vers']
    u16 = lambda off: struct.unpack_from(H + 'H', buf, off)[0]
    if st > 2:
        return {}
    if op == OP.CONNECT and st == SC_REQUEST:
        d = {'name': read_cstr(buf, 10, 32)[0]}
        if vers >= V1_4 and len(buf) >= 44:
            d['keepalive'] = u16(42)
        return d
    if op == OP.CONNECT and st == SC_RESPONSE:
        return parse_connect_response(buf)
    if op in (OP.REGISTER, OP.DEREGISTER) and len(buf) >= 14:
        d = {'channel_type': u16(10), 'direction': u16(12)}
        if vers >= V1_1 and len(buf) >= 16:
            d['port'] = u16(14)
        return d
    if op in (OP.SUBSCRIBE, OP.UNSUBSCRIBE) and st == SC_REQUEST:
        return parse_subscribe_request(buf)
    if op in (OP.SUBSCRIBE, OP.SUBSCRIPTIONS_CHANGED) and len(buf) > 10:
        return parse_subscriptions(buf)
    if op == OP.SEND_MESSAGE and st == SC_REQUEST:
        ct = u16(10)
        if ct == CT_CONTROL:
            d = {'channel_type': 0, 'timeout': list(struct.unpack_from(H + 'II', buf, 12)),
                 'device_name': read_cstr(buf, 20, 32)[0]}
            d.update(parse_carried(buf, 52))
            return d
        d = {'channel_type': ct}
        d.update(parse_carried(buf, 12))
        return d
    if op == OP.SEND_MONITORING_MESSAGE_FLAGS and st == SC_REQUEST:
        d = {'channel_type': u16(10), 'msg_flags': buf[15]}
        d.update(parse_carried(buf, 16))
        return d
    if op == OP.CHANNEL_MESSAGE:
        d = {'channel_type': u16(10), 'direction': u16(12), 'msg_flags': buf[15]}
        d.update(parse_carried(buf, 16))
        return d
    if op == OP.NAMED_CHANNEL_MESSAGE:
        d = {'channel_type': u16(10), 'direction': u16(12), 'name': read_cstr(buf, 16, 32)[0]}
        d.update(parse_carried(buf, 48))
        return d
    if op == OP.NETWORKS_CHANGED:
        return {'networks': parse_networks(buf, vers, 10)}
    if op in (OP.SET_TARVO_DEVICE_NAME, OP.TARVO_DEVICE_NAME_CHANGED) and len(buf) >= 42:
        return {'tarvo_device_name': read_cstr(buf, 10, 32)[0]}
    if op == OP.SET_REMOTE_CONTROL_ALLOWED and len(buf) >= 12:
        return {'remote_control_allowed': bool(u16(10))}
    if op == OP.DNS_DOMAIN_NAME_CHANGED:
        return {'dns_domain_name': read_cstr(buf, 10, 256)[0]}
    if op == OP.LEGACY_METERING_ADDRESSES and len(buf) >= 20:
        return {'channel_type': u16(10), 'direction': u16(12), 'num_subscriptions': u16(14),
                'num_addresses': u16(16)}
    return {}


def parse_networks(buf, vers, at):
    """Networks of a NETWORKS_CHANGED (at 10) or connect response (count at 54 / array at 310)."""
    out = []
    if vers < V1_2:
        num = struct.unpack_from(H + 'H', buf, at)[0]
        for i in range(num):
            off = at + 2 + 88 * i
            if off + 88 <= len(buf):
                out.append(parse_net_record(buf, off, vers))
        return out
    num, rsize, off0 = struct.unpack_from(H + 'HHH', buf, at)
    for i in range(num):
        off = off0 + rsize * i
        if rsize >= 36 and off + 36 <= len(buf):
            out.append(parse_net_record(buf, off, vers))
    return out


def parse_connect_response(buf):
    vers = parse_head(buf)['vers']
    d = {'tarvo_device_name': read_cstr(buf, 12, 32)[0]}
    if vers < V1_2:
        d['instance_id'] = instance_text(*unpack_instance(buf, 44))
        d['networks'] = parse_networks(buf, vers, 54)
        return d
    d['server_flags'] = struct.unpack_from(H + 'H', buf, 10)[0]
    d['dns_domain_name'] = read_cstr(buf, 44, 256)[0]
    d['instance_id'] = instance_text(*unpack_instance(buf, 300))
    if vers >= V1_4:
        a, b, c, build = struct.unpack_from(H + 'BBHI', buf, 316)
        d['server_version'] = '%d.%d.%d.%d' % (a, b, c, build)
    d['networks'] = parse_networks(buf, vers, 310)
    return d


def parse_subscribe_request(buf):
    vers = parse_head(buf)['vers']
    ct = struct.unpack_from(H + 'H', buf, 10)[0]
    if vers < V1_1:
        return {'channel_type': ct, 'device_name': read_cstr(buf, 12, 32)[0], 'port': 0}
    port = struct.unpack_from(H + 'H', buf, 12)[0]
    return {'channel_type': ct, 'port': port, 'device_name': read_cstr(buf, 14, 32)[0]}


def parse_subscriptions(buf):
    vers = parse_head(buf)['vers']
    num = struct.unpack_from(H + 'H', buf, 10)[0]
    if vers < V1_1:
        direction, first, rsize = DIR_RX, 12, 48
    else:
        direction, first, rsize = struct.unpack_from(H + 'H', buf, 12)[0], 16, 72
    subs = []
    for i in range(num):
        off = first + rsize * i
        if off + rsize > len(buf):
            break
        flags, ct = struct.unpack_from(H + 'HH', buf, off)
        s = {'flags': flags, 'channel_type': ct, 'name': read_cstr(buf, off + 4, 32)[0],
             'status': struct.unpack_from(H + 'H', buf, off + 46)[0]}
        if flags & SUB_FLAG_INSTANCE_ID:
            s['instance_id'] = instance_text(*unpack_instance(buf, off + 36))
        if vers >= V1_1:
            s['port'], s['available'], s['active'] = struct.unpack_from(H + 'HBB', buf, off + 48)
            if flags & SUB_FLAG_ADDRESSES:
                nn, mask = struct.unpack_from(H + 'HH', buf, off + 52)
                s['addresses'] = ['%s:%d' % (ipv4_text(buf[off + 56 + 8 * k:off + 60 + 8 * k]),
                                             struct.unpack_from(H + 'H', buf, off + 60 + 8 * k)[0])
                                  for k in range(min(nn, 2))]
        subs.append(s)
    return {'direction': direction, 'num_subscriptions': num, 'subscriptions': subs}


def parse_carried(buf, at):
    """The carried conmon head and, for a vendor body, its decoded fields."""
    if at + CONMON_HEAD_SIZE > len(buf):
        return {'carried': 'short'}
    cls, size, seq, pid = struct.unpack_from('>HHHH', buf, at)
    d = {'class': '0x%04x' % cls, 'carried_size': size, 'source': bytes(buf[at + 8:at + 16]).hex(),
         'vendor': bytes(buf[at + 16:at + 24]).decode('latin-1')}
    body = bytes(buf[at + CONMON_HEAD_SIZE:at + max(size, CONMON_HEAD_SIZE)])
    if cls == CLASS_VENDOR and bytes(buf[at + 16:at + 24]) == VENDOR_MORVESSA and len(body) >= 8:
        d['body'] = morvessa.decode_body(body)
    return d
