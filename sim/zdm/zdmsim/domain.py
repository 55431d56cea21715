"""The managed-domain side of the simulated domain manager: device and SDP lookups (register,
deregister, updates), and the conmon messages a client exchanges with the manager and, through
it, with other devices (control, monitoring, registration, subscription, set-domain, subscription
status). Driven by the script's "domain" section and control commands; see README.md."""

import struct

from . import zdp
from .relay import OP_ENCAPSULATED_ZRCP, Relay

OP_CONMON_CONTROL = 0x2002
OP_CONMON_MONITORING = 0x2003
OP_CONMON_ADDRESSED_MONITORING = 0x2007
OP_DEVICE_REGISTER = 0x2009
OP_DEVICE_DEREGISTER = 0x200A
OP_DEVICE_UPDATE = 0x200B
OP_SDP_REGISTER = 0x200C
OP_SDP_DEREGISTER = 0x200D
OP_SDP_UPDATE = 0x200E
OP_CONMON_REGISTER = 0x2010
OP_CONMON_SUBSCRIBE = 0x2011
OP_CONMON_SET_DOMAIN_ID = 0x2012
OP_CONMON_SUBSCRIPTION_STATUS = 0x2013

STATUS_UNSUPPORTED_OPCODE = 2
STATUS_INVALID_DATA = 5

UPDATE_COMPLETED, UPDATE_DEVICE, UPDATE_SDP = 1, 2, 4
SERVICE_ROUTER = "_davoruzi-zrc._udp"


def _txt(entries):
    out = b""
    for e in entries:
        raw = e.encode()
        out += bytes([len(raw)]) + raw
    return out


def _id8(text):
    raw = bytes.fromhex(text or "")
    return raw.ljust(8, b"\0")[:8]


def _ipv4(text):
    return bytes(int(p) for p in text.split(".")) if text else bytes(4)


def conmon_head(body, message_class=0xFFFF, vendor=b"Morvessa", seqnum=0, instance="", size=None):
    dev, _, pid = (instance or "").partition("/")
    size = 24 + len(body) if size is None else size
    return (struct.pack(">HHHH", message_class, size, seqnum, int(pid or "0", 16)) + _id8(dev)
            + vendor.ljust(8, b"\0")[:8] + body)


def decode_conmon(raw):
    if raw is None or len(raw) < 24:
        return {"raw": raw.hex() if raw else ""}
    cls, size, seq, pid = struct.unpack_from(">HHHH", raw, 0)
    return {"class": cls, "size": size, "seqnum": seq, "instance": "%s/%04x" % (raw[8:16].hex(), pid),
            "vendor": raw[16:24].rstrip(b"\0").decode("latin-1"), "body": raw[24:].hex()}


def write_device_record(w, dev):
    """The device record of one simulated device (only its name when it is being removed)."""
    rec = w.heap(bytes(8))
    name = w.string(dev["name"])
    if dev.get("removed"):
        w.patch(rec, "HHHH", name, 0, 0, 0)
        return rec
    mode = dev.get("mode", 1)
    info = w.heap(bytes(20))
    default_name = w.string(dev.get("default_name", dev["name"]))
    manf = w.heap(_id8(dev.get("manufacturer", "")))
    model = w.heap(_id8(dev.get("model", "")))
    if mode == 2:
        addrs = dev.get("addresses", [])
        a0 = _ipv4(addrs[0]) if addrs else bytes(4)
        a1 = _ipv4(addrs[1]) if len(addrs) > 1 else bytes(4)
        flags = 0x17 | (0x20 if any(a0) else 0) | (0x40 if any(a1) else 0)
        w.patch(info, "HHHHHBB4s4s", flags, default_name, manf, model, 0, 0, mode, a0, a1)
    else:
        addr = w.heap(struct.pack(">IH", dev.get("route", 0), dev.get("component", 0)))
        w.patch(info, "HHHHHBB4s4s", 0x1F, default_name, manf, model, addr, 0, mode, bytes(4), bytes(4))
    adverts = dev.get("adverts", [])
    array = 0
    if adverts:
        array = w.heap(struct.pack(">HH", len(adverts), len(adverts)) + bytes(2 * len(adverts)))
        for i, ad in enumerate(adverts):
            entry = w.heap(bytes(12))
            txt = _txt(ad.get("txt", []))
            w.patch(entry, "HHHHHH", 7, w.string(ad["type"]), w.heap(txt) if txt else 0, len(txt),
                    ad.get("port", 0), 0)
            w.patch(array + 4 + 2 * i, "H", entry)
    w.patch(rec, "HHHH", name, 1 | (2 if array else 0), info, array)
    return rec


def write_sdp_record(w, sdp):
    rec = w.heap(bytes(6))
    w.patch(rec, "HHH", 3, w.string(sdp["id"]), w.string(sdp.get("sdp", "")))
    return rec


class Lookup:
    def __init__(self, kind, lookup_id, uuid, name):
        self.kind = kind
        self.lookup_id = lookup_id
        self.uuid = uuid
        self.name = name

    def matches(self, dev):
        return self.name is None or self.name.lower() == dev["name"].lower()


class Domain:
    def __init__(self, script, log, send):
        self.script = script
        self.log = log
        self._send = send  # coroutine (conn, packet bytes)
        self.lookups = {}  # conn id -> {(kind, lookup id): Lookup}; each kind counts its own ids
        self._request_id = 0
        self._subscription_id = 0
        self.relay = Relay(self, log)

    @property
    def cfg(self):
        return self.script.setdefault("domain", {})

    def route_of(self, conn):
        return self.cfg.get("route_base", 0x1000) + conn.id

    def _next_request_id(self):
        self._request_id = self._request_id % 0xFFFF + 1
        return self._request_id

    def devices(self):
        return self.cfg.setdefault("devices", [])

    def sessions(self):
        return self.cfg.setdefault("sdp", [])

    def _device_by_route(self, route):
        for dev in self.devices():
            if dev.get("route") == route and not dev.get("removed"):
                return dev
        return None

    def _log(self, direction, conn, msg, kind, fields):
        self.log.write("zdp", dir=direction, conn=conn.id, op="0x%04x" % msg.opcode, kind=kind,
                       rid=msg.request_id, status=msg.status if kind == "response" else 0, fields=fields)

    async def send(self, conn, direction, to, frm, writer, fields=None):
        packet = zdp.build_packet(direction, to, frm, [writer])
        msg = zdp.parse_packet(packet).messages[0]
        self._log("out", conn, msg, "request" if direction == zdp.DIR_REQUEST else "response", fields or {})
        await self._send(conn, packet)

    # Inbound ---------------------------------------------------------------------------------

    async def on_packet(self, conn, data):
        try:
            packet = zdp.parse_packet(data)
        except zdp.ZdpError as e:
            self.log.write("zdp_bad", conn=conn.id, error=str(e), hex=data.hex())
            return
        if packet.to is None or packet.frm is None:
            self.log.write("zdp_bad", conn=conn.id, error="no routing extensions", hex=data.hex())
            return
        for msg in packet.messages:
            kind = "request" if packet.direction == zdp.DIR_REQUEST else "response"
            try:
                fields = self._decode(msg, kind)
            except (zdp.ZdpError, struct.error) as e:
                self._log("in", conn, msg, kind, {"error": str(e)})
                if kind == "request":
                    await self.answer(conn, packet, msg, STATUS_INVALID_DATA)
                continue
            self._log("in", conn, msg, kind, fields)
            if kind == "request":
                await self._on_request(conn, packet, msg, fields)

    def _decode(self, msg, kind):
        op = msg.opcode
        if op == OP_DEVICE_REGISTER and kind == "request":
            p = msg.payload(28)
            uuid, lookup_id, _, flags, name_off = struct.unpack_from(">16sIHHH", p, 0)
            return {"uuid": uuid.hex(), "lookup_id": lookup_id, "field_flags": flags,
                    "name": msg.string(name_off) if flags & 2 else None}
        if op == OP_SDP_REGISTER and kind == "request":
            uuid, lookup_id = struct.unpack_from(">16sI", msg.payload(26), 0)
            return {"uuid": uuid.hex(), "lookup_id": lookup_id}
        if op in (OP_DEVICE_DEREGISTER, OP_SDP_DEREGISTER) and kind == "request":
            return {"lookup_id": struct.unpack_from(">I", msg.payload(4), 0)[0]}
        if op in (OP_CONMON_CONTROL, OP_CONMON_MONITORING) and kind == "request":
            length, offset, ctype, name_off = struct.unpack_from(">HHHH", msg.payload(12), 0)
            return {"channel_type": ctype, "source": msg.string(name_off),
                    "message": decode_conmon(msg.heap(offset, length))}
        if op == OP_CONMON_ADDRESSED_MONITORING and kind == "request":
            length, offset, ctype, _, addr = struct.unpack_from(">HHHH4s", msg.payload(16), 0)
            return {"channel_type": ctype, "address": ".".join(str(b) for b in addr),
                    "message": decode_conmon(msg.heap(offset, length))}
        if op == OP_CONMON_REGISTER and kind == "request":
            reg, ctype, cdir, port, uuid, flags, addr = struct.unpack_from(">HHHH16sI4s", msg.payload(32), 0)
            return {"registering": reg, "channel_type": ctype, "direction": cdir, "port": port,
                    "uuid": uuid.hex(), "field_flags": flags, "address": ".".join(str(b) for b in addr)}
        if op == OP_CONMON_SUBSCRIBE and kind == "request":
            mx, sub, ctype, port, name_off, _, uuid, host = struct.unpack_from(">HHHHHH16s4s", msg.payload(36), 0)
            return {"max": mx, "subscribing": sub, "channel_type": ctype, "port": port,
                    "name": msg.string(name_off), "uuid": uuid.hex(), "host": ".".join(str(b) for b in host)}
        if op == OP_ENCAPSULATED_ZRCP:
            length, offset = struct.unpack_from(">HH", msg.payload(8), 0)
            data = msg.heap(offset, length)
            if data is None or length < 10:
                raise zdp.ZdpError("no control packet")
            _, size, seq, zop, status = struct.unpack_from(">HHHHH", data, 0)
            return {"zrcp_op": "0x%04x" % zop, "seq": seq, "length": length, "zrcp_status": status}
        if op == OP_CONMON_SET_DOMAIN_ID and kind == "request":
            return {"uuid": msg.payload(16)[:16].hex()}
        return {"payload": msg.raw[msg.payload_start:msg.payload_start + msg.paylen].hex()}

    def _reply_to(self, conn, packet):
        return (self.route_of(conn), packet.frm[1])

    async def answer(self, conn, packet, msg, status, payload_writer=None, frm=(zdp.ZDM_ROUTE, 0)):
        w = payload_writer or zdp.MessageWriter(msg.opcode, msg.request_id, status)
        await self.send(conn, zdp.DIR_RESPONSE, self._reply_to(conn, packet), frm, w)

    async def _on_request(self, conn, packet, msg, f):
        op = msg.opcode
        conmon = self.cfg.get("conmon", {})
        if op in (OP_DEVICE_REGISTER, OP_SDP_REGISTER):
            kind = "device" if op == OP_DEVICE_REGISTER else "sdp"
            status = self.cfg.get("register_status", 0)
            if status:
                await self.answer(conn, packet, msg, status)
                return
            uuid = bytes.fromhex(f["uuid"])
            lookup = Lookup(kind, f["lookup_id"], uuid, f.get("name"))
            self.lookups.setdefault(conn.id, {})[(kind, lookup.lookup_id)] = lookup
            w = zdp.MessageWriter(op, msg.request_id, 0, 24)
            w.put("16sIHH", 0, uuid, lookup.lookup_id, 0, 0)
            await self.answer(conn, packet, msg, 0, w)
            records = self.devices() if kind == "device" else self.sessions()
            for rec in records:
                if not rec.get("removed") and (kind == "sdp" or lookup.matches(rec)):
                    await self.update(conn, lookup, rec)
            if self.cfg.get("complete_after_initial"):
                await self.update(conn, lookup, None, complete=True)
        elif op in (OP_DEVICE_DEREGISTER, OP_SDP_DEREGISTER):
            kind = "device" if op == OP_DEVICE_DEREGISTER else "sdp"
            self.lookups.get(conn.id, {}).pop((kind, f["lookup_id"]), None)
            await self.answer(conn, packet, msg, 0)
        elif op == OP_CONMON_CONTROL:
            dev = self._device_by_route(packet.to[0])
            if dev is None:
                await self.answer(conn, packet, msg, conmon.get("unknown_device_status", 1))
            else:
                await self.answer(conn, packet, msg, dev.get("control_status", 0), frm=(packet.to[0], 0))
        elif op in (OP_CONMON_MONITORING, OP_CONMON_ADDRESSED_MONITORING):
            await self.answer(conn, packet, msg, conmon.get("monitoring_status", 0))
        elif op == OP_CONMON_REGISTER:
            await self.answer(conn, packet, msg, conmon.get("register_status", 0))
        elif op == OP_CONMON_SUBSCRIBE:
            status = conmon.get("subscribe_status", 0)
            if status:
                await self.answer(conn, packet, msg, status)
                return
            self._subscription_id = self._subscription_id % 0xFFFF + 1
            sub = {"subscription_id": self._subscription_id, "channel_type": f["channel_type"],
                   "port": f["port"], "name": f["name"], "uuid": f["uuid"], "host": f["host"],
                   "status": conmon.get("subscription_status", 0)}
            dev = next((d for d in self.devices() if f["name"] and d["name"].lower() == f["name"].lower()), None)
            if dev:
                sub["instance_id"] = dev.get("instance_id", "")
            await self.answer(conn, packet, msg, 0, self.subscription_writer(op, msg.request_id, 0, sub))
        elif op == OP_CONMON_SET_DOMAIN_ID:
            await self.answer(conn, packet, msg, 0)
        elif op == OP_ENCAPSULATED_ZRCP and (self._device_by_route(packet.to[0]) or {}).get("zrcp"):
            if not await self.relay.forward(conn, packet, msg, self._device_by_route(packet.to[0])):
                await self.answer(conn, packet, msg, STATUS_INVALID_DATA)
        else:
            await self.answer(conn, packet, msg, STATUS_UNSUPPORTED_OPCODE)

    # Outbound --------------------------------------------------------------------------------

    async def update(self, conn, lookup, rec, complete=False):
        op = OP_DEVICE_UPDATE if lookup.kind == "device" else OP_SDP_UPDATE
        w = zdp.MessageWriter(op, self._next_request_id(), None, 24)
        flags = UPDATE_COMPLETED if complete else 0
        off = 0
        if rec is not None:
            off = write_device_record(w, rec) if lookup.kind == "device" else write_sdp_record(w, rec)
            flags |= UPDATE_DEVICE if lookup.kind == "device" else UPDATE_SDP
        w.put("16sIHH", 0, lookup.uuid, lookup.lookup_id, flags, off)
        fields = {"lookup_id": lookup.lookup_id, "complete": complete,
                  "record": rec.get("name", rec.get("id")) if rec else None}
        await self.send(conn, zdp.DIR_REQUEST, (self.route_of(conn), lookup.lookup_id >> 16),
                        (zdp.ZDM_ROUTE, 0), w, fields)

    def subscription_writer(self, op, request_id, status, sub):
        w = zdp.MessageWriter(op, request_id, status, 48)
        dev, _, pid = (sub.get("instance_id") or "").partition("/")
        name = w.string(sub["name"]) if sub.get("name") else 0
        w.put("HHHH16sHH8s4sIBB", 0, sub.get("subscription_id", 1), sub.get("channel_type", 2),
              sub.get("port", 0), name, bytes.fromhex(sub.get("uuid") or "00" * 16), sub.get("status", 0),
              int(pid or "0", 16), _id8(dev), _ipv4(sub.get("host", "")), 3,
              sub.get("connections_available", 1), sub.get("connections_active", 1))
        return w

    async def command(self, conn_list, request):
        """Control commands of the domain side; returns the reply."""
        cmd = request["cmd"]
        if cmd == "device":
            dev = request["device"]
            devs = self.devices()
            devs[:] = [d for d in devs if d["name"].lower() != dev["name"].lower()] + [dev]
            for conn in conn_list:
                for lookup in list(self.lookups.get(conn.id, {}).values()):
                    if lookup.kind == "device" and lookup.matches(dev):
                        await self.update(conn, lookup, dev)
            return {"ok": True}
        if cmd == "sdp":
            sdp = request["sdp"]
            sessions = self.sessions()
            sessions[:] = [s for s in sessions if s["id"] != sdp["id"]] + ([sdp] if sdp.get("sdp") else [])
            for conn in conn_list:
                for lookup in list(self.lookups.get(conn.id, {}).values()):
                    if lookup.kind == "sdp":
                        await self.update(conn, lookup, sdp)
            return {"ok": True}
        if cmd == "close_lookups":
            count = 0
            for conn in conn_list:
                for lookup in list(self.lookups.get(conn.id, {}).values()):
                    if request.get("kind", lookup.kind) == lookup.kind:
                        del self.lookups[conn.id][(lookup.kind, lookup.lookup_id)]
                        await self.update(conn, lookup, None, complete=True)
                        count += 1
            return {"ok": True, "count": count}
        if cmd == "lookups":
            return {"ok": True, "lookups": [{"conn": c, "lookup_id": l.lookup_id, "kind": l.kind, "name": l.name}
                                            for c, ls in self.lookups.items() for l in ls.values()]}
        if cmd in ("monitoring", "subscription_status"):
            for conn in conn_list:
                await self._push(conn, request)
            return {"ok": True, "count": len(conn_list)}
        raise ValueError("unknown command %r" % cmd)

    async def _push(self, conn, r):
        component = r.get("component", 2)
        to = (self.route_of(conn), component)
        if r["cmd"] == "subscription_status":
            w = self.subscription_writer(OP_CONMON_SUBSCRIPTION_STATUS, self._next_request_id(), None,
                                         r.get("subscription", {}))
            await self.send(conn, zdp.DIR_REQUEST, to, (zdp.ZDM_ROUTE, 0), w, r.get("subscription"))
            return
        # A monitoring message from another device: an event (response, request id 0) or a request.
        message = bytes.fromhex(r["message_hex"]) if "message_hex" in r else conmon_head(
            bytes.fromhex(r.get("body_hex", "")), r.get("class", 0xFFFF), r.get("vendor", "Morvessa").encode(),
            r.get("seqnum", 0), r.get("instance_id", ""))
        as_event = r.get("as", "event") == "event"
        request_id = 0 if as_event else r.get("request_id", self._next_request_id())
        w = zdp.MessageWriter(OP_CONMON_MONITORING, request_id, 0 if as_event else None, 12)
        source = w.string(r.get("source"))
        offset = w.heap(message)
        w.put("HHHHI", 0, r.get("length", len(message)), offset, r.get("channel_type", 2), source, 0)
        await self.send(conn, zdp.DIR_RESPONSE if as_event else zdp.DIR_REQUEST, to, (zdp.ZDM_ROUTE, 0), w,
                        {"source": r.get("source"), "message": decode_conmon(message)})
