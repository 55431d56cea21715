"""Request readers and answer builders against byte examples written out by hand."""

import struct
import unittest

import zrcp_wire as w
from zrcp_wire import ClientFault


def head(opcode, size, seq=1, vers=0x280D, status=0):
    return struct.pack(">HHHHH", vers, size, seq, opcode, status)


class RangeLists(unittest.TestCase):
    def test_ranges_decode_and_expand(self):
        # ids 3, 4, 5 and 9 as a client writes them: {3, 5} and {0, 9}
        pkt = head(0x3000, 20) + bytes([0, 2, 0, 3, 0, 5, 0, 0, 0, 9])
        ranges = w.read_ranges(w.Reader(pkt))
        self.assertEqual(ranges, [(3, 5), (0, 9)])
        self.assertEqual(w.ranges_to_ids(ranges, 64), [3, 4, 5, 9])

    def test_range_conventions(self):
        cases = [((0, 0), 8, []), ((0, 7), 4, []), ((0, 3), 8, [3]), ((2, 0), 8, list(range(2, 9))),
                 ((6, 20), 8, [6, 7, 8]), ((5, 3), 8, []), ((9, 0), 8, []), ((1, 0), 3, [1, 2, 3])]
        for (start, end), top, want in cases:
            with self.subTest(start=start, end=end, top=top):
                self.assertEqual(w.expand_range(start, end, top), want)

    def test_range_list_size_must_be_exact(self):
        short = head(0x3000, 16) + bytes([0, 2, 0, 1, 0, 4])
        with self.assertRaises(ClientFault) as e:
            w.read_ranges(w.Reader(short))
        self.assertEqual(e.exception.status, w.ERR_SIZE_TOO_SMALL)
        long = head(0x3000, 17) + bytes([0, 1, 0, 1, 0, 4, 0])
        with self.assertRaises(ClientFault) as e:
            w.read_ranges(w.Reader(long))
        self.assertEqual(e.exception.status, w.ERR_SIZE_TOO_LARGE)

    def test_media_ranges(self):
        # long head (context 0, flags 0), pad, count 2, {audio 5..7}, {video 0, 10}
        pkt = head(0x3400, 30) + bytes(6) + bytes([0, 2, 0, 3, 0, 5, 0, 7, 0, 4, 0, 0, 0, 10])
        self.assertEqual(w.read_media_ranges(w.Reader(pkt)), [(3, 5, 7), (4, 0, 10)])
        with self.assertRaises(ClientFault):
            w.read_media_ranges(w.Reader(head(0x3400, 29) + pkt[10:29]))  # one byte short


class Resolving(unittest.TestCase):
    def test_offsets_are_checked(self):
        r = w.Reader(head(0, 10))
        with self.assertRaises(ClientFault):
            r.resolve(10, 0, 1, 1, "x")  # nothing lies at or after the end
        r = w.Reader(head(0, 40) + bytes(30))
        with self.assertRaises(ClientFault):
            r.resolve(14, 0, 4, 1, "x")  # 14 is not a multiple of 4
        with self.assertRaises(ClientFault):
            r.resolve(8, 0, 1, 1, "x")  # inside the head
        self.assertEqual(r.resolve(16, 0, 4, 24, "x"), 16)
        with self.assertRaises(ClientFault):
            r.resolve(16, 0, 4, 25, "x")

    def test_strings_must_terminate_inside_the_packet(self):
        r = w.Reader(head(0, 14) + b"abcd")
        with self.assertRaises(ClientFault):
            r.string(10, 10, "name")
        r = w.Reader(head(0, 14) + b"abc\0")
        self.assertEqual(r.string(10, 10, "name"), "abc")
        self.assertIsNone(r.string(0, 10, "name"))

    def test_head_size_beyond_datagram(self):
        with self.assertRaises(ClientFault) as e:
            w.Reader(head(0, 40) + bytes(4))
        self.assertEqual(e.exception.status, w.ERR_SIZE_TOO_SMALL)

    def test_labels(self):
        for text, ok in [("a" * 31, True), ("a" * 32, False), ("", False), ("a.b", False),
                         ("@x", False), ("x=y", False), ("Mic 1", True)]:
            with self.subTest(text=text):
                self.assertEqual(w.is_valid_label(text), ok)


class Building(unittest.TestCase):
    def test_alloc_aligns_and_returns_offsets(self):
        p = w.Packet(0x280D, 5, 0x3000)
        p.b.extend(b"abc")  # 13 bytes
        self.assertEqual(p.alloc(4, 4), 16)
        self.assertEqual(len(p), 20)
        self.assertEqual(p.finish()[:10], head(0x3000, 20, seq=5, status=1))

    def test_strings_and_formats_are_stored_once(self):
        p = w.Packet(0x280D, 1, 0x3000)
        a = p.string("Mic")
        self.assertEqual(p.string("mic"), a)
        f = p.channel_format({"rate": 48000, "encodings": [24]})
        self.assertEqual(f % 4, 0)
        self.assertEqual(p.channel_format({"rate": 48000, "encodings": [24]}), f)
        self.assertEqual(bytes(p.b[f:f + 8]), bytes([0, 0, 0xBB, 0x80, 0, 1, 0, 24]))

    def test_chain_blocks(self):
        # segments of 44, 20, 8 bytes: blocks 36, 14 words and 0 for the last
        p = w.Packet(0x280D, 1, 0x2600)
        offs = w.chain(p, [44, 20, 8])
        self.assertEqual(offs, [12, 56, 76])
        self.assertEqual((p.b[12], p.b[13]), (22, 36))
        self.assertEqual((p.b[56], p.b[57]), (10, 14))
        self.assertEqual((p.b[76], p.b[77]), (4, 0))
        q = w.Packet(0x280D, 1, 0x3400)
        r, data = w.chain(q, [44, 12], last_block=True)
        self.assertEqual((q.b[r], q.b[r + 1], q.b[data], q.b[data + 1]), (22, 28, 6, 6))

    def test_sockaddr(self):
        p = w.Packet(0x280D, 1, 0x2200)
        off = p.sockaddr({"addr": "239.1.2.3", "port": 4440})
        self.assertEqual(bytes(p.b[off:off + 8]), bytes([8, 2, 0x11, 0x58, 239, 1, 2, 3]))


if __name__ == "__main__":
    unittest.main()
