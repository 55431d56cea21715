// The DNS message parser against hand-built replies, hostile names and truncated records.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "dns_wire.h"
#include "nssupport_message.h"
#include "zt_dns_rr.h"

namespace {

using dnstest::Wire;

// Checks the message parser on packets built byte by byte, and the writer by reading its output
// back. parse() takes the header first, then steps through the records until it gets null, and
// describe() turns a record into one line of text, so a test can compare a whole packet with a
// list of strings. The counts left in the message separate a finished parse from one that stopped
// early. The writer tests fill a buffer of their own and check lengths, error codes and the text
// from parse().
struct Parsed {
    std::vector<std::string> lines; // "QD name type", "AN name type ..." per record, "SKIP" for skipped ones
    bool malformed = false;         // the parse stopped with records left
};

std::string describe(const char *sec, const zt_nslookup_resource_t *r)
{
    std::string s =
        std::string(sec) + " " + r->name + " " + std::to_string(r->rrtype) + " " + std::to_string(r->ttl);
    switch (r->rrtype) {
    case KVO_DNS_RR__A:
        s += " ip=" + std::to_string(r->known.a.ip);
        break;
    case KVO_DNS_RR__PTR:
        s += " ptr=" + std::string(r->known.ptr.name);
        break;
    case KVO_DNS_RR__NS:
        // The name can be null here, and building a std::string from null is undefined, so a dash
        // stands in for it.
        s += r->known.ns.name ? " ns=" + std::string(r->known.ns.name) : " ns=-";
        break;
    case KVO_DNS_RR__SRV:
        s += " srv=" + std::to_string(r->known.srv.priority) + "/" + std::to_string(r->known.srv.weight) +
             "/" + std::to_string(r->known.srv.port) + "/" + r->known.srv.name;
        break;
    case KVO_DNS_RR__TXT:
        s += " txt=" + std::to_string(r->rdlen);
        break;
    }
    // Marks records whose raw data was not kept, such as the AAAA and OPT records further down.
    if (!r->rdata)
        s += " nodata";
    return s;
}

Parsed parse(const std::vector<uint8_t> &pkt, int filter = 0)
{
    Parsed out;
    zt_nssupport_message_t m{};
    const uint8_t *p = message_parse_head(&m, pkt.data(), pkt.size());
    if (!p) {
        out.malformed = true;
        return out;
    }
    while ((p = message_parse_next(&m, p, filter))) {
        // The counts tell which section the step just done belongs to, so the first nonzero one
        // picks the label. All four at zero means that a record was passed over without being
        // stored.
        if (m.qdcount)
            out.lines.push_back(std::string("QD ") + m.qd->name + " " + std::to_string(m.qd->type));
        else if (m.ancount)
            out.lines.push_back(describe("AN", m.an));
        else if (m.nscount)
            out.lines.push_back(describe("NS", m.ns));
        else if (m.arcount)
            out.lines.push_back(describe("AR", m.ar));
        else
            out.lines.push_back("SKIP");
    }
    // Null ends the loop both after the last record and on an error; records still waiting to be
    // parsed show that it was an error.
    out.malformed = m.qd2parse || m.an2parse || m.ns2parse || m.ar2parse;
    return out;
}

TEST(MessageParse, SrvReplyWithCompressedNames)
{
    Wire w;
    w.header(0x1234, 0x8580, 1, 1, 1, 1);
    // The first three labels take 8, 13 and 5 bytes, so "example.com" starts at 12 + 26 = 38. The
    // pointers to 38 below depend on this name keeping its length.
    w.name("default._tarvo-zdm-c._tcp.example.com").u16(KVO_DNS_RR__SRV).u16(1); // at 12
    // The data is 12 bytes: 6 for the three numbers, 4 for the label "zdm" with its length byte,
    // and 2 for the pointer.
    w.ptr(12).rr(KVO_DNS_RR__SRV, 1, 300, 6 + 4 + 2).u16(10).u16(20).u16(8999).labels("zdm").ptr(38);
    w.ptr(38).rr(KVO_DNS_RR__NS, 1, 60, 2).ptr(38);
    w.labels("zdm").ptr(38).rr(KVO_DNS_RR__A, 1, 60, 4).u32(0x0A000001);

    const Parsed p = parse(w.b);
    EXPECT_FALSE(p.malformed);
    const std::vector<std::string> want = {
        "QD default._tarvo-zdm-c._tcp.example.com. 33",
        "AN default._tarvo-zdm-c._tcp.example.com. 33 300 srv=10/20/8999/zdm.example.com.",
        "NS example.com. 2 60 ns=example.com.",
        "AR zdm.example.com. 1 60 ip=167772161",
    };
    EXPECT_EQ(p.lines, want);

    zt_nssupport_message_t m{};
    const uint8_t *q = message_parse_head(&m, w.b.data(), w.size());
    EXPECT_EQ(m.id, 0x1234);
    // The flags 0x8580 are QR (0x8000), AA (0x0400), RD (0x0100) and RA (0x0080), with response
    // code 0.
    EXPECT_EQ(m.header.qr, 1u);
    EXPECT_EQ(m.header.aa, 1u);
    EXPECT_EQ(m.header.rd, 1u);
    EXPECT_EQ(m.header.ra, 1u);
    EXPECT_EQ(m.header.rcode, 0u);
    EXPECT_EQ(m.ancount, 1);
    // The first step reads the question and the second the SRV answer, which leaves q just behind
    // the 12 data bytes; q - 12 is therefore their start in the packet.
    q = message_parse_next(&m, q, 0);
    q = message_parse_next(&m, q, 0);
    ASSERT_NE(m.an, nullptr);
    ASSERT_NE(m.an->rdata, nullptr);
    EXPECT_EQ(m.an->rdlen, 12);
    EXPECT_EQ(memcmp(m.an->rdata, q - 12, 12), 0) << "raw data copied";

    // With a filter, authority records are stepped over and names in NS data are not decoded.
    const std::vector<std::string> filtered = {want[0], want[1], want[3]};
    EXPECT_EQ(parse(w.b, 1).lines, filtered);
}

TEST(MessageParse, HostileNamesEndTheParseQuickly)
{
    struct Case {
        const char *what;
        Wire w;
    };
    // Puts the name under test at offset 12 and a well-formed A record behind it, so the name is
    // the only reason for the parse to stop.
    auto answer_named = [](auto &&name_writer) {
        Wire w;
        w.header(1, 0x8180, 0, 1, 0, 0);
        name_writer(w);
        w.rr(KVO_DNS_RR__A, 1, 1, 4).u32(1);
        return w;
    };
    std::vector<Case> cases;
    cases.push_back({"pointer to itself", answer_named([](Wire &w) { w.ptr(12); })});
    // The target, 14, is the byte right after the pointer and holds a readable name, so the
    // direction alone has to cause the refusal.
    cases.push_back({"pointer forward", answer_named([](Wire &w) { w.ptr(14).name("a"); })});
    cases.push_back({"pointer into the header", answer_named([](Wire &w) { w.labels("a").ptr(2); })});
    // Labels read forward from a backward target reach a pointer behind the first one: a loop
    // made of individually backward pointers.
    cases.push_back({"loop through a forward run", answer_named([](Wire &w) {
                         w.labels("a").ptr(12); // 12: 1 'a', 14: pointer back to 12
                     })});
    {
        Wire w;
        w.header(1, 0x8180, 0, 2, 0, 0);
        w.labels("x").ptr(17); // 12..16; its target 17 is the second record's name, ahead
        w.rr(KVO_DNS_RR__A, 1, 1, 4).u32(1);
        w.labels("y").ptr(12);
        w.rr(KVO_DNS_RR__A, 1, 1, 4).u32(1);
        cases.push_back({"two names pointing at each other", w});
    }
    // The top two bits of a length byte give its kind: 00 is a label and 11 a pointer. 0x41 has 01
    // and 0x81 has 10, though their low bits would pass for a length of 1.
    cases.push_back({"label type 0x40", answer_named([](Wire &w) { w.u8(0x41).u8('a').u8(0); })});
    cases.push_back({"label type 0x80", answer_named([](Wire &w) { w.u8(0x81).u8('a').u8(0); })});
    {
        Wire w;
        w.header(1, 0x8180, 0, 1, 0, 0).labels("abc");
        // The length byte promises 20 characters but the packet ends after 5.
        w.u8(20).bytes("short");
        cases.push_back({"label past the end", w});
    }
    {
        Wire w;
        w.header(1, 0x8180, 0, 1, 0, 0);
        // Each label has the longest legal length, 63, so only the sum is wrong: 5 * 64 + 1 = 321
        // bytes.
        for (int i = 0; i < 5; ++i)
            w.labels(std::string(63, 'a'));
        w.u8(0).rr(KVO_DNS_RR__A, 1, 1, 4).u32(1);
        cases.push_back({"name over 255 characters", w});
    }
    {
        Wire w;
        w.header(1, 0x8180, 0, 1, 0, 0).name("a").rr(KVO_DNS_RR__TXT, 1, 1, 50).bytes("short");
        cases.push_back({"data past the end", w});
    }
    {
        Wire w;
        // Type and class are there, but the TTL and the data length are missing.
        w.header(1, 0x8180, 0, 1, 0, 0).name("a").u16(1).u16(1);
        cases.push_back({"record header cut", w});
    }
    {
        Wire w;
        // The single question is complete; the parse is malformed because the header counts two.
        w.header(1, 0x8180, 2, 0, 0, 0).name("a").u16(1).u16(1);
        cases.push_back({"fewer questions than counted", w});
    }
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(parse(c.w.b).malformed);
    }
    // A header alone is too short to parse.
    zt_nssupport_message_t m{};
    // The fixed header takes 12 bytes, so this is the longest input that cannot hold one.
    const uint8_t eleven[11] = {};
    EXPECT_EQ(message_parse_head(&m, eleven, sizeof eleven), nullptr);
}

TEST(MessageParse, PointerChainsAreFollowedAtMostTheJumpBound)
{
    // "a" at 12, then a NULL record whose data is a chain of pointers, each to the one before
    // (the first to "a"); the second answer's name points at the chain's end. Each pointer
    // leads backwards, so only the jump bound limits the work.
    auto chain = [](unsigned jumps) {
        // jumps must be at least 2, since the answer's name points at link number links - 1.
        const unsigned links = jumps - 1; // the answer's own pointer is one jump
        Wire w;
        w.header(1, 0x8180, 0, 2, 0, 0);
        w.name("a").rr(KVO_DNS_RR__NULL, 1, 1, static_cast<uint16_t>(2 * links));
        const uint16_t first = 12 + 3 + 10;
        // Link i lies at 25 + 2 * i. With jumps = 3 there are two links: the one at 25 points to
        // 12 and the one at 27 to 25. The answer's name at 29 points to 27, which makes three
        // jumps in all.
        for (unsigned i = 0; i < links; ++i)
            w.ptr(i == 0 ? 12 : static_cast<uint16_t>(first + 2 * (i - 1)));
        w.ptr(static_cast<uint16_t>(first + 2 * (links - 1))).rr(KVO_DNS_RR__A, 1, 1, 4).u32(7);
        return w;
    };
    // The bound itself must still pass and one more must fail. The NULL record yields a line too,
    // so the A record is the second of two.
    const Parsed ok = parse(chain(ZT_NSSUPPORT_MAX_JUMPS).b);
    EXPECT_FALSE(ok.malformed);
    ASSERT_EQ(ok.lines.size(), 2u);
    EXPECT_EQ(ok.lines[1], "AN a. 1 1 ip=7");
    EXPECT_TRUE(parse(chain(ZT_NSSUPPORT_MAX_JUMPS + 1).b).malformed);
}

TEST(MessageParse, RecordsThatDoNotFitAreSkippedAndTheRestParsed)
{
    // The area holds the name text "t." with its NUL (3 bytes) and at most 285 bytes of data, on
    // every host.
    Wire w;
    w.header(7, 0x8180, 0, 5, 0, 0);
    w.name("t").rr(KVO_DNS_RR__TXT, 1, 1, 285).bytes(std::string(285, 'x'));
    // One byte more than the record above, which just fits, so this one is skipped.
    w.name("t").rr(KVO_DNS_RR__TXT, 1, 2, 286).bytes(std::string(286, 'x'));
    w.name("a").rr(KVO_DNS_RR__A, 1, 3, 3).bytes("abc");                             // bad A length
    // The data length of 9 covers 6 bytes of numbers, the length byte and "ab". The label claims 5
    // characters and would run on into the next record, so the name has to be held to the data
    // length.
    w.name("s").rr(KVO_DNS_RR__SRV, 1, 4, 9).u16(1).u16(2).u16(3).u8(5).bytes("ab"); // target past data
    // The pointer leads to the "t" of the first record, giving "q.t."; it still resolves after
    // three skipped records.
    w.name("p").rr(KVO_DNS_RR__PTR, 1, 5, 4).labels("q").ptr(12);
    const Parsed p = parse(w.b);
    EXPECT_FALSE(p.malformed);
    const std::vector<std::string> want = {"AN t. 16 1 txt=285", "SKIP", "SKIP", "SKIP",
                                           "AN p. 12 5 ptr=q.t."};
    EXPECT_EQ(p.lines, want);
}

TEST(MessageParse, OtherTypesAreSteppedOverAndRootNamesAreADot)
{
    Wire w;
    w.header(7, 0x8180, 0, 1, 0, 1);
    w.name("h").rr(KVO_DNS_RR__AAAA, 1, 1, 16).bytes(std::string(16, '\1'));
    // A zero byte is the root name. In an OPT record the class field carries a UDP payload size,
    // so 1232 there must not disturb the parse.
    w.u8(0).rr(KVO_DNS_RR__OPT, 1232, 0, 0);
    const std::vector<std::string> want = {"AN h. 28 1 nodata", "AR . 41 0 nodata"};
    EXPECT_EQ(parse(w.b).lines, want);
}

TEST(MessageWrite, QuestionsAndRecordsWithCompression)
{
    uint8_t buf[ZT_NSSUPPORT_BUF_SIZE];
    zt_nssupport_message_t msg{};
    zt_nssupport_message_t *m = &msg;
    message_init_output(m, buf, sizeof buf);
    m->id = 0xBEEF;
    m->header.rd = 1;
    ASSERT_EQ(message_qd(m, "default._tarvo-zdm-c._tcp.Example.com.", KVO_DNS_RR__SRV, 1), KVO_SUCCESS);
    // The question spells "Example.com" with a capital. Names are matched without regard to case,
    // so this one becomes a pointer to the question and is read back with the question's spelling.
    ASSERT_EQ(message_an(m, "default._tarvo-zdm-c._tcp.example.com", KVO_DNS_RR__SRV, 1, 30), KVO_SUCCESS);
    ASSERT_EQ(message_rdata_srv(m, 1, 2, 8999, "zdm.example.com"), KVO_SUCCESS);
    ASSERT_EQ(message_ar(m, "zdm.example.com", KVO_DNS_RR__A, 1, 30), KVO_SUCCESS);
    // This writer takes the address in network byte order, whereas message_rdata_long further down
    // takes a plain host number.
    ASSERT_EQ(message_rdata_ip(m, htonl(0x0A000002)), KVO_SUCCESS);
    const uint8_t *pkt = message_packet(m);
    const size_t len = message_packet_len(m);
    // Question 39 bytes + 4; answer: pointer, 10, SRV 6 + "zdm" 4 + pointer 2; additional:
    // pointer to "zdm", 10, 4.
    EXPECT_EQ(len, 12u + 43 + 12 + 12 + 2 + 10 + 4);
    EXPECT_EQ(pkt[0], 0xBE);
    EXPECT_EQ(pkt[2], 0x01) << "rd";
    // The answer starts at 12 + 43 = 55 with a pointer, whose bytes 0xC0 and 12 lead to the
    // question's name.
    EXPECT_EQ(pkt[55], 0xC0);
    EXPECT_EQ(pkt[56], 12);

    const Parsed p = parse(std::vector<uint8_t>(pkt, pkt + len));
    const std::vector<std::string> want = {
        "QD default._tarvo-zdm-c._tcp.Example.com. 33",
        "AN default._tarvo-zdm-c._tcp.Example.com. 33 30 srv=1/2/8999/zdm.Example.com.",
        "AR zdm.Example.com. 1 30 ip=167772162",
    };
    EXPECT_EQ(p.lines, want);
}

TEST(MessageWrite, BadNamesAndFullAreasLeaveTheMessageAsItWas)
{
    uint8_t buf[ZT_NSSUPPORT_BUF_SIZE];
    zt_nssupport_message_t msg{};
    zt_nssupport_message_t *m = &msg;
    message_init_output(m, buf, sizeof buf);
    const std::string l64(64, 'x'), l63(63, 'x');
    // Four labels of 63 need 4 * 64 + 1 = 257 bytes in a packet, over the limit of 255, although
    // each label alone is legal.
    const std::string too_long = l63 + "." + l63 + "." + l63 + "." + l63;
    for (const char *bad : {"a..b", ".a", l64.c_str(), too_long.c_str()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(message_qd(m, bad, 1, 1), KVO_ERR_INVALIDDATA);
        EXPECT_EQ(message_packet_len(m), 12u);
        EXPECT_EQ(m->qdcount, 0);
    }
    // The root name takes one byte, and type and class take four.
    EXPECT_EQ(message_qd(m, ".", 2, 1), KVO_SUCCESS);
    EXPECT_EQ(message_packet_len(m), 12u + 5);

    uint8_t small[24];
    zt_nssupport_message_t s{};
    message_init_output(&s, small, sizeof small);
    // After the header 12 bytes are left, but this question needs 12 for the name and 4 for type
    // and class.
    EXPECT_EQ(message_qd(&s, "abcdefghij", 1, 1), KVO_ERR_NOMEMORY);
    EXPECT_EQ(message_packet_len(&s), 12u);
    // An empty name is written as the root, one byte. The 8 further bytes are type, class and TTL;
    // the data length is written later, together with the data.
    EXPECT_EQ(message_an(&s, "", 16, 1, 0), KVO_SUCCESS);
    EXPECT_EQ(message_rdata_raw(&s, "toolong", 7), KVO_ERR_NOMEMORY);
    EXPECT_EQ(message_packet_len(&s), 12u + 1 + 8) << "data that does not fit leaves the message as it was";
    // Two bytes of length and one of data fill the last 3 of the 24 bytes exactly.
    EXPECT_EQ(message_rdata_raw(&s, "fits", 1), KVO_SUCCESS);
    EXPECT_EQ(message_packet_len(&s), 12u + 1 + 8 + 3);
}

TEST(MessageWrite, EveryDataWriterRoundTripsThroughTheParser)
{
    uint8_t buf[ZT_NSSUPPORT_BUF_SIZE];
    zt_nssupport_message_t msg{};
    zt_nssupport_message_t *m = &msg;
    message_init_output(m, buf, sizeof buf);
    ASSERT_EQ(message_an(m, "p.example.com", KVO_DNS_RR__PTR, 1, 1), KVO_SUCCESS);
    ASSERT_EQ(message_rdata_name(m, "target.example.com"), KVO_SUCCESS);
    ASSERT_EQ(message_an(m, "n.example.com", KVO_DNS_RR__NS, 1, 2), KVO_SUCCESS);
    ASSERT_EQ(message_rdata_name(m, "."), KVO_SUCCESS);
    ASSERT_EQ(message_an(m, "l.example.com", KVO_DNS_RR__A, 1, 3), KVO_SUCCESS);
    ASSERT_EQ(message_rdata_long(m, 0x0A000003), KVO_SUCCESS);
    ASSERT_EQ(message_ns(m, "t.example.com", KVO_DNS_RR__TXT, 1, 4), KVO_SUCCESS);
    // Null with length 0 is accepted and gives an empty data field. The expected line has "txt=0"
    // without "nodata", so the parser still sets a data pointer for it.
    ASSERT_EQ(message_rdata_raw(m, nullptr, 0), KVO_SUCCESS);
    ASSERT_EQ(message_ar(m, "t.example.com", KVO_DNS_RR__TXT, 1, 5), KVO_SUCCESS);
    ASSERT_EQ(message_rdata_raw(m, "\3abc", 4), KVO_SUCCESS);
    // Failures leave the message as it was.
    const size_t len = message_packet_len(m);
    EXPECT_EQ(message_rdata_name(m, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(message_rdata_name(m, "a..b"), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(message_rdata_srv(m, 1, 2, 3, "x..y"), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(message_rdata_raw(m, "x", ZT_NSSUPPORT_BUF_SIZE), KVO_ERR_NOMEMORY);
    EXPECT_EQ(message_packet_len(m), len);

    const uint8_t *pkt = message_packet(m);
    const Parsed p = parse(std::vector<uint8_t>(pkt, pkt + message_packet_len(m)));
    const std::vector<std::string> want = {
        "AN p.example.com. 12 1 ptr=target.example.com.",
        "AN n.example.com. 2 2 ns=.",
        "AN l.example.com. 1 3 ip=167772163",
        "NS t.example.com. 16 4 txt=0",
        "AR t.example.com. 16 5 txt=4",
    };
    EXPECT_FALSE(p.malformed);
    EXPECT_EQ(p.lines, want);
}

TEST(MessageWrite, PublicByteHelpersAreBigEndianAndAdvance)
{
    uint8_t b[6];
    uint8_t *w = b;
    short2net(&w, 0x1234);
    long2net(&w, 0x89ABCDEFu);
    // Two bytes and then four were written, and each helper moved the pointer by its own size.
    EXPECT_EQ(w, b + 6);
    const uint8_t want[6] = {0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(memcmp(b, want, sizeof want), 0);
    const uint8_t *r = b;
    EXPECT_EQ(net2short(&r), 0x1234);
    EXPECT_EQ(net2long(&r), 0x89ABCDEFu);
    EXPECT_EQ(r, b + 6);
}

} // namespace
