// Walks a received device-protocol packet the way the demultiplexer and the logs do: header
// extensions, routing decisions, every message and its heap items.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zdp.h"

// Reads one message's heap in two independent ways, first through its offset array and then by
// trying every fourth offset as a string, so items that no array entry points to are reached too.
static void walk_heap(const zdp_message_read_info_t *m)
{
    zdp_heap_read_info_t heap;
    if (zdp_offset_array_payload_init_read(m, &heap) == KVO_SUCCESS) {
        // The cap of 64 bounds the work when a message claims a huge element count.
        for (uint16_t i = 0; i < heap.num_elements && i < 64; ++i) {
            zdp_offset_array_get_element(&heap, i);
            zdp_offset_array_read_element_self_sized(&heap, i, 4);
            if (const uint8_t *p = zdp_offset_array_read_element_fixed_size(&heap, i, 4))
                (void)p[3];
        }
    }
    for (uint16_t off = 0; off < m->length_bytes; off = uint16_t(off + 4)) {
        if (const char *s = zdp_heap_read_string(m, off))
            (void)strlen(s);
    }
    zdp_packet_read_response_request_id(m);
    zdp_packet_read_response_status(m);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Copies keep the reads inside exactly the bytes handed in, at an odd address too.
    std::vector<uint8_t> buf(size + 1);
    // The spare byte also keeps buf non-empty, so for size 0 p is still a valid one-past-the-end
    // pointer.
    uint8_t *p = buf.data() + 1;
    // An empty input may come with a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (size)
        memcpy(p, data, size);

    zdp_packet_read_info_t r;
    if (zdp_packet_init_read(&r, p, size) != KVO_SUCCESS)
        return 0;

    zdp_domain_packet_read_routing_headers_t h;
    brenna_zdp_route_inbound_packet(&r, 0, 1, 1, &h);
    brenna_zdp_route_inbound_packet(&r, 9, 3, 1, &h);
    brenna_zdp_routing_extension_pointers_t x;
    // Success alone does not promise a destination extension, so the pointer is tested as well
    // before the readers use it.
    if (brenna_zdp_packet_get_routing_extensions(&r, &x) == KVO_SUCCESS && x.to.ext) {
        tarvo_instance_id_t id;
        zdp_routing_index_t idx;
        const char *name;
        zdp_routing_address_long_t a;
        zdp_packet_header_extension_read_routing_id(x.to.ext, &id);
        zdp_packet_header_extension_read_routing_index(x.to.ext, &idx);
        // name is set only on success, and strlen then runs to the terminator, so an unterminated
        // name would show as a read outside buf.
        if (zdp_packet_header_extension_read_routing_name(x.to.ext, &name) == KVO_SUCCESS)
            (void)strlen(name);
        zdp_packet_header_extension_read_routing_zdp_address(x.to.ext, &a);
    }
    char text[256];
    brenna_routing_headers_to_string(&r, text, sizeof text, nullptr);

    zdp_message_read_info_t m;
    uint16_t off = 0;
    for (int steps = 0; steps < 4096; ++steps) {
        // off is both the starting point, passed by value, and the place for the result, so each
        // step resumes from the message before.
        if (zdp_packet_next_message_offset(&r, &off, off) != KVO_SUCCESS)
            break;
        // A message that cannot be read is skipped without ending the walk, since finding the next
        // one needs only r and off.
        if (zdp_packet_read_message(&r, &m, off) == KVO_SUCCESS)
            walk_heap(&m);
    }

    // Copy into a larger area, as a forwarder does.
    std::vector<uint8_t> out(size + 64);
    zdp_packet_write_info_t w;
    zdp_packet_read_grow_pkt_hdr_extension(&r, &w, out.data(), out.size(), 16);
    return 0;
}
