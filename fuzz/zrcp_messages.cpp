// Every reader of routing-control heads, ranges, node, AES67 and receive channel messages over
// one arbitrary received packet. The first 4 input bytes pick an offset, a lower bound and an
// id limit; the rest is the packet, in memory of exactly its stated length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zrcp.h"

namespace {

// Runs one packet through four groups of readers without looking at its opcode, so each reader
// also meets messages meant for others. The entry point splits off the control bytes, cuts the
// packet to its stated length and calls the groups in turn; they share nothing but this sink.
// Returned strings and status bytes are read to their end, and numbers are merely stored. There
// are no explicit checks: a wrong pointer shows up as a bad memory access, best caught under a
// memory checker.
volatile uint8_t g_sink;

// Each store to the volatile sink forces a real load of b[i]. A null p skips the loop whatever n
// is.
void touch(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; b && i < n; ++i)
        g_sink = b[i];
}

// strlen already runs to the terminator, so a string with no zero byte inside the packet is read
// past its end here. The extra 1 covers the terminator itself: "AB" touches 3 bytes.
void touch_str(const char *s)
{
    if (s)
        touch(s, std::strlen(s) + 1);
}

void read_format(const zgcp_packet_t *packet, const zrcp_channel_format_t *f)
{
    if (!f)
        return;
    g_sink = static_cast<uint8_t>(zrcp_channel_format_rate(f) + zrcp_channel_format_encoding(f) +
                                  zrcp_channel_format_native_encoding(f) + zrcp_channel_format_pcm_native(f) +
                                  zrcp_channel_format_pcm_map(f) + zrcp_channel_format_is_valid(packet, f));
    // The <= asks for one index past the count on purpose, to try the out-of-range answer: a count
    // of 2 gives indexes 0, 1 and 2. The other counted loops here do the same.
    for (unsigned i = 0; i <= zrcp_channel_format_encoding_count(f); ++i)
        g_sink = static_cast<uint8_t>(zrcp_channel_format_encoding_at_index(f, i));
}

void read_sockaddr(const zrcp_sockaddr_t *sa)
{
    if (!sa)
        return;
    char text[ZRCP_SOCKADDR6_STR_BUFLEN];
    size_t len = sizeof text;
    touch_str(zrcp_sockaddr_to_string(sa, text, &len));
    len = 7;
    touch_str(zrcp_sockaddr_addr_to_string(sa, text, &len));
    g_sink = static_cast<uint8_t>(zrcp_sockaddr_port_raw(sa) + zrcp_sockaddr_inaddr_raw(sa) +
                                  zrcp_sockaddr_is_zero_addr(sa) + zrcp_sockaddr_is_multicast(sa) +
                                  zrcp_sockaddr_equal(sa, sa) + zrcp_sockaddr_equal_addr(sa, sa));
}

void read_head_and_ranges(const zgcp_packet_t *p, zgcp_raw_offset_t off, uint16_t max_id)
{
    touch_str(zrcp_opcode_to_string(zgcp_opcode(&p->head)));
    touch_str(zrcp_status_to_string(zgcp_status(&p->head)));
    // The verdict is only stored. The ranges below are read even from a packet that fails
    // validation.
    g_sink = static_cast<uint8_t>(zrcp_query_range_validate(p));
    // Kept across the loop, so each range is merged into the result of those before it.
    zrcp_util_range_t merged{0, 0};
    for (unsigned i = 0; i <= zrcp_query_range_count(p); ++i) {
        const zrcp_range_t *r = zrcp_query_range_at_index(p, i);
        zrcp_util_range_t out;
        // Called before the null test, so it also runs when there is no range at this index.
        g_sink = static_cast<uint8_t>(zrcp_util_normalise_range(r, &out, max_id));
        if (r)
            g_sink = zrcp_util_range_merge(&merged, zrcp_range_start(r), zrcp_range_end(r));
    }
    // The offset comes straight from the input and may be odd, inside the header or past the end;
    // both resolvers have to refuse what doesn't fit.
    read_format(p, zrcp_channel_format_resolve(p, off, 0));
    read_sockaddr(zrcp_sockaddr_resolve(p, off, 0));
}

void read_node(const zgcp_packet_t *p, uint32_t lower)
{
    // The sum has no meaning. It gets each query called and its result used in a single store.
    g_sink = static_cast<uint8_t>(
        zrcp_node_query_flags(p) + zrcp_node_query_tx_channels(p) + zrcp_node_query_rx_channels(p) +
        zrcp_node_query_tx_aliases(p) + zrcp_node_query_tx_slots(p) + zrcp_node_query_rx_slots(p) +
        zrcp_node_query_tx_max_bund(p) + zrcp_node_query_rx_max_bund(p) + zrcp_node_query_tx_max_aliases(p) +
        zrcp_node_query_tx_max_chan_aliases(p) + zrcp_node_query_intfs(p) + zrcp_node_query_status(p) +
        zrcp_node_query_per_rxflow_error_flags(p) + zrcp_node_query_per_rxflow_error_fields(p) +
        zrcp_node_query_max_display_group_id(p));
    touch_str(zrcp_node_relabel_req_label(p));

    for (unsigned i = 0; i <= zrcp_addr_query_resp_count(p); ++i)
        read_sockaddr(zrcp_addr_query_resp_addr(p, i));

    // Each segment is looked up with a lower bound of 0 and again with one from the input, 0 to
    // 255. The result goes to the getters without a null test, so they also run for a segment that
    // was not found.
    for (uint32_t lb : {uint32_t{0}, lower}) {
        const auto *n = zrcp_identity_query_response_name_segment(p, lb);
        touch_str(zrcp_identity_query_response_name_name(p, n));
        touch_str(zrcp_identity_query_response_name_default(p, n));
        touch_str(zrcp_identity_query_response_name_advertised(p, n));
        touch_str(zrcp_identity_query_response_name_domain(p, n));
        const auto *v = zrcp_identity_query_response_version_segment(p, lb);
        g_sink = static_cast<uint8_t>(zrcp_identity_query_response_version_router(v) +
                                      zrcp_identity_query_response_version_zrcp_native(v) +
                                      zrcp_identity_query_response_version_zrcp_min(v) +
                                      zrcp_identity_query_response_version_zbcp_native(v) +
                                      zrcp_identity_query_response_version_zbcp_min(v));
        for (int t = ZRCP_IDENTITY_TEXT_ROUTER_INFO; t <= ZRCP_IDENTITY_TEXT_BUILD_ID; t += 2)
            touch_str(zrcp_identity_query_response_text(p, static_cast<zrcp_identity_text_t>(t), lb));
    }

    uint16_t ids[4];
    // Both counts start at 4, the capacity of ids. The two lists share that array, which is fine
    // because its contents are not used afterwards.
    uint16_t ntx = 4, nrx = 4;
    g_sink = static_cast<uint8_t>(zrcp_reload_defaults_response_parse(p, &ntx, ids, &nrx, ids));
    zrcp_util_soft_limit_t limits;
    g_sink = zrcp_soft_limits_from_packet(p, &limits);
}

void read_aes67(const zgcp_packet_t *p, zgcp_raw_offset_t off)
{
    uint32_t v = 0;
    uint16_t lo = 0, hi = 0;
    g_sink =
        zrcp_aes67_flags(p, &v) + zrcp_tx_aes67_peer_detect(p, &v) + zrcp_rx_aes67_unicast_ports(p, &lo, &hi);
    zrcp_util_range_t a, b, c;
    g_sink = zrcp_rx_port_range_read(p, &a, &b, &c);
    zrcp_util_aes67_flow_info_t info;
    g_sink = zrcp_aes67_flow_info_read(p, off, &info);
}

void read_rx_channels(const zgcp_packet_t *p)
{
    // One count serves all four entry kinds below, though a packet carries at most one of them by
    // design of its opcode. Each lookup has to decide for itself whether index i is valid for its
    // kind.
    const unsigned count = zgcp_array_msg_count(p);
    for (unsigned i = 0; i <= count; ++i) {
        if (const zrcp_204_rx_channel_t *e = zrcp_204_rx_channels_at_index(p, i)) {
            g_sink = static_cast<uint8_t>(
                zrcp_204_rx_channel_id(e) + zrcp_204_rx_channel_flags(e) + zrcp_204_rx_channel_status(e) +
                zrcp_204_rx_channel_connections_supported(e) + zrcp_204_rx_channel_connections_active(e));
            read_format(p, zrcp_204_rx_channel_format(e, p));
            touch_str(zrcp_204_rx_channel_label(e, p));
            touch_str(zrcp_204_rx_channel_sub_channel(e, p));
            touch_str(zrcp_204_rx_channel_sub_host(e, p));
            const zrcp_rx_status_t *st = zrcp_204_rx_channel_connection_status(e, p);
            // Counts up to the highest set bit, not the number of set bits, because status bytes
            // are indexed by connection bit. A mask of 5 (binary 101) goes 5, 2, 1 and gives 3, so
            // the byte for the unset middle bit is read too.
            unsigned bits = 0;
            for (uint8_t m = zrcp_204_rx_channel_connections_supported(e); m;
                 m = static_cast<uint8_t>(m >> 1))
                ++bits;
            if (st)
                touch(st, bits);
            // The supported mask has 8 bits, so 8 and 9 are interfaces that it can't describe.
            for (unsigned intf = 0; intf < 10; ++intf)
                g_sink = zrcp_204_rx_channel_connection_status_for_intf(e, p, intf);
            // Both outputs stay unread, since the calls may leave them unset when the entry has no
            // such value.
            int16_t dbu;
            zrcp_id_t phys;
            g_sink = zrcp_rx_channel_dbu(e, p, &dbu) + zrcp_rx_channel_physical_id(e, p, &phys);
        }
        if (const zrcp_204_rx_subscription_t *s = zrcp_204_rx_sub_req_at_index(p, i)) {
            g_sink = static_cast<uint8_t>(zrcp_204_rx_subscription_id(s));
            touch_str(zrcp_204_rx_subscription_channel(s, p));
            touch_str(zrcp_204_rx_subscription_host(s, p));
        }
        if (const zrcp_channel_label_t *l = zrcp_204_rx_relabel_at_index(p, i)) {
            g_sink = static_cast<uint8_t>(zrcp_channel_label_id(l));
            touch_str(zrcp_channel_label_label(l, p));
        }
        if (const zrcp_rx_channel_status_t *s = zrcp_rx_channel_status_at_index(p, i)) {
            g_sink = static_cast<uint8_t>(zrcp_rx_channel_status_id(s) + zrcp_rx_channel_status_status(s) +
                                          zrcp_rx_channel_status_physical_id(s));
            for (unsigned intf = 0; intf < 10; ++intf)
                g_sink = zrcp_rx_channel_status_connection_status_for_intf(s, p, intf);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 + ZGCP_HEAD_SIZE)
        return 0;
    zgcp_raw_offset_t off;
    // Copied byte for byte, with no swap, because data carries no alignment promise for a wider
    // type.
    std::memcpy(&off, data, sizeof off);
    const uint32_t lower = data[2];
    // Tripling spreads the limit over 0 to 765 in steps of 3, so ids above 255 are reached as
    // well.
    const uint16_t max_id = static_cast<uint16_t>(data[3] * 3);
    std::vector<uint8_t> mem(data + 4, data + size);
    // Has to pass before the resize: with a stated length above the real one, resize would append
    // zero bytes and the readers would see data that never arrived.
    if (!zgcp_verify_size(reinterpret_cast<const zgcp_head_t *>(mem.data()), mem.size()))
        return 0;
    mem.resize(zgcp_size(reinterpret_cast<const zgcp_head_t *>(mem.data())));
    mem.shrink_to_fit();
    const auto *packet = reinterpret_cast<const zgcp_packet_t *>(mem.data());

    read_head_and_ranges(packet, off, max_id);
    read_node(packet, lower);
    read_aes67(packet, off);
    read_rx_channels(packet);
    return 0;
}
