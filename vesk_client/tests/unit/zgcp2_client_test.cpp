// The transport against a test socket acting as the service: send gate, sequence numbers, what
// reaches the owner and what does not.
#include "zgcp2_client.h"

#include <gtest/gtest.h>

#include "kvo_utime_math.h"

#include <memory>
#include <vector>

namespace {

// Exercises the client over real loopback datagrams, with the test itself playing the service.
// Peer owns both sockets: the client sends through one, and take(), answer() and send() act on the
// other. Client wraps the object under test and collects its callbacks in Seen, but these arrive
// only while drain() or a direct process call runs. A typical test therefore requests, takes the
// datagram, answers it, drains, and then checks state and events. Peer has to be declared before
// Client so that the sockets outlive it.
struct Peer {
    kvo_socket_t server = KVO_SOCKET_INVALID;
    kvo_socket_t client = KVO_SOCKET_INVALID;
    kvo_sockaddr_t client_addr{};

    Peer()
    {
        kvo_sockaddr_t any;
        kvo_sockaddr_init_loopback(&any, KVO_AF_INET, 0);
        EXPECT_EQ(kvo_socket_bind_datagram(&server, &any), KVO_SUCCESS);
        kvo_sockaddr_t bound;
        // Binding to port 0 let the system choose a port, so the real one has to be asked for
        // before the client can connect to it.
        kvo_socket_get_name(server, &bound);
        kvo_sockaddr_t to;
        kvo_sockaddr_init_loopback(&to, KVO_AF_INET, kvo_sockaddr_port(&bound));
        EXPECT_EQ(kvo_socket_connect_datagram(&client, &to), KVO_SUCCESS);
        // drain() calls the client even when its wait timed out, so a blocking receive there could
        // hang the test.
        kvo_socket_set_blocking(client, false);
        kvo_socket_get_name(client, &client_addr);
        kvo_sockaddr_init_loopback(&client_addr, KVO_AF_INET, kvo_sockaddr_port(&client_addr));
    }
    ~Peer()
    {
        kvo_socket_close(&server);
        kvo_socket_close(&client);
    }
    // Receives what the client sent.
    std::unique_ptr<zgcp2_message_t> take()
    {
        std::unique_ptr<zgcp2_message_t> m(new zgcp2_message_t);
        zgcp2_message_init(m.get(), 2);
        kvo_utime_t wait{2, 0};
        // Gives up after 2 s and returns null, so a datagram that never came shows up as a failed
        // check and not as a hang.
        if (kvo_socket_wait_for_read(server, &wait) != KVO_SUCCESS) {
            return nullptr;
        }
        // The length goes in as the room in the buffer, which bounds what the receive may write.
        size_t len = sizeof m->buffer;
        kvo_socket_recv(server, m->buffer, &len);
        return m;
    }
    // Builds the response from the request, which gives it the sequence number the client matches
    // replies by. In these tests status 1 accepts a CONNECT and 0x82 refuses it.
    void answer(const zgcp2_message_t *request, uint16_t status)
    {
        zgcp2_message_t r;
        zgcp2_message_init(&r, 2);
        zgcp2_head_init_response(&r, request, 0);
        zgcp2_head_set_status(&r, status);
        send(&r);
    }
    void send(zgcp2_message_t *m)
    {
        size_t len = zgcp2_head_size(m);
        kvo_socket_sendto(server, m->buffer, &len, &client_addr);
    }
};

struct Seen {
    std::vector<zgcp2_client_event_t> events;
};

void on_event(zgcp2_client_t *c, const zgcp2_client_event_t *ev)
{
    static_cast<Seen *>(zgcp2_client_get_context(c))->events.push_back(*ev);
}

struct Client {
    zgcp2_client_t *c;
    kvo_socket_t socket;
    Seen seen;
    explicit Client(Peer &p, bool connection_oriented = true) : socket(p.client)
    {
        c = zgcp2_client_new(nullptr, false, 2, true);
        // The context is set before the callback, since on_event() casts it to Seen without a
        // check.
        zgcp2_client_set_context(c, &seen);
        zgcp2_client_set_callback(c, on_event);
        EXPECT_EQ(zgcp2_client_initialise(c, nullptr, p.client, connection_oriented, false, nullptr),
                  KVO_SUCCESS);
    }
    ~Client() { zgcp2_client_delete(c); }
    kvo_error_t request(uint16_t opcode)
    {
        zgcp2_request_t *slot = nullptr;
        kvo_error_t e = zgcp2_client_request_alloc(c, &slot);
        if (e != KVO_SUCCESS) {
            return e;
        }
        zgcp2_message_t *m = zgcp2_client_request_message(slot);
        zgcp2_head_init_request(m, 0x1001, opcode);
        // The slot is not released here when sending is refused; the send call does that itself,
        // as the busy count in SendGate shows.
        return zgcp2_client_request_send(slot);
    }
    // Handles what arrives within a short while.
    void drain()
    {
        // Ten rounds of at most 20 ms, so about 200 ms when nothing arrives. Several rounds are
        // needed because one test may have sent more than one datagram.
        for (int i = 0; i < 10; ++i) {
            kvo_utime_t w{0, 20000};
            kvo_socket_wait_for_read(socket, &w);
            zgcp2_client_process(c, nullptr);
        }
    }
};

TEST(Zgcp2Client, SendGate)
{
    Peer p;
    // Without a connection the gate works the other way round: CONNECT is refused as a wrong
    // parameter, while an ordinary opcode goes out at once.
    Client loose(p, false);
    EXPECT_EQ(loose.request(ZGCP2_OPCODE_CONNECT), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_client_get_busy_count(loose.c), 0u); // the refused slot was freed
    EXPECT_EQ(loose.request(0x110), KVO_SUCCESS);

    Peer q;
    Client strict(q);
    EXPECT_EQ(strict.request(0x110), KVO_ERR_INVALIDSTATE);
    ASSERT_EQ(strict.request(ZGCP2_OPCODE_CONNECT), KVO_SUCCESS);
    EXPECT_EQ(zgcp2_client_get_state(strict.c), ZGCP2_CLIENT_STATE_CONNECTING);
    zgcp2_request_t *slot = nullptr;
    // The unanswered CONNECT still holds its slot, so no other request can be allocated until the
    // reply has been handled.
    EXPECT_EQ(zgcp2_client_request_alloc(strict.c, &slot), KVO_ERR_NOBUFS);
    auto connect = q.take();
    ASSERT_NE(connect, nullptr);
    q.answer(connect.get(), 1);
    strict.drain();
    EXPECT_EQ(zgcp2_client_get_state(strict.c), ZGCP2_CLIENT_STATE_CONNECTED);
    EXPECT_EQ(strict.request(ZGCP2_OPCODE_CONNECT), KVO_ERR_INVALIDSTATE);

    zgcp2_client_t *none = zgcp2_client_new(nullptr, false, 2, false);
    // A client created with the last argument false has no request slots, which is reported as
    // KVO_ERR_NOTFOUND and not as the KVO_ERR_NOBUFS of a busy one.
    EXPECT_EQ(zgcp2_client_request_alloc(none, &slot), KVO_ERR_NOTFOUND);
    zgcp2_client_delete(none);
    EXPECT_EQ(zgcp2_client_new(nullptr, true, 2, true), nullptr); // event-driven needs a loop
}

TEST(Zgcp2Client, WhatReachesTheOwner)
{
    Peer p;
    Client cl(p);
    ASSERT_EQ(cl.request(ZGCP2_OPCODE_CONNECT), KVO_SUCCESS);
    auto connect = p.take();
    ASSERT_NE(connect, nullptr);

    zgcp2_message_t ev;
    zgcp2_message_init(&ev, 2);
    zgcp2_head_init_event(&ev, 0x1001, 0x100);
    p.send(&ev); // an event while CONNECTING is dropped
    cl.drain();
    cl.seen.events.clear();

    p.answer(connect.get(), 0x82); // "Too many clients"
    cl.drain();
    ASSERT_EQ(cl.seen.events.size(), 1u);
    // The refusal arrives as one callback carrying both flags, not as one for the state and
    // another for the request.
    EXPECT_EQ(cl.seen.events[0].flags, ZGCP2_CLIENT_EVENT_FLAG_STATE | ZGCP2_CLIENT_EVENT_FLAG_REQUEST_DONE);
    EXPECT_EQ(zgcp2_client_get_state(cl.c), ZGCP2_CLIENT_STATE_DISCONNECTED);

    // A refused client can send CONNECT again without being initialised anew.
    ASSERT_EQ(cl.request(ZGCP2_OPCODE_CONNECT), KVO_SUCCESS);
    connect = p.take();
    p.answer(connect.get(), 1);
    cl.drain();
    cl.seen.events.clear();
    p.send(&ev);
    zgcp2_message_t stray;
    zgcp2_message_init(&stray, 2);
    // Copies a genuine reply and changes only its sequence number, so a mismatch there is what
    // keeps it from the owner. The single event counted below is the one sent just before.
    zgcp2_head_init_response(&stray, connect.get(), 0);
    zgcp2_head_set_seqnum(&stray, 0x4242); // no request carries it
    p.send(&stray);
    cl.drain();
    ASSERT_EQ(cl.seen.events.size(), 1u);
    EXPECT_EQ(cl.seen.events[0].flags, ZGCP2_CLIENT_EVENT_FLAG_EVENT);
}

// Time as the client sees it once test_clock is installed. It stands still until a test moves it,
// however long the real waits in drain() take.
kvo_utime_t g_clock;

void test_clock(kvo_utime_t *now)
{
    *now = g_clock;
}

// A receive time-out of "never" (the largest time) saturates instead of overflowing, also with a
// clock near the end of time_t (32 bits on the board): the session stays up and the next action
// is the keepalive.
TEST(Zgcp2Client, NeverTimeoutsSaturate)
{
    const kvo_utime_t send{1, 0}, never{KVO_UTIME__SEC_MAX, 999999};
    for (time_t base : {time_t{1000}, KVO_UTIME__SEC_MAX - 5}) {
        SCOPED_TRACE(base);
        g_clock = {base, 0};
        Peer p;
        Client cl(p);
        zgcp2_client_set_clock(cl.c, test_clock);
        ASSERT_EQ(cl.request(ZGCP2_OPCODE_CONNECT), KVO_SUCCESS);
        auto connect = p.take();
        ASSERT_NE(connect, nullptr);
        p.answer(connect.get(), 1);
        cl.drain();
        ASSERT_EQ(zgcp2_client_get_state(cl.c), ZGCP2_CLIENT_STATE_CONNECTED);
        ASSERT_EQ(zgcp2_client_set_keepalives(cl.c, 0x1001, &send, &never), KVO_SUCCESS);
        // With a keepalive interval of 1 s, the first base goes from 1000 to 1002, past the
        // keepalive due at 1001. The second base ends three seconds below the largest time, where
        // adding the "never" time-out would overflow.
        g_clock.tv_sec += 2;
        kvo_utime_t next{};
        EXPECT_EQ(zgcp2_client_process(cl.c, &next), KVO_SUCCESS);
        EXPECT_EQ(zgcp2_client_get_state(cl.c), ZGCP2_CLIENT_STATE_CONNECTED);
        EXPECT_NE(p.take(), nullptr) << "a keepalive went out";
        // The keepalive just sent restarts the interval: base + 2 + 1, or 1003 for the first base.
        // A receive time-out that had wrapped round could appear here as an earlier time.
        EXPECT_EQ(next.tv_sec, base + 3);
    }
}

TEST(Zgcp2Client, SequenceNumbersWrapAndRestart)
{
    Peer p;
    Client cl(p, false);
    zgcp2_message_t m;
    zgcp2_message_init(&m, 2);
    zgcp2_head_init_request(&m, 0x1001, 0);
    // 65536 sends use up every 16-bit number from 0 to 0xffff. The client writes the number into
    // the message itself, so it is read from m and the peer need not receive anything.
    for (unsigned i = 0; i < 0x10000; ++i) {
        ASSERT_EQ(zgcp2_client_send_message(cl.c, &m), KVO_SUCCESS);
        ASSERT_EQ(zgcp2_head_seqnum(&m), static_cast<uint16_t>(i));
    }
    ASSERT_EQ(zgcp2_client_send_message(cl.c, &m), KVO_SUCCESS);
    EXPECT_EQ(zgcp2_head_seqnum(&m), 0); // wrapped
    // Uses number 1, so a count that simply went on would give 2 next; the 0 expected after
    // initialising again can only come from a restart.
    ASSERT_EQ(zgcp2_client_send_message(cl.c, &m), KVO_SUCCESS);
    zgcp2_client_deinitialise(cl.c);
    ASSERT_EQ(zgcp2_client_initialise(cl.c, nullptr, p.client, false, false, nullptr), KVO_SUCCESS);
    ASSERT_EQ(zgcp2_client_send_message(cl.c, &m), KVO_SUCCESS);
    EXPECT_EQ(zgcp2_head_seqnum(&m), 0); // restarted
}

} // namespace
