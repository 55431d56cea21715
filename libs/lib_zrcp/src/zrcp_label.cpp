// Labels and the per-packet label table.
#include <string.h>

#include <algorithm>
#include <array>
#include <bit>

#include "zrcp_internal.h"
#include "zrcp_label.h"

using namespace zrcp;

namespace {

// The index lives in the entries' `chain` fields, 16 bits per entry of the caller's array, so it
// needs no room beyond one entry per distinct label. Entries [0, covered) are indexed. The low
// `link_bits` of an entry's field link it to the previous entry of its hash bucket (index + 1; 0
// ends the chain; all ones: not written since the table was reset). The other bits of the fields
// hold the bucket heads (index + 1 of the newest entry of the bucket, 0 for none). In a table of
// up to 254 entries (SmallIndex) each field is a link byte and a head byte: one bucket per entry.
// Larger tables (Index) spread each head over the first `spread.fields` of a group of
// 2^spread.shift fields, low part first: one bucket per two entries up to 1,022 entries. Chains
// stay short however tightly the caller sizes the array; a roomier array only has more buckets.
constexpr unsigned kFieldBits = 16;
// Links name entries in at most 15 bits, leaving a bit of every field for the heads; a packet
// cannot hold more distinct labels than this (each takes two bytes at least), so every entry a
// table can fill is indexed.
constexpr unsigned kMaxCovered = (1u << (kFieldBits - 1)) - 2;

// Fields per head, ceil(link_bits / head_bits), and its log2 rounded up, by link width: looked
// up rather than divided on every call.
struct HeadSpread {
    uint8_t fields;
    uint8_t shift;
};
constexpr auto kHeadSpread = [] {
    std::array<HeadSpread, kFieldBits> spread{};
    for (unsigned link_bits = 1; link_bits < kFieldBits; ++link_bits) {
        const unsigned fields = (kFieldBits - 1) / (kFieldBits - link_bits);
        spread[link_bits] =
            HeadSpread{static_cast<uint8_t>(fields), static_cast<uint8_t>(std::bit_width(fields - 1))};
    }
    return spread;
}();

struct Index {
    unsigned covered;   // entries the index names; 0: no index
    unsigned link_bits; // low bits of a field: the link
    uint16_t link_mask;
    HeadSpread spread;
    unsigned buckets;

    // The layout follows from the capacity alone, so every call finds the same one.
    explicit Index(unsigned max)
    {
        covered = std::min(max, kMaxCovered);
        // Links take 0 to covered and the unwritten mark above them.
        link_bits = static_cast<unsigned>(std::bit_width(covered + 1u));
        link_mask = static_cast<uint16_t>((1u << link_bits) - 1);
        spread = kHeadSpread[link_bits];
        buckets = std::max(1u, covered >> spread.shift);
    }
    uint16_t unwritten() const { return link_mask; }
    unsigned link(const zrcp_util_label_t *e, unsigned i) const { return e[i].chain & link_mask; }
    void set_link(zrcp_util_label_t *e, unsigned i, unsigned v) const
    {
        e[i].chain = static_cast<uint16_t>((e[i].chain & ~link_mask) | v);
    }
    unsigned head(const zrcp_util_label_t *e, unsigned b) const
    {
        const zrcp_util_label_t *f = e + (b << spread.shift);
        unsigned v = f[0].chain >> link_bits;
        // Only tables of more than 254 entries spread a head over several fields.
        for (unsigned j = 1; j < spread.fields; ++j)
            v |= static_cast<unsigned>(f[j].chain >> link_bits) << (j * (kFieldBits - link_bits));
        return v;
    }
    void set_head(zrcp_util_label_t *e, unsigned b, unsigned v) const
    {
        zrcp_util_label_t *f = e + (b << spread.shift);
        for (unsigned j = 0; j < spread.fields; ++j, v >>= kFieldBits - link_bits)
            f[j].chain = static_cast<uint16_t>((f[j].chain & link_mask) | v << link_bits);
    }
    unsigned bucket(uint32_t hash) const { return static_cast<unsigned>((uint64_t{hash} * buckets) >> 32); }
};

// Tables of up to 254 entries, nearly all of them: one byte of each field is a link, the other a
// head, with no shifts or spreads to work out.
struct SmallIndex {
    static constexpr unsigned kMax = 254;
    unsigned covered;

    explicit SmallIndex(unsigned max) : covered(max) {}
    static uint16_t unwritten() { return 0xFF; }
    static unsigned link(const zrcp_util_label_t *e, unsigned i) { return e[i].chain & 0xFFu; }
    static void set_link(zrcp_util_label_t *e, unsigned i, unsigned v)
    {
        e[i].chain = static_cast<uint16_t>((e[i].chain & 0xFF00u) | v);
    }
    static unsigned head(const zrcp_util_label_t *e, unsigned b) { return e[b].chain >> 8; }
    static void set_head(zrcp_util_label_t *e, unsigned b, unsigned v)
    {
        e[b].chain = static_cast<uint16_t>((e[b].chain & 0xFFu) | v << 8);
    }
    unsigned bucket(uint32_t hash) const { return static_cast<unsigned>((uint64_t{hash} * covered) >> 32); }
};

// Every bucket empty, every entry unwritten.
template <class Ix>
[[gnu::noinline]] void index_reset(zrcp_util_label_t *e, const Ix &ix)
{
    for (unsigned i = 0; i < ix.covered; ++i)
        e[i].chain = ix.unwritten();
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

// A label being looked up: its length, its last 16 bytes or fewer as two words (after its
// 8-byte chunks), and its hash, all worked out once.
struct Key {
    const char *text;
    size_t len;
    size_t chunks; // bytes in whole 8-byte chunks ahead of the tail words
    Words tail;
    uint32_t hash;
};

// Equal labels ignoring ASCII case share a hash: every byte is hashed with bit 0x20 set, which
// is how ASCII capitals differ from small letters (other bytes may collide; matches are checked).
// A label of up to 16 bytes (nearly all of them) costs one multiply. `Short`: the caller knows
// the label is no longer, so its code has no chunks to walk, here or in the comparisons.
template <bool Short = false>
inline Key key_of(const char *label, size_t len)
{
    uint64_t h = kSeed ^ len;
    size_t chunks = 0;
    if constexpr (!Short) {
        for (; len - chunks > 16; chunks += 8) {
            h = ((load64(label + chunks) | kFold) ^ h) * kMul;
            h ^= h >> 29;
        }
    }
    const Words w = words_of(label + chunks, len - chunks);
    return Key{label, len, chunks, w,
               static_cast<uint32_t>((((w.a | kFold) ^ h) * ((w.b | kFold) ^ kMul)) >> 32)};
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
// The stored copy holds the key's length (>= 1) of bytes.
template <bool Short>
inline bool same_label(const unsigned char *stored, const Key &key)
{
    const auto *s = reinterpret_cast<const char *>(stored);
    uint64_t diff = 0;
    const size_t chunks = Short ? 0 : key.chunks;
    for (size_t i = 0; i < chunks; i += 8)
        diff |= load64(s + i) ^ load64(key.text + i);
    const Words x = words_of(s + chunks, key.len - chunks);
    diff |= (x.a ^ key.tail.a) | (x.b ^ key.tail.b);
    if (diff == 0)
        return true;
    if (diff & ~kFold)
        return false;
    return same_ignoring_case(stored, key.text, key.len);
}

// Compared through the packet, not the remembered pointer: a table reused with another packet
// then finds nothing instead of reading stale memory. The stored copy must start inside the
// packet's body at the remembered place and end inside the packet; ASCII case is ignored, as
// strcasecmp does in the C locale.
template <bool Short>
inline bool entry_matches(const uint8_t *packet, uint32_t size, const zrcp_util_label_t &e, const Key &key)
{
    const uint32_t off = kvo_load_be16(&e.offset);
    if (off < ZGCP_HEAD_SIZE || off >= size || size - off <= key.len)
        return false;
    const uint8_t *stored = packet + off;
    return reinterpret_cast<const char *>(stored) == e.label && stored[key.len] == 0 &&
           same_label<Short>(stored, key);
}

// The label's chain from its bucket head `v`, newest entry first; entries at or past n (undone by
// the caller) are passed over. Links only ever point to older entries, so a damaged chain ends
// instead of looping.
template <class Ix, bool Short>
[[gnu::always_inline]] inline const zrcp_util_label_t *
find(const uint8_t *packet, const zrcp_util_labels_t *labels, const Ix &ix, unsigned v, const Key &key)
{
    const uint32_t size = kvo_load_be16(packet + 2);
    const unsigned n = labels->n;
    const zrcp_util_label_t *e = labels->labels;
    while (v - 1 < ix.covered) {
        const unsigned i = v - 1;
        if (i < n && entry_matches<Short>(packet, size, e[i], key))
            return &e[i];
        const unsigned next = ix.link(e, i);
        if (next >= v)
            break;
        v = next;
    }
    return nullptr;
}

// The index again over the first n entries, after the caller undid entries the chains still
// pass through. An entry whose stored copy is no longer in the packet is left out.
template <class Ix>
__attribute__((noinline)) void index_rebuild(const uint8_t *packet, zrcp_util_labels_t *labels, const Ix &ix)
{
    zrcp_util_label_t *e = labels->labels;
    index_reset(e, ix);
    const uint32_t size = kvo_load_be16(packet + 2);
    for (unsigned i = 0; i < labels->n && i < ix.covered; ++i) {
        const uint32_t off = kvo_load_be16(&e[i].offset);
        if (off < ZGCP_HEAD_SIZE || off >= size)
            continue;
        const auto *stored = reinterpret_cast<const char *>(packet + off);
        const void *end = memchr(stored, 0, size - off);
        if (!end || stored != e[i].label || end == stored)
            continue;
        const unsigned b =
            ix.bucket(key_of(stored, static_cast<size_t>(static_cast<const char *>(end) - stored)).hash);
        ix.set_link(e, i, ix.head(e, b));
        ix.set_head(e, b, i + 1);
    }
}

inline const uint8_t *packet_bytes(const zgcp_packet_buf_t *buf)
{
    // The packet starts right behind the buffer's capacity prefix.
    return reinterpret_cast<const uint8_t *>(buf) + ZGCP_PACKET_BUF_PREFIX_SIZE;
}

template <class Ix, bool Short>
inline const zrcp_util_label_t *get_as(const uint8_t *packet, const zrcp_util_labels_t *labels, const Ix &ix,
                                       const char *label, size_t len)
{
    const Key key = key_of<Short>(label, len);
    return find<Ix, Short>(packet, labels, ix, ix.head(labels->labels, ix.bucket(key.hash)), key);
}

template <class Ix>
inline const zrcp_util_label_t *get(const uint8_t *packet, const zrcp_util_labels_t *labels, const Ix &ix,
                                    const char *label, size_t len)
{
    return len <= 16 ? get_as<Ix, true>(packet, labels, ix, label, len)
                     : get_as<Ix, false>(packet, labels, ix, label, len);
}

// A label the table does not hold yet: stored, and linked into bucket b ahead of `first`.
template <class Ix>
[[gnu::noinline]] bool insert(zgcp_packet_buf_t *buf, zrcp_util_labels_t *labels, const Ix &ix,
                              const char *label, size_t len, unsigned b, unsigned first,
                              zgcp_raw_offset_t *offset_p)
{
    const unsigned n = labels->n;
    if (n >= labels->max)
        return false;
    // The length is known: the copy is one bounded append of the label and its terminator.
    const zgcp_raw_offset_t off = zgcp_offset_allocate_data(buf, len + 1, ZGCP_OFFSET_ALIGN_BYTE, label);
    if (!off)
        return false;
    // The fields are written one by one: the entry's chain field belongs to the index.
    zrcp_util_label_t *e = labels->labels;
    const uint8_t *packet = packet_bytes(buf);
    e[n].offset = off;
    e[n].label = reinterpret_cast<const char *>(packet) + kvo_load_be16(&off);
    if (n < ix.covered) [[likely]] {
        // An entry written before means the caller undid entries that chains still pass through.
        if (ix.link(e, n) == ix.unwritten()) [[likely]] {
            ix.set_link(e, n, first);
        } else {
            index_rebuild(packet, labels, ix);
            ix.set_link(e, n, ix.head(e, b));
        }
        ix.set_head(e, b, n + 1);
    }
    labels->n = n + 1;
    *offset_p = off;
    return true;
}

template <class Ix, bool Short>
inline bool add_as(zgcp_packet_buf_t *buf, zrcp_util_labels_t *labels, const Ix &ix, const char *label,
                   size_t len, zgcp_raw_offset_t *offset_p)
{
    const Key key = key_of<Short>(label, len);
    const unsigned b = ix.bucket(key.hash);
    const unsigned first = ix.head(labels->labels, b);
    if (const zrcp_util_label_t *found = find<Ix, Short>(packet_bytes(buf), labels, ix, first, key)) {
        *offset_p = found->offset;
        return true;
    }
    return insert(buf, labels, ix, label, len, b, first, offset_p);
}

template <class Ix>
inline bool add(zgcp_packet_buf_t *buf, zrcp_util_labels_t *labels, const Ix &ix, const char *label,
                zgcp_raw_offset_t *offset_p)
{
    if (labels->n == 0) [[unlikely]]
        index_reset(labels->labels, ix);
    const size_t len = strlen(label);
    return len <= 16 ? add_as<Ix, true>(buf, labels, ix, label, len, offset_p)
                     : add_as<Ix, false>(buf, labels, ix, label, len, offset_p);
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
    if (!packet || !labels || !labels->labels || !label || !*label || labels->n == 0)
        return 0;
    const size_t len = strlen(label);
    const auto *p = reinterpret_cast<const uint8_t *>(packet);
    const zrcp_util_label_t *e = labels->max <= SmallIndex::kMax
                                     ? get(p, labels, SmallIndex(labels->max), label, len)
                                     : get(p, labels, Index(labels->max), label, len);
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
    if (!labels->labels || !buf || labels->max == 0)
        return false;
    return labels->max <= SmallIndex::kMax ? add(buf, labels, SmallIndex(labels->max), label, offset_p)
                                           : add(buf, labels, Index(labels->max), label, offset_p);
}

} // extern "C"
