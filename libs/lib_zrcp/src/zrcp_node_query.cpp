// The router query response and the router relabel request.
#include <algorithm>

#include "zrcp_head.h"
#include "zrcp_internal.h"
#include "zrcp_label.h"
#include "zrcp_node.h"

using namespace zrcp;

namespace {

// Builds and reads two messages: a fixed-layout router description and a request carrying a new
// label. The response writer fills the layout in one call and returns a pointer through which the
// display group limit can be added afterwards. Its getters all pass through two helpers that
// return 0 when the packet is too short or its version is below the field's gate. The relabel pair
// stores a terminated string right behind the packet head and hands it out only if a terminator is
// found within bounds.
#define FIELD(name) offsetof(zrcp_node_query_resp_t, name)

// A field is read only when the packet holds it and, for optional fields, the writer's version
// has it.
uint16_t packet_field16(const zgcp_packet_t *p, size_t at, zgcp_version_t gate = 0)
{
    if (!packet_covers(p, at, 2) || zgcp_pkt_version(p) < gate)
        return 0;
    return kvo_load_be16(bytes(p) + at);
}

// The gate has no default here, so each 32-bit field has to name the version that introduced it.
uint32_t packet_field32(const zgcp_packet_t *p, size_t at, zgcp_version_t gate)
{
    if (!packet_covers(p, at, 4) || zgcp_pkt_version(p) < gate)
        return 0;
    return kvo_load_be32(bytes(p) + at);
}

constexpr size_t kRelabelName = ZGCP_HEAD_SIZE;

} // namespace

// The struct is laid directly over packet bytes, so a change in its size or padding would alter
// the message. These checks stop the build instead.
static_assert(sizeof(zrcp_node_query_resp_t) == ZRCP_NODE_QUERY_RESP_SIZE);
static_assert(FIELD(_status) == 32 && FIELD(media_resources) == 44);

extern "C" {

zrcp_node_query_resp_t *zrcp_node_query_response_init(zgcp_packet_buf_t *buf, uint16_t ntxchans,
                                                      uint16_t nrxchans, uint16_t ntxalias, uint16_t ntxslots,
                                                      uint16_t nrxslots, uint16_t max_txbund,
                                                      uint16_t max_rxbund, uint16_t max_alias,
                                                      uint16_t max_chan_alias, uint16_t nintf, uint16_t flags,
                                                      uint32_t status)
{
    // The size is set before any store, so the fields are written only once the buffer has
    // accepted the full layout.
    if (!zgcp_set_msg_size(buf, ZRCP_NODE_QUERY_RESP_SIZE))
        return nullptr;
    auto *r = reinterpret_cast<zrcp_node_query_resp_t *>(bytes(buf));
    kvo_store_be16(r->_flags, flags);
    kvo_store_be16(r->_ntxchan, ntxchans);
    kvo_store_be16(r->_nrxchan, nrxchans);
    kvo_store_be16(r->_ntxalias, ntxalias);
    kvo_store_be16(r->_ntxslots, ntxslots);
    kvo_store_be16(r->_nrxslots, nrxslots);
    kvo_store_be16(r->_max_txbund, max_txbund);
    kvo_store_be16(r->_max_rxbund, max_rxbund);
    kvo_store_be16(r->_max_alias, max_alias);
    kvo_store_be16(r->_max_chan_alias, max_chan_alias);
    kvo_store_be16(r->_nintf, nintf);
    kvo_store_be32(r->_status, status);
    // The tail from _per_rxflow_error_flags on is cleared so that bytes no argument fills do not
    // carry over what the buffer held before.
    std::memset(bytes(buf) + FIELD(_per_rxflow_error_flags), 0,
                ZRCP_NODE_QUERY_RESP_SIZE - FIELD(_per_rxflow_error_flags));
    return r;
}

// Works on the pointer returned by zrcp_node_query_response_init, and a null from a failed init is
// ignored.
void zrcp_node_query_response_set_max_display_group_id(zrcp_node_query_resp_t *resp, uint16_t id)
{
    if (resp)
        kvo_store_be16(resp->max_display_group_id, id);
}

// This getter and the five that follow have no version gate; only the packet length decides
// whether the value is read.
uint16_t zrcp_node_query_flags(const zgcp_packet_t *p)
{
    return packet_field16(p, FIELD(_flags));
}
uint16_t zrcp_node_query_tx_channels(const zgcp_packet_t *p)
{
    return packet_field16(p, FIELD(_ntxchan));
}
uint16_t zrcp_node_query_rx_channels(const zgcp_packet_t *p)
{
    return packet_field16(p, FIELD(_nrxchan));
}
uint16_t zrcp_node_query_tx_aliases(const zgcp_packet_t *p)
{
    return packet_field16(p, FIELD(_ntxalias));
}
uint16_t zrcp_node_query_tx_slots(const zgcp_packet_t *p)
{
    return packet_field16(p, FIELD(_ntxslots));
}
uint16_t zrcp_node_query_rx_slots(const zgcp_packet_t *p)
{
    return packet_field16(p, FIELD(_nrxslots));
}

// The limits and the interface count share one gate, so for a packet from an older version they
// read 0 even when it is long enough to contain them.
uint16_t zrcp_node_query_tx_max_bund(const zgcp_packet_t *p)
{
    return packet_field16(p, FIELD(_max_txbund), ZRCP_VERSION_GATE_NODE_LIMITS);
}

uint16_t zrcp_node_query_rx_max_bund(const zgcp_packet_t *p)
{
    return packet_field16(p, FIELD(_max_rxbund), ZRCP_VERSION_GATE_NODE_LIMITS);
}

uint16_t zrcp_node_query_tx_max_aliases(const zgcp_packet_t *p)
{
    return packet_field16(p, FIELD(_max_alias), ZRCP_VERSION_GATE_NODE_LIMITS);
}

uint16_t zrcp_node_query_tx_max_chan_aliases(const zgcp_packet_t *p)
{
    return packet_field16(p, FIELD(_max_chan_alias), ZRCP_VERSION_GATE_NODE_LIMITS);
}

uint16_t zrcp_node_query_intfs(const zgcp_packet_t *p)
{
    return packet_field16(p, FIELD(_nintf), ZRCP_VERSION_GATE_NODE_LIMITS);
}

// Status has a gate of its own, so a packet can pass the limits gate and still report 0 here, or
// the reverse, depending on its version.
uint32_t zrcp_node_query_status(const zgcp_packet_t *p)
{
    return packet_field32(p, FIELD(_status), ZRCP_VERSION_GATE_NODE_STATUS);
}

uint16_t zrcp_node_query_per_rxflow_error_flags(const zgcp_packet_t *p)
{
    return packet_field16(p, FIELD(_per_rxflow_error_flags), ZRCP_VERSION_GATE_NODE_RXFLOW_ERRORS);
}

uint16_t zrcp_node_query_per_rxflow_error_fields(const zgcp_packet_t *p)
{
    return packet_field16(p, FIELD(_per_rxflow_error_fields), ZRCP_VERSION_GATE_NODE_RXFLOW_ERRORS);
}

// A 0 here may only mean that the writer's version does not have display groups.
uint16_t zrcp_node_query_max_display_group_id(const zgcp_packet_t *p)
{
    return packet_field16(p, FIELD(max_display_group_id), ZRCP_VERSION_GATE_NODE_DISPLAY_GROUPS);
}

bool zrcp_node_relabel_req_init(zgcp_packet_buf_t *buf, const char *label)
{
    if (!buf || !label)
        return false;
    const size_t len = std::strlen(label);
    // The terminator counts towards ZRCP_LABEL_SIZE, so the longest label has one character fewer.
    // An empty label is accepted and sends a single zero byte.
    if (len + 1 > ZRCP_LABEL_SIZE || !zgcp_set_data_size(buf, len + 1))
        return false;
    std::memcpy(bytes(buf) + kRelabelName, label, len + 1);
    return true;
}

const char *zrcp_node_relabel_req_label(const zgcp_packet_t *packet)
{
    const uint32_t size = packet_size(packet);
    if (size <= kRelabelName)
        return nullptr;
    const auto *name = reinterpret_cast<const char *>(bytes(packet) + kRelabelName);
    // The search stops at the packet end or at the label limit, whichever comes first. Five bytes
    // of text with no zero among them give null rather than a string that runs on past the packet.
    const size_t room = std::min<size_t>(size - kRelabelName, ZRCP_LABEL_SIZE);
    // The result points into the packet and is valid only as long as the packet is.
    return std::memchr(name, 0, room) ? name : nullptr;
}

} // extern "C"
