// AES67 queries, receive port ranges and the AES67 flow-information segment.
#include "zrcp_aes67.h"
#include "zrcp_internal.h"

using namespace zrcp;

namespace {

using Query = zrcp_aes67_rxquery_resp_t;
using Info = zrcp_aes67_flow_info_t;

constexpr size_t kBody = offsetof(Query, body);
// The segment length counts 2-byte words from the body's start, not from the packet's.
constexpr size_t kBodyWords = (ZRCP_AES67_QUERY_SIZE - kBody) / 2;

// Transmit and receive queries share this size and body head, so one routine builds both. The body
// is zeroed first, so a field whose setter is not called goes out as 0.
zgcp_size_t query_init(zgcp_packet_buf_t *buf)
{
    if (!zgcp_set_msg_size(buf, ZRCP_AES67_QUERY_SIZE))
        return 0;
    std::memset(bytes(buf) + kBody, 0, ZRCP_AES67_QUERY_SIZE - kBody);
    auto *q = reinterpret_cast<Query *>(bytes(buf));
    q->body._size = kBodyWords;
    q->body._block = kBodyWords;
    return ZRCP_AES67_QUERY_SIZE;
}

// The query's body field at `at` (from the packet start), when the body segment is in the
// packet and long enough for it.
const uint8_t *body_field(const zgcp_packet_t *p, size_t at, size_t width)
{
    // The required length is counted from the segment's start, hence the subtraction: a 4-byte
    // field at packet offset 20 needs 20 + 4 - 16 = 8 bytes. A body that is too short makes the
    // field absent instead of letting the read run past it.
    if (!zgcp_extensible_data_resolve(p, zgcp_raw_offset_from_host(kBody), kBody, ZGCP_OFFSET_ALIGN_WORD,
                                      at + width - kBody))
        return nullptr;
    return bytes(p) + at;
}

uint8_t *built_field(zgcp_packet_buf_t *buf, size_t at)
{
    // Setters depend on an init call having sized the packet; before that they get NULL here and
    // write nothing.
    return packet_size(buf) >= ZRCP_AES67_QUERY_SIZE ? bytes(buf) + at : nullptr;
}

void load_range(const zrcp_range_t &r, zrcp_util_range_t *out)
{
    if (out)
        *out = {zrcp_range_start(&r), zrcp_range_end(&r)};
}

void store_range(zrcp_range_t *r, const zrcp_util_range_t *in)
{
    // A null range is stored as 0 to 0, so every range in the message gets a defined value.
    zrcp_range_set(r, in ? in->from : 0, in ? in->to : 0);
}

} // namespace

// These structs are laid directly over packet bytes, so padding or a changed member would shift
// fields on the wire. The checks stop the build in that case.
static_assert(sizeof(zrcp_aes67_txquery_resp_t) == ZRCP_AES67_QUERY_SIZE);
static_assert(sizeof(Query) == ZRCP_AES67_QUERY_SIZE && kBody == 16);
static_assert(sizeof(zrcp_rx_port_range_t) == ZRCP_RX_PORT_RANGE_SIZE);
static_assert(sizeof(Info) == ZRCP_AES67_FLOW_INFO_SIZE);
// The short form ends exactly where the session version begins, so it still holds the origin
// address and the session id in full.
static_assert(offsetof(Info, sdp_session_vers_hi) == ZRCP_AES67_FLOW_INFO_SHORT_SIZE);
static_assert(sizeof(zrcp_util_aes67_flow_info_t) == 32);

extern "C" {

zgcp_size_t zrcp_tx_aes67_init(zgcp_packet_buf_t *buf)
{
    return query_init(buf);
}
zgcp_size_t zrcp_rx_aes67_init(zgcp_packet_buf_t *buf)
{
    return query_init(buf);
}

void zrcp_aes67_set_flags(zgcp_packet_buf_t *buf, uint32_t aes_flags)
{
    // The receive layout's offset serves both kinds of query, so aes_flags has to stay at the same
    // place in both structs.
    if (uint8_t *f = built_field(buf, offsetof(Query, aes_flags)))
        kvo_store_be32(f, aes_flags);
}

void zrcp_tx_aes67_set_peer_detect(zgcp_packet_buf_t *buf, uint32_t peer_detect)
{
    if (uint8_t *f = built_field(buf, offsetof(zrcp_aes67_txquery_resp_t, peer_detect)))
        kvo_store_be32(f, peer_detect);
}

void zrcp_rx_aes67_set_unicast_ports(zgcp_packet_buf_t *buf, uint16_t start, uint16_t end)
{
    if (uint8_t *f = built_field(buf, offsetof(Query, rxports)))
        zrcp_range_set(reinterpret_cast<zrcp_range_t *>(f), start, end);
}

bool zrcp_aes67_flags(const zgcp_packet_t *packet, uint32_t *aes_flags)
{
    const uint8_t *f = body_field(packet, offsetof(Query, aes_flags), 4);
    if (!f)
        return false;
    // The result reports whether the field is present; a null output pointer turns the call into a
    // plain presence test.
    if (aes_flags)
        *aes_flags = kvo_load_be32(f);
    return true;
}

bool zrcp_tx_aes67_peer_detect(const zgcp_packet_t *packet, uint32_t *peer_detect)
{
    const uint8_t *f = body_field(packet, offsetof(zrcp_aes67_txquery_resp_t, peer_detect), 4);
    if (!f)
        return false;
    if (peer_detect)
        *peer_detect = kvo_load_be32(f);
    return true;
}

bool zrcp_rx_aes67_unicast_ports(const zgcp_packet_t *packet, uint16_t *start_p, uint16_t *end_p)
{
    const uint8_t *f = body_field(packet, offsetof(Query, rxports), sizeof(zrcp_range_t));
    if (!f)
        return false;
    const auto *r = reinterpret_cast<const zrcp_range_t *>(f);
    if (start_p)
        *start_p = zrcp_range_start(r);
    if (end_p)
        *end_p = zrcp_range_end(r);
    return true;
}

zgcp_size_t zrcp_rx_port_range_init(zgcp_packet_buf_t *buf, const zrcp_util_range_t *dynamic_ports,
                                    const zrcp_util_range_t *static_ports,
                                    const zrcp_util_range_t *aes67_ports)
{
    if (!zgcp_set_msg_size(buf, ZRCP_RX_PORT_RANGE_SIZE))
        return 0;
    auto *m = reinterpret_cast<zrcp_rx_port_range_t *>(bytes(buf));
    store_range(&m->_dynamic, dynamic_ports);
    store_range(&m->_static, static_ports);
    store_range(&m->_aes67, aes67_ports);
    return ZRCP_RX_PORT_RANGE_SIZE;
}

bool zrcp_rx_port_range_read(const zgcp_packet_t *packet, zrcp_util_range_t *dynamic_ports,
                             zrcp_util_range_t *static_ports, zrcp_util_range_t *aes67_ports)
{
    // This message has a fixed layout without a length-prefixed body, so one size check covers all
    // three ranges.
    if (packet_size(packet) < ZRCP_RX_PORT_RANGE_SIZE)
        return false;
    const auto *m = reinterpret_cast<const zrcp_rx_port_range_t *>(packet);
    load_range(m->_dynamic, dynamic_ports);
    load_range(m->_static, static_ports);
    load_range(m->_aes67, aes67_ports);
    return true;
}

void zrcp_util_aes67_flow_info_init(zrcp_util_aes67_flow_info_t *info)
{
    if (info)
        std::memset(info, 0, sizeof *info);
}

zrcp_aes67_flow_info_t *zrcp_aes67_flow_info_write(zgcp_packet_buf_t *buf, zgcp_raw_offset_t *offset_p,
                                                   const zrcp_util_aes67_flow_info_t *info)
{
    if (!offset_p)
        return nullptr;
    // Bits outside the valid mask are dropped here and never reach the packet; a null info counts
    // as having no fields.
    const unsigned fields = info ? info->fields & ZRCP_AES67_FLOW_INFO_FIELDS_VALID : 0;
    // With nothing to write the offset becomes 0, which the reader takes as no information. The
    // NULL result is therefore not necessarily an allocation failure.
    if (!buf || fields == 0) {
        *offset_p = 0;
        return nullptr;
    }
    constexpr unsigned kShort =
        ZRCP_AES67_FLOW_INFO_FIELD__SAP_ORIGIN_ADDR | ZRCP_AES67_FLOW_INFO_FIELD__SDP_SESSION_ID;
    // One field outside the short set is enough to need the full segment: a session id alone takes
    // the short form, a session id with a payload type the full one.
    const size_t size = (fields & ~kShort) ? ZRCP_AES67_FLOW_INFO_SIZE : ZRCP_AES67_FLOW_INFO_SHORT_SIZE;
    auto *seg = reinterpret_cast<Info *>(
        zgcp_extensible_data_allocate_get(buf, size, 0, ZGCP_OFFSET_ALIGN_DWORD, offset_p));
    if (!seg)
        return nullptr;
    if (fields & ZRCP_AES67_FLOW_INFO_FIELD__SAP_ORIGIN_ADDR)
        std::memcpy(seg->sap_origin_addr_v4, &info->sap_origin_addr_v4.addr, 4);
    if (fields & ZRCP_AES67_FLOW_INFO_FIELD__SDP_SESSION_ID) {
        // The high half goes first, each half big-endian, so the reader can load both as one
        // 64-bit value: 0x0000000100000002 is stored as 1, then 2.
        kvo_store_be32(seg->sdp_session_id_hi, static_cast<uint32_t>(info->sdp_session_id >> 32));
        kvo_store_be32(seg->sdp_session_id_lo, static_cast<uint32_t>(info->sdp_session_id));
    }
    if (fields & ZRCP_AES67_FLOW_INFO_FIELD__SDP_SESSION_VERSION) {
        kvo_store_be32(seg->sdp_session_vers_hi, static_cast<uint32_t>(info->sdp_session_version >> 32));
        kvo_store_be32(seg->sdp_session_vers_lo, static_cast<uint32_t>(info->sdp_session_version));
    }
    if (fields & ZRCP_AES67_FLOW_INFO_FIELD__MEDIA_CLOCK_OFFSET)
        kvo_store_be32(seg->media_clock_offset, info->media_clock_offset);
    if (fields & ZRCP_AES67_FLOW_INFO_FIELD__PAYLOAD_TYPE)
        seg->payload_type = info->payload_type;
    kvo_store_be16(seg->fields, static_cast<uint16_t>(fields));
    return seg;
}

bool zrcp_aes67_flow_info_read(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                               zrcp_util_aes67_flow_info_t *info)
{
    if (!packet || offset == 0)
        return false;
    // Four bytes are the least that covers the segment head and the field bits; everything beyond
    // is checked field by field below.
    const auto *seg = reinterpret_cast<const Info *>(
        zgcp_extensible_data_resolve(packet, offset, 0, ZGCP_OFFSET_ALIGN_DWORD, 4));
    if (!seg)
        return false;
    if (!info)
        return true;
    // Clearing first means absent fields read as 0 and the field bits start empty, to be set one
    // at a time by the checks below.
    zrcp_util_aes67_flow_info_init(info);
    // The declared size counts 2-byte words, while the limits below are in bytes.
    const size_t len = size_t{seg->head._size} * 2;
    const unsigned claimed = kvo_load_be16(seg->fields);
    // A field is accepted only if its bit is set and the segment reaches the field's end, given by
    // need. If the session version is claimed in a 16-byte segment, 16 < 24 drops it: its bit
    // stays clear and its value 0. The bits in info thus name only fields that were really read.
    auto has = [&](unsigned bit, size_t need) {
        if (!(claimed & bit) || len < need)
            return false;
        info->fields = static_cast<uint16_t>(info->fields | bit);
        return true;
    };
    if (has(ZRCP_AES67_FLOW_INFO_FIELD__SAP_ORIGIN_ADDR, 8))
        std::memcpy(&info->sap_origin_addr_v4.addr, seg->sap_origin_addr_v4, 4);
    if (has(ZRCP_AES67_FLOW_INFO_FIELD__SDP_SESSION_ID, 16))
        info->sdp_session_id = kvo_load_be64(seg->sdp_session_id_hi);
    if (has(ZRCP_AES67_FLOW_INFO_FIELD__SDP_SESSION_VERSION, 24))
        info->sdp_session_version = kvo_load_be64(seg->sdp_session_vers_hi);
    if (has(ZRCP_AES67_FLOW_INFO_FIELD__MEDIA_CLOCK_OFFSET, 28))
        info->media_clock_offset = kvo_load_be32(seg->media_clock_offset);
    // The payload type is a single byte, but lengths come in whole words, so the limit is an even
    // number.
    if (has(ZRCP_AES67_FLOW_INFO_FIELD__PAYLOAD_TYPE, 30))
        info->payload_type = seg->payload_type;
    return true;
}

} // extern "C"
