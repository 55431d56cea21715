// The readers of array, offset-array, static-array and property messages over an arbitrary
// received packet. The first 4 input bytes choose entry sizes and sizes asked for; the rest is
// the packet, in a buffer of exactly its stated length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zgcp.h"

namespace {

volatile uint8_t g_sink;

void touch(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        g_sink = b[i];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 + ZGCP_HEAD_SIZE)
        return 0;
    const uint8_t *param = data;
    std::vector<uint8_t> mem(data + 4, data + size);
    if (!zgcp_verify_size(reinterpret_cast<const zgcp_head_t *>(mem.data()), mem.size()))
        return 0;
    mem.resize(zgcp_size(reinterpret_cast<const zgcp_head_t *>(mem.data())));
    mem.shrink_to_fit();
    const auto *packet = reinterpret_cast<const zgcp_packet_t *>(mem.data());
    const size_t entry = param[0] ? param[0] : 1;
    const size_t min_size = param[1];
    const auto align = static_cast<zgcp_offset_align_t>(param[2] & 3);

    // Array messages, entries of a chosen size and of offsets and properties.
    const unsigned count = zgcp_array_msg_count(packet);
    for (unsigned i = 0; i <= count; ++i) {
        if (const void *e = zgcp_array_msg_entry_at_index(packet, i, entry)) {
            touch(e, entry);
            zgcp_raw_offset_t off;
            std::memcpy(&off, e, entry >= 2 ? 2 : 1);
            if (const void *d = zgcp_array_msg_buffer_get_data(packet, off, entry, align, min_size))
                touch(d, min_size);
            if (const char *s = zgcp_array_msg_buffer_get_string(packet, off, entry))
                touch(s, std::strlen(s) + 1);
        }
        if (const void *d = zgcp_array_msg_offset_at_index(packet, i, min_size))
            touch(d, min_size);
        if (const void *p = zgcp_array_msg_entry_at_index(packet, i, sizeof(zgcp_property_t)))
            touch(p, sizeof(zgcp_property_t));
    }
    zgcp_prop_key_t key;
    std::memcpy(&key, param + 2, 2);
    if (const zgcp_property_t *p = zgcp_props_by_key(packet, key))
        touch(p, sizeof *p);
    if (const zgcp_property_t *p = zgcp_props_by_valint(packet, key))
        touch(p, sizeof *p);

    // Static arrays: every entry the clamped count admits.
    const unsigned n_static = zgcp_static_array_msg_count(packet);
    if (zgcp_static_array_msg_is_valid(packet) && n_static != mem[19])
        __builtin_trap();
    for (unsigned i = 0; i <= n_static; ++i)
        if (const void *e = zgcp_static_array_msg_entry_at_index(packet, i))
            touch(e, mem[16]);

    // Offset-array messages: each element as an extensible-data record.
    if (const zgcp_offset_array_t *a = zgcp_offset_array_msg_array(packet)) {
        for (unsigned i = 0; i <= a->_count; ++i) {
            const zgcp_extensible_data_t *d =
                zgcp_offset_array_resolve_extensible_element(packet, a, i, align, min_size);
            if (d)
                for (unsigned w = 0; w < d->_size; ++w)
                    g_sink = static_cast<uint8_t>(zgcp_extensible_data_value(d, w));
        }
    }
    return 0;
}
