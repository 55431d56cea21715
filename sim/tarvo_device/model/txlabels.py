"""Transmit labels (aliases) and channel renames."""

import zrcp_wire as w
from zrcp_wire import ClientFault
from model.common import num


class TxLabelAnswers:
    OPCODES = {
        0x2010: "tx_alias_query",
        0x2011: "tx_alias_configure",
        0x2013: "tx_alias_configure",
    }

    def tx_alias_query(self, r, fault, notes):
        ids = w.ranges_to_ids(w.read_ranges(r), self.d["max_labels"])
        labels = self.d["tx_labels"]
        # Pages hold records: ids without a label take no room, and a page that says more
        # records follow holds at least one.
        page_ids, more = self.page([i for i in ids if str(i) in labels], fault)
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

    def name_tx_channel(self, gid, c, name):
        """A media relabel of tx channel gid (global id): the name becomes the channel's name and
        its one label, taken from whichever channel had it; no name, or the default name, gives the
        default name back and leaves the channel without labels."""
        labels = self.d["tx_labels"]
        if name and name.lower() == c["default_name"].lower():
            name = None
        holder = None
        if name:
            holder = next((k for k, v in labels.items() if v.get("name", "").lower() == name.lower()), None)
            free = [i for i in range(1, self.d["max_labels"] + 1)
                    if str(i) not in labels or num(labels[str(i)].get("channel", 0)) == gid]
            if holder is None and not free:
                raise ClientFault(w.ERR_ID_UNKNOWN, "no free label id")
        if holder is not None:
            other = num(labels[holder].get("channel", 0))
            if other != gid:
                # The channel that loses the name is known by its default name again.
                try:
                    oc = self.channel_global("tx", other)
                except ClientFault:
                    oc = None
                if oc is not None and oc["name"].lower() == name.lower():
                    oc["name"] = oc["default_name"]
        for k in [k for k, v in labels.items() if num(v.get("channel", 0)) == gid or k == holder]:
            del labels[k]
        c["name"] = name if name else c["default_name"]
        if name:
            labels[holder if holder is not None else str(free[0])] = {"channel": gid, "name": name}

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
