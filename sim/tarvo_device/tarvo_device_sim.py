#!/usr/bin/python3
"""Tarvo device simulator: routing-control responders over UDP and UNIX datagram sockets.

    tarvo_device_sim.py --description FILE [--control PATH] [--log PATH] [--avahi-dir DIR]

FILE holds {"devices": [...]} (see README.md). Once every socket is bound, one JSON line
{"ready": true, ...} on standard output names the control socket and each device's port and path.
The control socket speaks JSON lines: one command object per line, one reply object per line.
"""

import argparse
import heapq
import json
import os
import selectors
import signal
import socket
import sys
import time
from xml.sax.saxutils import escape

import zrcp_wire as w
from device_model import Device, num


# Where the local routing engine listens on a board.
DEFAULT_ENGINE_PATH = "/var/run/tarvo/zrcp"


class SimDevice:
    """A device with its sockets and its scripted faults."""

    def __init__(self, sim, desc, bind):
        self.sim = sim
        self.model = Device(desc)
        self.faults = []
        self.alt = {}
        self.udp = None
        self.unix = None
        self.unix_path = DEFAULT_ENGINE_PATH if desc.get("unix") == "default" else desc.get("unix")
        if desc.get("udp", True):
            self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.udp.bind((desc.get("addr", bind), int(desc.get("port", 0))))
            self.udp.setblocking(False)
        if self.unix_path:
            if os.path.exists(self.unix_path):
                os.unlink(self.unix_path)
            self.unix = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            self.unix.bind(self.unix_path)
            self.unix.setblocking(False)

    def sockets(self):
        return [s for s in (self.udp, self.unix) if s is not None]

    def info(self):
        out = {"name": self.model.name}
        if self.udp:
            out["addr"], out["port"] = self.udp.getsockname()
        if self.unix_path:
            out["unix"] = self.unix_path
        return out

    def remove_unix(self):
        if self.unix_path and os.path.exists(self.unix_path):
            os.unlink(self.unix_path)
            return True
        return False

    def take_fault(self, opcode):
        n = self.model.requests
        for rule in self.faults:
            m = rule.get("match", {})
            if "opcode" in m and num(m["opcode"]) != opcode:
                continue
            if "request" in m and num(m["request"]) != n:
                continue
            count = rule.get("count", 1)
            if count == 0:
                continue
            if count > 0:
                rule["count"] = count - 1
            return rule.get("action", {})
        return None

    def alt_socket(self, action, family):
        """The socket an answer goes out on when it must come from another port or address."""
        if family == socket.AF_UNIX:
            path = self.unix_path + ".alt"
            if "unix" not in self.alt:
                if os.path.exists(path):
                    os.unlink(path)
                s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
                s.bind(path)
                self.alt["unix"] = s
            return self.alt["unix"]
        addr = action.get("from_addr", self.udp.getsockname()[0])
        if addr not in self.alt:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                s.bind((addr, 0))
            except OSError as e:
                s.close()
                raise OSError(e.errno, "cannot answer from %s: %s" % (addr, e.strerror)) from None
            self.alt[addr] = s
        return self.alt[addr]

    def close(self):
        for s in self.sockets() + list(self.alt.values()):
            s.close()
        self.remove_unix()
        alt = (self.unix_path or "") + ".alt"
        if self.unix_path and os.path.exists(alt):
            os.unlink(alt)


# Records kept in memory for the "log" command; the oldest half goes when it is full.
LOG_KEEP = 200000


def rendered(rec):
    if isinstance(rec.get("hex"), bytes):
        rec = dict(rec, hex=rec["hex"].hex())
    return rec


def head_fields(data):
    if len(data) < 10:
        return {}
    h = w.unpack_head(data)
    return {"vers": h["vers"], "seq": h["seq"], "op": h["opcode"], "status": h["status"]}


# How each action's value is read when it plays: checked when the fault is queued, so that a
# fault the simulator cannot play is refused on the control socket instead of failing a datagram.
ACTION_VALUES = {
    "raw": bytes.fromhex, "raw_body": bytes.fromhex, "status": num, "seqnum": num, "seq_delta": num,
    "record_id": num, "truncate": num, "truncate_to": num, "delay_ms": float, "duplicate": int,
    "page": lambda ids: [num(i) for i in ids],
}


def check_action(action):
    if not isinstance(action, dict):
        raise ValueError("a fault's action is an object")
    for key, read in ACTION_VALUES.items():
        if key in action:
            try:
                read(action[key])
            except (TypeError, ValueError) as e:
                raise ValueError("fault action %s: %s" % (key, e)) from None


def apply_action(answer, action):
    """Rewrites an answer as a scripted fault asks."""
    if "raw" in action:
        return bytes.fromhex(action["raw"])
    if answer is None:
        return None
    b = bytearray(answer)
    if "raw_body" in action:
        del b[10:]
        b += bytes.fromhex(action["raw_body"])
        b[2:4] = len(b).to_bytes(2, "big")
    if "status" in action:
        status = num(action["status"])
        body = action.get("body", "keep" if status == w.SUCCESS or status & w.FLAG_WARN else "empty")
        if body == "empty":
            del b[10:]
            b[2:4] = (10).to_bytes(2, "big")
        b[8:10] = status.to_bytes(2, "big")
    if "seqnum" in action:
        b[4:6] = (num(action["seqnum"]) & 0xFFFF).to_bytes(2, "big")
    if "seq_delta" in action:
        seq = (int.from_bytes(b[4:6], "big") + num(action["seq_delta"])) & 0xFFFF
        b[4:6] = seq.to_bytes(2, "big")
    if "truncate" in action or "truncate_to" in action:
        cut = num(action["truncate_to"]) if "truncate_to" in action else len(b) - num(action["truncate"])
        cut = max(10, cut)
        del b[cut:]
        if action.get("fix_size", True):
            b[2:4] = len(b).to_bytes(2, "big")
    return bytes(b)


class Simulator:
    def __init__(self, desc, control_path=None, log_path=None, avahi_dir=None):
        self.sel = selectors.DefaultSelector()
        self.timers = []
        self.log = []
        self.log_base = 0
        self.log_file = open(log_path, "a", buffering=1) if log_path else None
        self.devices = []
        self.running = True
        self.control_path = control_path
        self.clients = {}
        bind = desc.get("bind", "127.0.0.1")
        for d in desc.get("devices", []):
            self.add_device(d, bind)
        self.control = None
        if control_path:
            if os.path.exists(control_path):
                os.unlink(control_path)
            self.control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.control.bind(control_path)
            self.control.listen(8)
            self.control.setblocking(False)
            self.sel.register(self.control, selectors.EVENT_READ, ("accept", None))
        if avahi_dir:
            self.write_services(avahi_dir)

    def add_device(self, d, bind):
        dev = SimDevice(self, d, bind)
        self.devices.append(dev)
        for s in dev.sockets():
            self.sel.register(s, selectors.EVENT_READ, ("device", dev))
        return dev

    def device(self, name):
        for dev in self.devices:
            if name is None or dev.model.name == name or dev.info().get("name") == name:
                return dev
        for dev in self.devices:
            if name == dev.model.d.get("default_name"):
                return dev
        raise KeyError("no device %r" % name)

    def write_services(self, directory):
        for dev in self.devices:
            if not dev.udp:
                continue
            m = dev.model
            txt = ["zrcp_vers=%s" % w.version_text(m.version),
                   "router_vers=%s" % ".".join(str((m.d["router_version"] >> s) & 0xFF) for s in (24, 16, 8))]
            if m.d.get("safe"):
                txt.append("safe=%s" % m.d["safe"])
            records = "".join("<txt-record>%s</txt-record>" % escape(t) for t in txt)
            xml = ('<?xml version="1.0" standalone="no"?>\n'
                   '<!DOCTYPE service-group SYSTEM "avahi-service.dtd">\n'
                   '<service-group><name>%s</name><service><type>_davoruzi-zrc._udp</type>'
                   '<port>%d</port>%s</service></service-group>\n'
                   % (escape(m.name), dev.udp.getsockname()[1], records))
            with open(os.path.join(directory, "%s.service" % m.name), "w") as f:
                f.write(xml)

    def record(self, rec):
        rec["t"] = time.time()
        rec["n"] = self.log_base + len(self.log)
        self.log.append(rec)
        if len(self.log) > LOG_KEEP:
            drop = len(self.log) - LOG_KEEP // 2
            del self.log[:drop]
            self.log_base += drop
        if self.log_file:
            self.log_file.write(json.dumps(rendered(rec)) + "\n")

    def log_datagram(self, dev, direction, peer, data, **extra):
        # the bytes are turned into hex only when the record is read or written out
        rec = {"dev": dev.model.name, "dir": direction, "peer": peer, "len": len(data), "hex": data}
        rec.update(head_fields(data))
        rec.update(extra)
        self.record(rec)

    # -- devices -------------------------------------------------------------------------------

    def on_datagram(self, dev, sock):
        try:
            data, peer = sock.recvfrom(65536)
        except (BlockingIOError, InterruptedError):
            return
        peer_text = "%s:%d" % peer if isinstance(peer, tuple) else (peer or "")
        dev.model.requests += 1
        self.log_datagram(dev, "in", peer_text, data, request=dev.model.requests)
        opcode = w.unpack_head(data)["opcode"] if len(data) >= 10 else None
        action = dev.take_fault(opcode)
        if action is not None:
            self.record({"dev": dev.model.name, "event": "fault", "action": action,
                         "request": dev.model.requests})
        action = action or {}
        if action.get("remove_unix"):
            dev.remove_unix()
        if action.get("drop") or action.get("remove_unix"):
            return
        try:
            self.play(dev, sock, data, peer, peer_text, action)
        except Exception as e:  # one request that cannot be answered never ends every device
            self.record({"dev": dev.model.name, "event": "error", "error": "%s: %s" % (type(e).__name__, e),
                         "request": dev.model.requests, **head_fields(data)})

    def play(self, dev, sock, data, peer, peer_text, action):
        """Answers one request as the device and its scripted fault make it."""
        answer, notes = (None, {}) if "raw" in action else dev.model.answer(data, action)
        if "client_fault" in notes:
            self.record({"dev": dev.model.name, "event": "client fault", "peer": peer_text,
                         "reason": notes["client_fault"], "request": dev.model.requests,
                         **head_fields(data)})
        for key in ("softlimit", "logged", "refused", "unknown_opcode"):
            if key in notes:
                self.record({"dev": dev.model.name, "event": key, "detail": notes[key],
                             **head_fields(data)})
        answer = apply_action(answer, action)
        if answer is None:
            return
        if not peer:
            self.record({"dev": dev.model.name, "event": "client fault",
                         "reason": "sender has no address to answer", **head_fields(data)})
            return
        out = dev.alt_socket(action, sock.family) if ("from_port" in action or "from_addr" in action) else sock
        copies = 1 + int(action.get("duplicate", 0))
        delay = float(action.get("delay_ms", 0)) / 1000.0
        for _ in range(copies):
            if delay > 0:
                heapq.heappush(self.timers, (time.monotonic() + delay, id(answer) + _, dev, out, answer, peer))
            else:
                self.send(dev, out, answer, peer)

    def send(self, dev, sock, data, peer):
        try:
            sock.sendto(data, peer)
        except OSError as e:
            self.record({"dev": dev.model.name, "event": "send failed", "error": str(e)})
            return
        peer_text = "%s:%d" % peer if isinstance(peer, tuple) else peer
        name = sock.getsockname()
        src = "%s:%d" % name if isinstance(name, tuple) else name
        self.log_datagram(dev, "out", peer_text, data, src=src)

    # -- control -------------------------------------------------------------------------------

    def command(self, cmd):
        op = cmd.get("cmd")
        if op == "ping":
            return {}
        if op == "devices":
            return {"devices": [d.info() for d in self.devices]}
        if op == "quit":
            self.running = False
            return {}
        if op == "log":
            since = max(0, int(cmd.get("since", 0)) - self.log_base)
            recs = self.log[since:]
            if "dev" in cmd:
                recs = [r for r in recs if r.get("dev") == cmd["dev"]]
            return {"records": [rendered(r) for r in recs], "next": self.log_base + len(self.log)}
        if op == "add_device":
            dev = self.add_device(cmd["device"], cmd.get("bind", "127.0.0.1"))
            return {"device": dev.info()}
        dev = self.device(cmd.get("device"))
        if op == "state":
            return {"state": dev.model.d, "requests": dev.model.requests}
        if op == "patch":
            dev.model.patch(cmd.get("set", {}))
            return {"state": dev.model.d}
        if op == "fault":
            rule = {"match": cmd.get("match", {}), "action": cmd.get("action", {}),
                    "count": int(cmd.get("count", 1))}
            check_action(rule["action"])
            dev.faults.append(rule)
            return {"faults": len(dev.faults)}
        if op == "clear_faults":
            dev.faults = []
            return {}
        if op == "remove_unix":
            return {"removed": dev.remove_unix()}
        raise ValueError("unknown command %r" % op)

    def on_control(self, conn):
        try:
            chunk = conn.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            chunk = b""
        if not chunk:
            self.drop_control(conn)
            return
        buf = self.clients[conn] + chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            if not line.strip():
                continue
            try:
                reply = self.command(json.loads(line))
                reply["ok"] = True
            except Exception as e:
                reply = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
            try:
                conn.setblocking(True)
                conn.sendall((json.dumps(reply) + "\n").encode())
                conn.setblocking(False)
            except OSError:
                # The client gave up waiting and went: its connection goes, the simulator stays.
                self.drop_control(conn)
                return
        self.clients[conn] = buf

    def drop_control(self, conn):
        self.sel.unregister(conn)
        self.clients.pop(conn, None)
        conn.close()

    def run(self, ready_out=sys.stdout):
        ready = {"ready": True, "pid": os.getpid(), "control": self.control_path,
                 "devices": [d.info() for d in self.devices]}
        ready_out.write(json.dumps(ready) + "\n")
        ready_out.flush()
        while self.running:
            timeout = None
            if self.timers:
                timeout = max(0.0, self.timers[0][0] - time.monotonic())
            for key, _ in self.sel.select(timeout):
                kind, dev = key.data
                if kind == "accept":
                    try:
                        conn, _ = self.control.accept()
                    except BlockingIOError:
                        continue
                    conn.setblocking(False)
                    self.clients[conn] = b""
                    self.sel.register(conn, selectors.EVENT_READ, ("control", None))
                elif kind == "control":
                    self.on_control(key.fileobj)
                else:
                    self.on_datagram(dev, key.fileobj)
            now = time.monotonic()
            while self.timers and self.timers[0][0] <= now:
                _, _, dev, sock, data, peer = heapq.heappop(self.timers)
                self.send(dev, sock, data, peer)
        self.close()

    def close(self):
        for dev in self.devices:
            dev.close()
        if self.control:
            self.control.close()
            if os.path.exists(self.control_path):
                os.unlink(self.control_path)
        if self.log_file:
            self.log_file.close()


def main(argv=None):
    ap = argparse.ArgumentParser(description="Tarvo device simulator")
    ap.add_argument("--description", required=True, help="JSON description file, or - for stdin")
    ap.add_argument("--control", help="path of the JSON-lines control socket")
    ap.add_argument("--log", help="JSON-lines log file (one record per datagram)")
    ap.add_argument("--avahi-dir", help="write a _davoruzi-zrc._udp service file per device here")
    args = ap.parse_args(argv)
    if args.description == "-":
        desc = json.load(sys.stdin)
    else:
        with open(args.description) as f:
            desc = json.load(f)
    sim = Simulator(desc, args.control, args.log, args.avahi_dir)

    def stop(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    try:
        sim.run()
    except KeyboardInterrupt:
        sim.close()


if __name__ == "__main__":
    main()
