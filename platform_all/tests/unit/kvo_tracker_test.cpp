// Descriptor trackers and descriptor sets.

#include "kvo_env.h"
#include "kvo_fdset.h"
#include "kvo_log.h"
#include "kvo_tracker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Tarvo::Platform;

namespace {

// Lines caught by Capture. It is global because the report function is a plain function pointer,
// and a lambda converts to one only if it captures nothing.
std::vector<std::string> reported;

// Redirects the reports of descriptors out of range for as long as it lives. The destructor passes
// null to take the function out again, so later tests do not write to the vector.
struct Capture {
    Capture()
    {
        reported.clear();
        kvo_fdtracker_set_report_fn([](const char *line) { reported.emplace_back(line); });
    }
    ~Capture() { kvo_fdtracker_set_report_fn(nullptr); }
};

TEST(KvoFdtrackerSelect, OutOfRangeDescriptorsAreReportedOncePerNewLargest)
{
    Capture c;
    kvo_fdtracker_select t;
    // 0 means that no watch was made. The return value is the same whether or not the refusal is
    // reported.
    EXPECT_EQ(t.watch(1500, KVO_SOCKET_EVENT_TYPE_READ), 0u);
    EXPECT_EQ(t.watch(1200, KVO_SOCKET_EVENT_TYPE_READ), 0u);
    t.clear(); // the largest one seen is kept
    EXPECT_EQ(t.watch(1500, KVO_SOCKET_EVENT_TYPE_WRITE), 0u);
    EXPECT_EQ(t.watch(1600, KVO_SOCKET_EVENT_TYPE_READ), 0u);
    // Four refused calls give two lines: 1500 and 1600 each exceed the largest seen before, while
    // 1200 and the second 1500 do not.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], "CRITICAL ERROR: select on socket out of range: 1500 > FD_SETSIZE\n");
    EXPECT_EQ(reported[1], "CRITICAL ERROR: select on socket out of range: 1600 > FD_SETSIZE\n");
    EXPECT_TRUE(t.status_has_invalid_sockets());
    EXPECT_EQ(t.num_watches(), 0u);
    // The largest descriptor that fits into a set of 1024.
    EXPECT_EQ(t.feature_max_sockfd(), 1023);
}

// Global for the same reason as reported: the log function below may not capture anything.
std::string logged;

// The line goes to standard error even when the process-wide log writes critical messages.
TEST(KvoFdtrackerReport, WritesTheLineToStandardError)
{
    kvo_env_t *env = nullptr;
    ASSERT_EQ(kvo_env_setup(&env), KVO_SUCCESS);
    ASSERT_NE(env->log, nullptr);
    // The custom writer takes critical messages, so if the report went through the log its text
    // would turn up in logged.
    kvo_log_set_custom_fn(env->log, [](kvo_log_t *, const char *, kvo_loglevel_t, const char *text,
                                       size_t len) { logged.assign(text, len); });
    kvo_log_set_threshold(env->log, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_CRITICAL);
    ::testing::internal::CaptureStderr();
    kvo_fdtracker_report_out_of_range(2000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "CRITICAL ERROR: select on socket out of range: 2000 > FD_SETSIZE\n");
    EXPECT_TRUE(logged.empty()) << logged;
    // Silences the writer again before the environment is released, so that it receives nothing
    // from later messages.
    kvo_log_set_threshold(env->log, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_NONE);
    kvo_env_release(env);
}

TEST(KvoFdtrackerSelect, WatchWaitAndReady)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    kvo_fdtracker_select t;
    watchref_t r = t.watch(p[0], KVO_SOCKET_EVENT_TYPE_READ);
    // The reference is the descriptor plus one, so that descriptor 0 gets a valid reference and 0
    // stays free to mean no watch.
    EXPECT_EQ(r, static_cast<watchref_t>(p[0] + 1));
    EXPECT_EQ(t.watch(p[0], KVO_SOCKET_EVENT_TYPE_READ), r); // same watch again
    EXPECT_EQ(t.num_watches(), 1u);
    EXPECT_EQ(t.socket_for_ref(r), p[0]);
    // A zero timeout makes each wait return at once, with KVO_ERR_TIMEDOUT if nothing is ready.
    kvo_utime_t zero{};
    EXPECT_EQ(t.wait_for_fds(&zero), KVO_ERR_TIMEDOUT);
    EXPECT_EQ(t.num_ready(), 0u);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_EQ(t.wait_for_fds(&zero), KVO_SUCCESS);
    EXPECT_EQ(t.num_ready(), 1u);
    EXPECT_TRUE(t.fd_is_ready(r, KVO_SOCKET_EVENT_TYPE_READ));
    EXPECT_FALSE(t.fd_is_ready(r, KVO_SOCKET_EVENT_TYPE_WRITE));
    EXPECT_FALSE(t.fd_is_ready(0, KVO_SOCKET_EVENT_TYPE_READ));
    t.unwatch(r, KVO_SOCKET_EVENT_TYPE_READ);
    EXPECT_EQ(t.num_watches(), 0u);
    close(p[0]);
    close(p[1]);
}

TEST(KvoFdtrackerPoll, Timeouts)
{
    // Parts below a millisecond are cut off, so 999 us becomes 0 and does not wait. Waits are
    // capped at one hour: 7200 s gives the same 3600000 ms as 3600 s.
    struct Case {
        long sec, usec;
        int ms;
    } cases[] = {{0, 999, 0}, {2, 500000, 2500}, {3600, 0, 3600000}, {7200, 0, 3600000}, {0, 0, 0}};
    for (const Case &c : cases) {
        kvo_utime_t t{};
        t.tv_sec = c.sec;
        t.tv_usec = c.usec;
        EXPECT_EQ(kvo_fdtracker_poll::timeout_ms_from_timeout(&t), c.ms) << c.sec << "s " << c.usec << "us";
    }
    // Without a timeout the result is -1, which poll takes as waiting without limit.
    EXPECT_EQ(kvo_fdtracker_poll::timeout_ms_from_timeout(nullptr), -1);
}

TEST(KvoFdtrackerPoll, OneEntryPerDescriptorAndReadiness)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    kvo_fdtracker_poll t;
    watchref_t r = t.watch(p[0], KVO_SOCKET_EVENT_TYPE_READ);
    ASSERT_NE(r, 0u);
    // Here a repeated watch gives 0, whereas the select and epoll trackers return the same
    // reference again.
    EXPECT_EQ(t.watch(p[0], KVO_SOCKET_EVENT_TYPE_READ), 0u); // already watched for the type
    watchref_t w = t.watch(p[1], KVO_SOCKET_EVENT_TYPE_WRITE);
    // Another type on the same descriptor joins its entry, so the reference is the same, but the
    // count goes by descriptor and type and reaches 3.
    EXPECT_EQ(t.watch(p[0], KVO_SOCKET_EVENT_TYPE_EXCEPTION), r);
    EXPECT_EQ(t.num_watches(), 3u);
    EXPECT_EQ(t.socket_for_ref(r), p[0]);
    EXPECT_EQ(t.socket_for_ref(99), -1);
    kvo_utime_t zero{};
    ASSERT_EQ(t.wait_for_fds(&zero), KVO_SUCCESS); // the write end is writable
    EXPECT_TRUE(t.fd_is_ready(w, KVO_SOCKET_EVENT_TYPE_WRITE));
    EXPECT_FALSE(t.fd_is_ready(r, KVO_SOCKET_EVENT_TYPE_READ));
    ASSERT_EQ(write(p[1], "x", 1), 1);
    ASSERT_EQ(t.wait_for_fds(&zero), KVO_SUCCESS);
    // Counts ready descriptors: the read end now has a byte and the write end is still writable.
    EXPECT_EQ(t.num_ready(), 2u);
    EXPECT_TRUE(t.fd_is_ready(r, KVO_SOCKET_EVENT_TYPE_READ));

    // An entry nobody watches any more never wakes the wait, even once its descriptor closed.
    t.unwatch(w, KVO_SOCKET_EVENT_TYPE_WRITE);
    t.unwatch(r, KVO_SOCKET_EVENT_TYPE_READ);
    t.unwatch(r, KVO_SOCKET_EVENT_TYPE_EXCEPTION);
    EXPECT_EQ(t.num_watches(), 0u);
    close(p[1]);
    // Closing the write end hangs up the read end, and poll reports a hang-up whatever events were
    // asked for. The entry must therefore be kept out of the call altogether, not just have its
    // events emptied.
    EXPECT_EQ(t.wait_for_fds(&zero), KVO_ERR_TIMEDOUT);
    close(p[0]);
    t.clear();
    EXPECT_EQ(t.feature_max_sockfd(), -1);
    EXPECT_FALSE(t.status_has_invalid_sockets());
}

// The ready list of the epoll tracker: one entry per ready descriptor with the types it is ready
// for among those watched; a hang-up counts for every watched type; a descriptor nobody watches
// any more is not listed.
TEST(KvoFdtrackerEpoll, ReadyListAndWatchChanges)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Used through the common tracker interface, with the ready list read by index instead of
    // asking for one reference at a time.
    std::shared_ptr<FdTracker> t = kvo_fdtracker_new_epoll();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->keeps_watches());
    EXPECT_EQ(t->feature_max_sockfd(), -1);
    const watchref_t r = t->watch(p[0], KVO_SOCKET_EVENT_TYPE_READ);
    EXPECT_EQ(r, static_cast<watchref_t>(p[0] + 1));
    EXPECT_EQ(t->watch(p[0], KVO_SOCKET_EVENT_TYPE_READ), r);
    EXPECT_EQ(t->watch(p[0], KVO_SOCKET_EVENT_TYPE_EXCEPTION), r);
    const watchref_t w = t->watch(p[1], KVO_SOCKET_EVENT_TYPE_WRITE);
    EXPECT_EQ(t->num_watches(), 3u);
    const kvo_utime_t zero{};
    uint8_t types = 0;
    ASSERT_EQ(t->wait_for_fds(&zero), KVO_SUCCESS);
    // The pipe is still empty, so only the write end is ready.
    ASSERT_EQ(t->num_ready(), 1u);
    EXPECT_EQ(t->ready_at(0, &types), p[1]);
    // The types form a bit mask with one bit per event type, at the position given by its value.
    EXPECT_EQ(types, 1u << KVO_SOCKET_EVENT_TYPE_WRITE);
    EXPECT_TRUE(t->fd_is_ready(w, KVO_SOCKET_EVENT_TYPE_WRITE));
    // An index past the end of the list gives -1, not an old entry.
    EXPECT_EQ(t->ready_at(1, &types), -1);

    t->unwatch(w, KVO_SOCKET_EVENT_TYPE_WRITE);
    EXPECT_EQ(t->wait_for_fds(&zero), KVO_ERR_TIMEDOUT);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    // The write end is still writable but no longer watched, so the list has the read end alone.
    ASSERT_EQ(t->wait_for_fds(&zero), KVO_SUCCESS);
    ASSERT_EQ(t->num_ready(), 1u);
    EXPECT_EQ(t->ready_at(0, &types), p[0]);
    EXPECT_EQ(types, 1u << KVO_SOCKET_EVENT_TYPE_READ);
    close(p[1]);
    ASSERT_EQ(t->wait_for_fds(&zero), KVO_SUCCESS);
    EXPECT_EQ(t->ready_at(0, &types), p[0]);
    // The read end is watched for two types and the hang-up sets both bits, although no
    // exceptional data has arrived.
    EXPECT_EQ(types, (1u << KVO_SOCKET_EVENT_TYPE_READ) | (1u << KVO_SOCKET_EVENT_TYPE_EXCEPTION));

    t->unwatch(r, KVO_SOCKET_EVENT_TYPE_READ);
    t->unwatch(r, KVO_SOCKET_EVENT_TYPE_EXCEPTION);
    EXPECT_EQ(t->num_watches(), 0u);
    // The byte is still unread and the hang-up still holds. epoll reports a hang-up even for an
    // empty event mask, so the descriptor has to leave the epoll set with its last watch.
    EXPECT_EQ(t->wait_for_fds(&zero), KVO_ERR_TIMEDOUT);
    t->clear();
    // After clear the descriptor can be added afresh, and the reference is the same because it
    // follows from the descriptor number.
    EXPECT_EQ(t->watch(p[0], KVO_SOCKET_EVENT_TYPE_READ), r);
    ASSERT_EQ(t->wait_for_fds(&zero), KVO_SUCCESS);
    close(p[0]);
}

// One wait lists every ready descriptor, however many are watched, as select does.
TEST(KvoFdtrackerEpoll, OneWaitListsEveryReadyDescriptor)
{
    std::vector<std::array<int, 2>> pipes(100);
    std::shared_ptr<FdTracker> t = kvo_fdtracker_new_epoll();
    for (auto &p : pipes) {
        ASSERT_EQ(pipe(p.data()), 0);
        ASSERT_NE(t->watch(p[0], KVO_SOCKET_EVENT_TYPE_READ), 0u);
        // Each read end gets its byte before the wait, so all 100 are ready at the same moment.
        ASSERT_EQ(write(p[1], "x", 1), 1);
    }
    const kvo_utime_t zero{};
    ASSERT_EQ(t->wait_for_fds(&zero), KVO_SUCCESS);
    // A set drops repeated descriptors, so its size reaches 100 only if that many different ones
    // were listed.
    std::set<int> seen;
    for (uint32_t i = 0; i < t->num_ready(); ++i) {
        uint8_t types = 0;
        seen.insert(t->ready_at(i, &types));
    }
    EXPECT_EQ(seen.size(), pipes.size());
    for (auto &p : pipes) {
        close(p[0]);
        close(p[1]);
    }
}

TEST(KvoFdset, SetClearAndMerge)
{
    fd_set set;
    FD_ZERO(&set);
    // The limit is one above the highest descriptor set, the form select expects for its first
    // argument.
    kvo_socket_t limit = 5;
    kvo_fdset_ref_t ref{&limit, &set};
    // Outside the set, whose highest member is 1023; it is ignored and the limit stays as it was.
    kvo_fdset_ref_set(&ref, 1024);
    EXPECT_EQ(limit, 5);
    kvo_fdset_ref_set(&ref, 9);
    EXPECT_EQ(limit, 10);
    // A lower descriptor is added without pulling the limit down from 10.
    kvo_fdset_ref_set(&ref, 3);
    EXPECT_EQ(limit, 10);
    EXPECT_TRUE(kvo_fdset_ref_isset(&ref, 9));
    // A negative descriptor is answered with false instead of being used as an index.
    EXPECT_FALSE(kvo_fdset_ref_isset(&ref, -1));
    kvo_fdset_ref_clr(&ref, 9);
    EXPECT_FALSE(kvo_fdset_ref_isset(&ref, 9));
    // Clearing the highest descriptor does not lower the limit, so it is an upper bound and not
    // always the exact value.
    EXPECT_EQ(limit, 10);
    kvo_fdset_const_ref_t cref{limit, &set};
    EXPECT_TRUE(kvo_fdset_const_ref_isset(&cref, 3));

    kvo_fdset_t a{}, b{};
    FD_ZERO(&a.fdset);
    FD_ZERO(&b.fdset);
    kvo_fdset_set(&a, 2);
    kvo_fdset_set(&b, 700);
    kvo_fdset_set(&b, 4);
    // Adds the members of b to those of a and takes the higher limit, here 700 + 1.
    kvo_fdset_merge(&a, &b);
    EXPECT_TRUE(kvo_fdset_isset(&a, 2));
    EXPECT_TRUE(kvo_fdset_isset(&a, 4));
    EXPECT_TRUE(kvo_fdset_isset(&a, 700));
    EXPECT_EQ(a.limit, 701);
    kvo_fdset_clr(&a, 700);
    EXPECT_FALSE(kvo_fdset_isset(&a, 700));
    // Beyond the capacity of the set, so the answer is false without looking into it.
    EXPECT_FALSE(kvo_fdset_isset(&a, 5000));
}

} // namespace
