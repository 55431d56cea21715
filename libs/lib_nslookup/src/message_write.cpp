// Message writer: questions and records with name compression against the labels already
// written into this message. Every write goes through the bounded cursor.
#include <cstring>

#include "kvo_cursor.h"
#include "nssupport_message.h"
#include "zt_dns_labels.h"

namespace {

constexpr size_t kHeader = 12;
constexpr size_t kMaxWireName = 255;
// Two of a pointer's 16 bits mark it as one, which leaves 14 for the offset; a label further in
// cannot be pointed to.
constexpr size_t kMaxPointerOffset = 0x3FFF;
constexpr unsigned kMaxJumps = ZT_NSSUPPORT_MAX_JUMPS;

struct Label {
    const char *text;
    size_t len;
};

struct Name {
    // The labels point into the caller's text. 128 entries hold the worst text that reaches the
    // loop in split_name: 255 characters of one-letter labels and dots give 128 labels, which are
    // refused only after the loop for their 257 wire bytes.
    Label labels[ZT_NSSUPPORT_NAME_MAX / 2 + 1];
    size_t n = 0;
};

// Splits a dotted name (one trailing "." allowed; "" and "." are the root). Empty labels, labels
// over 63 characters and names over the wire limit are refused.
bool split_name(const char *text, Name &name)
{
    if (!text)
        return false;
    const size_t total = strnlen(text, ZT_NSSUPPORT_NAME_MAX + 1);
    if (total > ZT_NSSUPPORT_NAME_MAX)
        return false;
    if (total == 0 || (total == 1 && text[0] == '.'))
        return true;
    size_t wire = 1;
    const char *p = text;
    const char *end = text + total;
    while (p < end) {
        const char *dot = static_cast<const char *>(memchr(p, '.', static_cast<size_t>(end - p)));
        const size_t len = static_cast<size_t>((dot ? dot : end) - p);
        // A length of 0 means a leading dot or two dots in a row.
        if (len == 0 || len > ZT_DNS_LABEL_MAX_LEN)
            return false;
        name.labels[name.n++] = {p, len};
        wire += 1 + len;
        p += len;
        if (dot)
            ++p; // a final "." leaves p at end
    }
    return wire <= kMaxWireName;
}

// Whether the labels from first on are the name written at pos in this message.
bool suffix_at(const zt_nssupport_message_t *m, const Name &name, size_t first, size_t pos)
{
    const uint8_t *pkt = m->_packet;
    // Bytes behind _buf belong to a writer that has not committed, so they do not count as
    // written.
    const size_t written = static_cast<size_t>(m->_buf - pkt);
    unsigned jumps = 0;
    size_t k = first;
    for (;;) {
        if (pos >= written)
            return false;
        const uint8_t b = pkt[pos];
        if ((b & 0xC0) == 0xC0) {
            if (pos + 1 >= written)
                return false;
            const size_t target = static_cast<size_t>(b & 0x3F) << 8 | pkt[pos + 1];
            if (target >= pos || ++jumps > kMaxJumps)
                return false;
            pos = target;
            continue;
        }
        // One of the two names ends here, and they match only when both do. Without this
        // "example.com" would match the start of "example.com.org".
        if (b == 0 || k == name.n)
            return b == 0 && k == name.n;
        // Case is ignored, so a suffix replaced by a pointer reads back in the spelling that was
        // written first.
        if (b != name.labels[k].len || pos + 1 + b > written ||
            zt_memcasecmp(pkt + pos + 1, name.labels[k].text, b) != 0)
            return false;
        pos += 1u + b;
        ++k;
    }
}

bool writable(const zt_nssupport_message_t *m)
{
    return m && m->_packet && m->_buf && m->_buf >= m->_packet + kHeader &&
           m->_buf <= m->_packet + m->_maxPacketLen;
}

// A cursor at the message's write position. Writers put through it and commit only when every
// part fitted, so that a failed writer leaves the message as it was.
class Writer {
public:
    // Remembers how many labels were known, because host adds to the list while it writes, before
    // anything is committed.
    explicit Writer(zt_nssupport_message_t *m) : m_(m), labels_(m->_label)
    {
        kvo_cursor_init_write(&c_, m->_packet, m->_maxPacketLen);
        kvo_cursor_seek(&c_, static_cast<size_t>(m->_buf - m->_packet));
    }
    kvo_cursor_t *cursor() { return &c_; }
    kvo_error_t commit()
    {
        // Moving _buf is what makes the new bytes part of the message; what a failed writer left
        // behind it is simply written over later.
        m_->_buf = m_->_packet + kvo_cursor_position(&c_);
        return KVO_SUCCESS;
    }
    kvo_error_t fail(kvo_error_t err)
    {
        // Forgets the labels of the failed write, whose offsets lead to bytes that are not part of
        // the message.
        m_->_label = labels_;
        return err;
    }

private:
    zt_nssupport_message_t *m_;
    unsigned labels_;
    kvo_cursor_t c_;
};

// Writes a name, replacing its longest suffix already in the message by a pointer.
kvo_error_t host(zt_nssupport_message_t *m, kvo_cursor_t *c, const char *text)
{
    Name name;
    if (!split_name(text, name))
        return KVO_ERR_INVALIDDATA;
    // The longest suffix already written: the first label from which the rest matches.
    size_t first = name.n;
    size_t pointer = 0;
    for (size_t i = 0; i < name.n && first == name.n; ++i) {
        for (unsigned j = 0; j < m->_label; ++j) {
            if (suffix_at(m, name, i, m->_labels[j])) {
                first = i;
                pointer = m->_labels[j];
                break;
            }
        }
    }
    for (size_t i = 0; i < first; ++i) {
        const size_t off = kvo_cursor_position(c);
        if (!kvo_cursor_put_u8(c, static_cast<uint8_t>(name.labels[i].len)) ||
            !kvo_cursor_put_bytes(c, name.labels[i].text, name.labels[i].len))
            return KVO_ERR_NOMEMORY;
        // Labels beyond the first 19, or too far in for a pointer, are written but not remembered:
        // later names may compress less but stay correct.
        if (m->_label < ZT_NSSUPPORT_COMPRESS_LABELS && off <= kMaxPointerOffset)
            m->_labels[m->_label++] = static_cast<uint16_t>(off);
    }
    // A pointer ends a name by itself, with no zero byte behind it. The root has no labels and
    // comes out as the zero byte alone.
    const bool ended = first < name.n ? kvo_cursor_put_be16(c, static_cast<uint16_t>(0xC000u | pointer))
                                      : kvo_cursor_put_u8(c, 0);
    return ended ? KVO_SUCCESS : KVO_ERR_NOMEMORY;
}

// Common body of the four section writers. For a resource record it stops after the TTL, so a
// message_rdata call has to follow before the next record is begun; a question has neither TTL nor
// data and is complete.
kvo_error_t record(zt_nssupport_message_t *m, uint16_t &count, const char *name, uint16_t type,
                   uint16_t rrclass, bool with_ttl, uint32_t ttl)
{
    if (!writable(m))
        return KVO_ERR_INVALIDPARAMETER;
    if (count == UINT16_MAX)
        return KVO_ERR_NOMEMORY;
    Writer w(m);
    kvo_cursor_t *c = w.cursor();
    const kvo_error_t err = host(m, c, name);
    if (err != KVO_SUCCESS)
        return w.fail(err);
    if (!kvo_cursor_put_be16(c, type) || !kvo_cursor_put_be16(c, rrclass) ||
        (with_ttl && !kvo_cursor_put_be32(c, ttl)))
        return w.fail(KVO_ERR_NOMEMORY);
    // Counted after the last step that can fail, so that the header does not announce a record
    // that was given up.
    ++count;
    return w.commit();
}

// RDLENGTH, then fixed bytes and, when name is set, a compressed name; RDLENGTH is filled in
// once the length is known.
kvo_error_t rdata(zt_nssupport_message_t *m, const void *fixed, size_t fixed_len, const char *name)
{
    if (!writable(m))
        return KVO_ERR_INVALIDPARAMETER;
    Writer w(m);
    kvo_cursor_t *c = w.cursor();
    const size_t len_at = kvo_cursor_position(c);
    // A zero holds the place of RDLENGTH, since the size of a compressed name is not known in
    // advance.
    if (fixed_len > UINT16_MAX || !kvo_cursor_put_be16(c, 0) || !kvo_cursor_put_bytes(c, fixed, fixed_len))
        return w.fail(KVO_ERR_NOMEMORY);
    if (name) {
        const kvo_error_t err = host(m, c, name);
        if (err != KVO_SUCCESS)
            return w.fail(err);
    }
    const size_t end = kvo_cursor_position(c);
    // The length leaves out its own 2 bytes: with len_at at 40, the 6 fixed bytes of an SRV record
    // and a 2-byte pointer end at 50, which gives 8. The cursor must return to end, because commit
    // takes its position as the new write position.
    kvo_cursor_seek(c, len_at);
    kvo_cursor_put_be16(c, static_cast<uint16_t>(end - len_at - 2));
    kvo_cursor_seek(c, end);
    return w.commit();
}

} // namespace

extern "C" {

void message_init_output(zt_nssupport_message_t *m, uint8_t *packet, size_t size)
{
    if (!m)
        return;
    m->_packet = packet;
    m->_maxPacketLen = packet ? size : 0;
    // Sets the header's room aside; message_packet fills it once the counts are known. An area too
    // small for a header leaves _buf at the start, which writable refuses.
    m->_buf = (packet && size >= kHeader) ? packet + kHeader : packet;
    m->_len = 0;
    m->_label = 0;
    if (packet && size >= kHeader)
        memset(packet, 0, kHeader);
}

kvo_error_t message_qd(zt_nssupport_message_t *m, const char *name, uint16_t type, uint16_t rrclass)
{
    if (!m)
        return KVO_ERR_INVALIDPARAMETER;
    return record(m, m->qdcount, name, type, rrclass, false, 0);
}

kvo_error_t message_an(zt_nssupport_message_t *m, const char *name, uint16_t type, uint16_t rrclass,
                       uint32_t ttl)
{
    if (!m)
        return KVO_ERR_INVALIDPARAMETER;
    return record(m, m->ancount, name, type, rrclass, true, ttl);
}

kvo_error_t message_ns(zt_nssupport_message_t *m, const char *name, uint16_t type, uint16_t rrclass,
                       uint32_t ttl)
{
    if (!m)
        return KVO_ERR_INVALIDPARAMETER;
    return record(m, m->nscount, name, type, rrclass, true, ttl);
}

kvo_error_t message_ar(zt_nssupport_message_t *m, const char *name, uint16_t type, uint16_t rrclass,
                       uint32_t ttl)
{
    if (!m)
        return KVO_ERR_INVALIDPARAMETER;
    return record(m, m->arcount, name, type, rrclass, true, ttl);
}

kvo_error_t message_rdata_long(zt_nssupport_message_t *m, uint32_t l)
{
    uint8_t data[4];
    // Takes a number and stores it big-endian, so 1 becomes 00 00 00 01 on any host, whereas
    // message_rdata_ip copies its bytes as they lie in memory.
    kvo_store_be32(data, l);
    return rdata(m, data, sizeof data, nullptr);
}

kvo_error_t message_rdata_ip(zt_nssupport_message_t *m, uint32_t ip)
{
    return rdata(m, &ip, sizeof ip, nullptr);
}

kvo_error_t message_rdata_name(zt_nssupport_message_t *m, const char *name)
{
    // rdata reads a null name as "no name", so without this test a record with empty data would be
    // written.
    if (!name)
        return KVO_ERR_INVALIDPARAMETER;
    return rdata(m, nullptr, 0, name);
}

kvo_error_t message_rdata_srv(zt_nssupport_message_t *m, uint16_t priority, uint16_t weight, uint16_t port,
                              const char *name)
{
    if (!name)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t fixed[6];
    kvo_store_be16(fixed, priority);
    kvo_store_be16(fixed + 2, weight);
    kvo_store_be16(fixed + 4, port);
    return rdata(m, fixed, sizeof fixed, name);
}

kvo_error_t message_rdata_raw(zt_nssupport_message_t *m, const void *data, size_t len)
{
    if (!data && len > 0)
        return KVO_ERR_INVALIDPARAMETER;
    return rdata(m, data, len, nullptr);
}

// Can be called again after further records: the header is rewritten in place from the present
// counts and the write position does not move.
uint8_t *message_packet(zt_nssupport_message_t *m)
{
    if (!m || !m->_packet || m->_maxPacketLen < kHeader)
        return nullptr;
    const auto &h = m->header;
    // The flags from the top bit down; a query with nothing but rd set gives 0x0100.
    const auto flags = static_cast<uint16_t>(h.qr << 15 | h.opcode << 11 | h.aa << 10 | h.tc << 9 |
                                             h.rd << 8 | h.ra << 7 | h.z << 4 | h.rcode);
    kvo_cursor_t c;
    kvo_cursor_init_write(&c, m->_packet, kHeader);
    kvo_cursor_put_be16(&c, m->id);
    kvo_cursor_put_be16(&c, flags);
    kvo_cursor_put_be16(&c, m->qdcount);
    kvo_cursor_put_be16(&c, m->ancount);
    kvo_cursor_put_be16(&c, m->nscount);
    kvo_cursor_put_be16(&c, m->arcount);
    m->_len = message_packet_len(m);
    return m->_packet;
}

size_t message_packet_len(const zt_nssupport_message_t *m)
{
    if (!m || !m->_packet || !m->_buf || m->_buf < m->_packet)
        return 0;
    // Runs from the header to the last committed write: a query for "example.com" takes 12 + 13 +
    // 4 = 29 bytes.
    return static_cast<size_t>(m->_buf - m->_packet);
}

uint16_t net2short(const uint8_t **p)
{
    const uint16_t v = kvo_load_be16(*p);
    *p += 2;
    return v;
}

uint32_t net2long(const uint8_t **p)
{
    const uint32_t v = kvo_load_be32(*p);
    *p += 4;
    return v;
}

void short2net(uint8_t **p, uint16_t v)
{
    kvo_store_be16(*p, v);
    *p += 2;
}

void long2net(uint8_t **p, uint32_t v)
{
    kvo_store_be32(*p, v);
    *p += 4;
}

} // extern "C"
