// Tx channel names and label checks on a 2.0.4 simulated device with N tx channels and 2N labels
// (two per channel), read to ACTIVE with channels and labels fresh. Names: every channel's name
// after a label change (the lowest-label index is rebuilt once, then each name is a lookup).
// Check: one add-label refusal (canonical names of all channels, then all labels). Both should
// grow linearly with N (BigO); a scan of every label per channel would grow with N squared.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "routing.h"
#include "tarvo_device_sim.h"
// The name index's dirty mark, to time its rebuild on every pass.
#include "../tarvo_routing_api/src/zr_private.h"

namespace {

int g_done = 0;
kvo_error_t g_result = 0;

void on_done(zr_device_t *, tarvo_request_id_t, kvo_error_t result)
{
    ++g_done;
    g_result = result;
}

bool wait_done(kvo_env_t *env)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!g_done) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        kvo_utime_t delay{0, 20000};
        kvo_event_loop_process(env->events, &delay, nullptr);
    }
    return g_result == KVO_SUCCESS;
}

struct Device {
    std::unique_ptr<tarvo_sim::DeviceSim> sim;
    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
    std::string error;

    explicit Device(int channels)
    {
        std::string desc = R"({"devices": [{"name": "labels", "version": "0x2805", "tx_channel_count": )" +
                           std::to_string(channels) + R"(, "max_labels": )" + std::to_string(2 * channels) +
                           R"(, "tx_labels": {)";
        for (int i = 1; i <= 2 * channels; ++i)
            desc += std::string(i > 1 ? "," : "") + "\"" + std::to_string(i) + R"(": {"channel": )" +
                    std::to_string((i + 1) / 2) + R"(, "name": "label-)" + std::to_string(i) + "\"}";
        desc += "}}]}";
        sim = tarvo_sim::DeviceSim::start(desc, &error);
        if (!sim)
            return;
        kvo_env_new(KVO_ENV_ADOPT_ALL, &env);
        zr_devices_new(env, &devices);
        const tarvo_sim::SimDevice &d = sim->devices()[0];
        uint32_t host = inet_addr(d.addr.c_str());
        uint16_t port = d.port;
        zr_device_open_addresses_ports(devices, 1, &host, &port, &device);
        if (!step(zr_device_query_capabilities(device, on_done, nullptr)) ||
            !step(zr_device_update_txchannels(device, on_done, nullptr)) ||
            !step(zr_device_update_txlabels(device, on_done, nullptr)))
            error = "device not read";
    }
    bool step(kvo_error_t sent)
    {
        g_done = 0;
        return sent == KVO_SUCCESS && wait_done(env);
    }
    ~Device()
    {
        if (device)
            zr_device_close(device);
        if (devices)
            zr_devices_delete(devices);
        if (env)
            kvo_env_delete(env);
    }
};

void BM_AllChannelNames(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    Device dev(n);
    if (!dev.error.empty()) {
        state.SkipWithError(dev.error.c_str());
        return;
    }
    for (auto _ : state) {
        dev.device->txside.first_label_dirty = true;
        for (uint16_t i = 0; i < n; ++i)
            benchmark::DoNotOptimize(zr_txchannel_get_name(zr_device_txchannel_at_index(dev.device, i)));
    }
    state.SetComplexityN(3 * n); // channels plus labels
}
BENCHMARK(BM_AllChannelNames)->RangeMultiplier(2)->Range(64, 512)->Complexity(benchmark::oN);

void BM_LabelCheck(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    Device dev(n);
    if (!dev.error.empty()) {
        state.SkipWithError(dev.error.c_str());
        return;
    }
    zr_txchannel_t *last = zr_device_txchannel_at_index(dev.device, static_cast<uint16_t>(n - 1));
    const std::string own = "label-" + std::to_string(2 * n); // already on the last channel
    for (auto _ : state)
        benchmark::DoNotOptimize(zr_txchannel_add_txlabel(last, on_done, nullptr, own.c_str(), 0));
    state.SetComplexityN(3 * n);
}
BENCHMARK(BM_LabelCheck)->RangeMultiplier(2)->Range(64, 512)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
