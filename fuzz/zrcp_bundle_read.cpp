// Every reader of receive-flow lists (2.0.4 and 2.8.0 records, maps, slices, status segments,
// AES67 information) over one arbitrary received packet, in memory of exactly its stated
// length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zrcp_rxbundle.h"

namespace {

// Stores to a volatile must be kept, so the reads that feed them cannot be optimised away.
volatile uint8_t g_sink;

// Accepts null and then reads nothing, so callers can pass a reader's result straight in.
void touch(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; b && i < n; ++i)
        g_sink = b[i];
}

// The length comes from the address's own _size field, so a record whose stated size runs past the
// packet is caught here.
void touch_addr(const zrcp_sockaddr_t *sa)
{
    if (sa)
        touch(sa, sa->_size);
}

// info is taken by reference because callers fill it in the same call expression. Its fields are
// read only in the body, after the reader has run, and only if that reader succeeded.
void read_aes67(bool ok, const zrcp_util_aes67_flow_info_t &info)
{
    if (ok)
        g_sink = static_cast<uint8_t>(info.fields + info.sdp_session_id + info.payload_type);
}

void read_204(const zgcp_packet_t *p, const zrcp_204_rx_bundle_t *r)
{
    touch(r, ZRCP_204_RX_BUNDLE_MIN_SIZE);
    const unsigned naddr = zrcp_204_rx_bundle_naddr(r);
    const unsigned nchan = zrcp_204_rx_bundle_nchan(r);
    // The width counts 16-bit words, so a width of 2 means a map of 4 bytes with bits for 32
    // channels.
    const uint16_t width = zrcp_204_rx_bundle_map_width(r);
    // One past each count, and a few far beyond, to reach slots the packet does not hold.
    for (unsigned i = 0; i <= naddr && i < 64; ++i)
        touch_addr(zrcp_204_rx_bundle_addr(r, p, i));
    // Reaches the last address even when the count is above the loop's cap; the test keeps 0 - 1
    // from wrapping to a huge index.
    touch_addr(zrcp_204_rx_bundle_addr(r, p, naddr > 0 ? naddr - 1 : 0));
    for (unsigned i = 0; i <= nchan && i < 64; ++i) {
        const zrcp_rx_channel_map_t *m = zrcp_204_rx_bundle_chan_map(r, p, i);
        if (!m)
            continue;
        touch(m, size_t{width} * 2);
        // Runs past both ends of the map: for a width of 2, c goes from 0 to 33.
        for (uint32_t c = 0; c <= uint32_t{width} * 16 + 1 && c < 2048; ++c)
            g_sink = zrcp_rx_channel_map_has_chan(m, width, static_cast<zrcp_id_t>(c));
    }
    if (nchan > 0)
        touch(zrcp_204_rx_bundle_chan_map(r, p, nchan - 1), size_t{width} * 2);
    const zrcp_rx_bundle_status_t *s = zrcp_rx_bundle_status(r, p);
    // A record may have no status that can be read, and the remaining readers all need one.
    if (!s)
        return;
    touch(s, ZRCP_RX_BUNDLE_STATUS_MIN_SIZE);
    // The sum has no meaning; it only makes every accessor run and its result count.
    g_sink =
        static_cast<uint8_t>(zrcp_rx_bundle_status_sub(s) + zrcp_rx_bundle_status_receiving(s) +
                             zrcp_rx_bundle_status_latency_ns(s) + zrcp_rx_bundle_status_flow_class(s, p));
    zrcp_util_aes67_flow_info_t info;
    read_aes67(zrcp_rx_bundle_status_aes67(s, p, &info), info);
}

void read_280(const zgcp_packet_t *p, const zrcp_280_rx_bundle_t *r)
{
    touch(r, ZRCP_280_RX_BUNDLE_SIZE);
    g_sink = static_cast<uint8_t>(zrcp_280_rx_bundle_id(r) + zrcp_280_rx_bundle_naddr(r) +
                                  zrcp_280_rx_bundle_nslots(r) + zrcp_280_rx_bundle_latency_ns(r) +
                                  zrcp_280_rx_bundle_field_flags(r) + zrcp_280_rx_bundle_sub(r) +
                                  zrcp_280_rx_bundle_receiving(r) + zrcp_280_rx_bundle_flow_class(r));
    // Asks for three addresses whatever the record's own count says, leaving it to the reader to
    // return null for those it lacks.
    for (unsigned i = 0; i < 3; ++i)
        touch_addr(zrcp_280_rx_bundle_addr(r, p, i));
    zrcp_util_aes67_flow_info_t info;
    read_aes67(zrcp_280_rx_bundle_aes67(r, p, &info), info);
    uint32_t steps = 0;
    for (const zrcp_280_rx_channel_map_t *s = zrcp_280_rx_bundle_channel_map(r, p); s;
         s = zrcp_280_rx_next_channel_map(s, p)) {
        // Slices only move on through the packet, so a walk can never take more steps than
        // the packet has bytes.
        if (++steps > zgcp_size(&p->head))
            __builtin_trap();
        const uint16_t n = zrcp_280_rx_channel_map_nchan(s);
        // Covers the slice's head and its n slot bytes directly, while the loop below also asks
        // the accessor for one slot past the end.
        touch(s, ZRCP_280_RX_CHANNEL_MAP_HEAD_SIZE + n);
        for (unsigned i = 0; i <= n; ++i)
            g_sink = zrcp_280_rx_channel_map_slot(s, i);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < ZGCP_HEAD_SIZE)
        return 0;
    std::vector<uint8_t> mem(data, data + size);
    // The stated size must be checked before it is used below, so that the resize can only shrink
    // the buffer.
    if (!zgcp_verify_size(reinterpret_cast<const zgcp_head_t *>(mem.data()), mem.size()))
        return 0;
    mem.resize(zgcp_size(reinterpret_cast<const zgcp_head_t *>(mem.data())));
    mem.shrink_to_fit();
    // Taken only now, because shrink_to_fit may move the bytes.
    const auto *p = reinterpret_cast<const zgcp_packet_t *>(mem.data());

    // The verdicts do not gate what follows: the readers must also cope with packets that
    // validation rejects.
    g_sink = static_cast<uint8_t>(zrcp_rx_bundles_validate(p) + zrcp_204_rx_bundles_validate(p));
    const unsigned n = zgcp_array_msg_count(p);
    // Goes one past the count, so the index check of each lookup is exercised too.
    for (unsigned i = 0; i <= n; ++i) {
        zrcp_rx_bundle_compat_t c;
        const unsigned kind = zrcp_rx_bundles_get_at_index(p, i, &c);
        // The kind tells which pointer in c may be used; for other values neither is touched.
        if (kind == 1)
            read_204(p, c.v2_0);
        else if (kind == 2)
            read_280(p, c.v2_8);
        // Both typed lookups are tried whatever the kind was, so a record can also be read through
        // the other layout if its lookup allows it.
        if (const zrcp_204_rx_bundle_t *r = zrcp_204_rx_bundles_at_index(p, i))
            read_204(p, r);
        if (const zrcp_280_rx_bundle_t *r = zrcp_280_rx_bundles_at_index(p, i))
            read_280(p, r);
    }
    return 0;
}
