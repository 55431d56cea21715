"""Transmit channels: records, flags and levels."""

import zrcp_wire as w
from zrcp_wire import ClientFault
from model.common import num


class TxChannelAnswers:
    OPCODES = {
        0x2000: "tx_query",
        0x2020: "tx_flags",
        0x2021: "tx_flags",
        0x2022: "tx_flags",
        0x2023: "tx_flags",
        0x2030: "tx_flags",
        0x2031: "tx_flags",
        0x2032: "dbu_query",
        0x2033: "dbu_set",
    }

    def tx_query(self, r, fault, notes):
        ids = self.channel_ids(r, "tx")

        def build(page, more):
            pkt = self.new_packet(r)
            first = w.array_message(pkt, len(page), 8)
            for i, cid in enumerate(page):
                c = self.channel_global("tx", cid)
                o = first + 8 * i
                pkt.put16(o, self.record_id(i, cid, fault))
                pkt.put16(o + 2, num(c["flags"]))
                pkt.put16(o + 4, pkt.channel_format(c.get("format")))
                pkt.put16(o + 6, pkt.string(c["name"]))
            return self.finish_paged(r, pkt, more, fault, 11)
        return self.fit(build, ids, r, fault)

    def tx_flags(self, r, fault, notes):
        op = r.head["opcode"]
        flag, on = {0x2020: (0x2, True), 0x2021: (0x2, False), 0x2022: (0x4, True),
                    0x2023: (0x4, False), 0x2030: (0x8, False), 0x2031: (0x8, True)}[op]
        self.set_channel_flag("tx", self.channel_ids(r, "tx"), flag, on)
        return self.ok(r)

    def dbu_list(self, r, chans):
        pkt = self.new_packet(r)
        pkt.alloc(2)
        n = 0
        for cid in chans:
            c = self.channel_global("tx", cid)
            if c.get("dbu") is None:
                continue
            o = pkt.alloc(6)
            pkt.put16(o, 0)
            pkt.put16(o + 2, cid)
            pkt.put16(o + 4, num(c["dbu"]))
            n += 1
        pkt.b[11] = n
        return pkt.finish()

    def dbu_query(self, r, fault, notes):
        return self.dbu_list(r, self.channel_ids(r, "tx"))

    def dbu_set(self, r, fault, notes):
        r.need(12, "level list")
        count = r.u8(11)
        if r.size != 12 + 6 * count:
            raise ClientFault(w.ERR_SIZE_TOO_SMALL if r.size < 12 + 6 * count else w.ERR_SIZE_TOO_LARGE,
                              "level list of %d entries in %d bytes" % (count, r.size))
        changed = []
        for i in range(count):
            o = 12 + 6 * i
            dbu = r.s16(o + 4)
            for cid in w.expand_range(r.u16(o), r.u16(o + 2), self.d["tx_channel_count"]):
                c = self.channel_global("tx", cid)
                c["dbu"] = None if dbu == 0x7FFF else dbu
                changed.append(cid)
        return self.dbu_list(r, changed)
