// The network lock wakes the main loop's wait only when another thread used the library.
#include <gtest/gtest.h>

#include <poll.h>
#include <thread>

#include "qelvo_tarvo_main.h"

namespace {

bool readable(kvo_inbox_t *inbox)
{
    // A zero timeout makes poll sample the socket and return at once, so a missing wake-up reads
    // as false instead of blocking the test.
    pollfd p{static_cast<int>(kvo_inbox_socket(inbox)), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

struct NetLock : ::testing::Test {
    zapi_t *zapi = nullptr;
    kvo_inbox_t *inbox = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(zapi_new(&zapi), KVO_SUCCESS);
        ASSERT_EQ(kvo_inbox_new(tarvo_runtime_get_events(zapi_get_runtime(zapi)), &inbox), KVO_SUCCESS);
        qelvo_tarvo_net_set_inbox(inbox); // this thread plays the main thread
    }
    void TearDown() override
    {
        // The inbox is unregistered before it is deleted, so the lock code is not left with a
        // pointer to a dead one. The zapi goes last because the inbox was created on its runtime's
        // events.
        qelvo_tarvo_net_set_inbox(nullptr);
        kvo_inbox_delete(inbox);
        zapi_delete(zapi);
    }
    void from_other_thread(bool used)
    {
        std::thread t([used] {
            qelvo_tarvo_net_lock();
            if (used) {
                qelvo_tarvo_net_used();
            }
            qelvo_tarvo_net_unlock();
        });
        // Joining here means the unlock has finished before the caller polls the inbox.
        t.join();
    }
};

TEST_F(NetLock, OnlyAThreadThatUsedTheLibraryWakesTheLoop)
{
    from_other_thread(false);
    EXPECT_FALSE(readable(inbox)) << "a lock without library use";
    from_other_thread(true);
    EXPECT_TRUE(readable(inbox));
    // Running the inbox consumes the wake-up; without this the last check would still see the
    // earlier one.
    ASSERT_EQ(kvo_inbox_run(inbox, nullptr), KVO_SUCCESS);
    EXPECT_FALSE(readable(inbox));
    from_other_thread(false);
    EXPECT_FALSE(readable(inbox)) << "the mark does not outlive its unlock";
}

TEST_F(NetLock, TheMainThreadNeverWakesItself)
{
    // SetUp registered this very thread, so the sequence that woke the loop from another thread
    // must leave the socket quiet here.
    qelvo_tarvo_net_lock();
    qelvo_tarvo_net_used();
    qelvo_tarvo_net_unlock();
    EXPECT_FALSE(readable(inbox));
}

} // namespace
