// Channel levels: a growing list of {channel range, dBu} entries; neighbouring ranges at one
// level are merged so that a whole device's levels fit in few entries.
#include "zrcp_internal.h"
#include "zrcp_txchannel.h"

using namespace zrcp;

namespace {

// Levels are signed; the wire carries their two's complement.
uint16_t wire_dbu(int16_t dbu)
{
    return static_cast<uint16_t>(static_cast<int32_t>(dbu) & 0xffff);
}
int16_t host_dbu(uint16_t w)
{
    return static_cast<int16_t>(w >= 0x8000 ? int32_t{w} - 0x10000 : int32_t{w});
}

} // namespace

extern "C" {

zrcp_tx_channel_dbu_t *zrcp_tx_channel_dbu_alloc(zgcp_packet_buf_t *buf, zrcp_id_t from, zrcp_id_t to,
                                                 int16_t dbu)
{
    auto *e = static_cast<zrcp_tx_channel_dbu_t *>(zgcp_array_msg_alloc_entry(buf, ZRCP_TX_CHANNEL_DBU_SIZE));
    if (!e)
        return nullptr;
    zrcp_range_set(&e->_chans, from, to);
    kvo_store_be16(e->_dbu, wire_dbu(dbu));
    return e;
}

zrcp_tx_channel_dbu_t *zrcp_tx_channel_dbu_append(zgcp_packet_buf_t *buf, zrcp_id_t from, zrcp_id_t to,
                                                  int16_t dbu)
{
    if (!buf || (from == 0 && to == 0) || (from != 0 && to != 0 && to < from))
        return nullptr;
    const unsigned n = zgcp_array_msg_count(zgcp_packet_from_buf(buf));
    if (n > 0) {
        auto *last = static_cast<zrcp_tx_channel_dbu_t *>(
            zgcp_array_msg_entry_at_index_mutable(buf, n - 1, ZRCP_TX_CHANNEL_DBU_SIZE));
        if (last && kvo_load_be16(last->_dbu) == wire_dbu(dbu) && zrcp_range_merge(&last->_chans, from, to))
            return last;
    }
    return zrcp_tx_channel_dbu_alloc(buf, from, to, dbu);
}

const zrcp_tx_channel_dbu_t *zrcp_tx_channel_dbu_at_index(const zgcp_packet_t *packet, unsigned i)
{
    return static_cast<const zrcp_tx_channel_dbu_t *>(
        zgcp_array_msg_entry_at_index(packet, i, ZRCP_TX_CHANNEL_DBU_SIZE));
}

int16_t zrcp_tx_channel_dbu_level(const zrcp_tx_channel_dbu_t *e)
{
    return e ? host_dbu(kvo_load_be16(e->_dbu)) : 0;
}

} // extern "C"
