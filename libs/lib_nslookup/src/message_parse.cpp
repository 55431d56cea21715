// Message parser: one record per call, names decompressed into dotted text. Every read goes
// through the bounded cursor; compression pointers move a second cursor over the whole message.
#include <cstring>

#include "kvo_cursor.h"
#include "nssupport_message.h"
#include "zt_dns_rr.h"

namespace {

constexpr size_t kHeader = 12;
// Each pointer must lead strictly backwards, which already ends every chain; the cap bounds the
// work of a long chain of pointers to pointers.
constexpr unsigned kMaxJumps = ZT_NSSUPPORT_MAX_JUMPS;

// After "skipped" the cursor stands behind a record whose length was sound, so parsing can go on;
// after "invalid" it is back at the record's start and the parse ends.
enum class Outcome {
    produced,
    skipped,
    invalid
};

// Decompresses the name at the cursor into out (NUL-terminated dotted text, "." for the root) and
// moves the cursor behind the name as it is stored. A pointer must lead to the header-free part
// of the message strictly before the run that holds it, and label lengths 0x40 to 0xBF are
// refused. Returns the text length (without NUL), or 0, with the cursor unchanged, when the name
// is malformed or does not fit out.
size_t read_name(kvo_cursor_t *msg, char *out, size_t outcap)
{
    kvo_cursor_t walk = *msg;
    // run_start is where the current stretch of labels began. A pointer must lead below it, not
    // merely below the pointer itself, or a name could loop through its own labels.
    size_t run_start = kvo_cursor_position(&walk);
    size_t end = 0;
    size_t text = 0;
    unsigned jumps = 0;
    for (;;) {
        uint8_t b;
        if (!kvo_cursor_fetch_u8(&walk, &b))
            return 0;
        if (b == 0)
            break;
        if ((b & 0xC0) == 0xC0) {
            uint8_t low;
            if (!kvo_cursor_fetch_u8(&walk, &low))
                return 0;
            // The stored name ends behind its first pointer; later jumps read elsewhere in the
            // message and must not move that end.
            if (jumps == 0)
                end = kvo_cursor_position(&walk);
            // The low 14 bits are an offset from the start of the message: bytes C0 0C give 12,
            // the first byte behind the header.
            const size_t target = static_cast<size_t>(b & 0x3F) << 8 | low;
            if (target < kHeader || target >= run_start || ++jumps > kMaxJumps)
                return 0;
            run_start = target;
            kvo_cursor_seek(&walk, target);
            continue;
        }
        if (b & 0xC0)
            return 0;
        const uint8_t *label;
        // A label adds b + 1 characters to the text and needs one more byte for the final NUL:
        // with text at 250 and b at 4 the text reaches 255, just within the limit, and out needs
        // 256 bytes.
        if (!kvo_cursor_fetch_view(&walk, &label, b) || text + b + 1 > ZT_NSSUPPORT_NAME_MAX ||
            text + b + 2 > outcap)
            return 0;
        memcpy(out + text, label, b);
        text += b;
        out[text++] = '.';
    }
    if (jumps == 0)
        end = kvo_cursor_position(&walk);
    if (text == 0) {
        if (outcap < 2)
            return 0;
        out[text++] = '.';
    }
    out[text] = '\0';
    // msg moves only here, so the failing returns above leave it where it was.
    kvo_cursor_seek(msg, end);
    return text;
}

// Hands out the parse area front to back. used covers what the current record has kept so far, so
// text() is the next free byte; room() cannot wrap because each addition is checked against it
// first.
struct Area {
    uint8_t *base;
    size_t size;
    size_t used = 0;

    char *text() { return reinterpret_cast<char *>(base + used); }
    size_t room() const { return size - used; }
};

// A name of the record data at data_start, which must end inside the data.
bool read_data_name(const kvo_cursor_t *msg, size_t data_start, size_t data_end, Area &area, const char **out)
{
    // Works on a copy of the whole-message cursor, since a compressed name may point back outside
    // the record's data; the caller's cursor already stands behind the record and must stay there.
    kvo_cursor_t at = *msg;
    char *text = area.text();
    if (!kvo_cursor_seek(&at, data_start))
        return false;
    const size_t n = read_name(&at, text, area.room());
    if (n == 0 || kvo_cursor_position(&at) > data_end)
        return false;
    area.used += n + 1;
    *out = text;
    return true;
}

Outcome parse_question(zt_nssupport_message_t *m, kvo_cursor_t *c)
{
    const kvo_cursor_mark_t start = kvo_cursor_mark(c);
    // The text goes to the start of the area, over the texts of the record parsed before.
    auto *text = reinterpret_cast<char *>(m->_area);
    uint16_t type, rrclass;
    if (read_name(c, text, sizeof m->_area) == 0 || !kvo_cursor_fetch_be16(c, &type) ||
        !kvo_cursor_fetch_be16(c, &rrclass)) {
        kvo_cursor_rewind(c, start);
        return Outcome::invalid;
    }
    m->_question.name = text;
    m->_question.type = type;
    m->_question.rrclass = rrclass;
    m->qd = &m->_question;
    m->qdcount = 1;
    return Outcome::produced;
}

Outcome parse_resource(zt_nssupport_message_t *m, kvo_cursor_t *c, int filter, bool deliver)
{
    zt_nslookup_resource_t &r = m->_resource;
    r = zt_nslookup_resource_t{};
    Area area{m->_area, sizeof m->_area};

    const kvo_cursor_mark_t start = kvo_cursor_mark(c);
    char *name = area.text();
    const size_t n = read_name(c, name, area.room());
    kvo_cursor_t data;
    // The split takes the data off c in one step and gives it a cursor of its own, so c ends up
    // behind the record whatever the data holds. That lets bad data cost one record and not the
    // rest of the message.
    if (n == 0 || !kvo_cursor_fetch_be16(c, &r.rrtype) || !kvo_cursor_fetch_be16(c, &r.rrclass) ||
        !kvo_cursor_fetch_be32(c, &r.ttl) || !kvo_cursor_fetch_be16(c, &r.rdlen) ||
        !kvo_cursor_split(c, r.rdlen, &data)) {
        kvo_cursor_rewind(c, start);
        return Outcome::invalid;
    }
    area.used += n + 1;
    r.name = name;
    if (!deliver)
        return Outcome::skipped;

    // c is already behind the data, so the start is found backwards: position 60 with rdlen 16
    // puts the data at message offsets 44 to 60.
    const size_t data_end = kvo_cursor_position(c);
    const size_t data_start = data_end - r.rdlen;
    bool copy = true;
    switch (r.rrtype) {
    case KVO_DNS_RR__A:
        if (!kvo_cursor_fetch_be32(&data, &r.known.a.ip) || kvo_cursor_remaining(&data) != 0)
            return Outcome::skipped;
        break;
    case KVO_DNS_RR__NS:
    case KVO_DNS_RR__CNAME:
        // With filter set, NS and CNAME records are handed out with neither a decoded name nor a
        // copy, so known and rdata must not be used for them.
        if (filter) {
            copy = false;
            break;
        }
        if (!read_data_name(c, data_start, data_end, area,
                            r.rrtype == KVO_DNS_RR__NS ? &r.known.ns.name : &r.known.cname.name))
            return Outcome::skipped;
        break;
    case KVO_DNS_RR__PTR:
        if (!read_data_name(c, data_start, data_end, area, &r.known.ptr.name))
            return Outcome::skipped;
        break;
    case KVO_DNS_RR__SRV:
        // Three 16-bit fields fill the first 6 bytes and the target name starts behind them; data
        // of just 6 bytes holds no name and is skipped.
        if (!kvo_cursor_fetch_be16(&data, &r.known.srv.priority) ||
            !kvo_cursor_fetch_be16(&data, &r.known.srv.weight) ||
            !kvo_cursor_fetch_be16(&data, &r.known.srv.port) || kvo_cursor_remaining(&data) == 0 ||
            !read_data_name(c, data_start + 6, data_end, area, &r.known.srv.name))
            return Outcome::skipped;
        break;
    case KVO_DNS_RR__TXT:
        break;
    default:
        copy = false;
        break;
    }
    if (copy) {
        // The copy shares the 288 bytes with the texts: "example.com." and its NUL take 13, which
        // leaves 275, so a TXT record of 276 bytes is skipped. Names inside the copy stay
        // compressed, with offsets that refer to the message.
        if (r.rdlen > area.room())
            return Outcome::skipped;
        memcpy(area.base + area.used, data.data, r.rdlen);
        r.rdata = area.base + area.used;
        area.used += r.rdlen;
    }
    return Outcome::produced;
}

} // namespace

extern "C" {

// Keeps packet without copying it, so the bytes must stay in place until the last record is
// parsed. The counts in m hold the header's values until the first message_parse_next clears them.
const uint8_t *message_parse_head(zt_nssupport_message_t *m, const uint8_t *packet, size_t len)
{
    if (!m || !packet || len < kHeader)
        return nullptr;
    m->_rxBuf = packet;
    m->_maxRxLen = len;
    m->_packet = m->_area;
    m->_len = 0;
    m->_maxPacketLen = sizeof m->_area;
    kvo_cursor_t c;
    kvo_cursor_init(&c, packet, len);
    uint16_t flags = 0;
    kvo_cursor_fetch_be16(&c, &m->id);
    kvo_cursor_fetch_be16(&c, &flags);
    m->header.qr = (flags >> 15) & 1u;
    m->header.opcode = (flags >> 11) & 0xFu;
    m->header.aa = (flags >> 10) & 1u;
    m->header.tc = (flags >> 9) & 1u;
    m->header.rd = (flags >> 8) & 1u;
    m->header.ra = (flags >> 7) & 1u;
    m->header.z = (flags >> 4) & 7u;
    m->header.rcode = flags & 0xFu;
    kvo_cursor_fetch_be16(&c, &m->qdcount);
    kvo_cursor_fetch_be16(&c, &m->ancount);
    kvo_cursor_fetch_be16(&c, &m->nscount);
    kvo_cursor_fetch_be16(&c, &m->arcount);
    m->qd2parse = m->qdcount;
    m->an2parse = m->ancount;
    m->ns2parse = m->nscount;
    m->ar2parse = m->arcount;
    return kvo_cursor_here(&c);
}

const uint8_t *message_parse_next(zt_nssupport_message_t *m, const uint8_t *ptr, int filter)
{
    if (!m)
        return nullptr;
    m->qdcount = m->ancount = m->nscount = m->arcount = 0;
    m->qd = nullptr;
    m->an = m->ns = m->ar = nullptr;
    // ptr may equal the end of the message; a record still expected there then fails as invalid.
    if (!ptr || !m->_rxBuf || ptr < m->_rxBuf + kHeader || ptr > m->_rxBuf + m->_maxRxLen)
        return nullptr;
    kvo_cursor_t c;
    kvo_cursor_init(&c, m->_rxBuf, m->_maxRxLen);
    kvo_cursor_seek(&c, static_cast<size_t>(ptr - m->_rxBuf));

    if (m->qd2parse) {
        if (parse_question(m, &c) != Outcome::produced)
            return nullptr;
        --m->qd2parse;
        return kvo_cursor_here(&c);
    }
    // Steps over the authority section in one go, so this call continues with the first additional
    // record or, when there is none, returns NULL with the counters at zero.
    if (filter && !m->an2parse) {
        while (m->ns2parse) {
            if (parse_resource(m, &c, filter, false) == Outcome::invalid)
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
    const Outcome o = parse_resource(m, &c, filter, true);
    if (o == Outcome::invalid)
        return nullptr;
    // A skipped record counts as taken too; otherwise the next call, which starts behind it, would
    // still expect it.
    --*left;
    if (o == Outcome::produced) {
        *count = 1;
        *slot = &m->_resource;
    }
    return kvo_cursor_here(&c);
}

} // extern "C"
