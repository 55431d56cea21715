# A name server for the discovery lab tests, encoded with dnspython: answers the queries that come
# to ADDR port 53 as MODE says, and logs every query, and every mDNS question for the domain
# manager's service seen on the link of MDNS_ADDR (not probes), as one JSON line with its
# monotonic time.
#
#   zdm_dns_peer.py ADDR MODE LOG [MDNS_ADDR]
#
# Modes: silent (never answers), servfail, other-owner (the first query gets an SRV record of
# another name in the answer section and the name's own records in the authority and additional
# sections), root-target and port-zero (the first query gets the target "." or port 0); every
# other query gets the right answer.
import json
import select
import socket
import sys
import time

import dns.flags
import dns.message
import dns.name
import dns.rcode
import dns.rdatatype
import dns.rrset

addr, mode, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
mdns_addr = sys.argv[4] if len(sys.argv) > 4 else None

log = open(log_path, "a", buffering=1)


def note(**fields):
    fields["t"] = time.monotonic()
    log.write(json.dumps(fields) + "\n")


def srv(owner, port, target):
    return dns.rrset.from_text(owner, 60, "IN", "SRV", "10 20 %d %s" % (port, target))


def answer(query, nth):
    r = dns.message.make_response(query)
    qname = query.question[0].name
    if mode == "servfail":
        r.set_rcode(dns.rcode.SERVFAIL)
    elif mode == "other-owner" and nth == 0:
        # Another name in the answer section; the name asked for only outside it.
        r.answer.append(srv(dns.name.from_text("other", qname.parent()), 6666, "other.example.com."))
        r.authority.append(srv(qname, 7777, "auth.example.com."))
        r.additional.append(srv(qname, 7778, "add.example.com."))
    elif mode == "root-target" and nth == 0:
        r.answer.append(srv(qname, 8999, "."))
    elif mode == "port-zero" and nth == 0:
        r.answer.append(srv(qname, 0, "zdm1.example.com."))
    else:
        r.answer.append(srv(qname, 8999, "zdm1.example.com."))
    return r.to_wire()


dns_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
dns_sock.bind((addr, 53))
socks = [dns_sock]
if mdns_addr:
    mdns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    mdns.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    mdns.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    mdns.bind(("", 5353))
    mdns.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton("224.0.0.251") + socket.inet_aton(mdns_addr))
    socks.append(mdns)
note(kind="ready")

ids = []  # the distinct query ids, in the order they came
while True:
    ready, _, _ = select.select(socks, [], [])
    for s in ready:
        data, peer = s.recvfrom(4096)
        try:
            m = dns.message.from_wire(data)
        except Exception:
            continue
        if m.flags & dns.flags.QR or not m.question:
            continue
        q = m.question[0]
        if s is dns_sock:
            note(kind="dns", id=m.id, name=q.name.to_text(), type=dns.rdatatype.to_text(q.rdtype))
            if mode != "silent":
                if m.id not in ids:
                    ids.append(m.id)
                s.sendto(answer(m, ids.index(m.id)), peer)
        elif m.authority:
            continue  # a responder probing the names it is about to publish
        elif any("_tarvo-zdm-c" in x.name.to_text() for x in m.question):
            note(kind="mdns", name=q.name.to_text(), type=dns.rdatatype.to_text(q.rdtype))
