"""What transmit and receive flows share: ids, media flow records and deletion."""

import zrcp_wire as w
from zrcp_wire import ClientFault
from model.common import num, DEFAULT_FORMAT, RX_FLAG_SAVE


class FlowAnswers:
    OPCODES = {
        0x2202: "flow_delete",
        0x2210: "flow_delete",
        0x2211: "flow_delete",
        0x2600: "media_flow_query",
        0x2602: "flow_delete",
        0x3202: "flow_delete",
        0x3210: "flow_delete",
        0x3211: "flow_delete",
        0x3600: "media_flow_query",
        0x3602: "flow_delete",
    }

    def flow_record(self, side, fid, media=w.MEDIA_AUDIO):
        """A flow of the description; a scripted page may name one the device lacks, which is
        refused as an unknown id."""
        part = self.media_part(media)
        f = part[side + "_flows"].get(str(fid)) if part is not None else None
        if f is None:
            raise ClientFault(w.ERR_ID_UNKNOWN, "%s flow %d of media %d unknown" % (side, fid, media))
        return f

    def flow_ids(self, r, side):
        return [i for i in w.ranges_to_ids(w.read_ranges(r), self.d["max_%s_flows" % side])
                if str(i) in self.d[side + "_flows"]]

    def media_flow_query(self, r, fault, notes):
        side = "tx" if r.head["opcode"] == 0x2600 else "rx"
        refs = [(m, i) for m, i in self.media_refs(r, side, "flow")
                if str(i) in self.media_part(m)[side + "_flows"]]
        return self.fit(lambda page, more: self.media_flow_answer(r, side, page, more, fault), refs, r, fault)

    def media_flow_answer(self, r, side, page, more, fault):
        pkt = self.new_packet(r)
        slot = w.offset_array_message(pkt, len(page))
        for i, item in enumerate(page):
            media, fid = self.as_ref(side, item, "flow")
            f = self.flow_record(side, fid, media)
            rid = self.record_id(i, self.global_id(side, media, fid, "flow"), fault)
            addrs = f.get("addrs", [])[:2]
            audio = media == w.MEDIA_AUDIO
            if side == "tx":
                slots = f.get("slots", [])
                sizes = [44, 20, 8, 2 * len(slots) + 6 if slots else 8] + ([4] if audio else [])
                o, data, ad, tm = w.chain(pkt, sizes)[:4]
                pkt.put16(data + 4, pkt.string(f.get("dest_router")))
                pkt.put16(data + 6, pkt.string(f.get("dest_flow")))
                pkt.put16(data + 8, num(f.get("flow_class", 0)))
                pkt.put16(tm + 2, len(slots))
                for k, cid in enumerate(slots):
                    pkt.put16(tm + 4 + 2 * k, cid)
                if audio:
                    pkt.put16(tm + sizes[3] + 2, num(f.get("fpp", 16)))
            else:
                o, data, ad = w.chain(pkt, [44, 24, 8])
                pkt.put16(data + 4, num(f.get("sub", 9)))
                pkt.put8(data + 6, (1 << self.d["interfaces"]) - 1)
                pkt.put8(data + 7, num(f.get("receiving", 1)))
                pkt.put16(data + 8, num(f.get("flow_class", 0)))
                pkt.put16(data + 12, len(f.get("slots", [])))
            pkt.b[ad + 2] = len(addrs)
            pkt.b[ad + 3] = num(f.get("active", 1))
            for k, a in enumerate(addrs):
                pkt.put16(ad + 4 + 2 * k, pkt.sockaddr(a))
            self.resource(pkt, o, rid, media, fid, f.get("name"), f.get("format", self.default_format(media)),
                          num(f.get("flags", 0)), num(f.get("latency_ns", 1000000)))
            pkt.put16(slot + 2 * i, o)
        return self.finish_paged(r, pkt, more, fault, 17)

    def flow_delete(self, r, fault, notes):
        op = r.head["opcode"]
        side = "tx" if op < 0x3000 else "rx"
        if op in (0x2602, 0x3602):
            refs = self.media_refs(r, side, "flow")
        else:
            refs = [(w.MEDIA_AUDIO, i) for i in w.ranges_to_ids(w.read_ranges(r), self.d["max_%s_flows" % side])]
        for media, fid in refs:
            flows = self.media_part(media)[side + "_flows"]
            f = flows.get(str(fid))
            if f is None:
                continue
            saved = num(f.get("flags", 0)) & RX_FLAG_SAVE
            if op in (0x2210, 0x3210) and saved:
                continue
            if op in (0x2211, 0x3211) and not saved:
                continue
            del flows[str(fid)]
        if op in (0x3210, 0x3211, 0x2210, 0x2211):
            notes["logged"] = "opcode 0x%04x deleted flows" % op
        return self.ok(r)
