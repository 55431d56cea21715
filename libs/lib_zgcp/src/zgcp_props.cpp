// Property messages: array messages of key/value pairs, and key lists for queries.
#include "zgcp_body.h"
#include "zgcp_internal.h"

using namespace zgcp;

namespace {

// Builds and reads messages whose array entries are four-byte properties, a big-endian key
// followed by a big-endian number or packet offset. A builder starts with zgcp_props_init, which
// reserves its entries up front so that strings and data can follow them, or with
// zgcp_props_query_init, whose array grows as keys or availability answers are appended. The
// allocators then fill one entry per call, and the finders scan a packet from its first entry and
// return the first match.
constexpr size_t kProp = sizeof(zgcp_property_t);

template <typename Match>
const zgcp_property_t *find(const zgcp_packet_t *packet, Match match)
{
    const unsigned n = zgcp_array_msg_count(packet);
    for (unsigned i = 0; i < n; ++i) {
        const void *e = zgcp_array_msg_entry_at_index(packet, i, kProp);
        // The stated count may exceed what the packet holds; the first entry that does not fit
        // ends the search.
        if (!e)
            break;
        const auto *prop = static_cast<const zgcp_property_t *>(e);
        if (match(prop))
            return prop;
    }
    return nullptr;
}

} // namespace

static_assert(sizeof(zgcp_property_t) == 4);

extern "C" {

zgcp_size_t zgcp_props_init(zgcp_packet_buf_t *buf, unsigned n)
{
    return zgcp_array_msg_buffer_init(buf, n, kProp);
}

zgcp_size_t zgcp_props_query_init(zgcp_packet_buf_t *buf)
{
    return zgcp_array_msg_init(buf);
}

zgcp_prop_key_t zgcp_prop_key(const zgcp_property_t *prop)
{
    return kvo_load_be16(prop->_key);
}
zgcp_prop_valint_t zgcp_prop_valint(const zgcp_property_t *prop)
{
    return kvo_load_be16(prop->_value);
}
zgcp_raw_offset_t zgcp_prop_offset(const zgcp_property_t *prop)
{
    return load_raw(prop->_value);
}

const zgcp_property_t *zgcp_props_by_key(const zgcp_packet_t *packet, zgcp_prop_key_t key)
{
    return find(packet, [key](const zgcp_property_t *p) { return zgcp_prop_key(p) == key; });
}

const zgcp_property_t *zgcp_props_by_valint(const zgcp_packet_t *packet, zgcp_prop_valint_t value)
{
    // The value is compared whatever the key, so 0x0018 also finds a property that holds offset
    // 24.
    return find(packet, [value](const zgcp_property_t *p) { return zgcp_prop_valint(p) == value; });
}

zgcp_property_t *zgcp_props_alloc(zgcp_packet_buf_t *buf, zgcp_prop_key_t key, uint16_t value)
{
    auto *prop = static_cast<zgcp_property_t *>(zgcp_array_msg_buffer_alloc_entry(buf, kProp));
    if (!prop)
        return nullptr;
    kvo_store_be16(prop->_key, key);
    // The value is copied as it stands, so the caller must pass it in wire order already;
    // zgcp_props_alloc_value converts it first.
    std::memcpy(prop->_value, &value, sizeof value);
    return prop;
}

zgcp_property_t *zgcp_props_alloc_value(zgcp_packet_buf_t *buf, zgcp_prop_key_t key, zgcp_prop_valint_t value)
{
    return zgcp_props_alloc(buf, key, raw(value));
}

zgcp_property_t *zgcp_props_alloc_offset(zgcp_packet_buf_t *buf, zgcp_prop_key_t key,
                                         zgcp_raw_offset_t offset)
{
    return zgcp_props_alloc(buf, key, offset);
}

zgcp_property_t *zgcp_props_alloc_data(zgcp_packet_buf_t *buf, zgcp_prop_key_t key, size_t bytes,
                                       zgcp_offset_align_t alignment, const void *data)
{
    // Checked before anything is appended, so a refused key leaves the packet size alone.
    if (!(key & ZGCP_PROP_FLAG_Offset))
        return nullptr;
    const zgcp_raw_offset_t off = zgcp_offset_allocate_data(buf, bytes, alignment, data);
    return off ? zgcp_props_alloc(buf, key, off) : nullptr;
}

zgcp_property_t *zgcp_props_avail_resp_alloc(zgcp_packet_buf_t *buf, zgcp_prop_key_t key,
                                             zgcp_prop_valint_t value)
{
    // Grows the array by one entry instead of taking a reserved one, so it belongs after
    // zgcp_props_query_init.
    auto *prop = static_cast<zgcp_property_t *>(zgcp_array_msg_alloc_entry(buf, kProp));
    if (!prop)
        return nullptr;
    kvo_store_be16(prop->_key, key);
    kvo_store_be16(prop->_value, value);
    return prop;
}

void *zgcp_props_query_alloc(zgcp_packet_buf_t *buf, zgcp_prop_key_t key)
{
    void *slot = zgcp_array_msg_alloc_entry(buf, sizeof key);
    if (slot)
        kvo_store_be16(slot, key);
    return slot;
}

} // extern "C"
