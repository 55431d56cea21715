// The runtime driver: exports into a tarvo_sockets_t, the test's own select, dispatch, timers and
// deferred callbacks, re-entry and the change notification.

#include "tarvo_runtime.h"

#include "kvo_env.h"
#include "kvo_log.h"
#include "kvo_tracker.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Bundles an environment, the runtime built on it and that runtime's loop for one test. The loop
// pointer is borrowed from the runtime and never deleted here. The constructor uses EXPECT because
// gtest's ASSERT macros return from the enclosing function, which a constructor does not allow.
struct Env {
    explicit Env(uint32_t flags = KVO_ENV_ADOPT_ALL)
    {
        EXPECT_EQ(kvo_env_new(flags, &env), KVO_SUCCESS);
        EXPECT_EQ(tarvo_runtime_new(env, &rt), KVO_SUCCESS);
        loop = tarvo_runtime_get_events(rt);
    }
    ~Env()
    {
        // The runtime goes before the environment it was created from. ChangeNotification deletes
        // the runtime itself and sets rt to null, so this call has to cope with null; its result
        // is ignored.
        tarvo_runtime_delete(rt);
        kvo_env_delete(env);
    }
    kvo_env_t *env = nullptr;
    tarvo_runtime_t *rt = nullptr;
    kvo_event_loop_t *loop = nullptr;
};

// Owns both pipe ends and closes them on destruction, so a copy would close the same descriptors
// twice.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    // Adds one byte. Until somebody reads it, select keeps reporting the read end as ready.
    void make_readable() { EXPECT_EQ(write(fd[1], "x", 1), 1); }
    int rd() const { return fd[0]; }
    int fd[2];
};

// A local tarvo_sockets_t starts with indeterminate bits, and the export adds to what it finds in
// the sets, so they must be emptied before the caller's own descriptors and the loop's go in.
void clear(tarvo_sockets_t &s)
{
    s.n = 0;
    FD_ZERO(&s.read_fds);
    FD_ZERO(&s.write_fds);
    FD_ZERO(&s.except_fds);
}

struct Calls {
    tarvo_runtime_t *rt = nullptr;
    std::vector<std::string> log;
    kvo_error_t reentry = KVO_SUCCESS;
};

// Logs the call but leaves the byte in the pipe, so the descriptor stays readable. The entry is
// "read" even where this callback is registered for writability.
void on_read(kvo_event_cause_t, kvo_socket_t, kvo_socket_event_type_t, void *user)
{
    static_cast<Calls *>(user)->log.push_back("read");
}

TEST(TarvoRuntime, EmptyLoopWaitsSixtySeconds)
{
    Env e;
    tarvo_sockets_t s;
    clear(s);
    // A preset count shows that exporting an empty loop leaves the caller's value alone instead of
    // resetting it to 0.
    s.n = 3;
    kvo_utime_t wait{};
    ASSERT_EQ(tarvo_runtime_get_sockets_and_timeout(e.rt, &s, &wait), KVO_SUCCESS);
    EXPECT_EQ(s.n, 3);
    EXPECT_EQ(wait.tv_sec, 60);
    EXPECT_EQ(wait.tv_usec, 0);
    // Both outputs are optional.
    EXPECT_EQ(tarvo_runtime_get_sockets_and_timeout(e.rt, nullptr, nullptr), KVO_SUCCESS);
}

TEST(TarvoRuntime, SomethingDueMeansNoWait)
{
    Env e;
    kvo_utime_t wait{};
    kvo_timer_event_t *t = nullptr;
    // The first time argument of the timer call is an absolute time, so one second on the clock is
    // long past and the timer is due at once. The second argument is a delay from now.
    kvo_utime_t past{1, 0};
    ASSERT_EQ(kvo_event_loop_timer_add_single(
                  e.loop, [](kvo_event_cause_t, kvo_timer_event_t *) {}, &past, nullptr, nullptr, &t),
              KVO_SUCCESS);
    ASSERT_EQ(tarvo_runtime_get_sockets_and_timeout(e.rt, nullptr, &wait), KVO_SUCCESS);
    EXPECT_EQ(wait.tv_sec, 0);
    EXPECT_EQ(wait.tv_usec, 0);
    // Runs the due timer so that it is gone. Otherwise the zero wait checked next could come from
    // the timer and not from the deferred callback.
    ASSERT_EQ(tarvo_runtime_process_with_sockets(e.rt, nullptr), KVO_SUCCESS);

    ASSERT_EQ(kvo_event_loop_postproc_add(
                  e.loop, nullptr,
                  [](kvo_event_cause_t, kvo_event_loop_t *, kvo_postproc_event_id_t, void *) {}, nullptr),
              KVO_SUCCESS);
    // A non-zero start value proves that the call below writes the zero.
    wait.tv_sec = 5;
    ASSERT_EQ(tarvo_runtime_get_sockets_and_timeout(e.rt, nullptr, &wait), KVO_SUCCESS);
    EXPECT_EQ(wait.tv_sec, 0);

    // A timer 2.5 s ahead bounds the wait.
    ASSERT_EQ(tarvo_runtime_process(e.rt), KVO_SUCCESS);
    kvo_utime_t delay{2, 500000};
    ASSERT_EQ(kvo_event_loop_timer_add_single(
                  e.loop, [](kvo_event_cause_t, kvo_timer_event_t *) {}, nullptr, &delay, nullptr, &t),
              KVO_SUCCESS);
    ASSERT_EQ(tarvo_runtime_get_sockets_and_timeout(e.rt, nullptr, &wait), KVO_SUCCESS);
    // Time passes between adding the timer and asking, so the wait comes out slightly under 2.5 s:
    // 2 s and 499900 us gives 2499900. The lower bound leaves half a second for a slow machine.
    long long us = static_cast<long long>(wait.tv_sec) * 1000000 + wait.tv_usec;
    EXPECT_LE(us, 2500000);
    EXPECT_GT(us, 2000000);
}

TEST(TarvoRuntime, ExternalTurnWithTheApplicationsOwnSelect)
{
    Env e;
    Pipe lib, own;
    Calls c;
    ASSERT_EQ(kvo_event_loop_socket_update(e.loop, lib.rd(), KVO_SOCKET_EVENT_TYPE_READ, on_read, &c, 0),
              KVO_SUCCESS);
    // Registering a socket raises the changed flag; the export further down lowers it again.
    EXPECT_TRUE(tarvo_runtime_sockets_have_changed(e.rt));
    lib.make_readable();
    own.make_readable();

    tarvo_sockets_t s;
    clear(s);
    // The application's descriptor goes in first, with n at one above it as select requires. The
    // export must then merge: keep this bit, add the library's, and raise n only if the library's
    // descriptor is higher.
    FD_SET(own.rd(), &s.read_fds);
    s.n = own.rd() + 1;
    kvo_utime_t wait{};
    ASSERT_EQ(tarvo_runtime_get_sockets_and_timeout(e.rt, &s, &wait), KVO_SUCCESS);
    EXPECT_FALSE(tarvo_runtime_sockets_have_changed(e.rt));
    EXPECT_TRUE(FD_ISSET(own.rd(), &s.read_fds));
    EXPECT_TRUE(FD_ISSET(lib.rd(), &s.read_fds));
    EXPECT_GE(s.n, lib.rd() + 1);
    // Both pipes already hold a byte, so select returns at once, counting one ready bit for each.
    ASSERT_EQ(select(s.n, &s.read_fds, &s.write_fds, &s.except_fds, &wait), 2);
    ASSERT_EQ(tarvo_runtime_process_with_sockets(e.rt, &s), KVO_SUCCESS);
    EXPECT_EQ(c.log, std::vector<std::string>{"read"});
    // Processing takes the library's bit out of the set and leaves the application's, so the
    // application can go on to serve its own descriptors from the same sets.
    EXPECT_TRUE(FD_ISSET(own.rd(), &s.read_fds));
    EXPECT_FALSE(FD_ISSET(lib.rd(), &s.read_fds));
}

// Timer callback that calls back into the runtime while the outer process call is still running
// it. Both process functions must refuse; the first result is kept for the test and the second is
// checked on the spot.
void reenter(kvo_event_cause_t, kvo_timer_event_t *t)
{
    auto *c = static_cast<Calls *>(kvo_timer_event_user(t));
    c->log.push_back("timer");
    c->reentry = tarvo_runtime_process_with_sockets(c->rt, nullptr);
    EXPECT_EQ(tarvo_runtime_process(c->rt), KVO_ERR_INVALIDSTATE);
}

TEST(TarvoRuntime, ReentryIsRefusedAndTheOuterCallCompletes)
{
    Env e;
    Calls c;
    c.rt = e.rt;
    kvo_timer_event_t *t = nullptr;
    kvo_utime_t past{1, 0};
    ASSERT_EQ(kvo_event_loop_timer_add_single(e.loop, reenter, &past, nullptr, &c, &t), KVO_SUCCESS);
    ASSERT_EQ(tarvo_runtime_process_with_sockets(e.rt, nullptr), KVO_SUCCESS);
    EXPECT_EQ(c.reentry, KVO_ERR_INVALIDSTATE);
    // A single entry shows that the refused nested calls did not run the timer again.
    EXPECT_EQ(c.log, std::vector<std::string>{"timer"});
    // The refusal ends with the outer call: the same call works again once it has returned.
    EXPECT_EQ(tarvo_runtime_process_with_sockets(e.rt, nullptr), KVO_SUCCESS);
    EXPECT_EQ(tarvo_runtime_process_with_sockets(nullptr, nullptr), KVO_ERR_INVALIDPARAMETER);
}

// What on_change saw. The results start at the opposite of what the tests expect, so a callback
// that never ran cannot pass. mutable_rt is there because the callback gets a const runtime, while
// the export needs a non-const one.
struct Notify {
    int calls = 0;
    const tarvo_runtime_t *rt = nullptr;
    kvo_error_t get_inside = KVO_SUCCESS;
    bool changed_inside = false;
    tarvo_runtime_t *mutable_rt = nullptr;
};

// Tries an export from inside the notification, which is refused with KVO_ERR_INVALIDSTATE, and
// then reads the changed flag, which is allowed. An application should therefore just note the
// change here and export later.
void on_change(const tarvo_runtime_t *rt, void *context)
{
    auto *n = static_cast<Notify *>(context);
    n->calls++;
    n->rt = rt;
    tarvo_sockets_t s;
    clear(s);
    n->get_inside = tarvo_runtime_get_sockets_and_timeout(n->mutable_rt, &s, nullptr);
    n->changed_inside = tarvo_runtime_sockets_have_changed(rt);
}

// Adds a write watch on the socket being served. The user pointer is the loop itself, and the
// result is not checked here; the test counts the write watches afterwards.
void register_in_callback(kvo_event_cause_t, kvo_socket_t s, kvo_socket_event_type_t, void *user)
{
    auto *loop = static_cast<kvo_event_loop_t *>(user);
    kvo_event_loop_socket_update(loop, s, KVO_SOCKET_EVENT_TYPE_WRITE, register_in_callback, loop, 0);
}

TEST(TarvoRuntime, ChangeNotification)
{
    Env e;
    Notify n;
    n.mutable_rt = e.rt;
    // Setting the callback does not switch it on. Changes stay silent until the separate enable
    // call.
    ASSERT_EQ(tarvo_runtime_set_async_change_event(e.rt, on_change, &n), KVO_SUCCESS);
    Pipe a, b;
    Calls c;
    ASSERT_EQ(kvo_event_loop_socket_update(e.loop, a.rd(), KVO_SOCKET_EVENT_TYPE_READ, on_read, &c, 0),
              KVO_SUCCESS);
    EXPECT_EQ(n.calls, 0); // not enabled yet
    ASSERT_EQ(tarvo_runtime_enable_async_change_event(e.rt, 1), KVO_SUCCESS);
    ASSERT_EQ(kvo_event_loop_socket_update(e.loop, b.rd(), KVO_SOCKET_EVENT_TYPE_READ, register_in_callback,
                                           e.loop, 0),
              KVO_SUCCESS);
    EXPECT_EQ(n.calls, 1);
    EXPECT_EQ(n.rt, e.rt);
    EXPECT_EQ(n.get_inside, KVO_ERR_INVALIDSTATE);
    EXPECT_TRUE(n.changed_inside);

    // The same kind of change made inside a socket callback during processing is not announced.
    b.make_readable();
    tarvo_sockets_t s;
    clear(s);
    // This export also lowers the changed flag raised by the two registrations, so the flag found
    // set after processing must come from the callback's own registration.
    ASSERT_EQ(tarvo_runtime_get_sockets_and_timeout(e.rt, &s, nullptr), KVO_SUCCESS);
    kvo_utime_t zero{};
    // Both read ends are exported but only b holds a byte, hence 1.
    ASSERT_EQ(select(s.n, &s.read_fds, &s.write_fds, &s.except_fds, &zero), 1);
    ASSERT_EQ(tarvo_runtime_process_with_sockets(e.rt, &s), KVO_SUCCESS);
    EXPECT_EQ(kvo_event_loop_sockets__num_for_event(e.loop, KVO_SOCKET_EVENT_TYPE_WRITE), 1u);
    // The count stays at 1 although a write watch was added. The application learns of it from the
    // changed flag once processing returns.
    EXPECT_EQ(n.calls, 1);
    EXPECT_TRUE(tarvo_runtime_sockets_have_changed(e.rt));

    // Deleting the runtime clears the loop's changed callback and leaves the loop usable.
    ASSERT_EQ(tarvo_runtime_delete(e.rt), KVO_SUCCESS);
    // Keeps the destructor of Env from deleting the runtime a second time.
    e.rt = nullptr;
    // A null callback removes the watch. It is a socket change like the others, yet the
    // notification count must not move.
    ASSERT_EQ(kvo_event_loop_socket_update(e.loop, a.rd(), KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr, 0),
              KVO_SUCCESS);
    EXPECT_EQ(n.calls, 1);
    // A zero delay keeps the loop from blocking in this call.
    kvo_utime_t delay{0, 0};
    EXPECT_EQ(kvo_event_loop_process(e.loop, &delay, nullptr), KVO_SUCCESS);
    EXPECT_EQ(tarvo_runtime_delete(nullptr), KVO_ERR_NOTINITIALISED);
}

// A socket registered by a timer, poll or deferred callback that the runtime runs is announced at
// once: the application may be about to wait with sets fetched before.
struct Registrar {
    kvo_event_loop_t *loop = nullptr;
    Notify *n = nullptr;
    int fd = -1;
    bool announced = false;
    // Compares the count just before and just after the update, so announced becomes true only if
    // the notification arrived within the update call itself, not later in the turn.
    void register_socket()
    {
        const int before = n->calls;
        // on_read gets a null user here and would dereference it, so it must not be dispatched:
        // nothing is written to the pipe, and the test removes the watch before the pipe closes.
        EXPECT_EQ(kvo_event_loop_socket_update(loop, fd, KVO_SOCKET_EVENT_TYPE_READ, on_read, nullptr, 0),
                  KVO_SUCCESS);
        announced = n->calls > before;
    }
};

TEST(TarvoRuntime, SocketsRegisteredInTimerPollAndDeferredCallbacksAreAnnounced)
{
    enum class From {
        Timer,
        Poll,
        Deferred
    };
    // Each source gets a fresh environment and counters, so an announcement from one cannot count
    // for the next. The trace prints 0 for Timer, 1 for Poll and 2 for Deferred.
    for (const From from : {From::Timer, From::Poll, From::Deferred}) {
        SCOPED_TRACE(static_cast<int>(from));
        Env e;
        Notify n;
        n.mutable_rt = e.rt;
        ASSERT_EQ(tarvo_runtime_set_async_change_event(e.rt, on_change, &n), KVO_SUCCESS);
        ASSERT_EQ(tarvo_runtime_enable_async_change_event(e.rt, 1), KVO_SUCCESS);
        Pipe p;
        Registrar r{e.loop, &n, p.rd()};
        kvo_timer_event_t *t = nullptr;
        kvo_poll_event_t *poll = nullptr;
        const kvo_utime_t past{1, 0};
        switch (from) {
        case From::Timer:
            ASSERT_EQ(kvo_event_loop_timer_add_single(
                          e.loop,
                          [](kvo_event_cause_t, kvo_timer_event_t *timer) {
                              static_cast<Registrar *>(kvo_timer_event_user(timer))->register_socket();
                          },
                          &past, nullptr, &r, &t),
                      KVO_SUCCESS);
            break;
        case From::Poll:
            ASSERT_EQ(kvo_event_loop_poll_add(
                          e.loop,
                          [](kvo_event_cause_t, kvo_poll_event_t *self) {
                              static_cast<Registrar *>(kvo_poll_event_user(self))->register_socket();
                              // The poll removes itself after its first run, so the socket is
                              // registered just once.
                              kvo_poll_event_remove(self);
                          },
                          &r, &poll),
                      KVO_SUCCESS);
            break;
        case From::Deferred:
            ASSERT_EQ(kvo_event_loop_postproc_add(
                          e.loop, nullptr,
                          [](kvo_event_cause_t, kvo_event_loop_t *, kvo_postproc_event_id_t, void *user) {
                              static_cast<Registrar *>(user)->register_socket();
                          },
                          &r),
                      KVO_SUCCESS);
            break;
        }
        // Null sets hand in no socket readiness, so only timers, polls and deferred callbacks can
        // run here.
        ASSERT_EQ(tarvo_runtime_process_with_sockets(e.rt, nullptr), KVO_SUCCESS);
        EXPECT_EQ(kvo_event_loop_sockets__num_for_event(e.loop, KVO_SOCKET_EVENT_TYPE_READ), 1u);
        EXPECT_TRUE(r.announced);
        EXPECT_EQ(n.rt, e.rt);
        EXPECT_EQ(n.get_inside, KVO_ERR_INVALIDSTATE); // the callback can only note the change
        // Drops the watch while the descriptor is still open. The pipe is declared after the
        // environment and so closes before the runtime and loop go.
        ASSERT_EQ(
            kvo_event_loop_socket_update(e.loop, p.rd(), KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr, 0),
            KVO_SUCCESS);
    }
}

TEST(TarvoRuntime, EnvironmentWithoutALoopGetsOneItOwns)
{
    kvo_env_t *env = nullptr;
    // Adopting only the log leaves the environment without a loop. Creating the runtime then
    // stores a new one in the environment and sets the flag that marks it as the environment's
    // own.
    ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_LOG, &env), KVO_SUCCESS);
    ASSERT_EQ(env->events, nullptr);
    tarvo_runtime_t *rt = nullptr;
    ASSERT_EQ(tarvo_runtime_new(env, &rt), KVO_SUCCESS);
    EXPECT_NE(env->events, nullptr);
    EXPECT_EQ(tarvo_runtime_get_events(rt), env->events);
    EXPECT_TRUE(env->flags & KVO_ENV_FLAG_LOCAL_EVENTS);
    tarvo_runtime_t *none = nullptr;
    EXPECT_EQ(tarvo_runtime_new(nullptr, &none), KVO_ERR_INVALIDPARAMETER);
    tarvo_runtime_delete(rt);
    kvo_env_delete(env); // deletes the loop it now owns (ASan: no leak)
}

// Global because the report function is a plain function pointer that receives only the line, with
// no user pointer to carry a container.
std::vector<std::string> reported;

// Reads what is there, as a library callback does.
struct Drain {
    int calls = 0;
};

// Reads until read returns 0 or less, so the descriptor must be non-blocking: with the write end
// still open, the read after the last byte would otherwise wait forever. The counter counts
// callbacks, not bytes.
void on_drain(kvo_event_cause_t, kvo_socket_t s, kvo_socket_event_type_t, void *user)
{
    char buf[64];
    while (read(s, buf, sizeof buf) > 0) {
    }
    static_cast<Drain *>(user)->calls++;
}

// One turn as a select-based application runs it: export again only when the sockets changed.
struct SelectLoop {
    explicit SelectLoop(tarvo_runtime_t *rt) : rt(rt) {}
    // Returns what select returned.
    int turn(long wait_ms)
    {
        if (exports == 0 || tarvo_runtime_sockets_have_changed(rt)) {
            clear(set);
            last_export = tarvo_runtime_get_sockets_and_timeout(rt, &set, nullptr);
            exports++;
        }
        // select overwrites the sets it is given, so it works on a copy and the exported set stays
        // intact for later turns without an export.
        tarvo_sockets_t work = set;
        timeval tv{0, wait_ms * 1000};
        const int n = select(work.n, &work.read_fds, &work.write_fds, &work.except_fds, &tv);
        // After a timeout or an error the sets say nothing useful, so null is passed. The call is
        // still made, so that timers and deferred callbacks get their turn.
        EXPECT_EQ(tarvo_runtime_process_with_sockets(rt, n > 0 ? &work : nullptr), KVO_SUCCESS);
        return n;
    }
    tarvo_runtime_t *rt;
    tarvo_sockets_t set{};
    int exports = 0;
    kvo_error_t last_export = KVO_SUCCESS;
};

// A descriptor above the select limit must neither deafen the loop to the others nor keep it
// busy: it is reported once, waited for through the runtime's stand-in and served.
TEST(TarvoRuntime, DescriptorAboveTheSelectLimitIsServedAndTheLoopStaysQuiet)
{
    reported.clear();
    kvo_fdtracker_set_report_fn([](const char *line) { reported.emplace_back(line); });
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    // The limit is one above the highest descriptor allowed, so 1500 needs 1501. A soft limit of
    // 1024 under a hard limit of 4096 is raised to 1501; with a hard limit of 1024 it stays there,
    // dup2 fails and the test is skipped.
    if (rl.rlim_cur < 1501) {
        rl.rlim_cur = rl.rlim_max < 1501 ? rl.rlim_max : 1501;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    Pipe high_pipe;
    // The duplicate shares the open file with the pipe's read end, so a byte written to high_pipe
    // makes descriptor 1500 readable.
    int high = dup2(high_pipe.rd(), 1500);
    if (high < 0) {
        kvo_fdtracker_set_report_fn(nullptr);
        GTEST_SKIP() << "cannot open descriptor 1500 (limit of open files)";
    }
    ASSERT_EQ(fcntl(high, F_SETFL, O_NONBLOCK), 0);
    {
        // The inner scope ends the runtime and the environment before descriptor 1500 is closed.
        Env e;
        Pipe low;
        ASSERT_EQ(fcntl(low.rd(), F_SETFL, O_NONBLOCK), 0);
        Drain high_reads, low_reads;
        Calls writable;
        ASSERT_EQ(
            kvo_event_loop_socket_update(e.loop, high, KVO_SOCKET_EVENT_TYPE_READ, on_drain, &high_reads, 0),
            KVO_SUCCESS);
        ASSERT_EQ(kvo_event_loop_socket_update(e.loop, low.rd(), KVO_SOCKET_EVENT_TYPE_READ, on_drain,
                                               &low_reads, 0),
                  KVO_SUCCESS);
        // The write end of a nearly empty pipe is ready on every turn, so one log entry after the
        // first turn means one dispatch per turn.
        ASSERT_EQ(kvo_event_loop_socket_update(e.loop, low.fd[1], KVO_SOCKET_EVENT_TYPE_WRITE, on_read,
                                               &writable, 0),
                  KVO_SUCCESS);
        low.make_readable();
        high_pipe.make_readable();

        SelectLoop app(e.rt);
        EXPECT_GT(app.turn(1000), 0);
        EXPECT_EQ(app.last_export, KVO_SUCCESS);
        EXPECT_TRUE(FD_ISSET(low.rd(), &app.set.read_fds)); // the rest is still exported
        EXPECT_TRUE(FD_ISSET(low.fd[1], &app.set.write_fds));
        EXPECT_FALSE(tarvo_runtime_sockets_have_changed(e.rt)); // no export on every turn
        EXPECT_EQ(low_reads.calls, 1);
        EXPECT_EQ(writable.log.size(), 1u);
        // Each descriptor is served at most once per turn; here both were within two turns.
        if (high_reads.calls == 0) {
            EXPECT_GT(app.turn(1000), 0);
        }
        EXPECT_EQ(high_reads.calls, 1);

        // Nothing readable: a read-only watch now waits instead of returning at once.
        ASSERT_EQ(
            kvo_event_loop_socket_update(e.loop, low.fd[1], KVO_SOCKET_EVENT_TYPE_WRITE, nullptr, nullptr, 0),
            KVO_SUCCESS);
        EXPECT_EQ(app.turn(50), 0);
        EXPECT_EQ(app.turn(50), 0);
        // Taken after the export that removing the write watch caused. Had the old set been
        // reused, the ready write end would have made select return at least 1 in the turns above.
        const int exports = app.exports;

        // The descriptor above the limit alone wakes the wait, and is read.
        high_pipe.make_readable();
        // Descriptor 1500 cannot be in the set itself; the one ready bit belongs to what the
        // runtime watches on its behalf. The quiet turn that follows shows this bit goes away once
        // the byte is read.
        EXPECT_EQ(app.turn(1000), 1);
        EXPECT_EQ(high_reads.calls, 2);
        EXPECT_EQ(app.turn(50), 0);
        EXPECT_EQ(app.exports, exports);
        EXPECT_EQ(low_reads.calls, 1);

        // One line in all, although the test made at least two exports and five turns with the
        // descriptor registered.
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0], "CRITICAL ERROR: select on socket out of range: 1500 > FD_SETSIZE\n");
    }
    // Closes only the duplicate; high_pipe closes its own two ends.
    close(high);
    kvo_fdtracker_set_report_fn(nullptr);
}

} // namespace
