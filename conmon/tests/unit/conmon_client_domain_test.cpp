// The conmon client in a managed domain: control messages to devices by name through lookups,
// the manager's answers and status tables, monitoring messages and subscription status from the
// manager, the set-domain announcement, and what happens to waiting requests when the domain or
// the manager connection changes. A real instance and demultiplexer; a test domain source
// captures what is sent and the manager's packets are fed back.

#include "../../src/conmon_client_private.h"
#include "conmon_client.h"

#include "../../../brenna_core/lookup/tests/support/zdm_peer.h"
#include "zdp_domain_conmon.h"

#include <gtest/gtest.h>

#include "kvo_utime_math.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

using zdm_peer::Packet;
using zdm_peer::Sent;

struct Result {
    conmon_client_request_id_t id;
    kvo_error_t result;
};
// Results are kept in the order in which they were reported, which several tests rely on. The list
// is global because the callback is a plain function; the fixture empties it for each test.
std::vector<Result> g_results;

void on_result(conmon_client_t *, conmon_client_request_id_t id, kvo_error_t result)
{
    g_results.push_back({id, result});
}

struct Delivered {
    conmon_channel_type_t type;
    std::string source;
    std::vector<uint8_t> body; // 32 bytes of the body area, to see what lies past the length
    uint16_t body_size;
};
std::vector<Delivered> g_delivered;

void on_monitoring(conmon_client_t *client, conmon_channel_type_t type, conmon_channel_direction_t,
                   const conmon_message_head_t *head, const conmon_message_body_t *body)
{
    // The device name has to be asked for here, inside the handler, as the client forgets it once
    // the handler returns. Head and body are copied for the same reason: the checks run later. An
    // unknown source is recorded as an empty string.
    conmon_instance_id_t id{};
    conmon_message_head_get_instance_id(head, &id);
    const char *name = conmon_client_device_name_for_instance_id(client, &id);
    g_delivered.push_back({type, name ? name : "", std::vector<uint8_t>(body->data, body->data + 32),
                           conmon_message_head_get_body_size(head)});
}

// Fills all 16 bytes with one value. The tests use 0x42 for the managed domain, 0xFF for ad hoc,
// and 0 for what the manager is told in the ad hoc case.
tarvo_domain_uuid_t uuid_of(uint8_t v)
{
    tarvo_domain_uuid_t u;
    std::memset(u.data, v, sizeof u.data);
    return u;
}

// A conmon message: head (vendor class, size, instance 0102030405060708/0009) and body.
std::vector<uint8_t> conmon_bytes(const std::vector<uint8_t> &body, uint16_t declared_size = 0)
{
    std::vector<uint8_t> m(24, 0);
    m.reserve(24 + body.size());
    m[0] = m[1] = 0xFF;
    // A declared size of 0 means the real one. Other values let the head disagree with the data: 6
    // body bytes and a declared 40 make a message of 30 bytes that claims 40.
    const uint16_t size = declared_size ? declared_size : uint16_t(24 + body.size());
    m[2] = uint8_t(size >> 8);
    m[3] = uint8_t(size);
    m[7] = 9;
    for (int i = 0; i < 8; ++i)
        m[8 + i] = uint8_t(i + 1);
    // The vendor id fills offsets 16 to 23, the last eight bytes of the head, so the body starts
    // at 24.
    std::memcpy(&m[16], "Morvessa", 8);
    std::copy(body.begin(), body.end(), std::back_inserter(m));
    return m;
}

struct ConmonDomain : ::testing::Test {
    ConmonDomain()
    {
        g_results.clear();
        g_delivered.clear();
        EXPECT_EQ(zapi_new(&zapi), KVO_SUCCESS);
        const zapi_domain_source_t s = src.source();
        EXPECT_EQ(zapi_set_domain_source(zapi, &s), KVO_SUCCESS);
        // The source's fields are set first and zapi is told afterwards; the tests follow the same
        // order for each later change. Both steps are done before a client exists, so a client
        // made by make() starts out connected and in domain 0x42.
        src.current.uuid = uuid_of(0x42);
        src.state = ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED;
        zapi_on_zdm_connection_changed(zapi);
        zapi_on_active_domain_changed(zapi);
        config = conmon_client_config_new("test");
    }
    ~ConmonDomain() override
    {
        // The client uses zapi and is deleted before it. It is null when the test never got as far
        // as creating one.
        if (client)
            conmon_client_delete(client);
        conmon_client_config_delete(config);
        zapi_delete(zapi);
    }

    // Creating the client is kept out of the constructor so that a test can change the
    // configuration first. What was sent during creation is forgotten at the end, and the counts
    // in the tests start from zero.
    void make()
    {
        ASSERT_EQ(conmon_client_new_zapi(zapi, config, &client), KVO_SUCCESS);
        ASSERT_EQ(conmon_client_pre_connect(client), KVO_SUCCESS); // the handle table
        src.sent.clear();
    }

    uint16_t component_id() const { return zapi_component_get_id(client->component.component); }

    // Decodes the captured packets and returns those with this opcode, in the order they were
    // sent; packets that do not decode are left out. Nothing is consumed, so counts keep growing
    // until a test clears src.sent.
    std::vector<Sent> sent_with(uint16_t opcode) const
    {
        std::vector<Sent> out;
        for (const auto &b : src.sent) {
            Sent s(b);
            if (s.ok && s.msg.opcode == opcode)
                out.push_back(s);
        }
        return out;
    }

    // With report set to false no callback is passed, so the message leaves no entry in g_results.
    // A null timeout selects the client's default.
    kvo_error_t control(const char *device, const std::vector<uint8_t> &body, bool report = true,
                        const kvo_utime_t *timeout = nullptr)
    {
        return conmon_client_send_control_message(client, report ? on_result : nullptr, nullptr, device,
                                                  0xFFFF, CONMON_VENDOR_ID_MORVESSA, body.data(), body.size(),
                                                  timeout);
    }

    // The client picks the lookup id when it registers, and the manager's updates have to name the
    // same id. It is therefore read out of the captured registration and not assumed.
    zdp_domain_lookup_id_t lookup_id_of(const Sent &reg) const
    {
        zdp_domain_device_lookup_query_t q{};
        EXPECT_EQ(zdp_domain_device_lookup_query_register_payload_read(&reg.msg, &q), KVO_SUCCESS);
        return q.lookup_id;
    }

    // The manager's record for a device, routed at `route`.
    kvo_error_t device_record(zdp_domain_lookup_id_t id, const char *name, uint32_t route)
    {
        Packet p;
        EXPECT_EQ(p.request_to(component_id(), ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE, 3), KVO_SUCCESS);
        // The zeroed update leaves lookup_complete at 0: the device is reported while the lookup
        // itself stays open.
        zdp_domain_device_lookup_update_t u{};
        u.lookup_id = id;
        u.device_valid = 1;
        std::strcpy(u.device.device_name, name);
        u.device.device_info_valid = 1;
        u.device.device_info.domain_addr = {route, 1, 0};
        EXPECT_EQ(zdp_domain_device_lookup_update_payload_write(&p.m, &u), KVO_SUCCESS);
        return p.feed(zapi);
    }

    // The answer is built from the captured request, so it belongs to that request whatever was
    // sent after it. This lets a test answer out of order.
    kvo_error_t respond(const Sent &req, zdp_status_t status)
    {
        Packet p;
        EXPECT_EQ(p.response_to(req, status), KVO_SUCCESS);
        return p.feed(zapi);
    }

    // A monitoring message from the manager: an event (response, request id 0) or a request.
    kvo_error_t monitoring(const std::vector<uint8_t> &message, uint16_t channel_type, const char *source,
                           uint16_t request_id = 0, bool as_request = false)
    {
        Packet p;
        // Each step runs only if the one before it succeeded, so e keeps the first failure and the
        // single check at the end reports it.
        kvo_error_t e = as_request
                            ? zdp_domain_packet_header_init(&p.w, p.buf, sizeof p.buf, 0)
                            : zdp_domain_packet_header_init_response(&p.w, p.buf, sizeof p.buf, 0, nullptr);
        const zdp_domain_routing_address_t to{7, component_id(), 0};
        const zdp_domain_routing_address_t from{ZDP_DOMAIN_ROUTING_ADDR__ZDM, 0, 0};
        if (e == KVO_SUCCESS)
            e = zdp_packet_write_add_destination_with_source(&p.w, &to, &from);
        if (e == KVO_SUCCESS)
            e = as_request ? zdp_packet_allocate_request_head(
                                 &p.w, &p.m, ZDP_OP_ENCAPSULATED_CONMON_MONITORING, request_id)
                           : zdp_packet_allocate_response(&p.w, &p.m, ZDP_OP_ENCAPSULATED_CONMON_MONITORING,
                                                          request_id, 0, 0);
        // The message is split at 24 into head and body. It must have at least 24 bytes, as the
        // body length would wrap around otherwise; conmon_bytes() always supplies a full head.
        if (e == KVO_SUCCESS)
            e = zdp_domain_write_conmon_monitoring_payload(&p.m, channel_type, source, message.data(), 24,
                                                           message.data() + 24, message.size() - 24);
        EXPECT_EQ(e, KVO_SUCCESS);
        return p.feed(zapi);
    }

    // Turns the loop for the whole time and does not stop early. That makes it suited both to
    // letting queued work go out and to showing that nothing more happens.
    void run_for(std::chrono::milliseconds d)
    {
        const auto end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) {
            const kvo_utime_t wait{0, 20000};
            kvo_event_loop_process(zapi_get_env(zapi)->events, &wait, nullptr);
        }
    }

    zdm_peer::Source src;
    zapi_t *zapi = nullptr;
    conmon_client_config_t *config = nullptr;
    conmon_client_t *client = nullptr;
};

TEST_F(ConmonDomain, ControlMessagesWaitForTheirDeviceAndGoOutInOrder)
{
    make();
    // The first body byte differs between the two messages, so that their order can be recognised
    // after sending. Both must wait, as the device's route is not known yet.
    ASSERT_EQ(control("amp", {1, 1, 1, 1, 1, 1, 1, 1}), KVO_SUCCESS);
    ASSERT_EQ(control("AMP", {2, 2, 2, 2, 2, 2, 2, 2}), KVO_SUCCESS) << "the same lookup, any case";
    const auto regs = sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER);
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_TRUE(sent_with(ZDP_OP_ENCAPSULATED_CONMON_CONTROL).empty());
    EXPECT_EQ(conmon_client_requests_pending(client), 2u);

    ASSERT_EQ(device_record(lookup_id_of(regs[0]), "amp", 0x77), KVO_SUCCESS);
    run_for(std::chrono::milliseconds(50));
    const auto sent = sent_with(ZDP_OP_ENCAPSULATED_CONMON_CONTROL);
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sent[i].r.to.route_id, 0x77u);
        EXPECT_EQ(sent[i].r.to.component_id, 0u);
        zdp_domain_conmon_message_data_t d{};
        ASSERT_EQ(zdp_domain_read_conmon_control_request(&sent[i].msg, nullptr, &d), KVO_SUCCESS);
        // 24 bytes of head and 8 of body make 32, and offset 24 is the first body byte: 1 in the
        // first message, 2 in the second.
        ASSERT_EQ(d.message.len, 32u);
        EXPECT_EQ(d.message.buf[24], i + 1) << "queued order";
    }

    // Answers map through the response table; a third message to the known device goes at once.
    ASSERT_EQ(respond(sent[1], ZDP_STATUS_ERROR_PERMISSION_DENIED), KVO_SUCCESS);
    ASSERT_EQ(respond(sent[0], ZDP_STATUS_NOERROR), KVO_SUCCESS);
    ASSERT_EQ(g_results.size(), 2u);
    EXPECT_EQ(g_results[0].result, KVO_ERR_POLICY);
    EXPECT_EQ(g_results[1].result, KVO_SUCCESS);
    src.sent.clear();
    ASSERT_EQ(control("amp", {3, 3, 3, 3, 3, 3, 3, 3}), KVO_SUCCESS);
    // No loop turn lies between the call and this check: with the route known, the message leaves
    // during the call itself, and no new lookup is registered.
    EXPECT_EQ(sent_with(ZDP_OP_ENCAPSULATED_CONMON_CONTROL).size(), 1u);
    EXPECT_TRUE(sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER).empty());
}

TEST_F(ConmonDomain, ResponseAndLookupCloseStatusTables)
{
    make();
    // This message only serves to get amp resolved, so that the messages in the loop below go out
    // at once. It asks for no report and so adds nothing to g_results.
    ASSERT_EQ(control("amp", {0, 0, 0, 0, 0, 0, 0, 0}, false), KVO_SUCCESS);
    ASSERT_EQ(device_record(lookup_id_of(sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER)[0]), "amp", 5),
              KVO_SUCCESS);
    run_for(std::chrono::milliseconds(20));
    // For each status the manager can give here, response is the result of a control message
    // answered with it, and refusal is the result of a message whose lookup was refused with it.
    // Status 2, for example, gives NOTSUPPORTED in the first case and INVALIDPARAMETER in the
    // second.
    const struct {
        zdp_status_t status;
        kvo_error_t response, refusal;
    } table[] = {
        {0, KVO_SUCCESS, KVO_ERR_NOTFOUND}, // status 0 closes nothing: see below
        {1, KVO_ERR_FAULT, KVO_ERR_SYSTEM},
        {2, KVO_ERR_NOTSUPPORTED, KVO_ERR_INVALIDPARAMETER},
        {3, KVO_ERR_VERSION, KVO_ERR_INVALIDPARAMETER},
        {4, KVO_ERR_INVALIDDATA, KVO_ERR_SYSTEM},
        {5, KVO_ERR_INVALIDDATA, KVO_ERR_INVALIDDATA},
        {6, KVO_ERR_POLICY, KVO_ERR_POLICY},
        {7, KVO_ERR_FAULT, KVO_ERR_SYSTEM},
        {8, KVO_ERR_FAULT, KVO_ERR_SYSTEM},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.status);
        g_results.clear();
        src.sent.clear();
        ASSERT_EQ(control("amp", {0, 0, 0, 0, 0, 0, 0, 0}), KVO_SUCCESS);
        // The captures were cleared for this row, so entry 0 is this row's message. If nothing was
        // sent, at() throws and the test fails instead of reading past the end.
        ASSERT_EQ(respond(sent_with(ZDP_OP_ENCAPSULATED_CONMON_CONTROL).at(0), c.status), KVO_SUCCESS);
        ASSERT_EQ(g_results.size(), 1u);
        EXPECT_EQ(g_results[0].result, c.response);
        if (c.status == 0)
            continue;
        // A lookup the manager refuses completes its waiting messages with the lookup table.
        g_results.clear();
        // A new name for each status, dev1 to dev8, makes the client register a fresh lookup each
        // time; amp is already resolved and would not register one.
        const std::string name = "dev" + std::to_string(c.status);
        ASSERT_EQ(control(name.c_str(), {0, 0, 0, 0, 0, 0, 0, 0}), KVO_SUCCESS);
        ASSERT_EQ(respond(sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER).at(0), c.status), KVO_SUCCESS);
        ASSERT_EQ(g_results.size(), 1u);
        EXPECT_EQ(g_results[0].result, c.refusal);
    }
    // A lookup the manager completes without the device: NOTFOUND.
    g_results.clear();
    src.sent.clear();
    ASSERT_EQ(control("ghost", {0, 0, 0, 0, 0, 0, 0, 0}), KVO_SUCCESS);
    Packet p;
    ASSERT_EQ(p.request_to(component_id(), ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE, 9), KVO_SUCCESS);
    zdp_domain_device_lookup_update_t u{};
    // device_valid stays 0 from the initialisation, so this update ends the lookup without having
    // named a device.
    u.lookup_id = lookup_id_of(sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER).at(0));
    u.lookup_complete = 1;
    ASSERT_EQ(zdp_domain_device_lookup_update_payload_write(&p.m, &u), KVO_SUCCESS);
    ASSERT_EQ(p.feed(zapi), KVO_SUCCESS);
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].result, KVO_ERR_NOTFOUND);
    EXPECT_EQ(conmon_client_requests_pending(client), 0u);
}

TEST_F(ConmonDomain, AnUnresolvedDeviceTimesOutWithoutAnyOtherActivity)
{
    make();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(control("ghost", {0, 0, 0, 0, 0, 0, 0, 0}), KVO_SUCCESS);
    // 300000 microseconds, or 300 ms. Both messages wait for the same name, but each has its own
    // time-out.
    const kvo_utime_t short_wait{0, 300000};
    ASSERT_EQ(control("ghost", {0, 0, 0, 0, 0, 0, 0, 0}, true, &short_wait), KVO_SUCCESS);
    while (g_results.size() < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(4))
        run_for(std::chrono::milliseconds(20));
    ASSERT_EQ(g_results.size(), 2u);
    EXPECT_EQ(g_results[0].result, KVO_ERR_NOTFOUND);
    EXPECT_EQ(g_results[1].result, KVO_ERR_NOTFOUND);
    // The loop above ends when both results are in, so the elapsed time is that of the longer,
    // default time-out: about two seconds. The lower bound also shows that the short time-out does
    // not complete the other message with it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(conmon_client_requests_pending(client), 0u);
}

// A lookup time-out of "never" (the largest time) saturates instead of overflowing: that message
// waits for its device, and a shorter one beside it still times out.
TEST_F(ConmonDomain, ANeverTimeOutWaitsForTheDevice)
{
    make();
    const kvo_utime_t never{KVO_UTIME__SEC_MAX, 999999}, short_wait{0, 200000};
    // Two different names give two lookups, so the time-out of one cannot be mistaken for the end
    // of the other.
    ASSERT_EQ(control("ghost", {0, 0, 0, 0, 0, 0, 0, 0}, true, &never), KVO_SUCCESS);
    ASSERT_EQ(control("phantom", {0, 0, 0, 0, 0, 0, 0, 0}, true, &short_wait), KVO_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    while (g_results.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        run_for(std::chrono::milliseconds(20));
    // The extra 300 ms give the waiting message a chance to complete wrongly before the count is
    // taken. The one request still pending is the message for ghost.
    run_for(std::chrono::milliseconds(300));
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].result, KVO_ERR_NOTFOUND);
    EXPECT_EQ(conmon_client_requests_pending(client), 1u);
}

TEST_F(ConmonDomain, MonitoringMessagesFromTheManagerAreCheckedAndDelivered)
{
    make();
    ASSERT_EQ(conmon_client_register_monitoring_messages(client, nullptr, nullptr, CONMON_CHANNEL_TYPE_STATUS,
                                                         CONMON_CHANNEL_DIRECTION_RX, on_monitoring),
              KVO_SUCCESS);
    EXPECT_EQ(sent_with(ZDP_OP_DOMAIN_CONMON_REGISTER).size(), 1u);

    // An event: the source's name is known while the handler runs, and only then.
    const std::vector<uint8_t> long_body(16, 0xAA);
    ASSERT_EQ(monitoring(conmon_bytes(long_body), CONMON_CHANNEL_TYPE_STATUS, "amp"), KVO_SUCCESS);
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].source, "amp");
    EXPECT_EQ(g_delivered[0].body_size, 16u);
    const conmon_instance_id_t amp{{{1, 2, 3, 4, 5, 6, 7, 8}}, 9};
    // The same instance id that gave amp inside the handler gives null once the handler has
    // returned.
    EXPECT_EQ(conmon_client_device_name_for_instance_id(client, &amp), nullptr);

    // Messages that are not whole reach nobody.
    const struct {
        const char *what;
        std::vector<uint8_t> message;
        uint16_t channel_type;
    } bad[] = {
        {"30 bytes saying 40", conmon_bytes(std::vector<uint8_t>(6, 1), 40), CONMON_CHANNEL_TYPE_STATUS},
        {"size above one datagram", conmon_bytes(std::vector<uint8_t>(6, 1), 2000),
         CONMON_CHANNEL_TYPE_STATUS},
        {"size below a head", conmon_bytes(std::vector<uint8_t>(6, 1), 10), CONMON_CHANNEL_TYPE_STATUS},
        {"channel type 9", conmon_bytes({}), 9},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(monitoring(c.message, c.channel_type, "amp"), KVO_SUCCESS);
    }
    EXPECT_EQ(g_delivered.size(), 1u);

    // A request with an id is answered with status 0; the body past a shorter message reads zero.
    src.sent.clear();
    ASSERT_EQ(monitoring(conmon_bytes({7, 7}), CONMON_CHANNEL_TYPE_STATUS, nullptr, 5, true), KVO_SUCCESS);
    ASSERT_EQ(g_delivered.size(), 2u);
    EXPECT_EQ(g_delivered[1].body[0], 7);
    // The message before this one had 16 body bytes of 0xAA, and this one has two. Offset 2 would
    // read 0xAA if the buffer were reused without clearing.
    EXPECT_EQ(g_delivered[1].body[2], 0) << "no bytes of the earlier message";
    EXPECT_EQ(g_delivered[1].source, "");
    const auto answers = sent_with(ZDP_OP_ENCAPSULATED_CONMON_MONITORING);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].r.dir, ZDP_PACKET_HEADER_FLAG_DIRECTION_RESPONSE);
    EXPECT_EQ(answers[0].request_id(), 5u);
    EXPECT_EQ(answers[0].status(), 0u);
}

TEST_F(ConmonDomain, SubscriptionStatusFromTheManagerFillsTheRxTable)
{
    make();
    zdp_domain_conmon_subscription_data_t d{};
    d.subscription_id = 3;
    d.channel_type = CONMON_CHANNEL_TYPE_STATUS;
    d.device_name = "amp";
    d.instance_id = {{{1, 2, 3, 4, 5, 6, 7, 8}}, 9};
    // This is 17 in decimal, and the value must come back from the subscription unchanged.
    d.status = 0x11;
    Packet p;
    ASSERT_EQ(p.request_to(component_id(), ZDP_OP_DOMAIN_CONMON_SUBSCRIPTION_STATUS, 12), KVO_SUCCESS);
    ASSERT_EQ(zdp_domain_write_conmon_subscription_payload(&p.m, &d), KVO_SUCCESS);
    ASSERT_EQ(p.feed(zapi), KVO_SUCCESS);
    const conmon_client_subscription_t *sub =
        conmon_client_get_subscription(client, CONMON_CHANNEL_TYPE_STATUS, "amp");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(conmon_client_subscription_get_rxstatus(sub), 0x11);
    EXPECT_EQ(conmon_client_subscription_get_instance_id(sub)->process_id, 9);

    // An unreadable one is still answered with status 0.
    Packet broken;
    // The packet has a valid head but no payload is written, so there is nothing to read a
    // subscription from.
    ASSERT_EQ(broken.request_to(component_id(), ZDP_OP_DOMAIN_CONMON_SUBSCRIPTION_STATUS, 13), KVO_SUCCESS);
    ASSERT_EQ(broken.feed(zapi), KVO_SUCCESS);
    const auto answers = sent_with(ZDP_OP_DOMAIN_CONMON_SUBSCRIPTION_STATUS);
    // One answer for each request, the readable and the broken one, told apart by the ids 12 and
    // 13 they repeat.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].request_id(), 12u);
    EXPECT_EQ(answers[1].request_id(), 13u);
    EXPECT_EQ(answers[1].status(), 0u);
    EXPECT_EQ(answers[1].r.to.route_id, ZDP_DOMAIN_ROUTING_ADDR__ZDM) << "back to the sender";
}

TEST_F(ConmonDomain, VendorBroadcastWithoutAnAddressSendsNothing)
{
    // The configuration is read when the client is created, so this has to come before make().
    ASSERT_EQ(conmon_client_config_set_vendor_broadcast_channel_enabled(config, 1), KVO_SUCCESS);
    make();
    EXPECT_EQ(conmon_client_register_monitoring_messages(client, on_result, nullptr,
                                                         CONMON_CHANNEL_TYPE_VENDOR_BROADCAST,
                                                         CONMON_CHANNEL_DIRECTION_RX, on_monitoring),
              KVO_ERR_NOTSUPPORTED);
    EXPECT_TRUE(src.sent.empty());
    // The refusal is the return value itself. The request keeps no handle, although a callback was
    // given.
    EXPECT_EQ(conmon_client_requests_pending(client), 0u);
}

TEST_F(ConmonDomain, DomainChangesAnnounceTheDomainAndDropWaitingWork)
{
    make();
    // The two requests are in different states: this one is queued until amp is resolved, while
    // the monitoring message below has been sent and waits for its answer. The domain change
    // treats them differently.
    ASSERT_EQ(control("amp", {0, 0, 0, 0, 0, 0, 0, 0}), KVO_SUCCESS);
    ASSERT_EQ(conmon_client_send_monitoring_message(client, on_result, nullptr, CONMON_CHANNEL_TYPE_BROADCAST,
                                                    0xFFFF, CONMON_VENDOR_ID_MORVESSA, "\0\0\0\0\0\0\0\0", 8),
              KVO_SUCCESS);
    EXPECT_EQ(conmon_client_requests_pending(client), 2u);
    src.sent.clear();

    // To ad hoc: the queued message completes NOTFOUND, the waiting one is dropped silently, and
    // the manager hears 16 zero bytes.
    src.current.uuid = uuid_of(0xFF);
    zapi_on_active_domain_changed(zapi);
    // The loop is not turned here, so the result must be reported while the change is being
    // announced.
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].result, KVO_ERR_NOTFOUND);
    EXPECT_EQ(conmon_client_requests_pending(client), 0u);
    auto announce = sent_with(ZDP_OP_DOMAIN_CONMON_SET_DOMAIN_ID);
    ASSERT_EQ(announce.size(), 1u);
    tarvo_domain_uuid_t said{};
    ASSERT_EQ(zdp_domain_read_conmon_set_domain_payload_request(&announce[0].msg, nullptr, &said),
              KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_uuid_cmp(said, uuid_of(0)), 0);

    src.current.uuid = uuid_of(0x42);
    zapi_on_active_domain_changed(zapi);
    announce = sent_with(ZDP_OP_DOMAIN_CONMON_SET_DOMAIN_ID);
    // The captures were not cleared since the first change, so the second announcement is entry 1.
    ASSERT_EQ(announce.size(), 2u);
    ASSERT_EQ(zdp_domain_read_conmon_set_domain_payload_request(&announce[1].msg, nullptr, &said),
              KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_uuid_cmp(said, uuid_of(0x42)), 0);
}

TEST_F(ConmonDomain, HandlesAreTakenOnlyForReportsAndFreedWhenTheManagerGoes)
{
    make();
    // Without a callback there is nothing to report, so a message takes no handle. A thousand of
    // them in a row leave none pending, and all of them are still sent.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(conmon_client_send_monitoring_message(client, nullptr, nullptr,
                                                        CONMON_CHANNEL_TYPE_BROADCAST, 0xFFFF,
                                                        CONMON_VENDOR_ID_MORVESSA, "\0\0\0\0\0\0\0\0", 8),
                  KVO_SUCCESS);
    EXPECT_EQ(conmon_client_requests_pending(client), 0u);
    EXPECT_EQ(sent_with(ZDP_OP_ENCAPSULATED_CONMON_MONITORING).size(), 1000u);

    conmon_client_request_id_t id = nullptr;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(conmon_client_send_monitoring_message(client, on_result, &id, CONMON_CHANNEL_TYPE_BROADCAST,
                                                        0xFFFF, CONMON_VENDOR_ID_MORVESSA, "\0\0\0\0\0\0\0\0",
                                                        8),
                  KVO_SUCCESS);
    EXPECT_NE(id, nullptr);
    // A queued control message survives the drop (its lookup registers again later).
    ASSERT_EQ(control("amp", {0, 0, 0, 0, 0, 0, 0, 0}), KVO_SUCCESS);
    // Three monitoring messages that wait for an answer and one control message that waits for its
    // lookup.
    EXPECT_EQ(conmon_client_requests_pending(client), 4u);
    src.state = ZAPI_CORE_ZDM_CONNECTION_STATE__DISCONNECTED;
    zapi_on_zdm_connection_changed(zapi);
    // The three sent messages can no longer be answered and give their handles back without a
    // result. What remains is the queued control message.
    EXPECT_EQ(conmon_client_requests_pending(client), 1u);
    EXPECT_TRUE(g_results.empty());
}

TEST_F(ConmonDomain, AReconnectedManagerGetsEveryLookupAgain)
{
    make();
    ASSERT_EQ(control("amp", {0, 0, 0, 0, 0, 0, 0, 0}, false), KVO_SUCCESS);
    ASSERT_EQ(control("desk", {0, 0, 0, 0, 0, 0, 0, 0}, false), KVO_SUCCESS);
    ASSERT_EQ(sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER).size(), 2u);
    src.state = ZAPI_CORE_ZDM_CONNECTION_STATE__DISCONNECTED;
    zapi_on_zdm_connection_changed(zapi);
    // The lookups are deregistered when the connection drops, but the client keeps them along with
    // their queued messages.
    EXPECT_EQ(sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_DEREGISTER).size(), 2u);
    src.sent.clear();
    src.state = ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED;
    zapi_on_zdm_connection_changed(zapi);
    const auto regs = sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER);
    ASSERT_EQ(regs.size(), 2u);
    zdp_domain_device_lookup_query_t q{};
    // The lookups come back in their first order, amp and then desk, and each has to carry the
    // current domain's id.
    ASSERT_EQ(zdp_domain_device_lookup_query_register_payload_read(&regs[1].msg, &q), KVO_SUCCESS);
    EXPECT_STREQ(q.device_name, "desk");
    EXPECT_EQ(tarvo_domain_uuid_cmp(q.domain_id, uuid_of(0x42)), 0);

    // A cancelled queued message is neither reported nor sent once its device resolves.
    conmon_client_request_id_t id = nullptr;
    ASSERT_EQ(conmon_client_send_control_message(client, on_result, &id, "amp", 0xFFFF,
                                                 CONMON_VENDOR_ID_MORVESSA, "\0\0\0\0\0\0\0\0", 8, nullptr),
              KVO_SUCCESS);
    // Two messages for amp are queued at this point: the unreported one from the start and this
    // one. Cancelling takes out just the one that the id names.
    conmon_client_request_cancel(client, id);
    // The id is taken from the new registration, the one the manager knows after reconnecting.
    ASSERT_EQ(device_record(lookup_id_of(regs[0]), "amp", 0x77), KVO_SUCCESS);
    run_for(std::chrono::milliseconds(30));
    // The loop has turned for 30 ms, enough for a cancelled message to show itself if it were
    // still queued.
    EXPECT_EQ(sent_with(ZDP_OP_ENCAPSULATED_CONMON_CONTROL).size(), 1u) << "only the earlier uncancelled one";
    EXPECT_TRUE(g_results.empty());
}

} // namespace
