// Transmit channel and alias entries of array messages, and their strings and formats.
#include "zrcp_internal.h"
#include "zrcp_txchannel.h"

using namespace zrcp;

// These sizes are the array stride for both allocation and lookup, so each struct must match its
// wire entry to the byte.
static_assert(sizeof(zrcp_204_tx_channel_t) == ZRCP_TX_CHANNEL_SIZE);
static_assert(sizeof(zrcp_tx_alias_t) == ZRCP_TX_ALIAS_SIZE);
static_assert(sizeof(zrcp_tx_channel_dbu_t) == ZRCP_TX_CHANNEL_DBU_SIZE);

extern "C" {

zrcp_204_tx_channel_t *zrcp_204_tx_channels_alloc(zgcp_packet_buf_t *buf, zrcp_id_t chan_id, uint16_t flags,
                                                  zgcp_raw_offset_t format, zgcp_raw_offset_t label)
{
    auto *e =
        static_cast<zrcp_204_tx_channel_t *>(zgcp_array_msg_buffer_alloc_entry(buf, ZRCP_TX_CHANNEL_SIZE));
    if (!e)
        return nullptr;
    kvo_store_be16(e->_chan_id, chan_id);
    kvo_store_be16(e->_flags, flags);
    // Format and label arrive as raw offsets, already in wire form, and are stored without
    // conversion or check. The caller has to have placed what they point to in this same buffer.
    zgcp_raw_offset_store(e->_format, format);
    zgcp_raw_offset_store(e->_label, label);
    return e;
}

const zrcp_204_tx_channel_t *zrcp_204_tx_channels_at_index(const zgcp_packet_t *packet, unsigned i)
{
    // The entry size must be the one used by the alloc function, or every index after the first
    // would land inside another entry.
    return static_cast<const zrcp_204_tx_channel_t *>(
        zgcp_array_msg_entry_at_index(packet, i, ZRCP_TX_CHANNEL_SIZE));
}

zrcp_id_t zrcp_204_tx_channel_id(const zrcp_204_tx_channel_t *e)
{
    // A null entry gives 0, so a caller can pass the lookup's result straight in.
    return e ? kvo_load_be16(e->_chan_id) : 0;
}
uint16_t zrcp_204_tx_channel_flags(const zrcp_204_tx_channel_t *e)
{
    return e ? kvo_load_be16(e->_flags) : 0;
}

const zrcp_channel_format_t *zrcp_204_tx_channel_format(const zrcp_204_tx_channel_t *e,
                                                        const zgcp_packet_t *packet)
{
    if (!e || !packet)
        return nullptr;
    // The whole record, encodings included, so that readers of the format stay inside.
    return zrcp_channel_format_resolve(packet, zgcp_raw_offset_load(e->_format),
                                       entries_end(packet, ZRCP_TX_CHANNEL_SIZE));
}

const char *zrcp_204_tx_channel_label(const zrcp_204_tx_channel_t *e, const zgcp_packet_t *packet)
{
    if (!e || !packet)
        return nullptr;
    // The entry size goes along so that the lookup knows the length of the array the string lies
    // outside of.
    return zgcp_array_msg_buffer_get_string(packet, zgcp_raw_offset_load(e->_label), ZRCP_TX_CHANNEL_SIZE);
}

zrcp_tx_alias_t *zrcp_tx_aliases_alloc(zgcp_packet_buf_t *buf, zrcp_id_t alias_id, zrcp_id_t chan_id,
                                       zgcp_raw_offset_t label)
{
    auto *e = static_cast<zrcp_tx_alias_t *>(zgcp_array_msg_buffer_alloc_entry(buf, ZRCP_TX_ALIAS_SIZE));
    if (!e)
        return nullptr;
    kvo_store_be16(e->_alias_id, alias_id);
    kvo_store_be16(e->_chan_id, chan_id);
    zgcp_raw_offset_store(e->_label, label);
    return e;
}

zrcp_tx_alias_t *zrcp_tx_aliases_alloc_with_label(zgcp_packet_buf_t *buf, zrcp_id_t alias_id,
                                                  zrcp_id_t chan_id, const char *label)
{
    // Checked here because the checkpoint below is built from the buffer before any allocation
    // could refuse a null one.
    if (!buf)
        return nullptr;
    // An unbound alias is being removed: its label means nothing.
    if (chan_id == 0 || !label)
        return zrcp_tx_aliases_alloc(buf, alias_id, chan_id, 0);
    // The label has to be stored before the entry, since the entry carries its offset. The
    // checkpoint covers the case where the text fits but the entry does not.
    const Checkpoint cp(buf);
    const zgcp_raw_offset_t off = zgcp_store_string(buf, label);
    if (!off)
        return nullptr;
    zrcp_tx_alias_t *e = zrcp_tx_aliases_alloc(buf, alias_id, chan_id, off);
    // Drop the label again, so that a failed call leaves no text that no entry refers to.
    if (!e)
        cp.restore();
    return e;
}

const zrcp_tx_alias_t *zrcp_tx_aliases_at_index(const zgcp_packet_t *packet, unsigned i)
{
    return static_cast<const zrcp_tx_alias_t *>(zgcp_array_msg_entry_at_index(packet, i, ZRCP_TX_ALIAS_SIZE));
}

zrcp_id_t zrcp_tx_alias_id(const zrcp_tx_alias_t *e)
{
    return e ? kvo_load_be16(e->_alias_id) : 0;
}
zrcp_id_t zrcp_tx_alias_channel_id(const zrcp_tx_alias_t *e)
{
    return e ? kvo_load_be16(e->_chan_id) : 0;
}

const char *zrcp_tx_alias_label(const zrcp_tx_alias_t *e, const zgcp_packet_t *packet)
{
    if (!e || !packet)
        return nullptr;
    return zgcp_array_msg_buffer_get_string(packet, zgcp_raw_offset_load(e->_label), ZRCP_TX_ALIAS_SIZE);
}

// Checks a received alias list as a whole: the array must lie inside the stated packet size, and
// each label offset that is set must lead to a string. An empty list passes, and so does an alias
// without a label.
bool zrcp_tx_aliases_validate(const zgcp_packet_t *packet)
{
    // The body must have at least 2 bytes before the entry count is asked for.
    if (!packet || zgcp_pkt_data_size(packet) < 2)
        return false;
    const unsigned n = zgcp_array_msg_count(packet);
    // This bound comes before the loop because the loop uses each entry without a null test.
    if (entries_end(packet, ZRCP_TX_ALIAS_SIZE) > zgcp_size(&packet->head))
        return false;
    for (unsigned i = 0; i < n; ++i) {
        const zrcp_tx_alias_t *e = zrcp_tx_aliases_at_index(packet, i);
        // Offset 0 is an alias with no label and is fine; a non-zero offset that yields no string
        // makes the whole message invalid.
        if (zgcp_raw_offset_load(e->_label) && !zrcp_tx_alias_label(e, packet))
            return false;
    }
    return true;
}

} // extern "C"
