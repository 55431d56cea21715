#!/usr/bin/python3
"""Load measurement of the simulator: one process with 256 devices, one of them with 512 receive
and 512 transmit channels and 256 flows each way, asked for 32-record pages on loopback.

    bench_load.py [--seconds S] [--window W]

Prints answers per second for each kind of page. Bounded in time; it asserts nothing.
"""

import argparse
import json
import os
import socket
import struct
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def description():
    big = {"name": "big", "rx_channel_count": 512, "tx_channel_count": 512, "page_size": 32,
           "max_rx_flows": 256, "max_tx_flows": 256, "rx_slots": 16, "tx_slots": 16, "version": "0x2710",
           "rx_flows": {str(i): {"slots": [[(i * 2 - 1) % 512 + 1], [(i * 2) % 512 + 1]],
                                 "addrs": [{"addr": "239.1.%d.%d" % (i // 256, i % 256), "port": 4321}]}
                        for i in range(1, 257)},
           "tx_flows": {str(i): {"slots": [(i % 512) + 1, ((i + 1) % 512) + 1],
                                 "addrs": [{"addr": "239.2.%d.%d" % (i // 256, i % 256), "port": 4321}]}
                        for i in range(1, 257)}}
    small = [{"name": "dev-%03d" % i, "rx_channel_count": 8, "tx_channel_count": 8} for i in range(255)]
    return {"devices": [big] + small}


def query(opcode, seq, start):
    return struct.pack(">HHHHHBBHH", 0x280D, 16, seq, opcode, 0, 0, 1, start, 0)


def measure(sock, port, opcode, starts, seconds, window):
    """Keeps `window` requests in flight for `seconds`; returns answers per second."""
    sock.settimeout(1.0)
    seq, sent, got = 0, 0, 0
    end = time.monotonic() + seconds
    t0 = time.monotonic()
    while time.monotonic() < end:
        while sent - got < window:
            sock.sendto(query(opcode, seq & 0xFFFF, starts[seq % len(starts)]), ("127.0.0.1", port))
            seq += 1
            sent += 1
        try:
            sock.recv(2048)
            got += 1
        except socket.timeout:
            sent = got
    return got / (time.monotonic() - t0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=3.0)
    ap.add_argument("--window", type=int, default=8)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "desc.json")
        with open(path, "w") as f:
            json.dump(description(), f)
        proc = subprocess.Popen(["/usr/bin/python3", "-B", os.path.join(HERE, "tarvo_device_sim.py"),
                                 "--description", path], stdout=subprocess.PIPE)
        try:
            ready = json.loads(proc.stdout.readline())
            port = ready["devices"][0]["port"]
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.bind(("127.0.0.1", 0))
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
            pages = list(range(1, 512, 32))
            flow_pages = list(range(1, 256, 32))
            print("devices: %d" % len(ready["devices"]))
            for name, op, starts in (("rx channels", 0x3000, pages), ("tx channels", 0x2000, pages),
                                     ("rx flows", 0x3200, flow_pages), ("tx flows", 0x2200, flow_pages)):
                rate = measure(sock, port, op, starts, args.seconds, args.window)
                print("%-12s 32-record pages: %8.0f answers/s" % (name, rate))
            sock.close()
        finally:
            proc.terminate()
            proc.wait(timeout=10)


if __name__ == "__main__":
    main()
