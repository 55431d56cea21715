// Labels and the per-packet label table.
#include <string.h>
#include <strings.h>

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

// Folded the way strcasecmp folds ASCII, so equal labels share a hash.
uint32_t label_hash(const char *label)
{
    uint32_t h = 2166136261u;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(label); *c; ++c) {
        const unsigned char f = (*c >= 'A' && *c <= 'Z') ? static_cast<unsigned char>(*c + 32) : *c;
        h = (h ^ f) * 16777619u;
    }
    return h;
}

bool entry_matches(const zgcp_packet_t *packet, const zrcp_util_label_t &e, const char *label)
{
    // Compared through the packet, not the remembered pointer: a table reused with another
    // packet then finds nothing instead of reading stale memory.
    const char *stored = zgcp_get_string(packet, e.offset, ZGCP_HEAD_SIZE, 0, nullptr);
    return stored && stored == e.label && strcasecmp(stored, label) == 0;
}

// The slot holding the label, or the empty slot that ends its chain; with `insert`, the first
// slot free for it (empty, or naming an entry undone since). nslots when there is none.
unsigned find_slot(const zgcp_packet_t *packet, const zrcp_util_labels_t *labels, const Index &ix,
                   const char *label, bool insert = false)
{
    unsigned at = label_hash(label) % ix.nslots;
    for (unsigned probes = 0; probes < ix.nslots; ++probes) {
        const uint16_t v = ix.get(at);
        if (v == kEmpty || (insert && v >= labels->n))
            return at;
        if (!insert && v < labels->n && entry_matches(packet, labels->labels[v], label))
            return at;
        if (++at == ix.nslots)
            at = 0;
    }
    return ix.nslots;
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
        const unsigned at = find_slot(packet, labels, ix, label);
        if (at == ix.nslots || ix.get(at) == kEmpty)
            return 0;
        return labels->labels[ix.get(at)].offset;
    }
    for (unsigned i = 0; i < labels->n && i < labels->max; ++i) {
        if (entry_matches(packet, labels->labels[i], label))
            return labels->labels[i].offset;
    }
    return 0;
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
    if (labels->n == 0)
        index_reset(labels);
    const zgcp_packet_t *packet = zgcp_packet_from_buf(buf);
    if (const zgcp_raw_offset_t found = zrcp_util_get_label(packet, labels, label)) {
        *offset_p = found;
        return true;
    }
    if (!labels->labels || labels->n >= labels->max)
        return false;
    char *copy = nullptr;
    const zgcp_raw_offset_t off = zgcp_store_string_p(buf, label, &copy);
    if (!off)
        return false;
    const Index ix = index_of(labels);
    if (ix.valid && labels->n < ix.entries) {
        const unsigned at = find_slot(zgcp_packet_from_buf(buf), labels, ix, label, true);
        if (at == ix.nslots)
            index_drop(labels, ix);
        else
            ix.set(at, static_cast<uint16_t>(labels->n));
    }
    labels->labels[labels->n] = zrcp_util_label_t{off, copy};
    ++labels->n;
    *offset_p = off;
    return true;
}

} // extern "C"
