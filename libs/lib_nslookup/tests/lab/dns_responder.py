# A hostile DNS responder for the client's lab tests: answers each query on 127.0.0.1 with the
# replies of one mode, encoded with dnspython. Prints its port, then serves until killed.
import socket
import struct
import sys

import dns.flags
import dns.message
import dns.rrset

mode = sys.argv[1]
srv = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
srv.bind(("127.0.0.1", 0))
other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
other.bind(("127.0.0.1", 0))
print(srv.getsockname()[1], flush=True)


def reply(query, port, section="answer", name=None):
    r = dns.message.make_response(query)
    owner = name or query.question[0].name
    rrset = dns.rrset.from_text(owner, 60, "IN", "SRV", "10 20 %d zdm1.example.com." % port)
    getattr(r, section).append(rrset)
    return r.to_wire()


def with_answer_count(wire, n):
    return wire[:6] + struct.pack("!H", n) + wire[8:]


while True:
    data, peer = srv.recvfrom(2048)
    q = dns.message.from_wire(data)
    good = reply(q, 8999)
    bad = []
    if mode == "silent":
        continue
    if mode == "wrong-id":
        w = bytearray(reply(q, 6666))
        w[0] ^= 0x11
        bad.append((srv, bytes(w)))
    elif mode == "wrong-port":
        bad.append((other, reply(q, 6666)))
    elif mode == "wrong-question":
        bad.append((srv, reply(dns.message.make_query("evil.example.com.", "SRV", id=q.id), 6666)))
    elif mode == "loop":
        # The answer's owner name is a pointer to itself.
        base = dns.message.make_response(q).to_wire()
        at = len(base)
        rr = struct.pack("!HHHIH", 0xC000 | at, 33, 1, 60, 6) + struct.pack("!HHH", 1, 1, 6666)
        bad.append((srv, with_answer_count(base, 1) + rr))
    elif mode == "truncated":
        w = reply(q, 6666)
        bad.append((srv, w[: len(w) - 8]))
    elif mode == "additional-only":
        good = reply(q, 7777, section="additional")
    for sock, w in bad:
        sock.sendto(w, peer)
    srv.sendto(good, peer)
