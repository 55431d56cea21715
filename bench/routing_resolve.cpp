// Opening N devices by name (16 to 256) through to RESOLVED, with a DNS-SD library stand-in in this
// program that answers every resolve and address query at once over socket pairs: the cost per
// device as N grows (read the BigO row), and the most DNS-SD sockets one device held at a time
// (counter "sockets_per_device"; at most 2: one per network, the resolve closed before the query).
// The stand-in takes the place of the system's library for this program only.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dns_sd.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "routing.h"

struct _DNSServiceRef_t {
    int fds[2] = {-1, -1};
    std::string name;
    void *ctx = nullptr;
    DNSServiceResolveReply rcb = nullptr;
    DNSServiceQueryRecordReply qcb = nullptr;
};

namespace {

// Live operations per callback context, and the most any context held at once.
std::map<void *, int> g_live;
int g_most = 0;
const unsigned char kTxt[] = "\x10zrcp_vers=2.8.13\x11router_vers=4.2.1";

_DNSServiceRef_t *new_ref(void *ctx)
{
    auto *r = new _DNSServiceRef_t;
    socketpair(AF_UNIX, SOCK_STREAM, 0, r->fds);
    fcntl(r->fds[0], F_SETFL, O_NONBLOCK);
    const char b = 1;
    (void)!write(r->fds[1], &b, 1);
    r->ctx = ctx;
    g_most = std::max(g_most, ++g_live[ctx]);
    return r;
}

} // namespace

extern "C" {

int DNSServiceRefSockFD(DNSServiceRef r)
{
    return r ? r->fds[0] : -1;
}

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef r)
{
    char b;
    if (read(r->fds[0], &b, 1) != 1)
        return kDNSServiceErr_Unknown;
    if (r->rcb)
        r->rcb(r, 0, 2, kDNSServiceErr_NoError, "x", (r->name + ".local.").c_str(), htons(4440),
               sizeof kTxt - 1, kTxt, r->ctx);
    else {
        const uint8_t a[4] = {10, 0, 0, 1};
        r->qcb(r, kDNSServiceFlagsAdd, 2, kDNSServiceErr_NoError, r->name.c_str(), 1, 1, 4, a, 120, r->ctx);
    }
    return kDNSServiceErr_NoError;
}

void DNSServiceRefDeallocate(DNSServiceRef r)
{
    if (!r)
        return;
    --g_live[r->ctx];
    close(r->fds[0]);
    close(r->fds[1]);
    delete r;
}

DNSServiceErrorType DNSServiceResolve(DNSServiceRef *ref, DNSServiceFlags, uint32_t, const char *name,
                                      const char *, const char *, DNSServiceResolveReply cb, void *ctx)
{
    _DNSServiceRef_t *r = new_ref(ctx);
    r->name = name;
    r->rcb = cb;
    *ref = r;
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef *ref, DNSServiceFlags, uint32_t, const char *name,
                                          uint16_t, uint16_t, DNSServiceQueryRecordReply cb, void *ctx)
{
    _DNSServiceRef_t *r = new_ref(ctx);
    r->name = name;
    r->qcb = cb;
    *ref = r;
    return kDNSServiceErr_NoError;
}

} // extern "C"

namespace {

void BM_OpenByName(benchmark::State &state)
{
    const auto n = static_cast<int>(state.range(0));
    kvo_env_t *env = nullptr;
    kvo_env_new(KVO_ENV_ADOPT_ALL, &env);
    zr_devices_t *devices = nullptr;
    zr_devices_new(env, &devices);
    zr_devices_set_request_limit(devices, 16);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back("dev-" + std::to_string(i));
    int resolved_total = 0;
    for (auto _ : state) {
        std::vector<zr_device_t *> opened(n);
        for (int i = 0; i < n; ++i)
            zr_device_open_remote(devices, names[i].c_str(), &opened[i]);
        int resolved = 0;
        for (int round = 0; round < 100 && resolved < n; ++round) {
            kvo_utime_t none{0, 0};
            kvo_event_loop_process(env->events, &none, nullptr);
            resolved = 0;
            for (zr_device_t *d : opened)
                resolved += zr_device_get_state(d) == ZR_DEVICE_STATE_RESOLVED;
        }
        resolved_total += resolved;
        for (zr_device_t *d : opened)
            zr_device_close(d);
        kvo_utime_t none{0, 0};
        kvo_event_loop_process(env->events, &none, nullptr);
    }
    if (resolved_total != n * static_cast<int>(state.iterations()))
        state.SkipWithError("not every device was resolved");
    state.counters["sockets_per_device"] = g_most;
    state.SetComplexityN(n);
    zr_devices_delete(devices);
    kvo_env_delete(env);
}
BENCHMARK(BM_OpenByName)->RangeMultiplier(2)->Range(16, 256)->Complexity()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
