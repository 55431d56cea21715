// The daemon's way of running the library with threads: the main thread drives the runtime from
// its own select and holds one network lock except while it waits; another thread calls the
// library under that lock, hands what it may not do itself (a socket watch) to the loop's thread
// through the inbox, and so ends the main thread's wait.

#include "tarvo_runtime.h"

#include "kvo_env.h"
#include "kvo_inbox.h"
#include "kvo_utime_math.h"

#include <gtest/gtest.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

struct Daemon {
    Daemon()
    {
        EXPECT_EQ(kvo_env_new(KVO_ENV_ADOPT_ALL, &env), KVO_SUCCESS);
        EXPECT_EQ(tarvo_runtime_new(env, &rt), KVO_SUCCESS);
        loop = tarvo_runtime_get_events(rt);
        EXPECT_EQ(kvo_inbox_new(loop, &inbox), KVO_SUCCESS);
        EXPECT_EQ(pipe(fds), 0);
    }
    ~Daemon()
    {
        kvo_event_loop_socket_update(loop, fds[0], KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                     KVO_EVENT_LOOP_UPDATE_DONT_CARE);
        kvo_inbox_delete(inbox);
        tarvo_runtime_delete(rt);
        kvo_env_delete(env);
        close(fds[0]);
        close(fds[1]);
    }

    // One step of the main loop: reload the socket set when it changed, wait without the lock,
    // hand what is ready to the runtime.
    void step()
    {
        std::unique_lock<std::mutex> lock(network_lock);
        if (reload || tarvo_runtime_sockets_have_changed(rt)) {
            reload = false;
            sockets = tarvo_sockets_t{};
            ASSERT_EQ(tarvo_runtime_get_sockets_and_timeout(rt, &sockets, nullptr), KVO_SUCCESS);
        }
        tarvo_sockets_t working = sockets;
        kvo_utime_t timeout{};
        ASSERT_EQ(tarvo_runtime_get_sockets_and_timeout(rt, nullptr, &timeout), KVO_SUCCESS);
        lock.unlock();
        const int ready =
            select(working.n, &working.read_fds, &working.write_fds, &working.except_fds, &timeout);
        lock.lock();
        ASSERT_GE(ready, 0);
        ASSERT_EQ(tarvo_runtime_process_with_sockets(rt, ready > 0 ? &working : nullptr), KVO_SUCCESS);
    }

    kvo_env_t *env = nullptr;
    tarvo_runtime_t *rt = nullptr;
    kvo_event_loop_t *loop = nullptr;
    kvo_inbox_t *inbox = nullptr;
    int fds[2] = {-1, -1};
    std::mutex network_lock;
    bool reload = true;
    tarvo_sockets_t sockets{};
    std::atomic<int> timer_fired{0};
    std::atomic<int> pipe_read{0};
};

void on_timer(kvo_event_cause_t cause, kvo_timer_event_t *timer)
{
    if (cause == KVO_EVENT_CAUSE_FIRED) {
        static_cast<Daemon *>(kvo_timer_event_user(timer))->timer_fired++;
    }
}

void on_pipe(kvo_event_cause_t cause, kvo_socket_t s, kvo_socket_event_type_t, void *user)
{
    char c;
    if (cause == KVO_EVENT_CAUSE_FIRED && read(s, &c, 1) == 1) {
        static_cast<Daemon *>(user)->pipe_read++;
    }
}

// Runs on the loop's thread, inside the runtime's processing.
void watch_pipe(kvo_event_cause_t cause, void *user)
{
    auto *d = static_cast<Daemon *>(user);
    if (cause == KVO_EVENT_CAUSE_FIRED) {
        EXPECT_EQ(kvo_event_loop_socket_update(d->loop, d->fds[0], KVO_SOCKET_EVENT_TYPE_READ, on_pipe, d,
                                               KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST),
                  KVO_SUCCESS);
    }
}

TEST(TarvoRuntimeThreads, AConnectionThreadUsesTheLibraryUnderTheLockAndWakesTheMainLoop)
{
    Daemon d;
    const kvo_utime_t start = kvo_utime_now();
    std::atomic<bool> watched{false};
    std::thread connection([&d, &watched] {
        {
            std::lock_guard<std::mutex> lock(d.network_lock);
            // Timers may be armed from here: the main thread is waiting, not processing.
            const kvo_utime_t soon{0, 1000};
            kvo_timer_event_t *timer = nullptr;
            EXPECT_EQ(kvo_event_loop_timer_add_single(d.loop, on_timer, nullptr, &soon, &d, &timer),
                      KVO_SUCCESS);
            // A socket watch may not: the wait in progress would not hear it.
            EXPECT_EQ(kvo_event_loop_socket_update(d.loop, d.fds[0], KVO_SOCKET_EVENT_TYPE_READ, on_pipe, &d,
                                                   KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST),
                      KVO_ERR_INVALIDSTATE);
        }
        // After the lock: the watch goes to the loop's thread, and the post ends its wait.
        EXPECT_EQ(kvo_inbox_post(d.inbox, watch_pipe, &d), KVO_SUCCESS);
        while (!watched) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(write(d.fds[1], "x", 1), 1);
    });
    // Each wait would last the runtime's 60 s if nothing ended it.
    for (int turn = 0; turn < 20 && (d.timer_fired == 0 || d.pipe_read == 0); ++turn) {
        d.step();
        std::lock_guard<std::mutex> lock(d.network_lock);
        watched = kvo_event_loop_sockets__num_for_event(d.loop, KVO_SOCKET_EVENT_TYPE_READ) == 2;
    }
    connection.join();
    EXPECT_EQ(d.timer_fired, 1);
    EXPECT_EQ(d.pipe_read, 1);
    EXPECT_LT(kvo_utime_sub(kvo_utime_now(), start).tv_sec, 30) << "a wait ran to its time-out";
}

} // namespace
