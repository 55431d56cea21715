// tarvod's command port under load, beside a bare TCP echo server of the same shape.
//
// Ours: the command server on a loopback port (accept thread, a thread per connection, commands
// split at "!", the network lock, the dispatcher and handlers over a fake operation layer holding
// 96 device records of 16 rx and 16 tx audio channels and 2 tx flows each). Each client thread keeps
// one connection and sends "help!" or "tarvo get devices!", waiting for each reply.
//
// Echo: the same shape without the command layer: an accept thread and a thread per connection
// that waits with poll, reads in bulk, splits at "!" and answers each line with a fixed reply of
// the size ours gives ("H!" the help reply's bytes, "L!" the listing's), so both sides move the
// same bytes. Clients read replies the same way on both sides (to the end of the JSON object).
//
// One client's listings of the 96 records with the CPU time of the whole process per listing (the
// client's reads, the server's connection thread, build, print and send) and how long each held
// the network lock (mean and longest), which is how long the daemon's main loop would wait.
//
// The listing's build cost per device: qelvo_tarvo_api_get_devices called directly over N records
// (16 to 256), without sockets; the cost per device should not grow with N.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api_client.h"
#include "fake_ops.h"
#include "json_end.h"
#include "qelvo_tarvo_api.h"

namespace {

constexpr int kDevices = 96;
constexpr int kChannels = 16;

// Channel and flow arrays of every record made; they live as long as the program.
std::vector<std::vector<tarvo_rxchn_params_t>> g_rx;
std::vector<std::vector<tarvo_txchn_params_t>> g_tx;
std::vector<std::vector<tarvo_txflow_t>> g_flows;

void add_device(int i)
{
    char name[32];
    char mac[16];
    std::snprintf(name, sizeof name, "Stage-Box-%03d", i);
    std::snprintf(mac, sizeof mac, "001dc1%06x", i);
    tarvo_dev_t *d = fake_ops::add_device(name, mac);
    std::snprintf(d->defname, sizeof d->defname, "%s", name);
    std::snprintf(d->stManfVer.azManfName, sizeof d->stManfVer.azManfName, "Acme Audio");
    std::snprintf(d->stVer.azTarvoModelName, sizeof d->stVer.azTarvoModelName, "TM-2");
    std::snprintf(d->stVer.azTarvoSwVer, sizeof d->stVer.azTarvoSwVer, "4.2.1");
    std::snprintf(d->stIntfStatus.stNet[0].azIP, sizeof d->stIntfStatus.stNet[0].azIP, "169.254.%d.%d",
                  i / 250, i % 250 + 1);
    std::snprintf(d->stClockStatus.azClkState, sizeof d->stClockStatus.azClkState, "Locked");
    d->stSrateStatus = {48000, 3, {44100, 48000, 96000}};
    d->stEncStatus = {24, 2, {16, 24}};
    g_rx.emplace_back(kChannels);
    g_tx.emplace_back(kChannels);
    for (int c = 0; c < kChannels; ++c) {
        tarvo_rxchn_params_t &r = g_rx.back()[c];
        std::snprintf(r.name, sizeof r.name, "Input %02d", c + 1);
        r.s32Id = c + 1;
        std::snprintf(r.azSubDev, sizeof r.azSubDev, "Mixer-%03d", (i + 1) % kDevices);
        std::snprintf(r.azSubChn, sizeof r.azSubChn, "Output %02d", c + 1);
        std::snprintf(r.azStatus, sizeof r.azStatus, "Connected");
        tarvo_txchn_params_t &t = g_tx.back()[c];
        std::snprintf(t.name, sizeof t.name, "Output %02d", c + 1);
        t.s32Id = c + 1;
        t.bEnable = true;
    }
    d->routing_info_audio = {ZR_DEVICE_STATE_ACTIVE, kChannels, kChannels,         nullptr,
                             g_rx.back().data(),     nullptr,   g_tx.back().data()};
    g_flows.emplace_back(2);
    for (int f = 0; f < 2; ++f) {
        tarvo_txflow_t &flow = g_flows.back()[f];
        std::snprintf(flow.name, sizeof flow.name, "flow-%d", f + 1);
        flow.id = static_cast<tarvo_id_t>(f + 1);
        flow.u32NumSlots = 8;
        for (int s = 0; s < 8; ++s) {
            flow.s32SlotId[s] = f * 8 + s + 1;
        }
        flow.u32NumInterfaces = 2;
        std::snprintf(flow.ip[0], sizeof flow.ip[0], "239.1.%d.%d", i, f);
        std::snprintf(flow.ip[1], sizeof flow.ip[1], "239.2.%d.%d", i, f);
    }
    d->pAudTxFlow = g_flows.back().data();
    d->u32NumAudTxFlows = 2;
}

void fill_table(int n)
{
    fake_ops::reset();
    fake_ops::set_recording(false);
    g_rx.clear();
    g_tx.clear();
    g_flows.clear();
    g_rx.reserve(n);
    g_tx.reserve(n);
    g_flows.reserve(n);
    for (int i = 0; i < n; ++i) {
        add_device(i);
    }
}

int connect_to(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends line and reads one reply: its size, or 0 when the connection failed.
size_t round_trip(int fd, const std::string &line, std::string &buffer)
{
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        return 0;
    }
    buffer.clear();
    char chunk[65536];
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return 0;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        // A reply ends with "}" at depth 0; only then is the whole object scanned.
        if (buffer.back() == '}') {
            if (const size_t end = tarvod_test::json_end(buffer)) {
                return end;
            }
        }
    }
}

// ---- The echo server ----

std::string g_help_reply;
std::string g_listing_reply;
int g_echo_port;

void echo_connection(int fd)
{
    std::string pending;
    char chunk[4096];
    for (;;) {
        size_t bang;
        while ((bang = pending.find('!')) == std::string::npos) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) {
                continue;
            }
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                close(fd);
                return;
            }
            pending.append(chunk, static_cast<size_t>(n));
        }
        const std::string &reply = pending[0] == 'L' ? g_listing_reply : g_help_reply;
        pending.erase(0, bang + 1);
        if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
            close(fd);
            return;
        }
    }
}

void start_echo_server()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    listen(fd, 128);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &len);
    g_echo_port = ntohs(addr.sin_port);
    std::thread([fd] {
        for (;;) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) {
                continue;
            }
            const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                std::thread(echo_connection, c).detach();
            }
        }
    }).detach();
}

// ---- Set-up of both servers ----

void setup()
{
    fill_table(kDevices);
    Tcpserver_init();
    Tcpserver_registerCallback(Main_FUNC_TcpserverProc);
    Tcpserver_registerReplySize(Main_FUNC_TcpserverReplySize);
    Tcpserver_start(0);
    while (__atomic_load_n(&g_connect_running, __ATOMIC_ACQUIRE) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The echo server's replies are ours, sized alike ("seq" aside).
    const int fd = connect_to(g_port);
    round_trip(fd, "help!", g_help_reply);
    round_trip(fd, "tarvo get devices!", g_listing_reply);
    close(fd);
    start_echo_server();
}

void run_clients(benchmark::State &state, int port, const std::string &line, size_t min_reply)
{
    const int fd = connect_to(port);
    std::string buffer;
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t n = round_trip(fd, line, buffer);
        if (n < min_reply) {
            state.SkipWithError("no reply");
            break;
        }
        bytes += n;
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_Help(benchmark::State &state)
{
    run_clients(state, g_port, "help!", g_help_reply.size());
}

void BM_EchoHelpSized(benchmark::State &state)
{
    run_clients(state, g_echo_port, "H!", g_help_reply.size());
}

void BM_Listing96(benchmark::State &state)
{
    run_clients(state, g_port, "tarvo get devices!", g_listing_reply.size() - 8);
}

void BM_EchoListingSized(benchmark::State &state)
{
    run_clients(state, g_echo_port, "L!", g_listing_reply.size());
}

void BM_Listing96Cpu(benchmark::State &state)
{
    fake_ops::reset_lock_holds();
    run_clients(state, g_port, "tarvo get devices!", g_listing_reply.size() - 8);
    const fake_ops::LockHolds holds = fake_ops::lock_holds();
    state.counters["lock_us"] = holds.count > 0 ? holds.total_us / static_cast<double>(holds.count) : 0;
    state.counters["lock_max_us"] = holds.max_us;
}
BENCHMARK(BM_Listing96Cpu)->MeasureProcessCPUTime()->UseRealTime();

// Rows of the two sides interleaved, at 1, 8 and 64 clients.
BENCHMARK(BM_Help)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_EchoHelpSized)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_Listing96)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_EchoListingSized)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

void BM_ListingBuild(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    fill_table(n);
    // Room for every size measured: the cost of building, not the short "fail" form.
    std::vector<char> reply(16u << 20);
    char line[] = "tarvo get devices!";
    size_t size = 0;
    for (auto _ : state) {
        qelvo_tarvo_api_get_devices(-1, line, reply.data(), static_cast<int>(reply.size() - 1), true);
        size = std::strlen(reply.data());
    }
    if (size < static_cast<size_t>(n) * 1000) {
        state.SkipWithError("listing incomplete");
    }
    state.SetComplexityN(n);
    state.counters["per_device"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * n,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["reply_bytes"] = static_cast<double>(size);
    fill_table(kDevices);
}
BENCHMARK(BM_ListingBuild)->RangeMultiplier(2)->Range(16, 256)->Complexity(benchmark::oN);

} // namespace

int main(int argc, char **argv)
{
    // Standard output takes the server's prints (connections, the echo of each command), as the
    // daemon's log file does; the results go to the original standard output.
    const int results = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::fflush(stdout);
    dup2(null, STDOUT_FILENO);
    close(null);
    std::ofstream out("/dev/fd/" + std::to_string(results));
    setup();
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
