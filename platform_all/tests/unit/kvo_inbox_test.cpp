// Inbox: posts from other threads run in order on the loop's thread, one wake-up per batch,
// dropped callbacks release their data, and a thread that used the library under its
// application's lock wakes a select that would otherwise sleep.

#include "kvo_inbox.h"
#include "kvo_utime_math.h"

#include <gtest/gtest.h>

#include <sys/select.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool readable(const kvo_inbox_t *inbox, long usec)
{
    kvo_utime_t t{0, usec};
    return kvo_socket_wait_for_read(kvo_inbox_socket(inbox), &t) == KVO_SUCCESS;
}

// Datagrams waiting on the wake descriptor, read off without running anything.
int pending_wakeups(const kvo_inbox_t *inbox)
{
    int n = 0;
    uint8_t buf[16];
    size_t len = sizeof buf;
    while (kvo_socket_recv(kvo_inbox_socket(inbox), buf, &len) == KVO_SUCCESS) {
        ++n;
        len = sizeof buf;
    }
    return n;
}

struct Record {
    std::vector<std::string> calls;
};

struct Item {
    Record *record;
    std::string name;
};

// Owns its item, as a real poster's closure would: freed whether it runs or is dropped.
void run_item(kvo_event_cause_t cause, void *user)
{
    auto *item = static_cast<Item *>(user);
    item->record->calls.push_back((cause == KVO_EVENT_CAUSE_FIRED ? "ran:" : "dropped:") + item->name);
    delete item;
}

void post(kvo_inbox_t *inbox, Record &r, const std::string &name)
{
    ASSERT_EQ(kvo_inbox_post(inbox, run_item, new Item{&r, name}), KVO_SUCCESS);
}

struct Inbox {
    explicit Inbox(kvo_event_loop_t *loop = nullptr) { EXPECT_EQ(kvo_inbox_new(loop, &inbox), KVO_SUCCESS); }
    ~Inbox()
    {
        if (inbox) {
            kvo_inbox_delete(inbox);
        }
    }
    kvo_inbox_t *inbox = nullptr;
};

TEST(Inbox, PostsFromAnotherThreadRunInOrderAfterOneWakeup)
{
    Inbox b;
    Record r;
    EXPECT_FALSE(readable(b.inbox, 0));
    std::thread producer([&] {
        for (int i = 0; i < 10; ++i) {
            post(b.inbox, r, std::to_string(i));
        }
    });
    producer.join();
    ASSERT_TRUE(readable(b.inbox, 2000000));
    uint32_t count = 0;
    ASSERT_EQ(kvo_inbox_run(b.inbox, &count), KVO_SUCCESS);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"ran:0", "ran:1", "ran:2", "ran:3", "ran:4", "ran:5",
                                                 "ran:6", "ran:7", "ran:8", "ran:9"}));
    EXPECT_FALSE(readable(b.inbox, 0));

    // Ten posts, or wake-ups, between two runs cost a single datagram.
    for (int i = 0; i < 10; ++i) {
        post(b.inbox, r, "x");
        ASSERT_EQ(kvo_inbox_wake(b.inbox), KVO_SUCCESS);
    }
    EXPECT_EQ(pending_wakeups(b.inbox), 1);
    ASSERT_EQ(kvo_inbox_run(b.inbox, &count), KVO_SUCCESS);
    EXPECT_EQ(count, 10u);
}

void post_again(kvo_event_cause_t cause, void *user);

struct Reposter {
    kvo_inbox_t *inbox;
    Record record;
    int left;
};

void post_again(kvo_event_cause_t cause, void *user)
{
    auto *p = static_cast<Reposter *>(user);
    p->record.calls.push_back(cause == KVO_EVENT_CAUSE_FIRED ? "ran" : "dropped");
    if (cause == KVO_EVENT_CAUSE_FIRED && --p->left > 0) {
        EXPECT_EQ(kvo_inbox_post(p->inbox, post_again, p), KVO_SUCCESS);
        EXPECT_EQ(kvo_inbox_run(p->inbox, nullptr), KVO_ERR_INVALIDSTATE); // no re-entry
    }
}

TEST(Inbox, APostFromACallbackRunsInTheNextRunAfterANewWakeup)
{
    Inbox b;
    Reposter p{b.inbox, {}, 2};
    ASSERT_EQ(kvo_inbox_post(b.inbox, post_again, &p), KVO_SUCCESS);
    ASSERT_EQ(kvo_inbox_run(b.inbox, nullptr), KVO_SUCCESS);
    EXPECT_EQ(p.record.calls.size(), 1u);
    ASSERT_TRUE(readable(b.inbox, 2000000));
    ASSERT_EQ(kvo_inbox_run(b.inbox, nullptr), KVO_SUCCESS);
    EXPECT_EQ(p.record.calls.size(), 2u);
    EXPECT_FALSE(readable(b.inbox, 0));
}

TEST(Inbox, ClearAndDeleteDropWhatIsQueuedSoItsDataIsReleased)
{
    Record r;
    {
        Inbox b;
        post(b.inbox, r, "a");
        post(b.inbox, r, "b");
        ASSERT_EQ(kvo_inbox_clear(b.inbox), KVO_SUCCESS);
        EXPECT_FALSE(readable(b.inbox, 0));
        ASSERT_EQ(kvo_inbox_run(b.inbox, nullptr), KVO_SUCCESS);
        post(b.inbox, r, "c");
        ASSERT_EQ(kvo_inbox_run(b.inbox, nullptr), KVO_SUCCESS);
        post(b.inbox, r, "d");
    }
    EXPECT_EQ(r.calls, (std::vector<std::string>{"dropped:a", "dropped:b", "ran:c", "dropped:d"}));
}

struct SelfDeleter {
    kvo_inbox_t *inbox;
};

void delete_inbox(kvo_event_cause_t cause, void *user)
{
    if (cause == KVO_EVENT_CAUSE_FIRED) {
        EXPECT_EQ(kvo_inbox_delete(static_cast<SelfDeleter *>(user)->inbox), KVO_SUCCESS);
    }
}

TEST(Inbox, DeletedFromItsOwnCallbackDropsTheRestOfTheRun)
{
    kvo_inbox_t *inbox = nullptr;
    ASSERT_EQ(kvo_inbox_new(nullptr, &inbox), KVO_SUCCESS);
    Record r;
    SelfDeleter d{inbox};
    post(inbox, r, "before");
    ASSERT_EQ(kvo_inbox_post(inbox, delete_inbox, &d), KVO_SUCCESS);
    post(inbox, r, "after");
    uint32_t count = 0;
    ASSERT_EQ(kvo_inbox_run(inbox, &count), KVO_SUCCESS); // frees the inbox when it ends
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"ran:before", "dropped:after"}));
}

TEST(Inbox, RefusesBadArguments)
{
    kvo_inbox_t *inbox = nullptr;
    EXPECT_EQ(kvo_inbox_new(nullptr, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_inbox_post(nullptr, run_item, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_inbox_run(nullptr, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_inbox_socket(nullptr), KVO_SOCKET_INVALID);
    ASSERT_EQ(kvo_inbox_new(nullptr, &inbox), KVO_SUCCESS);
    EXPECT_EQ(kvo_inbox_post(inbox, nullptr, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_FALSE(readable(inbox, 0)); // a refused post wakes nobody
    EXPECT_EQ(kvo_inbox_delete(inbox), KVO_SUCCESS);
}

// Any local process can send to the wake descriptor's loopback port. Such datagrams are dropped:
// they leave the descriptor unreadable (the loop sleeps on), and only the inbox's own wake-up is
// queued on it.
TEST(Inbox, OnlyItsOwnSenderWakesIt)
{
    Inbox b;
    kvo_sockaddr_t port;
    ASSERT_EQ(kvo_socket_get_name(kvo_inbox_socket(b.inbox), &port), KVO_SUCCESS);
    kvo_socket_t stranger = KVO_SOCKET_INVALID;
    ASSERT_EQ(kvo_socket_init_datagram(&stranger, KVO_AF_INET), KVO_SUCCESS);
    static const uint8_t wake[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 3; ++i) {
        size_t len = sizeof wake;
        // Loopback delivers within the send: what the port takes is queued when it returns.
        kvo_socket_sendto(stranger, wake, &len, &port);
    }
    EXPECT_FALSE(readable(b.inbox, 0));
    kvo_socket_close(&stranger);

    Record r;
    post(b.inbox, r, "own");
    ASSERT_TRUE(readable(b.inbox, 5000000));
    EXPECT_EQ(pending_wakeups(b.inbox), 1);
    uint32_t count = 0;
    ASSERT_EQ(kvo_inbox_run(b.inbox, &count), KVO_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"ran:own"}));
}

// ---- On a loop ----

struct Loop {
    Loop() { EXPECT_EQ(kvo_event_loop_new(&loop), KVO_SUCCESS); }
    ~Loop() { kvo_event_loop_delete(loop); }
    kvo_event_loop_t *loop = nullptr;
};

void count_run(kvo_event_cause_t cause, void *user)
{
    if (cause == KVO_EVENT_CAUSE_FIRED) {
        ++*static_cast<int *>(user);
    }
}

TEST(InboxOnLoop, APostEndsTheLoopsOwnWaitAndRunsInItsStep)
{
    Loop l;
    Inbox b(l.loop);
    int ran = 0;
    std::thread poster([&] { EXPECT_EQ(kvo_inbox_post(b.inbox, count_run, &ran), KVO_SUCCESS); });
    // Nothing else is due: only the post can end this wait before its 30 s.
    const kvo_utime_t wait{30, 0};
    ASSERT_EQ(kvo_event_loop_process(l.loop, &wait, nullptr), KVO_SUCCESS);
    poster.join();
    if (ran == 0) { // the post came after the step's socket pass began: one more step
        ASSERT_EQ(kvo_event_loop_process(l.loop, &wait, nullptr), KVO_SUCCESS);
    }
    EXPECT_EQ(ran, 1);
    // Deleting the inbox removes its watch.
    ASSERT_EQ(kvo_inbox_delete(b.inbox), KVO_SUCCESS);
    b.inbox = nullptr;
    EXPECT_EQ(kvo_event_loop_sockets__num_for_event(l.loop, KVO_SOCKET_EVENT_TYPE_READ), 0u);
}

void fired_timer(kvo_event_cause_t cause, kvo_timer_event_t *timer)
{
    if (cause == KVO_EVENT_CAUSE_FIRED) {
        static_cast<std::atomic<int> *>(kvo_timer_event_user(timer))->fetch_add(1);
    }
}

// An application drives the loop from its own select and serialises every library call with
// one lock, which it releases for the wait. Another thread arms a timer under that lock; the
// select, which computed its time-out before the timer existed, must end so the timer fires
// long before that time-out.
TEST(InboxOnLoop, AThreadThatArmedATimerUnderTheLockWakesTheApplicationsSelect)
{
    Loop l;
    Inbox b(l.loop);
    std::mutex network_lock;
    std::atomic<int> fired{0};
    std::atomic<bool> armed{false};
    const kvo_utime_t start = kvo_utime_now();

    std::thread worker([&] {
        {
            std::lock_guard<std::mutex> lock(network_lock);
            const kvo_utime_t soon{0, 1000};
            kvo_timer_event_t *timer = nullptr;
            EXPECT_EQ(kvo_event_loop_timer_add_single(l.loop, fired_timer, nullptr, &soon, &fired, &timer),
                      KVO_SUCCESS);
            // Socket watches stay with the loop's thread, lock or not.
            EXPECT_EQ(kvo_event_loop_socket_update(l.loop, kvo_inbox_socket(b.inbox),
                                                   KVO_SOCKET_EVENT_TYPE_WRITE, nullptr, nullptr,
                                                   KVO_EVENT_LOOP_UPDATE_DONT_CARE),
                      KVO_ERR_INVALIDSTATE);
            armed = true;
        }
        EXPECT_EQ(kvo_inbox_wake(b.inbox), KVO_SUCCESS);
    });

    int turns = 0;
    std::unique_lock<std::mutex> lock(network_lock);
    while (fired == 0 && turns++ < 10) {
        fd_set read_fds;
        FD_ZERO(&read_fds);
        kvo_socket_t n = 0;
        kvo_fdset_ref_t ref{&n, &read_fds};
        ASSERT_EQ(kvo_event_loop_sockets_get(l.loop, KVO_SOCKET_EVENT_TYPE_READ, &ref), KVO_SUCCESS);
        ASSERT_TRUE(FD_ISSET(kvo_inbox_socket(b.inbox), &read_fds));
        const kvo_utime_t now = kvo_utime_now();
        kvo_utime_t limit = kvo_utime_add(now, kvo_utime_t{60, 0});
        ASSERT_EQ(kvo_event_loop_update_limit(l.loop, &limit), KVO_SUCCESS);
        kvo_utime_t timeout = kvo_utime_compare(limit, now) > 0 ? kvo_utime_sub(limit, now) : kvo_utime_t{};
        lock.unlock();
        const int ready = select(n, &read_fds, nullptr, nullptr, &timeout);
        lock.lock();
        ASSERT_GE(ready, 0);
        if (ready > 0) {
            ASSERT_EQ(kvo_event_loop_process_socket_fds(l.loop, KVO_SOCKET_EVENT_TYPE_READ, &ref, nullptr),
                      KVO_SUCCESS);
            ASSERT_EQ(kvo_event_loop_process_sockets_done(l.loop), KVO_SUCCESS);
        }
        ASSERT_EQ(kvo_event_loop_process_timers_and_polls(l.loop, nullptr, nullptr), KVO_SUCCESS);
    }
    lock.unlock();
    worker.join();
    EXPECT_TRUE(armed);
    EXPECT_EQ(fired, 1);
    // Far below the 60 s the first wait was computed for.
    EXPECT_LT(kvo_utime_sub(kvo_utime_now(), start).tv_sec, 30);
}

TEST(InboxOnLoop, ManyProducersLoseNothing)
{
    Loop l;
    Inbox b(l.loop);
    constexpr int kThreads = 4;
    constexpr int kPosts = 500;
    int ran = 0;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i) {
                EXPECT_EQ(kvo_inbox_post(b.inbox, count_run, &ran), KVO_SUCCESS);
            }
        });
    }
    const kvo_utime_t wait{5, 0};
    for (int step = 0; ran < kThreads * kPosts && step < 10000; ++step) {
        ASSERT_EQ(kvo_event_loop_process(l.loop, &wait, nullptr), KVO_SUCCESS);
    }
    for (auto &p : producers) {
        p.join();
    }
    EXPECT_EQ(ran, kThreads * kPosts);
}

} // namespace
