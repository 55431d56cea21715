"""One simulated Tarvo device: its state, loaded from a JSON description, and its answers.

`Device.answer(data)` takes one request datagram and returns (answer bytes or None, notes), where
notes carries what the log records beside the datagram (client faults, logged-only requests).
Collections are dicts keyed by the id as text, so that a JSON merge patch can change one record.
The answers of each area live in model/, one class per area naming the opcodes it answers
(`OPCODES`); `Device` joins them and keeps the description, the dispatch and the paging.
"""

import copy

import zrcp_wire as w
from zrcp_wire import ClientFault
from model.common import DEFAULT_FORMAT, NODE_FLAG_MEDIA, OTHER_MEDIA, merge_patch, num
from model.display_groups import DisplayGroupAnswers
from model.flows import FlowAnswers
from model.media import MediaChannelAnswers
from model.node import NodeAnswers
from model.properties import PropertyAnswers
from model.rxchannels import RxChannelAnswers
from model.rxflows import RxFlowAnswers
from model.templates import TemplateAnswers
from model.txchannels import TxChannelAnswers
from model.txflows import TxFlowAnswers
from model.txlabels import TxLabelAnswers

AREAS = (NodeAnswers, PropertyAnswers, TxChannelAnswers, TxLabelAnswers, RxChannelAnswers,
         MediaChannelAnswers, FlowAnswers, TxFlowAnswers, RxFlowAnswers, TemplateAnswers,
         DisplayGroupAnswers)

# Property keys a device knows, with their default value and availability (1 read, 2 write).
DEFAULT_PROPERTIES = {
    0x0201: (1, 3), 0x8204: (1000000, 3), 0x8205: (1000000, 3), 0x0210: (16, 3), 0x0211: (16, 1),
    0x8218: (0, 3), 0x8219: (10000000, 1), 0x8301: (1000000, 3), 0x8302: (5000000, 1),
    0x8306: (250000, 1), 0x8304: (0, 3), 0x0310: (16, 3), 0x0311: (4, 1), 0x0303: (4, 3),
    0x8021: ("", 1), 0x00F0: (0, 3), 0x8060: (0xEFC00000, 3), 0x0022: (1, 3), 0x0063: (0, 1),
    0x0064: (1, 1),
}


# Queries whose answer depends only on the request and the device's state; their answers are
# kept until the state changes.
CACHEABLE = {0x0000, 0x1000, 0x1002, 0x1003, 0x1100, 0x1102, 0x2000, 0x2010, 0x2032, 0x2200, 0x2320,
             0x2400, 0x2600, 0x3000, 0x3200, 0x3240, 0x3300, 0x3320, 0x3400, 0x3600, 0x4100}


class Device(*AREAS):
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
        normalise_channels(d, d["interfaces"], DEFAULT_FORMAT, "")
        d.setdefault("max_labels", max(d["tx_channel_count"] * 2, 1))
        for coll in ("tx_labels", "tx_flows", "rx_flows", "templates", "display_groups"):
            d[coll] = keyed(d.setdefault(coll, {}))
        for key, _, fmt, prefix in OTHER_MEDIA:
            part = d.get(key)
            if part is None:
                continue
            for limit, value in (("tx_slots", 16), ("rx_slots", 16), ("max_tx_flows", 32),
                                 ("max_rx_flows", 32)):
                part.setdefault(limit, value)
            normalise_channels(part, d["interfaces"], fmt, prefix)
            for coll in ("tx_flows", "rx_flows"):
                part[coll] = keyed(part.setdefault(coll, {}))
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
        for key, media, _, _ in OTHER_MEDIA:
            part = d.get(key)
            if part is not None:
                counts.append({"media_type": media, "nintf": [d["interfaces"], d["interfaces"]],
                               "txchan": [part["tx_channel_count"]] * 2,
                               "rxchan": [part["rx_channel_count"]] * 2,
                               "txflow": [len(part["tx_flows"]), part["max_tx_flows"]],
                               "rxflow": [len(part["rx_flows"]), part["max_rx_flows"]],
                               "txflow_slots": [part["tx_slots"]] * 2, "rxflow_slots": [part["rx_slots"]] * 2,
                               "txformat_options": [0, 0], "rxformat_options": [0, 0]})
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
        if "page" in fault:
            return [num(i) for i in fault["page"]], True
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

    # -- shared by the areas -------------------------------------------------------------------

    def channel_ids(self, r, side):
        """Global channel ids of an id-range list (audio only on a device without other media)."""
        total = sum(p[side + "_channel_count"] for _, p in self.media_parts())
        return w.ranges_to_ids(w.read_ranges(r), total)

    def record_id(self, i, n, fault):
        if i == 0 and "record_id" in fault:
            return num(fault["record_id"])
        return n

    def set_channel_flag(self, side, ids, flag, on):
        for cid in ids:
            c = self.channel_global(side, cid)
            c["flags"] = (num(c["flags"]) | flag) if on else (num(c["flags"]) & ~flag)


def keyed(collection):
    """Collections are keyed by the id as text; a list is numbered from 1 (or by its "id")."""
    if isinstance(collection, list):
        return {str(x.get("id", i + 1)): x for i, x in enumerate(collection)}
    return collection


def normalise_channels(part, interfaces, fmt, prefix):
    """Fills in the channels of one media: counts, names ("rx-N", "vtx-N", ...), formats, flags."""
    for side in ("rx", "tx"):
        chans = keyed(part.setdefault(side + "_channels", {}))
        part[side + "_channels"] = chans
        count = max([int(k) for k in chans] + [int(part.get(side + "_channel_count", 0))])
        part[side + "_channel_count"] = count
        for i in range(1, count + 1):
            c = chans.setdefault(str(i), {})
            c.setdefault("name", "%s%s-%d" % (prefix, side, i))
            c.setdefault("default_name", c["name"])
            c.setdefault("format", dict(fmt))
            if side == "rx":
                c.setdefault("flags", 0x6)
                c.setdefault("status", 0)
                c.setdefault("connections_supported", (1 << interfaces) - 1)
                c.setdefault("connections_active", 0)
            else:
                c.setdefault("flags", 0x7)


def _handlers():
    table = {}
    for area in AREAS:
        for opcode, method in area.OPCODES.items():
            assert opcode not in table, "opcode 0x%04x answered twice" % opcode
            table[opcode] = getattr(Device, method)
    return table


HANDLERS = _handlers()
