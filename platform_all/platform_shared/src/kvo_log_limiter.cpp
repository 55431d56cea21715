// The log-line rate limiter: one compare-and-swap decides which caller's line passes.
#include "kvo_log_limiter.h"

#include <atomic>

#include "kvo_utime_math.h"

extern "C" {

void kvo_log_limiter_init(kvo_log_limiter_t *limiter, uint32_t interval_ms)
{
    if (limiter) {
        *limiter = KVO_LOG_LIMITER_INIT(interval_ms);
    }
}

kvo_bool_t kvo_log_limiter_allow(kvo_log_limiter_t *limiter, const kvo_utime_t *now, uint32_t *held_back)
{
    if (!limiter) {
        return false;
    }
    const int64_t t = kvo_utime_to_us(now ? kvo_utime_normalised(*now) : kvo_utime_now());
    std::atomic_ref<int64_t> next(limiter->next_us);
    std::atomic_ref<uint32_t> held(limiter->held_back);
    int64_t due = next.load(std::memory_order_relaxed);
    int64_t following = 0;
    if (__builtin_add_overflow(t, limiter->interval_us, &following)) {
        following = INT64_MAX;
    }
    // Of callers racing for the same slot exactly one wins the exchange; the others count as held.
    if (t < due || !next.compare_exchange_strong(due, following, std::memory_order_relaxed)) {
        held.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const uint32_t before = held.exchange(0, std::memory_order_relaxed);
    if (held_back) {
        *held_back = before;
    }
    return true;
}

void kvo_log_limiter_expire(kvo_log_limiter_t *limiter)
{
    if (limiter) {
        std::atomic_ref<int64_t>(limiter->next_us).store(INT64_MIN, std::memory_order_relaxed);
    }
}
}
