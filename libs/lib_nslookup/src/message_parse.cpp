// Message parser: one record per call, names decompressed into dotted text.
#include <cstring>

#include "nssupport_message.h"
#include "nssupport_bytes.h"
#include "zt_dns_rr.h"

using nssupport::net2long;
using nssupport::net2short;

namespace {

constexpr size_t kHeader = 12;
constexpr size_t kRecordFixed = 10;
// Each pointer must lead strictly backwards, which already ends every chain; the cap bounds the
// work of a long chain of pointers to pointers.
constexpr unsigned kMaxJumps = 64;

enum class Outcome { produced, skipped, invalid };

// Decompresses the name at pos into out (NUL-terminated dotted text, "." for the root). A
// pointer must lead to the header-free part of the message strictly before the run that holds
// it, and label lengths 0x40 to 0xBF are refused. *end receives the position behind the name
// where it is stored. Returns the text length (without NUL), or 0 when the name is malformed or
// does not fit out.
size_t read_name(const uint8_t *rx, size_t len, size_t pos, char *out, size_t outcap, size_t *end)
{
    size_t run_start = pos;
    size_t p = pos;
    size_t text = 0;
    unsigned jumps = 0;
    bool jumped = false;
    for (;;) {
        if (p >= len)
            return 0;
        const uint8_t b = rx[p];
        if (b == 0) {
            if (!jumped)
                *end = p + 1;
            break;
        }
        if ((b & 0xC0) == 0xC0) {
            if (p + 1 >= len)
                return 0;
            const size_t target = static_cast<size_t>(b & 0x3F) << 8 | rx[p + 1];
            if (!jumped)
                *end = p + 2;
            if (target < kHeader || target >= run_start || ++jumps > kMaxJumps)
                return 0;
            run_start = target;
            p = target;
            jumped = true;
            continue;
        }
        if (b & 0xC0)
            return 0;
        if (b > len - p - 1 || text + b + 1 > ZT_NSSUPPORT_NAME_MAX || text + b + 2 > outcap)
            return 0;
        memcpy(out + text, rx + p + 1, b);
        text += b;
        out[text++] = '.';
        p += 1u + b;
    }
    if (text == 0) {
        if (outcap < 2)
            return 0;
        out[text++] = '.';
    }
    out[text] = '\0';
    return text;
}

struct Area {
    uint8_t *base;
    size_t size;
    size_t used = 0;

    char *text() { return reinterpret_cast<char *>(base + used); }
    size_t room() const { return size - used; }
};

// A name of the record data, which must end inside the data.
bool read_data_name(const uint8_t *rx, size_t len, size_t pos, size_t data_end, Area &area, const char **out)
{
    size_t end = 0;
    char *text = area.text();
    const size_t n = read_name(rx, len, pos, text, area.room(), &end);
    if (n == 0 || end > data_end)
        return false;
    area.used += n + 1;
    *out = text;
    return true;
}

Outcome parse_question(zt_nssupport_message_t *m, size_t &pos)
{
    const uint8_t *rx = m->_rxBuf;
    const size_t len = m->_maxRxLen;
    size_t end = 0;
    auto *text = reinterpret_cast<char *>(m->_area);
    if (read_name(rx, len, pos, text, sizeof m->_area, &end) == 0 || len - end < 4)
        return Outcome::invalid;
    const uint8_t *f = rx + end;
    m->_question.name = text;
    m->_question.type = net2short(f);
    m->_question.rrclass = net2short(f);
    pos = end + 4;
    m->qd = &m->_question;
    m->qdcount = 1;
    return Outcome::produced;
}

Outcome parse_resource(zt_nssupport_message_t *m, size_t &pos, int filter, bool deliver)
{
    const uint8_t *rx = m->_rxBuf;
    const size_t len = m->_maxRxLen;
    zt_nslookup_resource_t &r = m->_resource;
    r = zt_nslookup_resource_t{};
    Area area{m->_area, sizeof m->_area};

    size_t end = 0;
    char *name = area.text();
    const size_t n = read_name(rx, len, pos, name, area.room(), &end);
    if (n == 0 || len - end < kRecordFixed)
        return Outcome::invalid;
    area.used += n + 1;
    const uint8_t *f = rx + end;
    r.name = name;
    r.rrtype = net2short(f);
    r.rrclass = net2short(f);
    r.ttl = net2long(f);
    r.rdlen = net2short(f);
    const size_t data = end + kRecordFixed;
    if (r.rdlen > len - data)
        return Outcome::invalid;
    const size_t data_end = data + r.rdlen;
    pos = data_end;
    if (!deliver)
        return Outcome::skipped;

    bool copy = true;
    switch (r.rrtype) {
    case KVO_DNS_RR__A:
        if (r.rdlen != 4)
            return Outcome::skipped;
        r.known.a.ip = kvo_load_be32(rx + data);
        break;
    case KVO_DNS_RR__NS:
    case KVO_DNS_RR__CNAME:
        if (filter) {
            copy = false;
            break;
        }
        if (!read_data_name(rx, len, data, data_end, area,
                            r.rrtype == KVO_DNS_RR__NS ? &r.known.ns.name : &r.known.cname.name))
            return Outcome::skipped;
        break;
    case KVO_DNS_RR__PTR:
        if (!read_data_name(rx, len, data, data_end, area, &r.known.ptr.name))
            return Outcome::skipped;
        break;
    case KVO_DNS_RR__SRV: {
        if (r.rdlen < 7)
            return Outcome::skipped;
        const uint8_t *s = rx + data;
        r.known.srv.priority = net2short(s);
        r.known.srv.weight = net2short(s);
        r.known.srv.port = net2short(s);
        if (!read_data_name(rx, len, data + 6, data_end, area, &r.known.srv.name))
            return Outcome::skipped;
        break;
    }
    case KVO_DNS_RR__TXT:
        break;
    default:
        copy = false;
        break;
    }
    if (copy) {
        if (r.rdlen > area.room())
            return Outcome::skipped;
        memcpy(area.base + area.used, rx + data, r.rdlen);
        r.rdata = area.base + area.used;
        area.used += r.rdlen;
    }
    return Outcome::produced;
}

} // namespace

extern "C" {

const uint8_t *message_parse_head(zt_nssupport_message_t *m, const uint8_t *packet, size_t len)
{
    if (!m || !packet || len < kHeader)
        return nullptr;
    m->_rxBuf = packet;
    m->_maxRxLen = len;
    m->_packet = m->_area;
    m->_len = 0;
    m->_maxPacketLen = sizeof m->_area;
    const uint8_t *p = packet;
    m->id = net2short(p);
    const uint16_t flags = net2short(p);
    m->header.qr = (flags >> 15) & 1u;
    m->header.opcode = (flags >> 11) & 0xFu;
    m->header.aa = (flags >> 10) & 1u;
    m->header.tc = (flags >> 9) & 1u;
    m->header.rd = (flags >> 8) & 1u;
    m->header.ra = (flags >> 7) & 1u;
    m->header.z = (flags >> 4) & 7u;
    m->header.rcode = flags & 0xFu;
    m->qd2parse = m->qdcount = net2short(p);
    m->an2parse = m->ancount = net2short(p);
    m->ns2parse = m->nscount = net2short(p);
    m->ar2parse = m->arcount = net2short(p);
    return p;
}

const uint8_t *message_parse_next(zt_nssupport_message_t *m, const uint8_t *ptr, int filter)
{
    if (!m)
        return nullptr;
    m->qdcount = m->ancount = m->nscount = m->arcount = 0;
    m->qd = nullptr;
    m->an = m->ns = m->ar = nullptr;
    if (!ptr || !m->_rxBuf || ptr < m->_rxBuf + kHeader || ptr > m->_rxBuf + m->_maxRxLen)
        return nullptr;
    size_t pos = static_cast<size_t>(ptr - m->_rxBuf);

    if (m->qd2parse) {
        if (parse_question(m, pos) != Outcome::produced)
            return nullptr;
        --m->qd2parse;
        return m->_rxBuf + pos;
    }
    if (filter && !m->an2parse) {
        while (m->ns2parse) {
            if (parse_resource(m, pos, filter, false) == Outcome::invalid)
                return nullptr;
            --m->ns2parse;
        }
    }
    uint16_t *left;
    uint16_t *count;
    const zt_nslookup_resource_t **slot;
    if (m->an2parse) {
        left = &m->an2parse, count = &m->ancount, slot = &m->an;
    } else if (m->ns2parse) {
        left = &m->ns2parse, count = &m->nscount, slot = &m->ns;
    } else if (m->ar2parse) {
        left = &m->ar2parse, count = &m->arcount, slot = &m->ar;
    } else {
        return nullptr;
    }
    const Outcome o = parse_resource(m, pos, filter, true);
    if (o == Outcome::invalid)
        return nullptr;
    --*left;
    if (o == Outcome::produced) {
        *count = 1;
        *slot = &m->_resource;
    }
    return m->_rxBuf + pos;
}

} // extern "C"
