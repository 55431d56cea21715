"""Receive flow templates: query and configure."""

import struct

import zrcp_wire as w
from zrcp_wire import ClientFault
from model.common import num, DEFAULT_FORMAT


class TemplateAnswers:
    OPCODES = {
        0x3240: "template_query",
        0x3241: "template_configure",
    }

    def template_message(self, r, ids, more, fault):
        pkt = self.new_packet(r)
        pkt.alloc(8)
        pkt.b[10] = 8
        for fid in ids:
            t = self.d["templates"].get(str(fid))
            if t is None:  # named by a scripted page
                raise ClientFault(w.ERR_ID_UNKNOWN, "template %d unknown" % fid)
            o = pkt.alloc(44, 4)
            pkt.b[o] = 44
            pkt.put16(o + 2, fid)
            pkt.put32(o + 8, num(t.get("flags", 0)))
            pkt.put32(o + 12, num(t.get("manual_flags", 0)))
            pkt.put16(o + 16, pkt.string(t.get("name")))
            pkt.put16(o + 18, pkt.string(t.get("tx_flow")))
            pkt.put16(o + 20, pkt.string(t.get("tx_device")))
            pkt.put16(o + 22, num(t.get("nslots", 0)))
            pkt.format_inline(o + 24, t.get("format", DEFAULT_FORMAT))
            pkt.put32(o + 32, num(t.get("latency_ns", 1000000)))
            pkt.put16(o + 36, num(t.get("fpp_goal", 16)))
            pkt.put16(o + 38, num(t.get("fpp", 16)))
            pkt.put8(o + 41, num(t.get("status", 0)))
            intfs = t.get("interfaces", [])
            if intfs:
                ir = pkt.alloc(2 + 4 * len(intfs), 2)
                pkt.b[ir + 1] = len(intfs)
                for k, it in enumerate(intfs):
                    pkt.b[ir + 2 + 4 * k] = num(it.get("status", 0))
                    pkt.put16(ir + 4 + 4 * k, pkt.sockaddr(it.get("addr")))
                pkt.put16(o + 42, ir)
            chans = t.get("channels", [])
            if chans:
                cl = pkt.alloc(8 + 8 * len(chans), 2)
                pkt.put16(cl, fid)
                pkt.put16(cl + 4, len(chans))
                for k, c in enumerate(chans):
                    e = cl + 8 + 8 * k
                    pkt.put16(e, num(c["id"]))
                    pkt.put8(e + 3, num(c.get("status", 0)))
                    pkt.put16(e + 4, num(c.get("slot", 0)))
                    pkt.put16(e + 6, pkt.string(c.get("sub")))
                pkt.put16(o + 6, cl)
            pkt.put16(o + 4, struct.unpack_from(">H", pkt.b, 12)[0])
            pkt.put16(12, o)
        return self.finish_paged(r, pkt, more, fault)

    def template_query(self, r, fault, notes):
        ids = [i for i in w.ranges_to_ids(w.read_ranges(r), self.d["max_rx_flows"])
               if str(i) in self.d["templates"]]
        page, more = self.page(ids, fault)
        return self.template_message(r, list(reversed(page)), more, fault)

    def template_configure(self, r, fault, notes):
        r.need(18, "template message")
        lower = 18
        seen, ids = set(), []
        f = r.u16(12)
        while f:
            if f in seen:
                raise ClientFault(w.ERR_DATA_INVALID, "template flows loop")
            seen.add(f)
            r.resolve(f, lower, 4, 44, "template flow")
            fid = r.u16(f + 2)
            if not 1 <= fid <= self.d["max_rx_flows"]:
                raise ClientFault(w.ERR_ID_UNKNOWN, "template flow %d" % fid)
            t = {"flags": r.u32(f + 8), "manual_flags": r.u32(f + 12),
                 "name": r.label(r.u16(f + 16), lower, "flow name"),
                 "tx_flow": r.label(r.u16(f + 18), lower, "transmit flow"),
                 "tx_device": r.string(r.u16(f + 20), lower, "transmit device"),
                 "nslots": r.u16(f + 22), "format": {"rate": r.u32(f + 24), "encodings": [r.u16(f + 30)]},
                 "latency_ns": r.u32(f + 32), "fpp_goal": r.u16(f + 36), "fpp": r.u16(f + 38),
                 "status": r.u8(f + 41)}
            ir = r.u16(f + 42)
            if ir:
                r.resolve(ir, lower, 2, 2, "interface record")
                n = r.u8(ir + 1)
                r.need(ir + 2 + 4 * n, "interface record")
                t["interfaces"] = [{"status": r.u8(ir + 2 + 4 * k),
                                    "addr": (r.sockaddr(r.u16(ir + 4 + 4 * k), lower, "interface address")
                                             if r.u16(ir + 4 + 4 * k) else None)} for k in range(n)]
            cl = r.u16(f + 6)
            if cl:
                t["channels"] = self.read_template_chans(r, cl, lower)
            self.d["templates"][str(fid)] = t
            ids.append(fid)
            f = r.u16(f + 4)
        cl, seen = r.u16(14), set()
        while cl:
            if cl in seen:
                raise ClientFault(w.ERR_DATA_INVALID, "template channel lists loop")
            seen.add(cl)
            r.resolve(cl, lower, 2, 8, "template channel list")
            fid = r.u16(cl)
            t = self.d["templates"].get(str(fid))
            if t is None:
                raise ClientFault(w.ERR_ID_UNKNOWN, "channel list of unknown template %d" % fid)
            t["channels"] = self.read_template_chans(r, cl, lower)
            if fid not in ids:
                ids.append(fid)
            cl = r.u16(cl + 2)
        for fid in ids:
            t = self.d["templates"][str(fid)]
            for c in t.get("channels", []):
                ch = self.rx_channel(c["id"])
                self.subscribe(ch, c.get("sub"), t.get("tx_device") if c.get("sub") else None)
        return self.template_message(r, list(reversed(ids)), False, {})

    def read_template_chans(self, r, cl, lower):
        r.resolve(cl, lower, 2, 8, "template channel list")
        n = r.u16(cl + 4)
        r.need(cl + 8 + 8 * n, "template channel list")
        out = []
        for k in range(n):
            e = cl + 8 + 8 * k
            cid = r.u16(e)
            if not 1 <= cid <= self.d["rx_channel_count"]:
                raise ClientFault(w.ERR_ID_UNKNOWN, "template channel %d" % cid)
            out.append({"id": cid, "status": r.u8(e + 3), "slot": r.u16(e + 4),
                        "sub": r.label(r.u16(e + 6), lower, "template subscription")})
        return out
