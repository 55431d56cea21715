// The socket-event set: registration rules, dispatch (own wait and external drive), changes made
// inside callbacks, exports, descriptors select cannot watch, and the changed notification.

#include "kvo_event_loop.h"
#include "kvo_fdset.h"
#include "kvo_socket_event.h"
#include "kvo_tracker.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Registers real descriptors with a fresh event loop, makes some of them ready by writing a byte,
// runs one turn at a time and compares the recorded callbacks with the expected order. A turn is
// either external, where the test calls select itself, or internal, where the loop waits by
// itself; the parameterised suite runs the same cases over both. The common callback does not read
// the byte, so a ready pipe stays ready and fires again on the next turn, which many expected
// lists count on. The later tests use descriptors beyond select's limit and check how the loop
// reports them and still hears them.
kvo_utime_t ms(long v)
{
    kvo_utime_t t{};
    t.tv_sec = v / 1000;
    // 2500 ms becomes 2 s and 500000 us, which keeps the microsecond part below one million.
    t.tv_usec = (v % 1000) * 1000;
    return t;
}

// Owns one loop for the length of a scope. Pass it by reference: a copy would delete the same loop
// a second time.
struct Loop {
    Loop() { EXPECT_EQ(kvo_event_loop_new(&loop), KVO_SUCCESS); }
    ~Loop() { kvo_event_loop_delete(loop); }
    kvo_event_loop_t *loop = nullptr;
};

// A pipe whose read end is readable once something was written.
struct Pipe {
    // A constructor cannot use ASSERT, which returns early, so a failure is recorded with EXPECT.
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    // One byte is enough, and the pipe stays readable until a test reads it back.
    void make_readable() { EXPECT_EQ(write(fd[1], "x", 1), 1); }
    int rd() const { return fd[0]; }
    int fd[2];
};

// The user data of on_read: a log of the calls and up to two changes to make from inside the
// callback. The loop keeps a pointer to it, so it must live for as long as turns can still
// dispatch to it.
struct Dispatch {
    kvo_event_loop_t *loop = nullptr;
    std::vector<int> calls;
    int remove_other = -1; // a socket whose READ registration the callback removes
    int register_new = -1; // a socket the callback registers
};

void on_read(kvo_event_cause_t cause, kvo_socket_t s, kvo_socket_event_type_t type, void *user)
{
    auto *d = static_cast<Dispatch *>(user);
    EXPECT_EQ(cause, KVO_EVENT_CAUSE_FIRED);
    EXPECT_EQ(type, KVO_SOCKET_EVENT_TYPE_READ);
    d->calls.push_back(s);
    // Removal comes before registration. When both fields name the same socket this gives "remove,
    // then register again"; the other way round, the MUST_NOT_EXIST registration would find the
    // socket still there and fail.
    if (d->remove_other >= 0) {
        EXPECT_EQ(kvo_event_loop_socket_update(d->loop, d->remove_other, KVO_SOCKET_EVENT_TYPE_READ, nullptr,
                                               nullptr, KVO_EVENT_LOOP_UPDATE_MUST_EXIST),
                  KVO_SUCCESS);
        // The request is cleared so that it is carried out once. The callback runs again on the
        // next turn, and a second removal with MUST_EXIST would fail.
        d->remove_other = -1;
    }
    if (d->register_new >= 0) {
        EXPECT_EQ(kvo_event_loop_socket_update(d->loop, d->register_new, KVO_SOCKET_EVENT_TYPE_READ, on_read,
                                               d, KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST),
                  KVO_SUCCESS);
        d->register_new = -1;
    }
}

// Shortcut for a READ registration with on_read. Removal needs a null callback, so the tests call
// the library directly for that.
kvo_error_t reg(kvo_event_loop_t *loop, int s, void *user,
                kvo_event_loop_update_t update = KVO_EVENT_LOOP_UPDATE_DONT_CARE)
{
    return kvo_event_loop_socket_update(loop, s, KVO_SOCKET_EVENT_TYPE_READ, on_read, user, update);
}

// One external turn: export, the test's own select, dispatch, done.
kvo_error_t external_turn(kvo_event_loop_t *loop)
{
    // The sets are indexed by the numeric event type, and the select call below relies on 0, 1 and
    // 2 being read, write and exception.
    fd_set sets[3];
    for (auto &s : sets) {
        FD_ZERO(&s);
    }
    kvo_socket_t n = 0;
    for (int t = 0; t < 3; t++) {
        // All three exports share n, which therefore ends as the highest exported descriptor of
        // any type plus one, just what select takes as its first argument.
        kvo_fdset_ref_t ref{&n, &sets[t]};
        kvo_event_loop_sockets_get(loop, static_cast<kvo_socket_event_type_t>(t), &ref);
    }
    // A zero timeout makes select look and return at once, so a turn with nothing ready cannot
    // hang the test.
    struct timeval zero {};
    if (select(n, &sets[0], &sets[1], &sets[2], &zero) < 0) {
        return KVO_ERR_SYSTEM;
    }
    // select has cut the sets down to the ready descriptors, and the types are dispatched in the
    // order read, write, exception.
    for (int t = 0; t < 3; t++) {
        kvo_fdset_ref_t ref{&n, &sets[t]};
        kvo_error_t err =
            kvo_event_loop_process_socket_fds(loop, static_cast<kvo_socket_event_type_t>(t), &ref, nullptr);
        if (err) {
            return err;
        }
    }
    // Closes the turn, once, after all three types have been dispatched.
    return kvo_event_loop_process_sockets_done(loop);
}

kvo_error_t internal_turn(kvo_event_loop_t *loop)
{
    // A zero wait handles what is ready now and does not block.
    kvo_utime_t zero = ms(0);
    return kvo_event_loop_process(loop, &zero, nullptr);
}

// A registration is identified by descriptor and type together. No turn runs here, so 5, 6 and 9
// are plain numbers and need not be open.
TEST(KvoSocketEvents, RegistrationRules)
{
    Loop l;
    Dispatch d;
    int other = 0;
    EXPECT_EQ(reg(l.loop, 5, &d, KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST), KVO_SUCCESS);
    EXPECT_EQ(reg(l.loop, 5, &d, KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST), KVO_ERR_ALREADY);
    // Registering again with other user data replaces the entry instead of adding one, hence the
    // count of 1 below.
    EXPECT_EQ(reg(l.loop, 5, &other, KVO_EVENT_LOOP_UPDATE_DONT_CARE), KVO_SUCCESS); // replaced
    EXPECT_EQ(kvo_event_loop_sockets__num_for_event(l.loop, KVO_SOCKET_EVENT_TYPE_READ), 1u);
    // A null callback means removal. For a socket that is not registered this succeeds with
    // DONT_CARE and gives "not found" with MUST_EXIST.
    EXPECT_EQ(kvo_event_loop_socket_update(l.loop, 6, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                           KVO_EVENT_LOOP_UPDATE_DONT_CARE),
              KVO_SUCCESS);
    EXPECT_EQ(kvo_event_loop_socket_update(l.loop, 6, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                           KVO_EVENT_LOOP_UPDATE_MUST_EXIST),
              KVO_ERR_NOTFOUND);
    EXPECT_EQ(kvo_event_loop_socket_update(l.loop, -1, KVO_SOCKET_EVENT_TYPE_READ, on_read, nullptr, 0),
              KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(
        kvo_event_loop_socket_update(l.loop, 5, static_cast<kvo_socket_event_type_t>(3), on_read, nullptr, 0),
        KVO_ERR_INVALIDPARAMETER);
    // The same descriptor for another type is another registration.
    EXPECT_EQ(kvo_event_loop_socket_update(l.loop, 5, KVO_SOCKET_EVENT_TYPE_WRITE, on_read, nullptr,
                                           KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST),
              KVO_SUCCESS);
    kvo_socket_t list[1];
    // n goes in as the room in the list and comes out as the number of sockets. With 5 and 9
    // registered and room for one, the call reports truncation and sets n to 2, so a caller knows
    // what to allocate.
    uint32_t n = 1;
    EXPECT_EQ(kvo_event_loop_sockets__get_for_event(l.loop, KVO_SOCKET_EVENT_TYPE_READ, list, &n),
              KVO_SUCCESS);
    EXPECT_EQ(list[0], 5);
    EXPECT_EQ(reg(l.loop, 9, &d), KVO_SUCCESS);
    n = 1;
    EXPECT_EQ(kvo_event_loop_sockets__get_for_event(l.loop, KVO_SOCKET_EVENT_TYPE_READ, list, &n),
              KVO_ERR_TRUNCATED);
    EXPECT_EQ(n, 2u);
    // An unknown type has no registrations; the count has no way to return an error, so it gives
    // 0.
    EXPECT_EQ(kvo_event_loop_sockets__num_for_event(l.loop, static_cast<kvo_socket_event_type_t>(9)), 0u);
}

// A loop waits with select; a request for poll is refused and changes nothing.
TEST(KvoSocketEvents, SelectIsTheTrackerAndPollIsNotOffered)
{
    Loop l;
    // select can watch descriptors below FD_SETSIZE, which is 1024, so 1023 is the highest.
    EXPECT_EQ(kvo_event_loop_sockets_feature__max_sockfd(l.loop), 1023);
    // This call refuses poll, although the mode call used by use_tracker below accepts it. The
    // unchanged limit on the next line shows that the refusal left the tracker alone.
    EXPECT_EQ(kvo_event_loop_sockets__use_poll(l.loop), KVO_ERR_NOTSUPPORTED);
    EXPECT_EQ(kvo_event_loop_sockets_feature__max_sockfd(l.loop), 1023);
    EXPECT_EQ(kvo_event_loop_sockets__use_select(l.loop), KVO_SUCCESS);
    // For a null loop -1 means there is no answer. On a valid loop the same value means there is
    // no limit, as the poll and epoll tests below show.
    EXPECT_EQ(kvo_event_loop_sockets_feature__max_sockfd(nullptr), -1);
}

// The external drive, and the loop's own wait with each tracker: select (the default), poll and
// epoll.
enum class Wait {
    External,
    Epoll,
    Select,
    Poll
};

// Nothing is done for Select, which is the default, or for External, where the loop does not wait.
// A failed ASSERT leaves this helper, not the test that called it.
void use_tracker(kvo_event_loop_t *loop, Wait wait)
{
    if (wait == Wait::Epoll) {
        ASSERT_EQ(
            Tarvo::Platform::kvo_event_loop_sockets__use_mode(loop, Tarvo::Platform::EventMode::USE_EPOLL),
            KVO_SUCCESS);
    }
    if (wait == Wait::Poll) {
        ASSERT_EQ(
            Tarvo::Platform::kvo_event_loop_sockets__use_mode(loop, Tarvo::Platform::EventMode::USE_POLL),
            KVO_SUCCESS);
    }
}

// Each test of this suite runs once for every Wait value on a loop of its own. The tests call
// turn() and need not know which drive is behind it.
class Drive : public ::testing::TestWithParam<Wait> {
protected:
    void SetUp() override { use_tracker(l.loop, GetParam()); }
    kvo_error_t turn()
    {
        return GetParam() == Wait::External ? external_turn(l.loop) : internal_turn(l.loop);
    }
    Loop l;
};

// c is registered first and a second, so c is called before a although it was opened later. b was
// not written to and must not appear.
TEST_P(Drive, DispatchesReadySocketsInRegistrationOrder)
{
    Pipe a, b, c;
    // The fields left out keep their default of -1, so the callback just records.
    Dispatch d{l.loop, {}};
    ASSERT_EQ(reg(l.loop, c.rd(), &d), KVO_SUCCESS);
    ASSERT_EQ(reg(l.loop, a.rd(), &d), KVO_SUCCESS);
    ASSERT_EQ(reg(l.loop, b.rd(), &d), KVO_SUCCESS);
    a.make_readable();
    c.make_readable();
    ASSERT_EQ(turn(), KVO_SUCCESS);
    EXPECT_EQ(d.calls, (std::vector<int>{c.rd(), a.rd()}));
}

// A callback removes another ready socket, or removes it and registers it again (which revives
// the same registration): either way that socket is not dispatched in the same pass; only the
// one registered again is dispatched on the next.
TEST_P(Drive, CallbackRemovingAnotherReadySocketPreventsItsDispatch)
{
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "registered again" : "removed");
        Pipe a, b;
        Dispatch d{l.loop, {}};
        ASSERT_EQ(reg(l.loop, a.rd(), &d), KVO_SUCCESS);
        ASSERT_EQ(reg(l.loop, b.rd(), &d), KVO_SUCCESS);
        a.make_readable();
        b.make_readable();
        // Both pipes are ready when the turn starts, and a was registered first. Its callback
        // therefore removes b after b was found ready but before b's own turn comes.
        d.remove_other = b.rd();
        d.register_new = again ? b.rd() : -1;
        ASSERT_EQ(turn(), KVO_SUCCESS);
        EXPECT_EQ(d.calls, std::vector<int>{a.rd()});
        // Being registered and being due in this pass are separate: b counts as registered again
        // here although it was not called.
        EXPECT_EQ(kvo_event_loop_sockets__num_for_event(l.loop, KVO_SOCKET_EVENT_TYPE_READ), again ? 2u : 1u);
        ASSERT_EQ(turn(), KVO_SUCCESS);
        // a was never read, so it fires in both turns. b joins in the second turn if it was
        // registered again.
        EXPECT_EQ(d.calls,
                  again ? (std::vector<int>{a.rd(), a.rd(), b.rd()}) : (std::vector<int>{a.rd(), a.rd()}));
        // Both rounds share one loop, and the pipes close at the end of each round. The next round
        // is likely to get the same descriptor numbers, so no registration may be left behind.
        for (int fd : {a.rd(), b.rd()})
            kvo_event_loop_socket_update(l.loop, fd, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr, 0);
    }
}

TEST_P(Drive, SocketRegisteredInACallbackIsFirstDispatchedOnTheNextPass)
{
    // b is readable before it is registered, so its absence from the first pass comes from the
    // late registration and not from a lack of data.
    Pipe a, b;
    Dispatch d{l.loop, {}};
    ASSERT_EQ(reg(l.loop, a.rd(), &d), KVO_SUCCESS);
    a.make_readable();
    b.make_readable();
    d.register_new = b.rd();
    ASSERT_EQ(turn(), KVO_SUCCESS);
    EXPECT_EQ(d.calls, std::vector<int>{a.rd()});
    // The request was cleared in the first pass, so this turn just dispatches: a again, then b for
    // the first time.
    ASSERT_EQ(turn(), KVO_SUCCESS);
    EXPECT_EQ(d.calls, (std::vector<int>{a.rd(), a.rd(), b.rd()}));
}

INSTANTIATE_TEST_SUITE_P(KvoSocketEvents, Drive,
                         ::testing::Values(Wait::External, Wait::Epoll, Wait::Select, Wait::Poll),
                         [](const auto &info) {
                             // The text becomes part of the test name, where gtest accepts letters
                             // and digits and wants each name to be unique.
                             switch (info.param) {
                             case Wait::External:
                                 return "External";
                             case Wait::Epoll:
                                 return "OwnEpoll";
                             case Wait::Select:
                                 return "OwnSelect";
                             default:
                                 return "OwnPoll";
                             }
                         });

// A socket pair is used because one end can be readable and writable at once, which an ordinary
// pipe end cannot. Both types are then due in the same pass for the same descriptor.
TEST(KvoSocketEvents, ReadBeforeWriteBeforeException)
{
    Loop l;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    // The callback is a plain function pointer, so the lambda may capture nothing and needs a
    // static list. That list outlives the test, hence the clear for repeated runs.
    static std::vector<std::string> order;
    order.clear();
    auto cb = [](kvo_event_cause_t, kvo_socket_t, kvo_socket_event_type_t type, void *) {
        order.push_back(kvo_socket_event_type_to_string(type));
    };
    // Registered in the opposite order.
    ASSERT_EQ(kvo_event_loop_socket_update(l.loop, sv[0], KVO_SOCKET_EVENT_TYPE_WRITE, cb, nullptr, 0),
              KVO_SUCCESS);
    ASSERT_EQ(kvo_event_loop_socket_update(l.loop, sv[0], KVO_SOCKET_EVENT_TYPE_READ, cb, nullptr, 0),
              KVO_SUCCESS);
    kvo_event_loop_count_t count{};
    kvo_utime_t zero = ms(0);
    ASSERT_EQ(kvo_event_loop_process(l.loop, &zero, &count), KVO_SUCCESS);
    EXPECT_EQ(order, (std::vector<std::string>{"READ", "WRITE"}));
    // One call for each type, and the total covers both.
    EXPECT_EQ(count.sockets[KVO_SOCKET_EVENT_TYPE_READ], 1u);
    EXPECT_EQ(count.sockets[KVO_SOCKET_EVENT_TYPE_WRITE], 1u);
    EXPECT_EQ(count.all, 2u);
    close(sv[0]);
    close(sv[1]);
}

TEST(KvoSocketEvents, ExternalExportKeepsTheCallersDescriptors)
{
    Loop l;
    Pipe a;
    Dispatch d{l.loop, {}};
    ASSERT_EQ(reg(l.loop, a.rd(), &d), KVO_SUCCESS);
    // A new registration marks the set as changed. A complete export clears the mark, which is how
    // an external driver learns when its copy is out of date.
    EXPECT_NE(kvo_event_loop_sockets_have_changed(l.loop), 0u);
    fd_set rd;
    FD_ZERO(&rd);
    kvo_socket_t n = 0;
    kvo_fdset_ref_t ref{&n, &rd};
    // The set already holds descriptor 0 before the export, so the library must add to it and not
    // start from an empty set.
    kvo_fdset_ref_set(&ref, 0); // the caller's own
    ASSERT_EQ(kvo_event_loop_sockets_get(l.loop, KVO_SOCKET_EVENT_TYPE_READ, &ref), KVO_SUCCESS);
    EXPECT_EQ(kvo_event_loop_sockets_have_changed(l.loop), 0u);
    EXPECT_TRUE(FD_ISSET(0, &rd));
    EXPECT_TRUE(FD_ISSET(a.rd(), &rd));
    EXPECT_EQ(n, a.rd() + 1);
    // Dispatch clears the library's bits and leaves the caller's.
    ASSERT_EQ(kvo_event_loop_process_socket_fds(l.loop, KVO_SOCKET_EVENT_TYPE_READ, &ref, nullptr),
              KVO_SUCCESS);
    // No select ran and nothing was written: the dispatch trusts the bits it is given, so the
    // exported bit alone makes a ready.
    EXPECT_EQ(d.calls, std::vector<int>{a.rd()});
    EXPECT_TRUE(FD_ISSET(0, &rd));
    EXPECT_FALSE(FD_ISSET(a.rd(), &rd));
    ASSERT_EQ(kvo_event_loop_process_sockets_done(l.loop), KVO_SUCCESS);

    // The list-based dispatch ignores unknown sockets.
    kvo_socket_t ready[2] = {a.rd(), 1000};
    ASSERT_EQ(
        kvo_event_loop_sockets__process_for_sockets(l.loop, KVO_SOCKET_EVENT_TYPE_READ, ready, 2, nullptr),
        KVO_SUCCESS);
    // One call came from the set above and one from this list. 1000 is not registered and adds
    // nothing.
    EXPECT_EQ(d.calls.size(), 2u);
}

// Collects what the library returns to calls made from inside a callback, so that the test can
// check the results after the turn.
struct Reentry {
    kvo_event_loop_t *loop;
    std::vector<kvo_error_t> results;
};

// Tries seven ways to start or finish a pass while one is already running. All of them must be
// refused, because a nested pass would work on the registrations that the outer one is still going
// through.
void reenter_from_socket(kvo_event_cause_t, kvo_socket_t, kvo_socket_event_type_t, void *user)
{
    auto *r = static_cast<Reentry *>(user);
    // The set is empty but valid, so the refusal comes from the state of the loop and not from a
    // bad argument.
    fd_set set;
    FD_ZERO(&set);
    kvo_socket_t n = 0;
    kvo_fdset_ref_t ref{&n, &set};
    kvo_utime_t zero = ms(0);
    r->results.push_back(
        kvo_event_loop_process_socket_fds(r->loop, KVO_SOCKET_EVENT_TYPE_READ, &ref, nullptr));
    r->results.push_back(kvo_event_loop_process_sockets_done(r->loop));
    r->results.push_back(kvo_event_loop_sockets__process_for_sockets(r->loop, KVO_SOCKET_EVENT_TYPE_READ,
                                                                     nullptr, 0, nullptr));
    r->results.push_back(kvo_event_loop_process(r->loop, &zero, nullptr));
    r->results.push_back(kvo_event_loop_process_timers_and_polls(r->loop, nullptr, nullptr));
    r->results.push_back(kvo_event_loop_postprocess_now(r->loop, nullptr));
    r->results.push_back(kvo_event_loop_process_sockets(r->loop, nullptr));
}

TEST(KvoSocketEvents, ReentryFromASocketCallbackIsRefusedInBothDrives)
{
    for (bool external : {false, true}) {
        Loop l;
        Pipe a;
        Reentry r{l.loop, {}};
        ASSERT_EQ(kvo_event_loop_socket_update(l.loop, a.rd(), KVO_SOCKET_EVENT_TYPE_READ,
                                               reenter_from_socket, &r, 0),
                  KVO_SUCCESS);
        a.make_readable();
        ASSERT_EQ(external ? external_turn(l.loop) : internal_turn(l.loop), KVO_SUCCESS);
        // Exactly seven results show that the callback ran once and returned from all its calls.
        // Without this check an empty list would pass the loop below.
        ASSERT_EQ(r.results.size(), 7u);
        for (kvo_error_t e : r.results) {
            EXPECT_EQ(e, KVO_ERR_INVALIDSTATE);
        }
    }
}

// The user data of on_changed: how often it was called, with which flags, and what its own calls
// into the loop returned.
struct Notified {
    kvo_event_loop_t *loop;
    int calls = 0;
    kvo_event_loop_change_flags_t flags = 0;
    std::vector<kvo_error_t> inside;
};

// Runs while a registration is still in progress. It may note the change, but its four calls into
// the loop must all be refused.
void on_changed(kvo_event_loop_t *loop, void *context, kvo_event_loop_change_flags_t flags)
{
    auto *n = static_cast<Notified *>(context);
    n->calls++;
    n->flags = flags;
    fd_set set;
    FD_ZERO(&set);
    kvo_socket_t lim = 0;
    kvo_fdset_ref_t ref{&lim, &set};
    n->inside.push_back(kvo_event_loop_sockets_get(loop, KVO_SOCKET_EVENT_TYPE_READ, &ref));
    n->inside.push_back(
        kvo_event_loop_socket_update(loop, 3, KVO_SOCKET_EVENT_TYPE_READ, on_read, nullptr, 0));
    // Elsewhere this call returns a mask of changes. Inside the callback it has to give the
    // invalid-state value like the others, which is why it can be kept in the same list.
    n->inside.push_back(kvo_event_loop_sockets_have_changed(loop));
    kvo_utime_t zero = ms(0);
    n->inside.push_back(kvo_event_loop_process(loop, &zero, nullptr));
}

TEST(KvoSocketEvents, ChangedCallbackOnlyNotes)
{
    Loop l;
    Notified n{l.loop, 0, 0, {}};
    ASSERT_EQ(
        kvo_event_loop_set_changed_callback(l.loop, on_changed, &n, KVO_EVENT_LOOP_CHANGE_FLAG__SOCKETS),
        KVO_SUCCESS);
    Dispatch d{l.loop, {}};
    ASSERT_EQ(reg(l.loop, 4, &d), KVO_SUCCESS);
    // The callback tried to register a socket too. Had that been accepted, it could have triggered
    // a further notification and a second registration; one call and a count of 1 rule that out.
    EXPECT_EQ(n.calls, 1);
    EXPECT_EQ(n.flags, KVO_EVENT_LOOP_CHANGE_FLAG__SOCKETS);
    EXPECT_EQ(n.inside, (std::vector<kvo_error_t>(4, KVO_ERR_INVALIDSTATE)));
    EXPECT_EQ(kvo_event_loop_sockets__num_for_event(l.loop, KVO_SOCKET_EVENT_TYPE_READ), 1u);
}

// ---- Descriptors above 1023 ----

std::vector<std::string> reported;

// Provides a pipe whose read end is descriptor 1500, above the 1023 that select can watch, and
// catches the lines the tracker reports. They go to a global list because the report function is a
// plain pointer that carries no context.
struct HighDescriptor : ::testing::Test {
    void SetUp() override
    {
        reported.clear();
        kvo_fdtracker_set_report_fn([](const char *line) { reported.emplace_back(line); });
        struct rlimit rl;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
        // The limit is one more than the highest descriptor allowed, so 1601 is needed to open
        // 1600. It cannot be raised above the hard limit without privileges, so that value is
        // taken if it is smaller.
        if (rl.rlim_cur < 1601) {
            rl.rlim_cur = rl.rlim_max < 1601 ? rl.rlim_max : 1601;
            setrlimit(RLIMIT_NOFILE, &rl);
        }
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // dup2 places the read end at the exact number wanted. The original is closed, which
        // leaves 1500 as the fixture's single read end.
        high = dup2(fds[0], 1500);
        close(fds[0]);
        writer = fds[1];
        if (high < 0) {
            GTEST_SKIP() << "cannot open descriptor 1500 (limit of open files)";
        }
    }
    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp, so high may still be -1 here. The report
        // function is reset so that later tests do not add to the list.
        kvo_fdtracker_set_report_fn(nullptr);
        if (high >= 0) {
            close(high);
        }
        close(writer);
    }
    // Runs f on a fresh loop that waits with select (its default), then on one that waits with
    // epoll.
    template <class F>
    void on_each_wait(F &&f)
    {
        for (const bool select : {true, false}) {
            SCOPED_TRACE(select ? "select" : "epoll");
            // Clearing the list and making a new loop give each round its own count of reports,
            // since a loop remembers the largest descriptor it has reported.
            reported.clear();
            Loop l;
            if (!select) {
                use_tracker(l.loop, Wait::Epoll);
            }
            f(l, select);
        }
    }
    int high = -1;
    int writer = -1;
};

const char *const kLine1500 = "CRITICAL ERROR: select on socket out of range: 1500 > FD_SETSIZE\n";

// Registering 1500 reports it once, whatever the loop waits with; 1200 afterwards, or 1500 again,
// nothing; 1600 again; a wait adds nothing. (The export of such a set: the test below.)
TEST_F(HighDescriptor, RegisteringReportsEachNewLargestOnce)
{
    // Both are copies of the same read end; just their numbers matter.
    const int d1200 = dup2(high, 1200);
    const int d1600 = dup2(high, 1600);
    if (d1200 < 0 || d1600 < 0) {
        close(d1200);
        GTEST_SKIP() << "cannot open descriptor 1600 (limit of open files)";
    }
    on_each_wait([&](Loop &l, bool) {
        Dispatch d{l.loop, {}};
        ASSERT_EQ(reg(l.loop, high, &d), KVO_SUCCESS);
        ASSERT_EQ(reported, std::vector<std::string>{kLine1500});
        ASSERT_EQ(reg(l.loop, d1200, &d), KVO_SUCCESS);
        // Removing 1500 does not reset the largest number reported so far, so registering it again
        // stays silent. 1600 is larger and gives the second line.
        ASSERT_EQ(kvo_event_loop_socket_update(l.loop, high, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                               KVO_EVENT_LOOP_UPDATE_MUST_EXIST),
                  KVO_SUCCESS);
        ASSERT_EQ(reg(l.loop, high, &d), KVO_SUCCESS);
        EXPECT_EQ(reported.size(), 1u);
        ASSERT_EQ(reg(l.loop, d1600, &d), KVO_SUCCESS);
        ASSERT_EQ(reported.size(), 2u);
        EXPECT_EQ(reported[1], "CRITICAL ERROR: select on socket out of range: 1600 > FD_SETSIZE\n");
        ASSERT_EQ(internal_turn(l.loop), KVO_SUCCESS);
        EXPECT_EQ(reported.size(), 2u);
    });
    close(d1200);
    close(d1600);
}

// The loop's own wait hears every socket either way: select, its default, moves the loop to poll;
// epoll watches every descriptor. The descriptor was reported once, when registered.
TEST_F(HighDescriptor, OwnWaitHearsEverySocket)
{
    on_each_wait([&](Loop &l, bool select) {
        Pipe low;
        Dispatch d{l.loop, {}};
        ASSERT_EQ(reg(l.loop, high, &d), KVO_SUCCESS);
        ASSERT_EQ(reg(l.loop, low.rd(), &d), KVO_SUCCESS);
        ASSERT_EQ(write(writer, "x", 1), 1);
        low.make_readable();
        ASSERT_EQ(internal_turn(l.loop), KVO_SUCCESS);
        // high comes first because it was registered first. Moving to another tracker must not
        // change the order of dispatch.
        EXPECT_EQ(d.calls, (std::vector<int>{high, low.rd()}));
        // The loop counts 1500 as invalid when it was set to wait with select, and not with epoll.
        // The limit is -1 in both cases, because by now neither round really waits with select.
        EXPECT_EQ(kvo_event_loop__has_invalid_sockets(l.loop), select);
        EXPECT_EQ(kvo_event_loop_sockets_feature__max_sockfd(l.loop), -1);
        // Another turn over the same sockets must not report the descriptor again.
        ASSERT_EQ(internal_turn(l.loop), KVO_SUCCESS);
        EXPECT_EQ(reported, std::vector<std::string>{kLine1500});
        // The pipe belongs to the fixture and both rounds use it, so the byte is taken out before
        // the next round writes its own.
        char c;
        ASSERT_EQ(read(high, &c, 1), 1);
    });
}

// With no other socket registered, a loop that merely left out 1500 would have nothing to watch.
// It would sleep through the five seconds and call nobody, although the data is already there.
TEST_F(HighDescriptor, OnlyUnwatchableSocketDoesNotSleepDeaf)
{
    Loop l;
    ASSERT_EQ(kvo_event_loop_sockets__use_select(l.loop), KVO_SUCCESS);
    Dispatch d{l.loop, {}};
    ASSERT_EQ(reg(l.loop, high, &d), KVO_SUCCESS);
    ASSERT_EQ(write(writer, "x", 1), 1);
    kvo_utime_t five = ms(5000);
    ASSERT_EQ(kvo_event_loop_process(l.loop, &five, nullptr), KVO_SUCCESS);
    EXPECT_EQ(d.calls, std::vector<int>{high});
}

TEST_F(HighDescriptor, ExportReportsTruncationAndKeepsTheChangedMask)
{
    Loop l;
    Pipe low;
    Dispatch d{l.loop, {}};
    ASSERT_EQ(reg(l.loop, high, &d), KVO_SUCCESS);
    ASSERT_EQ(reg(l.loop, low.rd(), &d), KVO_SUCCESS);
    fd_set rd;
    FD_ZERO(&rd);
    kvo_socket_t n = 0;
    kvo_fdset_ref_t ref{&n, &rd};
    // An fd_set has no place for 1500, so the export reports truncation. It still delivers the low
    // descriptor, and n covers just that one.
    EXPECT_EQ(kvo_event_loop_sockets_get(l.loop, KVO_SOCKET_EVENT_TYPE_READ, &ref), KVO_ERR_TRUNCATED);
    EXPECT_TRUE(FD_ISSET(low.rd(), &rd));
    EXPECT_EQ(n, low.rd() + 1);
    // The changed mark stays because the caller did not receive the whole set. After a complete
    // export it would be 0.
    EXPECT_NE(kvo_event_loop_sockets_have_changed(l.loop), 0u);
    EXPECT_TRUE(kvo_event_loop__has_invalid_sockets(l.loop));
    EXPECT_EQ(kvo_event_loop_sockets__largest_invalid(l.loop), high);
}

// The socket check of a counted step reloads the tracker early; a descriptor select cannot watch,
// registered in that step, must still move the next wait to a tracker that hears it.
TEST_F(HighDescriptor, RegisteredDuringACheckedStepIsHeardNextStep)
{
    Loop l;
    ASSERT_EQ(kvo_event_loop_sockets__use_select(l.loop), KVO_SUCCESS);
    Pipe low;
    Dispatch d{l.loop, {}};
    // The callback of the low socket registers 1500 in the middle of the step, after the loop has
    // finished its wait.
    d.register_new = high;
    ASSERT_EQ(reg(l.loop, low.rd(), &d), KVO_SUCCESS);
    low.make_readable();
    kvo_event_loop_count_t count{};
    // The socket check has to be switched on together with counting, since it is what makes the
    // loop reload its tracker within the step.
    count.control.enable = KVO_EVENT_LOOP_COUNT_CONTROL__ENABLE | KVO_EVENT_LOOP_COUNT_CONTROL__COUNTS |
                           KVO_EVENT_LOOP_COUNT_CONTROL__SOCKET_CHECK;
    kvo_utime_t wait = ms(100);
    ASSERT_EQ(kvo_event_loop_process(l.loop, &wait, &count), KVO_SUCCESS);
    ASSERT_EQ(d.calls, std::vector<int>{low.rd()});
    char c;
    // Emptying the low pipe leaves 1500 as the one ready socket, so the next step proves that it
    // is really watched.
    ASSERT_EQ(read(low.rd(), &c, 1), 1);
    ASSERT_EQ(write(writer, "x", 1), 1);
    ASSERT_EQ(kvo_event_loop_process(l.loop, &wait, &count), KVO_SUCCESS);
    EXPECT_EQ(d.calls, (std::vector<int>{low.rd(), high}));
}

TEST_F(HighDescriptor, PollModeWatchesItFromTheStart)
{
    Loop l;
    use_tracker(l.loop, Wait::Poll);
    // poll has no highest descriptor, so 1500 is not invalid for this loop. It is still reported
    // once when registered, because the report does not depend on the tracker.
    EXPECT_EQ(kvo_event_loop_sockets_feature__max_sockfd(l.loop), -1);
    Dispatch d{l.loop, {}};
    ASSERT_EQ(reg(l.loop, high, &d), KVO_SUCCESS);
    ASSERT_EQ(write(writer, "x", 1), 1);
    ASSERT_EQ(internal_turn(l.loop), KVO_SUCCESS);
    EXPECT_EQ(d.calls, std::vector<int>{high});
    EXPECT_EQ(reported, std::vector<std::string>{kLine1500});
    EXPECT_FALSE(kvo_event_loop__has_invalid_sockets(l.loop));
    // Going back to select brings its limit of 1023 back.
    ASSERT_EQ(kvo_event_loop_sockets__use_select(l.loop), KVO_SUCCESS);
    EXPECT_EQ(kvo_event_loop_sockets_feature__max_sockfd(l.loop), 1023);
}

// epoll watches files, select and poll watch numbers. A registration whose descriptor was closed
// and opened again as another socket, and registered again with a callback, is heard like with
// select; so is one removed before its descriptor was closed and reused.
TEST(KvoSocketEvents, EpollFollowsADescriptorNumberToItsNewFile)
{
    Loop l;
    use_tracker(l.loop, Wait::Epoll);
    Dispatch d{l.loop, {}};
    // Allocated with new so that it can be closed in the middle of the test while its registration
    // stays in the loop.
    auto *first = new Pipe;
    const int fd = first->rd();
    ASSERT_EQ(reg(l.loop, fd, &d), KVO_SUCCESS);
    // This turn makes epoll watch the first file. Closing the file then takes it out of epoll
    // without the loop being told.
    ASSERT_EQ(internal_turn(l.loop), KVO_SUCCESS);
    delete first;
    Pipe second; // takes the lowest free numbers again
    // The test depends on the system handing out the lowest free number, so it stops here if the
    // new pipe got another one.
    ASSERT_EQ(second.rd(), fd);
    // The entry already exists, so this is a repeat registration. It is the loop's one hint that
    // the number may now stand for another file.
    ASSERT_EQ(reg(l.loop, fd, &d), KVO_SUCCESS); // the callback registered again
    second.make_readable();
    ASSERT_EQ(internal_turn(l.loop), KVO_SUCCESS);
    EXPECT_EQ(d.calls, std::vector<int>{fd});

    ASSERT_EQ(kvo_event_loop_socket_update(l.loop, fd, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                           KVO_EVENT_LOOP_UPDATE_MUST_EXIST),
              KVO_SUCCESS);
    auto *third = new Pipe;
    ASSERT_EQ(reg(l.loop, third->rd(), &d), KVO_SUCCESS);
    third->make_readable();
    ASSERT_EQ(internal_turn(l.loop), KVO_SUCCESS);
    // fd still has its unread byte, so its absence from the second turn shows that the removal
    // took effect. The list keeps the call from before.
    EXPECT_EQ(d.calls, (std::vector<int>{fd, third->rd()}));
    delete third;
}

// A regular file cannot be watched by epoll; select and poll report it always readable, and so
// does the loop's own wait.
TEST(KvoSocketEvents, EpollReportsARegularFileReadyAsSelectDoes)
{
    Loop l;
    use_tracker(l.loop, Wait::Epoll);
    Dispatch d{l.loop, {}};
    char path[] = "/tmp/kvo_socket_event_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The open descriptor keeps the file alive, and nothing is left in /tmp once it is closed.
    unlink(path);
    ASSERT_EQ(reg(l.loop, fd, &d), KVO_SUCCESS);
    // Two turns with one call each show that the file is ready again every time, not just after it
    // was registered.
    ASSERT_EQ(internal_turn(l.loop), KVO_SUCCESS);
    ASSERT_EQ(internal_turn(l.loop), KVO_SUCCESS);
    EXPECT_EQ(d.calls, (std::vector<int>{fd, fd}));
    ASSERT_EQ(kvo_event_loop_socket_update(l.loop, fd, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                           KVO_EVENT_LOOP_UPDATE_MUST_EXIST),
              KVO_SUCCESS);
    // With the file removed, a real wait of 20 ms must pass without a further call, so no
    // readiness is left over from the earlier turns.
    kvo_utime_t wait = ms(20);
    ASSERT_EQ(kvo_event_loop_process(l.loop, &wait, nullptr), KVO_SUCCESS);
    EXPECT_EQ(d.calls.size(), 2u);
    close(fd);
}

// With nothing to watch, the loop must still use up the time it was given instead of returning at
// once, or a caller that loops on it would spin.
TEST(KvoSocketEvents, NoSocketsSleepsForTheWait)
{
    Loop l;
    kvo_utime_t before, after, fifty = ms(50);
    kvo_utime_get_for_timing(&before);
    ASSERT_EQ(kvo_event_loop_process(l.loop, &fifty, nullptr), KVO_SUCCESS);
    kvo_utime_get_for_timing(&after);
    long long waited =
        (static_cast<long long>(after.tv_sec) - before.tv_sec) * 1000000 + (after.tv_usec - before.tv_usec);
    // A sleep of 50 ms should give about 50000 us. The lower bound allows for coarse timers, and
    // the upper one is wide so that a busy machine does not fail the test.
    EXPECT_GE(waited, 45000);
    EXPECT_LT(waited, 1000000);
}

} // namespace
