// The demultiplexer and its endpoints: outbound stamping and checks, the shared transmit buffer,
// inbound routing by TO component and the split into messages.

#include "zapi_zdp_demux.h"

#include "zdp_domain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the high byte first, the order the wire format uses whatever the host's byte order, so
// 0x1006 becomes 10 06. The tests can then compare whole packets byte for byte.
void put16(Bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// Sends the high half through put16 first, so 0x01020304 is appended as 01 02 03 04.
void put32(Bytes &b, uint32_t v)
{
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}

// One routing address as the tests write it. wire_packet puts it into an extension as four route
// bytes followed by two component bytes.
struct Addr {
    uint32_t route;
    uint16_t component;
};

// A domain packet written byte by byte from the wire layout: the 8-byte header, the routing
// extensions given, then one identity request message per request id.
Bytes wire_packet(uint8_t dir, std::optional<Addr> to, std::optional<Addr> from,
                  std::vector<uint16_t> request_ids = {1})
{
    // Decides the header length below: 8 bytes with no extension, 16 with one and 24 with both.
    // The messages are not counted in it.
    const int exts = (to ? 1 : 0) + (from ? 1 : 0);
    Bytes b;
    put16(b, uint16_t(8 + 8 * exts));
    put16(b, 0x0001);
    put16(b, 0x1000);
    b.push_back(dir);
    b.push_back(exts ? 8 : 0);
    // An extension takes 8 bytes: its length, its type, four for the route and two for the
    // component. With both given, TO starts at offset 8 and FROM at offset 16, which the tests
    // that patch or point into a packet rely on.
    auto ext = [&](uint8_t type, const Addr &a) {
        b.push_back(8);
        b.push_back(type);
        put32(b, a.route);
        put16(b, a.component);
    };
    if (to)
        ext(0x40, *to);
    if (from)
        ext(0x41, *from);
    // Six 16-bit fields make a message of 12 bytes, matching the length in its first field. An
    // empty list leaves a packet that ends after its header and extensions.
    for (uint16_t id : request_ids) {
        put16(b, 12);
        put16(b, 0x1006);
        put16(b, 4);
        put16(b, 0);
        put16(b, id);
        put16(b, 0);
    }
    return b;
}

// What on_msg copies out of a delivered message, so that a test can check it after the packet and
// even the endpoint are gone.
struct Received {
    uint16_t endpoint;
    uint16_t request_id;
    uint16_t opcode;
};

// Fixture that wires a demultiplexer to itself: lookup resolves endpoints from the map, capture
// stands in for the transport and on_msg records deliveries. The fixture pointer travels as the
// context of these callbacks, which are static and cast it back.
struct Demux : ::testing::Test {
    Demux()
    {
        demux = zapi_zdp_demux__alloc();
        EXPECT_EQ(zapi_zdp_demux__init(demux, txbuf, sizeof txbuf), KVO_SUCCESS);
        // Component 1 is the instance's own id. InboundRouting relies on it: a packet to component
        // 1 succeeds without reaching an endpoint.
        zapi_zdp_demux__config_set_component_id(demux, 1);
        zapi_zdp_demux__set_get_component(demux, lookup, nullptr, this);
        zapi_zdp_demux__set_on_send_packet(demux, capture, this);
    }
    ~Demux() override
    {
        // Endpoints go before the demultiplexer, because deleting one may still release the
        // transmit buffer it holds there. A test that deletes an endpoint itself must also erase
        // it from the map, or it would be deleted a second time here.
        for (auto &[id, ep] : endpoints)
            zapi_zdp_component__delete(ep);
        zapi_zdp_demux__free(demux);
    }

    // Creates an endpoint and registers it for lookup; the fixture then deletes it. Use an id once
    // per test, since a second endpoint with the same id would replace the first in the map and
    // leave it undeleted. Without a callback, inbound packets for it end in KVO_ERR_DONE.
    zapi_zdp_component_t *endpoint(uint16_t id, bool with_callback = true)
    {
        zapi_zdp_component_t *ep = zapi_zdp_component__new(demux, id);
        if (with_callback)
            zapi_zdp_component__set_on_recv_msg(ep, on_msg, this);
        endpoints[id] = ep;
        return ep;
    }

    // Parses the bytes and routes them as a received packet. The result can come from either step:
    // a packet that fails to parse returns before the demultiplexer sees it.
    kvo_error_t inbound(const Bytes &b)
    {
        Bytes copy = b; // the demultiplexer may read, never write, the received bytes
        zdp_packet_read_info_t info;
        kvo_error_t err = zdp_packet_init_read(&info, copy.data(), copy.size());
        if (err != KVO_SUCCESS)
            return err;
        err = zapi_zdp_demux__process_inbound_packet(demux, &info);
        EXPECT_EQ(copy, b);
        return err;
    }

    // Returning null for an id that is not in the map is what makes the demultiplexer answer
    // KVO_ERR_NOTFOUND for an unregistered component.
    static zapi_zdp_component_t *lookup(void *ctx, zapi_component_id_t id)
    {
        auto *t = static_cast<Demux *>(ctx);
        auto it = t->endpoints.find(id);
        return it == t->endpoints.end() ? nullptr : it->second;
    }
    // Copies the packet, since the shared buffer is reused for the next one. It records the bytes
    // before returning send_result, so a send made to fail still adds an entry to sent.
    static kvo_error_t capture(void *ctx, const void *packet, size_t len)
    {
        auto *t = static_cast<Demux *>(ctx);
        const auto *p = static_cast<const uint8_t *>(packet);
        t->sent.emplace_back(p, p + len);
        return t->send_result;
    }
    static void on_msg(const zapi_zdp_component__on_recv_msg_t *msg, void *ctx)
    {
        auto *t = static_cast<Demux *>(ctx);
        const zdp_message_read_info_t *m = zapi_zdp_component__on_recv_msg_get_message(msg);
        // The record is taken before in_callback runs, because that hook may delete the endpoint
        // whose id is read here. The request id is the first two subheader bytes, high byte first.
        t->received.push_back(
            {zapi_zdp_component__get_component_id(zapi_zdp_component__on_recv_msg_get_client(msg)),
             uint16_t((m->subheader[0] << 8) | m->subheader[1]), m->opcode});
        if (t->in_callback)
            t->in_callback(msg);
    }

    // The shared transmit buffer, 375 words or 1500 bytes. Tests also read and patch it directly
    // to see or change a packet between its start and its sending.
    alignas(8) uint32_t txbuf[375] = {};
    zapi_zdp_demux_t *demux = nullptr;
    std::map<uint16_t, zapi_zdp_component_t *> endpoints;
    std::vector<Bytes> sent;
    std::vector<Received> received;
    kvo_error_t send_result = KVO_SUCCESS;
    // Optional hook that runs inside the receive callback, for tests that reply or delete the
    // endpoint during delivery. Left empty, it is skipped.
    std::function<void(const zapi_zdp_component__on_recv_msg_t *)> in_callback;
};

// Appends one request message to a started packet.
void add_request(zdp_packet_write_info_t *w, uint16_t request_id)
{
    zdp_message_write_info_t m;
    // A failed ASSERT returns from this helper alone and does not stop the calling test, though
    // the test is still marked as failed.
    ASSERT_EQ(zdp_packet_allocate_request(w, &m, ZDP_OP_DEVICE_IDENTITY, request_id, 0), KVO_SUCCESS);
}

TEST_F(Demux, RequestToTheDomainManagerLeavesFromTheSendingComponent)
{
    zapi_zdp_component_t *ep = endpoint(5);
    zdp_packet_write_info_t w;
    ASSERT_EQ(zapi_zdp_component__init_packet_to_zdm(ep, &w), KVO_SUCCESS);
    add_request(&w, 9);
    ASSERT_EQ(zapi_zdp_component__send_packet(ep, &w), KVO_SUCCESS);

    ASSERT_EQ(sent.size(), 1u);
    // The manager is addressed as route 0xffffffff, component 0. The sender's route stays 0 and
    // its component is stamped with the endpoint's id, 5.
    const Addr zdm{0xffffffff, 0}, me{0, 5};
    EXPECT_EQ(sent[0], wire_packet(2, zdm, me, {9}));
}

// A sender id already written into a request must match the endpoint. FROM starts at offset 16 and
// its component fills bytes 6 and 7 of the extension, so the patched byte 23 is the low half of
// that component. Writing 7 there is refused for endpoint 5, while writing 5 passes.
TEST_F(Demux, RequestToAnAddressClaimingAnotherSenderIsRefused)
{
    zapi_zdp_component_t *ep = endpoint(5);
    zdp_packet_write_info_t w;
    zdp_domain_routing_address_t to{};
    to.route_id = 0x01020304;
    to.component_id = 2;
    ASSERT_EQ(zapi_zdp_component__init_packet_to_address(ep, &w, to), KVO_SUCCESS);
    add_request(&w, 1);
    // FROM component written as 7 by a component whose id is 5.
    reinterpret_cast<uint8_t *>(txbuf)[16 + 7] = 7;
    EXPECT_EQ(zapi_zdp_component__send_packet(ep, &w), KVO_ERR_INVALIDDATA);
    EXPECT_TRUE(sent.empty());
    // The refused packet does not hold the buffer.
    EXPECT_FALSE(zapi_zdp_demux__tx_pending(demux));

    // Written as its own id it leaves as written.
    ASSERT_EQ(zapi_zdp_component__init_packet_to_address(ep, &w, to), KVO_SUCCESS);
    add_request(&w, 1);
    reinterpret_cast<uint8_t *>(txbuf)[16 + 7] = 5;
    ASSERT_EQ(zapi_zdp_component__send_packet(ep, &w), KVO_SUCCESS);
    const Addr dst{0x01020304, 2}, me{0, 5};
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], wire_packet(2, dst, me, {1}));
}

TEST_F(Demux, ResponseKeepsTheReversedAddressesOfTheRequest)
{
    zapi_zdp_component_t *ep = endpoint(5);
    const Addr remote{0x00000009, 0x0002}, local{0x00000004, 0x0005};
    // The reply is built and sent while the request is still being delivered, so the shared buffer
    // must be usable from inside the receive callback. A failed ASSERT in here leaves just the
    // lambda; the check on sent.size() below notices a reply that never left.
    in_callback = [&](const zapi_zdp_component__on_recv_msg_t *msg) {
        zdp_packet_write_info_t w;
        ASSERT_EQ(zapi_zdp_component__on_recv_msg_init_response_packet(msg, &w), KVO_SUCCESS);
        zdp_message_write_info_t m;
        ASSERT_EQ(zdp_packet_allocate_response(&w, &m, ZDP_OP_DEVICE_IDENTITY, 1, 0, 0), KVO_SUCCESS);
        // Not even a response's FROM component of 5 by component 5 is rewritten: it is a
        // response, and its FROM is the request's TO.
        EXPECT_EQ(zapi_zdp_component__send_packet(ep, &w), KVO_SUCCESS);
    };
    ASSERT_EQ(inbound(wire_packet(2, local, remote, {1})), KVO_SUCCESS);
    ASSERT_EQ(sent.size(), 1u);
    // The reply's message has the same 12 bytes as the request's, so the two packets differ in the
    // direction byte, 3 instead of 2, and in the swapped addresses. FROM keeps the request's route
    // 4 as well as component 5.
    EXPECT_EQ(sent[0], wire_packet(3, remote, local, {1}));
}

// In a request, a FROM component of 0 counts as unset and is filled with the endpoint's id. In a
// response it is the address the request was sent to, so it must stay 0 although endpoint 5 sends
// it.
TEST_F(Demux, ResponseFromComponentZeroIsNotStamped)
{
    zapi_zdp_component_t *ep = endpoint(5);
    const Addr remote{9, 2}, zero{7, 0};
    zdp_domain_routing_extensions_t src{};
    Bytes req = wire_packet(2, zero, remote, {1});
    // These point into req rather than copying from it, so req has to stay alive and unchanged
    // until the response has been started. Offsets 8 and 16 are where wire_packet puts TO and FROM
    // when both are given.
    src.to = req.data() + 8;
    src.from = req.data() + 16;
    zdp_packet_write_info_t w;
    ASSERT_EQ(zapi_zdp_component__init_packet_response(ep, &w, &src), KVO_SUCCESS);
    ASSERT_EQ(zapi_zdp_component__send_packet(ep, &w), KVO_SUCCESS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], wire_packet(3, remote, zero, {}));
}

// Follows the buffer through its states: a started packet blocks other starts, and it is freed by
// sending, discarding, deleting its endpoint or a failed send. Ownership counts too, as b can
// neither send nor overwrite what a started.
TEST_F(Demux, OneUnsentPacketHoldsTheTransmitBuffer)
{
    zapi_zdp_component_t *a = endpoint(2), *b = endpoint(3);
    zdp_packet_write_info_t wa, wb;
    ASSERT_EQ(zapi_zdp_component__init_packet_to_zdm(a, &wa), KVO_SUCCESS);
    add_request(&wa, 11);
    // Snapshot of the unsent packet, compared after the refused calls to show that they changed
    // none of its bytes.
    const Bytes before(reinterpret_cast<uint8_t *>(txbuf),
                       reinterpret_cast<uint8_t *>(txbuf) + wa.curr_length_bytes);

    // Neither another endpoint nor the same one may start over the unsent packet.
    EXPECT_EQ(zapi_zdp_component__init_packet_to_zdm(b, &wb), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zapi_zdp_component__init_packet_response(a, &wb, nullptr), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zapi_zdp_demux__init_packet(demux, &wb, nullptr), KVO_ERR_INVALIDSTATE);
    // Nor may another endpoint send it as its own.
    EXPECT_EQ(zapi_zdp_component__send_packet(b, &wa), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(
        Bytes(reinterpret_cast<uint8_t *>(txbuf), reinterpret_cast<uint8_t *>(txbuf) + wa.curr_length_bytes),
        before);

    ASSERT_EQ(zapi_zdp_component__send_packet(a, &wa), KVO_SUCCESS);
    const Addr zdm{0xffffffff, 0}, me{0, 2};
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], wire_packet(2, zdm, me, {11}));
    // A sent packet cannot go twice.
    EXPECT_EQ(zapi_zdp_component__send_packet(a, &wa), KVO_ERR_INVALIDSTATE);

    // Free again: a discarded packet, and one whose endpoint is deleted, free it as well.
    ASSERT_EQ(zapi_zdp_component__init_packet_to_zdm(b, &wb), KVO_SUCCESS);
    // Discarding reports success even when the pending packet belongs to another endpoint, so the
    // result alone does not tell whether the buffer was freed; tx_pending does.
    EXPECT_EQ(zapi_zdp_component__discard_packet(a), KVO_SUCCESS); // not a's: stays
    EXPECT_TRUE(zapi_zdp_demux__tx_pending(demux));
    EXPECT_EQ(zapi_zdp_component__discard_packet(b), KVO_SUCCESS);
    EXPECT_FALSE(zapi_zdp_demux__tx_pending(demux));
    ASSERT_EQ(zapi_zdp_component__init_packet_to_zdm(b, &wb), KVO_SUCCESS);
    zapi_zdp_component__delete(b);
    endpoints.erase(3);
    EXPECT_FALSE(zapi_zdp_demux__tx_pending(demux));

    // A failed send frees it too.
    send_result = KVO_ERR_INVALIDSTATE;
    ASSERT_EQ(zapi_zdp_component__init_packet_to_zdm(a, &wa), KVO_SUCCESS);
    add_request(&wa, 1);
    // This is the transport's result handed on by way of send_result. A send refused for ownership
    // returns the same code, so the check on tx_pending is what shows the buffer was given up.
    EXPECT_EQ(zapi_zdp_component__send_packet(a, &wa), KVO_ERR_INVALIDSTATE);
    EXPECT_FALSE(zapi_zdp_demux__tx_pending(demux));
}

TEST_F(Demux, OutboundChecks)
{
    zapi_zdp_component_t *ep = endpoint(5);
    // Route 0 with component 0 is a FROM that is present but unset, which is different from having
    // no FROM extension at all. The first is stamped, the second refused.
    const Addr to{3, 4}, from{0, 0};
    struct Case {
        const char *what;
        Bytes packet;
        kvo_error_t expect;
    } cases[] = {
        {"no TO", wire_packet(2, std::nullopt, from), KVO_ERR_NOTFOUND},
        {"no FROM", wire_packet(2, to, std::nullopt), KVO_ERR_INVALIDDATA},
        {"no routing at all", wire_packet(2, std::nullopt, std::nullopt), KVO_ERR_NOTFOUND},
    };
    // With both extensions absent the result is KVO_ERR_NOTFOUND, the one for a missing TO, so
    // that check takes precedence over the one for FROM.
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Built in a buffer of the caller's, not the shared one.
        zdp_packet_write_info_t w{c.packet.data(), uint16_t(c.packet.size()), uint16_t(c.packet.size())};
        EXPECT_EQ(zapi_zdp_component__send_packet(ep, &w), c.expect);
    }
    EXPECT_TRUE(sent.empty());

    // A caller's own buffer with an unset FROM is stamped like the shared one.
    Bytes own = wire_packet(2, to, from);
    zdp_packet_write_info_t w{own.data(), uint16_t(own.size()), uint16_t(own.size())};
    ASSERT_EQ(zapi_zdp_component__send_packet(ep, &w), KVO_SUCCESS);
    const Addr me{0, 5};
    EXPECT_EQ(sent.at(0), wire_packet(2, to, me));

    // With no send callback the packet cannot leave, yet the attempt still frees the shared
    // buffer, as any failed send of the owner's packet in this test does.
    zapi_zdp_demux__set_on_send_packet(demux, nullptr, nullptr);
    ASSERT_EQ(zapi_zdp_component__init_packet_to_zdm(ep, &w), KVO_SUCCESS);
    EXPECT_EQ(zapi_zdp_component__send_packet(ep, &w), KVO_ERR_NOTINITIALISED);
    EXPECT_FALSE(zapi_zdp_demux__tx_pending(demux));
}

TEST_F(Demux, InboundRouting)
{
    endpoint(5);
    endpoint(6, false);
    const Addr from{9, 2};
    struct Case {
        const char *what;
        Bytes packet;
        kvo_error_t expect;
        size_t delivered;
    } cases[] = {
        {"to a registered component", wire_packet(2, Addr{4, 5}, from), KVO_SUCCESS, 1},
        {"to the instance itself", wire_packet(2, Addr{4, 1}, from), KVO_SUCCESS, 0},
        {"to an unregistered component", wire_packet(2, Addr{4, 7}, from), KVO_ERR_NOTFOUND, 0},
        {"without FROM", wire_packet(2, Addr{4, 5}, std::nullopt), KVO_ERR_INVALIDDATA, 0},
        {"without TO", wire_packet(2, std::nullopt, from), KVO_ERR_NOTFOUND, 0},
        {"to component 0", wire_packet(2, Addr{4, 0}, from), KVO_ERR_INVALIDDATA, 0},
        {"to component 0xFFFF", wire_packet(2, Addr{4, 0xffff}, from), KVO_ERR_INVALIDDATA, 0},
        {"to route 0", wire_packet(2, Addr{0, 5}, from), KVO_ERR_INVALIDDATA, 0},
        {"endpoint without receive callback", wire_packet(2, Addr{4, 6}, from), KVO_ERR_DONE, 0},
        // Packets from the manager are routed by TO only: their FROM names the remote sender.
        {"request from another sender", wire_packet(2, Addr{4, 5}, Addr{77, 8}), KVO_SUCCESS, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case, because delivered counts the messages of that one packet.
        received.clear();
        EXPECT_EQ(inbound(c.packet), c.expect);
        EXPECT_EQ(received.size(), c.delivered);
    }
    // Refused packets are reported to the caller through the result alone; no error reply goes out
    // to the sender.
    EXPECT_TRUE(sent.empty());
}

TEST_F(Demux, InboundPacketIsSplitIntoItsMessagesInOrder)
{
    endpoint(5);
    const Addr to{4, 5}, from{9, 2};
    ASSERT_EQ(inbound(wire_packet(2, to, from, {7, 8, 9})), KVO_SUCCESS);
    ASSERT_EQ(received.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(received[i].endpoint, 5);
        // Ids 7, 8 and 9 must arrive at indexes 0, 1 and 2, which checks the order as well as the
        // count.
        EXPECT_EQ(received[i].request_id, 7 + i);
        EXPECT_EQ(received[i].opcode, ZDP_OP_DEVICE_IDENTITY);
    }

    received.clear();
    // A packet without messages is valid: it succeeds and the receive callback is not called.
    EXPECT_EQ(inbound(wire_packet(2, to, from, {})), KVO_SUCCESS);
    EXPECT_TRUE(received.empty());

    // A broken second message ends the split; the first stays delivered.
    Bytes broken = wire_packet(2, to, from, {1, 2});
    // The header with both extensions takes 24 bytes and the first message 12, so byte 37 is the
    // low half of the second message's length. It changes from 12 to 2, too short even for the
    // message's own fields.
    broken[24 + 12 + 1] = 2; // second message claims 2 bytes
    received.clear();
    EXPECT_NE(inbound(broken), KVO_SUCCESS);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(Demux, EndpointDeletedByItsOwnReceiveCallbackHearsNoMore)
{
    zapi_zdp_component_t *ep = endpoint(5);
    in_callback = [&](const zapi_zdp_component__on_recv_msg_t *) {
        // Deletion is deferred while the endpoint is delivering, so the object outlives this call
        // and is released once the packet is done. Messages 2 and 3 are dropped, and the packet
        // still counts as a success.
        zapi_zdp_component__delete(ep);
        endpoints.erase(5);
    };
    const Addr to{4, 5}, from{9, 2};
    EXPECT_EQ(inbound(wire_packet(2, to, from, {1, 2, 3})), KVO_SUCCESS);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(Demux, DetachedEndpointSendsNothing)
{
    zapi_zdp_component_t *ep = endpoint(5);
    zdp_packet_write_info_t w;
    ASSERT_EQ(zapi_zdp_component__init_packet_to_zdm(ep, &w), KVO_SUCCESS);
    // Detaching gives up the pending packet and cuts the endpoint off from the demultiplexer, so
    // later starts and sends return KVO_ERR_NOTCONN. The endpoint itself still exists and is
    // deleted by the fixture.
    zapi_zdp_component__detach(ep);
    EXPECT_FALSE(zapi_zdp_demux__tx_pending(demux));
    EXPECT_EQ(zapi_zdp_component__init_packet_to_zdm(ep, &w), KVO_ERR_NOTCONN);
    EXPECT_EQ(zapi_zdp_component__send_packet(ep, &w), KVO_ERR_NOTCONN);
}

TEST_F(Demux, EventCallback)
{
    zapi_zdp_component_t *ep = endpoint(5);
    // Without an event callback the result is KVO_ERR_DONE, the same as for a packet reaching an
    // endpoint that has no receive callback.
    EXPECT_EQ(zapi_zdp_demux_component__on_event(ep), KVO_ERR_DONE);
    EXPECT_EQ(zapi_zdp_demux_component__on_event(nullptr), KVO_ERR_INVALIDPARAMETER);
    // The callback has to be a plain function pointer, so its lambda captures nothing and reaches
    // this counter through the context.
    int calls = 0;
    zapi_zdp_component__set_on_event(
        ep,
        [](const zapi_zdp_component__on_event_t *ev, void *ctx) {
            EXPECT_NE(ev->client, nullptr);
            ++*static_cast<int *>(ctx);
        },
        &calls);
    EXPECT_EQ(zapi_zdp_demux_component__on_event(ep), KVO_SUCCESS);
    EXPECT_EQ(calls, 1);
}

TEST_F(Demux, InboundBufferLongerThanAPacketCanBeIsRefused)
{
    // 16385 words make 65540 bytes, more than a 16-bit length can express. Cut to 16 bits the size
    // would read as 4, so it has to be checked before any narrowing.
    std::vector<uint32_t> big(0x10000 / 4 + 1);
    EXPECT_EQ(zapi_zdp_demux__process_inbound_packet_buf(demux, big.data(), big.size() * 4),
              KVO_ERR_INVALIDDATA);
    EXPECT_EQ(zapi_zdp_demux__init(demux, nullptr, 4), KVO_ERR_INVALIDPARAMETER);
}

} // namespace
