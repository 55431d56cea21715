// Media label and media subscription entries of static-array messages. Writer and reader place
// entry i at the same position (the message's entry size times i), and neither touches an entry
// whose declared size is smaller than the record it holds.
#include "zrcp_internal.h"
#include "zrcp_media_resource.h"

using namespace zrcp;

namespace {

// Appends and reads fixed-size entries that tie a media id and type either to a label or to a
// channel and device. Writers and readers first go through one shared check of the entry size the
// message declares, then leave placement to the static-array functions. The message head must
// therefore be in place, with its entry size, before the first entry is added.
static_assert(sizeof(zrcp_raw_media_label_t) == ZRCP_MEDIA_LABEL_SIZE);
static_assert(sizeof(zrcp_raw_media_sub_t) == ZRCP_MEDIA_SUB_SIZE);

constexpr uint32_t kElemBytes = 16;

// Gives 0 for a packet too short to hold the static-array head. As 0 is below any record size, the
// callers' size comparison also turns such packets away.
unsigned elem_bytes(const zgcp_packet_t *packet)
{
    return packet_size(packet) >= ZGCP_STATIC_ARRAY_MSG_HEAD_SIZE ? bytes(packet)[kElemBytes] : 0;
}

void *alloc_entry(zgcp_packet_buf_t *buf, size_t size)
{
    if (!buf || elem_bytes(packet_of(buf)) < size)
        return nullptr;
    return zgcp_static_array_msg_alloc_entry(buf);
}

const void *entry_at(const zgcp_packet_t *packet, unsigned i, size_t size)
{
    if (elem_bytes(packet) < size)
        return nullptr;
    return zgcp_static_array_msg_entry_at_index(packet, i);
}

} // namespace

extern "C" {

zrcp_raw_media_label_t *zrcp_resource_label_alloc_entry(zgcp_packet_buf_t *buf, uint16_t media_id,
                                                        zrcp_media_type_t media_type, const char *label)
{
    auto *entry = static_cast<zrcp_raw_media_label_t *>(alloc_entry(buf, sizeof(zrcp_raw_media_label_t)));
    if (!entry)
        return nullptr;
    kvo_store_be16(entry->media_id, media_id);
    kvo_store_be16(entry->media_type, media_type);
    // Offset 0 stands for no label, so a null or empty label still yields a valid entry.
    zgcp_raw_offset_t off = 0;
    if (label && *label) {
        off = zgcp_offset_allocate_string(buf, label);
        if (!off) {
            // The entry was already counted, so a failed string allocation takes it back;
            // otherwise the message would keep an entry without its label.
            zgcp_static_array_msg_decrement(buf);
            return nullptr;
        }
    }
    zgcp_raw_offset_store(entry->label, off);
    return entry;
}

// Reports 0 when the declared entries are too small for a label record, so a loop bounded by this
// count does not ask for entries that the lookup would refuse.
unsigned zrcp_resource_label_count(const zgcp_packet_t *packet)
{
    return elem_bytes(packet) >= sizeof(zrcp_raw_media_label_t) ? zgcp_static_array_msg_count(packet) : 0;
}

const zrcp_raw_media_label_t *zrcp_resource_label_entry_at_index(const zgcp_packet_t *packet, unsigned i)
{
    return static_cast<const zrcp_raw_media_label_t *>(entry_at(packet, i, sizeof(zrcp_raw_media_label_t)));
}

// The offsets are stored as given, so the caller must have placed the channel and device names in
// this same packet beforehand.
zrcp_raw_media_sub_t *zrcp_rx_media_sub_alloc_entry(zgcp_packet_buf_t *buf, uint16_t media_id,
                                                    zrcp_media_type_t media_type,
                                                    zgcp_raw_offset_t channel_offset,
                                                    zgcp_raw_offset_t device_offset)
{
    auto *entry = static_cast<zrcp_raw_media_sub_t *>(alloc_entry(buf, sizeof(zrcp_raw_media_sub_t)));
    if (!entry)
        return nullptr;
    kvo_store_be16(entry->media_id, media_id);
    kvo_store_be16(entry->media_type, media_type);
    zgcp_raw_offset_store(entry->channel, channel_offset);
    zgcp_raw_offset_store(entry->device, device_offset);
    return entry;
}

const zrcp_raw_media_sub_t *zrcp_rx_media_sub_entry_at_index(const zgcp_packet_t *packet, unsigned i)
{
    return static_cast<const zrcp_raw_media_sub_t *>(entry_at(packet, i, sizeof(zrcp_raw_media_sub_t)));
}

} // extern "C"
