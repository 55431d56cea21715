// Socket dispatch with 1,000 registered UDP sockets on 127.0.0.1, of which k are ready; making
// the k sockets ready is not timed, and each callback reads its one datagram. Rows for each k run
// in turn:
//   Tarvo/External:   one turn of the external drive: export the loop's sockets into the
//                     caller's fd_sets, select with a zero timeout, dispatch, done.
//   Tarvo/Internal:   one step of the loop's own wait with a zero timeout.
//   Libevent/Select:  the same 1,000 sockets as persistent read events of an event_base limited
//                     to its select backend; one event_base_loop(EVLOOP_NONBLOCK) pass.
//   Libevent/Epoll:   the same with libevent's default backend (epoll).
// Read the cost per ready socket (items/s) between rows of the same k.

#include "kvo_event_loop.h"
#include "kvo_socket.h"

#include <benchmark/benchmark.h>
#include <event2/event.h>
#include <sys/select.h>

#include <string>

#include <vector>

namespace {

constexpr int kSockets = 1000;

struct Fixture {
    Fixture()
    {
        kvo_event_loop_new(&loop);
        kvo_sockaddr_t any;
        kvo_sockaddr_init_loopback(&any, KVO_AF_INET, 0);
        for (int i = 0; i < kSockets; i++) {
            kvo_socket_t s = -1;
            if (kvo_socket_bind_datagram(&s, &any) != KVO_SUCCESS) {
                ok = false;
                return;
            }
            kvo_sockaddr_t addr;
            kvo_socket_get_name(s, &addr);
            sockets.push_back(s);
            addrs.push_back(addr);
            kvo_event_loop_socket_update(loop, s, KVO_SOCKET_EVENT_TYPE_READ, on_read, this,
                                         KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST);
        }
        ok = kvo_socket_bind_datagram(&sender, &any) == KVO_SUCCESS;
    }
    ~Fixture()
    {
        kvo_event_loop_delete(loop);
        for (kvo_socket_t &s : sockets) {
            kvo_socket_close(&s);
        }
        kvo_socket_close(&sender);
    }
    // Every tenth socket first, so the ready ones are spread over the registrations.
    void make_ready(int k)
    {
        for (int i = 0; i < k; i++) {
            int index = (i * 10 + i / (kSockets / 10)) % kSockets;
            size_t len = 1;
            kvo_socket_sendto(sender, "x", &len, &addrs[index]);
        }
    }
    static void on_read(kvo_event_cause_t, kvo_socket_t s, kvo_socket_event_type_t, void *user)
    {
        char buf[8];
        size_t len = sizeof buf;
        kvo_socket_recv(s, buf, &len);
        static_cast<Fixture *>(user)->dispatched++;
    }

    kvo_event_loop_t *loop = nullptr;
    std::vector<kvo_socket_t> sockets;
    std::vector<kvo_sockaddr_t> addrs;
    kvo_socket_t sender = -1;
    int dispatched = 0;
    bool ok = true;
};

void external_turn(kvo_event_loop_t *loop)
{
    fd_set sets[KVO_SOCKET_EVENT_TYPE_COUNT];
    kvo_socket_t n = 0;
    for (int t = 0; t < KVO_SOCKET_EVENT_TYPE_COUNT; t++) {
        FD_ZERO(&sets[t]);
        kvo_fdset_ref_t ref{&n, &sets[t]};
        kvo_event_loop_sockets_get(loop, static_cast<kvo_socket_event_type_t>(t), &ref);
    }
    struct timeval zero {};
    select(n, &sets[0], &sets[1], &sets[2], &zero);
    for (int t = 0; t < KVO_SOCKET_EVENT_TYPE_COUNT; t++) {
        kvo_fdset_ref_t ref{&n, &sets[t]};
        kvo_event_loop_process_socket_fds(loop, static_cast<kvo_socket_event_type_t>(t), &ref, nullptr);
    }
    kvo_event_loop_process_sockets_done(loop);
}

void internal_step(kvo_event_loop_t *loop)
{
    kvo_utime_t zero{};
    kvo_event_loop_process(loop, &zero, nullptr);
}

template <void (*Turn)(kvo_event_loop_t *)>
void BM_Dispatch(benchmark::State &state)
{
    Fixture f;
    if (!f.ok) {
        state.SkipWithError("cannot open 1,000 sockets");
        return;
    }
    const int k = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        f.dispatched = 0;
        f.make_ready(k);
        state.ResumeTiming();
        Turn(f.loop);
        if (f.dispatched != k) {
            state.SkipWithError("not every ready socket was dispatched");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * k));
}

void libevent_read(evutil_socket_t s, short, void *user)
{
    Fixture::on_read(KVO_EVENT_CAUSE_FIRED, s, KVO_SOCKET_EVENT_TYPE_READ, user);
}

// The same sockets as persistent read events; the fixture's own loop stays idle.
template <bool Select>
void BM_Libevent(benchmark::State &state)
{
    Fixture f;
    if (!f.ok) {
        state.SkipWithError("cannot open 1,000 sockets");
        return;
    }
    struct event_config *cfg = event_config_new();
    if (Select) {
        event_config_avoid_method(cfg, "epoll");
        event_config_avoid_method(cfg, "poll");
    }
    struct event_base *base = event_base_new_with_config(cfg);
    event_config_free(cfg);
    if (!base || (Select && std::string(event_base_get_method(base)) != "select")) {
        state.SkipWithError("libevent backend not available");
        if (base)
            event_base_free(base);
        return;
    }
    std::vector<struct event *> events;
    for (kvo_socket_t s : f.sockets) {
        struct event *ev = event_new(base, s, EV_READ | EV_PERSIST, libevent_read, &f);
        event_add(ev, nullptr);
        events.push_back(ev);
    }
    const int k = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        f.dispatched = 0;
        f.make_ready(k);
        state.ResumeTiming();
        event_base_loop(base, EVLOOP_NONBLOCK);
        if (f.dispatched != k) {
            state.SkipWithError("not every ready socket was dispatched");
            break;
        }
    }
    for (struct event *ev : events)
        event_free(ev);
    event_base_free(base);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * k));
}

void register_rows()
{
    for (const int k : {1, 10, 100, 1000}) {
        benchmark::RegisterBenchmark("Dispatch/Tarvo/External", BM_Dispatch<external_turn>)
            ->Arg(k)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("Dispatch/Tarvo/Internal", BM_Dispatch<internal_step>)
            ->Arg(k)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("Dispatch/Libevent/Select", BM_Libevent<true>)
            ->Arg(k)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("Dispatch/Libevent/Epoll", BM_Libevent<false>)
            ->Arg(k)
            ->Unit(benchmark::kMicrosecond);
    }
}

} // namespace

int main(int argc, char **argv)
{
    register_rows();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
