"""The update-program stand-in's own checks: notice splitting, what each name asks for, and one
unpacking into a staging directory of its own."""

import io
import os
import subprocess
import tempfile
import unittest

import seravin_sim as s


class NoticeSplitting(unittest.TestCase):
    def test_notices_split_at_zero_bytes_across_reads(self):
        n = s.Notices()
        self.assertEqual(n.feed(b"cfg:fwupload:a.bin\0cfg:fw"), [b"cfg:fwupload:a.bin"])
        self.assertEqual(n.feed(b"upload:b"), [])
        self.assertEqual(n.feed(b".tar.gz\0\0x"), [b"cfg:fwupload:b.tar.gz", b""])
        self.assertEqual(n.feed(b"\0"), [b"x"])

    def test_long_notice_is_cut_and_the_next_one_is_whole(self):
        n = s.Notices()
        self.assertEqual(n.feed(b"y" * 3000), [])
        got = n.feed(b"y" * 3000 + b"\0cfg:fwupload:c.bin\0")
        self.assertEqual(got, [b"y" * s.MAX_NOTICE, b"cfg:fwupload:c.bin"])


class NameClassification(unittest.TestCase):
    def test_plans(self):
        d = b"/fw"
        cases = [
            (b"cfg:fwupload:RV_pkg_1.0.tar.gz", (b"/fw/RV_pkg_1.0.tar.gz", d)),
            # "RV" wins over ".bin", ".bin" over ".tar.gz".
            (b"cfg:fwupload:RV.bin", (b"/fw/RV.bin", d)),
            (b"cfg:fwupload:decoder_fw.bin.tar.gz", "take"),
            (b"cfg:fwupload:fw_encoder.bin", "take"),
            (b"cfg:fwupload:fwset.tar.gz", (b"/fw/fwset.tar.gz", b"/fw/fwset")),
            (b"cfg:fwupload:a.tar.gz.x", (b"/fw/a.tar.gz.x", b"/fw/a")),
            (b"cfg:fwupload:-x \x01.tar.gz", (b"/fw/-x \x01.tar.gz", b"/fw/-x \x01")),
            (b"cfg:fwupload:rv_lower.tar", None),
            (b"cfg:fwupload:notes.txt", None),
            # Names that would leave the staging directory or name it.
            (b"cfg:fwupload:", None),
            (b"cfg:fwupload:..", None),
            (b"cfg:fwupload:../RV", None),
            (b"cfg:fwupload:a/b.tar.gz", None),
            (b"cfg:fwupload:.tar.gz", None),
            (b"cfg:fwupload:...tar.gz", None),
            (b"cfg:upload:RV.tar.gz", None),
            (b"xcfg:fwupload:RV.tar.gz", None),
        ]
        for notice, want in cases:
            with self.subTest(notice=notice):
                self.assertEqual(s.plan(notice, d), want)


class Unpacking(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="seravin sim ")
        self.fw = os.fsencode(self.tmp.name) + b"/fw9416"
        os.mkdir(self.fw)
        src = os.path.join(self.tmp.name, "src")
        os.mkdir(src)
        with open(os.path.join(src, "enc.bin"), "w") as f:
            f.write("image")
        subprocess.check_call(["tar", "-czf", os.fsdecode(self.fw) + "/set.tar.gz", "-C", src, "enc.bin"])

    def tearDown(self):
        self.tmp.cleanup()

    def test_archive_is_unpacked_logged_and_marked(self):
        log = io.BytesIO()
        s.handle(b"cfg:fwupload:set.tar.gz", log, True, self.fw)
        self.assertEqual(log.getvalue(), b"cfg:fwupload:set.tar.gz\n")
        with open(self.fw + b"/set/enc.bin") as f:
            self.assertEqual(f.read(), "image")
        self.assertTrue(os.path.exists(self.fw + b"/finish"))

    def test_no_marker_without_finish_or_after_a_failed_unpack(self):
        s.handle(b"cfg:fwupload:set.tar.gz", None, False, self.fw)
        self.assertTrue(os.path.exists(self.fw + b"/set/enc.bin"))
        self.assertFalse(os.path.exists(self.fw + b"/finish"))
        s.handle(b"cfg:fwupload:missing.tar.gz", None, True, self.fw)
        self.assertFalse(os.path.exists(self.fw + b"/finish"))


class Options(unittest.TestCase):
    def test_options(self):
        self.assertEqual(s.parse_args(["--log", "a b", "--no-finish", "--ready", "r"]),
                         {"log": "a b", "ready": "r", "finish": False})
        for bad in (["--log"], ["--ready"], ["-x"], ["--no-finish", "extra"]):
            with self.subTest(args=bad):
                self.assertIsNone(s.parse_args(bad))


if __name__ == "__main__":
    unittest.main()
