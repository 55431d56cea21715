"""One simulated Tarvo device: its state, loaded from a JSON description, and its answers.

`Device.answer(data)` takes one request datagram and returns (answer bytes or None, notes), where
notes carries what the log records beside the datagram (client faults, logged-only requests).
Collections are dicts keyed by the id as text, so that a JSON merge patch can change one record.
"""

import copy
import struct

import zrcp_wire as w
from zrcp_wire import ClientFault

NODE_FLAG_IDENTITY = 0x100
NODE_FLAG_DBU = 0x200
NODE_FLAG_MEDIA = 0x1000
NODE_STATUS_LOCKDOWN = 0x2

RX_FLAG_MAP_28 = 0x4000
RX_FLAG_SAVE = 0x2
TX_CHANNEL_FLAG_SUPPORTS_DBU = 0x100

DEFAULT_FORMAT = {"rate": 48000, "encodings": [24]}

# Property keys a device knows, with their default value and availability (1 read, 2 write).
DEFAULT_PROPERTIES = {
    0x0201: (1, 3), 0x8204: (1000000, 3), 0x8205: (1000000, 3), 0x0210: (16, 3), 0x0211: (16, 1),
    0x8218: (0, 3), 0x8219: (10000000, 1), 0x8301: (1000000, 3), 0x8302: (5000000, 1),
    0x8306: (250000, 1), 0x8304: (0, 3), 0x0310: (16, 3), 0x0311: (4, 1), 0x0303: (4, 3),
    0x8021: ("", 1), 0x00F0: (0, 3), 0x8060: (0xEFC00000, 3), 0x0022: (1, 3), 0x0063: (0, 1),
    0x0064: (1, 1),
}

ERROR_QUERY_OPCODES = {0x4000: "flags", 0x4010: "early", 0x4011: "late", 0x4012: "dropped",
                       0x4013: "out_of_order", 0x4020: "max_latency"}


def merge_patch(target, patch):
    """JSON merge patch: objects merge, null removes, anything else replaces."""
    if not isinstance(patch, dict):
        return copy.deepcopy(patch)
    if not isinstance(target, dict):
        target = {}
    for k, v in patch.items():
        if v is None:
            target.pop(k, None)
        else:
            target[k] = merge_patch(target.get(k), v)
    return target


def num(v):
    """Numbers of a description may be written as "0x..." texts."""
    if isinstance(v, str):
        return int(v, 0)
    return int(v)


def valid_device_name(name):
    if not 1 <= len(name) <= 31:
        return False
    if not (name[0].isalnum() and name[-1].isalnum()):
        return False
    return all(c.isascii() and (c.isalnum() or c == "-") for c in name)


# Queries whose answer depends only on the request and the device's state; their answers are
# kept until the state changes.
CACHEABLE = {0x0000, 0x1000, 0x1002, 0x1003, 0x1100, 0x1102, 0x2000, 0x2010, 0x2032, 0x2200, 0x2320,
             0x2400, 0x2600, 0x3000, 0x3200, 0x3240, 0x3300, 0x3320, 0x3400, 0x3600, 0x4100}


class Device:
    def __init__(self, desc):
        self.requests = 0
        self.cache = {}
        self.load(desc)

    # -- description ---------------------------------------------------------------------------

    def load(self, desc):
        d = copy.deepcopy(desc)
        d.setdefault("name", "sim-device")
        d.setdefault("default_name", d["name"])
        d.setdefault("advertised_name", d["name"])
        d["version"] = num(d.get("version", 0x280D))
        d["router_version"] = num(d.get("router_version", 0x04020100))
        d["node_flags"] = num(d.get("node_flags", 0x01F9))
        if d.get("media"):
            d["node_flags"] |= NODE_FLAG_MEDIA
        d["router_status"] = num(d.get("router_status", 0))
        d.setdefault("interfaces", 1)
        d.setdefault("page_size", 32)
        d.setdefault("tx_slots", 16)
        d.setdefault("rx_slots", 16)
        d.setdefault("max_tx_flows", 32)
        d.setdefault("max_rx_flows", 32)
        d.setdefault("max_chan_labels", 2)
        d.setdefault("subscribe_status", 9)
        for side in ("rx", "tx"):
            chans = d.setdefault(side + "_channels", {})
            if isinstance(chans, list):
                chans = {str(i + 1): c for i, c in enumerate(chans)}
                d[side + "_channels"] = chans
            count = max([int(k) for k in chans] + [int(d.get(side + "_channel_count", 0))])
            d[side + "_channel_count"] = count
            for i in range(1, count + 1):
                c = chans.setdefault(str(i), {})
                c.setdefault("name", "%s-%d" % (side, i))
                c.setdefault("default_name", c["name"])
                c.setdefault("format", dict(DEFAULT_FORMAT))
                if side == "rx":
                    c.setdefault("flags", 0x6)
                    c.setdefault("status", 0)
                    c.setdefault("connections_supported", (1 << d["interfaces"]) - 1)
                    c.setdefault("connections_active", 0)
                else:
                    c.setdefault("flags", 0x7)
        d.setdefault("max_labels", max(d["tx_channel_count"] * 2, 1))
        for coll in ("tx_labels", "tx_flows", "rx_flows", "templates", "display_groups"):
            v = d.setdefault(coll, {})
            if isinstance(v, list):
                d[coll] = {str(x.get("id", i + 1)): x for i, x in enumerate(v)}
        props = {}
        for key, (value, access) in DEFAULT_PROPERTIES.items():
            props["0x%04x" % key] = {"value": value, "access": access}
        d["properties"] = merge_patch(props, {("0x%04x" % num(k)): v
                                              for k, v in d.get("properties", {}).items()})
        d.setdefault("port_ranges", {"dynamic": [14336, 14591], "static": [14592, 14847],
                                     "aes67": [5004, 5004]})
        d.setdefault("aes67", {"tx": {"flags": 3, "peer_detect": 0},
                               "rx": {"flags": 3, "ports": [5004, 5004]}})
        d.setdefault("error_flag_support", 0)
        d.setdefault("error_field_support", 0)
        d.setdefault("error_counters", {})
        self.d = d

    def patch(self, patch):
        merged = merge_patch(self.d, patch)
        self.load(merged)
        self.cache.clear()

    @property
    def name(self):
        return self.d["name"]

    @property
    def version(self):
        return self.d["version"]

    def media_counts(self):
        d = self.d
        counts = [{"media_type": w.MEDIA_AUDIO, "nintf": [d["interfaces"], d["interfaces"]],
                   "txchan": [d["tx_channel_count"]] * 2, "rxchan": [d["rx_channel_count"]] * 2,
                   "txflow": [len(d["tx_flows"]), d["max_tx_flows"]],
                   "rxflow": [len(d["rx_flows"]), d["max_rx_flows"]],
                   "txflow_slots": [d["tx_slots"]] * 2, "rxflow_slots": [d["rx_slots"]] * 2,
                   "txformat_options": [0, 0], "rxformat_options": [0, 0]}]
        counts.extend(d.get("extra_media_counts", []))
        return counts

    def max_display_group(self):
        ids = [int(k) for k in self.d["display_groups"]]
        return max(ids + [int(self.d.get("max_display_group_id", 0))])

    # -- answering -----------------------------------------------------------------------------

    def answer(self, data, fault=None):
        """Returns (answer bytes or None, notes dict)."""
        fault = fault or {}
        notes = {}
        try:
            r = w.Reader(data)
        except ClientFault as e:
            notes["client_fault"] = e.reason
            if len(data) < w.HEAD_SIZE:
                return None, notes
            h = w.unpack_head(data)
            return w.pack_head(self.version, 10, h["seq"], h["opcode"], e.status), notes
        h = r.head
        if h["status"] != w.REQUEST:
            notes["client_fault"] = "status 0x%04x in a request" % h["status"]
            return self.head_only(h, w.ERR_STATUS_NOT_REQUEST), notes
        if h["vers"] < 0x0200:
            notes["client_fault"] = "version 0x%04x obsolete" % h["vers"]
            return self.head_only(h, w.ERR_VERSION_MAJOR_OBSOLETE), notes
        if (h["vers"] >> 8) > 0x28:
            notes["client_fault"] = "version 0x%04x too new" % h["vers"]
            return self.head_only(h, w.ERR_VERSION_MAJOR_TOO_NEW), notes
        cacheable = h["opcode"] in CACHEABLE and not fault
        if cacheable:
            key = r.data[:4] + r.data[6:]
            hit = self.cache.get(key)
            if hit is not None:
                return hit[:4] + r.data[4:6] + hit[6:], notes
        else:
            self.cache.clear()
        handler = HANDLERS.get(h["opcode"])
        if handler is None:
            notes["unknown_opcode"] = True
            return self.head_only(h, w.ERR_OPCODE_UNRECOGNISED), notes
        try:
            out = handler(self, r, fault, notes)
        except ClientFault as e:
            notes["client_fault"] = e.reason
            return self.head_only(h, e.status), notes
        if cacheable and out is not None and len(self.cache) < 4096:
            self.cache[key] = out
        return out, notes

    def head_only(self, h, status):
        return w.pack_head(self.version, 10, h["seq"], h["opcode"], status)

    def new_packet(self, r, status=w.SUCCESS):
        return w.Packet(self.version, r.head["seq"], r.head["opcode"], status)

    def ok(self, r):
        return self.head_only(r.head, w.SUCCESS)

    def page(self, ids, fault):
        """Splits the ids asked for into this answer's page and whether more follow."""
        size = max(1, int(self.d["page_size"]))
        if fault.get("empty_more"):
            return [], True
        return ids[:size], len(ids) > size

    def finish_paged(self, r, pkt, more, fault, count_off=None):
        if more:
            pkt.put16(8, w.MORE_RECORDS)
        if fault.get("huge_count") and count_off is not None:
            pkt.b[count_off] = 0xFF
        return pkt.finish()

    def fit(self, build, ids, r, fault):
        """Builds a paged answer; a page too large for one packet is halved until it fits."""
        page, more = self.page(ids, fault)
        while True:
            out = build(page, more)
            if len(out) <= w.MAX_PACKET or len(page) <= 1:
                return out
            half = max(1, len(page) // 2)
            page, more = page[:half], True

    # -- node ----------------------------------------------------------------------------------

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

    def prop(self, key):
        return self.d["properties"].get("0x%04x" % key)

    def prop_query(self, r, fault, notes):
        entries, _ = w.array_entries(r, 2)
        keys = [r.u16(o) for o in entries]
        pkt = self.new_packet(r)
        first = w.array_message(pkt, len(keys), 4)
        for i, key in enumerate(keys):
            o = first + 4 * i
            p = self.prop(key)
            if p is None or not p.get("access", 0) & 1:
                pkt.put16(o, 0)
                pkt.put16(o + 2, key)
                continue
            pkt.put16(o, key)
            pkt.put16(o + 2, self.prop_value_to_wire(pkt, key, p["value"]))
        return pkt.finish()

    def prop_value_to_wire(self, pkt, key, value):
        if not key & 0x8000:
            return num(value)
        if isinstance(value, str) and not value.startswith("0x"):
            return pkt.string(value, share=False) if value else 0
        off = pkt.alloc(4, 4)
        pkt.put32(off, num(value))
        return off

    def prop_set(self, r, fault, notes):
        entries, lower = w.array_entries(r, 4)
        pkt = self.new_packet(r)
        first = w.array_message(pkt, len(entries), 4)
        for i, o in enumerate(entries):
            key, raw = r.u16(o), r.u16(o + 2)
            out = first + 4 * i
            p = self.prop(key)
            if key & 0x8000:
                if raw == 0:
                    raise ClientFault(w.ERR_DATA_INVALID, "property 0x%04x without value" % key)
                if key == 0x8021:
                    value = r.string(raw, lower, "property 0x%04x" % key)
                    ok_range = len(value) <= 15
                else:
                    r.resolve(raw, lower, 4, 4, "property 0x%04x" % key)
                    value = r.u32(raw)
                    ok_range = True
            else:
                value, ok_range = raw, True
            if p is not None and not isinstance(value, str):
                lo, hi = p.get("min"), p.get("max")
                ok_range = (lo is None or value >= num(lo)) and (hi is None or value <= num(hi))
            if p is None:
                pkt.put16(out, 0)
                pkt.put16(out + 2, key)
            elif not p.get("access", 0) & 2 or not ok_range:
                notes.setdefault("refused", []).append("0x%04x" % key)
                pkt.put16(out, 2)
                pkt.put16(out + 2, key)
            else:
                p["value"] = value
                pkt.put16(out, key)
                pkt.put16(out + 2, self.prop_value_to_wire(pkt, key, value))
        return pkt.finish()

    def prop_available(self, r, fault, notes):
        if r.size != 10:
            raise ClientFault(w.ERR_SIZE_TOO_LARGE, "availability query with a body")
        pkt = self.new_packet(r)
        props = sorted(self.d["properties"].items())
        first = w.array_message(pkt, len(props), 4)
        pkt.b[10] = 0
        for i, (k, p) in enumerate(props):
            pkt.put16(first + 4 * i, num(k))
            pkt.put16(first + 4 * i + 2, p.get("access", 0))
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

    # -- transmit channels ---------------------------------------------------------------------

    def channel_ids(self, r, side):
        return w.ranges_to_ids(w.read_ranges(r), self.d[side + "_channel_count"])

    def record_id(self, i, n, fault):
        if i == 0 and "record_id" in fault:
            return num(fault["record_id"])
        return n

    def tx_query(self, r, fault, notes):
        ids = self.channel_ids(r, "tx")

        def build(page, more):
            pkt = self.new_packet(r)
            first = w.array_message(pkt, len(page), 8)
            for i, cid in enumerate(page):
                c = self.d["tx_channels"][str(cid)]
                o = first + 8 * i
                pkt.put16(o, self.record_id(i, cid, fault))
                pkt.put16(o + 2, num(c["flags"]))
                pkt.put16(o + 4, pkt.channel_format(c.get("format")))
                pkt.put16(o + 6, pkt.string(c["name"]))
            return self.finish_paged(r, pkt, more, fault, 11)
        return self.fit(build, ids, r, fault)

    def tx_alias_query(self, r, fault, notes):
        ids = w.ranges_to_ids(w.read_ranges(r), self.d["max_labels"])
        labels = self.d["tx_labels"]
        page_ids, more = self.page(ids, fault)
        found = [i for i in page_ids if str(i) in labels]
        pkt = self.new_packet(r)
        first = w.array_message(pkt, len(found), 6)
        for i, lid in enumerate(found):
            lab = labels[str(lid)]
            o = first + 6 * i
            pkt.put16(o, self.record_id(i, lid, fault))
            pkt.put16(o + 2, num(lab.get("channel", 0)))
            pkt.put16(o + 4, pkt.string(lab.get("name")))
        return self.finish_paged(r, pkt, more, fault, 11)

    def tx_alias_configure(self, r, fault, notes):
        entries, lower = w.array_entries(r, 6)
        labels = self.d["tx_labels"]
        done = []
        for o in entries:
            lid, chan, label = r.u16(o), r.u16(o + 2), r.u16(o + 4)
            name = r.label(label, lower, "label")
            if chan > self.d["tx_channel_count"] or lid > self.d["max_labels"]:
                raise ClientFault(w.ERR_ID_UNKNOWN, "label %d on channel %d unknown" % (lid, chan))
            if r.head["opcode"] == 0x2013:
                if chan == 0:
                    raise ClientFault(w.ERR_ID_UNKNOWN, "rename of channel 0")
                c = self.d["tx_channels"][str(chan)]
                c["name"] = name if name else c["default_name"]
                continue
            if chan == 0:
                if lid == 0:
                    raise ClientFault(w.ERR_ID_UNKNOWN, "removal of label 0")
                labels.pop(str(lid), None)
                done.append(lid)
                continue
            if not name:
                raise ClientFault(w.ERR_LABEL_INVALID, "label for channel %d without name" % chan)
            for k, v in list(labels.items()):
                if v.get("name", "").lower() == name.lower() and int(k) != lid:
                    if lid == 0:
                        lid = int(k)
                    else:
                        del labels[k]
            if lid == 0:
                free = [i for i in range(1, self.d["max_labels"] + 1) if str(i) not in labels]
                if not free:
                    raise ClientFault(w.ERR_ID_UNKNOWN, "no free label id")
                lid = free[0]
            labels[str(lid)] = {"channel": chan, "name": name}
            done.append(lid)
        if r.head["opcode"] == 0x2013:
            return self.ok(r)
        pkt = self.new_packet(r)
        pkt.alloc(2 + 4 * len(done))
        pkt.b[11] = len(done)
        for i, lid in enumerate(done):
            pkt.put16(14 + 4 * i, lid)
        return pkt.finish()

    def set_channel_flag(self, side, ids, flag, on):
        for cid in ids:
            c = self.d[side + "_channels"][str(cid)]
            c["flags"] = (num(c["flags"]) | flag) if on else (num(c["flags"]) & ~flag)

    def tx_flags(self, r, fault, notes):
        op = r.head["opcode"]
        flag, on = {0x2020: (0x2, True), 0x2021: (0x2, False), 0x2022: (0x4, True),
                    0x2023: (0x4, False), 0x2030: (0x8, False), 0x2031: (0x8, True)}[op]
        self.set_channel_flag("tx", self.channel_ids(r, "tx"), flag, on)
        return self.ok(r)

    def rx_flags(self, r, fault, notes):
        op = r.head["opcode"]
        flag, on = {0x3030: (0x10, False), 0x3031: (0x10, True), 0x3032: (0x20, False),
                    0x3033: (0x20, True)}[op]
        self.set_channel_flag("rx", self.channel_ids(r, "rx"), flag, on)
        return self.ok(r)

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

    def dbu_list(self, r, chans):
        pkt = self.new_packet(r)
        pkt.alloc(2)
        n = 0
        for cid in chans:
            c = self.d["tx_channels"][str(cid)]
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
                c = self.d["tx_channels"][str(cid)]
                c["dbu"] = None if dbu == 0x7FFF else dbu
                changed.append(cid)
        return self.dbu_list(r, changed)

    # -- receive channels ----------------------------------------------------------------------

    def rx_query(self, r, fault, notes):
        ids = self.channel_ids(r, "rx")

        def build(page, more):
            pkt = self.new_packet(r)
            first = w.array_message(pkt, len(page), 20)
            for i, cid in enumerate(page):
                c = self.d["rx_channels"][str(cid)]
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

    def rx_channel(self, cid):
        if not 1 <= cid <= self.d["rx_channel_count"]:
            raise ClientFault(w.ERR_ID_UNKNOWN, "receive channel %d unknown" % cid)
        return self.d["rx_channels"][str(cid)]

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

    # -- media channel records -----------------------------------------------------------------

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

    # -- flows ---------------------------------------------------------------------------------

    def flow_ids(self, r, side):
        return [i for i in w.ranges_to_ids(w.read_ranges(r), self.d["max_%s_flows" % side])
                if str(i) in self.d[side + "_flows"]]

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
                pkt.put16(first + 2 * i, self.tx_flow_record(pkt, fid, self.d["tx_flows"][str(fid)],
                                                              fault, i))
            return self.finish_paged(r, pkt, more, fault, 11)
        return self.fit(build, ids, r, fault)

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
                pkt.put16(first + 2 * i, record(pkt, fid, self.d["rx_flows"][str(fid)], fault, i))
            return self.finish_paged(r, pkt, more, fault, 11)
        return self.fit(build, ids, r, fault)

    def media_flow_query(self, r, fault, notes):
        side = "tx" if r.head["opcode"] == 0x2600 else "rx"
        flows = self.d[side + "_flows"]
        ids = [i for i in self.media_ids(r, self.d["max_%s_flows" % side]) if str(i) in flows]
        return self.fit(lambda page, more: self.media_flow_answer(r, side, page, more, fault), ids, r, fault)

    def media_flow_answer(self, r, side, page, more, fault):
        flows = self.d[side + "_flows"]
        pkt = self.new_packet(r)
        slot = w.offset_array_message(pkt, len(page))
        for i, fid in enumerate(page):
            f = flows[str(fid)]
            rid = self.record_id(i, fid, fault)
            addrs = f.get("addrs", [])[:2]
            if side == "tx":
                slots = f.get("slots", [])
                sizes = [44, 20, 8, 2 * len(slots) + 6 if slots else 8, 4]
                o, data, ad, tm, au = w.chain(pkt, sizes)
                pkt.put16(data + 4, pkt.string(f.get("dest_router")))
                pkt.put16(data + 6, pkt.string(f.get("dest_flow")))
                pkt.put16(data + 8, num(f.get("flow_class", 0)))
                pkt.put16(tm + 2, len(slots))
                for k, cid in enumerate(slots):
                    pkt.put16(tm + 4 + 2 * k, cid)
                pkt.put16(au + 2, num(f.get("fpp", 16)))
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
            self.resource(pkt, o, rid, rid, f.get("name"), f.get("format", DEFAULT_FORMAT),
                          num(f.get("flags", 0)), num(f.get("latency_ns", 1000000)))
            pkt.put16(slot + 2 * i, o)
        return self.finish_paged(r, pkt, more, fault, 17)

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
        record = self.rx_flow_280 if self.version >= 0x2800 else self.rx_flow_204
        pkt = self.new_packet(r)
        first = w.array_message(pkt, len(answered), 2)
        for i, fid in enumerate(answered):
            pkt.put16(first + 2 * i, record(pkt, fid, self.d["rx_flows"][str(fid)], {}, i))
        return pkt.finish()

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
        flows = self.d["tx_flows"]
        ids = []
        for off in offsets:
            if off == 0:
                continue
            size, block = w.segment(r, off, lower, 44, "flow record", 4)
            end = off + max(block, size)
            mtype, fid = r.u16(off + 6), r.u16(off + 8)
            if mtype != w.MEDIA_AUDIO:
                raise ClientFault(w.ERR_ID_UNKNOWN, "transmit flow of media type %d" % mtype)
            if fid > self.d["max_tx_flows"]:
                raise ClientFault(w.ERR_ID_UNKNOWN, "transmit flow %d" % fid)
            f = {"flags": r.u32(off + 12), "name": r.label(r.u16(off + 20), lower, "flow name"),
                 "latency_ns": r.u32(off + 24)}
            if r.u16(off + 22):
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
            if 4 + 2 * nslots > tsize or nslots > self.d["tx_slots"]:
                raise ClientFault(w.ERR_DATA_INVALID, "transmit map of %d slots" % nslots)
            f["slots"] = [r.u16(tm + 4 + 2 * k) for k in range(nslots)]
            if any(c > self.d["tx_channel_count"] for c in f["slots"]):
                raise ClientFault(w.ERR_ID_UNKNOWN, "transmit slot names an unknown channel")
            if len(segs) > 3 and segs[3][1] >= 4:
                f["fpp"] = r.u16(segs[3][0] + 2)
            if fid == 0:
                free = [i for i in range(1, self.d["max_tx_flows"] + 1) if str(i) not in flows]
                if not free:
                    raise ClientFault(w.ERR_ID_UNKNOWN, "no free transmit flow")
                fid = free[0]
            flows[str(fid)] = merge_patch(flows.get(str(fid), {}), {k: v for k, v in f.items() if v is not None})
            ids.append(fid)
        return self.media_flow_answer(r, "tx", ids, False, {})

    def flow_delete(self, r, fault, notes):
        op = r.head["opcode"]
        side = "tx" if op < 0x3000 else "rx"
        flows = self.d[side + "_flows"]
        limit = self.d["max_%s_flows" % side]
        if op in (0x2602, 0x3602):
            ids = self.media_ids(r, limit)
        else:
            ids = w.ranges_to_ids(w.read_ranges(r), limit)
        for fid in ids:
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

    # -- templates -----------------------------------------------------------------------------

    def template_message(self, r, ids, more, fault):
        pkt = self.new_packet(r)
        pkt.alloc(8)
        pkt.b[10] = 8
        for fid in ids:
            t = self.d["templates"][str(fid)]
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

    # -- ports, AES67, errors, display groups --------------------------------------------------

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

    def error_query(self, r, fault, notes):
        if r.size != 16:
            raise ClientFault(w.ERR_SIZE_TOO_SMALL if r.size < 16 else w.ERR_SIZE_TOO_LARGE,
                              "error query of %d bytes" % r.size)
        op = r.head["opcode"]
        kind = ERROR_QUERY_OPCODES[op]
        clear = r.u16(10) & 1
        nflows, nintf = self.d["max_rx_flows"], self.d["interfaces"]
        values = list(self.d["error_counters"].get(kind, []))
        values += [0] * (nflows * nintf - len(values))
        width = 2 if kind == "flags" else 4
        pkt = self.new_packet(r)
        pkt.alloc(18)
        pkt.put16(10, 28)
        pkt.put16(14, 1)
        pkt.put16(16, nflows)
        pkt.put16(18, nintf)
        pkt.put32(20, num(self.d.get("error_timestamp", 0)))
        arr = pkt.alloc(width * nflows * nintf, width)
        pkt.put16(10, arr)
        for i, v in enumerate(values[:nflows * nintf]):
            if width == 2:
                pkt.put16(arr + 2 * i, num(v))
            else:
                pkt.put32(arr + 4 * i, num(v))
        if clear:
            self.d["error_counters"][kind] = []
        return pkt.finish()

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


HANDLERS = {
    0x0000: Device.plain_ok,
    0x1000: Device.router_query,
    0x1001: Device.router_relabel,
    0x1002: Device.router_label,
    0x1003: Device.router_identity,
    0x1100: Device.prop_query,
    0x1101: Device.prop_set,
    0x1102: Device.prop_available,
    0x1200: Device.softlimit,
    0x1601: Device.lockdown,
    0x1602: Device.lockdown,
    0x1E40: Device.plain_ok,
    0x1E41: Device.plain_ok,
    0x1E42: Device.plain_ok,
    0x1F01: Device.plain_ok,
    0x1F11: Device.logged_ok,
    0x1F12: Device.plain_ok,
    0x2000: Device.tx_query,
    0x2010: Device.tx_alias_query,
    0x2011: Device.tx_alias_configure,
    0x2013: Device.tx_alias_configure,
    0x2020: Device.tx_flags,
    0x2021: Device.tx_flags,
    0x2022: Device.tx_flags,
    0x2023: Device.tx_flags,
    0x2030: Device.tx_flags,
    0x2031: Device.tx_flags,
    0x2032: Device.dbu_query,
    0x2033: Device.dbu_set,
    0x2200: Device.tx_flow_query,
    0x2201: Device.tx_flow_configure,
    0x2202: Device.flow_delete,
    0x2210: Device.flow_delete,
    0x2211: Device.flow_delete,
    0x2320: Device.aes67_query,
    0x2400: Device.media_channel_query,
    0x2424: Device.media_flags,
    0x2425: Device.media_flags,
    0x2438: Device.media_relabel,
    0x2600: Device.media_flow_query,
    0x2601: Device.media_tx_flow_configure,
    0x2602: Device.flow_delete,
    0x2624: Device.media_flags,
    0x2625: Device.media_flags,
    0x3000: Device.rx_query,
    0x3001: Device.rx_relabel,
    0x3010: Device.rx_subscribe,
    0x3012: Device.rx_subscribe,
    0x3013: Device.rx_subscribe,
    0x3014: Device.rx_unsubscribe,
    0x3030: Device.rx_flags,
    0x3031: Device.rx_flags,
    0x3032: Device.rx_flags,
    0x3033: Device.rx_flags,
    0x3200: Device.rx_flow_query,
    0x3201: Device.rx_flow_configure,
    0x3202: Device.flow_delete,
    0x3210: Device.flow_delete,
    0x3211: Device.flow_delete,
    0x3240: Device.template_query,
    0x3241: Device.template_configure,
    0x3300: Device.port_range,
    0x3320: Device.aes67_query,
    0x3400: Device.media_channel_query,
    0x3401: Device.media_relabel,
    0x3410: Device.media_subscribe,
    0x3414: Device.media_unsubscribe,
    0x3434: Device.media_flags,
    0x3435: Device.media_flags,
    0x3600: Device.media_flow_query,
    0x3602: Device.flow_delete,
    0x4000: Device.error_query,
    0x4010: Device.error_query,
    0x4011: Device.error_query,
    0x4012: Device.error_query,
    0x4013: Device.error_query,
    0x4020: Device.error_query,
    0x4100: Device.display_group_query,
}
