"""zgcp2 datagrams for the configuration-service simulator: the 20-byte big-endian head and the
payload items (arrays of u16 elements, narrow and wide strings, u32 words, raw bytes), written from
the protocol's byte layouts on their own so that they cross-check the library's codec."""

import struct

HEAD_SIZE = 20
VERSION = 0x1001

OP_NULL = 0
OP_CONNECT = 1
OP_DISCONNECT = 2
OP_OPTIONS_EVENT = 0x100
OP_STATE_EVENT = 0x101
OP_SET_CONFIG = 0x110

ST_REQUEST = 0
ST_RESPONSE = 1
ST_EVENT = 2


class Head:
    def __init__(self, version=VERSION, size=HEAD_SIZE, seqnum=0, opcode=0, status=0, port=0,
                 device_id=b"\0" * 8):
        self.version, self.size, self.seqnum = version, size, seqnum
        self.opcode, self.status, self.port, self.device_id = opcode, status, port, device_id

    def pack(self):
        return struct.pack(">HHHHHH8s", self.version, self.size, self.seqnum, self.opcode,
                           self.status, self.port, self.device_id)

    @classmethod
    def unpack(cls, data):
        if len(data) < HEAD_SIZE:
            raise ValueError("short head")
        v, size, seq, op, st, port, dev = struct.unpack(">HHHHHH8s", data[:HEAD_SIZE])
        return cls(v, size, seq, op, st, port, dev)


class Writer:
    """Appends payload items; offsets count from the first payload byte."""

    def __init__(self):
        self.buf = bytearray()

    def _align4(self):
        if len(self.buf) % 4:
            self.buf += b"\0\0"

    def _even(self):
        if len(self.buf) % 2:
            self.buf += b"\0"

    def array(self, count):
        """Reserves an array; returns its offset. Fill elements with set_element."""
        off = len(self.buf)
        self.buf += struct.pack(">H", count) + b"\0\0" * count
        return off

    def set_element(self, array_off, index, value):
        struct.pack_into(">H", self.buf, array_off + 2 + 2 * index, value)

    def string(self, text):
        off = len(self.buf)
        self.buf += text.encode("utf-8") + b"\0"
        self._even()
        return off

    def wstring(self, text):
        self._align4()
        off = len(self.buf)
        for ch in text:
            self.buf += struct.pack(">I", ord(ch))
        self.buf += b"\0\0\0\0"
        return off

    def u32(self, value):
        self._align4()
        off = len(self.buf)
        self.buf += struct.pack(">I", value & 0xFFFFFFFF)
        return off

    def raw(self, data):
        off = len(self.buf)
        self.buf += bytes(data)
        self._even()
        return off


class Reader:
    def __init__(self, payload):
        self.p = bytes(payload)

    def _check(self, off, align=2):
        if off % align or off >= len(self.p):
            raise ValueError("bad offset %d" % off)

    def array(self, off):
        self._check(off)
        if off + 2 > len(self.p):
            raise ValueError("short array")
        (n,) = struct.unpack_from(">H", self.p, off)
        if off + 2 + 2 * n > len(self.p):
            raise ValueError("array past end")
        return [struct.unpack_from(">H", self.p, off + 2 + 2 * i)[0] for i in range(n)]

    def string(self, off):
        self._check(off)
        end = self.p.find(b"\0", off)
        if end < 0:
            raise ValueError("unterminated string")
        return self.p[off:end].decode("utf-8", "replace")

    def wstring(self, off):
        self._check(off)
        out = []
        while True:
            if off + 4 > len(self.p):
                raise ValueError("unterminated wide string")
            (ch,) = struct.unpack_from(">I", self.p, off)
            off += 4
            if ch == 0:
                return "".join(out)
            out.append(chr(ch) if ch < 0x110000 else "?")

    def u32(self, off):
        self._check(off, 4)
        if off + 4 > len(self.p):
            raise ValueError("short u32")
        return struct.unpack_from(">I", self.p, off)[0]

    def raw(self, off, n):
        self._check(off)
        if off + n > len(self.p):
            raise ValueError("raw past end")
        return self.p[off:off + n]


def datagram(head, payload=b""):
    head.size = HEAD_SIZE + len(payload)
    return head.pack() + bytes(payload)


# ---- Records of the configuration service ----

def write_interface(w, iface):
    arr = w.array(2)
    w.set_element(arr, 0, w.wstring(iface.get("name", "")))
    w.set_element(arr, 1, w.raw(bytes.fromhex(iface.get("mac", "000000000000").replace(":", ""))))
    return arr


def write_interface_list(w, entries):
    arr = w.array(len(entries))
    for i, e in enumerate(entries):
        w.set_element(arr, i, write_interface(w, e))
    return arr


def write_options(w, entries):
    arr = w.array(1)
    w.set_element(arr, 0, write_interface_list(w, entries))
    return arr


def write_config(w, entries):
    arr = w.array(1)
    w.set_element(arr, 0, write_interface_list(w, entries))
    return arr


def write_process(w, proc):
    arr = w.array(3)
    w.set_element(arr, 0, w.string(proc.get("name", "")))
    w.set_element(arr, 1, w.u32(proc.get("pid", 0)))
    w.set_element(arr, 2, 1 if proc.get("locked") else 0)
    return arr


def write_state(w, state):
    arr = w.array(5)
    w.set_element(arr, 0, state.get("status", 1))
    w.set_element(arr, 1, w.string(state.get("device_name", "")))
    w.set_element(arr, 2, write_config(w, state.get("current", [])))
    if state.get("status") == 2:
        w.set_element(arr, 3, write_config(w, state.get("pending", [])))
    procs = state.get("processes", [])
    plist = w.array(len(procs))
    for i, p in enumerate(procs):
        w.set_element(plist, i, write_process(w, p))
    w.set_element(arr, 4, plist)
    return arr


def write_info(w, info):
    arr = w.array(4)
    for i, key in enumerate(("major", "minor", "patch", "max_networks")):
        w.set_element(arr, i, info.get(key, 0) & 0xFFFF)
    return arr


def read_interface(r, off):
    el = r.array(off)
    name = r.wstring(el[0]) if len(el) > 0 else ""
    mac = r.raw(el[1], 6).hex() if len(el) > 1 else "000000000000"
    return {"name": name, "mac": mac}


def read_config(r, off):
    el = r.array(off)
    if len(el) < 1:
        raise ValueError("config without list")
    return [read_interface(r, o) for o in r.array(el[0])]


def read_process(r, off):
    el = r.array(off)
    return {"name": r.string(el[0]) if len(el) > 0 else "",
            "pid": r.u32(el[1]) if len(el) > 1 else 0,
            "locked": bool(el[2]) if len(el) > 2 else False}


def read_set_config(r, off=0):
    el = r.array(off)
    if len(el) < 3:
        raise ValueError("SET_CONFIG record too short")
    flags = el[0]
    out = {"flags": flags}
    if flags & 1 and el[1]:
        out["config"] = read_config(r, el[1])
    if flags & 2:
        out["lock"] = bool(el[2])
    return out
