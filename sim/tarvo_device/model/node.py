"""The node's own answers: the router query with its counts, names and identity, the soft
limit, lockdown, port ranges and AES67 capabilities, and the requests answered without effect."""

import zrcp_wire as w
from zrcp_wire import ClientFault
from model.common import num, NODE_FLAG_MEDIA

NODE_STATUS_LOCKDOWN = 0x2


def valid_device_name(name):
    if not 1 <= len(name) <= 31:
        return False
    if not (name[0].isalnum() and name[-1].isalnum()):
        return False
    return all(c.isascii() and (c.isalnum() or c == "-") for c in name)


class NodeAnswers:
    OPCODES = {
        0x0000: "plain_ok",
        0x1000: "router_query",
        0x1001: "router_relabel",
        0x1002: "router_label",
        0x1003: "router_identity",
        0x1200: "softlimit",
        0x1601: "lockdown",
        0x1602: "lockdown",
        0x1E40: "plain_ok",
        0x1E41: "plain_ok",
        0x1E42: "plain_ok",
        0x1F01: "plain_ok",
        0x1F11: "logged_ok",
        0x1F12: "plain_ok",
        0x2320: "aes67_query",
        0x3300: "port_range",
        0x3320: "aes67_query",
    }

    def router_query(self, r, fault, notes):
        d = self.d
        pkt = self.new_packet(r)
        pkt.alloc(38)
        flags = d["node_flags"]
        vals = [flags, d["tx_channel_count"], d["rx_channel_count"], d["max_labels"],
                d["tx_slots"], d["rx_slots"], d["max_tx_flows"], d["max_rx_flows"], d["max_labels"],
                d["max_chan_labels"], d["interfaces"]]
        for i, v in enumerate(vals):
            pkt.put16(10 + 2 * i, v)
        pkt.put32(32, d["router_status"])
        pkt.put16(36, num(d["error_flag_support"]))
        pkt.put16(38, num(d["error_field_support"]))
        pkt.put32(40, num(d.get("error_subseconds_range", 0)))
        pkt.put16(46, self.max_display_group())
        if flags & NODE_FLAG_MEDIA:
            counts = self.media_counts()
            seg = pkt.alloc(40 * len(counts), 2)
            total = 20 * len(counts)
            pkt.put16(44, seg)
            for i, c in enumerate(counts):
                o = seg + 40 * i
                pkt.b[o] = 20
                pkt.b[o + 1] = total - 20 * i
                pkt.put16(o + 2, c["media_type"])
                for j, k in enumerate(("nintf", "txchan", "rxchan", "txflow", "rxflow", "txflow_slots",
                                       "rxflow_slots", "txformat_options", "rxformat_options")):
                    n, limit = c.get(k, [0, 0])
                    pkt.put16(o + 4 + 4 * j, n)
                    pkt.put16(o + 6 + 4 * j, limit)
        return pkt.finish()

    def router_relabel(self, r, fault, notes):
        if r.size > 42:
            raise ClientFault(w.ERR_SIZE_TOO_LARGE, "relabel of %d bytes" % r.size)
        name = r.string(10, 10, "device name")
        if name is None or r.data.find(b"\0", 10) != r.size - 1:
            raise ClientFault(w.ERR_SIZE_TOO_SMALL, "device name does not end the packet")
        if name == "":
            name = self.d["default_name"]
        elif not valid_device_name(name):
            raise ClientFault(w.ERR_LABEL_INVALID, "device name %r invalid" % name)
        self.d["name"] = name
        return self.ok(r)

    def router_label(self, r, fault, notes):
        pkt = self.new_packet(r)
        pkt.string(self.d["name"], share=False)
        return pkt.finish()

    def router_identity(self, r, fault, notes):
        d = self.d
        pkt = self.new_packet(r)
        pkt.alloc(114)
        pkt.put16(10, 28)
        pkt.put16(12, 28)
        pkt.put16(14, 40)
        pkt.b[28] = 5
        pkt.put16(30, 60)
        pkt.b[60:60 + len(d["name"])] = d["name"].encode()
        if d["default_name"] != d["name"]:
            pkt.b[92:92 + len(d["default_name"])] = d["default_name"].encode()
            pkt.put16(32, 92)
        else:
            pkt.put16(32, 60)
        pkt.b[40] = 10
        pkt.b[41] = 10
        pkt.put32(44, d["router_version"])
        pkt.put16(48, d["version"])
        pkt.put16(50, num(d.get("zrcp_min", 0x0200)))
        pkt.put16(52, num(d.get("zbcp_native", 0)))
        pkt.put16(54, num(d.get("zbcp_min", 0)))
        pkt.put16(56, num(d.get("zrcp3_native", 0)))
        pkt.put16(58, num(d.get("zrcp3_min", 0)))
        if d["advertised_name"] != d["name"]:
            pkt.put16(34, pkt.string(d["advertised_name"], share=False))
        else:
            pkt.put16(34, 60)
        if d.get("domain"):
            pkt.put16(36, pkt.string(d["domain"], share=False))
        for off, key in ((16, "router_info"), (18, "router_debug"), (20, "release_id"),
                         (22, "platform"), (24, "timestamp"), (26, "build_id")):
            if d.get(key):
                pkt.put16(off, pkt.string(d[key], share=False))
        return pkt.finish()

    def softlimit(self, r, fault, notes):
        r.need(32, "soft limit")
        data = r.u16(12)
        r.resolve(data, 14, 4, 16, "soft limit data")
        notes["softlimit"] = {"has_field": r.u32(data), "limited": r.u32(data + 4),
                              "tx_chan": r.u16(data + 8), "rx_chan": r.u16(data + 10),
                              "sample_rate": r.u32(data + 12)}
        return None

    def lockdown(self, r, fault, notes):
        if r.head["opcode"] == 0x1601:
            self.d["router_status"] |= NODE_STATUS_LOCKDOWN
        else:
            self.d["router_status"] &= ~NODE_STATUS_LOCKDOWN
        return self.ok(r)

    def logged_ok(self, r, fault, notes):
        notes["logged"] = "opcode 0x%04x answered without effect" % r.head["opcode"]
        return self.ok(r)

    def plain_ok(self, r, fault, notes):
        return self.ok(r)

    def port_range(self, r, fault, notes):
        pkt = self.new_packet(r)
        pkt.alloc(12)
        for i, k in enumerate(("dynamic", "static", "aes67")):
            a, b = self.d["port_ranges"].get(k, [0, 0])
            pkt.put16(10 + 4 * i, a)
            pkt.put16(12 + 4 * i, b)
        return pkt.finish()

    def aes67_query(self, r, fault, notes):
        side = "tx" if r.head["opcode"] == 0x2320 else "rx"
        a = self.d["aes67"].get(side, {})
        pkt = self.new_packet(r)
        pkt.alloc(18)
        pkt.b[16] = 6
        pkt.b[17] = 6
        pkt.put32(20, num(a.get("flags", 0)))
        if side == "tx":
            pkt.put32(24, num(a.get("peer_detect", 0)))
        else:
            lo, hi = a.get("ports", [0, 0])
            pkt.put16(24, lo)
            pkt.put16(26, hi)
        return pkt.finish()
