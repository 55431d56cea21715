// Conmon channel receive path: datagrams on 127.0.0.1, half of them duplicates (each message
// sent twice), read by a REMOTE_ANYCAST channel (size checks, network lookup, direction check,
// duplicate window of 32 entries, copy into the callback's message) beside a bare loop that only
// receives the same datagrams with their destination information into a buffer. Both sides read
// every datagram and count them; sending the batch is not timed. Read the ratio of the rows for
// the same count, and the time per datagram as the count grows (BigO).
//
// Domain path queue: N control messages queued for an unresolved device, then the device record
// and one pass that sends them all through the instance (captured by a test domain source).
// Read the time per message as N grows.

#include "../brenna_core/lookup/tests/support/zdm_peer.h"
#include "conmon_channel.h"
#include "conmon_client.h"
#include "kvo_socket.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

extern "C" kvo_error_t conmon_client_pre_connect(conmon_client_t *client);

namespace {

constexpr int kBatch = 100; // datagrams in flight at once, well inside the receive buffer

uint64_t g_delivered = 0;

void on_message(conmon_channel_t *, const conmon_message_t *, void *)
{
    ++g_delivered;
}

std::vector<uint8_t> datagram(uint16_t seqnum)
{
    std::vector<uint8_t> m(24 + 40, 0x5A);
    m[0] = m[1] = 0xFF;
    m[2] = 0;
    m[3] = uint8_t(m.size());
    m[4] = uint8_t(seqnum >> 8);
    m[5] = uint8_t(seqnum);
    m[6] = 0;
    m[7] = 9;
    return m;
}

struct ChannelFixture {
    ChannelFixture()
    {
        kvo_interface_get_loopback(&ifaces[0]);
        ifaces[1] = ifaces[0];
        networks.num_networks = 2;
        for (auto &n : networks.networks) {
            n.interface_index = ifaces[0].index;
            n.is_up = 1;
            n.ip_address = htonl(INADDR_LOOPBACK);
        }
        channel = conmon_channel_new(CONMON_CHANNEL_TYPE_METERING, nullptr, ifaces, &networks);
        conmon_channel_initialise_remote_unicast(channel, 0, nullptr, nullptr);
        conmon_channel_set_message_callback(channel, on_message, nullptr);
        conmon_channel_set_max_packets_per_process(channel, 2 * kBatch);
        kvo_sockaddr_init(&to, KVO_AF_INET, "127.0.0.1", conmon_channel_get_unicast_port(channel));
        kvo_socket_init_datagram(&sender, KVO_AF_INET);
        kvo_sockaddr_t any{};
        kvo_sockaddr_init(&any, KVO_AF_INET, "127.0.0.1", 0);
        kvo_socket_bind_datagram(&bare, &any);
        kvo_socket_get_name(bare, &bare_addr);
        kvo_socket_set_recv_destination(bare, 1);
        kvo_socket_set_blocking(bare, 0);
    }
    ~ChannelFixture()
    {
        conmon_channel_delete(channel);
        kvo_socket_close(&sender);
        kvo_socket_close(&bare);
    }
    // One batch: kBatch / 2 messages, each sent twice.
    void send_batch(const kvo_sockaddr_t &dest, uint16_t &seq)
    {
        for (int i = 0; i < kBatch / 2; ++i, ++seq) {
            const auto m = datagram(seq);
            for (int twice = 0; twice < 2; ++twice) {
                size_t len = m.size();
                kvo_socket_sendto(sender, m.data(), &len, &dest);
            }
        }
    }

    kvo_interface_t ifaces[2]{};
    conmon_networks_t networks{};
    conmon_channel_t *channel = nullptr;
    kvo_sockaddr_t to{};
    kvo_socket_t sender = KVO_SOCKET_INVALID;
    kvo_socket_t bare = KVO_SOCKET_INVALID;
    kvo_sockaddr_t bare_addr{};
};

void BM_ChannelReceive(benchmark::State &state)
{
    ChannelFixture f;
    const int total = int(state.range(0));
    uint16_t seq = 0;
    g_delivered = 0;
    for (auto _ : state) {
        for (int done = 0; done < total; done += kBatch) {
            state.PauseTiming();
            f.send_batch(f.to, seq);
            state.ResumeTiming();
            conmon_channel_process(f.channel);
        }
    }
    if (g_delivered != uint64_t(state.iterations()) * uint64_t(total / 2))
        state.SkipWithError("not every new message was delivered once");
    state.SetItemsProcessed(state.iterations() * total);
    state.SetComplexityN(total);
}

void BM_BareReceive(benchmark::State &state)
{
    ChannelFixture f;
    const int total = int(state.range(0));
    uint16_t seq = 0;
    uint64_t got = 0;
    alignas(4) uint8_t buf[CONMON_CHANNEL_MAX_DATAGRAM];
    for (auto _ : state) {
        for (int done = 0; done < total; done += kBatch) {
            state.PauseTiming();
            f.send_batch(f.bare_addr, seq);
            state.ResumeTiming();
            for (;;) {
                size_t len = sizeof buf;
                kvo_destination_info_t info{};
                info.flags = KVO_DESTINATION_INFO_FROM | KVO_DESTINATION_INFO_TO | KVO_DESTINATION_INFO_INDEX;
                if (kvo_socket_recv_destination(f.bare, buf, &len, &info) != KVO_SUCCESS)
                    break;
                ++got;
            }
        }
    }
    if (got != uint64_t(state.iterations()) * uint64_t(total))
        state.SkipWithError("datagrams lost");
    state.SetItemsProcessed(state.iterations() * total);
    state.SetComplexityN(total);
}

BENCHMARK(BM_ChannelReceive)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);
BENCHMARK(BM_BareReceive)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

void BM_DomainQueuePass(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        zapi_t *zapi = nullptr;
        zapi_new(&zapi);
        zdm_peer::Source src;
        const zapi_domain_source_t s = src.source();
        zapi_set_domain_source(zapi, &s);
        std::memset(src.current.uuid.data, 0x42, sizeof src.current.uuid.data);
        src.state = ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED;
        zapi_on_zdm_connection_changed(zapi);
        zapi_on_active_domain_changed(zapi);
        conmon_client_config_t *config = conmon_client_config_new("bench");
        conmon_client_t *client = nullptr;
        conmon_client_new_zapi(zapi, config, &client);
        conmon_client_set_request_limit(client, 2048);
        conmon_client_pre_connect(client);
        src.sent.reserve(size_t(n) + 4);
        const uint8_t body[8] = {};
        for (int i = 0; i < n; ++i)
            conmon_client_send_control_message(client, nullptr, nullptr, "amp", 0xFFFF,
                                               CONMON_VENDOR_ID_MORVESSA, body, sizeof body, nullptr);
        zdp_domain_device_lookup_query_t q{};
        zdm_peer::Sent reg(src.sent.at(0));
        zdp_domain_device_lookup_query_register_payload_read(&reg.msg, &q);
        zdm_peer::Packet p;
        p.request_to(zapi_component_get_id(conmon_client_get_component(client)),
                     ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE, 1);
        zdp_domain_device_lookup_update_t u{};
        u.lookup_id = q.lookup_id;
        u.device_valid = 1;
        std::strcpy(u.device.device_name, "amp");
        u.device.device_info_valid = 1;
        u.device.device_info.domain_addr = {0x77, 0, 0};
        zdp_domain_device_lookup_update_payload_write(&p.m, &u);
        p.feed(zapi);
        state.ResumeTiming();
        kvo_event_loop_postprocess_now(zapi_get_env(zapi)->events, nullptr);
        state.PauseTiming();
        if (src.sent.size() < size_t(n) + 1)
            state.SkipWithError("not every queued message was sent");
        conmon_client_delete(client);
        conmon_client_config_delete(config);
        zapi_delete(zapi);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetComplexityN(n);
}

BENCHMARK(BM_DomainQueuePass)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
