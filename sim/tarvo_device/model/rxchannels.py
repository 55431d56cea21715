"""Receive channels: records, flags, names and subscriptions."""

import zrcp_wire as w
from zrcp_wire import ClientFault
from model.common import num


class RxChannelAnswers:
    OPCODES = {
        0x3000: "rx_query",
        0x3001: "rx_relabel",
        0x3010: "rx_subscribe",
        0x3012: "rx_subscribe",
        0x3013: "rx_subscribe",
        0x3014: "rx_unsubscribe",
        0x3030: "rx_flags",
        0x3031: "rx_flags",
        0x3032: "rx_flags",
        0x3033: "rx_flags",
    }

    def rx_query(self, r, fault, notes):
        ids = self.channel_ids(r, "rx")

        def build(page, more):
            pkt = self.new_packet(r)
            first = w.array_message(pkt, len(page), 20)
            for i, cid in enumerate(page):
                c = self.channel_global("rx", cid)
                o = first + 20 * i
                sub = c.get("sub") or {}
                pkt.put16(o, self.record_id(i, cid, fault))
                pkt.put16(o + 2, num(c["flags"]))
                pkt.put16(o + 4, pkt.channel_format(c.get("format")))
                pkt.put16(o + 6, pkt.string(sub.get("channel")))
                pkt.put16(o + 8, pkt.string(sub.get("device")))
                pkt.put16(o + 10, pkt.string(c["name"]))
                supported = num(c["connections_supported"])
                pkt.put8(o + 12, supported)
                pkt.put8(o + 13, num(c["connections_active"]))
                pkt.put16(o + 14, num(c["status"]))
                if c.get("connection_status"):
                    cs = pkt.alloc(supported.bit_length())
                    for k, s in enumerate(c["connection_status"][:supported.bit_length()]):
                        pkt.put8(cs + k, s)
                    pkt.put16(o + 16, cs)
                if c.get("dbu") is not None:
                    ex = pkt.alloc(6, 4)
                    pkt.b[ex] = 3
                    pkt.put16(ex + 2, num(c["dbu"]))
                    pkt.put16(ex + 4, num(c.get("physical_id", cid)))
                    pkt.put16(o + 18, ex)
            return self.finish_paged(r, pkt, more, fault, 11)
        return self.fit(build, ids, r, fault)

    def rx_flags(self, r, fault, notes):
        op = r.head["opcode"]
        flag, on = {0x3030: (0x10, False), 0x3031: (0x10, True), 0x3032: (0x20, False),
                    0x3033: (0x20, True)}[op]
        self.set_channel_flag("rx", self.channel_ids(r, "rx"), flag, on)
        return self.ok(r)

    def rx_channel(self, cid):
        """A receive channel by its global id (audio ids come first, then video and ancillary)."""
        return self.channel_global("rx", cid)

    def subscribe(self, c, channel, device):
        if channel and device:
            c["sub"] = {"channel": channel, "device": device}
            c["status"] = self.d["subscribe_status"]
        else:
            c["sub"] = None
            c["status"] = 0
            c["connections_active"] = 0

    def rx_subscribe(self, r, fault, notes):
        entries, lower = w.array_entries(r, 6)
        for o in entries:
            c = self.rx_channel(r.u16(o))
            chan = r.label(r.u16(o + 2), lower, "subscribed channel")
            dev = r.string(r.u16(o + 4), lower, "subscribed device")
            if bool(chan) != bool(dev):
                raise ClientFault(w.ERR_DATA_INVALID, "subscription with one name only")
            self.subscribe(c, chan, dev)
        return self.ok(r)

    def rx_unsubscribe(self, r, fault, notes):
        for cid in self.channel_ids(r, "rx"):
            self.subscribe(self.rx_channel(cid), None, None)
        return self.ok(r)

    def rx_relabel(self, r, fault, notes):
        entries, lower = w.array_entries(r, 4)
        for o in entries:
            c = self.rx_channel(r.u16(o))
            name = r.label(r.u16(o + 2), lower, "channel name")
            c["name"] = name if name else c["default_name"]
        return self.ok(r)
