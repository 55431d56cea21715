// Every reader of receive-template messages (flow list, unattached channel lists, template
// flows read into a routing-model flow) over one arbitrary received packet, in memory of
// exactly its stated length. The first input byte sets the read limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zrcp_rxtemplate.h"

namespace {

volatile uint8_t g_sink;

constexpr unsigned kChans = 16;

void check_steps(uint32_t &steps, const zgcp_packet_t *p)
{
    // Each link moves strictly on in one direction, so no walk outlasts the packet's bytes.
    if (++steps > zgcp_size(&p->head))
        __builtin_trap();
}

void read_chans_out(const zrcp_zrm_rx_chans_t *c)
{
    const zrcp_zrm_rx_channel_t *ch = c->chan;
    for (unsigned i = 0; i < c->n; ++i)
        g_sink = static_cast<uint8_t>(ch[i].chan_id + ch[i].slot_id + ch[i].status + std::strlen(ch[i].sub));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 + ZGCP_HEAD_SIZE)
        return 0;
    const zrcp_zrm_rxflow_limits_t limits{64, static_cast<uint16_t>(data[0] & 7)};
    std::vector<uint8_t> mem(data + 1, data + size);
    if (!zgcp_verify_size(reinterpret_cast<const zgcp_head_t *>(mem.data()), mem.size()))
        return 0;
    mem.resize(zgcp_size(reinterpret_cast<const zgcp_head_t *>(mem.data())));
    mem.shrink_to_fit();
    const auto *p = reinterpret_cast<const zgcp_packet_t *>(mem.data());

    static zrm_rxflow_memory_t *flow_mem = zrm_rxflow_memory_new(4, 3, 64);
    static auto *chans = static_cast<zrcp_zrm_rx_chans_t *>(std::calloc(1, ZRCP_ZRM_RX_CHANS_SIZE(kChans)));
    if (!flow_mem || !chans)
        return 0;
    zrm_rxflow_t *flow = &flow_mem->flow;

    uint32_t steps = 0;
    for (const zrcp_rx_template_flow_t *t = zrcp_rx_template_next_flow(p, nullptr); t;
         t = zrcp_rx_template_next_flow(p, t)) {
        check_steps(steps, p);
        chans->n = kChans;
        if (zrcp_rx_template_read_flow(p, t, flow, &limits, chans) == KVO_SUCCESS) {
            read_chans_out(chans);
            g_sink =
                static_cast<uint8_t>(std::strlen(flow->tx_device) + std::strlen(flow->tx_flow) +
                                     std::strlen(flow->r.identity.configured_name) + flow->num_interfaces);
            for (uint16_t i = 0; i < flow->num_interfaces; ++i)
                g_sink = static_cast<uint8_t>(flow->interfaces[i]->status + flow->interfaces[i]->address.len);
        }
    }
    steps = 0;
    for (const zrcp_rx_template_channels_t *l = zrcp_rx_template_next_chans(p, nullptr); l;
         l = zrcp_rx_template_next_chans(p, l)) {
        check_steps(steps, p);
        chans->n = kChans;
        if (zrcp_rx_template_read_chans(p, l, chans) == KVO_SUCCESS)
            read_chans_out(chans);
    }
    return 0;
}
