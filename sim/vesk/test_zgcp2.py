"""Byte examples of the simulator's zgcp2 encoder, written out by hand from the message layouts."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zgcp2  # noqa: E402


class Zgcp2Bytes(unittest.TestCase):
    def test_head_is_twenty_big_endian_bytes(self):
        h = zgcp2.Head(version=0x1001, seqnum=0x0203, opcode=0x0110, status=1, port=0x1234,
                       device_id=bytes(range(1, 9)))
        data = zgcp2.datagram(h, b"\x00\x00")
        self.assertEqual(data.hex(), "1001" "0016" "0203" "0110" "0001" "1234" "0102030405060708" "0000")

    def test_alignment_of_wide_strings_and_words(self):
        w = zgcp2.Writer()
        w.raw(b"abcdef")                      # payload length 6
        self.assertEqual(w.wstring("A"), 8)   # two padding bytes first
        self.assertEqual(bytes(w.buf[6:16]).hex(), "0000" "00000041" "00000000")
        w2 = zgcp2.Writer()
        w2.raw(b"12345678")
        self.assertEqual(w2.u32(7), 8)        # already 4-aligned: no padding

    def test_strings_pad_to_even_length(self):
        w = zgcp2.Writer()
        self.assertEqual(w.string("ab"), 0)
        self.assertEqual(bytes(w.buf).hex(), "616200" "00")
        self.assertEqual(w.string("abc"), 4)
        self.assertEqual(len(w.buf), 8)

    def test_interface_record(self):
        w = zgcp2.Writer()
        zgcp2.write_interface(w, {"name": "e", "mac": "001122334455"})
        # array(2) at 0: [offset of name, offset of mac]; name 4-aligned at 8 (6 -> pad 2)
        self.assertEqual(bytes(w.buf).hex(),
                         "0002" "0008" "0010" "0000" "00000065" "00000000" "001122334455")

    def test_info_record_and_read_back(self):
        w = zgcp2.Writer()
        zgcp2.write_info(w, {"major": 1, "minor": 2, "patch": 3, "max_networks": 2})
        self.assertEqual(bytes(w.buf).hex(), "0004" "0001" "0002" "0003" "0002")
        w = zgcp2.Writer()
        zgcp2.write_state(w, {"status": 2, "device_name": "dev", "current": [],
                              "pending": [{"name": "eth1", "mac": "aabbccddeeff"}],
                              "processes": [{"name": "p", "pid": 7, "locked": True}]})
        r = zgcp2.Reader(w.buf)
        el = r.array(0)
        self.assertEqual(el[0], 2)
        self.assertEqual(r.string(el[1]), "dev")
        self.assertEqual(zgcp2.read_config(r, el[3]), [{"name": "eth1", "mac": "aabbccddeeff"}])
        self.assertEqual(zgcp2.read_process(r, r.array(el[4])[0]), {"name": "p", "pid": 7, "locked": True})

    def test_reader_refuses_bad_offsets(self):
        r = zgcp2.Reader(b"\x00\x05ab")
        with self.assertRaises(ValueError):
            r.array(0)          # five elements do not fit
        with self.assertRaises(ValueError):
            r.array(1)          # odd offset
        with self.assertRaises(ValueError):
            r.string(2)         # no terminator before the end


class Golden(unittest.TestCase):
    def test_checked_in_vectors_match_the_encoder(self):
        import golden
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "golden.txt")) as f:
            self.assertEqual(f.read(), golden.text())


if __name__ == "__main__":
    unittest.main()
