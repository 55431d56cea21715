// The loop: deferred callbacks and their ids, polls, the step, re-entry, deletion and hooks.

#include "kvo_event_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives an event loop through its public calls and records what its callbacks see. Deferred
// callbacks, polls and timers are registered with a pointer to a log or state struct, the loop is
// stepped or deleted, and the recorded calls are compared with the expected order. The state
// structs have to outlive every callback that may still use them, including those that deletion
// makes. Timing checks use wide bounds so that a loaded machine does not fail them.
kvo_utime_t at(long sec, long usec = 0)
{
    kvo_utime_t t{};
    t.tv_sec = sec;
    t.tv_usec = usec;
    return t;
}

// The period test subtracts this from a limit the loop computed, so it has to read the same clock
// as the loop.
kvo_utime_t now()
{
    kvo_utime_t t;
    kvo_utime_get_for_timing(&t);
    return t;
}

// Signed distance from a to b. From 1 s 900000 us to 3 s 100000 us it is 2 * 1000000 - 800000 =
// 1200000. The cast makes the multiplication 64-bit, so that long spans do not overflow where long
// is 32 bits.
long long us_between(const kvo_utime_t &a, const kvo_utime_t &b)
{
    return (static_cast<long long>(b.tv_sec) - a.tv_sec) * 1000000 + (b.tv_usec - a.tv_usec);
}

// Owns a loop for one test and deletes it on every way out, also when an ASSERT returns early.
struct Loop {
    // EXPECT, not ASSERT, because ASSERT returns from the function, which a constructor does not
    // allow.
    Loop() { EXPECT_EQ(kvo_event_loop_new(&loop), KVO_SUCCESS); }
    ~Loop()
    {
        if (loop) {
            kvo_event_loop_delete(loop);
        }
    }
    kvo_event_loop_t *loop = nullptr;
};

struct Log {
    std::vector<std::string> calls;
};

// Records cause and id, so a test can tell a normal run from the call made by deletion. The user
// pointer has to be a Log.
void deferred(kvo_event_cause_t cause, kvo_event_loop_t *, kvo_postproc_event_id_t id, void *user)
{
    static_cast<Log *>(user)->calls.push_back(
        (cause == KVO_EVENT_CAUSE_LOOP_DELETED ? "deleted:" : "fired:") + std::to_string(id));
}

// Ids count from 1 within a buffer, and the top bit tells which of the two buffers holds the
// entry. Each pass switches buffers, so the first id goes 1, 0x80000001, 1.
TEST(KvoPostproc, IdsAlternateBetweenTheTwoBuffers)
{
    Loop l;
    // Destroyed before l, so the test must leave nothing queued: deletion still calls queued
    // callbacks, and they would write to this log.
    Log log;
    kvo_postproc_event_id_t id = 0;
    ASSERT_EQ(kvo_event_loop_postproc_add(l.loop, &id, deferred, &log), KVO_SUCCESS);
    EXPECT_EQ(id, 1u);
    // Removal has to match the user pointer as well as the id, so the entry stays and runs below.
    EXPECT_EQ(kvo_event_loop_postproc_remove(l.loop, 1, deferred, nullptr), KVO_ERR_NOTFOUND); // other user
    ASSERT_EQ(kvo_event_loop_postprocess_now(l.loop, nullptr), KVO_SUCCESS);
    ASSERT_EQ(kvo_event_loop_postproc_add(l.loop, &id, deferred, &log), KVO_SUCCESS);
    EXPECT_EQ(id, 0x80000001u);
    ASSERT_EQ(kvo_event_loop_postprocess_now(l.loop, nullptr), KVO_SUCCESS);
    ASSERT_EQ(kvo_event_loop_postproc_add(l.loop, &id, deferred, &log), KVO_SUCCESS);
    EXPECT_EQ(id, 1u);
    kvo_event_loop_count_t count{};
    ASSERT_EQ(kvo_event_loop_postprocess_now(l.loop, &count), KVO_SUCCESS);
    EXPECT_EQ(count.postproc, 1u);
    // Ids are logged in decimal: 2147483649 is 0x80000001.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"fired:1", "fired:2147483649", "fired:1"}));
    // An entry that already ran cannot be removed.
    EXPECT_EQ(kvo_event_loop_postproc_remove(l.loop, 1, deferred, &log), KVO_ERR_NOTFOUND);
    // Id 0 is refused as invalid instead of not found, as no entry gets it.
    EXPECT_EQ(kvo_event_loop_postproc_remove(l.loop, 0, deferred, &log), KVO_ERR_INVALIDPARAMETER);
    // The null callback is what is refused here; a null id pointer is accepted, as later tests
    // show.
    EXPECT_EQ(kvo_event_loop_postproc_add(l.loop, nullptr, nullptr, &log), KVO_ERR_INVALIDPARAMETER);
}

TEST(KvoPostproc, GrowsAndCancels)
{
    Loop l;
    Log log;
    // Forty adds with no pass in between stay in one buffer, so the ids run from 1 to 40.
    std::vector<kvo_postproc_event_id_t> ids(40);
    for (auto &id : ids) {
        ASSERT_EQ(kvo_event_loop_postproc_add(l.loop, &id, deferred, &log), KVO_SUCCESS);
    }
    EXPECT_EQ(ids.back(), 40u);
    // Cancels id 6 from the middle; the 39 others still run.
    ASSERT_EQ(kvo_event_loop_postproc_remove(l.loop, ids[5], deferred, &log), KVO_SUCCESS);
    kvo_event_loop_count_t count{};
    ASSERT_EQ(kvo_event_loop_postprocess_now(l.loop, &count), KVO_SUCCESS);
    EXPECT_EQ(count.postproc, 39u);
    EXPECT_EQ(log.calls.size(), 39u);
}

// Global because the callback's user pointer is already taken by the log.
kvo_postproc_event_id_t chained_id;

void adds_another(kvo_event_cause_t, kvo_event_loop_t *loop, kvo_postproc_event_id_t, void *user)
{
    // Hands on its own user pointer, so the new entry reports to the same log.
    EXPECT_EQ(kvo_event_loop_postproc_add(loop, &chained_id, deferred, user), KVO_SUCCESS);
}

TEST(KvoPostproc, AddedFromACallbackRunsNextTime)
{
    Loop l;
    Log log;
    ASSERT_EQ(kvo_event_loop_postproc_add(l.loop, nullptr, adds_another, &log), KVO_SUCCESS);
    kvo_event_loop_postprocess_now(l.loop, nullptr);
    EXPECT_TRUE(log.calls.empty());
    // The top bit shows that the entry went into the other buffer, which the running pass does not
    // touch. That keeps a callback that adds itself again from holding a pass forever.
    EXPECT_EQ(chained_id, 0x80000001u);
    kvo_event_loop_postprocess_now(l.loop, nullptr);
    EXPECT_EQ(log.calls.size(), 1u);
}

// ---- Deletion ----

struct Owner {
    kvo_event_loop_t *loop = nullptr;
    // Comes from the alloc call and is armed separately; own_timer is created and armed in one
    // call. The owner has to be able to remove both during deletion.
    kvo_timer_event_t *static_timer = nullptr;
    kvo_timer_event_t *own_timer = nullptr;
    kvo_poll_event_t *poll = nullptr;
    // Just a number to register: the test using it never steps the loop, so no open socket is
    // needed.
    kvo_socket_t sock = 7;
    std::vector<std::string> calls;
};

// Registered where deletion must stay silent; being called is itself the failure. The poll and
// socket versions below serve the same purpose.
void timer_never(kvo_event_cause_t, kvo_timer_event_t *)
{
    ADD_FAILURE() << "no timer runs on deletion";
}

void poll_never(kvo_event_cause_t, kvo_poll_event_t *)
{
    ADD_FAILURE() << "no poll runs on deletion";
}

void socket_never(kvo_event_cause_t, kvo_socket_t, kvo_socket_event_type_t, void *)
{
    ADD_FAILURE() << "no socket callback runs on deletion";
}

// The owner cleans up everything it holds when it hears of the deletion.
void owner_cleanup(kvo_event_cause_t cause, kvo_event_loop_t *loop, kvo_postproc_event_id_t, void *user)
{
    auto *o = static_cast<Owner *>(user);
    o->calls.push_back(cause == KVO_EVENT_CAUSE_LOOP_DELETED ? "deleted" : "fired");
    // Succeeds because deletion calls the deferred callbacks before it drops timers, polls and
    // sockets.
    EXPECT_EQ(kvo_timer_event_remove(o->static_timer), KVO_SUCCESS);
    EXPECT_EQ(kvo_timer_event_remove(o->own_timer), KVO_SUCCESS);
    EXPECT_EQ(kvo_poll_event_remove(o->poll), KVO_SUCCESS);
    // A null callback unregisters the socket, and MUST_EXIST makes the call fail if the
    // registration were already gone.
    EXPECT_EQ(kvo_event_loop_socket_update(loop, o->sock, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                           KVO_EVENT_LOOP_UPDATE_MUST_EXIST),
              KVO_SUCCESS);
    // Nothing new can be added to a loop that is going away.
    kvo_timer_event_t *t = nullptr;
    kvo_utime_t one = at(1);
    EXPECT_EQ(kvo_event_loop_timer_add_single(loop, timer_never, nullptr, &one, nullptr, &t),
              KVO_ERR_INVALIDSTATE);
    // The refusal here is NOTINITIALISED, while timers and sockets get INVALIDSTATE, so callers
    // cannot test for one code alone.
    EXPECT_EQ(kvo_event_loop_postproc_add(loop, nullptr, owner_cleanup, o), KVO_ERR_NOTINITIALISED);
    // DONT_CARE rules out a refusal based on whether the socket is registered, leaving the
    // deletion as the only reason.
    EXPECT_EQ(kvo_event_loop_socket_update(loop, 8, KVO_SOCKET_EVENT_TYPE_READ, socket_never, nullptr,
                                           KVO_EVENT_LOOP_UPDATE_DONT_CARE),
              KVO_ERR_INVALIDSTATE);
}

TEST(KvoEventLoopDelete, DeferredCallbacksGetLoopDeletedAndCanStillReachTheirRegistrations)
{
    kvo_event_loop_t *loop = nullptr;
    ASSERT_EQ(kvo_event_loop_new(&loop), KVO_SUCCESS);
    Owner o;
    Log log;
    kvo_utime_t one = at(1);
    ASSERT_EQ(kvo_event_loop_timer_alloc(loop, timer_never, nullptr, &o.static_timer), KVO_SUCCESS);
    ASSERT_EQ(kvo_timer_event_update_single(o.static_timer, nullptr, &one), KVO_SUCCESS);
    ASSERT_EQ(kvo_event_loop_timer_add_single(loop, timer_never, nullptr, &one, nullptr, &o.own_timer),
              KVO_SUCCESS);
    ASSERT_EQ(kvo_event_loop_poll_add(loop, poll_never, nullptr, &o.poll), KVO_SUCCESS);
    ASSERT_EQ(kvo_event_loop_socket_update(loop, o.sock, KVO_SOCKET_EVENT_TYPE_READ, socket_never, nullptr,
                                           KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST),
              KVO_SUCCESS);
    ASSERT_EQ(kvo_event_loop_postproc_add(loop, nullptr, deferred, &log), KVO_SUCCESS);
    // Queued second of three, so the last callback shows that deletion carries on after this one
    // has removed its registrations.
    ASSERT_EQ(kvo_event_loop_postproc_add(loop, nullptr, owner_cleanup, &o), KVO_SUCCESS);
    ASSERT_EQ(kvo_event_loop_postproc_add(loop, nullptr, deferred, &log), KVO_SUCCESS);
    ASSERT_EQ(kvo_event_loop_delete(loop), KVO_SUCCESS);
    // Id 2 is absent because owner_cleanup reports to o.calls instead.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"deleted:1", "deleted:3"}));
    EXPECT_EQ(o.calls, std::vector<std::string>{"deleted"});
}

TEST(KvoEventLoopDelete, StaticTimersOutliveTheLoop)
{
    kvo_event_loop_t *loop = nullptr;
    ASSERT_EQ(kvo_event_loop_new(&loop), KVO_SUCCESS);
    // The first two come from the alloc call and survive the loop, so the test removes them. The
    // third belongs to the loop, is freed with it, and must not be touched after the deletion.
    kvo_timer_event_t *armed = nullptr, *stopped = nullptr, *own = nullptr;
    kvo_utime_t one = at(1);
    ASSERT_EQ(kvo_event_loop_timer_alloc(loop, timer_never, nullptr, &armed), KVO_SUCCESS);
    ASSERT_EQ(kvo_event_loop_timer_alloc(loop, timer_never, nullptr, &stopped), KVO_SUCCESS);
    ASSERT_EQ(kvo_timer_event_update_single(armed, nullptr, &one), KVO_SUCCESS);
    ASSERT_EQ(kvo_event_loop_timer_add_single(loop, timer_never, nullptr, &one, nullptr, &own), KVO_SUCCESS);
    ASSERT_EQ(kvo_event_loop_delete(loop), KVO_SUCCESS);
    // Their owners still remove them afterwards (ASan: no use of the freed loop, no leak).
    EXPECT_FALSE(kvo_timer_event_is_active(armed));
    // The timer itself still exists but has no loop left to be armed on.
    EXPECT_EQ(kvo_timer_event_update_single(armed, nullptr, &one), KVO_ERR_NOTINITIALISED);
    EXPECT_EQ(kvo_timer_event_remove(armed), KVO_SUCCESS);
    EXPECT_EQ(kvo_timer_event_remove(stopped), KVO_SUCCESS);
    EXPECT_EQ(kvo_event_loop_delete(nullptr), KVO_ERR_INVALIDPARAMETER);
}

// ---- Re-entry ----

struct Reentry {
    kvo_event_loop_t *loop = nullptr;
    std::vector<kvo_error_t> results;
};

// Makes six calls that a running callback must not make and stores each result, since the checks
// come after the pass. The zero delay keeps the first from blocking should it be accepted.
void try_everything(Reentry *r)
{
    kvo_utime_t zero = at(0);
    r->results.push_back(kvo_event_loop_process(r->loop, &zero, nullptr));
    r->results.push_back(kvo_event_loop_process_sockets(r->loop, nullptr));
    r->results.push_back(kvo_event_loop_process_timers_and_polls(r->loop, nullptr, nullptr));
    r->results.push_back(kvo_event_loop_postprocess_now(r->loop, nullptr));
    r->results.push_back(kvo_event_loop_process_sockets_done(r->loop));
    // Accepting this one would free the loop under the callback that is running.
    r->results.push_back(kvo_event_loop_delete(r->loop));
}

void reenter_timer(kvo_event_cause_t, kvo_timer_event_t *t)
{
    try_everything(static_cast<Reentry *>(kvo_timer_event_user(t)));
}

void reenter_poll(kvo_event_cause_t, kvo_poll_event_t *p)
{
    try_everything(static_cast<Reentry *>(kvo_poll_event_user(p)));
}

void reenter_deferred(kvo_event_cause_t, kvo_event_loop_t *, kvo_postproc_event_id_t, void *user)
{
    try_everything(static_cast<Reentry *>(user));
}

void expect_all_refused(const Reentry &r, size_t n)
{
    // The count matters as much as the codes: a callback that did not run would otherwise go
    // unnoticed.
    ASSERT_EQ(r.results.size(), n);
    for (kvo_error_t e : r.results) {
        EXPECT_EQ(e, KVO_ERR_INVALIDSTATE);
    }
}

TEST(KvoEventLoopReentry, RefusedFromEveryCallbackInBothDrives)
{
    // The loop can be driven by its own step or piece by piece from outside, and both ways have to
    // guard against re-entry.
    for (bool external : {false, true}) {
        SCOPED_TRACE(external ? "external drive" : "own step");
        Loop l;
        Reentry r{l.loop, {}};
        kvo_timer_event_t *t = nullptr;
        kvo_poll_event_t *p = nullptr;
        kvo_utime_t zero = at(0);
        ASSERT_EQ(kvo_event_loop_timer_add_single(l.loop, reenter_timer, nullptr, &zero, &r, &t),
                  KVO_SUCCESS);
        ASSERT_EQ(kvo_event_loop_poll_add(l.loop, reenter_poll, &r, &p), KVO_SUCCESS);
        ASSERT_EQ(kvo_event_loop_postproc_add(l.loop, nullptr, reenter_deferred, &r), KVO_SUCCESS);
        if (external) {
            ASSERT_EQ(kvo_event_loop_postprocess_now(l.loop, nullptr), KVO_SUCCESS);
            ASSERT_EQ(kvo_event_loop_process_timers_and_polls(l.loop, nullptr, nullptr), KVO_SUCCESS);
        } else {
            ASSERT_EQ(kvo_event_loop_process(l.loop, &zero, nullptr), KVO_SUCCESS);
        }
        // Three callbacks (deferred, timer, poll) with six attempts each.
        expect_all_refused(r, 18);
        // Polls run in each pass, so this one would try everything again in the step below. The
        // timer fires once and needs no removal.
        kvo_poll_event_remove(p);
        // Afterwards the loop is usable again.
        EXPECT_EQ(kvo_event_loop_process(l.loop, &zero, nullptr), KVO_SUCCESS);
    }
}

// ---- Polls ----

struct PollLog {
    kvo_event_loop_t *loop = nullptr;
    std::vector<std::string> calls;
    // The poll that poll_a removes on its next run; null means it only logs.
    kvo_poll_event_t *victim = nullptr;
};

void poll_b(kvo_event_cause_t, kvo_poll_event_t *p)
{
    static_cast<PollLog *>(kvo_poll_event_user(p))->calls.push_back("b");
}

void poll_a(kvo_event_cause_t, kvo_poll_event_t *p)
{
    auto *log = static_cast<PollLog *>(kvo_poll_event_user(p));
    log->calls.push_back("a");
    if (log->victim) {
        EXPECT_EQ(kvo_poll_event_remove(log->victim), KVO_SUCCESS);
        // Cleared so that later passes neither remove the same poll twice nor add another one.
        log->victim = nullptr;
        kvo_poll_event_t *added = nullptr;
        EXPECT_EQ(kvo_event_loop_poll_add(log->loop, poll_b, log, &added), KVO_SUCCESS);
    }
}

TEST(KvoPoll, OrderRemovalAndAdditionDuringThePass)
{
    Loop l;
    PollLog log{l.loop, {}, nullptr};
    kvo_poll_event_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(kvo_event_loop_poll_add(l.loop, poll_a, &log, &a), KVO_SUCCESS);
    ASSERT_EQ(kvo_event_loop_poll_add(l.loop, poll_b, &log, &b), KVO_SUCCESS);
    log.victim = b;
    kvo_event_loop_count_t count{};
    ASSERT_EQ(kvo_event_loop_process_timers_and_polls(l.loop, nullptr, &count), KVO_SUCCESS);
    // Only a ran: b was removed before its turn, and the poll added in its place waits for the
    // next pass.
    EXPECT_EQ(count.polls, 1u);
    EXPECT_EQ(log.calls, std::vector<std::string>{"a"});
    ASSERT_EQ(kvo_event_loop_process_timers_and_polls(l.loop, nullptr, &count), KVO_SUCCESS);
    // The second pass runs a again and then the added poll, which keeps its place behind a.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"a", "a", "b"}));
}

TEST(KvoPoll, WakeTimesAndPeriods)
{
    Loop l;
    PollLog log;
    kvo_poll_event_t *p = nullptr;
    ASSERT_EQ(kvo_event_loop_poll_add(l.loop, poll_b, &log, &p), KVO_SUCCESS);
    // A poll starts without a wake time and so does not shorten the limit below.
    EXPECT_EQ(kvo_poll_event_timeout(p), nullptr);
    kvo_utime_t limit = at(1000);
    ASSERT_EQ(kvo_event_loop_update_limit(l.loop, &limit), KVO_SUCCESS);
    EXPECT_EQ(limit.tv_sec, 1000);

    // Not normalised on purpose: 1000001 us is 1 s and 1 us, so 500 s becomes 501 s and 1 us.
    kvo_utime_t wake = at(500, 1000001);
    ASSERT_EQ(kvo_poll_event_set_timeout(p, &wake), KVO_SUCCESS);
    ASSERT_NE(kvo_poll_event_timeout(p), nullptr);
    EXPECT_EQ(kvo_poll_event_timeout(p)->tv_sec, 501);
    EXPECT_EQ(kvo_poll_event_timeout(p)->tv_usec, 1);
    // The limit is only ever lowered here: 1000 drops to the poll's 501.
    ASSERT_EQ(kvo_event_loop_update_limit(l.loop, &limit), KVO_SUCCESS);
    EXPECT_EQ(limit.tv_sec, 501);
    // Running the poll clears its wake time.
    kvo_event_loop_process_timers_and_polls(l.loop, nullptr, nullptr);
    EXPECT_EQ(kvo_poll_event_timeout(p), nullptr);

    kvo_utime_t negative = at(-1), period = at(2);
    EXPECT_EQ(kvo_poll_event_set_delay(p, &negative), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_poll_event_set_period(p, &negative), KVO_ERR_INVALIDPARAMETER);
    kvo_utime_t before = now(); // before the period starts, however loaded the machine
    ASSERT_EQ(kvo_poll_event_set_period(p, &period), KVO_SUCCESS);
    // Far beyond the period, so that the poll's wake time decides the result.
    limit = at(before.tv_sec + 100);
    ASSERT_EQ(kvo_event_loop_update_limit(l.loop, &limit), KVO_SUCCESS);
    long long d = us_between(before, limit);
    // At least the full two seconds, since before was read ahead of the call; the extra second
    // above allows for a slow machine.
    EXPECT_GE(d, 2000000);
    EXPECT_LT(d, 3000000);
    kvo_poll_event_remove(p);
}

// ---- The step ----

void nothing_deferred(kvo_event_cause_t, kvo_event_loop_t *, kvo_postproc_event_id_t, void *) {}

TEST(KvoEventLoopStep, PendingDeferredCallbackMeansNoWait)
{
    Loop l;
    ASSERT_EQ(kvo_event_loop_postproc_add(l.loop, nullptr, nothing_deferred, nullptr), KVO_SUCCESS);
    kvo_utime_t limit = at(1000);
    ASSERT_EQ(kvo_event_loop_update_limit(l.loop, &limit), KVO_SUCCESS);
    // A limit of zero means do not wait, because queued work is ready now.
    EXPECT_EQ(limit.tv_sec, 0);
    EXPECT_EQ(limit.tv_usec, 0);
    kvo_utime_t before = now();
    kvo_utime_t delay = at(5);
    kvo_event_loop_count_t count{};
    ASSERT_EQ(kvo_event_loop_process(l.loop, &delay, &count), KVO_SUCCESS);
    // Far less than the five-second delay, so the step did not sleep.
    EXPECT_LT(us_between(before, now()), 1000000);
    EXPECT_EQ(count.postproc, 1u);
    EXPECT_EQ(count.all, 1u);
    EXPECT_EQ(count.control.enable, KVO_EVENT_LOOP_COUNT_CONTROL__COUNTS);
}

TEST(KvoEventLoopStep, WaitsUntilTheNextTimerWithoutSockets)
{
    Loop l;
    kvo_timer_event_t *t = nullptr;
    kvo_utime_t in_30ms = at(0, 30000), delay = at(120);
    // Taken before the timer is armed: a loaded machine may pass time between the two.
    kvo_utime_t before = now();
    // Armed with a callback that fails the test and then given a harmless one, which also proves
    // that the replacement takes effect.
    ASSERT_EQ(kvo_event_loop_timer_add_single(l.loop, timer_never, nullptr, &in_30ms, nullptr, &t),
              KVO_SUCCESS);
    ASSERT_EQ(kvo_timer_event_set_fn(t, [](kvo_event_cause_t, kvo_timer_event_t *) {}), KVO_SUCCESS);
    ASSERT_EQ(kvo_event_loop_process(l.loop, &delay, nullptr), KVO_SUCCESS);
    long long waited = us_between(before, now());
    // Slightly under the 30 ms of the timer, to allow for rounding.
    EXPECT_GE(waited, 25000);
    // Far below the two-minute delay: the timer ended the wait, however loaded the machine.
    EXPECT_LT(waited, 60000000);
    kvo_event_loop_count_t count{};
    ASSERT_EQ(kvo_event_loop_process(l.loop, &in_30ms, &count), KVO_SUCCESS);
    // The timer fires once and is counted in the second step, so the first step only waited for
    // it. A step runs what is due before it waits, not after.
    EXPECT_EQ(count.timers, 1u);
    kvo_utime_t negative = at(-1);
    EXPECT_EQ(kvo_event_loop_process(l.loop, &negative, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_event_loop_process(nullptr, nullptr, nullptr), KVO_ERR_INVALIDPARAMETER);
}

// The hooks are plain function pointers, so their lambdas cannot capture and count in globals
// instead.
int pre_calls, post_calls;

TEST(KvoEventLoopHooks, WrapEveryCallback)
{
    Loop l;
    int context = 0;
    kvo_event_loop_set_hook_context(l.loop, &context);
    EXPECT_EQ(kvo_event_loop_get_hook_context(l.loop), &context);
    kvo_event_loop_set_callback_pre_hook(l.loop, [](kvo_event_loop_t *, kvo_event_loop_hook_data_t *d) {
        EXPECT_EQ(d->placeholder, 0);
        pre_calls++;
    });
    kvo_event_loop_set_callback_post_hook(
        l.loop, [](kvo_event_loop_t *, kvo_event_loop_hook_data_t *) { post_calls++; });
    kvo_timer_event_t *t = nullptr;
    kvo_poll_event_t *p = nullptr;
    kvo_utime_t zero = at(0);
    kvo_event_loop_timer_add_single(
        l.loop, [](kvo_event_cause_t, kvo_timer_event_t *) {}, nullptr, &zero, nullptr, &t);
    kvo_event_loop_poll_add(
        l.loop, [](kvo_event_cause_t, kvo_poll_event_t *) {}, nullptr, &p);
    kvo_event_loop_postproc_add(l.loop, nullptr, nothing_deferred, nullptr);
    ASSERT_EQ(kvo_event_loop_process(l.loop, &zero, nullptr), KVO_SUCCESS);
    // One step runs the timer, the poll and the deferred callback, with one pre and one post call
    // around each.
    EXPECT_EQ(pre_calls, 3);
    EXPECT_EQ(post_calls, 3);
}

TEST(KvoEventLoopTexts, Names)
{
    EXPECT_STREQ(kvo_socket_event_type_to_string(KVO_SOCKET_EVENT_TYPE_EXCEPTION), "EXCEPTION");
    // Values outside the enumeration give a fixed text instead of null, so the result can be
    // printed unchecked.
    EXPECT_STREQ(kvo_socket_event_type_to_string(static_cast<kvo_socket_event_type_t>(3)), "???");
    EXPECT_STREQ(kvo_event_loop_update_to_string(KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST), "MUST_NOT_EXIST");
    EXPECT_STREQ(kvo_event_loop_update_to_string(7), "???");
}

} // namespace
