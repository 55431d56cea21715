// Labels and the per-packet label table.
#include <string.h>

#include <algorithm>
#include <array>
#include <bit>

#include "zrcp_internal.h"
#include "zrcp_label.h"

using namespace zrcp;

namespace {

// The hash index lives in storage of its own beside the caller's table, so that an entry keeps
// the two members the format gives it. Each thread keeps one: it follows the table it last served
// (its address, its entries and its packet) and links entries [0, indexed) into chains, one per
// bucket, newest first. A table it does not follow yet, or whose newest entry changed under it, is
// indexed again from its entries, as the entries alone say what the table holds; lowering `n`
// (undoing the newest entries) unlinks them newest first. Entries past kMaxIndexed, more than a
// packet of the usual 1,400 bytes can hold, are scanned.
constexpr unsigned kMaxIndexed = 1024;
constexpr unsigned kMinBuckets = 8;
constexpr uint16_t kUnlinked = 0xFFFF;

struct TableIndex {
    const zrcp_util_labels_t *table;
    const zrcp_util_label_t *entries;
    const uint8_t *packet;
    unsigned indexed;
    unsigned buckets; // a power of two, one per entry the table may hold, at most kMaxIndexed
    // Index + 1 of the newest entry of a bucket, 0 for none.
    std::array<uint16_t, kMaxIndexed> head;
    // Per entry: index + 1 of the previous entry of its bucket (0 ends the chain), its bucket
    // (kUnlinked: its copy is no label in the packet, so nothing can match it) and its offset when
    // it was linked (the mark of the newest entry).
    std::array<uint16_t, kMaxIndexed> link;
    std::array<uint16_t, kMaxIndexed> bucket;
    std::array<zgcp_raw_offset_t, kMaxIndexed> offset;

    unsigned bucket_of(uint32_t hash) const
    {
        return static_cast<unsigned>((uint64_t{hash} * buckets) >> 32);
    }
    void link_entry(unsigned i, unsigned b, zgcp_raw_offset_t off)
    {
        link[i] = head[b];
        head[b] = static_cast<uint16_t>(i + 1);
        bucket[i] = static_cast<uint16_t>(b);
        offset[i] = off;
        indexed = i + 1;
    }
};

constinit thread_local TableIndex t_index{};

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

inline const uint8_t *packet_bytes(const zgcp_packet_buf_t *buf)
{
    // The packet starts right behind the buffer's capacity prefix.
    return reinterpret_cast<const uint8_t *>(buf) + ZGCP_PACKET_BUF_PREFIX_SIZE;
}

[[gnu::noinline]] void index_reset(TableIndex &x, const zrcp_util_labels_t *labels, const uint8_t *packet)
{
    x.table = labels;
    x.entries = labels->labels;
    x.packet = packet;
    x.indexed = 0;
    x.buckets = std::bit_ceil(std::clamp(labels->max, kMinBuckets, kMaxIndexed));
    std::fill_n(x.head.begin(), x.buckets, uint16_t{0});
}

// An entry the index has not linked: hashed from its stored copy, which must be a label inside
// the packet at the entry's offset.
[[gnu::noinline]] void index_entry(TableIndex &x, const zrcp_util_label_t &e)
{
    const unsigned i = x.indexed;
    x.link[i] = 0;
    x.bucket[i] = kUnlinked;
    x.offset[i] = e.offset;
    x.indexed = i + 1;
    const uint32_t size = kvo_load_be16(x.packet + 2);
    const uint32_t off = kvo_load_be16(&e.offset);
    if (off < ZGCP_HEAD_SIZE || off >= size)
        return;
    const auto *stored = reinterpret_cast<const char *>(x.packet + off);
    const void *end = memchr(stored, 0, size - off);
    if (!end || stored != e.label || end == stored)
        return;
    const size_t len = static_cast<size_t>(static_cast<const char *>(end) - stored);
    x.link_entry(i, x.bucket_of(key_of(stored, len).hash), e.offset);
}

// Entries of the table to look at: a count above the capacity is stale memory.
inline unsigned in_use(const zrcp_util_labels_t *labels)
{
    return std::min(labels->n, labels->max);
}

// The index in step with the table: [0, min(n, kMaxIndexed)) linked.
inline TableIndex &index_for(const zrcp_util_labels_t *labels, const uint8_t *packet)
{
    TableIndex &x = t_index;
    const unsigned n = std::min(in_use(labels), kMaxIndexed);
    if (x.table != labels || x.entries != labels->labels || x.packet != packet || n == 0) [[unlikely]]
        index_reset(x, labels, packet);
    // Links only point to older entries, so the newest of a bucket is always its head.
    while (x.indexed > n) {
        const unsigned i = --x.indexed;
        if (x.bucket[i] != kUnlinked)
            x.head[x.bucket[i]] = x.link[i];
    }
    if (x.indexed != 0 && labels->labels[x.indexed - 1].offset != x.offset[x.indexed - 1]) [[unlikely]]
        index_reset(x, labels, packet);
    while (x.indexed < n)
        index_entry(x, labels->labels[x.indexed]);
    return x;
}

// The label's chain from the head of its bucket, then the entries past the index. Links only
// ever point to older entries, so the walk ends.
template <bool Short>
[[gnu::always_inline]] inline const zrcp_util_label_t *
find(const uint8_t *packet, const zrcp_util_labels_t *labels, const TableIndex &x, unsigned b, const Key &key)
{
    const uint32_t size = kvo_load_be16(packet + 2);
    const zrcp_util_label_t *e = labels->labels;
    for (unsigned v = x.head[b]; v != 0;) {
        const unsigned i = v - 1;
        if (entry_matches<Short>(packet, size, e[i], key))
            return &e[i];
        const unsigned next = x.link[i];
        if (next >= v)
            break;
        v = next;
    }
    for (unsigned i = kMaxIndexed; i < in_use(labels); ++i) {
        if (entry_matches<Short>(packet, size, e[i], key))
            return &e[i];
    }
    return nullptr;
}

template <bool Short>
inline const zrcp_util_label_t *get_as(const uint8_t *packet, const zrcp_util_labels_t *labels,
                                       const char *label, size_t len)
{
    const TableIndex &x = index_for(labels, packet);
    const Key key = key_of<Short>(label, len);
    return find<Short>(packet, labels, x, x.bucket_of(key.hash), key);
}

// A label the table does not hold yet: stored, and linked into bucket b.
[[gnu::noinline]] bool insert(zgcp_packet_buf_t *buf, zrcp_util_labels_t *labels, TableIndex &x,
                              const char *label, size_t len, unsigned b, zgcp_raw_offset_t *offset_p)
{
    const unsigned n = labels->n;
    if (n >= labels->max)
        return false;
    // The length is known: the copy is one bounded append of the label and its terminator.
    const zgcp_raw_offset_t off = zgcp_offset_allocate_data(buf, len + 1, ZGCP_OFFSET_ALIGN_BYTE, label);
    if (!off)
        return false;
    labels->labels[n] =
        zrcp_util_label_t{off, reinterpret_cast<const char *>(packet_bytes(buf)) + kvo_load_be16(&off)};
    if (n < kMaxIndexed) [[likely]]
        x.link_entry(n, b, off);
    labels->n = n + 1;
    *offset_p = off;
    return true;
}

template <bool Short>
inline bool add_as(zgcp_packet_buf_t *buf, zrcp_util_labels_t *labels, const char *label, size_t len,
                   zgcp_raw_offset_t *offset_p)
{
    const uint8_t *packet = packet_bytes(buf);
    TableIndex &x = index_for(labels, packet);
    const Key key = key_of<Short>(label, len);
    const unsigned b = x.bucket_of(key.hash);
    if (const zrcp_util_label_t *found = find<Short>(packet, labels, x, b, key)) {
        *offset_p = found->offset;
        return true;
    }
    return insert(buf, labels, x, label, len, b, offset_p);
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
    const zrcp_util_label_t *e =
        len <= 16 ? get_as<true>(p, labels, label, len) : get_as<false>(p, labels, label, len);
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
    const size_t len = strlen(label);
    return len <= 16 ? add_as<true>(buf, labels, label, len, offset_p)
                     : add_as<false>(buf, labels, label, len, offset_p);
}

} // extern "C"
