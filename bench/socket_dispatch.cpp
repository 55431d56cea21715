// Socket dispatch with N registered UDP sockets on 127.0.0.1 (N = 1,000 and 10,000), of which k
// are ready; making the k sockets ready is not timed, and each callback reads its one datagram.
// The sockets are opened once per N and shared by every row; rows of one N and k run in turn:
//   Tarvo/External:      one turn of the external drive: export the loop's sockets into the
//                        caller's fd_sets, select with a zero timeout, dispatch, done (N = 1,000
//                        only: an fd_set holds descriptors up to 1023).
//   Tarvo/Internal:      one step of the loop's own wait with a zero timeout (select, the default;
//                        above 1023 descriptors the loop moves to the poll tracker).
//   Tarvo/Internal/Poll: the same step on the poll tracker, which scans every socket.
//   Tarvo/Internal/Epoll: the same step on the epoll tracker, which lists only what is ready.
//   Libevent/Select:     the same sockets as persistent read events of an event_base limited to
//                        its select backend; one event_base_loop(EVLOOP_NONBLOCK) pass (N = 1,000
//                        only: its fd_sets stop at 1023 too).
//   Libevent/Epoll:      the same with libevent's default backend (epoll).
// Read the cost per turn (CPU column) between rows of the same N and k; a wait that costs what is
// ready has the same cost at both N.

#include "kvo_event_loop.h"
#include "kvo_socket.h"
#include "kvo_socket_event.h"

#include <benchmark/benchmark.h>
#include <event2/event.h>
#include <sys/resource.h>
#include <sys/select.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Fixture;

void on_read(kvo_event_cause_t, kvo_socket_t s, kvo_socket_event_type_t, void *user);

// One loop of the library with every socket registered; its tracker is loaded by a first turn.
struct Loop {
    Loop(Fixture &f, Tarvo::Platform::EventMode mode);
    ~Loop() { kvo_event_loop_delete(loop); }
    kvo_event_loop_t *loop = nullptr;
};

struct Fixture {
    explicit Fixture(int n)
    {
        kvo_sockaddr_t any;
        kvo_sockaddr_init_loopback(&any, KVO_AF_INET, 0);
        for (int i = 0; i < n; i++) {
            kvo_socket_t s = -1;
            if (kvo_socket_bind_datagram(&s, &any) != KVO_SUCCESS) {
                ok = false;
                return;
            }
            kvo_socket_set_blocking(s, 0);
            kvo_sockaddr_t addr;
            kvo_socket_get_name(s, &addr);
            sockets.push_back(s);
            addrs.push_back(addr);
        }
        ok = kvo_socket_bind_datagram(&sender, &any) == KVO_SUCCESS;
        if (ok) {
            own = std::make_unique<Loop>(*this, Tarvo::Platform::EventMode::USE_SELECT);
            poll = std::make_unique<Loop>(*this, Tarvo::Platform::EventMode::USE_POLL);
            epoll = std::make_unique<Loop>(*this, Tarvo::Platform::EventMode::USE_EPOLL);
        }
    }
    ~Fixture()
    {
        own.reset();
        poll.reset();
        epoll.reset();
        for (kvo_socket_t &s : sockets) {
            kvo_socket_close(&s);
        }
        kvo_socket_close(&sender);
    }
    // Every tenth socket first, so the ready ones are spread over the registrations.
    void make_ready(int k)
    {
        const int n = static_cast<int>(sockets.size());
        for (int i = 0; i < k; i++) {
            int index = (i * 10 + i / (n / 10)) % n;
            size_t len = 1;
            kvo_socket_sendto(sender, "x", &len, &addrs[index]);
        }
    }
    // What a row left unread must not be dispatched by the next one.
    void drain()
    {
        char buf[8];
        for (kvo_socket_t s : sockets) {
            for (size_t len = sizeof buf; kvo_socket_recv(s, buf, &len) == KVO_SUCCESS; len = sizeof buf) {
            }
        }
    }

    std::vector<kvo_socket_t> sockets;
    std::vector<kvo_sockaddr_t> addrs;
    kvo_socket_t sender = -1;
    int dispatched = 0;
    bool ok = true;
    std::unique_ptr<Loop> own, poll, epoll;
};

void on_read(kvo_event_cause_t, kvo_socket_t s, kvo_socket_event_type_t, void *user)
{
    char buf[8];
    size_t len = sizeof buf;
    kvo_socket_recv(s, buf, &len);
    static_cast<Fixture *>(user)->dispatched++;
}

Loop::Loop(Fixture &f, Tarvo::Platform::EventMode mode)
{
    kvo_event_loop_new(&loop);
    if (Tarvo::Platform::kvo_event_loop_sockets__use_mode(loop, mode) != KVO_SUCCESS) {
        f.ok = false;
    }
    for (kvo_socket_t s : f.sockets) {
        kvo_event_loop_socket_update(loop, s, KVO_SOCKET_EVENT_TYPE_READ, on_read, &f,
                                     KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST);
    }
    kvo_utime_t zero{};
    kvo_event_loop_process(loop, &zero, nullptr);
}

Fixture *fixture_for(int n)
{
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto &f = fixtures[n];
    if (!f) {
        // Room for the sockets, the loops' own descriptors and libevent's.
        struct rlimit rl;
        if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < static_cast<rlim_t>(2 * n + 64)) {
            rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 2 * n + 64);
            setrlimit(RLIMIT_NOFILE, &rl);
        }
        f = std::make_unique<Fixture>(n);
    }
    return f.get();
}

void external_turn(Fixture &f)
{
    kvo_event_loop_t *loop = f.own->loop;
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

void internal_step(Fixture &f)
{
    kvo_utime_t zero{};
    kvo_event_loop_process(f.own->loop, &zero, nullptr);
}

void poll_step(Fixture &f)
{
    kvo_utime_t zero{};
    kvo_event_loop_process(f.poll->loop, &zero, nullptr);
}

void epoll_step(Fixture &f)
{
    kvo_utime_t zero{};
    kvo_event_loop_process(f.epoll->loop, &zero, nullptr);
}

template <void (*Turn)(Fixture &)>
void BM_Dispatch(benchmark::State &state)
{
    Fixture *f = fixture_for(static_cast<int>(state.range(0)));
    if (!f->ok) {
        state.SkipWithError("cannot open the sockets");
        return;
    }
    f->drain();
    const int k = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        f->dispatched = 0;
        f->make_ready(k);
        state.ResumeTiming();
        Turn(*f);
        if (f->dispatched != k) {
            state.SkipWithError("not every ready socket was dispatched");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * k));
}

void libevent_read(evutil_socket_t s, short, void *user)
{
    on_read(KVO_EVENT_CAUSE_FIRED, s, KVO_SOCKET_EVENT_TYPE_READ, user);
}

// The same sockets as persistent read events; the fixture's own loops stay idle.
template <bool Select>
void BM_Libevent(benchmark::State &state)
{
    Fixture *f = fixture_for(static_cast<int>(state.range(0)));
    if (!f->ok) {
        state.SkipWithError("cannot open the sockets");
        return;
    }
    f->drain();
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
    for (kvo_socket_t s : f->sockets) {
        struct event *ev = event_new(base, s, EV_READ | EV_PERSIST, libevent_read, f);
        event_add(ev, nullptr);
        events.push_back(ev);
    }
    event_base_loop(base, EVLOOP_NONBLOCK);
    const int k = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        f->dispatched = 0;
        f->make_ready(k);
        state.ResumeTiming();
        event_base_loop(base, EVLOOP_NONBLOCK);
        if (f->dispatched != k) {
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
    for (const int n : {1000, 10000}) {
        for (const int k : {1, 10, 100, 1000}) {
            const auto add = [&](const char *name, void (*fn)(benchmark::State &)) {
                benchmark::RegisterBenchmark(name, fn)->Args({n, k})->Unit(benchmark::kMicrosecond);
            };
            if (n <= 1000)
                add("Dispatch/Tarvo/External", BM_Dispatch<external_turn>);
            add("Dispatch/Tarvo/Internal", BM_Dispatch<internal_step>);
            add("Dispatch/Tarvo/Internal/Poll", BM_Dispatch<poll_step>);
            add("Dispatch/Tarvo/Internal/Epoll", BM_Dispatch<epoll_step>);
            if (n <= 1000)
                add("Dispatch/Libevent/Select", BM_Libevent<true>);
            add("Dispatch/Libevent/Epoll", BM_Libevent<false>);
        }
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
