"""Checks the simulator against byte examples of the frame layout and over real sockets."""

import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HERE)

from zdmsim import certs, frames  # noqa: E402

HELLO_OUT = bytes.fromhex("b91a3726" "00000005" "00000004" "00000000")


class FrameLayout(unittest.TestCase):
    def test_encode_matches_byte_example(self):
        self.assertEqual(frames.encode(frames.SYNC_FROM_CLIENT, frames.TYPE_HELLO, b"\0\0\0\0"), HELLO_OUT)
        self.assertEqual(frames.encode(frames.SYNC_TO_CLIENT, 7, b""),
                         bytes.fromhex("b91a3725" "00000007" "00000000"))
        self.assertEqual(frames.encode(1, 2, b"", size=0xFFFFFFFF), bytes.fromhex("00000001 00000002 ffffffff"))

    def test_decode_header(self):
        self.assertEqual(frames.decode_header(HELLO_OUT), (0xB91A3726, 5, 4))
        with self.assertRaises(ValueError):
            frames.decode_header(HELLO_OUT[:11])


class Running(unittest.TestCase):
    """One simulator process per test, driven as the C++ helper drives it."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.cert_dir = certs.make_cert_set(os.path.join(cls.tmp.name, "certs"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def start(self, script):
        script.setdefault("cert_dir", self.cert_dir)
        path = os.path.join(self.tmp.name, "script.json")
        self.log_path = os.path.join(self.tmp.name, "log-%s.jsonl" % self.id().rsplit(".", 1)[-1])
        with open(path, "w") as f:
            json.dump(script, f)
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "zdm_sim.py"), "--script", path,
                                      "--log", self.log_path, "--exit-on-stdin-eof"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(self.stop)
        line = self.proc.stdout.readline().decode()
        self.assertTrue(line.startswith("ready "), line)
        self.ready = json.loads(line[6:])

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()

    def control(self, request):
        with socket.create_connection(("127.0.0.1", self.ready["control"]), timeout=5) as s:
            s.sendall((json.dumps(request) + "\n").encode())
            return json.loads(s.makefile().readline())

    def log(self, event=None):
        deadline = time.time() + 5
        while True:
            with open(self.log_path) as f:
                lines = [json.loads(line) for line in f if line.strip()]
            found = [x for x in lines if event is None or x["event"] == event]
            if found or time.time() > deadline:
                return found
            time.sleep(0.02)

    def connect(self, tls=True, cafile="root.pem", host="localhost"):
        raw = socket.create_connection(("127.0.0.1", self.ready["port"]), timeout=5)
        if not tls:
            return raw
        ctx = ssl.create_default_context(cafile=os.path.join(self.cert_dir, cafile))
        return ctx.wrap_socket(raw, server_hostname=host)

    @staticmethod
    def read_frame(sock):
        head = b""
        while len(head) < 12:
            chunk = sock.recv(12 - len(head))
            if not chunk:
                return None
            head += chunk
        sync, mtype, size = frames.decode_header(head)
        payload = b""
        while len(payload) < size:
            payload += sock.recv(size - len(payload))
        return sync, mtype, payload

    def test_tls_echo_and_log(self):
        self.start({"tls": {"name": "leaf"}, "on_frame": [{"type": 7, "actions": [{"echo": True}]}]})
        with self.connect() as s:
            s.sendall(frames.encode(frames.SYNC_FROM_CLIENT, 7, b"{}\0"))
            self.assertEqual(self.read_frame(s), (frames.SYNC_TO_CLIENT, 7, b"{}\0"))
        inbound = [x for x in self.log("frame") if x["dir"] == "in"]
        self.assertEqual(inbound[0]["type"], 7)
        self.assertEqual(inbound[0]["hex"], "7b7d00")
        self.assertTrue(self.log("tls")[0]["ok"])

    def test_refused_certificates_are_refused_by_a_strict_client(self):
        for name in ("expired", "selfsigned", "wronghost", "unknown"):
            with self.subTest(name=name):
                self.start({"tls": {"name": name}})
                with self.assertRaises(ssl.SSLCertVerificationError):
                    self.connect()
                self.stop()

    def test_on_connect_chunks_and_garbage(self):
        self.start({"on_connect": [{"send": {"type": 3, "text": "abc", "chunk": 1}},
                                   {"raw": "deadbeef"}]})
        with self.connect(tls=False) as s:
            self.assertEqual(self.read_frame(s), (frames.SYNC_TO_CLIENT, 3, b"abc"))
            self.assertEqual(s.recv(4), bytes.fromhex("deadbeef"))

    def test_bad_sync_and_oversize_close_the_connection(self):
        self.start({"max_payload": 16})
        with self.connect(tls=False) as s:
            s.sendall(frames.encode(0x12345678, 1, b"x"))
            self.assertEqual(s.recv(1), b"")
        self.assertEqual(self.log("bad_sync")[0]["sync"], 0x12345678)
        with self.connect(tls=False) as s:
            s.sendall(frames.encode(frames.SYNC_FROM_CLIENT, 1, b"", size=17))
            self.assertEqual(s.recv(1), b"")
        self.assertEqual(self.log("oversize")[0]["size"], 17)

    def test_control_sends_to_a_connection_and_changes_the_script(self):
        self.start({})
        with self.connect(tls=False) as s:
            deadline = time.time() + 5
            while not self.control({"cmd": "connections"})["connections"] and time.time() < deadline:
                time.sleep(0.02)
            reply = self.control({"cmd": "do", "actions": [{"send": {"type": 6, "hex": "0102"}}]})
            self.assertEqual(reply, {"ok": True, "count": 1})
            self.assertEqual(self.read_frame(s), (frames.SYNC_TO_CLIENT, 6, b"\x01\x02"))
            self.assertTrue(self.control({"cmd": "script", "script": {"handshake": "close"}})["ok"])
        with self.connect(tls=False) as s:
            self.assertEqual(s.recv(1), b"")
        self.assertFalse(self.control({"cmd": "nonsense"})["ok"])

    def test_stalled_handshake_sends_nothing(self):
        self.start({"tls": {"name": "leaf"}, "handshake": "stall"})
        with self.connect(tls=False) as s:
            s.settimeout(0.3)
            with self.assertRaises(socket.timeout):
                s.recv(1)


if __name__ == "__main__":
    unittest.main()
