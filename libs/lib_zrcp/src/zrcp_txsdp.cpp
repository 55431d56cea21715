// SDP texts of transmit flows: one record per flow behind an offset entry.
#include <algorithm>

#include "zrcp_internal.h"
#include "zrcp_txbundle.h"

using namespace zrcp;

extern "C" {

zrcp_tx_bundle_sdp_t *zrcp_tx_bundles_sdp_alloc(zgcp_packet_buf_t *buf, zrcp_id_t bund_id,
                                                const char *sdp_buffer, size_t buflen)
{
    const bool has_text = sdp_buffer && *sdp_buffer;
    // Counts the terminator: "v=0" takes 4 bytes.
    const size_t text_len = has_text ? std::strlen(sdp_buffer) + 1 : 0;
    // A buflen of 0 with a text means "as long as the text". A buflen without a text reserves that
    // much room, to be filled later.
    if (has_text && buflen == 0)
        buflen = text_len;
    // Still 0 here means neither text nor length was given. The upper limit also keeps the sum
    // below from wrapping.
    if (buflen == 0 || buflen > ZGCP_PACKET_MAX_SIZE - ZRCP_TX_BUNDLE_SDP_HEAD_SIZE)
        return nullptr;
    uint8_t *r = append_listed_record(buf, buflen + ZRCP_TX_BUNDLE_SDP_HEAD_SIZE, ZGCP_OFFSET_ALIGN_DWORD);
    if (!r)
        return nullptr;
    kvo_store_be16(r, bund_id);
    // A buflen beyond the text must not read past the caller's text: the rest stays zero.
    if (has_text)
        std::memcpy(r + ZRCP_TX_BUNDLE_SDP_HEAD_SIZE, sdp_buffer, std::min(buflen, text_len));
    return reinterpret_cast<zrcp_tx_bundle_sdp_t *>(r);
}

const zrcp_tx_bundle_sdp_t *zrcp_tx_bundles_sdp_at_index(const zgcp_packet_t *packet, unsigned i)
{
    // Only the record's head is checked here; the text has its own check when it is read.
    return static_cast<const zrcp_tx_bundle_sdp_t *>(
        zgcp_array_msg_offset_at_index(packet, i, ZRCP_TX_BUNDLE_SDP_HEAD_SIZE));
}

zrcp_id_t zrcp_tx_bundle_sdp_id(const zrcp_tx_bundle_sdp_t *e)
{
    return e ? kvo_load_be16(e->bund_id) : 0;
}

const char *zrcp_tx_bundle_sdp_text(const zrcp_tx_bundle_sdp_t *e, const zgcp_packet_t *packet)
{
    // The extra byte demands that at least one byte of text lies in the packet.
    if (!e || !packet_holds(packet, e, ZRCP_TX_BUNDLE_SDP_HEAD_SIZE + 1))
        return nullptr;
    // The record stores no offset for its text, so one is built from the record's own position
    // plus its head.
    const zgcp_raw_offset_t text =
        zgcp_raw_offset_from_host(static_cast<uint16_t>(offset_of(packet, e) + ZRCP_TX_BUNDLE_SDP_HEAD_SIZE));
    return zgcp_get_string(packet, text, 0, 0, nullptr);
}

} // extern "C"
