// Receive side of one large device, filled through the rx flow answers a device would send.
// Measured, each as growth with N (BigO rows; a lookup that scanned the list per item would grow
// with the square):
//   SubscriptionLatencyEveryChannel, SlotListingEveryFlow: N rx channels and N / 2 flows of 64
//     slots (512 channels and 256 flows at the top): the subscription latency of every rx
//     channel; every slot channel of every flow listed through handles.
//   FlowListing: every flow of N (2 slots each) taken by index and released.
//   FlowQueryAnswers: a whole flow query of N flows answered, 8 flows a page (each page also
//     sends the next request over loopback): the list emptied and every record found or made.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kvo_env.h"
#include "routing.h"
#include "zgcp.h"
#include "zgcp_body.h"
#include "zrcp_head.h"
#include "zrcp_node.h"
#include "zrcp_rxbundle.h"

namespace {

constexpr uint16_t kSlots = 64;
constexpr uint16_t kFewSlots = 2;

struct Packet {
    alignas(4) zgcp_packet_buf_default_t buf;
    zgcp_packet_buf_t *b() { return zgcp_packet_buf_default_buf(&buf); }
    const zgcp_packet_t *p() { return zgcp_packet_from_buf(b()); }
};

void head(Packet &pk, uint16_t opcode, uint16_t status)
{
    zgcp_packet_buf_init(pk.b(), sizeof pk.buf.packet);
    zrcp_msg_head_init_vers(zgcp_head_from_buf(pk.b()), 0x280D, 0, opcode);
    zgcp_set_status(zgcp_head_from_buf(pk.b()), status);
}

// Flow f (from 1) maps `slots` consecutive channels from 2f - 1 on, channel k of them to slot
// k + 1.
bool add_flow(Packet &pk, uint16_t f, uint16_t channels, uint16_t slots)
{
    zrcp_channel_format_t fmt;
    zrcp_channel_format_init(&fmt);
    zrcp_channel_format_set_rate(&fmt, 48000);
    zrcp_channel_format_set_encoding(&fmt, 24);
    zrcp_280_rx_bundle_t *r = zrcp_280_rx_bundles_alloc(pk.b(), f, &fmt, 0, slots);
    if (!r)
        return false;
    zrcp_280_rx_bundle_set_flags(r, ZRCP_RX_BUNDLE_FLAG_MAP_28 | ZRCP_RX_BUNDLE_FLAG_SAVE);
    zrcp_280_rx_bundle_set_latency_ns(r, 1000000u + f);
    uint8_t scratch[64] = {};
    zrcp_util_rx_add_channel_map_t map{};
    map.data = &r->channels;
    map.p = pk.b();
    map.map.map = scratch;
    map.map.len = sizeof scratch;
    const uint16_t first = static_cast<uint16_t>((2 * (f - 1)) % channels + 1);
    std::vector<uint16_t> ids;
    for (uint16_t k = 0; k < slots; ++k)
        ids.push_back(static_cast<uint16_t>((first - 1 + k) % channels + 1));
    std::vector<std::pair<uint16_t, uint8_t>> sorted;
    for (uint16_t k = 0; k < slots; ++k)
        sorted.emplace_back(ids[k], static_cast<uint8_t>(k + 1));
    std::sort(sorted.begin(), sorted.end());
    for (auto [id, slot] : sorted) {
        if (!zrcp_util_rx_add_channel_map__add_chan(&map, id, slot))
            return false;
    }
    return zrcp_util_rx_add_channel_map__finish(&map);
}

struct Device {
    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
    kvo_sockaddr_t from;
    uint16_t flows;
    // The answer pages of a whole flow query, built once.
    std::vector<Packet> pages;

    Device(uint16_t channels, uint16_t flows, uint16_t slots) : flows(flows)
    {
        kvo_env_new(KVO_ENV_ADOPT_LOG, &env);
        zr_devices_new(env, &devices);
        zr_devices_set_num_handles(devices, 1024);
        uint32_t host = htonl(INADDR_LOOPBACK);
        uint16_t port = 4440;
        zr_device_open_addresses_ports(devices, 1, &host, &port, &device);
        kvo_sockaddr_init(&from, KVO_AF_INET, "127.0.0.1", port);
        tarvo_request_id_t id = nullptr;
        zr_device_query_capabilities(device, nullptr, &id);
        Packet pk;
        for (uint16_t op : {0x1000, 0x1102, 0x1002}) {
            head(pk, op, ZGCP_Success);
            if (op == 0x1000)
                zrcp_node_query_response_init(pk.b(), 0, channels, 0, 0, slots, 0, flows, 0, 0, 1, 0x00f9, 0);
            if (op == 0x1002)
                zgcp_offset_allocate_data(pk.b(), 6, ZGCP_OFFSET_ALIGN_BYTE, "bench");
            zr_device_handle_socket_response(device, id, &from, pk.p());
        }
        for (uint16_t f = 1; f <= flows;) {
            Packet &page = pages.emplace_back();
            head(page, ZRCP_OP_RX_bundle_query, ZGCP_Success);
            zgcp_array_msg_buffer_init(page.b(), 8, 2);
            uint16_t in_page = 0;
            while (f <= flows && in_page < 8 && add_flow(page, f, channels, slots)) {
                ++f;
                ++in_page;
            }
            if (in_page == 0)
                break;
            if (f <= flows)
                zgcp_set_status(zgcp_head_from_buf(page.b()), 0x8112);
        }
        fill();
    }
    ~Device()
    {
        zr_device_close(device);
        zr_devices_delete(devices);
        kvo_env_delete(env);
    }
    // A whole flow query answered page by page; true when the list holds every flow.
    bool fill()
    {
        zr_device_mark_component_stale(device, ZR_DEVICE_COMPONENT_RXFLOWS);
        tarvo_request_id_t id = nullptr;
        zr_device_update_rxflows(device, nullptr, &id);
        for (Packet &page : pages) {
            if (!id)
                return false;
            zr_device_handle_socket_response(device, id, &from, page.p());
        }
        return zr_rxflows_num_flows(zr_device_get_rxflows(device)) == flows;
    }
};

void BM_SubscriptionLatencyEveryChannel(benchmark::State &state)
{
    const auto channels = static_cast<uint16_t>(state.range(0));
    Device d(channels, channels / 2, kSlots);
    if (zr_rxflows_num_flows(zr_device_get_rxflows(d.device)) != channels / 2) {
        state.SkipWithError("flows not filled");
        return;
    }
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint16_t i = 0; i < channels; ++i)
            sum += zr_rxchannel_get_subscription_latency_us(zr_device_rxchannel_at_index(d.device, i));
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(channels);
}

void BM_SlotListingEveryFlow(benchmark::State &state)
{
    const auto channels = static_cast<uint16_t>(state.range(0));
    Device d(channels, channels / 2, kSlots);
    zr_rxflows_t *list = zr_device_get_rxflows(d.device);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint16_t i = 0; i < zr_rxflows_num_flows(list); ++i) {
            zr_rxflow_t *h = nullptr;
            if (zr_rxflows_flow_at_index(list, i, &h) != KVO_SUCCESS)
                break;
            uint16_t slots = 0;
            zr_rxflow_num_slots(h, &slots);
            for (uint16_t s = 0; s < slots; ++s) {
                uint16_t n = 0;
                zr_rxflow_num_slot_channels(h, s, &n);
                for (uint16_t k = 0; k < n; ++k) {
                    zr_rxchannel_t *c = nullptr;
                    zr_rxflow_slot_channel_at_index(h, s, k, &c);
                    sum += reinterpret_cast<uintptr_t>(c);
                }
            }
            zr_rxflow_release(&h);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(channels);
}

void BM_FlowListing(benchmark::State &state)
{
    const auto flows = static_cast<uint16_t>(state.range(0));
    Device d(64, flows, kFewSlots);
    zr_rxflows_t *list = zr_device_get_rxflows(d.device);
    if (zr_rxflows_num_flows(list) != flows) {
        state.SkipWithError("flows not filled");
        return;
    }
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint16_t i = 0; i < flows; ++i) {
            zr_rxflow_t *h = nullptr;
            if (zr_rxflows_flow_at_index(list, i, &h) != KVO_SUCCESS)
                break;
            tarvo_id_t id = 0;
            zr_rxflow_get_id(h, &id);
            sum += id;
            zr_rxflow_release(&h);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(flows);
}

void BM_FlowQueryAnswers(benchmark::State &state)
{
    const auto flows = static_cast<uint16_t>(state.range(0));
    Device d(64, flows, kFewSlots);
    for (auto _ : state) {
        if (!d.fill()) {
            state.SkipWithError("flows not filled");
            return;
        }
    }
    state.SetComplexityN(flows);
}

BENCHMARK(BM_SubscriptionLatencyEveryChannel)->RangeMultiplier(2)->Range(128, 512)->Complexity(benchmark::oN);
BENCHMARK(BM_SlotListingEveryFlow)->RangeMultiplier(2)->Range(128, 512)->Complexity(benchmark::oN);
BENCHMARK(BM_FlowListing)->RangeMultiplier(2)->Range(256, 4096)->Complexity(benchmark::oN);
BENCHMARK(BM_FlowQueryAnswers)->RangeMultiplier(2)->Range(256, 4096)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
