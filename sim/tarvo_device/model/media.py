"""Media channel records and the media forms of channel flags, names and subscriptions."""

import zrcp_wire as w
from zrcp_wire import ClientFault
from model.common import num


class MediaChannelAnswers:
    OPCODES = {
        0x2400: "media_channel_query",
        0x2424: "media_flags",
        0x2425: "media_flags",
        0x2438: "media_relabel",
        0x2624: "media_flags",
        0x2625: "media_flags",
        0x3400: "media_channel_query",
        0x3401: "media_relabel",
        0x3410: "media_subscribe",
        0x3414: "media_unsubscribe",
        0x3434: "media_flags",
        0x3435: "media_flags",
    }

    def media_flags(self, r, fault, notes):
        op = r.head["opcode"]
        side = "tx" if op < 0x3000 else "rx"
        on = op in (0x2424, 0x3434, 0x2624)
        ids = []
        for media, start, end in w.read_media_ranges(r):
            if media not in (w.MEDIA_AUDIO, w.MEDIA_ALL):
                continue
            if op in (0x2624, 0x2625):
                for fid in w.expand_range(start, end, self.d["max_tx_flows"]):
                    f = self.d["tx_flows"].get(str(fid))
                    if f is not None:
                        f["flags"] = (num(f.get("flags", 0)) | 0x40) if on else (num(f.get("flags", 0)) & ~0x40)
            else:
                ids += w.expand_range(start, end, self.d[side + "_channel_count"])
        self.set_channel_flag(side, ids, 0x40, on)
        return self.ok(r)

    def media_relabel(self, r, fault, notes):
        entries, lower = w.static_array_entries(r, 6)
        side = "tx" if r.head["opcode"] == 0x2438 else "rx"
        for o in entries:
            cid, media = r.u16(o), r.u16(o + 2)
            if media != w.MEDIA_AUDIO or not 1 <= cid <= self.d[side + "_channel_count"]:
                raise ClientFault(w.ERR_ID_UNKNOWN, "channel %d of media %d unknown" % (cid, media))
            c = self.d[side + "_channels"][str(cid)]
            name = r.label(r.u16(o + 4), lower, "channel name")
            c["name"] = name if name else c["default_name"]
        return self.ok(r)

    def media_subscribe(self, r, fault, notes):
        entries, lower = w.static_array_entries(r, 8)
        for o in entries:
            cid, media = r.u16(o), r.u16(o + 2)
            if media != w.MEDIA_AUDIO:
                raise ClientFault(w.ERR_ID_UNKNOWN, "media type %d" % media)
            c = self.rx_channel(cid)
            chan = r.label(r.u16(o + 4), lower, "subscribed channel")
            dev = r.string(r.u16(o + 6), lower, "subscribed device")
            if bool(chan) != bool(dev):
                raise ClientFault(w.ERR_DATA_INVALID, "subscription with one name only")
            self.subscribe(c, chan, dev)
        return self.ok(r)

    def media_unsubscribe(self, r, fault, notes):
        for media, start, end in w.read_media_ranges(r):
            if media in (w.MEDIA_AUDIO, w.MEDIA_ALL):
                for cid in w.expand_range(start, end, self.d["rx_channel_count"]):
                    self.subscribe(self.rx_channel(cid), None, None)
        return self.ok(r)

    def media_ids(self, r, limit):
        ids = []
        for media, start, end in w.read_media_ranges(r):
            if media in (w.MEDIA_AUDIO, w.MEDIA_ALL):
                ids += [i for i in w.expand_range(start, end, limit) if i not in ids]
        return ids

    def resource(self, pkt, o, rid, media_id, label, fmt, flags, latency=0, display_group=0):
        pkt.put16(o + 2, rid)
        pkt.put16(o + 4, rid)
        pkt.put16(o + 6, w.MEDIA_AUDIO)
        pkt.put16(o + 8, media_id)
        pkt.put32(o + 12, flags)
        pkt.put32(o + 16, 0xFFFFFFFF)
        pkt.put16(o + 20, pkt.string(label))
        pkt.put16(o + 22, pkt.channel_format(fmt))
        pkt.put32(o + 24, latency)
        pkt.put16(o + 36, display_group)

    def media_channel_query(self, r, fault, notes):
        side = "tx" if r.head["opcode"] == 0x2400 else "rx"
        ids = self.media_ids(r, self.d[side + "_channel_count"])

        def build(page, more):
            pkt = self.new_packet(r)
            slot = w.offset_array_message(pkt, len(page))
            for i, cid in enumerate(page):
                c = self.d[side + "_channels"][str(cid)]
                rid = self.record_id(i, cid, fault)
                if side == "tx":
                    (o,) = w.chain(pkt, [44], last_block=True)
                else:
                    o, data = w.chain(pkt, [44, 12], last_block=True)
                    sub = c.get("sub") or {}
                    pkt.put16(data + 4, pkt.string(sub.get("channel")))
                    pkt.put16(data + 6, pkt.string(sub.get("device")))
                    pkt.put16(data + 8, num(c["status"]))
                    pkt.put8(data + 10, num(c["connections_supported"]))
                    pkt.put8(data + 11, num(c["connections_active"]))
                pkt.put16(slot + 2 * i, o)
                self.resource(pkt, o, rid, rid, c["name"], c.get("format"), num(c["flags"]),
                              display_group=num(c.get("display_group", 0)))
                pkt.put16(o + 30, pkt.string(c["default_name"]))
            return self.finish_paged(r, pkt, more, fault, 17)
        return self.fit(build, ids, r, fault)
