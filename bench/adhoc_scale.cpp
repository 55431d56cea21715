// Ad-hoc browsing at scale, in the network lab: 500 simulated devices (router and conmon adverts
// each, 1,000 services) published by an avahi-daemon in peer1, browsed from the board through the
// board's own avahi-daemon. No channel adverts: with them the records of 500 devices pass the
// daemon's cache limit (4,096 entries), and neither side could ever see them all. Rows, each timed on the wall clock from start to
// the last device complete:
//   Scale/Tarvo:        a new ad-hoc browser (media and conmon devices) on eth0, driven by its own
//                       event loop until all 500 devices have both adverts resolved in the tree
//                       (resolves at most 16 at once, each opened on a worker thread, TXT
//                       decoded).
//   Scale/AvahiBrowse:  `avahi-browse -rtp` for each of the two service types, run in parallel,
//                       until both exit (every service resolved); the resolved lines are counted.
// Both run after a warm-up browse, so the board's daemon answers both from the same cache.
// Needs root and network namespaces: run as root, the program makes its own lab
// (`labctl run --avahi`) and runs inside it; without them it says why and does nothing. Run with
// --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true to alternate the rows.
#include <benchmark/benchmark.h>

#include <net/if.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kvo_env.h"
#include "testlab/testlab.h"
#include "zb_adhoc_browse.h"
#include "zb_browse_network.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDevices = 500;
constexpr unsigned kChannels = 0;
constexpr int kNumTypes = 2;
const char *const kTypes[kNumTypes] = {"_davoruzi-zrc._udp", "_davoruzi-cmc._udp"};

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Writes the simulated devices and starts an avahi-daemon in peer1 publishing them.
bool publish_devices(const std::string &dir)
{
    if (testlab::sh("/usr/bin/python3 " + quote(TARVO_ADVERTS_SIM) + " write " + quote(dir) + " --devices " +
                    std::to_string(kDevices) + " --channels " + std::to_string(kChannels) + " >/dev/null") !=
        0)
        return false;
    std::string cmd =
        quote(testlab::labctl()) + " spawn " + testlab::lab_name() + " peer1 --avahi-ifaces eth0";
    const std::string files = testlab::sh_out("cd " + quote(dir) + " && ls *.service");
    for (size_t start = 0; start < files.size();) {
        size_t end = files.find('\n', start);
        if (end == std::string::npos)
            end = files.size();
        if (end > start)
            cmd += " --service " + quote(dir + "/" + files.substr(start, end - start));
        start = end + 1;
    }
    return testlab::sh(cmd + " -- sleep infinity") == 0;
}

// Resolved IPv4 services of each type from one parallel avahi-browse run; false on a short count.
bool avahi_browse_all(const std::string &dir, std::string *counts)
{
    std::string cmd;
    for (int t = 0; t < kNumTypes; ++t)
        cmd += "avahi-browse -rtp " + std::string(kTypes[t]) + " >" +
               quote(dir + "/browse" + std::to_string(t)) + " 2>/dev/null & ";
    testlab::sh(cmd + "wait");
    bool all = true;
    counts->clear();
    for (int t = 0; t < kNumTypes; ++t) {
        const std::string n = testlab::sh_out("grep -c '^=;eth0;IPv4;' " +
                                              quote(dir + "/browse" + std::to_string(t)) + " || true");
        const int got = std::atoi(n.c_str());
        all = all && got == kDevices;
        *counts += std::string(kTypes[t]) + "=" + std::to_string(got) + " ";
    }
    return all;
}

unsigned complete_devices(zb_browse_network_t *tree)
{
    unsigned n = 0;
    for (unsigned i = 0; i < zb_browse_network_get_num_devices(tree); ++i) {
        zb_browse_device_t *d = zb_browse_network_device_at_index(tree, i);
        if ((zb_browse_device_get_browse_types(d) & 0x5) == 0x5 &&
            zb_browse_device_get_num_channels(d) == kChannels)
            ++n;
    }
    return n;
}

// One cold browser, timed from start to the last device complete; negative on time-out.
double tarvo_browse_all()
{
    const zb_browse_types_t types = ZB_BROWSE_TYPE_MEDIA_DEVICE | ZB_BROWSE_TYPE_CONMON_DEVICE;
    kvo_event_loop_t *loop = nullptr;
    kvo_env_t *env = nullptr;
    kvo_event_loop_new(&loop);
    kvo_env_setup_local(&env, nullptr, loop);
    kvo_log_set_threshold(env->log, KVO_LOGTYPE_STDERR, KVO_LOGLEVEL_WARNING);
    zb_browse_config_t config{};
    zb_browse_config_init_defaults(&config);
    config.num_interface_indexes = 1;
    config.interface_indexes[0] = if_nametoindex("eth0");
    config.localhost = false;
    zb_browse_network_t *tree = zb_browse_network_new(&config, types);
    zb_adhoc_browse_t *adhoc = nullptr;
    double seconds = -1;
    const auto t0 = Clock::now();
    if (zb_adhoc_browse_new(env, types, tree, &adhoc) == KVO_SUCCESS &&
        zb_adhoc_browse_start_config(adhoc, &config, 0) == KVO_SUCCESS) {
        const auto end = t0 + std::chrono::seconds(180);
        while (complete_devices(tree) != kDevices && Clock::now() < end) {
            kvo_utime_t wait{0, 100000};
            kvo_event_loop_process(loop, &wait, nullptr);
        }
        if (complete_devices(tree) == kDevices)
            seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    zb_adhoc_browse_delete(adhoc, false);
    zb_browse_network_delete(tree);
    kvo_env_release(env);
    kvo_event_loop_delete(loop);
    return seconds;
}

std::string g_dir;

void BM_Tarvo(benchmark::State &state)
{
    for (auto _ : state) {
        const double s = tarvo_browse_all();
        if (s < 0) {
            state.SkipWithError("not every device was complete within 180 s");
            break;
        }
        state.SetIterationTime(s);
    }
    state.counters["devices"] = kDevices;
}

void BM_AvahiBrowse(benchmark::State &state)
{
    for (auto _ : state) {
        std::string counts;
        const auto t0 = Clock::now();
        const bool all = avahi_browse_all(g_dir, &counts);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!all) {
            state.SkipWithError(("avahi-browse found fewer services: " + counts).c_str());
            break;
        }
    }
    state.counters["devices"] = kDevices;
}

int run_inside(int argc, char **argv)
{
    char tmpl[] = "/tmp/adhoc-scale-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    g_dir = tmpl;
    int status = 1;
    std::string counts;
    if (!publish_devices(g_dir)) {
        std::fprintf(stderr, "the simulated devices could not be published\n");
    } else {
        // Warm-up: wait until the board's daemon sees every service resolved.
        const auto end = Clock::now() + std::chrono::seconds(180);
        bool ready = false;
        while (!(ready = avahi_browse_all(g_dir, &counts)) && Clock::now() < end)
            sleep(1);
        if (!ready) {
            std::fprintf(stderr, "the lab never showed every service: %s\n", counts.c_str());
        } else {
            benchmark::RegisterBenchmark("Scale/Tarvo", BM_Tarvo)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("Scale/AvahiBrowse", BM_AvahiBrowse)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            status = 0;
        }
    }
    testlab::sh("rm -rf " + quote(g_dir));
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (testlab::inside())
        return run_inside(argc, argv);
    const std::string missing = testlab::missing_capability(true);
    if (!missing.empty()) {
        std::printf("not run: %s\n", missing.c_str());
        return 0;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    std::string cmd = quote(testlab::labctl()) + " run --avahi -- " + quote(self);
    for (int i = 1; i < argc; ++i)
        cmd += " " + quote(argv[i]);
    const int rc = std::system(cmd.c_str());
    return rc == 0 ? 0 : 1;
}
