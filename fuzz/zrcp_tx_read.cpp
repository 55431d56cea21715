// Every reader of transmit messages (channel, alias and level entries, transmit bundles with
// their status segment, SDP records) over one arbitrary received packet, in memory of exactly
// its stated length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zrcp_txbundle.h"
#include "zrcp_txchannel.h"

namespace {

// Reads one packet as each kind of transmit message in turn, whatever its opcode says. The entry
// point trims the packet to its stated length, then tries every index as a channel, alias, level,
// bundle and SDP entry; bundles go on to read_bundle for their addresses, channels and status
// segment. Entries, formats and strings are read byte by byte into this volatile sink, so a
// pointer that leaves the packet becomes a real access that a memory checker can report.
volatile uint8_t g_sink;

void touch(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; b && i < n; ++i)
        g_sink = b[i];
}

void touch_str(const char *s)
{
    if (s)
        touch(s, std::strlen(s) + 1);
}

void read_bundle(const zgcp_packet_t *p, const zrcp_204_tx_bundle_t *r)
{
    // Any bundle entry handed out must have at least this many bytes inside the packet, before its
    // counts are used.
    touch(r, ZRCP_204_TX_BUNDLE_MIN_SIZE);
    const unsigned naddr = zrcp_204_tx_bundle_naddr(r), nchan = zrcp_204_tx_bundle_nchan(r);
    // The count comes from the packet, so 64 caps the work. Below the cap the loop goes one past
    // the count: 2 addresses give indexes 0, 1 and 2.
    for (unsigned i = 0; i <= naddr && i < 64; ++i)
        if (const zrcp_sockaddr_t *sa = zrcp_204_tx_bundle_addr(r, p, i))
            touch(sa, sa->_size);
    for (unsigned i = 0; i <= nchan && i < 64; ++i)
        g_sink = static_cast<uint8_t>(zrcp_204_tx_bundle_channel(r, p, i));
    const zrcp_tx_bundle_status_t *s = zrcp_tx_bundle_status(r, p);
    if (!s)
        return;
    // The segment's _size is in 16-bit units, while the address _size above is already in bytes.
    touch(s, size_t{s->_head._size} * 2);
    g_sink = static_cast<uint8_t>(zrcp_tx_bundle_status_active(s) + zrcp_tx_bundle_status_fpp(s) +
                                  zrcp_tx_bundle_status_latency_ns(s) + zrcp_tx_bundle_status_flow_class(s));
    touch_str(zrcp_tx_bundle_status_dest_router(s, p));
    touch_str(zrcp_tx_bundle_status_dest_bundle(s, p));
    touch_str(zrcp_tx_bundle_status_flow_label(s, p));
    zrcp_util_aes67_flow_info_t info;
    // info is read only after the reader reports that it filled it.
    if (zrcp_tx_bundle_status_aes67(s, p, &info))
        g_sink = static_cast<uint8_t>(info.fields + info.media_clock_offset);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < ZGCP_HEAD_SIZE)
        return 0;
    std::vector<uint8_t> mem(data, data + size);
    if (!zgcp_verify_size(reinterpret_cast<const zgcp_head_t *>(mem.data()), mem.size()))
        return 0;
    mem.resize(zgcp_size(reinterpret_cast<const zgcp_head_t *>(mem.data())));
    mem.shrink_to_fit();
    const auto *p = reinterpret_cast<const zgcp_packet_t *>(mem.data());

    // The result doesn't gate anything: aliases are read below even if validation refuses them.
    g_sink = zrcp_tx_aliases_validate(p);
    const unsigned n = zgcp_array_msg_count(p);
    for (unsigned i = 0; i <= n; ++i) {
        if (const zrcp_204_tx_channel_t *c = zrcp_204_tx_channels_at_index(p, i)) {
            g_sink = static_cast<uint8_t>(zrcp_204_tx_channel_id(c) + zrcp_204_tx_channel_flags(c));
            // The length to read comes from the record itself, so a record that overstates its
            // size is caught here.
            if (const zrcp_channel_format_t *f = zrcp_204_tx_channel_format(c, p))
                touch(f, zrcp_channel_format_record_size(f));
            touch_str(zrcp_204_tx_channel_label(c, p));
        }
        if (const zrcp_tx_alias_t *a = zrcp_tx_aliases_at_index(p, i)) {
            g_sink = static_cast<uint8_t>(zrcp_tx_alias_id(a) + zrcp_tx_alias_channel_id(a));
            touch_str(zrcp_tx_alias_label(a, p));
        }
        if (const zrcp_tx_channel_dbu_t *d = zrcp_tx_channel_dbu_at_index(p, i))
            g_sink = static_cast<uint8_t>(zrcp_tx_channel_dbu_level(d) + zrcp_range_start(&d->_chans));
        if (const zrcp_204_tx_bundle_t *r = zrcp_204_tx_bundles_at_index(p, i))
            read_bundle(p, r);
        if (const zrcp_tx_bundle_sdp_t *e = zrcp_tx_bundles_sdp_at_index(p, i)) {
            g_sink = static_cast<uint8_t>(zrcp_tx_bundle_sdp_id(e));
            touch_str(zrcp_tx_bundle_sdp_text(e, p));
        }
    }
    return 0;
}
