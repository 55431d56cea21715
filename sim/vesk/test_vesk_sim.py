"""The simulator process and its control socket."""

import json
import os
import socket
import subprocess
import tempfile
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import zgcp2  # noqa: E402


class ControlSocket(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="vesk sim test ")
        self.control = os.path.join(self.dir.name, "control")
        self.stderr = open(os.path.join(self.dir.name, "stderr"), "w+b")
        self.proc = subprocess.Popen(["/usr/bin/python3", "-B", os.path.join(HERE, "vesk_sim.py"),
                                      "--control", self.control, "--log", os.devnull],
                                     stdout=subprocess.PIPE, stderr=self.stderr)
        ready = self.proc.stdout.readline().split()
        self.assertEqual(ready[0], b"ready")
        self.port = int(ready[1])

    def tearDown(self):
        self.proc.kill()
        self.proc.wait(timeout=5)
        self.proc.stdout.close()
        self.stderr.close()
        self.dir.cleanup()

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(10)
        s.connect(self.control)
        return s

    def test_a_client_gone_before_its_reply_leaves_the_simulator_running(self):
        # A client that gave up waiting: the reply meets a socket that reads no more.
        gone = self.connect()
        gone.shutdown(socket.SHUT_RD)
        gone.sendall(b'{"cmd": "stats"}\n')
        with self.connect() as ctl, ctl.makefile("rb") as f:
            ctl.sendall(b'{"cmd": "stats"}\n')
            self.assertTrue(json.loads(f.readline())["ok"])
        gone.close()
        self.assertIsNone(self.proc.poll())

    def test_a_command_that_fails_is_not_taken_for_a_client_gone(self):
        # A connected module client, then a raw datagram too long for UDP: the send fails in the
        # command, and the simulator ends with that cause instead of dropping the control client.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.settimeout(10)
            w = zgcp2.Writer()
            zgcp2.write_process(w, {"name": "test", "pid": 1})
            udp.sendto(zgcp2.datagram(zgcp2.Head(opcode=zgcp2.OP_CONNECT), w.buf), ("127.0.0.1", self.port))
            self.assertEqual(zgcp2.Head.unpack(udp.recv(65536)).status, zgcp2.ST_RESPONSE)
            with self.connect() as ctl, ctl.makefile("rb") as f:
                ctl.sendall(json.dumps({"cmd": "raw", "hex": "00" * 70000}).encode() + b"\n")
                self.assertEqual(f.readline(), b"")
        self.assertNotEqual(self.proc.wait(timeout=10), 0)
        self.stderr.seek(0)
        self.assertIn(b"Message too long", self.stderr.read())


if __name__ == "__main__":
    unittest.main()
