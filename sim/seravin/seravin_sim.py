#!/usr/bin/python3
"""Stand-in for the product's update program, for the fwstage lab.

Reads NUL-terminated notices "cfg:fwupload:<name>" from the FIFO /tmp/web2ser. A name holding
"RV" is a package unpacked into /tmp/fw9416; otherwise a name holding ".bin" is a firmware file
taken as it is; otherwise a ".tar.gz" archive is unpacked into /tmp/fw9416/<name without .tar.gz>.
After unpacking it creates /tmp/fw9416/finish.

Options: --log FILE   append every notice as one line
         --ready FILE create FILE once the FIFO is open for reading
         --no-finish  never create the marker (to exercise the waiting side)

Standard library only; see README.md.
"""

import os
import signal
import subprocess
import sys

FIFO = b"/tmp/web2ser"
FW_DIR = b"/tmp/fw9416"
PREFIX = b"cfg:fwupload:"
# A notice longer than this is cut; the rest up to its zero byte is dropped.
MAX_NOTICE = 4096

USAGE = "usage: seravin_sim.py [--log FILE] [--ready FILE] [--no-finish]"


class Notices:
    """Splits the FIFO's byte stream into notices at each zero byte."""

    def __init__(self):
        self.pending = bytearray()

    def feed(self, data):
        """Returns the notices that the data completes."""
        *whole, rest = data.split(b"\0")
        done = []
        for part in whole:
            self._add(part)
            done.append(bytes(self.pending))
            self.pending.clear()
        self._add(rest)
        return done

    def _add(self, part):
        room = MAX_NOTICE - len(self.pending)
        if room > 0:
            self.pending += part[:room]


def empty_or_dots(part):
    # "", ".", ".." and "..." would name the staging directory itself or one above it.
    return part.strip(b".") == b""


def plan(notice, fw_dir=FW_DIR):
    """What a notice asks for: None (nothing), "take" (a firmware file as it is) or
    (archive, directory to unpack it into)."""
    if not notice.startswith(PREFIX):
        return None
    name = notice[len(PREFIX):]
    if empty_or_dots(name) or b"/" in name:
        return None
    path = fw_dir + b"/" + name
    if b"RV" in name:
        return (path, fw_dir)
    if b".bin" in name:
        return "take"
    cut = name.find(b".tar.gz")
    if cut < 0 or empty_or_dots(name[:cut]):
        return None
    return (path, fw_dir + b"/" + name[:cut])


def untar(archive, into):
    # tar runs without a shell; the archive comes from the staging directory only.
    try:
        os.mkdir(into, 0o755)
    except OSError:
        pass
    try:
        return subprocess.call([b"tar", b"--no-same-owner", b"-xzf", archive, b"-C", into, b"--"]) == 0
    except OSError:
        return False


def mark_finished(fw_dir=FW_DIR):
    try:
        os.close(os.open(fw_dir + b"/finish", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644))
    except OSError:
        pass


def handle(notice, log, finish, fw_dir=FW_DIR):
    if log is not None:
        log.write(notice + b"\n")
        log.flush()
    step = plan(notice, fw_dir)
    if isinstance(step, tuple) and untar(*step) and finish:
        mark_finished(fw_dir)


def parse_args(argv):
    opts = {"log": None, "ready": None, "finish": True}
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in ("--log", "--ready") and i + 1 < len(argv):
            opts[a[2:]] = argv[i + 1]
            i += 2
        elif a == "--no-finish":
            opts["finish"] = False
            i += 1
        else:
            return None
    return opts


def main(argv):
    # Like any plain program: SIGINT and SIGTERM end it at once, with no traceback.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    opts = parse_args(argv)
    if opts is None:
        print(USAGE, file=sys.stderr)
        return 2
    log = None
    if opts["log"] is not None:
        try:
            log = open(opts["log"], "ab")
        except OSError:
            pass
    try:
        os.mkfifo(FIFO, 0o666)
    except FileExistsError:
        pass
    except OSError as e:
        print("mkfifo: " + e.strerror, file=sys.stderr)
        return 1
    # Read-write keeps a writer on the FIFO, so the reads never see end-of-file between notices.
    try:
        fd = os.open(FIFO, os.O_RDWR)
    except OSError as e:
        print("open fifo: " + e.strerror, file=sys.stderr)
        return 1
    if opts["ready"] is not None:
        try:
            os.close(os.open(opts["ready"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644))
        except OSError:
            pass
    notices = Notices()
    while True:
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        for notice in notices.feed(data):
            handle(notice, log, opts["finish"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
