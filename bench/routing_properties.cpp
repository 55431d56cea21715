// Routing properties and batches against the device simulator.
//  - BM_ErrorFieldsAnswer: the answer handler taking an early-packets answer for 256 rx flows on
//    2 interfaces (512 values, alternating between two answers so that every call changes all
//    values), called directly with the answer as received, one request slot per call. Beside it:
//    BM_ErrorFieldsPiecewise, a hand-written read of the same head fields and 512 big-endian
//    values into the same kind of array, with the same checks.
//  - BM_RenameBatch512: 512 rx channel renames as one batch (16 packets of 32 entries) from the
//    call to the completion callback, over loopback to the simulator. Beside it: BM_Ping16, 16
//    pings one after the other to the same simulator, the transport floor of 16 round trips.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kvo_byteorder.h"
#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "routing.h"
#include "tarvo_device_sim.h"
#include "zgcp.h"
#include "zrcp_head.h"

namespace {

// Together these make 512 values, so an answer is 28 + 512 * 4 = 2076 bytes long. They must agree
// with "interfaces" and "max_rx_flows" in kErrorDevice, since error_answer writes them into the
// answer that device is given.
constexpr uint16_t kFlows = 256;
constexpr uint16_t kInterfaces = 2;
constexpr size_t kValues = size_t{kFlows} * kInterfaces;

// Set by on_done and polled by Setup::run. It has to be cleared before a request starts: left true
// from the request before, it would make run() return without processing a single event.
bool g_done = false;
kvo_error_t g_result = 0;

void on_done(zr_device_t *, tarvo_request_id_t, kvo_error_t result)
{
    g_done = true;
    g_result = result;
}

// Owns a simulator with one device and a session opened to it. If the simulator does not start,
// the constructor returns early with all handles still null, so active() is false and the
// destructor has nothing to release. Callers therefore test active() before using the device.
struct Setup {
    std::unique_ptr<tarvo_sim::DeviceSim> sim;
    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
    kvo_sockaddr_t source{};

    explicit Setup(const std::string &device_json)
    {
        std::string err;
        sim = tarvo_sim::DeviceSim::start(R"({"devices": [)" + device_json + "]}", &err);
        if (!sim)
            return;
        kvo_env_new(KVO_ENV_ADOPT_ALL, &env);
        zr_devices_new(env, &devices);
        const tarvo_sim::SimDevice &d = sim->devices().at(0);
        uint32_t host = inet_addr(d.addr.c_str());
        uint16_t port = d.port;
        // Kept for BM_ErrorFieldsAnswer, which passes it as the sender of the answers it hands in
        // directly.
        kvo_sockaddr_init(&source, KVO_AF_INET, d.addr.c_str(), port);
        zr_device_open_addresses_ports(devices, 1, &host, &port, &device);
        g_done = false;
        // The constructor waits here for the query to end, so a caller can read the device's state
        // straight after construction.
        zr_device_query_capabilities(device, on_done, nullptr);
        run();
    }
    // Releases in the reverse order of creation: the device before the list it was opened in, the
    // list before its environment. The simulator is a member, so it is destroyed after this body
    // and outlives the session.
    ~Setup()
    {
        if (device)
            zr_device_close(device);
        if (devices)
            zr_devices_delete(devices);
        if (env)
            kvo_env_delete(env);
    }
    bool active() const { return device && zr_device_get_state(device) == ZR_DEVICE_STATE_ACTIVE; }
    // Processes events until on_done has run, for at most 100000 passes. Giving up is not reported
    // here: g_done is then still false, and the caller has to check it.
    void run()
    {
        for (int i = 0; i < 100000 && !g_done; ++i) {
            kvo_utime_t delay{0, 1000};
            kvo_event_loop_process(env->events, &delay, nullptr);
        }
    }
};

// An early-packets answer: 28-byte head, then the values from byte 28.
std::vector<uint32_t> error_answer(uint32_t base)
{
    // Words rather than bytes give the buffer the 4-byte alignment wanted for the casts to packet
    // types. The size rounds up to whole words: (28 + 2048 + 3) / 4 = 519 words, exactly 2076
    // bytes. Bytes not written below stay zero.
    std::vector<uint32_t> words((28 + kValues * 4 + 3) / 4);
    auto *b = reinterpret_cast<uint8_t *>(words.data());
    zgcp_head_t *h = reinterpret_cast<zgcp_head_t *>(b);
    zgcp_init(h, ZRCP_VERSION_CURR, 0, ZRCP_OP_RX_bundles_early_packets_query);
    zgcp_set_size(h, static_cast<zgcp_size_t>(28 + kValues * 4));
    zgcp_set_status(h, ZGCP_Success);
    // Offset of the first value, counted from the start of the packet. BM_ErrorFieldsPiecewise
    // follows this field instead of assuming 28.
    kvo_store_be16(b + 10, 28);
    kvo_store_be16(b + 14, 1);
    kvo_store_be16(b + 16, kFlows);
    kvo_store_be16(b + 18, kInterfaces);
    kvo_store_be32(b + 20, base);
    // Value i is base + i, so the answers for bases 1 and 7 differ by 6 at every index, and
    // values[1] is 2 or 8. The checks after both loops rely on those two numbers.
    for (size_t i = 0; i < kValues; ++i)
        kvo_store_be32(b + 28 + 4 * i, static_cast<uint32_t>(base + i));
    return words;
}

const char *kErrorDevice = R"({"name": "errs", "interfaces": 2, "max_rx_flows": 256, "rx_channel_count": 8,
  "error_field_support": "0x1f"})";

void BM_ErrorFieldsAnswer(benchmark::State &state)
{
    Setup s(kErrorDevice);
    if (!s.active()) {
        state.SkipWithError("device not ACTIVE");
        return;
    }
    const std::vector<uint32_t> answers[2] = {error_answer(1), error_answer(7)};
    // The lowest bit of k picks the answer: 0, 1, 0, 1 and so on. Wrapping round keeps the
    // alternation, as the largest unsigned value is odd and 0 is even.
    unsigned k = 0;
    for (auto _ : state) {
        tarvo_request_id_t id = nullptr;
        zr_devices_allocate_request(s.devices, s.device, on_done, &id);
        zr_devices_set_request_code(s.devices, id, 0);
        const auto *p = reinterpret_cast<const zgcp_packet_t *>(answers[k++ & 1].data());
        // Cleared just before the handler runs. No event loop pass follows, so the check below
        // passes if on_done was called from inside the handler with result 0.
        g_done = false;
        zr_device_handle_socket_response(s.device, id, &s.source, p);
        if (!g_done || g_result)
            state.SkipWithError("answer not taken");
    }
    const uint32_t *values = nullptr;
    zr_device_get_rxflow_error_fields(s.device, TARVO_RXFLOW_ERROR_TYPE_EARLY_PACKETS, &values, nullptr);
    if (!values || (values[1] != 2 && values[1] != 8))
        state.SkipWithError("values not stored");
}
BENCHMARK(BM_ErrorFieldsAnswer);

// The baseline for BM_ErrorFieldsAnswer: no session, request slot or callback, just the head
// checks, the byte swaps and the compare-and-store.
void BM_ErrorFieldsPiecewise(benchmark::State &state)
{
    const std::vector<uint32_t> answers[2] = {error_answer(1), error_answer(7)};
    std::vector<uint32_t> values(kValues);
    unsigned k = 0;
    for (auto _ : state) {
        const auto *b = reinterpret_cast<const uint8_t *>(answers[k++ & 1].data());
        const size_t size = kvo_load_be16(b + 2);
        const uint16_t off = kvo_load_be16(b + 10);
        // The offset must be a multiple of 4, lie past the head and leave room for all values. The
        // built answers fit exactly: 28 + 2048 = 2076, which equals the size field.
        if (kvo_load_be16(b + 14) != 1 || kvo_load_be16(b + 16) != kFlows ||
            kvo_load_be16(b + 18) != kInterfaces || off % 4 || off < 28 || off + kValues * 4 > size)
            state.SkipWithError("bad answer");
        bool changed = false;
        for (size_t i = 0; i < kValues; ++i) {
            const uint32_t v = kvo_load_be32(b + off + 4 * i);
            // Compares before storing, as the old value is gone afterwards. The |= keeps a change
            // seen at an earlier index.
            changed |= values[i] != v;
            values[i] = v;
        }
        // Without these two uses the compiler could drop the comparison or the stores, as nothing
        // else in the loop reads them.
        benchmark::DoNotOptimize(changed);
        benchmark::DoNotOptimize(values.data());
    }
    if (values[1] != 2 && values[1] != 8)
        state.SkipWithError("values not stored");
}
BENCHMARK(BM_ErrorFieldsPiecewise);

const char *kRenameDevice = R"({"name": "big", "rx_channel_count": 512, "tx_channel_count": 2})";

void BM_RenameBatch512(benchmark::State &state)
{
    Setup s(kRenameDevice);
    if (!s.active()) {
        state.SkipWithError("device not ACTIVE");
        return;
    }
    std::vector<zr_batch_rxlabel_t> labels(512);
    unsigned round = 0;
    for (auto _ : state) {
        for (unsigned i = 0; i < labels.size(); ++i) {
            labels[i].rxchannel_id = static_cast<uint16_t>(i + 1);
            // The round number makes the names differ from those of the previous batch: channel 1
            // is "r0-1", then "r1-1". Each batch is thus a real change of all 512 names. snprintf
            // cuts the text to the label's size.
            std::snprintf(labels[i].label, sizeof labels[i].label, "r%u-%u", round, i + 1);
        }
        ++round;
        g_done = false;
        tarvo_request_id_t id = nullptr;
        // A nonzero return means the batch was not accepted, so the loop ends here instead of
        // waiting in run() for a completion.
        if (zr_device_batch_rxlabel(s.device, on_done, &id, 512, labels.data())) {
            state.SkipWithError("batch refused");
            break;
        }
        s.run();
        if (!g_done || g_result)
            state.SkipWithError("batch failed");
    }
}
BENCHMARK(BM_RenameBatch512)->Unit(benchmark::kMillisecond);

void BM_Ping16(benchmark::State &state)
{
    Setup s(kRenameDevice);
    if (!s.active()) {
        state.SkipWithError("device not ACTIVE");
        return;
    }
    for (auto _ : state) {
        // The next ping is sent after run() has returned for the one before, so the round trips
        // add up and never overlap.
        for (int i = 0; i < 16; ++i) {
            g_done = false;
            tarvo_request_id_t id = nullptr;
            zr_device_ping(s.device, on_done, &id);
            s.run();
            if (!g_done)
                state.SkipWithError("no answer");
        }
    }
}
BENCHMARK(BM_Ping16)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
