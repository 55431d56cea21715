// Routing session: matching an answer against a full request table (beside the bare receive of the
// same datagram), opening 256 simulated devices to ACTIVE, and the memory of one large ACTIVE
// device.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "kvo_socket.h"
#include "routing.h"
#include "routing_bench.h"
#include "tarvo_device_sim.h"
#include "zgcp.h"

namespace {

// A bare datagram socket on loopback that plays the device. It binds to port 0, so the system
// picks a free port, and the address is then read back from the socket to learn which one.
struct Peer {
    kvo_socket_t s = -1;
    kvo_sockaddr_t addr;
    Peer()
    {
        kvo_sockaddr_t any;
        kvo_sockaddr_init(&any, KVO_AF_INET, "127.0.0.1", 0);
        kvo_socket_bind_datagram(&s, &any);
        kvo_socket_get_name(s, &addr);
    }
    ~Peer() { kvo_socket_close(&s); }
};

// Reads and discards datagrams until a receive fails, which on a non-blocking socket is how an
// empty queue shows. The socket stays non-blocking afterwards.
void drain(kvo_socket_t s)
{
    kvo_socket_set_blocking(s, false);
    uint8_t buf[1500];
    for (;;) {
        // The length is passed by pointer and taken as the buffer's capacity, so it is set afresh
        // for each datagram.
        size_t len = sizeof buf;
        kvo_sockaddr_t from;
        if (kvo_socket_recvfrom(s, buf, &len, &from))
            break;
    }
}

// A table of `pending` sent requests; each iteration the device answers with a sequence number
// no slot holds, so the whole table is scanned (the worst case of a match).
void BM_MatchAnswer(benchmark::State &state)
{
    const auto pending = static_cast<uint32_t>(state.range(0));
    kvo_env_t *env = nullptr;
    kvo_env_new(KVO_ENV_ADOPT_LOG, &env);
    zr_devices_t *devices = nullptr;
    zr_devices_new(env, &devices);
    // One slot more than the loop below fills, so the table is not at its limit while answers are
    // matched.
    zr_devices_set_request_limit(devices, pending + 1);
    Peer peer;
    uint32_t host = htonl(INADDR_LOOPBACK);
    uint16_t port = kvo_sockaddr_port(&peer.addr);
    zr_device_t *device = nullptr;
    zr_device_open_addresses_ports(devices, 1, &host, &port, &device);
    // Fills the table with requests that are really sent. The peer does not reply to them, so they
    // stay pending while the timed loop runs.
    for (uint32_t i = 0; i < pending; ++i) {
        tarvo_request_id_t id;
        zr_devices_allocate_request(devices, device, nullptr, &id);
        zgcp_packet_buf_t *p = zr_devices_get_request_packet(devices, id);
        zr_device_init_packet(device, p, 0);
        zr_device_send_message_to_device(device, id, p);
    }
    drain(peer.s);
    kvo_sockaddr_t client;
    kvo_socket_get_name(zr_devices_get_socket(devices), &client);
    // Takes just the port from the session's socket and pairs it with loopback, so the answer
    // reaches the socket whatever local address it reports.
    kvo_sockaddr_init(&client, KVO_AF_INET, "127.0.0.1", kvo_sockaddr_port(&client));
    uint8_t answer[10];
    // The sequence number lies beyond the count of requests sent: 23 for 16 pending, 2055 for
    // 2048. The answer is a head of 10 bytes with no body.
    zgcp_init(reinterpret_cast<zgcp_head_t *>(answer), 0x280D, static_cast<zgcp_seqnum_t>(pending + 7), 0);
    zgcp_set_size(reinterpret_cast<zgcp_head_t *>(answer), 10);
    zgcp_set_status(reinterpret_cast<zgcp_head_t *>(answer), ZGCP_Success);
    tarvo_sockets_t set{};
    const kvo_socket_t s = zr_devices_get_socket(devices);
    for (auto _ : state) {
        size_t len = sizeof answer;
        kvo_socket_sendto(peer.s, answer, &len, &client);
        // The set is filled by hand instead of by a select call, so waiting for readiness is not
        // part of the measurement. It is rebuilt on each pass, and n is the highest descriptor
        // plus one, as select counts it.
        FD_ZERO(&set.read_fds);
        FD_SET(s, &set.read_fds);
        set.n = s + 1;
        zr_devices_process(devices, &set);
    }
    // Read after the loop as a check on the run: a value below the benchmark's argument means
    // requests left the table, and the scans were shorter than intended.
    state.counters["pending"] = zr_devices_num_requests_pending(devices);
    zr_device_close(device);
    zr_devices_delete(devices);
    kvo_env_delete(env);
}
BENCHMARK(BM_MatchAnswer)->Arg(16)->Arg(2048);

// The same datagram sent and received with no session: the socket work both sides share.
void BM_MatchAnswer_BareReceive(benchmark::State &state)
{
    Peer peer, own;
    uint8_t answer[10] = {};
    uint8_t buf[1400];
    for (auto _ : state) {
        size_t len = sizeof answer;
        kvo_socket_sendto(peer.s, answer, &len, &own.addr);
        size_t rlen = sizeof buf;
        kvo_sockaddr_t from;
        kvo_socket_recvfrom(own.s, buf, &rlen, &from);
        // Makes the received byte count as used, so the compiler cannot treat the buffer as dead.
        benchmark::DoNotOptimize(buf[0]);
    }
}
BENCHMARK(BM_MatchAnswer_BareReceive);

// User plus system time of the whole process, all threads included, so simulator work done in this
// process counts too. Seconds and microseconds are summed apart: 1 s and 500000 us give 1.5.
double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A count here, not a flag: run_until is given it together with the number of completions to wait
// for, so it must be zeroed before the queries start.
int g_done = 0;

// A failed query is printed but not counted. The count then stays short of its target, and the
// benchmark reports an error instead of timing a partial open.
void on_done(zr_device_t *, tarvo_request_id_t, kvo_error_t result)
{
    if (result == 0)
        ++g_done;
    else
        std::fprintf(stderr, "query failed: %u\n", result);
}

void BM_OpenDevicesToActive(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    std::string desc = R"({"devices": [)";
    // Builds one JSON entry per device, with a comma before all but the first: dev-0, dev-1, up to
    // dev-255 for the registered argument.
    for (int i = 0; i < n; ++i)
        desc += std::string(i ? "," : "") + R"({"name": "dev-)" + std::to_string(i) +
                R"(", "rx_channel_count": 16, "tx_channel_count": 16})";
    desc += "]}";
    std::string err;
    auto sim = tarvo_sim::DeviceSim::start(desc, &err);
    if (!sim) {
        state.SkipWithError(err.c_str());
        return;
    }
    kvo_env_t *env = nullptr;
    kvo_env_new(KVO_ENV_ADOPT_ALL, &env);
    zr_devices_t *devices = nullptr;
    zr_devices_new(env, &devices);
    // Room for one request per device, since all n queries are started before the event loop runs.
    zr_devices_set_request_limit(devices, static_cast<uint32_t>(n));
    std::vector<zr_device_t *> opened(n);
    double cpu = 0;
    for (auto _ : state) {
        g_done = 0;
        const double cpu0 = cpu_seconds();
        // Every device is queried at once: their answers arrive as one burst.
        for (int i = 0; i < n; ++i) {
            const tarvo_sim::SimDevice &d = sim->devices()[i];
            uint32_t host = inet_addr(d.addr.c_str());
            uint16_t port = d.port;
            zr_device_open_addresses_ports(devices, 1, &host, &port, &opened[i]);
            zr_device_query_capabilities(opened[i], on_done, nullptr);
        }
        if (!bench::run_until(env, g_done, n)) {
            std::fprintf(stderr, "only %d of %d devices became ACTIVE\n", g_done, n);
            state.SkipWithError("devices did not become ACTIVE");
            break;
        }
        // Taken before the devices are closed, so the CPU figure covers opening and querying
        // alone, like the wall time, which is paused next.
        cpu += cpu_seconds() - cpu0;
        state.PauseTiming();
        for (auto *d : opened)
            zr_device_close(d);
        // One pass without waiting handles whatever is ready after the closes, still outside the
        // timed part, so it does not fall into the next iteration.
        kvo_utime_t delay{0, 0};
        kvo_event_loop_process(env->events, &delay, nullptr);
        state.ResumeTiming();
    }
    // The sum is divided by the iterations here, which makes the counter a mean per opening of all
    // n devices.
    state.counters["cpu_s_per_open_all"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
    zr_devices_delete(devices);
    kvo_env_delete(env);
}
// Wall time is the main figure because much of an opening can be spent waiting for answers, which
// CPU time would not show. The CPU cost is reported by the counter instead.
BENCHMARK(BM_OpenDevicesToActive)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ActiveDeviceMemory(benchmark::State &state)
{
    const char *desc = R"({"devices": [{"name": "big", "rx_channel_count": 512, "tx_channel_count": 512,
        "interfaces": 2, "max_tx_flows": 256, "max_rx_flows": 256, "tx_slots": 16, "rx_slots": 16}]})";
    std::string err;
    auto sim = tarvo_sim::DeviceSim::start(desc, &err);
    if (!sim) {
        state.SkipWithError(err.c_str());
        return;
    }
    kvo_env_t *env = nullptr;
    kvo_env_new(KVO_ENV_ADOPT_ALL, &env);
    zr_devices_t *devices = nullptr;
    zr_devices_new(env, &devices);
    long grown = 0, heap = 0;
    for (auto _ : state) {
        // Both readings come after the simulator, environment and device list exist, so their
        // setup is left out and the growth is that of opening and querying one device.
        const long before = bench::rss_kib();
        const long heap_before = bench::heap_in_use();
        g_done = 0;
        zr_device_t *device = nullptr;
        const tarvo_sim::SimDevice &d = sim->devices()[0];
        uint32_t host = inet_addr(d.addr.c_str());
        uint16_t port = d.port;
        zr_device_open_addresses_ports(devices, 1, &host, &port, &device);
        zr_device_query_capabilities(device, on_done, nullptr);
        // Checks the state as well as the callback, as the memory figures are meant for a device
        // that is fully ACTIVE.
        if (!bench::run_until(env, g_done, 1) || zr_device_get_state(device) != ZR_DEVICE_STATE_ACTIVE)
            state.SkipWithError("device did not become ACTIVE");
        // Measured while the device is still open; after zr_device_close its memory may already
        // have been given back.
        grown = bench::rss_kib() - before;
        heap = bench::heap_in_use() - heap_before;
        state.counters["rx_channels"] = zr_device_num_rxchannels(device);
        state.counters["tx_channels"] = zr_device_num_txchannels(device);
        zr_device_close(device);
        kvo_utime_t delay{0, 0};
        kvo_event_loop_process(env->events, &delay, nullptr);
    }
    state.counters["rss_growth_kib"] = static_cast<double>(grown);
    // The heap difference is divided by 1024 to report KiB, so 2097152 becomes 2048. The resident
    // size is already in KiB.
    state.counters["heap_kib"] = static_cast<double>(heap) / 1024.0;
    zr_devices_delete(devices);
    kvo_env_delete(env);
}
// A single iteration, because a second opening could reuse memory freed by the first and show
// little or no growth.
BENCHMARK(BM_ActiveDeviceMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
