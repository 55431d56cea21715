// Clocks, 1/1024-second ticks, sleeps and the text form of times.
#include "kvo_time.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <sched.h>

// Reads the monotonic and wall clocks, converts times to and from 1024-per-second ticks, sleeps,
// and renders times as ctime text. Times travel as seconds with microseconds or with nanoseconds.
// Tick counts derive from the wall clock, while the timing calls and kvo_ntime_get use the
// monotonic one. Sleeps on a time value run the whole seconds first and then the rest, and return
// at the first failure.
const kvo_utime_t KVO_UTIME_ZERO = {0, 0};

namespace {

constexpr long kNsPerUs = 1000;
constexpr long kUsPerSec = 1000000;

// Call this directly after the failing system call, before anything else can change errno.
kvo_error_t from_errno()
{
    return kvo_error_from_system_error(static_cast<kvo_system_error_t>(errno));
}

kvo_error_t read_clock(clockid_t id, timespec *ts)
{
    if (clock_gettime(id, ts) != 0) {
        return from_errno();
    }
    return KVO_SUCCESS;
}

// One nanosleep without restarting: a signal ends it early, as sleep() and usleep() do.
kvo_error_t sleep_once(time_t secs, long nsecs)
{
    timespec ts{};
    ts.tv_sec = secs;
    ts.tv_nsec = nsecs;
    if (nanosleep(&ts, nullptr) != 0) {
        return from_errno();
    }
    return KVO_SUCCESS;
}

// Zero or negative seconds succeed at once. An interrupted sleep is not resumed, and the time left
// is not reported.
kvo_error_t sleep_whole_seconds(time_t secs)
{
    if (secs <= 0) {
        return KVO_SUCCESS;
    }
    timespec ts{};
    ts.tv_sec = secs;
    if (nanosleep(&ts, nullptr) != 0) {
        if (errno == EINTR) {
            return KVO_ERR_INTERRUPTED;
        }
        return from_errno();
    }
    return KVO_SUCCESS;
}

// Sleeps a (possibly unnormalised) count of microseconds in seconds and a sub-second rest,
// so that nanosleep never sees tv_nsec >= 1e9.
kvo_error_t sleep_us(uint64_t us)
{
    if (us == 0) {
        return KVO_SUCCESS;
    }
    uint64_t secs = us / kUsPerSec;
    if (secs > static_cast<uint64_t>(INT32_MAX)) {
        secs = INT32_MAX;
    }
    // 2,500,000 us becomes 2 s and 500,000,000 ns.
    return sleep_once(static_cast<time_t>(secs), static_cast<long>(us % kUsPerSec) * kNsPerUs);
}

// ctime_r needs a buffer of at least 26 bytes. A time it cannot render gives an empty string.
char *render_ctime(time_t secs, char *buf)
{
    if (ctime_r(&secs, buf) == nullptr) {
        buf[0] = '\0';
    }
    return buf;
}

} // namespace

extern "C" {

kvo_error_t kvo_utime_get_monotonic(kvo_utime_t *at)
{
    if (at == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    timespec ts{};
    kvo_error_t err = read_clock(CLOCK_MONOTONIC, &ts);
    if (err != KVO_SUCCESS) {
        return err;
    }
    at->tv_sec = ts.tv_sec;
    // Truncates: 1999 ns reads as 1 us.
    at->tv_usec = ts.tv_nsec / kNsPerUs;
    return KVO_SUCCESS;
}

kvo_error_t kvo_utime_get_for_timing(kvo_utime_t *at)
{
    return kvo_utime_get_monotonic(at);
}

kvo_error_t kvo_utime_get_wallclock(kvo_utime_t *at)
{
    if (at == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (gettimeofday(at, nullptr) != 0) {
        return from_errno();
    }
    return KVO_SUCCESS;
}

kvo_error_t kvo_utime_get_for_reporting(kvo_utime_t *at)
{
    return kvo_utime_get_wallclock(at);
}

kvo_error_t kvo_ntime_get(kvo_ntime_t *at)
{
    if (at == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    timespec ts{};
    kvo_error_t err = read_clock(CLOCK_MONOTONIC, &ts);
    if (err != KVO_SUCCESS) {
        return err;
    }
    at->secs = static_cast<int32_t>(ts.tv_sec);
    at->nsecs = static_cast<uint32_t>(ts.tv_nsec);
    return KVO_SUCCESS;
}

char *kvo_utime_ctime(const kvo_utime_t *at, char *buf)
{
    if (buf == nullptr) {
        return nullptr;
    }
    kvo_utime_t now = KVO_UTIME_ZERO;
    // A null time means the current wall clock, and a clock that cannot be read falls back to the
    // zero time.
    if (at == nullptr) {
        if (kvo_utime_get_for_reporting(&now) != KVO_SUCCESS) {
            now = KVO_UTIME_ZERO;
        }
        at = &now;
    }
    return render_ctime(at->tv_sec, buf);
}

char *kvo_ntime_ctime(const kvo_ntime_t *at, char *buf)
{
    if (at != nullptr) {
        if (buf == nullptr) {
            return nullptr;
        }
        return render_ctime(static_cast<time_t>(at->secs), buf);
    }
    return kvo_utime_ctime(nullptr, buf);
}

void kvo_tick_init(void) {}

uint32_t kvo_ticks_from_utime(const kvo_utime_t *at)
{
    // Normalise first so that an oversized tv_usec carries into the seconds instead of
    // spilling into their bits.
    int64_t secs = static_cast<int64_t>(at->tv_sec) + at->tv_usec / kUsPerSec;
    int64_t usec = at->tv_usec % kUsPerSec;
    // The remainder takes the sign of tv_usec, so a negative one borrows a second: 5 s and -250000
    // us become 4 s and 750000 us.
    if (usec < 0) {
        usec += kUsPerSec;
        secs -= 1;
    }
    uint64_t frac = static_cast<uint64_t>(usec) * KVO_TICKS_PER_SEC / kUsPerSec;
    // The fraction stays within 0 to 1023 and fills the low 10 bits: 1.5 s gives 1024 + 512 =
    // 1536. The cast keeps 22 bits of seconds, so ticks wrap after 4,194,304 s, about 48.5 days.
    return static_cast<uint32_t>((static_cast<uint64_t>(secs) << 10) | frac);
}

// Follows wall clock adjustments, so the count can jump either way. A failed read gives 0.
uint32_t kvo_tick_count(void)
{
    kvo_utime_t now = KVO_UTIME_ZERO;
    if (kvo_utime_get_wallclock(&now) != KVO_SUCCESS) {
        return 0;
    }
    return kvo_ticks_from_utime(&now);
}

// Reverses the split: 1536 ticks give 1 s and 512 * 15625 / 16 = 500000 us. Seconds beyond the 22
// kept bits cannot be recovered.
void kvo_utime_from_ticks(kvo_utime_t *at, uint32_t ticks)
{
    at->tv_sec = static_cast<time_t>(ticks >> 10);
    // One tick is 976.5625 us = 15625/16 us.
    at->tv_usec = static_cast<suseconds_t>((ticks & 1023u) * 15625u / 16u);
}

void kvo_ntime_from_ticks(kvo_ntime_t *at, uint32_t ticks)
{
    at->secs = static_cast<int32_t>(ticks >> 10);
    // One tick is 976562.5 ns; 1023 * 1953125 still fits in 32 bits.
    at->nsecs = (ticks & 1023u) * 1953125u / 2u;
}

kvo_error_t kvo_usleep(const kvo_utime_t *at)
{
    // A tv_usec of a million or more is accepted, as sleep_us carries it into seconds.
    if (at == nullptr || at->tv_sec < 0 || at->tv_usec < 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_error_t err = sleep_whole_seconds(at->tv_sec);
    if (err != KVO_SUCCESS) {
        return err;
    }
    return sleep_us(static_cast<uint64_t>(at->tv_usec));
}

kvo_error_t kvo_nsleep(const kvo_ntime_t *at)
{
    if (at == nullptr || at->secs < 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_error_t err = sleep_whole_seconds(at->secs);
    if (err != KVO_SUCCESS) {
        return err;
    }
    // Sleeping has microsecond resolution here: 1500 ns sleeps for 1 us, and less than 1000 ns
    // does not sleep at all.
    if (at->nsecs < kNsPerUs) {
        return KVO_SUCCESS;
    }
    return sleep_us(at->nsecs / kNsPerUs);
}

kvo_error_t kvo_ssleep(uint32_t seconds)
{
    kvo_utime_t t = KVO_UTIME_ZERO;
    // time_t is 32-bit signed on the board: clamp rather than wrap to a negative time.
    t.tv_sec = static_cast<time_t>(seconds > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : seconds);
    return kvo_usleep(&t);
}

// The sleep's outcome is dropped, so a caller gets success even when a signal ended it early.
kvo_error_t kvo_sleep_ms(uint32_t ms)
{
    // In 64 bits ms * 1000 cannot wrap (32 bits wrap at about 71 minutes).
    (void)sleep_us(static_cast<uint64_t>(ms) * 1000u);
    return KVO_SUCCESS;
}

kvo_error_t kvo_yield(void)
{
    return sched_yield() == 0 ? KVO_SUCCESS : KVO_ERR_SYSTEM;
}

} // extern "C"
