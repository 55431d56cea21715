// Message writer: questions and records with name compression against the labels already
// written into this message.
#include <cstring>

#include "nssupport_message.h"
#include "nssupport_bytes.h"
#include "zt_dns_labels.h"

using nssupport::long2net;
using nssupport::short2net;

namespace {

constexpr size_t kHeader = 12;
constexpr size_t kMaxWireName = 255;
constexpr size_t kMaxPointerOffset = 0x3FFF;
constexpr unsigned kMaxJumps = 64;

struct Label {
    const char *text;
    size_t len;
};

struct Name {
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
        if (b == 0 || k == name.n)
            return b == 0 && k == name.n;
        if (b != name.labels[k].len || pos + 1 + b > written ||
            zt_memcasecmp(pkt + pos + 1, name.labels[k].text, b) != 0)
            return false;
        pos += 1u + b;
        ++k;
    }
}

size_t room(const zt_nssupport_message_t *m)
{
    return m->_maxPacketLen - static_cast<size_t>(m->_buf - m->_packet);
}

bool writable(const zt_nssupport_message_t *m)
{
    return m && m->_packet && m->_buf && m->_buf >= m->_packet + kHeader &&
           m->_buf <= m->_packet + m->_maxPacketLen;
}

// Writes a name, replacing its longest suffix already in the message by a pointer.
kvo_error_t host(zt_nssupport_message_t *m, const char *text)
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
    size_t need = first < name.n ? 2 : 1;
    for (size_t i = 0; i < first; ++i)
        need += 1 + name.labels[i].len;
    if (room(m) < need)
        return KVO_ERR_NOMEMORY;
    for (size_t i = 0; i < first; ++i) {
        const size_t off = static_cast<size_t>(m->_buf - m->_packet);
        if (m->_label < ZT_NSSUPPORT_COMPRESS_LABELS && off <= kMaxPointerOffset)
            m->_labels[m->_label++] = static_cast<uint16_t>(off);
        *m->_buf++ = static_cast<uint8_t>(name.labels[i].len);
        memcpy(m->_buf, name.labels[i].text, name.labels[i].len);
        m->_buf += name.labels[i].len;
    }
    if (first < name.n)
        short2net(m->_buf, static_cast<uint16_t>(0xC000u | pointer));
    else
        *m->_buf++ = 0;
    return KVO_SUCCESS;
}

kvo_error_t record(zt_nssupport_message_t *m, uint16_t &count, const char *name, uint16_t type, uint16_t rrclass,
                   bool with_ttl, uint32_t ttl)
{
    if (!writable(m))
        return KVO_ERR_INVALIDPARAMETER;
    if (count == UINT16_MAX)
        return KVO_ERR_NOMEMORY;
    uint8_t *const start = m->_buf;
    const unsigned labels = m->_label;
    kvo_error_t err = host(m, name);
    if (err == KVO_SUCCESS && room(m) < (with_ttl ? 8u : 4u))
        err = KVO_ERR_NOMEMORY;
    if (err != KVO_SUCCESS) {
        m->_buf = start;
        m->_label = labels;
        return err;
    }
    short2net(m->_buf, type);
    short2net(m->_buf, rrclass);
    if (with_ttl)
        long2net(m->_buf, ttl);
    ++count;
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

void message_init_output(zt_nssupport_message_t *m, uint8_t *packet, size_t size)
{
    if (!m)
        return;
    m->_packet = packet;
    m->_maxPacketLen = packet ? size : 0;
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

kvo_error_t message_an(zt_nssupport_message_t *m, const char *name, uint16_t type, uint16_t rrclass, uint32_t ttl)
{
    if (!m)
        return KVO_ERR_INVALIDPARAMETER;
    return record(m, m->ancount, name, type, rrclass, true, ttl);
}

kvo_error_t message_ns(zt_nssupport_message_t *m, const char *name, uint16_t type, uint16_t rrclass, uint32_t ttl)
{
    if (!m)
        return KVO_ERR_INVALIDPARAMETER;
    return record(m, m->nscount, name, type, rrclass, true, ttl);
}

kvo_error_t message_ar(zt_nssupport_message_t *m, const char *name, uint16_t type, uint16_t rrclass, uint32_t ttl)
{
    if (!m)
        return KVO_ERR_INVALIDPARAMETER;
    return record(m, m->arcount, name, type, rrclass, true, ttl);
}

kvo_error_t message_rdata_long(zt_nssupport_message_t *m, uint32_t l)
{
    if (!writable(m))
        return KVO_ERR_INVALIDPARAMETER;
    if (room(m) < 6)
        return KVO_ERR_NOMEMORY;
    short2net(m->_buf, 4);
    long2net(m->_buf, l);
    return KVO_SUCCESS;
}

kvo_error_t message_rdata_ip(zt_nssupport_message_t *m, uint32_t ip)
{
    if (!writable(m))
        return KVO_ERR_INVALIDPARAMETER;
    if (room(m) < 6)
        return KVO_ERR_NOMEMORY;
    short2net(m->_buf, 4);
    memcpy(m->_buf, &ip, 4);
    m->_buf += 4;
    return KVO_SUCCESS;
}

static kvo_error_t rdata_with_name(zt_nssupport_message_t *m, const uint8_t *fixed, size_t fixed_len,
                                   const char *name)
{
    if (!writable(m))
        return KVO_ERR_INVALIDPARAMETER;
    if (room(m) < 2 + fixed_len)
        return KVO_ERR_NOMEMORY;
    uint8_t *const start = m->_buf;
    const unsigned labels = m->_label;
    m->_buf += 2;
    memcpy(m->_buf, fixed, fixed_len);
    m->_buf += fixed_len;
    const kvo_error_t err = host(m, name);
    if (err != KVO_SUCCESS) {
        m->_buf = start;
        m->_label = labels;
        return err;
    }
    uint8_t *len_at = start;
    short2net(len_at, static_cast<uint16_t>(m->_buf - start - 2));
    return KVO_SUCCESS;
}

kvo_error_t message_rdata_name(zt_nssupport_message_t *m, const char *name)
{
    return rdata_with_name(m, nullptr, 0, name);
}

kvo_error_t message_rdata_srv(zt_nssupport_message_t *m, uint16_t priority, uint16_t weight, uint16_t port,
                              const char *name)
{
    uint8_t fixed[6];
    uint8_t *f = fixed;
    short2net(f, priority);
    short2net(f, weight);
    short2net(f, port);
    return rdata_with_name(m, fixed, sizeof fixed, name);
}

kvo_error_t message_rdata_raw(zt_nssupport_message_t *m, const void *data, size_t len)
{
    if (!writable(m) || (!data && len > 0))
        return KVO_ERR_INVALIDPARAMETER;
    if (room(m) < 2)
        return KVO_ERR_NOMEMORY;
    if (len > room(m) - 2)
        len = 0;
    short2net(m->_buf, static_cast<uint16_t>(len));
    if (len > 0)
        memcpy(m->_buf, data, len);
    m->_buf += len;
    return KVO_SUCCESS;
}

uint8_t *message_packet(zt_nssupport_message_t *m)
{
    if (!m || !m->_packet || m->_maxPacketLen < kHeader)
        return nullptr;
    const auto &h = m->header;
    const auto flags = static_cast<uint16_t>(h.qr << 15 | h.opcode << 11 | h.aa << 10 | h.tc << 9 | h.rd << 8 |
                                             h.ra << 7 | h.z << 4 | h.rcode);
    uint8_t *p = m->_packet;
    short2net(p, m->id);
    short2net(p, flags);
    short2net(p, m->qdcount);
    short2net(p, m->ancount);
    short2net(p, m->nscount);
    short2net(p, m->arcount);
    m->_len = message_packet_len(m);
    return m->_packet;
}

size_t message_packet_len(const zt_nssupport_message_t *m)
{
    if (!m || !m->_packet || !m->_buf || m->_buf < m->_packet)
        return 0;
    return static_cast<size_t>(m->_buf - m->_packet);
}

} // extern "C"
