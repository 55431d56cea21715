"""Receive flows: the 2.0.4 and 2.8.0 record layouts and configuration."""

import struct

import zrcp_wire as w
from zrcp_wire import ClientFault
from model.common import num, merge_patch, DEFAULT_FORMAT

RX_FLAG_MAP_28 = 0x4000
# A flow without the AUTO flag was configured by hand; its channels take the status MANUAL.
RX_FLAG_AUTO = 0x1
RX_STATUS_MANUAL = 14


class RxFlowAnswers:
    OPCODES = {
        0x3200: "rx_flow_query",
        0x3201: "rx_flow_configure",
    }

    def rx_flow_204(self, pkt, fid, f, fault, index):
        addrs = f.get("addrs", [])
        slots = f.get("slots", [])
        width = (self.d["rx_channel_count"] + 15) // 16
        size = 20 + 2 * (len(addrs) + len(slots))
        o = pkt.alloc(size, 4)
        pkt.put16(o, self.record_id(index, fid, fault))
        pkt.put16(o + 2, num(f.get("flags", 0)) & ~RX_FLAG_MAP_28)
        pkt.format_inline(o + 4, f.get("format", DEFAULT_FORMAT))
        pkt.put16(o + 12, len(addrs))
        pkt.put16(o + 14, len(slots))
        pkt.put16(o + 16, width)
        for k, a in enumerate(addrs):
            pkt.put16(o + 18 + 2 * k, pkt.sockaddr(a))
        if slots:
            maps = pkt.alloc(2 * width * len(slots), 2)
            for k, chans in enumerate(slots):
                m = maps + 2 * width * k
                pkt.put16(o + 18 + 2 * (len(addrs) + k), m)
                for cid in chans:
                    word = m + 2 * ((cid - 1) // 16)
                    v = struct.unpack_from(">H", pkt.b, word)[0] | (1 << ((cid - 1) % 16))
                    pkt.put16(word, v)
        if self.version >= 0x2600:
            st = pkt.alloc(16, 4)
            pkt.put16(st, num(f.get("sub", 9)))
            pkt.put16(st + 2, num(f.get("receiving", 1)))
            pkt.b[st + 4] = 8
            pkt.put32(st + 8, num(f.get("latency_ns", 1000000)))
            pkt.put16(st + 12, num(f.get("flow_class", 0)))
            pkt.put16(st + 14, self.rx_aes67_info(pkt, f))
            pkt.put16(o + size - 2, st)
        return o

    def rx_aes67_info(self, pkt, f):
        """The AES67 flow-information segment of a receive flow with an "aes67" entry
        {origin, session_id, session_version, clock_offset}; 0 without one."""
        a = f.get("aes67")
        if not a:
            return 0
        o = pkt.alloc(32, 4)
        pkt.put8(o, 16)
        pkt.put16(o + 2, 0x0F)
        pkt.b[o + 4:o + 8] = bytes(int(x) for x in a.get("origin", "0.0.0.0").split("."))
        sid, vers = num(a.get("session_id", 0)), num(a.get("session_version", 0))
        pkt.put32(o + 8, sid >> 32)
        pkt.put32(o + 12, sid & 0xFFFFFFFF)
        pkt.put32(o + 16, vers >> 32)
        pkt.put32(o + 20, vers & 0xFFFFFFFF)
        pkt.put32(o + 24, num(a.get("clock_offset", 0)))
        return o

    def rx_flow_280(self, pkt, fid, f, fault, index):
        addrs = f.get("addrs", [])[:2]
        slots = f.get("slots", [])
        o = pkt.alloc(48, 4)
        pkt.put16(o, self.record_id(index, fid, fault))
        pkt.put16(o + 2, num(f.get("flags", 0)) | RX_FLAG_MAP_28)
        pkt.format_inline(o + 4, f.get("format", DEFAULT_FORMAT))
        pkt.put16(o + 12, len(f.get("addrs", [])))
        for k, a in enumerate(addrs):
            pkt.put16(o + 18 + 2 * k, pkt.sockaddr(a))
        pkt.put16(o + 28, num(f.get("flow_class", 0)))
        pkt.put16(o + 30, self.rx_aes67_info(pkt, f))
        pkt.put32(o + 32, num(f.get("latency_ns", 1000000)))
        pkt.put16(o + 36, len(slots))
        pkt.put32(o + 40, num(f.get("field_flags", 0)))
        pkt.put16(o + 44, num(f.get("sub", 9)))
        pkt.put16(o + 46, num(f.get("receiving", 1)))
        chan_slot = {}
        for k, chans in enumerate(slots):
            for cid in chans:
                chan_slot[cid] = k + 1
        prev, first = None, None
        for start, values in slices(chan_slot):
            n = len(values) + (len(values) & 1)
            s = pkt.alloc(6 + n, 2)
            pkt.put16(s, start)
            pkt.put16(s + 2, n)
            for k, v in enumerate(values):
                pkt.put8(s + 6 + k, v)
            if prev is None:
                pkt.put16(o + 38, s)
                first = s
            else:
                pkt.put16(prev + 4, s)
            prev = s
        if fault.get("loop_slices") and prev is not None:
            pkt.put16(prev + 4, first)
        return o

    def rx_flow_query(self, r, fault, notes):
        ids = self.flow_ids(r, "rx")
        record = self.rx_flow_280 if self.version >= 0x2800 else self.rx_flow_204

        def build(page, more):
            pkt = self.new_packet(r)
            first = w.array_message(pkt, len(page), 2)
            for i, fid in enumerate(page):
                pkt.put16(first + 2 * i, record(pkt, fid, self.flow_record("rx", fid), fault, i))
            return self.finish_paged(r, pkt, more, fault, 11)
        return self.fit(build, ids, r, fault)

    def read_rx_flow_record(self, r, off, lower):
        r.resolve(off, lower, 4, 20, "flow record")
        flags = r.u16(off + 2)
        fid = r.u16(off)
        f = {"flags": flags & ~RX_FLAG_MAP_28}
        rate = r.u32(off + 4)
        if rate:
            f["format"] = {"rate": rate, "encodings": [r.u16(off + 10)]}
        naddr = r.u16(off + 12)
        slots = []
        if flags & RX_FLAG_MAP_28:
            r.resolve(off, lower, 4, 48, "2.8.0 flow record")
            f["addrs"] = [r.sockaddr(r.u16(off + 18 + 2 * k), lower, "flow address")
                          for k in range(min(naddr, 2)) if r.u16(off + 18 + 2 * k)]
            nslots = r.u16(off + 36)
            slots = [[] for _ in range(nslots)]
            s, seen = r.u16(off + 38), set()
            while s:
                if s in seen or len(seen) > 256:
                    raise ClientFault(w.ERR_DATA_INVALID, "channel-map slices loop")
                seen.add(s)
                r.resolve(s, lower, 2, 6, "channel-map slice")
                start, n = r.u16(s), r.u16(s + 2)
                r.need(s + 6 + n, "channel-map slice")
                for k in range(n):
                    slot = r.u8(s + 6 + k)
                    if slot:
                        if slot > nslots or start + k > self.d["rx_channel_count"]:
                            raise ClientFault(w.ERR_ID_UNKNOWN, "channel %d to slot %d" % (start + k, slot))
                        slots[slot - 1].append(start + k)
                s = r.u16(s + 4)
            f["latency_ns"] = r.u32(off + 32)
            f["flow_class"] = r.u16(off + 28)
            f["field_flags"] = r.u32(off + 40)
            aes67 = self.read_aes67_info(r, r.u16(off + 30), lower)
            if aes67:
                f["aes67"] = aes67
        else:
            nchan, width = r.u16(off + 14), r.u16(off + 16)
            r.resolve(off, lower, 4, 20 + 2 * (naddr + nchan), "2.0.4 flow record")
            f["addrs"] = [r.sockaddr(r.u16(off + 18 + 2 * k), lower, "flow address")
                          for k in range(naddr) if r.u16(off + 18 + 2 * k)]
            for k in range(nchan):
                m = r.u16(off + 18 + 2 * (naddr + k))
                chans = []
                if m:
                    r.resolve(m, lower, 2, 2 * width, "channel map")
                    for word in range(width):
                        v = r.u16(m + 2 * word)
                        for bit in range(16):
                            if v & (1 << bit):
                                cid = word * 16 + bit + 1
                                if cid > self.d["rx_channel_count"]:
                                    raise ClientFault(w.ERR_ID_UNKNOWN, "channel %d in a map" % cid)
                                chans.append(cid)
                slots.append(chans)
        f["slots"] = slots
        return fid, f, (naddr == 0 and not slots and not rate)

    def read_aes67_info(self, r, off, lower):
        """The AES67 flow-information segment {origin, session_id, session_version, clock_offset},
        each field only when flagged and inside the segment; None without one."""
        if off == 0:
            return None
        size, _ = w.segment(r, off, lower, 4, "AES67 flow information", 4)
        fields = r.u16(off + 2)
        out = {}
        if fields & 0x1 and size >= 8:
            out["origin"] = ".".join(str(r.u8(off + 4 + k)) for k in range(4))
        if fields & 0x2 and size >= 16:
            out["session_id"] = r.u32(off + 8) << 32 | r.u32(off + 12)
        if fields & 0x4 and size >= 24:
            out["session_version"] = r.u32(off + 16) << 32 | r.u32(off + 20)
        if fields & 0x8 and size >= 28:
            out["clock_offset"] = r.u32(off + 24)
        return out

    def rx_flow_configure(self, r, fault, notes):
        entries, lower = w.array_entries(r, 2)
        answered = []
        for o in entries:
            off = r.u16(o)
            if off == 0:
                continue
            fid, f, empty = self.read_rx_flow_record(r, off, lower)
            if fid > self.d["max_rx_flows"] or len(f["slots"]) > self.d["rx_slots"]:
                raise ClientFault(w.ERR_ID_UNKNOWN, "flow %d with %d slots" % (fid, len(f["slots"])))
            flows = self.d["rx_flows"]
            if empty:
                if fid == 0 or flows.pop(str(fid), None) is None:
                    raise ClientFault(w.ERR_ID_UNKNOWN, "delete of unknown flow %d" % fid)
                continue
            if fid == 0:
                free = [i for i in range(1, self.d["max_rx_flows"] + 1) if str(i) not in flows]
                if not free:
                    raise ClientFault(w.ERR_ID_UNKNOWN, "no free receive flow")
                fid = free[0]
            flows[str(fid)] = merge_patch(flows.get(str(fid), {}), f)
            answered.append(fid)
            if not num(f.get("flags", 0)) & RX_FLAG_AUTO:
                # A flow configured by hand owns its channels: they leave their subscriptions.
                for chans in f["slots"]:
                    for cid in chans:
                        c = self.rx_channel(cid)
                        self.subscribe(c, None, None)
                        c["status"] = RX_STATUS_MANUAL
        record = self.rx_flow_280 if self.version >= 0x2800 else self.rx_flow_204
        pkt = self.new_packet(r)
        first = w.array_message(pkt, len(answered), 2)
        for i, fid in enumerate(answered):
            pkt.put16(first + 2 * i, record(pkt, fid, self.d["rx_flows"][str(fid)], {}, i))
        return pkt.finish()


def slices(chan_slot):
    """Groups a {channel: slot} map into (first channel, slot bytes) runs; more than 7 unmapped
    ids between two channels start a new run."""
    out = []
    for cid in sorted(chan_slot):
        if out and cid - (out[-1][0] + len(out[-1][1])) <= 7:
            start, values = out[-1]
            values.extend([0] * (cid - start - len(values)))
            values.append(chan_slot[cid])
        else:
            out.append((cid, [chan_slot[cid]]))
    return out
