"""A device's answers to requests written out byte by byte."""

import struct
import unittest

import zrcp_wire as w
from device_model import Device
from model.rxflows import slices


def head(opcode, size, seq=1, vers=0x280D, status=0):
    return struct.pack(">HHHHH", vers, size, seq, opcode, status)


def ranges(opcode, *rs, seq=1):
    body = bytes([0, len(rs)]) + b"".join(struct.pack(">HH", s, e) for s, e in rs)
    return head(opcode, 10 + len(body), seq) + body


def be16(b, off):
    return struct.unpack_from(">H", b, off)[0]


class RouterQuery(unittest.TestCase):
    def test_router_query_answer(self):
        d = Device({"name": "d1", "version": "0x2807", "node_flags": "0x01f9", "tx_channel_count": 4,
                    "rx_channel_count": 8, "max_labels": 8, "tx_slots": 4, "rx_slots": 8,
                    "max_tx_flows": 2, "max_rx_flows": 3, "max_chan_labels": 2, "interfaces": 2,
                    "router_status": "0x20000", "display_groups": {"1": {"name": "g"}}})
        out, notes = d.answer(head(0x1000, 10, seq=0x1234))
        want = (struct.pack(">HHHHH", 0x2807, 48, 0x1234, 0x1000, 1)
                + bytes([0x01, 0xF9, 0, 4, 0, 8, 0, 8, 0, 4, 0, 8, 0, 2, 0, 3, 0, 8, 0, 2, 0, 2])
                + bytes([0, 2, 0, 0]) + bytes(8) + bytes([0, 0, 0, 1]))
        self.assertEqual(notes, {})
        self.assertEqual(out, want)

    def test_media_device_points_at_its_counts(self):
        d = Device({"name": "m", "media": True, "tx_channel_count": 2, "rx_channel_count": 3})
        out, _ = d.answer(head(0x1000, 10))
        self.assertEqual(be16(out, 10) & 0x1000, 0x1000)
        seg = be16(out, 44)
        self.assertEqual(seg, 48)
        self.assertEqual(out[seg:seg + 8], bytes([20, 20, 0, 3, 0, 1, 0, 1]))
        self.assertEqual(out[seg + 8:seg + 16], bytes([0, 2, 0, 2, 0, 3, 0, 3]))
        self.assertEqual(len(out), 88)


class MediaChannels(unittest.TestCase):
    def test_channel_record_carries_its_display_group(self):
        d = Device({"name": "m", "media": True, "tx_channel_count": 2,
                    "tx_channels": {"2": {"name": "Out", "display_group": 3}}})
        # media range list: long head, one range {audio, 2, 2}
        out, _ = d.answer(head(0x2400, 24) + bytes(6) + bytes([0, 1, 0, 3, 0, 2, 0, 2]))
        self.assertEqual(out[16:18], bytes([1, 1]))  # offset array: one element
        rec = be16(out, 18)
        self.assertEqual(be16(out, rec + 8), 2)  # media id
        self.assertEqual(be16(out, rec + 36), 3)  # display group


class Names(unittest.TestCase):
    def test_identity_layout(self):
        d = Device({"name": "d1", "default_name": "dflt", "router_version": "0x03010200"})
        out, _ = d.answer(head(0x1003, 10))
        self.assertEqual(len(out), 124)
        self.assertEqual(out[10:16], bytes([0, 28, 0, 28, 0, 40]))
        self.assertEqual(out[28:36], bytes([5, 0, 0, 60, 0, 92, 0, 60]))
        self.assertEqual(out[40:52], bytes([10, 10, 0, 0, 3, 1, 2, 0, 0x28, 0x0D, 0x02, 0x00]))
        self.assertEqual(out[60:63], b"d1\0")
        self.assertEqual(out[92:97], b"dflt\0")

    def test_rename_and_strict_name_rules(self):
        d = Device({"name": "d1"})
        out, _ = d.answer(head(0x1001, 17) + b"studio\0")
        self.assertEqual(be16(out, 8), 1)
        out, _ = d.answer(head(0x1002, 10))
        self.assertEqual(out[10:], b"studio\0")
        for body, status in [(b"-bad\0", w.ERR_LABEL_INVALID), (b"a" * 32 + b"\0", w.ERR_SIZE_TOO_LARGE),
                             (b"abc", w.ERR_DATA_INVALID), (b"ab\0cd\0", w.ERR_SIZE_TOO_SMALL)]:
            with self.subTest(body=body):
                out, notes = d.answer(head(0x1001, 10 + len(body)) + body)
                self.assertEqual(be16(out, 8), status)
                self.assertIn("client_fault", notes)
        self.assertEqual(d.name, "studio")
        out, _ = d.answer(head(0x1001, 11) + b"\0")  # the empty name restores the default
        self.assertEqual(d.name, "d1")


class RxChannels(unittest.TestCase):
    def test_one_channel_entry(self):
        d = Device({"name": "d", "rx_channel_count": 2,
                    "rx_channels": {"2": {"name": "In", "flags": 6, "status": 9,
                                          "sub": {"channel": "Out", "device": "far"},
                                          "connections_active": 1}}})
        out, _ = d.answer(ranges(0x3000, (0, 2)))
        # entry at 12, then the format (4-aligned at 32), then the strings
        entry = bytes([0, 2, 0, 6, 0, 32, 0, 40, 0, 44, 0, 48, 1, 1, 0, 9, 0, 0, 0, 0])
        fmt = bytes([0, 0, 0xBB, 0x80, 0, 1, 0, 24])
        self.assertEqual(out[10:12], bytes([1, 1]))
        self.assertEqual(out[12:32], entry)
        self.assertEqual(out[32:40], fmt)
        self.assertEqual(out[40:51], b"Out\0far\0In\0")
        self.assertEqual(be16(out, 2), 51)

    def test_sixty_four_channels_in_pages(self):
        d = Device({"name": "d", "rx_channel_count": 64, "page_size": 32})
        first, _ = d.answer(ranges(0x3000, (1, 0)))
        self.assertEqual(be16(first, 8), 0x8112)
        self.assertEqual(first[11], 32)
        self.assertEqual(be16(first, 12 + 20 * 31), 32)
        second, _ = d.answer(ranges(0x3000, (33, 0)))
        self.assertEqual(be16(second, 8), 1)
        self.assertEqual(second[11], 32)
        self.assertEqual(be16(second, 12 + 20 * 31), 64)

    def test_subscribe_changes_the_next_answer(self):
        d = Device({"name": "d", "rx_channel_count": 4})
        # one 6-byte entry {channel 3, offset 18, offset 22}, strings "Out\0" and "tx1\0"
        req = head(0x3010, 26) + bytes([1, 1, 0, 3, 0, 18, 0, 22]) + b"Out\0tx1\0"
        out, notes = d.answer(req)
        self.assertEqual((be16(out, 8), notes), (1, {}))
        out, _ = d.answer(ranges(0x3000, (0, 3)))
        sub_chan, sub_dev = be16(out, 18), be16(out, 20)
        self.assertEqual(out[sub_chan:sub_chan + 4], b"Out\0")
        self.assertEqual(out[sub_dev:sub_dev + 4], b"tx1\0")
        # both offsets 0 remove the subscription
        d.answer(head(0x3010, 18) + bytes([1, 1, 0, 3, 0, 0, 0, 0]))
        out, _ = d.answer(ranges(0x3000, (0, 3)))
        self.assertEqual(out[18:22], bytes(4))

    def test_malformed_subscriptions(self):
        d = Device({"name": "d", "rx_channel_count": 4})
        cases = [
            # count says 2 entries, the packet holds one
            (head(0x3010, 18) + bytes([2, 2, 0, 1, 0, 0, 0, 0]), w.ERR_SIZE_TOO_SMALL),
            # a name offset pointing into the entries
            (head(0x3010, 22) + bytes([1, 1, 0, 1, 0, 12, 0, 18]) + b"ab\0\0", w.ERR_DATA_INVALID),
            # one name only
            (head(0x3010, 22) + bytes([1, 1, 0, 1, 0, 18, 0, 0]) + b"ab\0\0", w.ERR_DATA_INVALID),
            # channel above the count
            (head(0x3010, 18) + bytes([1, 1, 0, 5, 0, 0, 0, 0]), w.ERR_ID_UNKNOWN),
            # a response status in a request
            (head(0x3010, 18, status=1) + bytes([1, 1, 0, 1, 0, 0, 0, 0]), w.ERR_STATUS_NOT_REQUEST),
            # a version no routing client speaks
            (head(0x3010, 18, vers=0x2900) + bytes([1, 1, 0, 1, 0, 0, 0, 0]), w.ERR_VERSION_MAJOR_TOO_NEW),
        ]
        for req, status in cases:
            with self.subTest(status=status):
                out, notes = d.answer(req)
                self.assertEqual(be16(out, 8), status)
                self.assertEqual(len(out), 10)
                self.assertIn("client_fault", notes)

    def test_unknown_opcode(self):
        out, notes = Device({"name": "d"}).answer(head(0x7777, 10))
        self.assertEqual(be16(out, 8), w.ERR_OPCODE_UNRECOGNISED)


class TxLabels(unittest.TestCase):
    def test_pages_count_labels_not_ids(self):
        # 80 label ids, few labels: each page holds up to two labels, wherever they are.
        d = Device({"name": "d", "tx_channel_count": 2, "max_labels": 80, "page_size": 2,
                    "tx_labels": {"3": {"channel": 1, "name": "a"}, "40": {"channel": 2, "name": "b"},
                                  "41": {"channel": 1, "name": "c"}, "77": {"channel": 2, "name": "d"}}})
        pages = []
        start = 1
        while True:
            out, _ = d.answer(ranges(0x2010, (start, 0)))
            ids = [be16(out, 12 + 6 * i) for i in range(out[11])]
            pages.append((ids, be16(out, 8)))
            if be16(out, 8) != 0x8112:
                break
            start = ids[-1] + 1
        self.assertEqual(pages, [([3, 40], 0x8112), ([41, 77], 1)])
        # No label among the ids asked: an empty last page.
        out, _ = d.answer(ranges(0x2010, (50, 70)))
        self.assertEqual((be16(out, 8), out[11]), (1, 0))


class Flows(unittest.TestCase):
    def test_slices(self):
        self.assertEqual(slices({1: 1, 2: 1, 5: 2}), [(1, [1, 1, 0, 0, 2])])
        self.assertEqual(slices({1: 1, 2: 1, 5: 2, 14: 3}), [(1, [1, 1, 0, 0, 2]), (14, [3])])

    def test_280_record_and_slice_bytes(self):
        d = Device({"name": "d", "rx_channel_count": 16,
                    "rx_flows": {"4": {"flags": 2, "slots": [[1, 2], [5]], "latency_ns": 1000}}})
        out, _ = d.answer(ranges(0x3200, (1, 0)))
        self.assertEqual(out[10:14], bytes([1, 1, 0, 16]))
        rec = out[16:64]
        self.assertEqual(rec[0:4], bytes([0, 4, 0x40, 0x02]))
        self.assertEqual(rec[32:38], bytes([0, 0, 0x03, 0xE8, 0, 2]))
        first = be16(rec, 38)
        self.assertEqual(out[first:first + 12], bytes([0, 1, 0, 6, 0, 0, 1, 1, 0, 0, 2, 0]))

    def test_204_record_sizes(self):
        # an older device: 2 addresses, 3 slots, map width 2 gives a 30-byte record
        d = Device({"name": "d", "version": "0x2710", "rx_channel_count": 20,
                    "rx_flows": {"1": {"slots": [[17], [2], []],
                                       "addrs": [{"addr": "10.0.0.1", "port": 1}, {"addr": "10.0.0.2", "port": 2}]}}})
        out, _ = d.answer(ranges(0x3200, (1, 0)))
        rec = be16(out, 12)
        self.assertEqual(out[rec + 12:rec + 18], bytes([0, 2, 0, 3, 0, 2]))
        maps = [be16(out, rec + 22 + 2 * k) for k in range(3)]
        self.assertEqual([maps[1] - maps[0], maps[2] - maps[1]], [4, 4])
        self.assertEqual(out[maps[0]:maps[0] + 4], bytes([0, 0, 0, 1]))  # channel 17: bit 0 of word 1
        self.assertEqual(out[maps[1]:maps[1] + 4], bytes([0, 2, 0, 0]))
        status = be16(out, rec + 28)
        self.assertEqual(out[status + 4], 8)

    def test_tx_record_with_status_slot(self):
        d = Device({"name": "d", "tx_channel_count": 4,
                    "tx_flows": {"1": {"slots": [1, 2, 3, 4], "addrs": [{"addr": "239.0.0.1", "port": 5004}],
                                       "fpp": 8}}})
        out, _ = d.answer(ranges(0x2200, (1, 0)))
        rec = be16(out, 12)
        self.assertEqual(out[rec + 12:rec + 16], bytes([0, 1, 0, 4]))
        self.assertEqual(out[rec + 18:rec + 26], bytes([0, 1, 0, 2, 0, 3, 0, 4]))
        st = be16(out, rec + 26)
        self.assertEqual(st % 4, 0)
        self.assertEqual((out[st], be16(out, st + 8)), (10, 8))

    def test_configure_204_and_a_misaligned_map(self):
        d = Device({"name": "d", "version": "0x2710", "rx_channel_count": 16})
        # record at 16: id 2, no format, 0 addresses, 1 slot, width 1, map at 38, status 0;
        # the map sets bit 15: channel 16
        rec = bytes([0, 2, 0, 0]) + bytes(8) + bytes([0, 0, 0, 1, 0, 1, 0, 38, 0, 0])
        req = head(0x3201, 40) + bytes([1, 1, 0, 16, 0, 0]) + rec + bytes([0x80, 0x00])
        out, notes = d.answer(req)
        self.assertEqual((be16(out, 8), notes), (1, {}))
        self.assertEqual(d.d["rx_flows"]["2"]["slots"], [[16]])
        bad = bytearray(req[:34]) + bytes([0, 39, 0, 0, 0, 0x80, 0])
        bad[2:4] = struct.pack(">H", len(bad))
        out, notes = d.answer(bytes(bad))
        self.assertEqual(be16(out, 8), w.ERR_DATA_INVALID)
        self.assertIn("not aligned", notes["client_fault"])


    def test_configured_manual_aes67_flow_takes_its_channels(self):
        d = Device({"name": "d", "rx_channel_count": 8,
                    "rx_channels": {"5": {"status": 9, "sub": {"channel": "Out", "device": "far"}}}})
        # 2.8.0 record at 16: flow 5, 1 address (at 64), AES67 class, its information at 72,
        # latency 1 ms, one slot (slice at 104), the manual field flags
        rec = (bytes([0, 5, 0x40, 0x02, 0, 0, 0xBB, 0x80, 0, 1, 0, 24, 0, 1, 0, 0, 0, 0, 0, 64, 0, 0])
               + bytes(6) + bytes([0, 3, 0, 72, 0, 0, 0x03, 0xE8, 0, 1, 0, 104, 0, 0, 0x0F, 0, 0, 0, 0, 0]))
        addr = bytes([8, 2, 0x13, 0x8C, 239, 69, 1, 2])
        info = bytes([16, 0, 0, 0x0B, 192, 168, 1, 10, 0, 0, 0, 0, 0, 0, 0, 7]) + bytes(8) + bytes([0, 0, 0, 100]) + bytes(4)
        req = head(0x3201, 112) + bytes([1, 1, 0, 16, 0, 0]) + rec + addr + info + bytes([0, 5, 0, 2, 0, 0, 1, 0])
        out, notes = d.answer(req)
        self.assertEqual((be16(out, 8), notes), (1, {}))
        f = d.d["rx_flows"]["5"]
        self.assertEqual((f["flow_class"], f["field_flags"], f["slots"]), (3, 0xF00, [[5]]))
        self.assertEqual(f["aes67"], {"origin": "192.168.1.10", "session_id": 7, "clock_offset": 100})
        self.assertEqual((d.d["rx_channels"]["5"]["status"], d.d["rx_channels"]["5"]["sub"]), (14, None))
        out, _ = d.answer(ranges(0x3200, (0, 5)))
        rec = be16(out, 12)
        self.assertEqual(be16(out, rec + 28), 3)
        self.assertEqual(out[rec + 40:rec + 44], bytes([0, 0, 0x0F, 0]))
        info_at = be16(out, rec + 30)
        self.assertEqual(out[info_at + 4:info_at + 8], bytes([192, 168, 1, 10]))


class Properties(unittest.TestCase):
    def test_set_refuses_values_out_of_range(self):
        d = Device({"name": "d", "properties": {"0x0310": {"value": 16, "access": 3, "min": 1, "max": 64}}})
        req = head(0x1101, 20) + bytes([2, 2, 0x03, 0x10, 0, 200, 0x02, 0x11, 0, 9])
        out, notes = d.answer(req)
        # 0x0310 = 200 is out of range, 0x0211 is read-only: both come back as {2, key}
        self.assertEqual(out[12:20], bytes([0, 2, 0x03, 0x10, 0, 2, 0x02, 0x11]))
        self.assertEqual(d.d["properties"]["0x0310"]["value"], 16)

    def test_query_and_availability(self):
        d = Device({"name": "d"})
        out, _ = d.answer(head(0x1100, 16) + bytes([0, 2, 0x83, 0x01, 0x03, 0x10]))
        self.assertEqual(out[11], 2)
        self.assertEqual(out[12:14], bytes([0x83, 0x01]))
        off = be16(out, 14)
        self.assertEqual(struct.unpack_from(">I", out, off)[0], 1000000)
        self.assertEqual(out[16:20], bytes([0x03, 0x10, 0, 16]))
        out, _ = d.answer(head(0x1102, 10))
        self.assertEqual(out[10], 0)
        self.assertEqual(out[11], 20)

    def test_soft_limit_is_only_logged(self):
        body = bytes([0, 0, 0, 16, 0, 0]) + struct.pack(">IIHHI", 2, 2, 0, 8, 0)
        out, notes = Device({"name": "d"}).answer(head(0x1200, 32) + body)
        self.assertIsNone(out)
        self.assertEqual(notes["softlimit"]["rx_chan"], 8)


def media_ranges(opcode, *rs, seq=1):
    body = bytes(6) + bytes([0, len(rs)]) + b"".join(struct.pack(">HHH", m, s, e) for m, s, e in rs)
    return head(opcode, 10 + len(body), seq) + body


class VideoAndAncillary(unittest.TestCase):
    """Video and ancillary channels and flows: global ids run over audio, then video, then
    ancillary; a media range of one type counts that type's own ids."""

    DESC = {"name": "av", "media": True, "tx_channel_count": 1, "rx_channel_count": 2,
            "video": {"tx_channels": {"1": {"name": "cam", "format": {"subtype": 130, "codec_id": 7}}},
                      "rx_channel_count": 1},
            "ancil": {"rx_channels": {"1": {"name": "ir", "format": {"type": 2}}}}}

    def test_router_query_counts_each_media(self):
        out, _ = Device(self.DESC).answer(head(0x1000, 10))
        seg = be16(out, 44)
        # three 20-word segments; each block runs to the array's end
        self.assertEqual([out[seg + 40 * k:seg + 40 * k + 4] for k in range(3)],
                         [bytes([20, 60, 0, 3]), bytes([20, 40, 0, 4]), bytes([20, 20, 0, 5])])
        # video: 1 interface, 1 tx and 1 rx channel, no flows of 32, 16 slots each way
        self.assertEqual(out[seg + 44:seg + 80],
                         bytes([0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 32, 0, 0, 0, 32,
                                0, 16, 0, 16, 0, 16, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0]))
        self.assertEqual(out[seg + 88:seg + 96], bytes([0, 0, 0, 0, 0, 1, 0, 1]))  # ancil: 1 rx channel

    def test_all_media_query_numbers_channels_globally(self):
        out, notes = Device(self.DESC).answer(media_ranges(0x2400, (1, 1, 0)))
        self.assertEqual(notes, {})
        self.assertEqual(out[16:22], bytes([2, 2, 0, 24, 0, 84]))
        # the video channel: one 22-word segment, resource and physical id 2, media 4, media id 1,
        # flags 7 all valid, label and default label "cam" at 128, its video format at 132
        self.assertEqual(out[84:116], bytes([22, 22, 0, 2, 0, 2, 0, 4, 0, 1, 0, 0, 0, 0, 0, 7,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0, 128, 0, 132, 0, 0, 0, 0, 0, 0, 0, 128]))
        self.assertEqual(out[128:132], b"cam\0")
        # media-format segment (2 words, block of 8), then the codec segment: subtype 130, codec 7
        self.assertEqual(out[132:148], bytes([2, 8, 0, 0, 6, 0, 0, 0, 0, 0, 0, 130, 0, 0, 0, 7]))
        self.assertEqual(len(out), 148)

    def test_one_media_range_counts_its_own_ids(self):
        out, _ = Device(self.DESC).answer(media_ranges(0x3400, (5, 0, 1)))
        self.assertEqual(out[16:20], bytes([1, 1, 0, 20]))
        # after 2 audio and 1 video rx channel the ancillary one is global id 4, media id 1
        self.assertEqual(out[20:30], bytes([22, 28, 0, 4, 0, 4, 0, 5, 0, 1]))
        fmt = be16(out, 42)
        self.assertEqual(fmt % 4, 0)
        self.assertEqual(out[fmt:fmt + 4], bytes([0, 0, 0, 2]))  # the ancillary type
        out, _ = Device(self.DESC).answer(media_ranges(0x3400, (5, 0, 2)))
        self.assertEqual(out[16:18], bytes([0, 0]))  # no second ancillary channel

    def test_rename_and_subscribe_video_channels(self):
        d = Device(self.DESC)
        # static array of one 6-byte entry {media id 1, video, label at 26}
        out, notes = d.answer(head(0x2438, 31) + bytes(6) + bytes([6, 0, 1, 1, 0, 1, 0, 4, 0, 26]) + b"cam2\0")
        self.assertEqual((be16(out, 8), notes), (1, {}))
        self.assertEqual(d.d["video"]["tx_channels"]["1"]["name"], "cam2")
        # a 2.0.4 subscription names the video rx channel by its global id 3
        out, notes = d.answer(head(0x3010, 26) + bytes([1, 1, 0, 3, 0, 18, 0, 22]) + b"Out\0tx1\0")
        self.assertEqual((be16(out, 8), notes), (1, {}))
        self.assertEqual(d.d["video"]["rx_channels"]["1"]["sub"], {"channel": "Out", "device": "tx1"})
        self.assertEqual(d.d["rx_channels"]["1"].get("sub"), None)
        # media type 6 is no media of this device
        out, notes = d.answer(head(0x2438, 31) + bytes(6) + bytes([6, 0, 1, 1, 0, 1, 0, 6, 0, 26]) + b"cam3\0")
        self.assertEqual(be16(out, 8), w.ERR_ID_UNKNOWN)

    def test_media_relabel_names_the_channel_and_its_one_label(self):
        d = Device(self.DESC)

        def relabel(mid, media, name):
            # static array of one 6-byte entry {media id, media type, label at 26 or none}
            text = name.encode() + b"\0" if name else b""
            body = bytes([6, 0, 1, 1]) + struct.pack(">HHH", mid, media, 26 if name else 0) + text
            out, notes = d.answer(head(0x2438, 16 + len(body)) + bytes(6) + body)
            self.assertEqual((be16(out, 8), notes), (1, {}))

        def aliases():
            out, _ = d.answer(ranges(0x2010, (1, 0)))
            entries = [out[12 + 6 * i:18 + 6 * i] for i in range(out[11])]
            return [(be16(e, 0), be16(e, 2), out[be16(e, 4):out.index(b"\0", be16(e, 4))]) for e in entries]

        # the video channel (global id 2) takes the name as its label
        relabel(1, 4, "VLbl")
        self.assertEqual(d.d["video"]["tx_channels"]["1"]["name"], "VLbl")
        self.assertEqual(aliases(), [(1, 2, b"VLbl")])
        # another name replaces it; the audio channel then takes it over, in other letter case
        relabel(1, 4, "Cam2")
        relabel(1, 3, "cam2")
        self.assertEqual(d.d["video"]["tx_channels"]["1"]["name"], "cam")
        self.assertEqual(d.d["tx_channels"]["1"]["name"], "cam2")
        self.assertEqual(aliases(), [(1, 1, b"cam2")])
        # no name, or the default name, gives the default back without labels
        relabel(1, 4, "Mon")
        relabel(1, 4, None)
        relabel(1, 3, "TX-1")
        self.assertEqual(d.d["video"]["tx_channels"]["1"]["name"], "cam")
        self.assertEqual(d.d["tx_channels"]["1"]["name"], "tx-1")
        self.assertEqual(aliases(), [])

    def test_video_tx_flow_configured_and_read_back(self):
        d = Device(self.DESC)
        # one flow record at 20: resource (22 words, block 40), flow data (10, block 18), addresses
        # (4, block 8), transmit map of one slot (4, last): video flow 1 carrying video channel 1
        rec = (bytes([22, 40, 0, 0, 0, 0, 0, 4, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x16]) + bytes(24)
               + bytes([10, 18]) + bytes(18) + bytes([4, 8, 0, 0]) + bytes(4) + bytes([4, 0, 0, 1, 0, 1, 0, 0]))
        out, notes = d.answer(head(0x2601, 100) + bytes(6) + bytes([1, 1, 0, 20]) + rec)
        self.assertEqual(notes, {})
        self.assertEqual(be16(out, 8), 1)
        self.assertEqual(d.d["video"]["tx_flows"]["1"]["slots"], [1])
        out, _ = d.answer(media_ranges(0x2600, (1, 1, 0)))
        self.assertEqual(out[16:20], bytes([1, 1, 0, 20]))
        # global id 33 (after 32 audio flows), media 4, id 1; four segments, no audio segment
        self.assertEqual(out[20:30], bytes([22, 40, 0, 33, 0, 33, 0, 4, 0, 1]))
        self.assertEqual([out[64], out[84], out[92]], [10, 4, 4])
        self.assertEqual(out[92:100], bytes([4, 0, 0, 1, 0, 1, 0, 0]))
        fmt = be16(out, 42)
        self.assertEqual(out[fmt + 4:fmt + 12], bytes([6, 0, 0, 0, 0, 0, 0, 130]))
        # the media delete names it by its media and id
        out, _ = d.answer(media_ranges(0x2602, (4, 0, 1)))
        self.assertEqual(be16(out, 8), 1)
        self.assertEqual(d.d["video"]["tx_flows"], {})


if __name__ == "__main__":
    unittest.main()
