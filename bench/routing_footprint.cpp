// Memory of the routing client per device, as the daemon holds it in the product lab: heap bytes
// of N routing models of the lab's device shape, of N simulated lab devices opened to ACTIVE with
// every component read, of one device that advertises absurd flow limits while using one flow,
// and of the session's request table (2,048 slots, as the daemon sets it) idle and with requests
// in flight. Heap figures are the allocator's bytes in use (mallinfo2) before and after, beside the
// resident growth where untouched pages make the difference (the request table); no row is timed
// for its own sake.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "routing.h"
#include "routing_bench.h"
#include "tarvo_device_sim.h"
#include "zrm_device.h"

namespace {

// The limits the routing client records for a lab device (the simulator's defaults: one
// interface, 16 slots per flow, 32 flows each way, twice as many labels as tx channels).
zrm_settings_t lab_settings(uint16_t tx_channels, uint16_t rx_channels, uint16_t labels)
{
    zrm_settings_t s{};
    s.num_interfaces = 1;
    s.tx.num_channels = tx_channels;
    s.tx.num_labels = labels;
    s.tx.num_flows = 32;
    s.tx.max_flow_slots = 16;
    s.tx.max_channel_labels = 2;
    s.rx.num_channels = rx_channels;
    s.rx.num_flows = 32;
    s.rx.max_flow_slots = 16;
    return s;
}

// Models as the capability query builds them for a lab device (record sizes of the routing
// client's channel and flow objects), audio 4 + 4 channels and 8 labels, video 1 + 1.
void BM_ModelPerDevice(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    zrm_struct_sizes_t sizes;
    zrm_struct_sizes_init_defaults(&sizes);
    sizes.txchannel_size = 184;
    sizes.rxchannel_size = 360;
    sizes.rxflow_size = 448;
    const zrm_settings_t audio = lab_settings(4, 4, 8), video = lab_settings(1, 1, 0);
    long bytes = 0;
    for (auto _ : state) {
        std::vector<zrm_device_t *> models(n);
        const long before = bench::heap_in_use();
        for (auto &m : models) {
            zrm_device_new(&sizes, &m);
            zrm_device__add_limits_for_media(m, TARVO_MEDIA__AUDIO, &audio);
            zrm_device__add_limits_for_media(m, TARVO_MEDIA__VIDEO, &video);
            zrm_device__limits_done(m);
            zrm_device_update_capabilities_for_media(m, TARVO_MEDIA__AUDIO, &audio);
            zrm_device_update_capabilities_for_media(m, TARVO_MEDIA__VIDEO, &video);
            zrm_device_update_model(m);
        }
        bytes = bench::heap_in_use() - before;
        for (auto *m : models)
            zrm_device_delete(m);
    }
    state.counters["bytes_per_device"] = static_cast<double>(bytes) / n;
}
BENCHMARK(BM_ModelPerDevice)->Arg(96)->Iterations(1)->Unit(benchmark::kMillisecond);

int g_done = 0, g_failed = 0;

void on_done(zr_device_t *, tarvo_request_id_t, kvo_error_t result)
{
    ++g_done;
    if (result)
        ++g_failed;
}

// One device of the product lab (tarvo/lab/product_lab.py): four audio channels each way with a
// label each, a video channel each way, one multicast tx flow of two channels.
std::string lab_device(int k)
{
    const std::string name = "lab-" + std::to_string(k);
    return R"({"name": ")" + name + R"(", "media": true,
        "video": {"tx_channels": {"1": {"name": "cam1"}}, "rx_channels": {"1": {"name": "mon1"}}},
        "tx_channel_count": 4, "rx_channel_count": 4,
        "tx_channels": {"1": {"name": "ch1"}, "2": {"name": "ch2"}, "3": {"name": "ch3"}, "4": {"name": "ch4"}},
        "rx_channels": {"1": {"name": "in1", "sub": {"channel": "ch1", "device": "lab-0"}, "status": 9},
                        "2": {"name": "in2"}, "3": {"name": "in3"}, "4": {"name": "in4"}},
        "tx_labels": {"1": {"channel": 1, "name": "out1"}, "2": {"channel": 2, "name": "out2"},
                      "3": {"channel": 3, "name": "out3"}, "4": {"channel": 4, "name": "out4"}},
        "tx_flows": {"1": {"name": ")" +
           name + R"(-f1", "flags": 0, "addrs": [{"addr": "239.69.0.1", "port": 5004}],
                           "slots": [1, 2], "latency_ns": 1000000, "fpp": 16}}})";
}

struct Opened {
    long heap = 0, rss_kib = 0;
    int active = 0;
    std::vector<zr_device_t *> devices;
};

// Opens every simulated device by address, queries it to ACTIVE and reads every component.
Opened open_all(kvo_env_t *env, zr_devices_t *devices, const tarvo_sim::DeviceSim &sim)
{
    Opened o;
    const long heap0 = bench::heap_in_use(), rss0 = bench::rss_kib();
    g_done = g_failed = 0;
    for (const tarvo_sim::SimDevice &d : sim.devices()) {
        uint32_t host = inet_addr(d.addr.c_str());
        uint16_t port = d.port;
        zr_device_t *dev = nullptr;
        if (zr_device_open_addresses_ports(devices, 1, &host, &port, &dev) == KVO_SUCCESS) {
            o.devices.push_back(dev);
            zr_device_query_capabilities(dev, on_done, nullptr);
        }
    }
    bench::run_until(env, g_done, static_cast<int>(o.devices.size()));
    int want = 0;
    g_done = 0;
    for (zr_device_t *dev : o.devices) {
        if (zr_device_get_state(dev) != ZR_DEVICE_STATE_ACTIVE)
            continue;
        ++o.active;
        for (unsigned c = 0; c < ZR_DEVICE_COMPONENT_COUNT; ++c) {
            tarvo_request_id_t id = nullptr;
            if (zr_device_update_component(dev, on_done, &id, static_cast<zr_device_component_t>(c)) ==
                    KVO_SUCCESS &&
                id)
                ++want;
        }
    }
    bench::run_until(env, g_done, want);
    o.heap = bench::heap_in_use() - heap0;
    o.rss_kib = bench::rss_kib() - rss0;
    return o;
}

void close_all(kvo_env_t *env, Opened &o)
{
    for (zr_device_t *dev : o.devices)
        zr_device_close(dev);
    kvo_utime_t delay{0, 0};
    kvo_event_loop_process(env->events, &delay, nullptr);
}

// Opens every device of the description through one session (2,048 request slots, as the
// daemon sets), in each iteration; what the last iteration held, or none when the simulator did
// not start.
bool measure(benchmark::State &state, const std::string &desc, Opened *o)
{
    std::string err;
    auto sim = tarvo_sim::DeviceSim::start(desc, &err);
    if (!sim) {
        state.SkipWithError(err.c_str());
        return false;
    }
    kvo_env_t *env = nullptr;
    kvo_env_new(KVO_ENV_ADOPT_ALL, &env);
    zr_devices_t *devices = nullptr;
    zr_devices_new(env, &devices);
    zr_devices_set_request_limit(devices, 2048);
    for (auto _ : state) {
        *o = open_all(env, devices, *sim);
        close_all(env, *o);
    }
    zr_devices_delete(devices);
    kvo_env_delete(env);
    state.counters["active"] = o->active;
    return true;
}

void BM_LabDevicePerDevice(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    std::string desc = R"({"devices": [)";
    for (int i = 0; i < n; ++i)
        desc += (i ? "," : "") + lab_device(i);
    desc += "]}";
    Opened o;
    if (!measure(state, desc, &o))
        return;
    if (o.active != n)
        state.SkipWithError("not every device became ACTIVE");
    state.counters["bytes_per_device"] = static_cast<double>(o.heap) / n;
    state.counters["rss_kib_per_device"] = static_cast<double>(o.rss_kib) / n;
}
BENCHMARK(BM_LabDevicePerDevice)->Arg(96)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A device that advertises 20,000 flows each way and uses one, beside a lab device: what they make
// the client hold (two slots per flow keep every pool within the 16-bit counts the model takes).
void BM_AbsurdLimitsDevice(benchmark::State &state)
{
    const std::string desc = R"({"devices": [)" + lab_device(0) + "," + R"({"name": "absurd", "media": true,
        "tx_channel_count": 4, "rx_channel_count": 4, "max_tx_flows": 20000, "max_rx_flows": 20000,
        "tx_slots": 2, "rx_slots": 2,
        "tx_flows": {"1": {"name": "f1", "flags": 0, "addrs": [{"addr": "239.69.0.2", "port": 5004}],
                           "slots": [1, 2]}},
        "rx_flows": {"1": {"flags": 1, "slots": [[1], [2]], "addrs": [{"addr": "239.69.0.3", "port": 5004}]}}}]})";
    Opened o;
    if (!measure(state, desc, &o))
        return;
    state.counters["heap_kib"] = static_cast<double>(o.heap) / 1024.0;
    state.counters["rss_kib"] = static_cast<double>(o.rss_kib);
}
BENCHMARK(BM_AbsurdLimitsDevice)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The request table of 2,048 slots: its heap and resident growth once set, and with `in_flight`
// requests pending after `came_and_went` requests were made and completed. The table is one
// zero-filled block: its heap is whole from the start, its resident memory the pages of the slots
// taken so far (round robin, so a whole round of requests has touched every page).
void BM_RequestTable(benchmark::State &state)
{
    const auto in_flight = static_cast<uint32_t>(state.range(0));
    const auto came_and_went = static_cast<uint32_t>(state.range(1));
    // tarvod fixes glibc's mmap threshold at 128 KiB: a table freed before is not taken back from
    // the heap (whose reused pages calloc must clear), as it would be once the threshold rose.
    (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    kvo_env_t *env = nullptr;
    kvo_env_new(KVO_ENV_ADOPT_LOG, &env);
    zr_devices_t *devices = nullptr;
    zr_devices_new(env, &devices);
    uint32_t host = htonl(INADDR_LOOPBACK);
    uint16_t port = 9;
    zr_device_t *device = nullptr;
    zr_device_open_addresses_ports(devices, 1, &host, &port, &device);
    long table = 0, pending = 0, table_rss = 0, pending_rss = 0;
    for (auto _ : state) {
        const long before = bench::heap_in_use(), rss_before = bench::rss_kib();
        zr_devices_set_request_limit(devices, 2048);
        table = bench::heap_in_use() - before;
        table_rss = bench::rss_kib() - rss_before;
        for (uint32_t i = 0; i < came_and_went; ++i) {
            tarvo_request_id_t id = nullptr;
            zr_devices_allocate_request(devices, device, nullptr, &id);
            zr_devices_complete_request(devices, id, KVO_SUCCESS);
        }
        std::vector<tarvo_request_id_t> ids(in_flight);
        for (auto &id : ids)
            zr_devices_allocate_request(devices, device, nullptr, &id);
        pending = bench::heap_in_use() - before;
        pending_rss = bench::rss_kib() - rss_before;
        for (auto id : ids)
            zr_devices_cancel_request(devices, id);
        zr_devices_set_request_limit(devices, 16);
    }
    state.counters["table_kib"] = static_cast<double>(table) / 1024.0;
    state.counters["with_pending_kib"] = static_cast<double>(pending) / 1024.0;
    state.counters["table_rss_kib"] = static_cast<double>(table_rss);
    state.counters["with_pending_rss_kib"] = static_cast<double>(pending_rss);
    zr_device_close(device);
    zr_devices_delete(devices);
    kvo_env_delete(env);
}
BENCHMARK(BM_RequestTable)
    ->Args({0, 0})
    ->Args({16, 0})
    ->Args({256, 0})
    ->Args({16, 2048})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
