"""The simulator process: ready line, control socket, log records and scripted faults."""

import json
import os
import socket
import struct
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(HERE, "tarvo_device_sim.py")


def request(opcode, seq, body=b""):
    return struct.pack(">HHHHH", 0x280D, 10 + len(body), seq, opcode, 0) + body


class SimProcess(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="devsim test ")
        self.engine = os.path.join(self.dir.name, "zrcp")
        desc = {"devices": [{"name": "a", "rx_channel_count": 4},
                            {"name": "engine", "udp": False, "unix": self.engine}]}
        path = os.path.join(self.dir.name, "desc.json")
        with open(path, "w") as f:
            json.dump(desc, f)
        self.control_path = os.path.join(self.dir.name, "control")
        self.proc = subprocess.Popen(["/usr/bin/python3", "-B", SCRIPT, "--description", path,
                                      "--control", self.control_path, "--avahi-dir", self.dir.name],
                                     stdout=subprocess.PIPE)
        self.ready = json.loads(self.proc.stdout.readline())
        self.ctl = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.ctl.connect(self.control_path)
        self.ctl_file = self.ctl.makefile("rb")
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        self.udp.settimeout(2)
        self.port = self.ready["devices"][0]["port"]

    def tearDown(self):
        self.cmd({"cmd": "quit"})
        self.proc.wait(timeout=5)
        self.proc.stdout.close()
        self.ctl_file.close()
        self.ctl.close()
        self.udp.close()
        self.assertFalse(os.path.exists(self.engine))
        self.dir.cleanup()

    def cmd(self, c):
        self.ctl.sendall((json.dumps(c) + "\n").encode())
        return json.loads(self.ctl_file.readline())

    def ask(self, data):
        self.udp.sendto(data, ("127.0.0.1", self.port))
        return self.udp.recvfrom(2048)

    def test_ready_line_and_service_file(self):
        self.assertTrue(self.ready["ready"])
        self.assertEqual(self.ready["devices"][1], {"name": "engine", "unix": self.engine})
        with open(os.path.join(self.dir.name, "a.service")) as f:
            text = f.read()
        self.assertIn("<type>_davoruzi-zrc._udp</type>", text)
        self.assertIn("<port>%d</port>" % self.port, text)
        self.assertIn("<txt-record>zrcp_vers=2.8.13</txt-record>", text)
        self.assertIn("<txt-record>router_vers=4.2.1</txt-record>", text)

    def test_patch_fault_and_log(self):
        self.assertTrue(self.cmd({"cmd": "patch", "device": "a",
                                  "set": {"rx_channels": {"2": {"name": "Patched"}}}})["ok"])
        data, _ = self.ask(request(0x3000, 7, bytes([0, 1, 0, 0, 0, 2])))
        self.assertIn(b"Patched\0", data)

        self.cmd({"cmd": "fault", "device": "a", "match": {"opcode": 0}, "action": {"duplicate": 1}})
        self.ask(request(0, 8))
        again, _ = self.udp.recvfrom(2048)
        self.assertEqual(struct.unpack_from(">H", again, 4)[0], 8)

        self.cmd({"cmd": "fault", "device": "a", "match": {"request": 3},
                  "action": {"delay_ms": 200, "seqnum": 99}})
        start = time.monotonic()
        late, _ = self.ask(request(0, 9))
        self.assertGreaterEqual(time.monotonic() - start, 0.15)
        self.assertEqual(struct.unpack_from(">H", late, 4)[0], 99)

        self.cmd({"cmd": "fault", "device": "a", "match": {}, "action": {"raw": "deadbeef"}})
        raw, _ = self.ask(request(0, 10))
        self.assertEqual(raw, bytes.fromhex("deadbeef"))

        self.cmd({"cmd": "fault", "device": "a", "match": {}, "action": {"from_addr": "127.0.0.2"}})
        _, src = self.ask(request(0, 11))
        self.assertEqual(src[0], "127.0.0.2")

        self.cmd({"cmd": "fault", "device": "a", "match": {"opcode": 0x3000}, "action": {"huge_count": True}})
        data, _ = self.ask(request(0x3000, 12, bytes([0, 1, 0, 1, 0, 0])))
        self.assertEqual((data[11], len(data) < 12 + 255 * 20), (255, True))

        log = self.cmd({"cmd": "log", "since": 0})["records"]
        first_in = next(r for r in log if r.get("dir") == "in")
        for key in ("t", "peer", "seq", "op", "status", "hex"):
            self.assertIn(key, first_in)
        self.assertEqual(first_in["seq"], 7)
        self.assertTrue(any(r.get("event") == "fault" for r in log))

    def test_unix_device_answers_the_senders_path(self):
        me = os.path.join(self.dir.name, "me")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        s.bind(me)
        s.settimeout(2)
        s.sendto(request(0x1002, 3), self.engine)
        data = s.recv(512)
        self.assertEqual(data[10:], b"engine\0")
        self.assertTrue(self.cmd({"cmd": "remove_unix", "device": "engine"})["removed"])
        with self.assertRaises(OSError):
            s.sendto(request(0x1002, 4), self.engine)
        s.close()

    def test_a_page_of_records_the_device_lacks_is_refused_and_the_simulator_goes_on(self):
        # Device "a" has no flows and no templates: a scripted page naming id 1 names no record.
        any_range = bytes([0, 1, 0, 1, 0, 0])
        any_media = bytes(6) + bytes([0, 1, 0xFF, 0xFF, 0, 1, 0, 0])
        for seq, (opcode, body) in enumerate(((0x2200, any_range), (0x3200, any_range),
                                              (0x3240, any_range), (0x2600, any_media),
                                              (0x3600, any_media)), start=20):
            with self.subTest(opcode=hex(opcode)):
                self.cmd({"cmd": "fault", "device": "a", "match": {}, "action": {"page": [1, 1, 1]}})
                data, _ = self.ask(request(opcode, seq, body))
                self.assertEqual(struct.unpack_from(">HH", data, 6), (opcode, 0x0101))
        self.assertIsNone(self.proc.poll())
        data, _ = self.ask(request(0x1002, 30))
        self.assertEqual(data[10:], b"a\0")

    def test_a_fault_that_cannot_be_played_is_refused_when_queued_or_logged(self):
        for action in ({"raw": "not hex"}, {"raw_body": "zz"}, {"status": "bad"}, {"page": ["x"]},
                       {"delay_ms": "soon"}, {"truncate": None}):
            with self.subTest(action=action):
                self.assertFalse(self.cmd({"cmd": "fault", "device": "a", "match": {}, "action": action})["ok"])
        # An address this machine does not have: nothing to send from, and the next request is answered.
        self.cmd({"cmd": "fault", "device": "a", "match": {}, "action": {"from_addr": "192.0.2.1"}})
        self.udp.sendto(request(0x1002, 31), ("127.0.0.1", self.port))
        with self.assertRaises(socket.timeout):
            self.udp.recvfrom(2048)
        data, _ = self.ask(request(0x1002, 32))
        self.assertEqual(struct.unpack_from(">H", data, 4)[0], 32)
        log = self.cmd({"cmd": "log", "since": 0})["records"]
        self.assertTrue(any(r.get("event") == "error" and "192.0.2.1" in r.get("error", "") for r in log), log)

    def test_bad_commands_answer_errors(self):
        self.assertFalse(self.cmd({"cmd": "nonsense"})["ok"])
        self.assertFalse(self.cmd({"cmd": "state", "device": "missing"})["ok"])
        self.ctl.sendall(b"{not json\n")
        self.assertFalse(json.loads(self.ctl_file.readline())["ok"])

    def test_a_client_gone_before_its_reply_leaves_the_simulator_running(self):
        # A client that gave up waiting: the reply meets a socket that reads no more.
        gone = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        gone.connect(self.control_path)
        gone.shutdown(socket.SHUT_RD)
        gone.sendall(b'{"cmd": "state", "device": "a"}\n')
        self.assertTrue(self.cmd({"cmd": "state", "device": "a"})["ok"])
        gone.close()
        self.assertIsNone(self.proc.poll())


if __name__ == "__main__":
    unittest.main()
