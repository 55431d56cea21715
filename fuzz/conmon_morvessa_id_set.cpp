// A change notice's id set walked as the daemon walks it (media records, each byte's bits), and the
// id/value list, boolean and routing-ready readers over the same received body.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "conmon.h"

namespace {

uint32_t walk(const conmon_message_body_t *b, size_t len, bool media_only)
{
    conmon_morvessa_id_set_media_read_t media{};
    kvo_error_t e = media_only ? conmon_morvessa_id_set__get_media_only(b, len, &media)
                               : conmon_morvessa_id_set__get_media(b, len, &media);
    if (e != KVO_SUCCESS) {
        return 0;
    }
    uint32_t ids = 0;
    uint16_t records = conmon_morvessa_id_set__num_media_records(&media);
    for (uint16_t r = 0; r < records; r++) {
        conmon_morvessa_id_set_media_record_read_t rec{};
        if (conmon_morvessa_id_set__media_record_at(&media, r, &rec) != KVO_SUCCESS) {
            break;
        }
        ids += conmon_morvessa_id_set_media_record__media_type(&rec);
        uint32_t n = conmon_morvessa_id_set_media_record__num_elements(&rec);
        // The daemon stops at the end of its cached channels; a walk over every byte a record may
        // claim is bounded by 2 x 65535 reads.
        for (uint32_t i = 0; i < n; i++) {
            uint8_t byte = conmon_morvessa_id_set_media_record__element_at_index(&rec, i);
            for (uint32_t bit = 0; bit < 8; bit++) {
                ids += (byte >> bit) & 1u;
            }
        }
    }
    return ids;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static conmon_message_body_t body;
    if (size > sizeof body.data) {
        return 0;
    }
    std::memset(body.data, 0, sizeof body.data);
    std::memcpy(body.data, data, size);
    const conmon_message_body_t *b = &body;
    uint32_t sink = walk(b, size, true) + walk(b, size, false);
    uint16_t count = conmon_morvessa_id_set_num_elements(b);
    for (uint32_t i = 0; i < count; i++) {
        sink += conmon_morvessa_id_set_element_at_index(b, static_cast<uint16_t>(i));
    }
    uint16_t values = conmon_morvessa_id_value32_num_elements(b);
    for (uint32_t i = 0; i < values; i++) {
        conmon_morvessa_id_value32_t v{};
        if (conmon_morvessa_id_value32_element_at_index(b, static_cast<uint16_t>(i), &v) != KVO_SUCCESS) {
            break;
        }
        sink += v._from + v._to + v.value;
    }
    sink += conmon_morvessa_bool_msg_get_value(b) + conmon_morvessa_routing_ready_status_is_ready(b) +
            conmon_morvessa_routing_ready_status_num_txchannels(b) +
            conmon_morvessa_routing_ready_status_num_rxchannels(b) +
            conmon_morvessa_routing_ready_status_link(b);
    volatile uint32_t keep = sink;
    (void)keep;
    return 0;
}
