"""Transmit flows: records and configuration, plain and media forms."""

import zrcp_wire as w
from zrcp_wire import ClientFault
from model.common import num, merge_patch, DEFAULT_FORMAT


class TxFlowAnswers:
    OPCODES = {
        0x2200: "tx_flow_query",
        0x2201: "tx_flow_configure",
        0x2601: "media_tx_flow_configure",
    }

    def tx_flow_record(self, pkt, fid, f, fault, index):
        addrs = f.get("addrs", [])
        slots = f.get("slots", [])
        size = 18 + 2 * (len(addrs) + len(slots))
        o = pkt.alloc(size, 4)
        pkt.put16(o, self.record_id(index, fid, fault))
        pkt.put16(o + 2, num(f.get("flags", 0)))
        pkt.format_inline(o + 4, f.get("format", DEFAULT_FORMAT))
        pkt.put16(o + 12, len(addrs))
        pkt.put16(o + 14, len(slots))
        for k, a in enumerate(addrs):
            pkt.put16(o + 16 + 2 * k, pkt.sockaddr(a))
        for k, cid in enumerate(slots):
            pkt.put16(o + 16 + 2 * (len(addrs) + k), cid)
        if self.version >= 0x2601:
            st = pkt.alloc(20, 4)
            pkt.b[st] = 10
            pkt.put16(st + 2, num(f.get("active", 1)))
            pkt.put16(st + 4, pkt.string(f.get("dest_router")))
            pkt.put16(st + 6, pkt.string(f.get("dest_flow")))
            pkt.put16(st + 8, num(f.get("fpp", 16)))
            pkt.put16(st + 10, pkt.string(f.get("name")))
            pkt.put32(st + 12, num(f.get("latency_ns", 1000000)))
            pkt.put16(st + 16, num(f.get("flow_class", 0)))
            pkt.put16(o + size - 2, st)
        return o

    def tx_flow_query(self, r, fault, notes):
        ids = self.flow_ids(r, "tx")

        def build(page, more):
            pkt = self.new_packet(r)
            first = w.array_message(pkt, len(page), 2)
            for i, fid in enumerate(page):
                pkt.put16(first + 2 * i, self.tx_flow_record(pkt, fid, self.flow_record("tx", fid), fault, i))
            return self.finish_paged(r, pkt, more, fault, 11)
        return self.fit(build, ids, r, fault)

    def tx_flow_configure(self, r, fault, notes):
        entries, lower = w.array_entries(r, 2)
        answered = []
        for o in entries:
            off = r.u16(o)
            if off == 0:
                continue
            r.resolve(off, lower, 4, 18, "transmit flow record")
            fid, flags = r.u16(off), r.u16(off + 2)
            rate = r.u32(off + 4)
            naddr, nchan = r.u16(off + 12), r.u16(off + 14)
            r.resolve(off, lower, 4, 18 + 2 * (naddr + nchan), "transmit flow record")
            flows = self.d["tx_flows"]
            if fid > self.d["max_tx_flows"] or nchan > self.d["tx_slots"]:
                raise ClientFault(w.ERR_ID_UNKNOWN, "transmit flow %d with %d slots" % (fid, nchan))
            if naddr == 0 and nchan == 0 and rate == 0:
                if fid == 0 or flows.pop(str(fid), None) is None:
                    raise ClientFault(w.ERR_ID_UNKNOWN, "delete of unknown transmit flow %d" % fid)
                continue
            slots = [r.u16(off + 16 + 2 * (naddr + k)) for k in range(nchan)]
            if any(c > self.d["tx_channel_count"] for c in slots):
                raise ClientFault(w.ERR_ID_UNKNOWN, "transmit slot names an unknown channel")
            f = {"flags": flags, "slots": slots,
                 "addrs": [r.sockaddr(r.u16(off + 16 + 2 * k), lower, "flow address")
                           for k in range(naddr) if r.u16(off + 16 + 2 * k)]}
            if rate:
                f["format"] = {"rate": rate, "encodings": [r.u16(off + 10)]}
            st = r.u16(off + 16 + 2 * (naddr + nchan))
            if st:
                size, _ = w.segment(r, st, lower, 2, "transmit flow status", 4)
                if size >= 6:
                    f["dest_router"] = r.label(r.u16(st + 4), lower, "destination device")
                if size >= 8:
                    f["dest_flow"] = r.label(r.u16(st + 6), lower, "destination flow")
                if size >= 10:
                    f["fpp"] = r.u16(st + 8)
                if size >= 12:
                    f["name"] = r.label(r.u16(st + 10), lower, "flow name")
                if size >= 16:
                    f["latency_ns"] = r.u32(st + 12)
            if fid == 0:
                free = [i for i in range(1, self.d["max_tx_flows"] + 1) if str(i) not in flows]
                if not free:
                    raise ClientFault(w.ERR_ID_UNKNOWN, "no free transmit flow")
                fid = free[0]
            flows[str(fid)] = merge_patch(flows.get(str(fid), {}), f)
            answered.append(fid)
        return self.tx_flow_configure_answer(r, answered)

    def tx_flow_configure_answer(self, r, answered):
        """The configured flows, as many as one packet holds (all are configured all the same)."""
        while True:
            pkt = self.new_packet(r)
            first = w.array_message(pkt, len(answered), 2)
            for i, fid in enumerate(answered):
                pkt.put16(first + 2 * i, self.tx_flow_record(pkt, fid, self.d["tx_flows"][str(fid)], {}, i))
            out = pkt.finish()
            if len(out) <= w.MAX_PACKET or len(answered) <= 1:
                return out
            answered = answered[:len(answered) // 2]

    def media_tx_flow_configure(self, r, fault, notes):
        offsets, lower = w.offset_array_entries(r)
        refs = []
        for off in offsets:
            if off == 0:
                continue
            size, block = w.segment(r, off, lower, 44, "flow record", 4)
            end = off + max(block, size)
            mtype, fid = r.u16(off + 6), r.u16(off + 8)
            part = self.media_part(mtype)
            if part is None:
                raise ClientFault(w.ERR_ID_UNKNOWN, "transmit flow of media type %d" % mtype)
            if fid > part["max_tx_flows"]:
                raise ClientFault(w.ERR_ID_UNKNOWN, "transmit flow %d" % fid)
            flows = part["tx_flows"]
            f = {"flags": r.u32(off + 12), "name": r.label(r.u16(off + 20), lower, "flow name"),
                 "latency_ns": r.u32(off + 24)}
            if r.u16(off + 22):
                if mtype != w.MEDIA_AUDIO:
                    raise ClientFault(w.ERR_DATA_INVALID, "an audio format on a flow of media type %d" % mtype)
                f["format"] = r.channel_format(r.u16(off + 22), lower, "flow format")
            segs, pos = [], off + size
            while pos + 2 <= end and len(segs) < 4:
                ssize, _ = w.segment(r, pos, lower, 2, "flow segment")
                if pos + ssize > end:
                    raise ClientFault(w.ERR_DATA_INVALID, "flow segment beyond its block")
                segs.append((pos, ssize))
                pos += ssize
            if len(segs) < 3:
                raise ClientFault(w.ERR_DATA_INVALID, "transmit flow with %d segments" % len(segs))
            (data, dsize), (ad, _), (tm, tsize) = segs[:3]
            if dsize >= 6:
                f["dest_router"] = r.string(r.u16(data + 4), lower, "destination device")
            if dsize >= 8:
                f["dest_flow"] = r.string(r.u16(data + 6), lower, "destination flow")
            if dsize >= 10:
                f["flow_class"] = r.u16(data + 8)
            naddr = r.u8(ad + 2)
            if naddr > 2:
                raise ClientFault(w.ERR_DATA_INVALID, "%d flow addresses" % naddr)
            f["active"] = r.u8(ad + 3)
            f["addrs"] = [r.sockaddr(r.u16(ad + 4 + 2 * k), lower, "flow address")
                          for k in range(naddr) if r.u16(ad + 4 + 2 * k)]
            nslots = r.u16(tm + 2)
            if 4 + 2 * nslots > tsize or nslots > part["tx_slots"]:
                raise ClientFault(w.ERR_DATA_INVALID, "transmit map of %d slots" % nslots)
            f["slots"] = [r.u16(tm + 4 + 2 * k) for k in range(nslots)]
            if any(c > part["tx_channel_count"] for c in f["slots"]):
                raise ClientFault(w.ERR_ID_UNKNOWN, "transmit slot names an unknown channel")
            if mtype == w.MEDIA_AUDIO and len(segs) > 3 and segs[3][1] >= 4:
                f["fpp"] = r.u16(segs[3][0] + 2)
            if fid == 0:
                free = [i for i in range(1, part["max_tx_flows"] + 1) if str(i) not in flows]
                if not free:
                    raise ClientFault(w.ERR_ID_UNKNOWN, "no free transmit flow")
                fid = free[0]
            flows[str(fid)] = merge_patch(flows.get(str(fid), {}), {k: v for k, v in f.items() if v is not None})
            refs.append((mtype, fid))
        return self.media_flow_answer(r, "tx", refs, False, {})
