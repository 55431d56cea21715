"""Control-packet and routing-control wire codec of the device simulator.

Device side only: strict readers of the requests a routing client sends, and builders of the
answers a device gives. Every multi-byte field is big-endian; offsets count from the packet's
first byte and 0 means absent.
"""

import struct

HEAD_SIZE = 10
LONG_HEAD_SIZE = 16
MAX_PACKET = 1400

# Statuses.
REQUEST = 0x0000
SUCCESS = 0x0001
FAIL = 0x000F
ERR_VERSION_MAJOR_OBSOLETE = 0x0014
ERR_VERSION_MAJOR_TOO_NEW = 0x0015
ERR_SIZE_TOO_SMALL = 0x0022
ERR_SIZE_TOO_LARGE = 0x0023
ERR_OPCODE_UNRECOGNISED = 0x0030
ERR_STATUS_NOT_REQUEST = 0x0040
ERR_DATA_INVALID = 0x0100
ERR_ID_UNKNOWN = 0x0101
ERR_LABEL_INVALID = 0x0102
ERR_MORE_RECORDS = 0x0112
ERR_POLICY = 0x0600
FLAG_WARN = 0x8000
MORE_RECORDS = FLAG_WARN | ERR_MORE_RECORDS

MEDIA_ALL = 1
MEDIA_AUDIO = 3
MEDIA_VIDEO = 4
MEDIA_ANCIL = 5


class ClientFault(Exception):
    """A malformed request: answered with `status` and logged as a client fault."""

    def __init__(self, status, reason):
        super().__init__(reason)
        self.status = status
        self.reason = reason


def version_text(vers):
    return "%d.%d.%d" % (vers >> 12, (vers >> 8) & 0xF, vers & 0xFF)


def pack_head(vers, size, seq, opcode, status):
    return struct.pack(">HHHHH", vers, size, seq, opcode, status)


def unpack_head(data):
    if len(data) < HEAD_SIZE:
        raise ClientFault(ERR_SIZE_TOO_SMALL, "datagram of %d bytes has no head" % len(data))
    vers, size, seq, opcode, status = struct.unpack_from(">HHHHH", data, 0)
    return {"vers": vers, "size": size, "seq": seq, "opcode": opcode, "status": status}


# ---------------------------------------------------------------------------------------------
# Reading requests


class Reader:
    """Bounded view of one received packet; every failed check raises ClientFault."""

    def __init__(self, data):
        head = unpack_head(data)
        if head["size"] < HEAD_SIZE:
            raise ClientFault(ERR_SIZE_TOO_SMALL, "head size %d below 10" % head["size"])
        if head["size"] > len(data):
            raise ClientFault(ERR_SIZE_TOO_SMALL,
                              "head size %d beyond the %d bytes received" % (head["size"], len(data)))
        self.data = bytes(data[:head["size"]])
        self.size = head["size"]
        self.head = head

    def need(self, end, what):
        if end > self.size:
            raise ClientFault(ERR_SIZE_TOO_SMALL, "%s ends at %d beyond size %d" % (what, end, self.size))

    def u8(self, off):
        self.need(off + 1, "byte at %d" % off)
        return self.data[off]

    def u16(self, off):
        self.need(off + 2, "word at %d" % off)
        return struct.unpack_from(">H", self.data, off)[0]

    def s16(self, off):
        self.need(off + 2, "word at %d" % off)
        return struct.unpack_from(">h", self.data, off)[0]

    def u32(self, off):
        self.need(off + 4, "dword at %d" % off)
        return struct.unpack_from(">I", self.data, off)[0]

    def resolve(self, offset, lower, align, min_size, what):
        """Checks a raw offset (non-zero) the way a strict device does; returns it."""
        lower = max(lower, HEAD_SIZE)
        if not lower <= offset < self.size:
            raise ClientFault(ERR_DATA_INVALID,
                              "%s offset %d not in range %d .. %d" % (what, offset, lower, self.size))
        if offset % align:
            raise ClientFault(ERR_DATA_INVALID, "%s offset %d not aligned to %d" % (what, offset, align))
        if self.size - offset < min_size:
            raise ClientFault(ERR_DATA_INVALID,
                              "%s at %d needs %d bytes, %d left" % (what, offset, min_size,
                                                                     self.size - offset))
        return offset

    def string(self, offset, lower, what):
        """The NUL-terminated text at a raw offset; None for offset 0."""
        if offset == 0:
            return None
        self.resolve(offset, lower, 1, 1, what)
        end = self.data.find(b"\0", offset)
        if end < 0:
            raise ClientFault(ERR_DATA_INVALID, "%s at %d does not terminate" % (what, offset))
        try:
            return self.data[offset:end].decode("utf-8")
        except UnicodeDecodeError:
            raise ClientFault(ERR_LABEL_INVALID, "%s at %d is not text" % (what, offset))

    def label(self, offset, lower, what):
        text = self.string(offset, lower, what)
        if text is not None and text != "" and not is_valid_label(text):
            raise ClientFault(ERR_LABEL_INVALID, "%s %r is not a valid label" % (what, text))
        return text

    def sockaddr(self, offset, lower, what):
        self.resolve(offset, lower, 4, 2, what)
        size, family = self.data[offset], self.data[offset + 1]
        if family == 2:
            if size != 8:
                raise ClientFault(ERR_DATA_INVALID, "%s: IPv4 address of size %d" % (what, size))
            self.resolve(offset, lower, 4, 8, what)
            port = self.u16(offset + 2)
            addr = ".".join(str(b) for b in self.data[offset + 4:offset + 8])
            return {"family": 2, "addr": addr, "port": port}
        if family == 0 and size == 2:
            return {"family": 0}
        if family == 6 and size == 20:
            self.resolve(offset, lower, 4, 20, what)
            return {"family": 6, "port": self.u16(offset + 2),
                    "addr6": self.data[offset + 4:offset + 20].hex()}
        raise ClientFault(ERR_DATA_INVALID, "%s: address family %d size %d" % (what, family, size))

    def channel_format(self, offset, lower, what):
        self.resolve(offset, lower, 4, 8, what)
        rate = self.u32(offset)
        count = self.data[offset + 5]
        return {"rate": rate, "encodings": [self.u16(offset + 6)] if count or self.u16(offset + 6) else []}


def is_valid_label(text):
    return 0 < len(text) <= 31 and not any(c in text for c in "@.=")


def read_ranges(r):
    """Id-range list: pad, count, then {start, end}; its size is exact."""
    r.need(12, "range list head")
    count = r.u8(11)
    want = 12 + 4 * count
    if r.size < want:
        raise ClientFault(ERR_SIZE_TOO_SMALL, "range list of %d ranges needs %d bytes, has %d"
                          % (count, want, r.size))
    if r.size > want:
        raise ClientFault(ERR_SIZE_TOO_LARGE, "range list of %d ranges needs %d bytes, has %d"
                          % (count, want, r.size))
    return [(r.u16(12 + 4 * i), r.u16(14 + 4 * i)) for i in range(count)]


def read_media_ranges(r):
    """Media range list: long head, pad, count, then {media, start, end}; its size is exact."""
    r.need(18, "media range list head")
    count = r.u8(17)
    want = 18 + 6 * count
    if r.size != want:
        raise ClientFault(ERR_SIZE_TOO_SMALL if r.size < want else ERR_SIZE_TOO_LARGE,
                          "media range list of %d ranges needs %d bytes, has %d" % (count, want, r.size))
    return [(r.u16(18 + 6 * i), r.u16(20 + 6 * i), r.u16(22 + 6 * i)) for i in range(count)]


def expand_range(start, end, max_id):
    """Ids of one wire range within 1..max_id: {0, n} single, {s, 0} open, {s, e} closed."""
    if start == 0:
        return [end] if 1 <= end <= max_id else []
    if start > max_id:
        return []
    if end == 0 or end > max_id:
        end = max_id
    if end < start:
        return []
    return list(range(start, end + 1))


def ranges_to_ids(ranges, max_id):
    seen, ids = set(), []
    for start, end in ranges:
        for i in expand_range(start, end, max_id):
            if i not in seen:
                seen.add(i)
                ids.append(i)
    return ids


def array_entries(r, entry_size):
    """Entry offsets of an array message; the entries must lie inside the packet."""
    r.need(12, "array message head")
    count = r.u8(11)
    r.need(12 + count * entry_size, "%d entries of %d bytes" % (count, entry_size))
    return [12 + i * entry_size for i in range(count)], 12 + count * entry_size


def static_array_entries(r, entry_size):
    r.need(20, "static array head")
    elem = r.u8(16)
    count = r.u8(19)
    if elem < entry_size:
        raise ClientFault(ERR_DATA_INVALID, "static array entries of %d bytes, %d needed" % (elem, entry_size))
    r.need(20 + count * elem, "%d static entries of %d bytes" % (count, elem))
    return [20 + i * elem for i in range(count)], 20 + count * elem


def offset_array_entries(r):
    r.need(18, "offset array head")
    count = r.u8(17)
    r.need(18 + 2 * count, "%d offsets" % count)
    return [r.u16(18 + 2 * i) for i in range(count)], 18 + 2 * count


def segment(r, offset, lower, min_size, what, align=2):
    """An extensible-data segment: (size in bytes, block in bytes); the block must fit."""
    r.resolve(offset, lower, align, 2, what)
    size, block = r.data[offset] * 2, r.data[offset + 1] * 2
    if size < 2 or size < min_size:
        raise ClientFault(ERR_DATA_INVALID, "%s of %d bytes, %d needed" % (what, size, min_size))
    r.need(offset + max(size, block), what)
    return size, block


# ---------------------------------------------------------------------------------------------
# Building answers


class Packet:
    """An answer under construction; appends land at the end, offsets are returned raw."""

    def __init__(self, vers, seq, opcode, status=SUCCESS):
        self.b = bytearray(pack_head(vers, HEAD_SIZE, seq, opcode, status))
        self.strings = {}
        self.formats = {}

    def __len__(self):
        return len(self.b)

    def align(self, a):
        while len(self.b) % a:
            self.b.append(0)

    def alloc(self, n, a=1):
        self.align(a)
        off = len(self.b)
        self.b.extend(bytes(n))
        return off

    def put8(self, off, v):
        self.b[off] = v & 0xFF

    def put16(self, off, v):
        struct.pack_into(">H", self.b, off, v & 0xFFFF)

    def put32(self, off, v):
        struct.pack_into(">I", self.b, off, v & 0xFFFFFFFF)

    def string(self, text, share=True):
        """Stores a text once per packet (names compared without case); None gives 0."""
        if text is None:
            return 0
        key = text.lower()
        if share and key in self.strings:
            return self.strings[key]
        off = len(self.b)
        self.b.extend(text.encode("utf-8") + b"\0")
        if share:
            self.strings[key] = off
        return off

    def channel_format(self, fmt):
        """An 8-byte channel format {rate, max 0, count, one encoding}, stored once per packet."""
        if not fmt:
            return 0
        encs = list(fmt.get("encodings", []))
        key = (fmt.get("rate", 0), encs[0] if encs else 0)
        if key in self.formats:
            return self.formats[key]
        off = self.alloc(8, 4)
        self.put32(off, key[0])
        self.put8(off + 5, 1 if encs else 0)
        self.put16(off + 6, key[1])
        self.formats[key] = off
        return off

    def video_format(self, fmt):
        """A video format: the 4-byte media-format segment and the 12-byte codec segment {subtype,
        codec id}, chained at 4-byte alignment and stored once per packet."""
        if not fmt:
            return 0
        key = ("video", fmt.get("subtype", 0), fmt.get("codec_id", 0))
        if key not in self.formats:
            head, codec = chain(self, [4, 12])
            self.put32(codec + 4, key[1])
            self.put32(codec + 8, key[2])
            self.formats[key] = head
        return self.formats[key]

    def ancil_format(self, fmt):
        """An ancillary format: its type, 4 bytes at 4-byte alignment, stored once per packet."""
        if not fmt:
            return 0
        key = ("ancil", fmt.get("type", 0))
        if key not in self.formats:
            off = self.alloc(4, 4)
            self.put32(off, key[1])
            self.formats[key] = off
        return self.formats[key]

    def media_format(self, media, fmt):
        if media == MEDIA_VIDEO:
            return self.video_format(fmt)
        if media == MEDIA_ANCIL:
            return self.ancil_format(fmt)
        return self.channel_format(fmt)

    def format_inline(self, off, fmt):
        if fmt:
            encs = list(fmt.get("encodings", []))
            self.put32(off, fmt.get("rate", 0))
            self.put8(off + 5, 1 if encs else 0)
            self.put16(off + 6, encs[0] if encs else 0)

    def sockaddr(self, addr):
        """An IPv4 wire address {8, 2, port, address} at 4-byte alignment."""
        if not addr:
            return 0
        off = self.alloc(8, 4)
        self.b[off] = 8
        self.b[off + 1] = 2
        self.put16(off + 2, addr.get("port", 0))
        self.b[off + 4:off + 8] = bytes(int(x) for x in addr.get("addr", "0.0.0.0").split("."))
        return off

    def finish(self):
        self.put16(2, len(self.b))
        return bytes(self.b)


def array_message(pkt, count, entry_size):
    """Starts an array message with `count` reserved entries; returns the first entry's offset."""
    pkt.b.extend(bytes(2 + count * entry_size))
    pkt.b[10] = count
    pkt.b[11] = count
    return 12


def offset_array_message(pkt, count):
    """Long head plus an offset array of `count` elements; returns the first slot's offset."""
    pkt.b.extend(bytes(6 + 2 + 2 * count))
    pkt.b[16] = count
    pkt.b[17] = count
    return 18


def static_array_message(pkt, count, elem):
    pkt.b.extend(bytes(6 + 4))
    pkt.b[16] = elem
    pkt.b[18] = count
    pkt.b[19] = count
    n = count * elem
    pkt.b.extend(bytes(n + (n & 1)))
    return 20


def chain(pkt, sizes, align=4, last_block=False):
    """Appends one block of segments laid back to back; every segment but the last carries the
    words to the block's end, the last 0 (or its own size with `last_block`). Returns the offsets
    of the segments."""
    total = sum(sizes)
    start = pkt.alloc(total, align)
    offs, pos = [], start
    for i, s in enumerate(sizes):
        pkt.b[pos] = s // 2
        last = i == len(sizes) - 1
        pkt.b[pos + 1] = 0 if last and not last_block else (start + total - pos) // 2
        offs.append(pos)
        pos += s
    return offs
