#!/usr/bin/python3
"""A device on the conmon multicast channels (serial, vendor broadcast) for lab tests.

    channel_peer.py --group 224.0.0.232 --port 8705 --links eth0,eth1 [--reply-seqnum N]

Joins the group on every link, prints one JSON line per datagram received (`link`, `from`,
`decoded` head, `hex`), and after the first datagram it receives sends one conmon message of its
own (instance 00112233445566ff/0007, the given sequence number) on every link, so that a test can
see one message arrive on both networks. Prints "ready" once it listens.
"""

import argparse
import fcntl
import json
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import conmon_wire  # noqa: E402

SIOCGIFADDR = 0x8915
IP_PKTINFO = 8


def link_address(name):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        req = struct.pack("256s", name.encode()[:15])
        return socket.inet_ntoa(fcntl.ioctl(s.fileno(), SIOCGIFADDR, req)[20:24])


def decode_head(data):
    if len(data) < conmon_wire.CONMON_HEAD_SIZE:
        return None
    cls, size, seq, pid = struct.unpack_from(">HHHH", data, 0)
    return {"class": cls, "size": size, "seqnum": seq, "instance": "%s/%04x" % (data[8:16].hex(), pid)}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--group", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--links", default="eth0,eth1")
    ap.add_argument("--reply-seqnum", type=int, default=5)
    args = ap.parse_args()
    links = [(name, link_address(name), socket.if_nametoindex(name)) for name in args.links.split(",")]
    by_index = {index: name for name, _, index in links}

    rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    rx.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    rx.bind(("", args.port))
    for _, addr, _ in links:
        mreq = socket.inet_aton(args.group) + socket.inet_aton(addr)
        rx.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    senders = []
    for name, addr, _ in links:
        tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        tx.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, name.encode())
        tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(addr))
        tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        senders.append(tx)
    print("ready", flush=True)
    replied = False
    while True:
        data, anc, _, src = rx.recvmsg(2048, socket.CMSG_SPACE(12))
        index = 0
        for level, ctype, cdata in anc:
            if level == socket.IPPROTO_IP and ctype == IP_PKTINFO:
                index = struct.unpack_from("=i", cdata, 0)[0]
        print(json.dumps({"link": by_index.get(index, str(index)), "from": src[0], "decoded": decode_head(data),
                          "hex": data.hex()}, separators=(",", ":")), flush=True)
        if not replied:
            replied = True
            time.sleep(0.1)
            msg = conmon_wire.conmon_message(b"\x01\x02\x03\x04\x05\x06\x07\x08", seqnum=args.reply_seqnum,
                                             process_id=7, source=bytes.fromhex("00112233445566ff"))
            for tx in senders:
                tx.sendto(msg, (args.group, args.port))


if __name__ == "__main__":
    main()
