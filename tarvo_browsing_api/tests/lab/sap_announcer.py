#!/usr/bin/python3
"""SAP announcer of AES67 sessions (RFC 2974 / RFC 4566), for the lab.

Usage: sap_announcer.py IFACE_ADDR ACTION...
  announce,HASH,SESSION,VERSION,NAME   announcement with payload type and a full AES67 description
  stream,HASH,SESSION,VERSION,NAME     the same from an AES67 sender that is no Tarvo device
  oversize,HASH,SESSION,VERSION,NAME   the same as announce with a last attribute that makes the datagram 2000 bytes
  delete,HASH,SESSION,VERSION          deletion carrying only the origin line, no payload type
  flood,COUNT                          COUNT distinct sessions, paced
  unflood,COUNT                        deletions of the sessions of flood,COUNT
Packets go to 239.255.255.255 port 9875 out of the interface that has IFACE_ADDR; the origin of
each description is IFACE_ADDR.
"""
import socket
import struct
import sys
import time

GROUP = "239.255.255.255"
PORT = 9875


def description(origin, session, version, name, tarvo=True):
    lines = [
        "v=0",
        "o=- %d %d IN IP4 %s" % (session, version, origin),
        "s=%s" % name,
        "i=8 channels: Mic 1-8",
        "c=IN IP4 239.69.%d.%d/32" % ((session >> 8) & 0xFF, session & 0xFF),
        "t=0 0",
    ] + (["a=keywds:Tarvo"] if tarvo else []) + [
        "a=recvonly",
        "m=audio 5004 RTP/AVP 97",
        "i=Mic 1-8",
        "a=rtpmap:97 L24/48000/8",
        "a=ptime:1",
        "a=ts-refclk:ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0",
        "a=mediaclk:direct=1266006062",
    ]
    return ("\r\n".join(lines) + "\r\n").encode()


def origin_line(origin, session, version):
    """What a deletion carries: the session's origin line alone."""
    return ("o=- %d %d IN IP4 %s\r\n" % (session, version, origin)).encode()


def packet(origin, hash_, payload, deletion=False, payload_type=True):
    flags = 0x20 | (0x04 if deletion else 0)
    head = struct.pack("!BBH4s", flags, 0, hash_, socket.inet_aton(origin))
    if payload_type:
        head += b"application/sdp\x00"
    return head + payload


def main():
    origin = sys.argv[1]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(origin))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    for action in sys.argv[2:]:
        parts = action.split(",")
        if parts[0] in ("announce", "stream", "oversize"):
            h, session, version = int(parts[1], 0), int(parts[2]), int(parts[3])
            text = description(origin, session, version, parts[4], tarvo=parts[0] != "stream")
            data = packet(origin, h, text)
            if parts[0] == "oversize":
                data += b"a=x-pad:" + b"p" * (2000 - len(data) - 10) + b"\r\n"
            s.sendto(data, (GROUP, PORT))
        elif parts[0] == "delete":
            h, session, version = int(parts[1], 0), int(parts[2]), int(parts[3])
            s.sendto(packet(origin, h, origin_line(origin, session, version), deletion=True, payload_type=False),
                     (GROUP, PORT))
        elif parts[0] in ("flood", "unflood"):
            for i in range(int(parts[1])):
                h = (i % 0xFFFF) + 1
                if parts[0] == "flood":
                    payload, deletion = description(origin, 50000 + i, 1, "Flood %d" % i), False
                else:
                    payload, deletion = origin_line(origin, 50000 + i, 1), True
                s.sendto(packet(origin, h, payload, deletion=deletion, payload_type=not deletion), (GROUP, PORT))
                time.sleep(0.0002)
        else:
            sys.exit("unknown action " + action)
        time.sleep(0.01)
    s.close()


if __name__ == "__main__":
    main()
