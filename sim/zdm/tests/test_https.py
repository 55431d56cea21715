"""Checks the simulator's HTTPS side with the standard library's own HTTPS client."""

import http.client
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

from zdmsim import certs  # noqa: E402


class Https(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.cert_dir = certs.make_cert_set(os.path.join(cls.tmp.name, "certs"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def start(self, https):
        script = {"cert_dir": self.cert_dir, "https": https}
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
        self.assertNotEqual(self.ready["https"], 0)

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

    def log(self, event):
        deadline = time.time() + 5
        while True:
            with open(self.log_path) as f:
                found = [x for x in map(json.loads, filter(str.strip, f)) if x["event"] == event]
            if found or time.time() > deadline:
                return found
            time.sleep(0.02)

    def request(self, method, path, body=None, timeout=5):
        ctx = ssl.create_default_context(cafile=os.path.join(self.cert_dir, "root.pem"))
        c = http.client.HTTPSConnection("localhost", self.ready["https"], context=ctx, timeout=timeout)
        try:
            headers = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
            c.request(method, path, body=body, headers=headers)
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()

    def test_routes_answer_and_requests_are_logged(self):
        self.start({"routes": {"GET /zapi": {"json": ["v3", "v2"]},
                               "POST /zapi/v2/login": {"status": 401, "text": "no"}}})
        self.assertEqual(self.request("GET", "/zapi"), (200, b'["v3", "v2"]'))
        self.assertEqual(self.request("POST", "/zapi/v2/login", "username=a%20b&password=p%26q"), (401, b"no"))
        self.assertEqual(self.request("GET", "/zapi/v2/endpoints?x=1"), (404, b""))
        reqs = self.log("https_request")
        self.assertEqual([(r["method"], r["path"]) for r in reqs],
                         [("GET", "/zapi"), ("POST", "/zapi/v2/login"), ("GET", "/zapi/v2/endpoints?x=1")])
        self.assertEqual(reqs[1]["body"], "username=a%20b&password=p%26q")
        self.assertEqual(reqs[0]["host"], "localhost:%d" % self.ready["https"])
        self.assertEqual([r["status"] for r in self.log("https_response")], [200, 401, 404])

    def test_script_command_replaces_certificate_and_answers(self):
        self.start({"routes": {"GET /zapi": {"json": ["v2"]}}})
        self.assertEqual(self.request("GET", "/zapi")[0], 200)
        self.assertTrue(self.control({"cmd": "script", "script": {"https": {
            "tls": {"name": "unknown"}, "routes": {"GET /zapi": {"status": 500, "text": "x"}}}}})["ok"])
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.request("GET", "/zapi")
        ctx = ssl.create_default_context(cafile=os.path.join(self.cert_dir, "otherroot.pem"))
        c = http.client.HTTPSConnection("localhost", self.ready["https"], context=ctx, timeout=5)
        c.request("GET", "/zapi")
        self.assertEqual(c.getresponse().status, 500)
        c.close()

    def test_delay_and_stalled_handshake(self):
        self.start({"routes": {"GET /zapi": {"json": [], "delay": 0.3}}})
        t = time.monotonic()
        self.assertEqual(self.request("GET", "/zapi")[0], 200)
        self.assertGreaterEqual(time.monotonic() - t, 0.3)
        self.control({"cmd": "script", "script": {"https": {"handshake": "stall"}}})
        with self.assertRaises((socket.timeout, TimeoutError)):
            self.request("GET", "/zapi", timeout=0.3)
        self.assertEqual(len(self.log("https_accept")), 2)


if __name__ == "__main__":
    unittest.main()
