#!/usr/bin/python3
"""The simulator's own checks: its encoder against the worked examples, and the server over real
sockets, driven by a raw client that sends hand-built datagrams."""

import fcntl
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import conmon_wire as W  # noqa: E402
import golden  # noqa: E402
import morvessa as M  # noqa: E402

H = '='


def u16(buf, off):
    return struct.unpack_from(H + 'H', buf, off)[0]


class WorkedExamples(unittest.TestCase):
    def test_request_sizes(self):
        self.assertEqual(len(W.subscribe_request(0x1503, 1, 2, 'Device-01')), 34)
        self.assertEqual(len(W.subscribe_request(0x1503, 1, 2, None)), 25)
        self.assertEqual(len(W.subscribe_request(0x1000, 1, 2, 'Device-01')), 32)
        self.assertEqual(W.subscribe_request(0x1503, 1, 2, None)[14:25], bytes(11))
        self.assertEqual(len(W.connect_request(0x1503, 1, 'my_sample_app', 10)), 44)
        self.assertEqual(len(W.connect_request(0x1503, 1, 'a', 10)), 44)
        self.assertEqual(len(W.connect_request(0x1300, 1, 'my_sample_app')), 24)

    def test_connect_response_sizes_and_versions(self):
        for n in range(3):
            srv = dict(golden.SERVER, networks=golden.NETS[:n])
            r = W.connect_response(0x1503, 1, srv)
            self.assertEqual(len(r), 324 + 36 * n)
            self.assertEqual(u16(r, 0), 0x1503)
            r = W.connect_response(0x1100, 1, srv)
            self.assertEqual((len(r), u16(r, 0)), (56 + 88 * n, 0x1100))
        r = W.connect_response(0x1600, 1, golden.SERVER)
        self.assertEqual(u16(r, 0), 0x1503)

    def test_validation_outcomes(self):
        ok = W.head_only(0x1503, 1, W.OP.NULL, 0)
        self.assertEqual(W.validate(ok[:8]), W.SC_ERR_SIZE)
        self.assertEqual(W.validate(W.head_only(0x2000, 1, 0, 0)), W.SC_ERR_VERSION)
        self.assertEqual(W.validate(W.head(0x1503, 10, 1, 0x0510, 7)), 0)
        self.assertEqual(W.validate(W.head_only(0x1503, 1, 0x0600, 0)), W.SC_ERR_NOTSUPPORTED)
        self.assertEqual(W.validate(ok), 0)
        for name, data in golden.cases():
            if name.startswith('ipc_'):
                self.assertEqual(W.validate(data), 0, name)
        cm = bytearray(dict(golden.cases())['ipc_channel_message_1503'])
        struct.pack_into('>H', cm, 18, 20)  # carried head of size 20
        self.assertEqual(W.validate(cm), W.SC_ERR_DATA)
        cm = bytearray(dict(golden.cases())['ipc_channel_message_1503'])
        struct.pack_into(H + 'H', cm, 10, 9)
        self.assertEqual(W.validate(cm), W.SC_ERR_DATA)
        struct.pack_into(H + 'HH', cm, 10, 2, 2)
        self.assertEqual(W.validate(cm), W.SC_ERR_DATA)

    def test_subscriptions_block_of_96(self):
        subs = [dict(golden.SUB_A, name='dev%02d' % i) for i in range(96)]
        self.assertEqual(len(W.subscriptions_changed(0x1503, 1, 1, subs)), 6928)

    def test_clocking_sizes(self):
        two = dict(golden.CLOCK, ports=[1, 2])
        self.assertEqual(len(M.clocking_status(dict(two, ext2_ports=None))), 88)
        self.assertEqual(len(M.clocking_status(dict(two, ext3=None))), 140)
        body = M.clocking_status(two)
        self.assertEqual(len(body), 232)
        self.assertEqual(struct.unpack_from('>H', body, 46)[0], 56)
        self.assertEqual(struct.unpack_from('>H', body, 88)[0], 100)     # ext2 data
        self.assertEqual(struct.unpack_from('>H', body, 104)[0], 108)    # ext2 records
        self.assertEqual(struct.unpack_from('>HHHH', body, 92), (0, 12, 140, 60))
        self.assertEqual(struct.unpack_from('>H', body, 144)[0], 200)    # ext3 records
        ctrl = M.clocking_control({'port_items': [{'port_id': 1, 'slave_only': True},
                                                  {'port_id': 2, 'slave_only': True}]})
        self.assertEqual(len(ctrl), 88)

    def test_interface_status_sizes(self):
        body = M.interface_status({'networks': golden.NETS})
        self.assertEqual(len(body), 124)
        self.assertEqual(struct.unpack_from('>HH', body, 68), (24, 76))
        body = M.interface_status({'networks': []})
        self.assertEqual(len(body), 20)
        self.assertEqual(struct.unpack_from('>HH', body, 12), (24, 20))

    def test_id_sets(self):
        body = M.id_set_v1(0x0101, M.id_range(3, 10))
        self.assertEqual(body[8:], bytes([0, 2, 0xFC, 0x03]))
        body = M.id_set_v1(0x0101, M.id_range(3, 10) + [17])
        self.assertEqual(body[8:], bytes([0, 3, 0xFC, 0x03, 0x01]))
        self.assertEqual(M.id_set_v1(0x0101, M.id_range(0, 5))[10:], bytes([0x10]))
        v2 = M.id_set_v2(0x0101, [(4, bytes([0, 0xFF, 0xFF]))])
        self.assertEqual(struct.unpack_from('>H', v2, 8)[0], 0)
        self.assertEqual(struct.unpack_from('>IHH', v2, 12), (1, 1, 20))
        rec = struct.unpack_from('>H', v2, 20)[0]
        self.assertEqual(struct.unpack_from('>BBHHHHHH', v2, rec), (14, 0, 1, 1, 4, 1, 2, 0))
        v2 = M.id_set_v2(0x0101, [(4, bytes([0, 0xFF, 0x0F]))])
        rec = struct.unpack_from('>H', v2, 20)[0]
        fields = struct.unpack_from('>BBHHHHHH', v2, rec)
        self.assertEqual(fields[2], 0)
        self.assertEqual(v2[fields[7]:fields[7] + 2], bytes([0xFF, 0x0F]))

    def test_format_control_bodies_decoded(self):
        d = M.decode_body(M.pullup_control(3, 2, 'Sub-A', 7))
        self.assertEqual((d['type'], d['valid_fields'], d['new_value'], d['subdomain']),
                         ('SRATE_PULLUP_CONTROL', 3, 2, 'Sub-A'))
        d = M.decode_body(M.value_control(0x0081, 1, 48000, 250))
        self.assertEqual((d['type'], d['window'], d['new_value']), ('SRATE_CONTROL', 250, 48000))

    def test_control_bodies_decoded(self):
        reset = M.vhead(0x0739, 0x0090, 1000000) + struct.pack('>HH', 1, 1)
        self.assertEqual(M.decode_body(reset)['mode'], 1)
        aes = M.vhead(0x0739, 0x1006, 1000000) + struct.pack('>HH', 1, 1)
        self.assertEqual(M.decode_body(aes)['config_flags'], 1)
        enc = M.vhead(0x0739, 0x0083, 0) + struct.pack('>II', 1, 24)
        self.assertEqual(M.decode_body(enc)['new_value'], 24)
        clear = M.vhead(0x0739, 0x0077, 0) + struct.pack('>I', 2)
        self.assertEqual(M.decode_body(clear)['action'], 2)
        iface = bytearray(M.vhead(0x0739, 0x0013, 0) + struct.pack('>BBBBHH', 1, 28, 15, 16, 0, 0)
                          + bytes(28))
        struct.pack_into('>HH', iface, 16, 1, 2)
        iface[20:24] = socket.inet_aton('10.0.0.9')
        dec = M.decode_body(bytes(iface))
        self.assertEqual((dec['item']['index'], dec['item']['ip']), (1, '10.0.0.9'))
        up = bytearray(48)
        up[0:8] = M.vhead(0x0739, 0x0075, 0)
        struct.pack_into('>III', up, 8, 8, 3, 3)
        struct.pack_into('>H', up, 40, 48)
        up += struct.pack('>IIHHIHHI', 0x3E, 0, 2, 69, 0, 0, 72, 4096)
        up[60:64] = socket.inet_aton('192.168.1.2')
        up += b'fw.bin\0'
        dec = M.decode_body(bytes(up))
        self.assertEqual(dec['file'], {'protocol': 2, 'port': 69, 'server': '192.168.1.2',
                                       'length': 4096, 'path': 'fw.bin'})
        self.assertTrue(M.decode_body(M.query(0x0061, 1000000))['query'])

    def test_vendor_control_goldens_decoded(self):
        """The bodies the C++ writers equal byte for byte, read back as the daemon meant them."""
        g = dict(golden.cases())
        d = M.decode_body(g['interface_control_query'])
        self.assertEqual((d['type'], d['num_interfaces'], d['window']), ('INTERFACE_CONTROL', 0, 0))
        d = M.decode_body(g['interface_control_dynamic_1'])
        self.assertEqual((d['item']['index'], d['item']['flags'], d['item']['mask']), (1, 0, 2))
        d = M.decode_body(g['interface_control_static_0_domain'])
        self.assertEqual(d['interface_fields'], 15)
        self.assertEqual(d['item'], {'index': 0, 'flags': 2, 'mask': 2, 'ip': '192.168.1.20',
                                     'netmask': '255.255.255.0', 'dns': '192.168.1.1',
                                     'gateway': '192.168.1.254', 'domain': 'studio.example'})
        d = M.decode_body(g['upgrade_v3_tftp'])
        self.assertEqual((d['type'], d['fields'], d['actions']), ('UPGRADE_V3_CONTROL', 8, 3))
        self.assertEqual(d['file'], {'protocol': 2, 'port': 69, 'server': '192.168.1.2',
                                     'length': 4096, 'path': 'fw/image.bin'})
        d = M.decode_body(g['upgrade_v3_query'])
        self.assertEqual((d['fields'], d['actions_valid'], d['actions']), (0, 3, 0))
        d = M.decode_body(g['upgrade_v3_xmodem_target_override'])
        self.assertEqual(d['xmodem'], {'port': 1, 'baud': 115200, 'words': [1, 2, 0, 0]})
        self.assertEqual(d['target'], {'fields': 1, 'port': 4000, 'ip': '10.1.2.3'})
        self.assertEqual((d['manufacturer'], d['model']), ('001dc10000000001', '001dc100000000aa'))
        d = M.decode_body(g['upgrade_control_old'])
        self.assertEqual(d, dict(d, server='192.168.1.2', port=69, path='fw/image.bin', window=3))

    def test_script_entries_build_the_golden_bodies(self):
        """Every status type a script names is built whole, not as a bare vendor head."""
        g = dict(golden.cases())
        entry = lambda d: json.loads(json.dumps(d))  # as read from a script file
        self.assertEqual(M.build(entry(dict(golden.UPGRADE, type='UPGRADE_STATUS'))),
                         g['upgrade_status_0739'])
        self.assertEqual(M.build(entry(dict(golden.UPGRADE, file=golden.TFTP, type='UPGRADE_STATUS'))),
                         g['upgrade_status_0739_file'])
        pullup = {'type': 'SRATE_PULLUP_STATUS', 'version': '0x0711', 'current': 1, 'next': 2,
                  'mode': 2, 'flags_known': 1, 'flags': 1, 'subdomain': 'Pullup-Domain-16',
                  'available': [0, 1, 2, 3]}
        self.assertEqual(M.build(entry(pullup)), g['srate_pullup_status_0711'])

    def test_clocking_entry_carries_ports_unless_asked_short(self):
        full = M.build({'type': 'CLOCKING_STATUS', 'ports': [9, 6]})
        self.assertEqual(len(full), 140)
        data = struct.unpack_from('>H', full, 88)[0]
        self.assertEqual(struct.unpack_from('>HHH', full, data), (2, 0, data + 8))
        self.assertEqual([full[data + 8 + 16 * i + 4] for i in range(2)], [1, 2])  # PTP versions
        self.assertEqual(len(M.build({'type': 'CLOCKING_STATUS'})), 132)
        short = M.build({'type': 'CLOCKING_STATUS', 'ports': [9, 6], 'ext2_ports': None})
        self.assertEqual(len(short), 88)

    def test_id_set_goldens(self):
        g = dict(golden.cases())
        self.assertEqual(g['id_set_v1_3_10_17'][8:], bytes.fromhex('0003fc0301'))
        self.assertEqual(g['id_range_list'][8:], struct.pack('<HHHHH', 2, 1, 9, 0, 12))
        self.assertEqual(len(g['id_set_v2_video_00ffff']), 38)

    def test_golden_file_is_current(self):
        path = os.path.join(HERE, 'golden', 'conmon_golden.txt')
        self.assertEqual(golden.main(['golden.py', '--check', path]), 0,
                         'regenerate with golden.py --write %s' % path)


class Server:
    """The simulator as a subprocess on a private path, with a raw client socket."""

    def __init__(self, tmp, script):
        self.tmp = tmp
        self.path = os.path.join(tmp, 'conmon.server')
        self.control_path = os.path.join(tmp, 'control')
        self.log_path = os.path.join(tmp, 'log.jsonl')
        with open(os.path.join(tmp, 'script.json'), 'w') as f:
            json.dump(script, f)
        self.proc = subprocess.Popen(
            ['/usr/bin/python3', os.path.join(HERE, 'conmon_sim.py'), '--script',
             os.path.join(tmp, 'script.json'), '--path', self.path, '--control',
             self.control_path, '--log', self.log_path], stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == 'ready'
        self.ctl = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.ctl.connect(self.control_path)
        self.ctl_file = self.ctl.makefile('r')
        self.clients = []

    def client(self, name='c'):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        s.bind(os.path.join(self.tmp, 'client-' + name))
        s.connect(self.path)
        s.settimeout(15)  # bounds a stall; a loaded machine may be slow
        self.clients.append(s)
        return s

    def command(self, **cmd):
        self.ctl.sendall((json.dumps(cmd) + '\n').encode())
        return json.loads(self.ctl_file.readline())

    def log(self):
        self.command(cmd='ping')  # the simulator has written every line before it answers
        with open(self.log_path) as f:
            return [json.loads(line) for line in f]

    def close(self):
        for s in self.clients:
            s.close()
        self.ctl.close()
        self.proc.terminate()
        self.proc.wait(timeout=5)
        self.proc.stdout.close()


DEVICES = [
    {'name': 'Device-01', 'instance_id': '001dc1fffe0000a1/0101',
     'addresses': ['169.254.10.5:8700', '169.254.20.5:8701'], 'rx_status': '0x11',
     'status': [{'type': 'CLOCKING_STATUS', 'ports': [9, 6]},
                {'type': 'VERSIONS_STATUS', 'capabilities': '0x0C001000'},
                {'type': 'LOCK_STATUS', 'lock_status': 1}]},
    {'name': 'Refuser', 'instance_id': '001dc1fffe0000a2/0102', 'subscribe': 4},
]


class ServerTest(unittest.TestCase):
    script = {'server': {'ipc_version': '0x1503', 'device_name': 'board',
                         'networks': golden.NETS}, 'devices': DEVICES}

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='conmon sim ')
        self.srv = Server(self.tmp, self.script)

    def tearDown(self):
        self.srv.close()
        shutil.rmtree(self.tmp)

    def xchg(self, s, data):
        s.send(data)
        return s.recv(W.MAX_DATAGRAM)

    def connect(self, s, version=0x1503):
        r = self.xchg(s, W.connect_request(version, 1, 'my_sample_app', 10))
        self.assertEqual(W.parse_head(r)['status'], W.SC_RESPONSE)
        return r


class Serving(ServerTest):
    def test_connect_and_keepalive(self):
        s = self.srv.client()
        r = self.connect(s)
        self.assertEqual(r, W.connect_response(0x1503, 1, dict(self.srv_server(), networks=golden.NETS)))
        r = self.xchg(s, W.head_only(0x1503, 2, W.OP.NULL, 0))
        self.assertEqual(r, W.head_only(0x1503, 2, W.OP.NULL, W.SC_RESPONSE))
        s.send(W.head_only(0x1503, 3, W.OP.NULL, W.SUPPRESS_RESPONSE))
        r = self.xchg(s, W.head_only(0x1503, 4, W.OP.NULL, 0))
        self.assertEqual(W.parse_head(r)['seqnum'], 4)  # nothing came back for 3

    def srv_server(self):
        return {'flags': 0x11, 'server_version': [1, 5, 3], 'server_build': 0,
                'device_name': 'board', 'dns_domain_name': '',
                'instance_id': '001dc1fffe000001/0001'}

    def test_register_subscribe_control_and_status(self):
        s = self.srv.client()
        self.connect(s)
        req = W.register_request(0x1503, 2, True, W.CT_STATUS, W.DIR_RX, 0)
        self.assertEqual(self.xchg(s, req), W.register_response(req))
        r = self.xchg(s, W.subscribe_request(0x1503, 3, W.CT_STATUS, 'device-01'))
        rec = W.parse_subscriptions(r)['subscriptions'][0]
        self.assertEqual((rec['name'], rec['instance_id'], rec['status'], rec['addresses']),
                         ('Device-01', '001dc1fffe0000a1/0101', 0x11,
                          ['169.254.10.5:8700', '169.254.20.5:8701']))
        r = self.xchg(s, W.send_message_request(0x1503, 4, 0, M.query(0x0061, 1000000), 'Device-01',
                                                (5, 0)))
        self.assertEqual(r, W.head_only(0x1503, 4, W.OP.SEND_MESSAGE, W.SC_RESPONSE))
        status = s.recv(W.MAX_DATAGRAM)
        d = W.decode(status)
        self.assertEqual((d['opcode'], d['channel_type'], d['direction']), ('CHANNEL_MESSAGE', 2, 1))
        self.assertEqual(d['source'], '001dc1fffe0000a1')
        self.assertEqual(d['body']['type'], 'VERSIONS_STATUS')
        self.assertEqual(W.validate(status), 0)
        r = self.xchg(s, W.send_message_request(0x1503, 5, 0, M.query(0x0061), 'nobody'))
        self.assertEqual(W.parse_head(r)['status'], W.SC_ERR_NOTFOUND)
        r = self.xchg(s, W.subscribe_request(0x1503, 6, W.CT_STATUS, 'Refuser'))
        self.assertEqual(W.parse_head(r)['status'], W.SC_ERR_SIZE)
        # Without the STATUS registration the query is answered but no status follows.
        req = W.register_request(0x1503, 7, False, W.CT_STATUS, W.DIR_RX, 0)
        self.xchg(s, req)
        self.xchg(s, W.send_message_request(0x1503, 8, 0, M.query(0x1008), 'Device-01'))
        r = self.xchg(s, W.head_only(0x1503, 9, W.OP.NULL, 0))
        self.assertEqual(W.parse_head(r)['opcode'], W.OP.NULL)
        log = self.srv.log()
        ins = [line for line in log if line['dir'] == 'in']
        self.assertTrue(all('hex' in line and 'valid' in line for line in ins))
        self.assertEqual(ins[3]['decoded']['body']['type'], 'VERSIONS_QUERY')

    def test_remote_control_allowed_answer_has_the_request_layout(self):
        s = self.srv.client()
        self.connect(s)
        r = self.xchg(s, W.remote_control_allowed_request(0x1503, 2, True))
        self.assertEqual(r, W.remote_control_allowed_request(0x1503, 2, True, W.SC_RESPONSE))
        self.assertEqual(len(r), 12)
        self.assertEqual(W.validate(r), 0)

    def test_disconnect_forgets_client(self):
        s = self.srv.client()
        self.connect(s)
        self.assertEqual(len(self.srv.command(cmd='clients')['clients']), 1)
        s.send(W.head_only(0x1503, 2, W.OP.DISCONNECT, 0))
        r = self.xchg(s, W.head_only(0x1503, 3, W.OP.NULL, 0))
        self.assertEqual(W.parse_head(r)['status'], W.SC_ERR_STATE)
        self.assertEqual(self.srv.command(cmd='clients')['clients'], [])

    def test_invalid_request_gets_its_code(self):
        s = self.srv.client()
        self.connect(s)
        bad = bytearray(W.register_request(0x1503, 2, True, 9, 1, 0))
        r = self.xchg(s, bytes(bad))
        self.assertEqual(W.parse_head(r)['status'], W.SC_ERR_DATA)

    def test_events_and_provocations(self):
        s = self.srv.client()
        self.connect(s)
        self.srv.command(cmd='networks_changed', networks=golden.NETS + golden.NETS[:1])
        r = s.recv(W.MAX_DATAGRAM)
        self.assertEqual(u16(r, 10), 3)
        self.srv.command(cmd='networks_changed', array_offset=65000)
        r = s.recv(W.MAX_DATAGRAM)
        self.assertEqual(u16(r, 14), 65000)
        self.srv.command(cmd='channel_message', device='Device-01', carried_size=20,
                         body={'type': 'LOCK_STATUS'})
        r = s.recv(W.MAX_DATAGRAM)
        self.assertEqual(struct.unpack_from('>H', r, 18)[0], 20)
        self.assertEqual(W.validate(r), W.SC_ERR_DATA)
        self.srv.command(cmd='legacy_metering', infos=[{'instance_id': '001dc1fffe0000a1/0101',
                                                        'addresses': ['10.0.0.1:1']}],
                         offsets=[60000])
        r = s.recv(W.MAX_DATAGRAM)
        self.assertEqual(u16(r, 32), 60000)


class OldServer(ServerTest):
    script = {'server': {'ipc_version': '0x1300'}, 'devices': DEVICES}

    def test_size_error_then_older_layout(self):
        s = self.srv.client()
        r = self.xchg(s, W.connect_request(0x1503, 1, 'my_sample_app', 10))
        self.assertEqual(r, W.head_only(0x1300, 1, W.OP.CONNECT, W.SC_ERR_SIZE))
        r = self.xchg(s, W.connect_request(0x1300, 2, 'my_sample_app'))
        self.assertEqual((W.parse_head(r)['vers'], W.parse_head(r)['status'], len(r)),
                         (0x1300, W.SC_RESPONSE, 324))


class Faults(ServerTest):
    def test_rules(self):
        s = self.srv.client()
        self.connect(s)
        self.srv.command(cmd='fault', rule={'match': {'opcode': 'NULL', 'direction': 'out'},
                                            'action': 'duplicate', 'count': 1})
        self.srv.command(cmd='fault', rule={'match': {'opcode': 'REGISTER'},
                                            'action': 'wrong_seqnum', 'count': 1})
        self.srv.command(cmd='fault', rule={'match': {'opcode': 'SUBSCRIBE', 'direction': 'in'},
                                            'action': 'status', 'status': 11, 'count': 1})
        self.srv.command(cmd='fault', rule={'match': {'opcode': 'CLEAR_REMOTE', 'direction': 'in'},
                                            'action': 'drop'})
        self.srv.command(cmd='fault', rule={'match': {'opcode': 'DEREGISTER', 'direction': 'out'},
                                            'action': 'wrong_opcode', 'opcode': 'SUBSCRIBE'})
        a = self.xchg(s, W.head_only(0x1503, 2, W.OP.NULL, 0))
        self.assertEqual(s.recv(100), a)
        r = self.xchg(s, W.register_request(0x1503, 3, True, 2, 1, 0))
        self.assertNotEqual(W.parse_head(r)['seqnum'], 3)
        r = self.xchg(s, W.subscribe_request(0x1503, 4, 2, 'Device-01'))
        self.assertEqual(W.parse_head(r)['status'], W.SC_ERR_STATE)
        s.send(W.head_only(0x1503, 5, W.OP.CLEAR_REMOTE, 0))
        r = self.xchg(s, W.register_request(0x1503, 6, False, 2, 1, 0))
        self.assertEqual((W.parse_head(r)['seqnum'], W.parse_head(r)['opcode']), (6, W.OP.SUBSCRIBE))
        faults = [line.get('fault') for line in self.srv.log() if line.get('fault')]
        self.assertEqual(faults, ['duplicate', 'duplicate', 'wrong_seqnum', 'status', 'drop',
                                  'wrong_opcode'])

    def test_silence_and_vanish(self):
        s = self.srv.client()
        self.connect(s)
        self.srv.command(cmd='silence')
        s.send(W.head_only(0x1503, 2, W.OP.NULL, 0))
        s.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            s.recv(100)
        self.srv.command(cmd='silence', on=False)
        self.srv.command(cmd='vanish')
        with self.assertRaises((ConnectionRefusedError, FileNotFoundError)):
            s.send(W.head_only(0x1503, 3, W.OP.NULL, 0))


class Scale(ServerTest):
    script = {'server': {}, 'devices': [
        {'name': 'dev%02d' % i, 'instance_id': '001dc1fffe0000%02x/0001' % i,
         'addresses': ['169.254.10.%d:8700' % (i + 2)],
         'status': [{'type': 'LOCK_STATUS', 'lock_status': i & 1}]} for i in range(96)]}

    def test_full_block_and_burst(self):
        s = self.srv.client()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
        self.connect(s)
        self.xchg(s, W.register_request(0x1503, 2, True, W.CT_STATUS, W.DIR_RX, 0))
        self.srv.command(cmd='subscriptions_changed', all_devices=True)
        r = s.recv(W.MAX_DATAGRAM)
        self.assertEqual(len(r), 6928)
        self.assertEqual(W.validate(r), 0)
        self.assertEqual(self.srv.command(cmd='status', device='dev07', type='LOCK_STATUS',
                                          count=10000)['sent'], 10000)
        got = 0
        while got < 10000:
            got += 1
            self.assertEqual(W.decode(s.recv(W.MAX_DATAGRAM))['opcode'], 'CHANNEL_MESSAGE')
        deadline = time.monotonic() + 10
        while self.srv.command(cmd='stats')['queued'] and time.monotonic() < deadline:
            time.sleep(0.05)
        stats = self.srv.command(cmd='stats')['counts']
        self.assertEqual(stats['sent'], 10000 + 3)
        self.assertNotIn('dropped', stats)


class Udp(unittest.TestCase):
    def test_connect_over_udp_on_loopback(self):
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(('127.0.0.1', 0))
        port = probe.getsockname()[1]
        probe.close()
        proc = subprocess.Popen(['/usr/bin/python3', os.path.join(HERE, 'conmon_sim.py'), '--udp',
                                 str(port), '--log', os.devnull], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(proc.stdout.readline().strip(), 'ready')
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.settimeout(15)
            s.connect(('127.0.0.1', port))
            s.send(W.connect_request(0x1503, 1, 'udp_client', 10))
            r = s.recv(W.MAX_DATAGRAM)
            self.assertEqual((W.parse_head(r)['status'], len(r)), (W.SC_RESPONSE, 324))
            s.close()
        finally:
            proc.terminate()
            proc.wait(timeout=5)
            proc.stdout.close()


RUN_DIR_LOCK = '/run/lock/tarvo-run-dir.lock'


@unittest.skipUnless(os.geteuid() == 0 and shutil.which('unshare'), 'needs root and unshare')
class RunPrivate(unittest.TestCase):
    def setUp(self):
        # Engine runs of other tests make and remove the host's /var/run/tarvo: not while this holds.
        os.makedirs(os.path.dirname(RUN_DIR_LOCK), exist_ok=True)
        self.hold = os.open(RUN_DIR_LOCK, os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o644)
        fcntl.flock(self.hold, fcntl.LOCK_SH)

    def tearDown(self):
        if self.hold is not None:
            os.close(self.hold)

    def test_private_paths_from_a_checkout_under_tmp(self):
        host_had = os.path.exists('/var/run/tarvo')
        top = tempfile.mkdtemp(prefix='conmon private ')
        try:
            copy = os.path.join(top, 'sim conmon')
            shutil.copytree(HERE, copy, ignore=shutil.ignore_patterns('__pycache__'))
            probe = os.path.join(copy, 'probe.sh')
            with open(probe, 'w') as f:
                f.write('#!/bin/sh\ntest -S /var/run/tarvo/conmon.server || exit 3\n'
                        'touch /tmp/inside-only /var/run/tarvo/inside-only\n'
                        'test -f "$0" || exit 4\nexit 7\n')
            os.chmod(probe, 0o755)
            rc = subprocess.call(['/usr/bin/python3', os.path.join(copy, 'run-private'), '--', probe])
            self.assertEqual(rc, 7)
            self.assertFalse(os.path.exists('/tmp/inside-only'))
            self.assertEqual(os.path.exists('/var/run/tarvo'), host_had)
            self.assertFalse(os.path.exists('/var/run/tarvo/inside-only'))
        finally:
            shutil.rmtree(top)

    def test_an_engine_run_ending_meanwhile_leaves_the_server_path(self):
        # The engine run makes the host's /var/run/tarvo, the run here mounts its tmpfs on it, and
        # the engine run ends first: the directory stays until the run here is done.
        os.close(self.hold)
        self.hold = None
        top = tempfile.mkdtemp(prefix='conmon-engine-')
        try:
            desc = os.path.join(top, 'engine.json')
            with open(desc, 'w') as f:
                json.dump({'devices': [{'name': 'engine', 'udp': False, 'unix': 'default'}]}, f)
            engine = subprocess.Popen([os.path.join(HERE, '..', 'tarvo_device', 'run-private-engine'), desc, '--',
                                       'sleep', '2'])
            try:
                end = time.monotonic() + 30
                while not os.path.isdir('/var/run/tarvo') and time.monotonic() < end:
                    time.sleep(0.05)
                probe = 'sleep 4; test -S /var/run/tarvo/conmon.server || exit 3; exit 7'
                rc = subprocess.call(['/usr/bin/python3', os.path.join(HERE, 'run-private'), '--', 'sh', '-c',
                                      probe], timeout=60)
            finally:
                engine.wait(timeout=60)
            self.assertEqual(engine.returncode, 0)
            self.assertEqual(rc, 7)
        finally:
            shutil.rmtree(top)


if __name__ == '__main__':
    unittest.main()
