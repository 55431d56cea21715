// Labels and the per-packet label table.
#include <string.h>

#include "zrcp_internal.h"
#include "zrcp_label.h"

using namespace zrcp;

namespace {

// The index lives in the unused end of the caller's array: entries fill [0, entries), the last
// element holds a tag that marks the index as live and says where the entries end, and the
// elements between hold 16-bit hash slots naming entries. The entry that would overwrite the
// first slots retires the index, and the table falls back to a scan.
constexpr uint16_t kEmpty = 0xffff;
constexpr unsigned kMinIndexedMax = 16;
constexpr unsigned kSlotsPerEntry = sizeof(zrcp_util_label_t) / sizeof(uint16_t);
// Beyond this many entries the index no longer grows (slots name entries in 16 bits); a larger
// array only costs its memory, never a clearing of all of it.
constexpr unsigned kMaxIndexedEntries = kEmpty - 1;
constexpr unsigned kMaxSlots = 4 * (kMaxIndexedEntries + 1);

struct Index {
    unsigned entries; // entries the index can cover
    unsigned nslots;  // 0: no live index
    unsigned char *slots_base;

    uint16_t get(unsigned i) const
    {
        uint16_t v;
        memcpy(&v, slots_base + i * sizeof v, sizeof v);
        return v;
    }
    void set(unsigned i, uint16_t v) const { memcpy(slots_base + i * sizeof v, &v, sizeof v); }
};

// The tag: a pointer no entry can hold (the array's own address) and, in the offset field, the
// number of entries the index covers.
inline const char *tag_of(const zrcp_util_labels_t *labels)
{
    return reinterpret_cast<const char *>(labels->labels);
}

inline Index layout(const zrcp_util_labels_t *labels, unsigned entries)
{
    const unsigned tail = labels->max - 1 - entries;
    const unsigned nslots = tail > kMaxSlots / kSlotsPerEntry ? kMaxSlots : tail * kSlotsPerEntry;
    return Index{entries, nslots, reinterpret_cast<unsigned char *>(&labels->labels[entries])};
}

// The index when it is live; nslots 0 otherwise.
inline Index index_of(const zrcp_util_labels_t *labels)
{
    const unsigned max = labels->max;
    if (max < kMinIndexedMax)
        return Index{0, 0, nullptr};
    const zrcp_util_label_t &tag = labels->labels[max - 1];
    const unsigned entries = tag.offset;
    if (tag.label != tag_of(labels) || labels->n > entries || entries >= max - 1)
        return Index{0, 0, nullptr};
    return layout(labels, entries);
}

__attribute__((noinline)) void index_reset(zrcp_util_labels_t *labels)
{
    const unsigned max = labels->max;
    if (max < kMinIndexedMax)
        return;
    // At least two slots per covered entry keeps probe chains short.
    const unsigned entries = max - 1 > kMaxIndexedEntries * (kSlotsPerEntry + 2) / kSlotsPerEntry
                                 ? kMaxIndexedEntries
                                 : (max - 1) * kSlotsPerEntry / (kSlotsPerEntry + 2);
    const Index ix = layout(labels, entries);
    labels->labels[max - 1] = zrcp_util_label_t{static_cast<zgcp_raw_offset_t>(entries), tag_of(labels)};
    memset(ix.slots_base, 0xff, ix.nslots * sizeof(uint16_t));
}

void index_drop(zrcp_util_labels_t *labels)
{
    labels->labels[labels->max - 1] = zrcp_util_label_t{0, nullptr};
}

inline uint64_t load64(const char *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t load32(const void *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

constexpr uint64_t kFold = 0x2020202020202020ull;
constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kSeed = 0xc2b2ae3d27d4eb4full;

// The label's bytes as two words (overlapping when the label is short); which bytes they hold
// depends only on the length, so two labels of one length compare word by word.
struct Words {
    uint64_t a, b;
};

inline Words words_of(const char *p, size_t len)
{
    if (len >= 8)
        return Words{load64(p), load64(p + len - 8)};
    if (len >= 4)
        return Words{load32(p), load32(p + len - 4)};
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return Words{uint64_t{b[0]} << 16 | uint64_t{b[len >> 1]} << 8 | b[len - 1], 0};
}

// Equal labels ignoring ASCII case share a hash: every byte is hashed with bit 0x20 set, which
// is how ASCII capitals differ from small letters (other bytes may collide; matches are checked).
// A label of up to 16 bytes (nearly all of them) costs one multiply.
inline uint32_t label_hash(const char *label, size_t len)
{
    uint64_t h = kSeed ^ len;
    for (; len > 16; label += 8, len -= 8) {
        h = ((load64(label) | kFold) ^ h) * kMul;
        h ^= h >> 29;
    }
    const Words w = words_of(label, len);
    return static_cast<uint32_t>((((w.a | kFold) ^ h) * ((w.b | kFold) ^ kMul)) >> 32);
}

inline unsigned char fold(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

__attribute__((noinline)) bool same_ignoring_case(const unsigned char *stored, const char *label, size_t len)
{
    const auto *want = reinterpret_cast<const unsigned char *>(label);
    for (size_t i = 0; i < len; ++i) {
        if (fold(stored[i]) != fold(want[i]))
            return false;
    }
    return true;
}

// Word by word first: the same bytes match, and labels that differ in more than bit 0x20 of some
// byte (nearly every mismatch) differ ignoring case. Only the rest are compared letter by letter.
// Both sides hold `len` (>= 1) bytes.
inline bool same_label(const unsigned char *stored, const char *label, size_t len)
{
    const auto *s = reinterpret_cast<const char *>(stored);
    uint64_t diff = 0;
    size_t i = 0;
    for (; len - i > 16; i += 8)
        diff |= load64(s + i) ^ load64(label + i);
    const Words x = words_of(s + i, len - i), y = words_of(label + i, len - i);
    diff |= (x.a ^ y.a) | (x.b ^ y.b);
    if (diff == 0)
        return true;
    if (diff & ~kFold)
        return false;
    return same_ignoring_case(stored, label, len);
}

// Compared through the packet, not the remembered pointer: a table reused with another packet
// then finds nothing instead of reading stale memory. The stored copy must start inside the
// packet's body at the remembered place and end inside the packet; ASCII case is ignored, as
// strcasecmp does in the C locale.
inline bool entry_matches(const uint8_t *packet, uint32_t size, const zrcp_util_label_t &e, const char *label,
                          size_t len)
{
    const uint32_t off = kvo_load_be16(&e.offset);
    if (off < ZGCP_HEAD_SIZE || off >= size || size - off <= len)
        return false;
    const uint8_t *stored = packet + off;
    return reinterpret_cast<const char *>(stored) == e.label && stored[len] == 0 &&
           same_label(stored, label, len);
}

struct Probe {
    const zrcp_util_label_t *found; // the entry holding the label, null when none
    unsigned free;                  // first slot an insert may take (empty, or naming an entry undone
                                    // since); nslots when none
};

// One walk of the label's chain, from its hash to the empty slot that ends it.
inline Probe probe(const uint8_t *packet, const zrcp_util_labels_t *labels, const Index &ix,
                   const char *label, size_t len)
{
    const uint32_t size = kvo_load_be16(packet + 2);
    const unsigned n = labels->n;
    const unsigned nslots = ix.nslots;
    Probe r{nullptr, nslots};
    // Multiply-shift maps the hash onto the slots without a division.
    unsigned at = static_cast<unsigned>((uint64_t{label_hash(label, len)} * nslots) >> 32);
    for (unsigned probes = 0; probes < nslots; ++probes) {
        const uint16_t v = ix.get(at);
        if (v < n) {
            const zrcp_util_label_t &e = labels->labels[v];
            if (entry_matches(packet, size, e, label, len)) {
                r.found = &e;
                return r;
            }
        } else {
            if (r.free == nslots)
                r.free = at;
            if (v == kEmpty)
                return r;
        }
        if (++at == nslots)
            at = 0;
    }
    return r;
}

// Tables too small to index, and tables whose entries outgrew the index.
__attribute__((noinline)) const zrcp_util_label_t *
scan(const uint8_t *packet, const zrcp_util_labels_t *labels, const char *label, size_t len)
{
    const uint32_t size = kvo_load_be16(packet + 2);
    for (unsigned i = 0; i < labels->n && i < labels->max; ++i) {
        if (entry_matches(packet, size, labels->labels[i], label, len))
            return &labels->labels[i];
    }
    return nullptr;
}

inline const uint8_t *packet_bytes(const zgcp_packet_buf_t *buf)
{
    // The packet starts right behind the buffer's capacity prefix.
    return reinterpret_cast<const uint8_t *>(buf) + ZGCP_PACKET_BUF_PREFIX_SIZE;
}

} // namespace

extern "C" {

bool zrcp_is_valid_label(const char *label)
{
    if (!label || !*label)
        return false;
    size_t n = 0;
    for (const char *c = label; *c; ++c) {
        if (++n > ZRCP_LABEL_LEN || *c == '@' || *c == '.' || *c == '=')
            return false;
    }
    return true;
}

zgcp_raw_offset_t zrcp_util_get_label(const zgcp_packet_t *packet, const zrcp_util_labels_t *labels,
                                      const char *label)
{
    // An empty label is never stored.
    if (!packet || !labels || !labels->labels || !label || !*label)
        return 0;
    const size_t len = strlen(label);
    const auto *p = reinterpret_cast<const uint8_t *>(packet);
    const Index ix = index_of(labels);
    const zrcp_util_label_t *e =
        ix.nslots ? probe(p, labels, ix, label, len).found : scan(p, labels, label, len);
    return e ? e->offset : 0;
}

bool zrcp_util_add_label(zgcp_packet_buf_t *buf, zrcp_util_labels_t *labels, const char *label,
                         zgcp_raw_offset_t *offset_p)
{
    if (!offset_p)
        return false;
    if (!label || !*label) {
        *offset_p = 0;
        return true;
    }
    if (!labels) {
        const zgcp_raw_offset_t off = zgcp_store_string(buf, label);
        if (!off)
            return false;
        *offset_p = off;
        return true;
    }
    if (!labels->labels || !buf)
        return false;
    if (labels->n == 0)
        index_reset(labels);
    const size_t len = strlen(label);
    const uint8_t *packet = packet_bytes(buf);
    // The lookup's walk also finds the slot the new entry goes in.
    const Index ix = index_of(labels);
    Probe p{nullptr, 0};
    if (ix.nslots)
        p = probe(packet, labels, ix, label, len);
    else
        p.found = scan(packet, labels, label, len);
    if (p.found) {
        *offset_p = p.found->offset;
        return true;
    }
    const unsigned n = labels->n;
    if (n >= labels->max)
        return false;
    // The length is known: the copy is one bounded append of the label and its terminator.
    const zgcp_raw_offset_t off = zgcp_offset_allocate_data(buf, len + 1, ZGCP_OFFSET_ALIGN_BYTE, label);
    if (!off)
        return false;
    // An entry landing on the slots, or a chain without room, retires the index.
    if (ix.nslots) {
        if (n < ix.entries && p.free != ix.nslots)
            ix.set(p.free, static_cast<uint16_t>(n));
        else
            index_drop(labels);
    }
    labels->labels[n] = zrcp_util_label_t{off, reinterpret_cast<const char *>(packet) + kvo_load_be16(&off)};
    labels->n = n + 1;
    *offset_p = off;
    return true;
}

} // extern "C"
