#!/usr/bin/python3
"""Domain-manager simulator.

    zdm_sim.py --script SCRIPT.json [--log LOG.jsonl]

Prints one line "ready {...}" with the frame port, the control port and the certificate
directory once it listens, then serves until "quit" arrives on the control socket (or, with
--exit-on-stdin-eof, its standard input closes). See README.md for the script and the control commands.
"""

import argparse
import asyncio
import json
import os
import shutil
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zdmsim import certs  # noqa: E402
from zdmsim.control import ControlServer  # noqa: E402
from zdmsim.https import HttpsServer  # noqa: E402
from zdmsim.log import EventLog  # noqa: E402
from zdmsim.server import FrameServer  # noqa: E402


class Simulator:
    def __init__(self, script, log):
        self.script = script
        self.log = log
        self.frames = FrameServer(script, log)
        self.control = ControlServer(self)
        self.https = HttpsServer(script, log) if "https" in script else None
        self.done = asyncio.Event()
        self._own_cert_dir = None
        self.exit_on_stdin_eof = False

    def _resolve_tls(self):
        tls = self.script.get("tls")
        if not tls or "cert" in tls:
            return
        cert_dir = self.script.get("cert_dir")
        if not cert_dir:
            cert_dir = self._own_cert_dir = tempfile.mkdtemp(prefix="zdm-certs-")
            certs.make_cert_set(cert_dir)
            self.script["cert_dir"] = cert_dir
        name = tls.get("name", "leaf")
        tls["cert"] = os.path.join(cert_dir, name + "-chain.pem")
        tls["key"] = os.path.join(cert_dir, name + ".key")

    async def run(self):
        self._resolve_tls()
        await self.frames.start()
        await self.control.start(self.script.get("listen", "127.0.0.1"))
        if self.https:
            self.https.start(self.script.get("listen", "127.0.0.1"))
        self.log.write("listening", port=self.frames.port, control=self.control.port)
        ready = {"port": self.frames.port, "control": self.control.port, "pid": os.getpid(),
                 "cert_dir": self.script.get("cert_dir", ""), "https": self.https.port if self.https else 0}
        print("ready " + json.dumps(ready, separators=(",", ":")), flush=True)
        if self.exit_on_stdin_eof:
            loop = asyncio.get_running_loop()

            def watch_stdin():
                # Raw reads: a buffered reader's lock would stall the interpreter's exit.
                while os.read(0, 4096):
                    pass
                loop.call_soon_threadsafe(self.done.set)

            threading.Thread(target=watch_stdin, daemon=True).start()
        await self.done.wait()
        await self.frames.stop()
        await self.control.stop()
        if self.https:
            self.https.stop()
        self.log.write("quit")
        if self._own_cert_dir:
            shutil.rmtree(self._own_cert_dir, ignore_errors=True)

    def _targets(self, request):
        conns = self.frames.connections
        if "conn" in request:
            conn = conns.get(request["conn"])
            if conn is None:
                raise ValueError("no connection %r" % request["conn"])
            return [conn]
        return list(conns.values())

    async def command(self, request):
        cmd = request.get("cmd")
        if cmd == "ping":
            return {"ok": True}
        if cmd == "script":
            self.script.update(request.get("script", {}))
            return {"ok": True}
        if cmd == "connections":
            return {"ok": True, "connections": [{"conn": c.id, "peer": c.peer}
                                                for c in self.frames.connections.values()]}
        if cmd == "do":
            targets = self._targets(request)
            for conn in targets:
                await self.frames.run_actions(conn, request.get("actions", []))
            return {"ok": True, "count": len(targets)}
        if cmd in ("device", "sdp", "close_lookups", "lookups", "monitoring", "subscription_status"):
            return await self.frames.domain.command(self._targets(request), request)
        if cmd == "quit":
            self.done.set()
            return {"ok": True}
        raise ValueError("unknown command %r" % cmd)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--script", required=True, help="JSON script file")
    parser.add_argument("--log", help="JSON-lines log file")
    parser.add_argument("--exit-on-stdin-eof", action="store_true",
                        help="quit when standard input closes (the test that started it ended)")
    args = parser.parse_args()
    with open(args.script) as f:
        script = json.load(f)
    log = EventLog(args.log)
    try:
        sim = Simulator(script, log)
        sim.exit_on_stdin_eof = args.exit_on_stdin_eof
        asyncio.run(sim.run())
    finally:
        log.close()


if __name__ == "__main__":
    main()
