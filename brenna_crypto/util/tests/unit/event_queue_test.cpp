// Event queue: pushes from any thread run in order on the processing thread, one wake-up each.
#include "EventQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A zero usec makes this a poll. A timeout and a socket error both come back as false, so a false
// result alone doesn't tell them apart.
bool readable(kvo_socket_t s, long usec)
{
    kvo_utime_t t{0, usec};
    return kvo_socket_wait_for_read(s, &t) == KVO_SUCCESS;
}

TEST(EventQueue, SignalSocketIsBoundToASystemPort)
{
    Tarvo::EventQueue q;
    kvo_sockaddr_t local;
    ASSERT_EQ(kvo_socket_get_name(q.GetSignalSocket(), &local), KVO_SUCCESS);
    EXPECT_NE(kvo_sockaddr_port(&local), 0);
    EXPECT_TRUE(kvo_sockaddr_is_loopback(&local));
    EXPECT_FALSE(readable(q.GetSignalSocket(), 0));
    q.Process(); // nothing pending: drains nothing and runs nothing
}

TEST(EventQueue, TenPushesFromAnotherThreadRunInOrderInOneProcess)
{
    Tarvo::EventQueue q;
    std::vector<int> ran;
    std::thread producer([&] {
        // The event takes i by value because the loop variable changes and is gone before Process
        // runs the event.
        for (int i = 0; i < 10; ++i)
            q.Push([&ran, i] { ran.push_back(i); });
    });
    // Joining first means all ten events are queued before the queue is taken, so a single Process
    // must run them all.
    producer.join();
    ASSERT_TRUE(readable(q.GetSignalSocket(), 500000));
    q.Process();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(readable(q.GetSignalSocket(), 0));
}

TEST(EventQueue, EventPushedWhileProcessingRunsInTheNextProcess)
{
    Tarvo::EventQueue q;
    std::vector<int> ran;
    q.Push([&] {
        ran.push_back(1);
        // This push happens after Process took the queue, so it waits for the next round and has
        // to signal the socket again.
        q.Push([&] { ran.push_back(2); });
    });
    q.Process();
    EXPECT_EQ(ran, std::vector<int>{1});
    ASSERT_TRUE(readable(q.GetSignalSocket(), 500000));
    q.Process();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(EventQueue, ClearDropsQueuedEventsAndLaterPushesRun)
{
    Tarvo::EventQueue q;
    int ran = 0;
    for (int i = 0; i < 3; ++i)
        q.Push([&] { ++ran; });
    q.Clear();
    EXPECT_FALSE(readable(q.GetSignalSocket(), 0));
    q.Process();
    EXPECT_EQ(ran, 0);
    // Adding 10 instead of 1 shows a dropped event coming back: the total would be 11 to 13, not
    // 10.
    q.Push([&] { ran += 10; });
    q.Process();
    EXPECT_EQ(ran, 10);
}

TEST(EventQueue, DestroyingReleasesQueuedEventsWithoutRunningThem)
{
    auto token = std::make_shared<int>(0);
    bool ran = false;
    {
        Tarvo::EventQueue q;
        q.Push([token, &ran] { ran = true; });
        // One reference is the local token and the other is the capture inside the queued event.
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_FALSE(ran);
}

TEST(EventQueue, ManyProducersLoseNothing)
{
    Tarvo::EventQueue q;
    std::atomic<int> pushed{0};
    // A plain int is enough, since the events run only on this thread, inside Process.
    int ran = 0;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                q.Push([&ran] { ++ran; });
                ++pushed;
            }
        });
    // Process runs while the producers still push, until 4 x 250 = 1000 events have run; a lost
    // event would keep this loop from ending.
    while (ran < 1000) {
        if (readable(q.GetSignalSocket(), 100000))
            q.Process();
    }
    for (auto &p : producers)
        p.join();
    // With the producers joined, one more Process would push the count past 1000 if an event were
    // still queued.
    q.Process();
    EXPECT_EQ(ran, 1000);
}

} // namespace
