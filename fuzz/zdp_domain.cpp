// Domain messages from the domain manager: encapsulated control packets, domain lists and
// error responses built from a received request packet.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zdp_domain.h"

// Takes the message by value, so the opcode can be overwritten without changing the caller's copy.
// Every reader sees the payload under each of three opcodes, whichever one arrived. The domain
// list is then read under the last of them.
static void read_message(zdp_message_read_info_t m)
{
    uint16_t id, len;
    zdp_status_t st;
    const uint8_t *data;
    for (zdp_opcode_t op :
         {ZDP_OP_ENCAPSULATED_ZRCP, ZDP_OP_DOMAIN_LOG_ZRCP_EVENT, ZDP_OP_DOMAIN_LOG_ZDP_EVENT}) {
        m.opcode = op;
        // Without the len test, an empty payload would index data[-1].
        if (zdp_domain_read_zrcp_request(&m, &id, &data, &len) == KVO_SUCCESS && data && len)
            (void)data[len - 1];
        zdp_domain_read_zrcp_event(&m, &id, &data, &len);
        zdp_domain_read_zdp_event(&m, &id, &data, &len);
        if (zdp_domain_read_zrcp_response(&m, &st, &id, &data, &len) == KVO_SUCCESS && data && len)
            (void)data[len - 1];
    }
    zdp_domain_list_msg_read_info_t list;
    zdp_domain_list_msg__read(&m, &list);
    zdp_domain_list_msg__get_all_items(&m);
    for (uint16_t i = 0; list.items.offset_array && i < list.items.num_elements && i < 64; ++i) {
        zdp_domain_list_item_t item;
        // The array elements are offsets taken from the input, so the item reader has to accept
        // one before its label and role are followed.
        if (zdp_domain_list_item__read(&m, zdp_array_get_offset(&list.items, i), &item) == KVO_SUCCESS) {
            if (item.label)
                (void)strlen(item.label);
            if (item.role)
                (void)strlen(item.role);
        }
    }
}

// Interprets the same bytes twice, first as a single message and then as a packet of messages.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The spare byte in front puts the data at an odd address and keeps its end at the end of the
    // allocation. It also leaves p valid for empty input.
    std::vector<uint8_t> buf(size + 1);
    uint8_t *p = buf.data() + 1;
    if (size)
        memcpy(p, data, size);

    zdp_message_read_info_t m;
    if (zdp_message_init_read(&m, p, size) == KVO_SUCCESS)
        read_message(m);

    zdp_packet_read_info_t r;
    if (zdp_packet_init_read(&r, p, size) == KVO_SUCCESS) {
        uint16_t off = 0;
        // The offset starts at 0 and each call replaces it with the next message's. The step limit
        // bounds the walk, and an unreadable message does not end it.
        for (int steps = 0; steps < 1024 && zdp_packet_next_message_offset(&r, &off, off) == KVO_SUCCESS;
             ++steps) {
            if (zdp_packet_read_message(&r, &m, off) == KVO_SUCCESS)
                read_message(m);
        }
        std::vector<uint8_t> out(1500);
        zdp_packet_write_info_t w;
        // Built from the received packet, so it runs only once that packet has been accepted.
        zdp_domain_packet_init_error_response_messages(&w, out.data(), out.size(), &r,
                                                       ZDP_STATUS_ERROR_OTHER);
    }
    return 0;
}
