// Records with name compression (RFC 1035 section 4.1.4) through a tree of the name suffixes
// already written into the packet.
#include <cstring>

#include "kvo_byteorder.h"
#include "zt_dns_packet_write.h"

namespace {

// Writes questions and records whose names reuse suffixes already in the packet. The table is a
// tree rooted at entry 0: an entry stands for one label plus the suffix of its parent, with child
// and next linking siblings. new_record writes the owner name and fixed fields, the caller's data
// follows, and finish_record raises the section count and sets RDLENGTH. Packet length and table
// size are noted at the start of a record, so that revert can undo both together on failure.
constexpr size_t kMaxWireName = 255;
constexpr size_t kMaxPointerOffset = 0x3FFF;
constexpr size_t kRecordFixed = 10; // type, class, TTL, RDLENGTH
constexpr size_t kQuestionFixed = 4;

using Table = zt_dns_packet_write_name_compression_t;
using Entry = zt_dns_packet_write_compressed_name_t;

inline size_t table_size(const Table *t)
{
    return t->n == 0 ? 1 : t->n; // a zeroed table holds just the root
}

// Drops a final root label and checks the rest: every label 1 to 63 bytes, the whole name
// within the wire limit. Returns false for a name that must not be written.
bool usable_labels(const uint8_t *const *labels, size_t &n)
{
    // A null array is accepted with n == 0, which is the root name.
    if (n > 0 && !labels)
        return false;
    // n is a reference, so the caller goes on with the shortened count and the depth arithmetic in
    // write_name leaves the root out.
    if (n > 0 && labels[n - 1] && labels[n - 1][0] == 0)
        --n;
    // Starts at 1 for the end byte of the name.
    size_t wire = 1;
    for (size_t i = 0; i < n; ++i) {
        if (!labels[i] || labels[i][0] == 0 || labels[i][0] > ZT_DNS_LABEL_MAX_LEN)
            return false;
        wire += 1u + labels[i][0];
    }
    return wire <= kMaxWireName;
}

// Index of the longest suffix of the name held in the table (0: the root), and its depth.
uint8_t longest_suffix(const Table *t, const uint8_t *const *labels, size_t n)
{
    const size_t size = table_size(t);
    uint8_t cur = 0;
    // Goes from the last label to the first, one tree level per label. If the table holds local
    // and _udp.local, a search for dev1.local steps to local, finds no child dev1 there and
    // returns the entry of local.
    for (size_t i = n; i-- > 0;) {
        uint8_t c = t->name[cur].index.child;
        size_t steps = 0;
        // Index 0 ends a sibling list, since the root is no one's child. The range check and the
        // step limit keep a damaged table from causing a read outside it or an endless loop.
        while (c != 0 && c < size && steps++ < ZT_DNS_COMPRESSION_TABLE_SIZE &&
               !zt_dns_labels_labels_match(t->name[c].label, labels[i]))
            c = t->name[c].index.next;
        // steps exceeds the table size just when the limit stopped the search, because the failing
        // test still increments it.
        if (c == 0 || c >= size || steps > ZT_DNS_COMPRESSION_TABLE_SIZE)
            break;
        cur = c;
    }
    return cur;
}

size_t section_count_offset(const zt_dns_packet_write_t *p)
{
    // Depends on the section values running from 0 in header order: QD gives offset 4, AN 6, NS 8
    // and AR 10.
    return 4 + 2 * static_cast<size_t>(p->curr_section);
}

// Writes a name with compression; returns the bytes written, 0 when it does not fit.
size_t write_name(zt_dns_packet_write_t *p, const uint8_t *const *labels, size_t n)
{
    Table *t = p->name_table;
    if (!t || !p->packet || !usable_labels(labels, n))
        return 0;
    // A table that was merely zeroed gets its root entry here, before new entries are numbered
    // from n.
    if (t->n == 0)
        t->n = 1;
    const uint8_t match = longest_suffix(t, labels, n);
    // depth is the number of labels the matched suffix covers, so the first n - depth labels are
    // the ones to write out. With local stored, dev1.local needs 5 bytes for dev1 and 2 for the
    // pointer.
    const size_t depth = t->name[match].depth;
    const size_t fresh = n - depth;
    // Table and packet space are both checked before the first byte is written, so a failure here
    // leaves nothing to undo.
    if (t->n + fresh > ZT_DNS_COMPRESSION_TABLE_SIZE)
        return 0;
    size_t need = depth > 0 ? 2 : 1;
    for (size_t i = 0; i < fresh; ++i)
        need += 1u + labels[i][0];
    // Comparing len with max first keeps the unsigned subtraction from wrapping.
    if (p->len > p->max || p->max - p->len < need)
        return 0;

    const size_t start = p->len;
    // 255 / 2 + 1 gives 128 slots, enough for the 127 labels that fit in front of the end byte.
    size_t offsets[kMaxWireName / 2 + 1]; // labels take at least 2 bytes each
    size_t pos = start;
    for (size_t i = 0; i < fresh; ++i) {
        offsets[i] = pos;
        memcpy(p->packet + pos, labels[i], 1u + labels[i][0]);
        pos += 1u + labels[i][0];
    }
    if (depth > 0) {
        kvo_store_be16(p->packet + pos, t->name[match].ptr_bytes);
        pos += 2;
    } else {
        p->packet[pos++] = 0;
    }
    // Suffixes beyond the reach of a pointer cannot be reused, nor can the longer names above them.
    if (fresh > 0 && offsets[fresh - 1] <= kMaxPointerOffset) {
        uint8_t parent = match;
        // Runs from the shortest new suffix to the longest, so that the parent of an entry exists
        // before the entry does. Parents therefore have lower indexes than their children, which
        // the removal code relies on.
        for (size_t i = fresh; i-- > 0;) {
            const auto idx = static_cast<uint8_t>(t->n++);
            Entry &e = t->name[idx];
            // Points into the packet rather than at the caller's label, so the packet buffer must
            // stay in place for as long as the table is used.
            e.label = p->packet + offsets[i];
            // The two top bits mark a compression pointer: a suffix at offset 12 is stored as
            // 0xC00C.
            e.ptr_bytes = static_cast<uint16_t>(0xC000u | offsets[i]);
            e.index.self = idx;
            e.index.parent = parent;
            e.index.child = 0;
            // The new entry goes to the front of its parent's child list.
            e.index.next = t->name[parent].index.child;
            e.depth = static_cast<uint8_t>(t->name[parent].depth + 1);
            t->name[parent].index.child = idx;
            parent = idx;
        }
    }
    p->len = pos;
    return pos - start;
}

void revert(zt_dns_packet_write_t *p, const zt_dns_write_record_t *record)
{
    // The header counts need no undoing, because finish_record raises them after its last check.
    if (p->len > record->start)
        memset(p->packet + record->start, 0, p->len - record->start);
    p->len = record->start;
    // Entries made for this record have labels in the bytes just cleared, so they must leave the
    // table too.
    if (p->name_table)
        zt_dns_packet_write_compressed_names_revert_to_size(p->name_table, record->name_table_start);
}

// Owner name, type and class, and outside QD the TTL and a reserved RDLENGTH.
bool new_record(zt_dns_packet_write_t *p, zt_dns_write_record_t *record, const uint8_t *const *labels,
                size_t n, uint16_t dnstype, uint32_t ttl)
{
    if (!p->name_table || p->len < ZT_DNS_HEADER_SIZE || p->len > p->max)
        return false;
    record->start = p->len;
    record->rdstart = 0;
    // Taken before write_name adds entries, so that revert knows which ones belong to this record.
    record->name_table_start = table_size(p->name_table);
    const bool question = p->curr_section == ZT_DNS_PACKET_SECTION__QD;
    uint16_t rrclass = p->curr_class;
    // The flush bit shares the class field and is left out of questions. AUTO sets it for TXT and
    // SRV: class IN, 1, becomes 0x8001.
    if (!question && (p->cache_flush_curr == ZT_DNS_PACKET_CACHE_FLUSH__SET ||
                      (p->cache_flush_curr == ZT_DNS_PACKET_CACHE_FLUSH__AUTO &&
                       (dnstype == KVO_DNS_RR__TXT || dnstype == KVO_DNS_RR__SRV))))
        rrclass |= ZT_DNS_CLASS_CACHE_FLUSH;
    if (write_name(p, labels, n) == 0) {
        revert(p, record);
        return false;
    }
    const size_t fixed = question ? kQuestionFixed : kRecordFixed;
    // The owner name is already in the packet and its suffixes in the table, so running out of
    // space here has to undo both.
    if (p->max - p->len < fixed) {
        revert(p, record);
        return false;
    }
    uint8_t *b = p->packet + p->len;
    kvo_store_be16(b, dnstype);
    kvo_store_be16(b + 2, rrclass);
    if (!question) {
        kvo_store_be32(b + 4, ttl);
        // Holds the place of RDLENGTH until finish_record knows the size of the data.
        kvo_store_be16(b + 8, 0);
    }
    p->len += fixed;
    // rdstart stays 0 for a question, which tells finish_record that there is no RDLENGTH to fill
    // in.
    if (!question)
        record->rdstart = p->len;
    return true;
}

// Counts the record in the current section and fills in RDLENGTH; returns the record's size.
size_t finish_record(zt_dns_packet_write_t *p, zt_dns_write_record_t *record)
{
    const size_t off = section_count_offset(p);
    const uint16_t count = kvo_load_be16(p->packet + off);
    // Both numbers are 16-bit fields on the wire. A record that would overflow one is removed
    // rather than stored with a wrapped value.
    if (count == UINT16_MAX || (record->rdstart && p->len - record->rdstart > UINT16_MAX)) {
        revert(p, record);
        return 0;
    }
    kvo_store_be16(p->packet + off, static_cast<uint16_t>(count + 1));
    // RDLENGTH is the last fixed field, so it sits in the two bytes before rdstart.
    if (record->rdstart)
        kvo_store_be16(p->packet + record->rdstart - 2, static_cast<uint16_t>(p->len - record->rdstart));
    return p->len - record->start;
}

bool rdata_writable(const zt_dns_packet_write_t *p, const zt_dns_write_record_t *record)
{
    // Accepts a record whose header was written outside QD and whose data starts within the
    // packet. A question has rdstart 0 and fails the range test.
    return p && record && p->packet && p->curr_section != ZT_DNS_PACKET_SECTION__QD &&
           record->rdstart >= ZT_DNS_HEADER_SIZE + kRecordFixed && record->rdstart <= p->len &&
           record->start < record->rdstart && p->len <= p->max;
}

} // namespace

extern "C" {

// Call this after zt_dns_packet_write_init, which resets name_table to null. The caller owns the
// table and must keep it alive while packets are written with it; passing null detaches it, and
// the compressed writers then return 0.
void zt_dns_packet_write_init_name_table(zt_dns_packet_write_t *p,
                                         zt_dns_packet_write_name_compression_t *table)
{
    if (!p)
        return;
    if (table) {
        memset(table, 0, sizeof *table);
        table->n = 1; // entry 0 is the root
    }
    p->name_table = table;
}

size_t zt_dns_packet_write_compressed_query(zt_dns_packet_write_t *p, const uint8_t *const *labels, size_t n,
                                            uint16_t dnstype)
{
    if (!p || p->curr_section != ZT_DNS_PACKET_SECTION__QD)
        return 0;
    zt_dns_write_record_t record;
    if (!new_record(p, &record, labels, n, dnstype, 0))
        return 0;
    return finish_record(p, &record);
}

size_t zt_dns_packet_write_compressed_record(zt_dns_packet_write_t *p, const uint8_t *const *labels, size_t n,
                                             uint16_t dnstype, uint32_t ttl, uint16_t rdlen, const void *raw)
{
    // A null raw pointer is fine for a record without data.
    if (!p || p->curr_section == ZT_DNS_PACKET_SECTION__QD || (rdlen > 0 && !raw))
        return 0;
    zt_dns_write_record_t record;
    if (!new_record(p, &record, labels, n, dnstype, ttl))
        return 0;
    if (p->max - p->len < rdlen) {
        revert(p, &record);
        return 0;
    }
    // The data is copied as it is: names inside it are neither compressed nor entered in the
    // table.
    if (rdlen > 0)
        memcpy(p->packet + p->len, raw, rdlen);
    p->len += rdlen;
    return finish_record(p, &record);
}

// Begins a record whose data is written by a following rdata call, and returns the size of the
// part written so far. The record is not counted until that call succeeds. Write nothing else in
// between, because RDLENGTH is measured from rdstart to the end of the packet.
size_t zt_dns_packet_write_compressed_record_header(zt_dns_packet_write_t *p, zt_dns_write_record_t *record,
                                                    const uint8_t *const *labels, size_t n, uint16_t dnstype,
                                                    uint32_t ttl)
{
    if (!p || !record || p->curr_section == ZT_DNS_PACKET_SECTION__QD)
        return 0;
    if (!new_record(p, record, labels, n, dnstype, ttl))
        return 0;
    return p->len - record->start;
}

// Takes weight before priority, although priority comes first on the wire. On a lack of space the
// whole record is removed, including the owner name and header from the earlier call, so the
// caller has to start again with the header.
size_t zt_dns_packet_write_compressed_rdata_srv(zt_dns_packet_write_t *p, zt_dns_write_record_t *record,
                                                const uint8_t *const *labels, size_t n, uint16_t weight,
                                                uint16_t priority, uint16_t port)
{
    if (!rdata_writable(p, record))
        return 0;
    if (p->max - p->len < 6) {
        revert(p, record);
        return 0;
    }
    uint8_t *b = p->packet + p->len;
    kvo_store_be16(b, priority);
    kvo_store_be16(b + 2, weight);
    kvo_store_be16(b + 4, port);
    p->len += 6;
    if (write_name(p, labels, n) == 0) {
        revert(p, record);
        return 0;
    }
    return finish_record(p, record);
}

// Completes a record whose data is a single name, such as PTR. As with SRV, a name that cannot be
// written removes the whole record.
size_t zt_dns_packet_write_compressed_rdata_name(zt_dns_packet_write_t *p, zt_dns_write_record_t *record,
                                                 const uint8_t *const *labels, size_t n)
{
    if (!rdata_writable(p, record))
        return 0;
    if (write_name(p, labels, n) == 0) {
        revert(p, record);
        return 0;
    }
    return finish_record(p, record);
}

// Adds a bare name at the end of the packet and enters its suffixes in the table, but changes no
// section count or RDLENGTH.
size_t zt_dns_packet_write_compressed_name(zt_dns_packet_write_t *p, const uint8_t *const *labels, size_t n)
{
    if (!p || p->len < ZT_DNS_HEADER_SIZE)
        return 0;
    return write_name(p, labels, n); // writes nothing unless the whole name fits
}

void zt_dns_packet_write_compressed_names_revert_to_size(zt_dns_packet_write_name_compression_t *table,
                                                         size_t n)
{
    if (!table)
        return;
    // The root entry is kept even when the caller asks for size 0.
    if (n == 0)
        n = 1;
    size_t size = table_size(table);
    if (size > ZT_DNS_COMPRESSION_TABLE_SIZE)
        size = ZT_DNS_COMPRESSION_TABLE_SIZE;
    // Newest first: an entry's children are always newer than the entry itself.
    while (size > n) {
        const uint8_t idx = static_cast<uint8_t>(--size);
        Entry &e = table->name[idx];
        Entry &parent = table->name[e.index.parent];
        // write_name inserts at the front, so the newest entry normally heads its parent's list
        // and is unlinked by moving the head. The other branch searches the siblings for the link
        // to it.
        if (parent.index.child == idx) {
            parent.index.child = e.index.next;
        } else {
            uint8_t c = parent.index.child;
            for (size_t steps = 0; c != 0 && steps < ZT_DNS_COMPRESSION_TABLE_SIZE; ++steps) {
                if (table->name[c].index.next == idx) {
                    table->name[c].index.next = e.index.next;
                    break;
                }
                c = table->name[c].index.next;
            }
        }
        memset(&e, 0, sizeof e);
    }
    // A table that already has n entries or fewer keeps its size.
    table->n = size;
}

// Returns null both for a name that must not be written and for one that shares no suffix with the
// table. The result points into the table, so reverting past that entry clears what it points at.
const zt_dns_packet_write_compressed_name_t *
zt_dns_packet_write_longest_matching_compressed_suffix(const zt_dns_packet_write_name_compression_t *table,
                                                       const uint8_t *const *labels, size_t n)
{
    if (!table || !usable_labels(labels, n))
        return nullptr;
    const uint8_t idx = longest_suffix(table, labels, n);
    return idx == 0 ? nullptr : &table->name[idx];
}

} // extern "C"
