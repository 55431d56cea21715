// Timers side by side with libevent: arm N one-shot timers at random due times (0 to 200 ms
// ahead, wide enough that arming order says little about due order) and fire them all. Both sides arm relative to the current time and let the library
// free each timer after it fired; the wait until all are due is not timed. Read the ratio of
// the per-timer costs (items/s) of the Tarvo and libevent rows at the same N, and the Tarvo rows
// at 100k against 1k.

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

void BM_TarvoTimers(benchmark::State &state)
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

void libevent_fired(evutil_socket_t, short, void *)
{
    fired++;
}

void BM_LibeventTimers(benchmark::State &state)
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

// The same with the caller's own absolute time base (no clock read per arming), as the loop's
// clients do when they arm many timers at once.
void BM_TarvoTimersFromBase(benchmark::State &state)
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
        kvo_utime_t end = base;
        end.tv_sec += 1;
        kvo_event_loop_process_timers_and_polls(loop, &end, nullptr);
        if (fired != n) {
            state.SkipWithError("not every timer fired");
            break;
        }
    }
    kvo_event_loop_delete(loop);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

} // namespace

// Every iteration waits (untimed) for the spread to pass, so the iterations are fixed.
BENCHMARK(BM_TarvoTimers)
    ->Args({1000})
    ->Args({10000})
    ->Args({100000})
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibeventTimers)
    ->Args({1000})
    ->Args({10000})
    ->Args({100000})
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TarvoTimersFromBase)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
