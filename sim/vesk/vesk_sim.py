#!/usr/bin/python3
"""Stand-in for the module's platform-configuration service: zgcp2 over UDP on 127.0.0.1.

Scripted by one JSON description (see README.md); driven at run time through JSON lines on a control
socket; logs one JSON line per datagram. Prints "ready <udp-port>" once it listens."""

import argparse
import json
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zgcp2  # noqa: E402

DEFAULT_SCRIPT = {
    "info": {"major": 1, "minor": 2, "patch": 3, "max_networks": 2},
    "options": [
        {"name": "eth0", "mac": "001dc1000001"},
        {"name": "eth1", "mac": "001dc1000002"},
    ],
    "state": {"status": 1, "device_name": "module-1",
              "current": [{"name": "eth0", "mac": "001dc1000001"}], "processes": []},
    "apply_delay": 0.2,      # seconds from SET_CONFIG to the applied state
    "max_clients": 4,
    "faults": {},
}


class Sim:
    def __init__(self, script, port, control_path, log):
        self.script = script
        self.log = log
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", port))
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # for "from another port"
        self.other.bind(("127.0.0.1", 0))
        self.ctl = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.ctl.bind(control_path)
        self.ctl.listen(4)
        self.ctl_conns = {}
        self.clients = {}  # addr -> {"seq": n}
        self.timers = []   # (due, fn)
        self.counts = {"in": 0, "out": 0, "keepalives": 0, "set_config": 0, "connects": 0}
        self.last_set_config = None
        self.seq = 0

    # ---- logging ----
    def record(self, direction, peer, data, note=""):
        entry = {"time": round(time.time(), 6), "dir": direction, "peer": "%s:%d" % peer,
                 "len": len(data), "hex": data.hex(), "note": note}
        if len(data) >= zgcp2.HEAD_SIZE:
            h = zgcp2.Head.unpack(data)
            entry.update({"version": h.version, "size": h.size, "seqnum": h.seqnum,
                          "opcode": h.opcode, "status": h.status, "client_port": h.port})
        self.log.write(json.dumps(entry) + "\n")
        self.log.flush()

    def send(self, addr, data, note=""):
        faults = self.script.get("faults", {})
        if faults.get("silent"):
            self.record("drop", addr, data, "silent")
            return
        if faults.get("short"):
            data = data[:19]
            note = "short"
        elif faults.get("wrong_size"):
            data = data + b"\0\0\0\0"
            note = "wrong_size"
        sock = self.other if faults.get("other_port") else self.udp
        sock.sendto(data, addr)
        self.counts["out"] += 1
        self.record("out", addr, data, note)

    def event(self, addr, opcode, payload):
        h = zgcp2.Head(seqnum=self.seq, opcode=opcode, status=zgcp2.ST_EVENT)
        self.seq = (self.seq + 1) & 0xFFFF
        self.send(addr, zgcp2.datagram(h, payload))

    def options_payload(self):
        w = zgcp2.Writer()
        zgcp2.write_options(w, self.script["options"])
        return w.buf

    def state_payload(self):
        w = zgcp2.Writer()
        zgcp2.write_state(w, self.script["state"])
        return w.buf

    def broadcast_state(self):
        for addr in list(self.clients):
            self.event(addr, zgcp2.OP_STATE_EVENT, self.state_payload())

    def broadcast_options(self):
        for addr in list(self.clients):
            self.event(addr, zgcp2.OP_OPTIONS_EVENT, self.options_payload())

    # ---- requests ----
    def respond(self, addr, req, status, payload=b""):
        h = zgcp2.Head(version=req.version, seqnum=req.seqnum, opcode=req.opcode, status=status,
                       port=req.port, device_id=req.device_id)
        self.send(addr, zgcp2.datagram(h, payload))

    def on_datagram(self, data, addr):
        self.counts["in"] += 1
        try:
            req = zgcp2.Head.unpack(data)
        except ValueError:
            self.record("in", addr, data, "client fault: short")
            return
        if req.size != len(data):
            self.record("in", addr, data, "client fault: size field %d" % req.size)
            return
        payload = data[zgcp2.HEAD_SIZE:]
        faults = self.script.get("faults", {})
        if req.opcode == zgcp2.OP_NULL:
            self.counts["keepalives"] += 1
            self.record("in", addr, data, "keepalive")
            self.respond(addr, req, zgcp2.ST_RESPONSE)
        elif req.opcode == zgcp2.OP_CONNECT:
            self.counts["connects"] += 1
            hello = {}
            try:
                hello = zgcp2.read_process(zgcp2.Reader(payload), 0)
            except ValueError as e:
                self.record("in", addr, data, "client fault: %s" % e)
                self.respond(addr, req, 0x101)
                return
            self.record("in", addr, data, "connect %s" % json.dumps(hello))
            refuse = faults.get("refuse_connect")
            if refuse or (addr not in self.clients and len(self.clients) >= self.script.get("max_clients", 4)):
                self.respond(addr, req, refuse or 0x82)
                return
            self.clients[addr] = {"hello": hello}
            w = zgcp2.Writer()
            zgcp2.write_info(w, self.script["info"])
            self.respond(addr, req, zgcp2.ST_RESPONSE, w.buf)
            if not faults.get("no_events"):
                self.event(addr, zgcp2.OP_OPTIONS_EVENT, self.options_payload())
                self.event(addr, zgcp2.OP_STATE_EVENT, self.state_payload())
        elif req.opcode == zgcp2.OP_DISCONNECT:
            self.record("in", addr, data, "disconnect")
            self.clients.pop(addr, None)
            self.respond(addr, req, zgcp2.ST_RESPONSE)
        elif req.opcode == zgcp2.OP_SET_CONFIG:
            self.counts["set_config"] += 1
            if addr not in self.clients:
                self.record("in", addr, data, "not connected")
                self.respond(addr, req, zgcp2.ST_REQUEST | 0x81)
                return
            try:
                request = zgcp2.read_set_config(zgcp2.Reader(payload))
            except ValueError as e:
                self.record("in", addr, data, "client fault: %s" % e)
                self.respond(addr, req, 0x101)
                return
            self.last_set_config = request
            if faults.get("drop_set_config"):
                self.record("drop", addr, data, "set_config %s" % json.dumps(request))
                return
            self.record("in", addr, data, "set_config %s" % json.dumps(request))
            status = faults.get("set_config_status", zgcp2.ST_RESPONSE)
            state = self.script["state"]
            if status == zgcp2.ST_RESPONSE and "config" in request:
                if request["config"] != state.get("current"):
                    state["status"] = 2
                    state["pending"] = request["config"]
                    self.timers.append((time.monotonic() + self.script.get("apply_delay", 0.2), self.apply))
            w = zgcp2.Writer()
            zgcp2.write_state(w, state)
            self.respond(addr, req, status, w.buf)
        else:
            self.record("in", addr, data, "unknown opcode")
            self.respond(addr, req, 0x31)

    def apply(self):
        state = self.script["state"]
        if state.get("status") == 2:
            state["current"] = state.pop("pending", [])
            state["status"] = 1
            self.broadcast_state()

    # ---- control socket ----
    def on_control(self, conn, line):
        try:
            cmd = json.loads(line)
        except ValueError:
            return {"ok": False, "error": "bad json"}
        op = cmd.get("cmd")
        if op == "patch":
            for key, value in cmd.get("script", {}).items():
                self.script[key] = value
            if cmd.get("announce"):
                self.broadcast_options()
                self.broadcast_state()
            return {"ok": True}
        if op == "faults":
            self.script["faults"] = cmd.get("faults", {})
            return {"ok": True}
        if op == "send_options":
            self.broadcast_options()
            return {"ok": True}
        if op == "send_state":
            self.broadcast_state()
            return {"ok": True}
        if op == "raw":
            for addr in list(self.clients):
                data = bytes.fromhex(cmd.get("hex", ""))
                (self.other if cmd.get("other_port") else self.udp).sendto(data, addr)
                self.record("out", addr, data, "raw")
            return {"ok": True}
        if op == "stats":
            return {"ok": True, "counts": self.counts, "clients": len(self.clients),
                    "last_set_config": self.last_set_config, "state": self.script["state"]}
        if op == "quit":
            raise SystemExit(0)
        return {"ok": False, "error": "unknown command"}

    def run(self):
        print("ready %d" % self.udp.getsockname()[1], flush=True)
        bufs = {}
        while True:
            now = time.monotonic()
            due = [t for t in self.timers if t[0] <= now]
            self.timers = [t for t in self.timers if t[0] > now]
            for _, fn in due:
                fn()
            wait = min([t[0] for t in self.timers], default=now + 0.5) - now
            socks = [self.udp, self.other, self.ctl] + list(self.ctl_conns)
            ready, _, _ = select.select(socks, [], [], max(0.0, min(wait, 0.5)))
            for s in ready:
                if s is self.udp:
                    data, addr = s.recvfrom(65536)
                    self.on_datagram(data, addr)
                elif s is self.other:
                    s.recvfrom(65536)
                elif s is self.ctl:
                    conn, _ = s.accept()
                    self.ctl_conns[conn] = True
                    bufs[conn] = b""
                else:
                    # A client that gave up waiting and went loses its connection, the simulator
                    # stays; an error of the command itself is no such loss and ends the simulator.
                    try:
                        chunk = s.recv(65536)
                    except OSError:
                        chunk = b""
                    bufs[s] += chunk
                    while chunk and b"\n" in bufs[s]:
                        line, bufs[s] = bufs[s].split(b"\n", 1)
                        reply = self.on_control(s, line.decode("utf-8", "replace"))
                        try:
                            s.sendall((json.dumps(reply) + "\n").encode())
                        except OSError:
                            chunk = b""
                    if not chunk:
                        del self.ctl_conns[s]
                        bufs.pop(s, None)
                        s.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--script", help="JSON description (defaults built in)")
    ap.add_argument("--control", required=True, help="path of the control socket")
    ap.add_argument("--log", help="JSON-lines log file (default: standard error)")
    args = ap.parse_args()
    script = json.loads(json.dumps(DEFAULT_SCRIPT))
    if args.script:
        with open(args.script) as f:
            script.update(json.load(f))
    log = open(args.log, "a") if args.log else sys.stderr
    sim = Sim(script, args.port, args.control, log)
    try:
        sim.run()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        try:
            os.unlink(args.control)
        except OSError:
            pass


if __name__ == "__main__":
    main()
