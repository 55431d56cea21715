// Labels and the per-packet label table.
#include <string.h>

#include "zrcp_internal.h"
#include "zrcp_label.h"

using namespace zrcp;

namespace {

// The index lives in the unused end of the caller's array: entries fill [0, entries), entry
// `entries` holds a tag that marks the index as live, and the rest holds 16-bit hash slots naming
// entries. Once the entries reach the tag it is overwritten, and the table falls back to a scan.
constexpr uint16_t kEmpty = 0xffff;
constexpr unsigned kMinIndexedMax = 16;
constexpr unsigned kSlotsPerEntry = sizeof(zrcp_util_label_t) / sizeof(uint16_t);

struct Index {
    bool valid;
    unsigned entries; // entries the index can cover
    unsigned nslots;
    unsigned char *slots_base;

    uint16_t get(unsigned i) const
    {
        uint16_t v;
        memcpy(&v, slots_base + i * sizeof v, sizeof v);
        return v;
    }
    void set(unsigned i, uint16_t v) const { memcpy(slots_base + i * sizeof v, &v, sizeof v); }
};

Index layout(const zrcp_util_labels_t *labels)
{
    Index ix{false, 0, 0, nullptr};
    if (!labels->labels || labels->max < kMinIndexedMax)
        return ix;
    // At least two slots per covered entry keeps probe chains short.
    unsigned entries =
        static_cast<unsigned>((uint64_t{labels->max} - 1) * kSlotsPerEntry / (kSlotsPerEntry + 2));
    if (entries > kEmpty - 1)
        entries = kEmpty - 1;
    ix.entries = entries;
    ix.nslots = (labels->max - entries - 1) * kSlotsPerEntry;
    ix.slots_base = reinterpret_cast<unsigned char *>(&labels->labels[entries + 1]);
    return ix;
}

const char *tag_of(const zrcp_util_labels_t *labels)
{
    return reinterpret_cast<const char *>(labels->labels);
}

Index index_of(const zrcp_util_labels_t *labels)
{
    Index ix = layout(labels);
    if (ix.slots_base && labels->n <= ix.entries) {
        const zrcp_util_label_t &tag = labels->labels[ix.entries];
        ix.valid = tag.offset == 0 && tag.label == tag_of(labels);
    }
    return ix;
}

void index_reset(zrcp_util_labels_t *labels)
{
    const Index ix = layout(labels);
    if (!ix.slots_base)
        return;
    labels->labels[ix.entries] = zrcp_util_label_t{0, tag_of(labels)};
    memset(ix.slots_base, 0xff, ix.nslots * sizeof(uint16_t));
}

void index_drop(zrcp_util_labels_t *labels, const Index &ix)
{
    labels->labels[ix.entries] = zrcp_util_label_t{0, nullptr};
}

// Equal labels ignoring ASCII case share a hash: every byte is hashed with bit 0x20 set, which
// is how ASCII capitals differ from small letters (other bytes may collide; matches are checked).
// Eight bytes a step, the tail with the length: every add hashes one label.
uint32_t label_hash(const char *label, size_t *len)
{
    constexpr uint64_t kFold = 0x2020202020202020ull;
    constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
    const size_t n = strlen(label);
    uint64_t h = kMul;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, label + i, 8);
        h = (h ^ (w | kFold)) * kMul;
    }
    uint64_t tail = n;
    for (unsigned k = 1; i < n; ++i, ++k)
        tail |= uint64_t{static_cast<unsigned char>(label[i] | 0x20)} << (8 * k);
    h = (h ^ tail) * kMul;
    *len = n;
    return static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h);
}

unsigned char fold(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Compared through the packet, not the remembered pointer: a table reused with another packet
// then finds nothing instead of reading stale memory. The stored copy must start inside the
// packet's body at the remembered place and end inside the packet; ASCII case is ignored, as
// strcasecmp does in the C locale.
bool entry_matches(const zgcp_packet_t *packet, const zrcp_util_label_t &e, const char *label, size_t len)
{
    const uint32_t size = zgcp_size(&packet->head);
    const uint32_t off = zgcp_raw_offset_to_host(e.offset);
    if (off < ZGCP_HEAD_SIZE || off >= size || size - off <= len)
        return false;
    const auto *stored = reinterpret_cast<const unsigned char *>(packet) + off;
    if (reinterpret_cast<const char *>(stored) != e.label || stored[len] != 0)
        return false;
    // Repeats mostly come in the same spelling.
    if (memcmp(stored, label, len) == 0)
        return true;
    const auto *want = reinterpret_cast<const unsigned char *>(label);
    for (size_t i = 0; i < len; ++i) {
        if (fold(stored[i]) != fold(want[i]))
            return false;
    }
    return true;
}

struct Probe {
    unsigned found; // slot naming the entry holding the label, nslots when none
    unsigned free;  // first slot an insert may take (empty, or naming an entry undone since)
};

// One walk of the label's chain, from its hash to the empty slot that ends it.
Probe probe(const zgcp_packet_t *packet, const zrcp_util_labels_t *labels, const Index &ix, const char *label)
{
    Probe r{ix.nslots, ix.nslots};
    size_t len = 0;
    // Multiply-shift maps the hash onto the slots without a division.
    unsigned at = static_cast<unsigned>((uint64_t{label_hash(label, &len)} * ix.nslots) >> 32);
    for (unsigned probes = 0; probes < ix.nslots; ++probes) {
        const uint16_t v = ix.get(at);
        if (v == kEmpty) {
            if (r.free == ix.nslots)
                r.free = at;
            return r;
        }
        if (v >= labels->n) {
            if (r.free == ix.nslots)
                r.free = at;
        } else if (entry_matches(packet, labels->labels[v], label, len)) {
            r.found = at;
            return r;
        }
        if (++at == ix.nslots)
            at = 0;
    }
    return r;
}

zgcp_raw_offset_t scan(const zgcp_packet_t *packet, const zrcp_util_labels_t *labels, const char *label)
{
    const size_t len = strlen(label);
    for (unsigned i = 0; i < labels->n && i < labels->max; ++i) {
        if (entry_matches(packet, labels->labels[i], label, len))
            return labels->labels[i].offset;
    }
    return 0;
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
    if (!packet || !labels || !labels->labels || !label)
        return 0;
    if (const Index ix = index_of(labels); ix.valid) {
        const Probe p = probe(packet, labels, ix, label);
        return p.found == ix.nslots ? 0 : labels->labels[ix.get(p.found)].offset;
    }
    return scan(packet, labels, label);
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
    if (!labels->labels)
        return false;
    if (labels->n == 0)
        index_reset(labels);
    const zgcp_packet_t *packet = zgcp_packet_from_buf(buf);
    // The lookup's walk also finds the slot the new entry goes in.
    const Index ix = index_of(labels);
    Probe p{ix.nslots, ix.nslots};
    if (ix.valid) {
        p = probe(packet, labels, ix, label);
        if (p.found != ix.nslots) {
            *offset_p = labels->labels[ix.get(p.found)].offset;
            return true;
        }
    } else if (const zgcp_raw_offset_t found = scan(packet, labels, label)) {
        *offset_p = found;
        return true;
    }
    if (labels->n >= labels->max)
        return false;
    char *copy = nullptr;
    const zgcp_raw_offset_t off = zgcp_store_string_p(buf, label, &copy);
    if (!off)
        return false;
    if (ix.valid && labels->n < ix.entries) {
        if (p.free == ix.nslots)
            index_drop(labels, ix);
        else
            ix.set(p.free, static_cast<uint16_t>(labels->n));
    }
    labels->labels[labels->n] = zrcp_util_label_t{off, copy};
    ++labels->n;
    *offset_p = off;
    return true;
}

} // extern "C"
