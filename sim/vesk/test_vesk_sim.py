"""The simulator process and its control socket."""

import json
import os
import socket
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class ControlSocket(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="vesk sim test ")
        self.control = os.path.join(self.dir.name, "control")
        self.proc = subprocess.Popen(["/usr/bin/python3", "-B", os.path.join(HERE, "vesk_sim.py"),
                                      "--control", self.control, "--log", os.devnull],
                                     stdout=subprocess.PIPE)
        self.assertTrue(self.proc.stdout.readline().startswith(b"ready "))

    def tearDown(self):
        self.proc.kill()
        self.proc.wait(timeout=5)
        self.proc.stdout.close()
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


if __name__ == "__main__":
    unittest.main()
