"""Device-protocol packets as the domain manager sees them: the 8-byte packet header with its
routing extensions (TO and FROM: a 32-bit route id and a 16-bit component id each), messages with
a request or response subheader, a fixed payload and a heap reached by 16-bit offsets counted from
the message's first byte. Everything big-endian. Written from the wire layouts alone."""

import struct

VERSION = 0x1000
OP_PACKET_HEADER = 1
DIR_REQUEST = 2
DIR_RESPONSE = 3
EXT_ROUTE_TO = 0x40
EXT_ROUTE_FROM = 0x41
ZDM_ROUTE = 0xFFFFFFFF


class ZdpError(ValueError):
    pass


def pad4(n):
    return (n + 3) & ~3


class Message:
    """One received message: opcode, request id, status (responses), payload and the whole
    message bytes for heap reads."""

    def __init__(self, raw, opcode, sublen, paylen):
        self.raw = raw
        self.opcode = opcode
        self.sublen = sublen
        self.paylen = paylen
        self.request_id = struct.unpack_from(">H", raw, 8)[0] if sublen >= 2 else 0
        self.status = struct.unpack_from(">H", raw, 10)[0] if sublen >= 4 else 0

    @property
    def payload_start(self):
        return 8 + self.sublen

    def payload(self, need):
        """The payload, which must hold at least need bytes."""
        if self.paylen < need:
            raise ZdpError("payload of opcode 0x%04x is %d bytes, need %d" % (self.opcode, self.paylen, need))
        return self.raw[self.payload_start:self.payload_start + self.paylen]

    def heap(self, offset, size):
        if offset == 0:
            return None
        if offset < self.payload_start or offset + size > len(self.raw):
            raise ZdpError("offset %d (+%d) outside the message" % (offset, size))
        return self.raw[offset:offset + size]

    def string(self, offset):
        if offset == 0:
            return None
        if offset < self.payload_start or offset >= len(self.raw):
            raise ZdpError("string offset %d outside the message" % offset)
        end = self.raw.find(b"\0", offset)
        if end < 0:
            raise ZdpError("string at %d has no terminator" % offset)
        return self.raw[offset:end].decode("utf-8", "replace")


class Packet:
    def __init__(self, direction, to, frm, messages):
        self.direction = direction
        self.to = to
        self.frm = frm
        self.messages = messages


def parse_packet(data):
    """A Packet; ZdpError for anything that does not follow the layout."""
    if len(data) < 8:
        raise ZdpError("packet of %d bytes" % len(data))
    hlen, op, version, flags, ext_off = struct.unpack_from(">HHHBB", data, 0)
    if op != OP_PACKET_HEADER or hlen < 8 or hlen > len(data):
        raise ZdpError("bad packet header (length %d, opcode %d)" % (hlen, op))
    if version != VERSION:
        raise ZdpError("version 0x%04x" % version)
    to = frm = None
    at = ext_off
    while ext_off and at + 2 <= hlen:
        length, etype = data[at], data[at + 1]
        length &= ~3
        if length == 0:
            break
        if length < 4 or at + length > hlen:
            raise ZdpError("header extension at %d runs past the header" % at)
        if etype in (EXT_ROUTE_TO, EXT_ROUTE_FROM) and length >= 8:
            addr = struct.unpack_from(">IH", data, at + 2)
            if etype == EXT_ROUTE_TO and to is None:
                to = addr
            if etype == EXT_ROUTE_FROM and frm is None:
                frm = addr
        at += length
    messages = []
    at = hlen
    while at + 4 < len(data):
        if at + 8 > len(data):
            raise ZdpError("message head at %d cut short" % at)
        mlen, mop, sublen, paylen = struct.unpack_from(">HHHH", data, at)
        if mlen < 8 or mlen % 4 or at + mlen > len(data) or sublen % 4 or paylen % 4 or 8 + sublen + paylen > mlen:
            raise ZdpError("bad message at %d (length %d)" % (at, mlen))
        messages.append(Message(bytes(data[at:at + mlen]), mop, sublen, paylen))
        at += mlen
    return Packet(flags & 3, to, frm, messages)


class MessageWriter:
    """Builds one message: set the payload size first, then append heap items."""

    def __init__(self, opcode, request_id, status=None, payload_size=0):
        self.opcode = opcode
        sub = struct.pack(">HH", request_id, 0 if status is None else status)
        self.head_and_sub = 8 + len(sub)
        self.sub = sub
        self.payload = bytearray(pad4(payload_size))
        self.heap_bytes = bytearray()

    def heap(self, data):
        """Appends data (padded to 4) and returns its message offset."""
        if data is None:
            return 0
        offset = self.head_and_sub + len(self.payload) + len(self.heap_bytes)
        self.heap_bytes += data + bytes(pad4(len(data)) - len(data))
        return offset

    def string(self, text):
        return 0 if text is None else self.heap(text.encode() + b"\0")

    def put(self, fmt, at, *values):
        struct.pack_into(">" + fmt, self.payload, at, *values)

    def patch(self, offset, fmt, *values):
        """Writes values at a message offset of the heap (or of the payload)."""
        rel = offset - self.head_and_sub
        if rel < len(self.payload):
            struct.pack_into(">" + fmt, self.payload, rel, *values)
        else:
            struct.pack_into(">" + fmt, self.heap_bytes, rel - len(self.payload), *values)

    def bytes(self):
        body = self.sub + bytes(self.payload) + bytes(self.heap_bytes)
        return struct.pack(">HHHH", 8 + len(body), self.opcode, len(self.sub), len(self.payload)) + body


def build_packet(direction, to, frm, messages):
    """A packet with a 24-byte header (TO and FROM extensions) and the given MessageWriters."""
    header = struct.pack(">HHHBB", 24, OP_PACKET_HEADER, VERSION, direction, 8)
    header += struct.pack(">BBIH", 8, EXT_ROUTE_TO, to[0], to[1])
    header += struct.pack(">BBIH", 8, EXT_ROUTE_FROM, frm[0], frm[1])
    return header + b"".join(m.bytes() for m in messages)
