"""The HTTPS side of the domain manager: the identify, login and endpoints requests, answered from
the script's "https" section and logged with method, path and body.

The section is read afresh for every connection and request, so a "script" control command that
replaces it changes the certificate, the handshake mode and the answers from the next request on.
Runs on threads of its own beside the simulator's asyncio loop (one thread per connection).
"""

import json
import os
import shutil
import socket
import ssl
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import certs

# Request bodies above this are answered 413 unread; the login client sends a few hundred bytes.
MAX_REQUEST_BODY = 1 << 20


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zdm-sim"

    def log_message(self, format, *args):  # the JSON log is the record
        pass

    def do_GET(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def do_PUT(self):
        self._serve()

    def do_DELETE(self):
        self._serve()

    def _serve(self):
        server = self.server
        conn = getattr(self.connection, "zdm_conn", 0)
        length = self.headers.get("Content-Length")
        try:
            length = int(length) if length is not None else 0
        except ValueError:
            length = -1
        if length < 0 or length > MAX_REQUEST_BODY:
            server.log.write("https_request", conn=conn, method=self.command, path=self.path,
                             host=self.headers.get("Host", ""), error="body length %r" % length)
            self._answer(conn, {"status": 413, "text": ""})
            return
        body = self.rfile.read(length) if length else b""
        server.log.write("https_request", conn=conn, method=self.command, path=self.path,
                         host=self.headers.get("Host", ""),
                         content_type=self.headers.get("Content-Type", ""),
                         body=body.decode("utf-8", errors="replace"))
        section = server.section()
        route = self.path.split("?", 1)[0]
        answer = section.get("routes", {}).get(self.command + " " + route)
        if answer is None:
            answer = section.get("default", {"status": 404, "text": ""})
        self._answer(conn, answer)

    def _answer(self, conn, answer):
        delay = answer.get("delay", 0)
        if delay and self.server.stopping.wait(delay):
            self.close_connection = True
            return
        if answer.get("drop"):
            self.server.log.write("https_drop", conn=conn)
            self.close_connection = True
            return
        if "json" in answer:
            data = json.dumps(answer["json"]).encode()
            ctype = "application/json"
        else:
            data = answer.get("text", "").encode()
            ctype = "text/plain"
        # Trailing blanks make large bodies without a large script (JSON stays valid).
        data += b" " * answer.get("pad", 0)
        status = answer.get("status", 200)
        self.send_response(status)
        self.send_header("Content-Type", answer.get("content_type", ctype))
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True
        self.server.log.write("https_response", conn=conn, status=status, size=len(data))


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, owner, address):
        self.owner = owner
        self.log = owner.log
        self.stopping = owner.stopping
        super().__init__(address, _Handler)

    def section(self):
        return self.owner.section()

    def finish_request(self, request, client_address):
        # Runs on the connection's own thread: the handshake is played here, with the
        # certificate the script names at this moment.
        owner = self.owner
        conn = owner.next_conn()
        self.log.write("https_accept", conn=conn, peer="%s:%d" % client_address[:2])
        section = self.section()
        mode = section.get("handshake", "normal")
        if mode == "close":
            self.log.write("https_close", conn=conn, reason="handshake close")
            return
        if mode == "stall":
            self.stopping.wait()
            self.log.write("https_close", conn=conn, reason="stalled connection dropped")
            return
        request.settimeout(10)
        try:
            tls = request = owner.context().wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self.log.write("https_tls", conn=conn, ok=False, error=str(e))
            return
        self.log.write("https_tls", conn=conn, ok=True, version=tls.version())
        tls.zdm_conn = conn
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except (ssl.SSLError, OSError) as e:
            self.log.write("https_close", conn=conn, reason="error: %s" % e)
            return
        self.log.write("https_close", conn=conn, reason="done")

    def shutdown_request(self, request):
        try:
            request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        request.close()


class HttpsServer:
    """Started by the simulator when its script has an "https" section."""

    def __init__(self, script, log):
        self.script = script
        self.log = log
        self.stopping = threading.Event()
        self.port = 0
        self._server = None
        self._thread = None
        self._own_cert_dir = None
        self._contexts = {}
        self._lock = threading.Lock()
        self._conn = 0

    def section(self):
        return self.script.get("https") or {}

    def next_conn(self):
        with self._lock:
            self._conn += 1
            return self._conn

    def _cert_dir(self):
        cert_dir = self.script.get("cert_dir")
        if not cert_dir:
            cert_dir = self._own_cert_dir = tempfile.mkdtemp(prefix="zdm-certs-")
            certs.make_cert_set(cert_dir)
            self.script["cert_dir"] = cert_dir
        return cert_dir

    def _paths(self):
        tls = self.section().get("tls") or {"name": "leaf"}
        if "cert" in tls:
            return tls["cert"], tls["key"]
        name = tls.get("name", "leaf")
        d = self._cert_dir()
        return os.path.join(d, name + "-chain.pem"), os.path.join(d, name + ".key")

    def context(self):
        paths = self._paths()
        with self._lock:
            ctx = self._contexts.get(paths)
            if ctx is None:
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                ctx.load_cert_chain(*paths)
                ctx.sni_callback = lambda sslobj, name, c: self.log.write("server_name", side="https", name=name) and None
                self._contexts[paths] = ctx
            return ctx

    def start(self, host):
        self._paths()  # makes the certificate set before the ready line names it
        self._server = _Server(self, (host, self.section().get("port", 0)))
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.1},
                                        daemon=True)
        self._thread.start()
        self.log.write("https_listening", port=self.port)

    def stop(self):
        self.stopping.set()
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join(timeout=5)
        if self._own_cert_dir:
            shutil.rmtree(self._own_cert_dir, ignore_errors=True)
