"""Display groups."""

import zrcp_wire as w


class DisplayGroupAnswers:
    OPCODES = {
        0x4100: "display_group_query",
    }

    def display_group_query(self, r, fault, notes):
        top = self.max_display_group()
        ids = []
        for media, start, end in w.read_media_ranges(r):
            ids += [i for i in w.expand_range(start, end, top) if i not in ids]
        groups = self.d["display_groups"]

        def build(page, more):
            pkt = self.new_packet(r)
            slot = w.offset_array_message(pkt, len(page))
            for i, gid in enumerate(page):
                g = groups.get(str(gid), {})
                o = pkt.alloc(8, 2)
                pkt.b[o] = 4
                pkt.b[o + 1] = 4
                pkt.put16(o + 2, self.record_id(i, gid, fault))
                pkt.put16(o + 4, 1)
                pkt.put16(o + 6, pkt.string(g.get("name") if isinstance(g, dict) else g))
                pkt.put16(slot + 2 * i, o)
            return self.finish_paged(r, pkt, more, fault, 17)
        return self.fit(build, ids, r, fault)
