"""Router properties (query, set, availability) and the receive-flow error counters."""

import zrcp_wire as w
from zrcp_wire import ClientFault
from model.common import num

ERROR_QUERY_OPCODES = {0x4000: "flags", 0x4010: "early", 0x4011: "late", 0x4012: "dropped",
                       0x4013: "out_of_order", 0x4020: "max_latency"}


class PropertyAnswers:
    OPCODES = {
        0x1100: "prop_query",
        0x1101: "prop_set",
        0x1102: "prop_available",
        0x4000: "error_query",
        0x4010: "error_query",
        0x4011: "error_query",
        0x4012: "error_query",
        0x4013: "error_query",
        0x4020: "error_query",
    }

    def prop(self, key):
        return self.d["properties"].get("0x%04x" % key)

    def prop_query(self, r, fault, notes):
        entries, _ = w.array_entries(r, 2)
        keys = [r.u16(o) for o in entries]
        pkt = self.new_packet(r)
        first = w.array_message(pkt, len(keys), 4)
        for i, key in enumerate(keys):
            o = first + 4 * i
            p = self.prop(key)
            if p is None or not p.get("access", 0) & 1:
                pkt.put16(o, 0)
                pkt.put16(o + 2, key)
                continue
            pkt.put16(o, key)
            pkt.put16(o + 2, self.prop_value_to_wire(pkt, key, p["value"]))
        return pkt.finish()

    def prop_value_to_wire(self, pkt, key, value):
        if not key & 0x8000:
            return num(value)
        if isinstance(value, str) and not value.startswith("0x"):
            return pkt.string(value, share=False) if value else 0
        off = pkt.alloc(4, 4)
        pkt.put32(off, num(value))
        return off

    def prop_set(self, r, fault, notes):
        entries, lower = w.array_entries(r, 4)
        pkt = self.new_packet(r)
        first = w.array_message(pkt, len(entries), 4)
        for i, o in enumerate(entries):
            key, raw = r.u16(o), r.u16(o + 2)
            out = first + 4 * i
            p = self.prop(key)
            if key & 0x8000:
                if raw == 0:
                    raise ClientFault(w.ERR_DATA_INVALID, "property 0x%04x without value" % key)
                if key == 0x8021:
                    value = r.string(raw, lower, "property 0x%04x" % key)
                    ok_range = len(value) <= 15
                else:
                    r.resolve(raw, lower, 4, 4, "property 0x%04x" % key)
                    value = r.u32(raw)
                    ok_range = True
            else:
                value, ok_range = raw, True
            if p is not None and not isinstance(value, str):
                lo, hi = p.get("min"), p.get("max")
                ok_range = (lo is None or value >= num(lo)) and (hi is None or value <= num(hi))
            if p is None:
                pkt.put16(out, 0)
                pkt.put16(out + 2, key)
            elif not p.get("access", 0) & 2 or not ok_range:
                notes.setdefault("refused", []).append("0x%04x" % key)
                pkt.put16(out, 2)
                pkt.put16(out + 2, key)
            else:
                p["value"] = value
                pkt.put16(out, key)
                pkt.put16(out + 2, self.prop_value_to_wire(pkt, key, value))
        return pkt.finish()

    def prop_available(self, r, fault, notes):
        if r.size != 10:
            raise ClientFault(w.ERR_SIZE_TOO_LARGE, "availability query with a body")
        pkt = self.new_packet(r)
        props = sorted(self.d["properties"].items())
        first = w.array_message(pkt, len(props), 4)
        pkt.b[10] = 0
        for i, (k, p) in enumerate(props):
            pkt.put16(first + 4 * i, num(k))
            pkt.put16(first + 4 * i + 2, p.get("access", 0))
        return pkt.finish()

    def error_query(self, r, fault, notes):
        if r.size != 16:
            raise ClientFault(w.ERR_SIZE_TOO_SMALL if r.size < 16 else w.ERR_SIZE_TOO_LARGE,
                              "error query of %d bytes" % r.size)
        op = r.head["opcode"]
        kind = ERROR_QUERY_OPCODES[op]
        clear = r.u16(10) & 1
        nflows, nintf = self.d["max_rx_flows"], self.d["interfaces"]
        values = list(self.d["error_counters"].get(kind, []))
        values += [0] * (nflows * nintf - len(values))
        width = 2 if kind == "flags" else 4
        pkt = self.new_packet(r)
        pkt.alloc(18)
        pkt.put16(10, 28)
        pkt.put16(14, 1)
        pkt.put16(16, nflows)
        pkt.put16(18, nintf)
        pkt.put32(20, num(self.d.get("error_timestamp", 0)))
        arr = pkt.alloc(width * nflows * nintf, width)
        pkt.put16(10, arr)
        for i, v in enumerate(values[:nflows * nintf]):
            if width == 2:
                pkt.put16(arr + 2 * i, num(v))
            else:
                pkt.put32(arr + 4 * i, num(v))
        if clear:
            self.d["error_counters"][kind] = []
        return pkt.finish()
