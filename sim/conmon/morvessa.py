"""Vendor ("Morvessa") bodies the simulated devices send and the control bodies they decode.

Big-endian throughout; offsets count from the first byte of the body. Builders take plain dicts
(from the JSON script) so that a script can ask for any format version, including ones that older
readers must gate.
"""

import socket
import struct

VERSION_CURR = 0x0739
MAX_BODY = 1448

TYPES = {
    'INTERFACE_STATUS': 0x0011, 'INTERFACE_CONTROL': 0x0013, 'CLOCKING_STATUS': 0x0020,
    'CLOCKING_CONTROL': 0x0021, 'VERSIONS_STATUS': 0x0060, 'VERSIONS_QUERY': 0x0061,
    'UPGRADE_STATUS': 0x0070, 'UPGRADE_CONTROL': 0x0071, 'UPGRADE_V3_CONTROL': 0x0075,
    'CLEAR_CONFIG_CONTROL': 0x0077, 'CLEAR_CONFIG_STATUS': 0x0078, 'SRATE_STATUS': 0x0080,
    'SRATE_CONTROL': 0x0081, 'ENC_STATUS': 0x0082, 'ENC_CONTROL': 0x0083,
    'SRATE_PULLUP_STATUS': 0x0084, 'SRATE_PULLUP_CONTROL': 0x0085, 'SYS_RESET': 0x0090,
    'SYS_RESET_STATUS': 0x0092, 'MANF_VERSIONS_STATUS': 0x00c0, 'MANF_VERSIONS_QUERY': 0x00c1,
    'ROUTING_READY_STATUS': 0x0100, 'TX_CHANNEL_CHANGE': 0x0101, 'RX_CHANNEL_CHANGE': 0x0102,
    'TX_LABEL_CHANGE': 0x0103, 'TX_FLOW_CHANGE': 0x0104, 'RX_FLOW_CHANGE': 0x0105,
    'PROPERTY_CHANGE': 0x0106, 'ROUTING_READY_QUERY': 0x010f, 'TARVO_READY': 0x0130,
    'TARVO_READY_QUERY': 0x0131, 'AES67_CONTROL': 0x1006, 'AES67_STATUS': 0x1007,
    'LOCK_QUERY': 0x1008, 'LOCK_STATUS': 0x1009,
}
TYPE_NAMES = {v: k for k, v in TYPES.items()}
TYPE_NAMES[0x0013] = 'INTERFACE_CONTROL'

# Which status a device sends back for each query or control message the daemon sends.
ANSWERS = {
    0x0061: 0x0060, 0x0013: 0x0011, 0x00c1: 0x00c0, 0x0081: 0x0080, 0x0021: 0x0020,
    0x0083: 0x0082, 0x0077: 0x0078, 0x1006: 0x1007, 0x1008: 0x1009, 0x0090: 0x0092,
    0x010f: 0x0100, 0x0131: 0x0130,
}


def type_of(value):
    if isinstance(value, str):
        return TYPES[value.upper()] if not value.lower().startswith('0x') else int(value, 16)
    return int(value)


def num(value):
    if isinstance(value, str):
        return int(value, 0)
    return int(value)


def vhead(version, mtype, window=0):
    return struct.pack('>HHI', version, mtype, window)


def query(mtype, window=0, version=VERSION_CURR):
    return vhead(version, mtype, window)


def text(value, width):
    raw = value.encode() if isinstance(value, str) else bytes(value)
    if len(raw) > width:
        raise ValueError('text longer than its field')
    return raw + bytes(width - len(raw))


def ip(value):
    return socket.inet_aton(value) if value else bytes(4)


def id8(value):
    if not value:
        return bytes(8)
    raw = bytes.fromhex(value)
    if len(raw) != 8:
        raise ValueError('8-byte id needs 16 hex digits')
    return raw


# ---------------------------------------------------------------------------------------------
# Clocking status


# The port records of a clocking status that names none: a primary multicast port of each PTP
# version, so that a default body carries the port list (it is above 89 bytes long).
DEFAULT_EXT2_PORTS = [
    {'port_id': 1, 'ptp_version': 1, 'transport': 2, 'path_type': 1, 'interface_index': 2,
     'port_state': 9},
    {'port_id': 2, 'ptp_version': 2, 'transport': 2, 'path_type': 1, 'interface_index': 2,
     'port_state': 6},
]


def clocking_status(desc):
    """desc: version, clock_state, servo_state, clock_source, preferred, stratum, drift, uuid,
    master_uuid, grandmaster_uuid, ports [state...], ext {...} (or null for no extension block),
    ext2_ports [ {flags, valid_flags, port_id, ptp_version, transport, path_type, interface_index,
    port_state} ...] (absent: DEFAULT_EXT2_PORTS; null: no ext2, the short body), ext3 {...}
    (null: no ext3) with ports [...]."""
    version = num(desc.get('version', VERSION_CURR))
    ports = desc.get('ports', [])
    n = len(ports)
    ext = desc.get('ext', {})
    if version == 0x0100:
        body = bytearray(vhead(version, 0x0020) + struct.pack(
            '>HHHBBiHH', desc.get('clock_state', 0), desc.get('servo_state', 0),
            desc.get('clock_source', 0), desc.get('preferred', 0), desc.get('stratum', 0),
            desc.get('drift', 0), n, 0))
        for p in ports:
            body += struct.pack('>HH', p, 0)
        return bytes(body)
    base = vhead(version, 0x0020) + struct.pack(
        '>HHHBBi', desc.get('clock_state', 0), desc.get('servo_state', 0),
        desc.get('clock_source', 0), desc.get('preferred', 0), desc.get('stratum', 0),
        desc.get('drift', 0))
    base += id8(desc.get('uuid')) + id8(desc.get('master_uuid')) + id8(desc.get('grandmaster_uuid'))
    ext_off = 48 + 4 * n if ext is not None else 0
    base += struct.pack('>HH', n, desc.get('ext_offset', ext_off))
    body = bytearray(base)
    for p in ports:
        body += struct.pack('>HH', p, 0)
    if ext is None:
        return bytes(body)
    body += struct.pack('>HHiBBH', ext.get('capabilities', 0), ext.get('subdomain_index', 0),
                        ext.get('max_drift', 0), ext.get('ptp_version', 0),
                        ext.get('v2_domain_number', 0), ext.get('flags', 0))
    body += text(ext.get('subdomain_name', ''), 16)
    body += struct.pack('>HH', ext.get('mute_flags', 0), ext.get('wc_valid', 0))
    ext2_ports = desc.get('ext2_ports', DEFAULT_EXT2_PORTS)
    if ext2_ports is None:
        return bytes(body)
    ext2_hdr = len(body)
    total = len(ext2_ports)
    body += struct.pack('>H', ext2_hdr + 12) + b'\x0c\x00' + struct.pack('>HHHH', 0, 0, 0, 0)
    body += struct.pack('>HHH', total, 0, ext2_hdr + 20) + b'\x10\x00'
    for p in ext2_ports:
        body += struct.pack('>HHBBBBIHH', p.get('flags', 0), p.get('port_id', 0),
                            p.get('ptp_version', 0), p.get('transport', 0), p.get('path_type', 0),
                            0, p.get('interface_index', 0), p.get('port_state', 0),
                            p.get('valid_flags', 0))
    ext3 = desc.get('ext3')
    if ext3 is None:
        return bytes(body)
    ext3_at = len(body)
    struct.pack_into('>HHHH', body, ext2_hdr + 4, 0, 12, ext3_at, 60)
    e3ports = ext3.get('ports', [])
    v2 = ext3.get('v2', {})
    body += struct.pack('>HHHH', len(e3ports), ext3.get('flags', 0), ext3_at + 60, 16)
    body += id8(ext3.get('uuid')) + id8(ext3.get('master_uuid')) + id8(ext3.get('gm_uuid'))
    body += struct.pack('>I', ext3.get('ext_capabilities', 0)) + v2_params(v2)
    for p in e3ports:
        body += struct.pack('>HHBBBBbbbbbBh', p.get('valid_fields', 0), p.get('network_index', 0),
                            p.get('ttl', 0), p.get('status_flags', 0),
                            p.get('status_flags_mask', 0), 0, p.get('sync_interval', 0),
                            p.get('announce_interval', 0), p.get('delay_request_interval', 0),
                            p.get('peer_delay_interval', 0), p.get('delay_mechanism', 0), 0, 0)
    return bytes(body)


def v2_params(v2):
    return struct.pack('>IHHIBBBBBBHHH', v2.get('valid_flags', 0), v2.get('property_flags', 0),
                       v2.get('property_flags_mask', 0), 0, v2.get('priority_mapping', 0),
                       v2.get('preferred_protocol', 0), v2.get('domain_number', 0),
                       v2.get('clock_class', 0), v2.get('priority1', 0), v2.get('priority2', 0),
                       v2.get('port_num', 0), v2.get('port_offset', 0), v2.get('port_size', 0))


def lock_status(desc):
    version = num(desc.get('version', VERSION_CURR))
    uuids = [bytes.fromhex(u) for u in desc.get('uuids', [])]
    usize = len(uuids[0]) if uuids else 0
    body = vhead(version, 0x1009) + struct.pack(
        '>HHHHHHHH', desc.get('lock_status', 0), desc.get('reset_state', 0), len(uuids), usize,
        24 if uuids else 0, desc.get('enrol_status', 0), desc.get('status_flags', 0), 0)
    return body + b''.join(uuids)


# ---------------------------------------------------------------------------------------------
# Other status bodies


def interface_status(desc):
    version = num(desc.get('version', VERSION_CURR))
    nets = desc.get('networks', [])
    n = len(nets)
    body = vhead(version, 0x0011) + struct.pack('>HH', n, desc.get('mode', 0) if n else 0)
    for net in nets:
        flags = net.get('if_flags', (1 if net.get('up', True) else 0) | (2 if net.get('static') else 0))
        body += struct.pack('>IH', net.get('speed', 0), flags)
        body += bytes(int(x, 16) for x in net.get('mac', '00:00:00:00:00:00').split(':'))
        body += ip(net.get('ip')) + ip(net.get('netmask')) + ip(net.get('dns')) + ip(net.get('gateway'))
    body += struct.pack('>HHHH', 24, 20 + 28 * n, desc.get('flags', 0), 0)
    body += bytes(24 * n)
    return body


def versions_status(desc):
    version = num(desc.get('version', VERSION_CURR))
    b = bytearray(256)
    b[0:8] = vhead(version, 0x0060)
    struct.pack_into('>III', b, 8, num(desc.get('software_version', 0)),
                     num(desc.get('firmware_version', 0)), num(desc.get('api_version', 0)))
    b[20:28] = text(desc.get('model_id', ''), 8)
    struct.pack_into('>IIIIIII', b, 28, num(desc.get('capabilities', 0)),
                     desc.get('preferred_link_speed', 0), desc.get('device_status', 0),
                     desc.get('software_build', 0), desc.get('firmware_build', 0),
                     desc.get('uboot_version', 0), desc.get('clock_protocols', 1))
    struct.pack_into('>HHI', b, 56, 0, desc.get('upgrade_version', 0),
                     num(desc.get('readonly_capabilities', 0)))
    b[64:192] = text(desc.get('model_name', ''), 128)
    struct.pack_into('>IIII', b, 192, desc.get('pello_monitoring_flags', 0),
                     num(desc.get('capabilities_1', 0)), desc.get('domain_mask', 0),
                     desc.get('domain_value', 0))
    plugins = desc.get('web_plugin_ids', [])
    struct.pack_into('>HHI', b, 208, len(plugins), 256 if plugins else 0,
                     desc.get('rendering_hint_flags', 0))
    b[216:253] = text(desc.get('uuid', ''), 37)
    for p in plugins:
        b += text(p, 24)
    return bytes(b)


def manf_versions_status(desc):
    version = num(desc.get('version', VERSION_CURR))
    b = bytearray(344)
    b[0:8] = vhead(version, 0x00c0)
    b[8:16] = text(desc.get('manufacturer', ''), 8)
    b[16:24] = text(desc.get('model_id', ''), 8)
    b[24:32] = id8(desc.get('serial_id'))
    struct.pack_into('>IIIII', b, 32, num(desc.get('software_version', 0)),
                     num(desc.get('firmware_version', 0)), num(desc.get('capabilities', 0)),
                     desc.get('software_build', 0), desc.get('firmware_build', 0))
    b[52:180] = text(desc.get('manufacturer_name', ''), 128)
    b[180:308] = text(desc.get('model_name', ''), 128)
    struct.pack_into('>I', b, 308, desc.get('model_version', 0))
    b[312:344] = text(desc.get('model_version_string', ''), 32)
    return bytes(b)


def srate_status(desc, mtype=0x0080):
    version = num(desc.get('version', VERSION_CURR))
    avail = desc.get('available', [])
    return (vhead(version, mtype)
            + struct.pack('>HHIIHH', 24, len(avail), desc.get('current', 0),
                          desc.get('next', desc.get('current', 0)), desc.get('mode', 2), 0)
            + b''.join(struct.pack('>I', v) for v in avail))


def flags16_status(mtype, desc, field='flags'):
    version = num(desc.get('version', VERSION_CURR))
    return vhead(version, mtype) + struct.pack('>HH', desc.get(field, 0), 0)


def srate_pullup_status(desc):
    version = num(desc.get('version', VERSION_CURR))
    avail = desc.get('available', [])
    return (vhead(version, 0x0084)
            + struct.pack('>HHIIHHII', 48, len(avail), desc.get('current', 0),
                          desc.get('next', desc.get('current', 0)), desc.get('mode', 2), 0,
                          desc.get('flags_known', 1), desc.get('flags', 0))
            + text(desc.get('subdomain', ''), 16)
            + b''.join(struct.pack('>I', v) for v in avail))


def value_control(mtype, valid, value, window=0):
    """SRATE_CONTROL / ENC_CONTROL (16 bytes)."""
    return vhead(VERSION_CURR, mtype, window) + struct.pack('>II', valid, value)


def pullup_control(valid, value, subdomain='', window=0):
    return vhead(VERSION_CURR, 0x0085, window) + struct.pack('>II', valid, value) + text(subdomain, 16)


def flags16_control(mtype, valid, value, window=0):
    """SYS_RESET and AES67_CONTROL (12 bytes)."""
    return vhead(VERSION_CURR, mtype, window) + struct.pack('>HH', valid, value)


def clear_config_control(action, window=0):
    return vhead(VERSION_CURR, 0x0077, window) + struct.pack('>I', action)


def clear_config_status(desc):
    version = num(desc.get('version', VERSION_CURR))
    return vhead(version, 0x0078) + struct.pack('>II', desc.get('supported', 3),
                                                desc.get('executed', 0))


def routing_ready_status(desc):
    version = num(desc.get('version', VERSION_CURR))
    return vhead(version, 0x0100) + struct.pack('>BBBBHH', 1 if desc.get('ready', True) else 0,
                                                desc.get('link_status', 0), 0, 0,
                                                desc.get('num_txchannels', 0),
                                                desc.get('num_rxchannels', 0))


# ---------------------------------------------------------------------------------------------
# Id sets


def id_set_bytes(ids):
    """Set bytes holding ids (from 1)."""
    top = max(ids) if ids else 0
    out = bytearray((top + 7) // 8)
    for i in ids:
        out[(i - 1) // 8] |= 1 << ((i - 1) % 8)
    return bytes(out)


def id_range(frm, to):
    return list(range(frm or to, to + 1))


def id_set_v1(mtype, ids, version=VERSION_CURR):
    raw = id_set_bytes(ids)
    return vhead(version, mtype) + struct.pack('>H', len(raw)) + raw


def _align(n, mask):
    return (n + mask) & ~mask


def id_set_v2(mtype, items, version=VERSION_CURR):
    """items: list of (media_type, bytes); audio (3) also fills the version 1 part."""
    counted = []
    for mt, elems in items:
        first = next((i for i, e in enumerate(elems) if e), None)
        if first is not None:
            counted.append((mt, bytes(elems), first))
    if not counted:
        raise ValueError('no id in any item')
    audio = next((c for c in counted if c[0] == 3), None)
    body = bytearray(vhead(version, mtype))
    if audio:
        body += struct.pack('>H', len(audio[1])) + audio[1]
        ext_at = (len(audio[1]) + 13) & ~3
    else:
        body += struct.pack('>H', 0)
        ext_at = 12
    body += bytes(ext_at + 8 - len(body))
    table_at = _align(len(body), 3)
    body += bytes(table_at - len(body)) + bytes(2 * len(counted))
    struct.pack_into('>IHH', body, ext_at, 1, len(counted), table_at)
    for k, (mt, elems, first) in enumerate(counted):
        rec_at = _align(len(body), 3)
        body += bytes(rec_at - len(body) + 14)
        struct.pack_into('>H', body, table_at + 2 * k, rec_at)
        nbytes = len(elems) - first
        flags, bytes_at = 0, 0
        if mt == 3 and audio and elems is audio[1]:
            bytes_at = 10 + first
        elif all(e == 0xFF for e in elems[first:]):
            flags = 1
        else:
            bytes_at = _align(len(body), 3)
            body += bytes(bytes_at - len(body)) + elems[first:]
        struct.pack_into('>BBHHHHHH', body, rec_at, 14, 0, flags, 1, mt, first, nbytes, bytes_at)
    return bytes(body)


def id_value32(mtype, entries, version=VERSION_CURR):
    """entries: (from, to, value); an empty list still takes one entry's room."""
    body = vhead(version, mtype) + struct.pack('>HH', len(entries), 0)
    body += b''.join(struct.pack('>HHI', f, t, v) for f, t, v in entries)
    return body if entries else body + bytes(8)


def id_range_list(mtype, ranges, version=VERSION_CURR):
    """The range list is kept in the sending target's own (little-endian) byte order."""
    return vhead(version, mtype) + struct.pack('<H', len(ranges)) + b''.join(
        struct.pack('<HH', f, t) for f, t in ranges)


# ---------------------------------------------------------------------------------------------
# Interface control and upgrade


def interface_control(desc):
    """INTERFACE_CONTROL: {window, fields, mask, flags, item: {index, flags, mask, ip, netmask,
    dns, gateway, domain}}; no item is a query."""
    b = bytearray(vhead(VERSION_CURR, 0x0013, desc.get('window', 0)))
    item = desc.get('item')
    b += struct.pack('>BBBBHH', 1 if item else 0, 28 if item else 0, desc.get('fields', 0),
                     16 if item else 0, desc.get('mask', 0), desc.get('flags', 0))
    if item:
        dn = 44 if item.get('domain') else 0
        b += struct.pack('>HH', item.get('index', 0), item.get('flags', 0))
        b += ip(item.get('ip')) + ip(item.get('netmask')) + ip(item.get('dns')) + ip(item.get('gateway'))
        b += struct.pack('>HHHH', item.get('mask', 0), 0, dn, 0)
        if dn:
            b += item['domain'].encode() + b'\0'
    return bytes(b)


def _file_info(fi, at):
    """A 24-byte file-info record placed at `at`, its path right after it."""
    fields = 0
    for key, bit in (('protocol', 2), ('port', 4), ('server', 8), ('length', 0x20)):
        if fi.get(key):
            fields |= bit
    path = fi.get('path')
    if path is not None:
        fields |= 0x10
    rec = struct.pack('>IIHH', fields, 0, fi.get('protocol', 0), fi.get('port', 0))
    rec += ip(fi.get('server')) + struct.pack('>HHI', 0, at + 24 if path is not None else 0,
                                               fi.get('length', 0))
    return rec + (path.encode() + b'\0' if path is not None else b'')


def upgrade_status(desc):
    """UPGRADE_STATUS (44 bytes, then an optional file-info record)."""
    version = num(desc.get('version', VERSION_CURR))
    b = bytearray(44)
    b[0:8] = vhead(version, 0x0070)
    fields = 0
    if 'error' in desc:
        fields |= 2
    if 'progress' in desc:
        fields |= 4
        struct.pack_into('>II', b, 16, *desc['progress'])
    if desc.get('manufacturer'):
        fields |= 0x20
        b[28:36] = id8(desc['manufacturer'])
    if desc.get('model'):
        fields |= 0x40
        b[36:44] = id8(desc['model'])
    if desc.get('file'):
        fields |= 8
        struct.pack_into('>H', b, 24, 44)
        b += _file_info(desc['file'], 44)
    struct.pack_into('>HHI', b, 8, desc.get('status', 0), desc.get('error', 0), fields)
    return bytes(b)


def upgrade_v3_control(desc):
    """UPGRADE_V3_CONTROL: {window, file, xmodem: {port, baud, words}, target: {ip, port},
    manufacturer, model}; parts placed in that order at 4-byte alignment after the 48 bytes."""
    b = bytearray(48)
    b[0:8] = vhead(num(desc.get('version', VERSION_CURR)), 0x0075, desc.get('window', 0))
    fields, actions = 0, 0
    if desc.get('manufacturer'):
        fields |= 2
        b[24:32] = id8(desc['manufacturer'])
    if desc.get('model'):
        fields |= 4
        b[32:40] = id8(desc['model'])
    if desc.get('file'):
        fields |= 8
        actions |= 3 if desc['file'].get('protocol') == 2 else 1
        struct.pack_into('>H', b, 40, len(b))
        b += _file_info(desc['file'], len(b))
    if desc.get('xmodem'):
        x = desc['xmodem']
        fields |= 0x10
        actions |= 3
        b += bytes(_align(len(b), 3) - len(b))
        struct.pack_into('>H', b, 42, len(b))
        b += struct.pack('>II4H', x['port'], x['baud'], *x.get('words', (0, 0, 0, 0)))
    if 'target' in desc:
        t = desc['target']
        fields |= 0x20
        b += bytes(_align(len(b), 3) - len(b))
        struct.pack_into('>H', b, 44, len(b))
        both = bool(t.get('ip')) and bool(t.get('port'))
        b += struct.pack('>HH', 1 if both else 0, t.get('port', 0) if both else 0)
        b += ip(t.get('ip')) if both else bytes(4)
    struct.pack_into('>III', b, 8, fields, 3, actions)
    return bytes(b)


def upgrade_control_old(server, port, path, window=0):
    """The old UPGRADE_CONTROL (80 bytes)."""
    return (vhead(VERSION_CURR, 0x0071, window) + ip(server) + struct.pack('>HH', port, 0)
            + text(path, 64))


# ---------------------------------------------------------------------------------------------
# Building from a script entry


def build(desc):
    """A status body from a script entry: {"hex": ...} or {"type": NAME, ...fields}."""
    if 'hex' in desc:
        return bytes.fromhex(desc['hex'])
    mtype = type_of(desc['type'])
    version = num(desc.get('version', VERSION_CURR))
    if mtype == 0x0020:
        return clocking_status(desc)
    if mtype == 0x0011:
        return interface_status(desc)
    if mtype == 0x0060:
        return versions_status(desc)
    if mtype == 0x00c0:
        return manf_versions_status(desc)
    if mtype in (0x0080, 0x0082):
        return srate_status(desc, mtype)
    if mtype == 0x1007:
        return flags16_status(mtype, desc)
    if mtype == 0x0092:
        return flags16_status(mtype, desc, 'mode')
    if mtype == 0x1009:
        return lock_status(desc)
    if mtype == 0x0078:
        return clear_config_status(desc)
    if mtype == 0x0100:
        return routing_ready_status(desc)
    if mtype == 0x0070:
        return upgrade_status(desc)
    if mtype == 0x0084:
        return srate_pullup_status(desc)
    if mtype in (0x0101, 0x0102, 0x0103, 0x0104, 0x0105):
        if 'media' in desc:
            return id_set_v2(mtype, [(m['media_type'], bytes.fromhex(m['bytes']))
                                     for m in desc['media']], version)
        return id_set_v1(mtype, desc.get('ids', []), version)
    return vhead(version, mtype) + bytes.fromhex(desc.get('payload', ''))


# ---------------------------------------------------------------------------------------------
# Decoding what the daemon sends


def decode_body(body):
    if len(body) < 8:
        return {'short': len(body)}
    version, mtype, window = struct.unpack_from('>HHI', body, 0)
    d = {'version': '0x%04x' % version, 'type': TYPE_NAMES.get(mtype, '0x%04x' % mtype),
         'window': window}
    try:
        d.update(_decode_fields(body, mtype))
    except struct.error:
        d['fields'] = 'short'
    return d


def _decode_fields(b, mtype):
    if len(b) == 8:
        return {'query': True}
    if mtype == 0x0090:
        valid, mode = struct.unpack_from('>HH', b, 8)
        return {'valid_fields': valid, 'mode': mode}
    if mtype == 0x1006:
        valid, cfg = struct.unpack_from('>HH', b, 8)
        return {'valid_flags': valid, 'config_flags': cfg}
    if mtype == 0x0085:
        valid, value = struct.unpack_from('>II', b, 8)
        return {'valid_fields': valid, 'new_value': value,
                'subdomain': b[16:32].rstrip(b'\0').decode(errors='replace')}
    if mtype in (0x0081, 0x0083):
        valid, value = struct.unpack_from('>II', b, 8)
        return {'valid_fields': valid, 'new_value': value}
    if mtype == 0x0021:
        valid, source, preferred = struct.unpack_from('>HHB', b, 8)
        return {'valid_fields': valid, 'clock_source': source, 'preferred': preferred,
                'valid_flags': struct.unpack_from('>H', b, 32)[0]}
    if mtype == 0x0077:
        return {'action': struct.unpack_from('>I', b, 8)[0]}
    if mtype == 0x0013:
        n, isize, fields, ioff = struct.unpack_from('>BBBB', b, 8)
        d = {'num_interfaces': n, 'interface_fields': fields}
        if n and isize == 28 and ioff == 16 and len(b) >= 44:
            idx, flags = struct.unpack_from('>HH', b, 16)
            mask, _, dn = struct.unpack_from('>HHH', b, 36)
            d['item'] = {'index': idx, 'flags': flags, 'mask': mask,
                         'ip': socket.inet_ntoa(b[20:24]), 'netmask': socket.inet_ntoa(b[24:28]),
                         'dns': socket.inet_ntoa(b[28:32]), 'gateway': socket.inet_ntoa(b[32:36])}
            if dn and dn < len(b):
                d['item']['domain'] = b[dn:].split(b'\0', 1)[0].decode('latin-1')
        return d
    if mtype == 0x0075:
        fields, valid, enable = struct.unpack_from('>III', b, 8)
        d = {'fields': fields, 'actions_valid': valid, 'actions': enable}
        fo = struct.unpack_from('>H', b, 40)[0]
        if fields & 8 and fo and fo + 24 <= len(b):
            ff, _, proto, port = struct.unpack_from('>IIHH', b, fo)
            d['file'] = {'protocol': proto, 'port': port,
                         'server': socket.inet_ntoa(b[fo + 12:fo + 16]),
                         'length': struct.unpack_from('>I', b, fo + 20)[0]}
            po = struct.unpack_from('>H', b, fo + 18)[0]
            if ff & 0x10 and po and po < len(b):
                d['file']['path'] = b[po:].split(b'\0', 1)[0].decode('latin-1')
        if fields & 0x10:
            xo = struct.unpack_from('>H', b, 42)[0]
            port, baud, w0, w1, w2, w3 = struct.unpack_from('>II4H', b, xo)
            d['xmodem'] = {'port': port, 'baud': baud, 'words': [w0, w1, w2, w3]}
        if fields & 0x20:
            to = struct.unpack_from('>H', b, 44)[0]
            tf, tport = struct.unpack_from('>HH', b, to)
            d['target'] = {'fields': tf, 'port': tport, 'ip': socket.inet_ntoa(b[to + 4:to + 8])}
        if fields & 2:
            d['manufacturer'] = b[24:32].hex()
        if fields & 4:
            d['model'] = b[32:40].hex()
        return d
    if mtype == 0x0071:
        return {'server': socket.inet_ntoa(b[8:12]), 'port': struct.unpack_from('>H', b, 12)[0],
                'path': b[16:80].split(b'\0', 1)[0].decode('latin-1')}
    return {}


def clocking_control(desc):
    """CLOCKING_CONTROL: fields {source, preferred, subdomain, subdomain_name}, flags
    {bit: on}, v2 {...}, port_items [{port_id, slave_only, ttl, ...}]."""
    version = num(desc.get('version', VERSION_CURR))
    b = bytearray(64)
    b[0:8] = vhead(version, 0x0021, desc.get('window', 0))
    valid = 0
    if 'source' in desc:
        valid |= 1
        struct.pack_into('>H', b, 10, desc['source'])
    if 'preferred' in desc:
        valid |= 2
        b[12] = desc['preferred']
    if 'subdomain' in desc:
        valid |= 4
        struct.pack_into('>H', b, 14, desc['subdomain'])
    if 'subdomain_name' in desc:
        valid |= 8
        b[16:32] = text(desc['subdomain_name'], 16)
    if 'port_id' in desc:
        valid |= 0x20
        struct.pack_into('>H', b, 36, desc['port_id'])
    struct.pack_into('>H', b, 8, valid)
    vflags = cflags = 0
    for bit, on in desc.get('flags', {}).items():
        vflags |= num(bit)
        if on:
            cflags |= num(bit)
    struct.pack_into('>HH', b, 32, vflags, cflags)
    items = desc.get('port_items', [])
    v2 = dict(desc.get('v2', {}))
    if items:
        v2.update(port_num=len(items), port_offset=64, port_size=12)
    b[40:64] = v2_params(v2)
    for it in items:
        valid_i = 1 | it.get('valid', 0)
        mask = 1 if 'slave_only' in it else 0
        cfg = 1 if it.get('slave_only') else 0
        b += struct.pack('>HHBbbbbBBB', valid_i, it['port_id'], it.get('ttl', 0),
                         it.get('sync', 0), it.get('announce', 0), it.get('delay_request', 0),
                         it.get('peer_delay', 0), it.get('mechanism', 0), cfg, mask)
    return bytes(b)
