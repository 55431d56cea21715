// The status poller's clock: its due times, the wake-up and the sleep.
#include "qelvo_tarvo_conmon_poll.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <climits>

#include "qelvo_tarvo_error.h"

namespace {

constexpr int64_t kNever = INT64_MAX;
// Passes follow each other no closer than this: a burst of kicks is taken by one pass.
constexpr int64_t kPollPeriodMs = 10;

// g_PollMutex guards:
// - g_PollDueMs: the earliest time a status sweep may find work. Set by the sweep (network lock
//   held), set to 0 by a kick (network lock held).
// - g_CancelDueMs: the earliest time a cancel sweep may be due. Lowered by the thread that records
//   a control request, computed again by each pass from the table.
// - g_PollStop, g_PollWakeups: the thread's stop request and its count of passes (tests).
pthread_mutex_t g_PollMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_PollCond = PTHREAD_COND_INITIALIZER;
int64_t g_PollDueMs = 0;
int64_t g_CancelDueMs = kNever;
bool g_PollStop = false;
uint64_t g_PollWakeups = 0;

class Lock {
public:
    Lock() { pthread_mutex_lock(&g_PollMutex); }
    ~Lock() { pthread_mutex_unlock(&g_PollMutex); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

} // namespace

void qelvo_tarvo_conmon_poll_kick(void)
{
    qelvo_tarvo_conmon__poll_set_due(0);
}

void qelvo_tarvo_conmon__poll_set_due(int64_t at)
{
    Lock lock;
    if (at < g_PollDueMs) {
        pthread_cond_signal(&g_PollCond);
    }
    g_PollDueMs = at;
}

void qelvo_tarvo_conmon__poll_lower_cancel_due(int64_t at)
{
    Lock lock;
    if (at < g_CancelDueMs) {
        g_CancelDueMs = at;
        pthread_cond_signal(&g_PollCond);
    }
}

void qelvo_tarvo_conmon__poll_clear_cancel_due(void)
{
    Lock lock;
    g_CancelDueMs = kNever;
}

bool qelvo_tarvo_conmon__poll_status_due(int64_t now)
{
    Lock lock;
    return now >= g_PollDueMs;
}

bool qelvo_tarvo_conmon__poll_wait(int64_t last_pass)
{
    Lock lock;
    for (;;) {
        if (g_PollStop) {
            return false;
        }
        const int64_t now = qelvo_get_time_ms();
        const int64_t at = std::max(std::min(g_PollDueMs, g_CancelDueMs), last_pass + kPollPeriodMs);
        if (now >= at) {
            g_PollWakeups++;
            return true;
        }
        if (at == kNever) {
            pthread_cond_wait(&g_PollCond, &g_PollMutex);
        } else {
            const timespec until{static_cast<time_t>(at / 1000), static_cast<long>(at % 1000) * 1000000};
            pthread_cond_clockwait(&g_PollCond, &g_PollMutex, CLOCK_MONOTONIC, &until);
        }
    }
}

void qelvo_tarvo_conmon__poll_set_stop(bool stop)
{
    Lock lock;
    g_PollStop = stop;
    if (stop) {
        pthread_cond_signal(&g_PollCond);
    }
}

int64_t qelvo_tarvo_conmon__poll_due(void)
{
    Lock lock;
    return g_PollDueMs;
}

int64_t qelvo_tarvo_conmon__poll_next(void)
{
    Lock lock;
    return std::min(g_PollDueMs, g_CancelDueMs);
}

uint64_t qelvo_tarvo_conmon__poll_wakeups(void)
{
    Lock lock;
    return g_PollWakeups;
}
