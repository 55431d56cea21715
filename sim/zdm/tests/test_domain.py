"""Checks the domain side (device-protocol packets, lookups, conmon messages) against byte
examples written out by hand from the wire layouts, and over a running simulator."""

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HERE)

from zdmsim import domain, frames, zdp  # noqa: E402

UUID = bytes(range(1, 17))

# A device-lookup registration from component 5 (request id 1, lookup 0x50000, name filter "amp").
REGISTER = bytes.fromhex(
    "0018" "0001" "1000" "02" "08"           # packet header: 24 bytes, request, extensions at 8
    "08" "40" "ffffffff" "0000"               # TO: the manager
    "08" "41" "00000000" "0005"               # FROM: component 5
    "0030" "2009" "0004" "0020"               # message: 48 bytes, 4-byte subheader, 32-byte payload
    "0001" "0000"                             # request id 1
    + UUID.hex() + "00050000" "0000" "0002"   # uuid, lookup id, opt flags, HAS_DEVICE_NAME_FILTER
    "002c" "0000" "0000" "0000"               # name at message offset 44
    "616d7000")                               # "amp\0"


class PacketLayout(unittest.TestCase):
    def test_registration_reads_from_its_bytes(self):
        p = zdp.parse_packet(REGISTER)
        self.assertEqual((p.direction, p.to, p.frm), (2, (0xFFFFFFFF, 0), (0, 5)))
        self.assertEqual(len(p.messages), 1)
        m = p.messages[0]
        self.assertEqual((m.opcode, m.request_id), (0x2009, 1))
        d = domain.Domain({}, None, None)._decode(m, "request")
        self.assertEqual(d, {"uuid": UUID.hex(), "lookup_id": 0x50000, "field_flags": 2, "name": "amp"})

    def test_broken_packets_are_refused(self):
        cases = {
            "short": REGISTER[:6],
            "header longer than packet": b"\x01\x00" + REGISTER[2:24],
            "message length not a multiple of 4": REGISTER[:24] + b"\x00\x33" + REGISTER[26:],
            "message past the end": REGISTER[:-4],
            "extension past the header": REGISTER[:8] + b"\x20" + REGISTER[9:],
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(zdp.ZdpError):
                    zdp.parse_packet(data)
        m = zdp.parse_packet(REGISTER[:-1] + b"x").messages[0]
        with self.assertRaises(zdp.ZdpError):
            m.string(44)  # runs to the end without a terminator

    def test_device_record_bytes(self):
        w = zdp.MessageWriter(domain.OP_DEVICE_UPDATE, 7, None, 24)
        dev = {"name": "amp", "default_name": "amp-1", "route": 0x0A000009, "manufacturer": "0011223344556677",
               "adverts": [{"type": "_davoruzi-cmc._udp", "port": 8800, "txt": ["a=1"]}]}
        rec = domain.write_device_record(w, dev)
        raw = w.bytes()
        self.assertEqual(rec, 36)  # 8 + 4 + 24: first heap byte
        name, flags, info, adverts = struct.unpack_from(">HHHH", raw, rec)
        self.assertEqual((raw[name:name + 4], flags), (b"amp\0", 3))
        iflags, dname, manf, model, addr, _, mode = struct.unpack_from(">HHHHHBB", raw, info)
        self.assertEqual((iflags, mode, raw[dname:dname + 6]), (0x1F, 1, b"amp-1\0"))
        self.assertEqual(raw[manf:manf + 8].hex(), "0011223344556677")
        self.assertEqual(raw[addr:addr + 6].hex(), "0a0000090000")
        curr, mx, slot = struct.unpack_from(">HHH", raw, adverts)
        self.assertEqual((curr, mx), (1, 1))
        aflags, atype, txt, txt_len, port = struct.unpack_from(">HHHHH", raw, slot)
        self.assertEqual((aflags, txt_len, port), (7, 4, 8800))
        self.assertEqual(raw[txt:txt + 4], b"\x03a=1")
        self.assertEqual(raw[atype:atype + 19], b"_davoruzi-cmc._udp\0")
        self.assertEqual(len(raw) % 4, 0)
        # A removed device is its name only.
        w = zdp.MessageWriter(domain.OP_DEVICE_UPDATE, 7, None, 24)
        rec = domain.write_device_record(w, {"name": "amp", "removed": True})
        self.assertEqual(struct.unpack_from(">HHHH", w.bytes(), rec)[1:], (0, 0, 0))

    def test_conmon_head(self):
        head = domain.conmon_head(b"\x01\x02", instance="0011223344556677/0002", seqnum=9)
        self.assertEqual(head.hex(), "ffff" "001a" "0009" "0002" "0011223344556677" + b"Morvessa".hex() + "0102")


class Running(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def start(self, script):
        path = os.path.join(self.tmp.name, "script.json")
        self.log_path = os.path.join(self.tmp.name, "log.jsonl")
        with open(path, "w") as f:
            json.dump(script, f)
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "zdm_sim.py"), "--script", path,
                                      "--log", self.log_path, "--exit-on-stdin-eof"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(self.stop)
        line = self.proc.stdout.readline().decode()
        self.assertTrue(line.startswith("ready "), line)
        self.ready = json.loads(line[6:])
        self.sock = socket.create_connection(("127.0.0.1", self.ready["port"]), timeout=5)
        self.addCleanup(self.sock.close)

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()

    def control(self, request):
        with socket.create_connection(("127.0.0.1", self.ready["control"]), timeout=5) as s:
            s.sendall((json.dumps(request) + "\n").encode())
            return json.loads(s.makefile().readline())

    def send(self, packet):
        self.sock.sendall(frames.encode(frames.SYNC_FROM_CLIENT, frames.TYPE_ZDP, packet))

    def receive(self):
        head = b""
        while len(head) < 12:
            head += self.sock.recv(12 - len(head))
        sync, mtype, size = frames.decode_header(head)
        self.assertEqual((sync, mtype), (frames.SYNC_TO_CLIENT, frames.TYPE_ZDP))
        data = b""
        while len(data) < size:
            data += self.sock.recv(size - len(data))
        return zdp.parse_packet(data)

    def test_lookup_answers_updates_and_close(self):
        self.start({"domain": {"route_base": 0x100, "devices": [
            {"name": "Amp", "route": 77}, {"name": "desk", "route": 78, "control_status": 6}]}})
        self.send(REGISTER)
        resp = self.receive()
        self.assertEqual((resp.direction, resp.to, resp.frm), (3, (0x101, 5), (0xFFFFFFFF, 0)))
        m = resp.messages[0]
        self.assertEqual((m.opcode, m.request_id, m.status), (0x2009, 1, 0))
        self.assertEqual(struct.unpack_from(">16sIHH", m.payload(24)), (UUID, 0x50000, 0, 0))
        upd = self.receive()  # only "Amp" matches the name filter (case ignored)
        self.assertEqual((upd.direction, upd.to), (2, (0x101, 5)))
        u = upd.messages[0]
        self.assertEqual(u.opcode, 0x200B)
        _, lookup_id, flags, rec = struct.unpack_from(">16sIHH", u.payload(24))
        self.assertEqual((lookup_id, flags), (0x50000, 2))
        self.assertEqual(u.string(struct.unpack_from(">H", u.raw, rec)[0]), "Amp")

        # A control message to the device's route is answered by the device with its status.
        w = zdp.MessageWriter(domain.OP_CONMON_CONTROL, 9, None, 12)
        msg = domain.conmon_head(b"\0" * 8)
        w.put("HHHHI", 0, len(msg), w.heap(msg), 0, 0, 0)
        self.send(zdp.build_packet(2, (78, 0), (0, 5), [w]))
        r = self.receive()
        self.assertEqual((r.frm, r.messages[0].status, r.messages[0].request_id), ((78, 0), 6, 9))

        self.assertEqual(self.control({"cmd": "close_lookups"}), {"ok": True, "count": 1})
        done = self.receive().messages[0]
        self.assertEqual(struct.unpack_from(">16sIHH", done.payload(24))[2], 1)
        self.assertEqual(self.control({"cmd": "lookups"}), {"ok": True, "lookups": []})

        # An unknown opcode is answered with status 2.
        self.send(zdp.build_packet(2, (0xFFFFFFFF, 0), (0, 5), [zdp.MessageWriter(0x1000, 3, None, 0)]))
        self.assertEqual(self.receive().messages[0].status, 2)
        with open(self.log_path) as f:
            log = f.read()
        self.assertIn('"event":"zdp","dir":"in","conn":1,"op":"0x2009","kind":"request","rid":1', log)


    def test_control_packets_relayed_to_a_device(self):
        device = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(device.close)
        device.bind(("127.0.0.1", 0))
        device.settimeout(5)
        self.start({"domain": {"route_base": 0x100, "devices": [
            {"name": "amp", "route": 77, "zrcp": {"addr": "127.0.0.1", "port": device.getsockname()[1]}},
            {"name": "desk", "route": 78}]}})
        # A ping (opcode 0, sequence number 0x1234) in a 0x2004 request to route 77, component 0.
        ping = struct.pack(">HHHHH", 0x280D, 10, 0x1234, 0, 0)
        w = zdp.MessageWriter(0x2004, 9, None, 8)
        w.put("HH", 0, len(ping), w.heap(ping))
        self.send(zdp.build_packet(2, (77, 0), (0, 5), [w]))
        got, peer = device.recvfrom(2048)
        self.assertEqual(got, ping)
        answer = struct.pack(">HHHHH", 0x280D, 12, 0x1234, 0, 1) + b"ok"
        device.sendto(answer, peer)
        r = self.receive()
        self.assertEqual((r.direction, r.to, r.frm), (3, (0x101, 5), (77, 0)))
        m = r.messages[0]
        self.assertEqual((m.opcode, m.request_id, m.status), (0x2004, 9, 0))
        length, offset = struct.unpack_from(">HH", m.payload(8), 0)
        self.assertEqual(m.heap(offset, length), answer)
        # A route without an endpoint, and a request without a control packet.
        self.send(zdp.build_packet(2, (78, 0), (0, 5), [w]))
        self.assertEqual(self.receive().messages[0].status, 2)
        empty = zdp.MessageWriter(0x2004, 10, None, 8)
        self.send(zdp.build_packet(2, (77, 0), (0, 5), [empty]))
        self.assertEqual(self.receive().messages[0].status, 5)


if __name__ == "__main__":
    unittest.main()
