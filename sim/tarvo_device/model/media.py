"""Media channel records and the media forms of channel flags, names and subscriptions.

A device has audio channels (the description's top level) and may have video and ancillary ones
("video" and "ancil" parts). A media range names one media type's channels by their per-media ids,
or, with media type ALL, every channel by its global id: audio first, then video, then ancillary.
Flows are numbered the same way, each media type's ids counting up to its flow limit.
"""

import zrcp_wire as w
from zrcp_wire import ClientFault
from model.common import num, DEFAULT_FORMAT, OTHER_MEDIA

MEDIA_ORDER = (w.MEDIA_AUDIO, w.MEDIA_VIDEO, w.MEDIA_ANCIL)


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

    # -- media parts and ids -------------------------------------------------------------------

    def media_part(self, media):
        """The description part holding a media type's channels and flows, or None."""
        if media == w.MEDIA_AUDIO:
            return self.d
        for key, mt, _, _ in OTHER_MEDIA:
            if mt == media:
                return self.d.get(key)
        return None

    def media_parts(self):
        return [(m, self.media_part(m)) for m in MEDIA_ORDER if self.media_part(m) is not None]

    @staticmethod
    def default_format(media):
        for _, mt, fmt, _ in OTHER_MEDIA:
            if mt == media:
                return fmt
        return DEFAULT_FORMAT

    @staticmethod
    def id_space(part, side, kind):
        return part[side + "_channel_count"] if kind == "channel" else part["max_%s_flows" % side]

    def from_global(self, side, gid, kind="channel"):
        """(media, per-media id) of a global id, or None."""
        for media, part in self.media_parts():
            n = self.id_space(part, side, kind)
            if gid <= n:
                return media, gid
            gid -= n
        return None

    def global_id(self, side, media, mid, kind="channel"):
        base = 0
        for m, part in self.media_parts():
            if m == media:
                return base + mid
            base += self.id_space(part, side, kind)
        return mid

    def media_refs(self, r, side, kind="channel"):
        """(media, per-media id) of everything a media range list names, each once, in order."""
        refs = []
        for media, start, end in w.read_media_ranges(r):
            if media == w.MEDIA_ALL:
                total = sum(self.id_space(p, side, kind) for _, p in self.media_parts())
                found = [self.from_global(side, g, kind) for g in w.expand_range(start, end, total)]
            else:
                part = self.media_part(media)
                if part is None:
                    continue
                found = [(media, i) for i in w.expand_range(start, end, self.id_space(part, side, kind))]
            refs += [f for f in found if f is not None and f not in refs]
        return refs

    def channel_global(self, side, gid):
        ref = self.from_global(side, gid) if gid >= 1 else None
        if ref is None:
            raise ClientFault(w.ERR_ID_UNKNOWN, "%s channel %d unknown" % (side, gid))
        return self.media_channel(side, *ref)

    def as_ref(self, side, item, kind="channel"):
        """A page entry as (media, per-media id); a scripted page names global ids."""
        if isinstance(item, tuple):
            return item
        return self.from_global(side, item, kind) or (w.MEDIA_AUDIO, item)

    def media_channel(self, side, media, mid):
        part = self.media_part(media)
        if part is None or not 1 <= mid <= part[side + "_channel_count"]:
            raise ClientFault(w.ERR_ID_UNKNOWN, "%s channel %d of media %d unknown" % (side, mid, media))
        return part[side + "_channels"][str(mid)]

    # -- requests ------------------------------------------------------------------------------

    def media_flags(self, r, fault, notes):
        op = r.head["opcode"]
        side = "tx" if op < 0x3000 else "rx"
        on = op in (0x2424, 0x3434, 0x2624)
        kind = "flow" if op in (0x2624, 0x2625) else "channel"
        for media, mid in self.media_refs(r, side, kind):
            if kind == "flow":
                f = self.media_part(media)["tx_flows"].get(str(mid))
                if f is not None:
                    f["flags"] = (num(f.get("flags", 0)) | 0x40) if on else (num(f.get("flags", 0)) & ~0x40)
            else:
                c = self.media_channel(side, media, mid)
                c["flags"] = (num(c["flags"]) | 0x40) if on else (num(c["flags"]) & ~0x40)
        return self.ok(r)

    def media_relabel(self, r, fault, notes):
        entries, lower = w.static_array_entries(r, 6)
        side = "tx" if r.head["opcode"] == 0x2438 else "rx"
        for o in entries:
            media, mid = r.u16(o + 2), r.u16(o)
            c = self.media_channel(side, media, mid)
            name = r.label(r.u16(o + 4), lower, "channel name")
            if side == "tx":
                self.name_tx_channel(self.global_id(side, media, mid), c, name)
            else:
                c["name"] = name if name else c["default_name"]
        return self.ok(r)

    def media_subscribe(self, r, fault, notes):
        entries, lower = w.static_array_entries(r, 8)
        for o in entries:
            c = self.media_channel("rx", r.u16(o + 2), r.u16(o))
            chan = r.label(r.u16(o + 4), lower, "subscribed channel")
            dev = r.string(r.u16(o + 6), lower, "subscribed device")
            if bool(chan) != bool(dev):
                raise ClientFault(w.ERR_DATA_INVALID, "subscription with one name only")
            self.subscribe(c, chan, dev)
        return self.ok(r)

    def media_unsubscribe(self, r, fault, notes):
        for media, mid in self.media_refs(r, "rx"):
            self.subscribe(self.media_channel("rx", media, mid), None, None)
        return self.ok(r)

    # -- records -------------------------------------------------------------------------------

    def resource(self, pkt, o, rid, media, media_id, label, fmt, flags, latency=0, display_group=0):
        pkt.put16(o + 2, rid)
        pkt.put16(o + 4, rid)
        pkt.put16(o + 6, media)
        pkt.put16(o + 8, media_id)
        pkt.put32(o + 12, flags)
        pkt.put32(o + 16, 0xFFFFFFFF)
        pkt.put16(o + 20, pkt.string(label))
        pkt.put16(o + 22, pkt.media_format(media, fmt))
        pkt.put32(o + 24, latency)
        pkt.put16(o + 36, display_group)

    def media_channel_query(self, r, fault, notes):
        side = "tx" if r.head["opcode"] == 0x2400 else "rx"
        refs = self.media_refs(r, side)

        def build(page, more):
            pkt = self.new_packet(r)
            slot = w.offset_array_message(pkt, len(page))
            for i, item in enumerate(page):
                media, mid = self.as_ref(side, item)
                c = self.media_channel(side, media, mid)
                rid = self.record_id(i, self.global_id(side, media, mid), fault)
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
                self.resource(pkt, o, rid, media, mid, c["name"], c.get("format"), num(c["flags"]),
                              display_group=num(c.get("display_group", 0)))
                pkt.put16(o + 30, pkt.string(c["default_name"]))
            return self.finish_paged(r, pkt, more, fault, 17)
        return self.fit(build, refs, r, fault)
