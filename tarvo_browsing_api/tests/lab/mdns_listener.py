#!/usr/bin/python3
"""Listens for mDNS queries on a link and prints each one from a given sender whose questions all
name one of the given services, decoded by dnspython, as a JSON line:
{"id", "flags", "qd": [[name, type, class], ...], "an", "ns", "ar"}.

    mdns_listener.py LOCAL_ADDR SENDER_ADDR COUNT TIMEOUT_S SERVICE...

The sender's own responder shares its address and port: its host-name probes (ANY questions with
authority records) and its questions for other names are not what a test is about, and are left
out. Prints "ready" once it listens; ends after COUNT queries or TIMEOUT_S seconds.
"""
import json
import socket
import struct
import sys
import time

import dns.message
import dns.name
import dns.rdataclass
import dns.rdatatype


def main():
    local, sender, count, timeout = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    services = [dns.name.from_text(n) for n in sys.argv[5:]]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind(("", 5353))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton("224.0.0.251"), socket.inet_aton(local)))
    print("ready", flush=True)
    end = time.monotonic() + timeout
    seen = 0
    while seen < count and time.monotonic() < end:
        s.settimeout(max(0.05, end - time.monotonic()))
        try:
            data, (addr, port) = s.recvfrom(9000)
        except socket.timeout:
            break
        if addr != sender:
            continue
        msg = dns.message.from_wire(data)
        if msg.flags & 0x8000:
            continue  # a response, not a query
        if msg.authority or not msg.question:
            continue  # a probe
        if not all(any(q.name.is_subdomain(n) for n in services) for q in msg.question):
            continue
        qd = [[q.name.to_text(), dns.rdatatype.to_text(q.rdtype), dns.rdataclass.to_text(q.rdclass)]
              for q in msg.question]
        print(json.dumps({"id": msg.id, "flags": msg.flags, "port": port, "qd": qd, "an": len(msg.answer),
                          "ns": len(msg.authority), "ar": len(msg.additional), "len": len(data)}), flush=True)
        seen += 1


if __name__ == "__main__":
    main()
