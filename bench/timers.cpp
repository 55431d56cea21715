// Timers side by side with libevent: arm N one-shot timers at random due times (0 to 200 ms
// ahead, wide enough that arming order says little about due order) and fire them all; the wait
// until all are due is not timed. Rows for each N run in turn (Tarvo, libevent once, libevent
// preallocated), so a change in machine load hits all three alike.
//   Tarvo:              kvo_event_loop_timer_add_single relative to now, then one processing pass;
//                       the loop takes each timer record from its free list and returns it after
//                       the callback (no allocation once warm).
//   Libevent/Once:      event_base_once per timer: libevent allocates an event per arming and
//                       frees it after the callback, then one non-blocking loop pass.
//   Libevent/Prealloc:  N events made with event_new once, outside the timed loop; each round
//                       only event_add per timer and one non-blocking loop pass (no allocation).
//   Tarvo/FromBase:     as Tarvo, armed from the caller's own absolute base (no clock read per
//                       arming), as the loop's clients do when they arm many timers at once.
// Every row pays the same set-up: arm, the untimed wait until all are due, one pass at the
// current time.
// Read items/s (per-timer cost) between rows of the same N. Above about 100k timers both
// libraries slow down per timer: the timer heap and the records no longer fit in the caches, and
// random due times make every heap step touch a cold line.

#include "kvo_event_loop.h"

#include <benchmark/benchmark.h>
#include <event2/event.h>

#include <random>
#include <thread>
#include <vector>

namespace {

constexpr long kSpreadUs = 200000;

std::vector<kvo_utime_t> random_delays(size_t n)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<long> dist(0, kSpreadUs - 1);
    std::vector<kvo_utime_t> out(n);
    for (auto &d : out) {
        d.tv_sec = 0;
        d.tv_usec = dist(rng);
    }
    return out;
}

// libevent may read a coarse monotonic clock (a few ms resolution): wait well past the spread so
// that one pass finds every timer due on both sides.
void wait_until_all_due()
{
    std::this_thread::sleep_for(std::chrono::microseconds(kSpreadUs + 20000));
}

size_t fired;

void tarvo_fired(kvo_event_cause_t, kvo_timer_event_t *)
{
    fired++;
}

void BM_Tarvo(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto delays = random_delays(n);
    kvo_event_loop_t *loop = nullptr;
    kvo_event_loop_new(&loop);
    for (auto _ : state) {
        fired = 0;
        for (const kvo_utime_t &d : delays) {
            kvo_timer_event_t *t;
            kvo_event_loop_timer_add_single(loop, tarvo_fired, nullptr, &d, nullptr, &t);
        }
        state.PauseTiming();
        wait_until_all_due();
        state.ResumeTiming();
        kvo_event_loop_process_timers_and_polls(loop, nullptr, nullptr);
        if (fired != n) {
            state.SkipWithError("not every timer fired");
            break;
        }
    }
    kvo_event_loop_delete(loop);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_TarvoFromBase(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto delays = random_delays(n);
    kvo_event_loop_t *loop = nullptr;
    kvo_event_loop_new(&loop);
    for (auto _ : state) {
        fired = 0;
        kvo_utime_t base;
        kvo_utime_get_for_timing(&base);
        for (const kvo_utime_t &d : delays) {
            kvo_timer_event_t *t;
            kvo_event_loop_timer_add_single(loop, tarvo_fired, &base, &d, nullptr, &t);
        }
        // The same untimed wait as the other rows, so that every row fires its timers after the
        // same pause (caches cooled alike) and at the current time.
        state.PauseTiming();
        wait_until_all_due();
        state.ResumeTiming();
        kvo_event_loop_process_timers_and_polls(loop, nullptr, nullptr);
        if (fired != n) {
            state.SkipWithError("not every timer fired");
            break;
        }
    }
    kvo_event_loop_delete(loop);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void libevent_fired(evutil_socket_t, short, void *)
{
    fired++;
}

void BM_LibeventOnce(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto delays = random_delays(n);
    struct event_base *base = event_base_new();
    for (auto _ : state) {
        fired = 0;
        for (const kvo_utime_t &d : delays) {
            struct timeval tv = d;
            event_base_once(base, -1, EV_TIMEOUT, libevent_fired, nullptr, &tv);
        }
        state.PauseTiming();
        wait_until_all_due();
        state.ResumeTiming();
        event_base_loop(base, EVLOOP_NONBLOCK);
        if (fired != n) {
            state.SkipWithError("not every timer fired");
            break;
        }
    }
    event_base_free(base);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_LibeventPrealloc(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto delays = random_delays(n);
    struct event_base *base = event_base_new();
    std::vector<struct event *> events(n);
    for (auto &ev : events) {
        ev = evtimer_new(base, libevent_fired, nullptr);
    }
    for (auto _ : state) {
        fired = 0;
        for (size_t i = 0; i < n; ++i) {
            struct timeval tv = delays[i];
            evtimer_add(events[i], &tv);
        }
        state.PauseTiming();
        wait_until_all_due();
        state.ResumeTiming();
        event_base_loop(base, EVLOOP_NONBLOCK);
        if (fired != n) {
            state.SkipWithError("not every timer fired");
            break;
        }
    }
    for (auto *ev : events) {
        event_free(ev);
    }
    event_base_free(base);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Every iteration waits (untimed) for the spread to pass, so the iterations are fixed; fewer at
// 1M, where one arming round alone takes a good part of a second.
void register_rows()
{
    for (const long n : {1000L, 10000L, 100000L, 1000000L}) {
        const int iterations = n >= 1000000 ? 5 : 20;
        const auto add = [&](const char *name, void (*fn)(benchmark::State &)) {
            benchmark::RegisterBenchmark(name, fn)
                ->Arg(n)
                ->Iterations(iterations)
                ->Unit(benchmark::kMicrosecond);
        };
        add("Timers/Tarvo", BM_Tarvo);
        add("Timers/Libevent/Once", BM_LibeventOnce);
        add("Timers/Libevent/Prealloc", BM_LibeventPrealloc);
        add("Timers/Tarvo/FromBase", BM_TarvoFromBase);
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
