// The daemon's status parsers: 10,000 STATUS CHANNEL_MESSAGE datagrams per iteration (eight kinds
// in turn: versions, interface, manufacturer versions, sample rate, clocking with its port list,
// encoding, AES67, lock; bodies of the simulator's encoder), each sent on one end of a UNIX
// datagram socket pair, received on the other, validated, its carried message read and handed to
// the status dispatcher for one of 96 device records. The daemon's own log configuration writes
// every log line (to /dev/null here, as the parsers' printed lines). Beside it the bare loop: the
// same datagrams sent, received and validated, nothing more; and the parsers with the log category
// above their level, to show what the logging costs. Target: within 2x of the bare loop.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include "alloc_count.h"
#include "conmon.h"
#include "kvo_byteorder.h"
#include "log4cpp_wrap.h"
#include "qelvo_tarvo_conmon_kvo_print_msg.h"

namespace {

constexpr int kDevices = 96;
constexpr int kMessages = 10000;
constexpr const char *kKinds[] = {
    "status_versions_caps", "interface_status_2nets", "manf_versions_status_0739",
    "status_srate_20",      "clocking_status_0739",   "enc_status_0739",
    "aes67_status_3",       "lock_status_0724"};

std::vector<uint8_t> golden_body(const char *name)
{
    std::ifstream in(TARVO_CONMON_GOLDEN);
    std::string n, hex;
    while (in >> n >> hex) {
        if (n == name) {
            std::vector<uint8_t> out;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            }
            return out;
        }
    }
    return {};
}

// A STATUS RX CHANNEL_MESSAGE of the local IPC (host order) carrying body from device i.
std::vector<uint8_t> channel_message(const std::vector<uint8_t> &body, int i)
{
    std::vector<uint8_t> d(16 + CONMON_MESSAGE_HEAD_SIZE + body.size());
    auto h16 = [&](size_t at, uint16_t v) { std::memcpy(d.data() + at, &v, 2); };
    h16(0, CONMON_IPC_VERSION_CURR);
    h16(2, static_cast<uint16_t>(d.size()));
    h16(6, CONMON_IPC_OP_CHANNEL_MESSAGE);
    h16(8, CONMON_IPC_SC_EVENT);
    h16(10, CONMON_CHANNEL_TYPE_STATUS);
    h16(12, CONMON_CHANNEL_DIRECTION_RX);
    uint8_t *head = d.data() + 16;
    kvo_store_be16(head, CONMON_MESSAGE_CLASS_VENDOR_SPECIFIC);
    kvo_store_be16(head + 2, static_cast<uint16_t>(CONMON_MESSAGE_HEAD_SIZE + body.size()));
    kvo_store_be16(head + 6, static_cast<uint16_t>(0x100 + i));
    kvo_store_be64(head + 8, 0x001dc1fffe0000a0ull + static_cast<unsigned>(i));
    std::memcpy(head + 16, CONMON_VENDOR_ID_MORVESSA->data, 8);
    std::memcpy(head + CONMON_MESSAGE_HEAD_SIZE, body.data(), body.size());
    return d;
}

struct Pair {
    int tx = -1, rx = -1;
    Pair()
    {
        int fds[2];
        socketpair(AF_UNIX, SOCK_DGRAM, 0, fds);
        tx = fds[0];
        rx = fds[1];
    }
    ~Pair()
    {
        close(tx);
        close(rx);
    }
};

std::vector<std::vector<uint8_t>> datagrams()
{
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < kDevices; ++i) {
        out.push_back(channel_message(golden_body(kKinds[i % 8]), i));
    }
    return out;
}

// The parsers print: standard output goes to /dev/null while a row runs.
class Silence {
public:
    Silence()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~Silence()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_ = -1;
};

void run_parsers(benchmark::State &state, bool log_lines)
{
    static bool configured = _log4cpp_init(TARVO_PROPERTIES) == 0;
    if (!configured) {
        state.SkipWithError("log configuration");
        return;
    }
    log4cpp::Category::getInstance("subcategory")
        .setPriority(log_lines ? log4cpp::Priority::INFO : log4cpp::Priority::WARN);
    std::vector<tarvo_dev_t> devices(kDevices);
    for (int i = 0; i < kDevices; ++i) {
        std::snprintf(devices[i].name, sizeof devices[i].name, "Device-%02d", i);
        std::snprintf(devices[i].defname, sizeof devices[i].defname, "Device-%02d", i);
    }
    const auto data = datagrams();
    Pair pair;
    static conmon_ipc_message_t buf;
    unsigned long parsed = 0;
    Silence quiet;
    const unsigned long before = bench::allocations();
    for (auto _ : state) {
        for (int i = 0; i < kMessages; ++i) {
            const std::vector<uint8_t> &d = data[static_cast<size_t>(i % kDevices)];
            send(pair.tx, d.data(), d.size(), 0);
            const ssize_t n = recv(pair.rx, buf.data, sizeof buf.data, MSG_DONTWAIT);
            if (n <= 0 || conmon_ipc_validate(&buf, static_cast<size_t>(n)) != 0) {
                continue;
            }
            const conmon_message_head_t *head = nullptr;
            const uint8_t *body = nullptr;
            uint16_t size = 0;
            if (conmon_ipc_read_carried_message(&buf, nullptr, nullptr, nullptr, nullptr, &head, &body,
                                                &size) == KVO_SUCCESS) {
                parsed += static_cast<unsigned long>(
                    conmon_kvo_print_msg(&devices[static_cast<size_t>(i % kDevices)],
                                         reinterpret_cast<const conmon_message_body_t *>(body), size));
            }
        }
    }
    bench::report_allocations(state, before);
    if (parsed != state.iterations() * kMessages) {
        state.SkipWithError("a message was not parsed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMessages));
}

void BM_StatusParsers(benchmark::State &state)
{
    run_parsers(state, true);
}
BENCHMARK(BM_StatusParsers)->Unit(benchmark::kMillisecond);

void BM_StatusParsersLogAboveLevel(benchmark::State &state)
{
    run_parsers(state, false);
}
BENCHMARK(BM_StatusParsersLogAboveLevel)->Unit(benchmark::kMillisecond);

// The same datagrams sent, received and validated, nothing more.
void BM_BareReceiveAndValidate(benchmark::State &state)
{
    const auto data = datagrams();
    Pair pair;
    static conmon_ipc_message_t buf;
    unsigned long valid = 0;
    for (auto _ : state) {
        for (int i = 0; i < kMessages; ++i) {
            const std::vector<uint8_t> &d = data[static_cast<size_t>(i % kDevices)];
            send(pair.tx, d.data(), d.size(), 0);
            const ssize_t n = recv(pair.rx, buf.data, sizeof buf.data, MSG_DONTWAIT);
            valid += n > 0 && conmon_ipc_validate(&buf, static_cast<size_t>(n)) == 0 ? 1 : 0;
        }
    }
    if (valid != state.iterations() * kMessages) {
        state.SkipWithError("a datagram was not valid");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMessages));
}
BENCHMARK(BM_BareReceiveAndValidate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
