// The relay through the domain manager on a real library instance: what leaves goes to a captured
// send, the manager's packets come back through the instance's inbound path. A managed-domain
// device is found by a lookup and brought to ACTIVE by relaying its 0x2004 requests to the
// device simulator.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "../../../brenna_core/lookup/tests/support/zdm_peer.h"
#include "../../src/zr_private.h"
#include "fake_dns_sd.h"
#include "routing.h"
#include "routing_domain.h"
#include "tarvo_device_sim.h"
#include "zdp_opcodes.h"

namespace {

using zdm_peer::Packet;
using zdm_peer::Sent;

// Plays the domain manager for a routing client inside one process, with no event loop. The
// fixture joins a library instance to a fake source that stores outgoing packets in src.sent, and
// manager packets are built by hand and fed into the same instance. In the usual path open()
// starts a lookup, record() answers it, relayed() picks out the relayed requests and answer()
// replies to one. A lookup must be outstanding when record() is called, and answer() needs a
// captured request to reply to. Completions reach the tests through g_done and g_result, which
// on_done sets and SetUp clears.
int g_done = 0;
kvo_error_t g_result = 0;

// Counts calls instead of setting a flag, so a request that completes twice shows up as 2.
void on_done(zr_device_t *, tarvo_request_id_t, kvo_error_t result)
{
    g_done++;
    g_result = result;
}

struct DomainFixture : ::testing::Test {
    void SetUp() override
    {
        g_done = 0;
        g_result = 0;
        // Gives the domain the id bytes 0x40 to 0x4F. record() copies this id into its updates, so
        // they name the domain the source reports.
        for (unsigned i = 0; i < 16; ++i)
            src.current.uuid.data[i] = static_cast<uint8_t>(0x40 + i);
        // The source must report a connection before a device is opened: open() expects a lookup
        // id at once, and without a manager that id stays 0.
        src.state = ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED;
        ASSERT_EQ(zapi_new(&zapi), KVO_SUCCESS);
        const zapi_domain_source_t s = src.source();
        ASSERT_EQ(zapi_set_domain_source(zapi, &s), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_new_zapi(zapi, &devices), KVO_SUCCESS);
        // Kept because record() sends its packets as requests addressed to this component.
        component_id = zapi_component_get_id(zr_devices_get_component(devices));
    }
    // Takes things down in the reverse order of SetUp. The guards cover tests that opened no
    // device and a SetUp that stopped early.
    void TearDown() override
    {
        if (device)
            zr_device_close(device);
        if (devices) {
            EXPECT_EQ(zr_devices_delete(devices), KVO_SUCCESS);
        }
        zapi_delete(zapi);
    }
    // Leaves the device RESOLVING with a lookup id other than 0, which is the state record()
    // relies on. The default name is the one router_record() writes into its records.
    void open(const char *name = "amp-1")
    {
        zr_device_open_t config;
        zr_device_open_config_init(&config, name);
        ASSERT_EQ(zr_device_open_with_config(devices, &config, &device), KVO_SUCCESS);
        ASSERT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_RESOLVING);
        ASSERT_NE(device->domain.lookup_id, 0u);
    }
    // The manager sends one device record for the device's lookup.
    void record(const zdp_domain_lookup_device_t &d)
    {
        Packet p;
        ASSERT_EQ(p.request_to(component_id, ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE, 40), KVO_SUCCESS);
        zdp_domain_device_lookup_update_t u{};
        u.domain_id = src.current.uuid;
        // The id is read at the time of the call, so the update matches the lookup that is running
        // now. Once a record has resolved the device the id is 0.
        u.lookup_id = device->domain.lookup_id;
        // Says that the update carries a record at all. The record has its own device_info_valid,
        // which the tests clear separately.
        u.device_valid = 1;
        u.device = d;
        ASSERT_EQ(zdp_domain_device_lookup_update_payload_write(&p.m, &u), KVO_SUCCESS);
        ASSERT_EQ(p.feed(zapi), KVO_SUCCESS);
    }
    // The captured 0x2004 requests, oldest first.
    std::vector<Sent> relayed(size_t since = 0) const
    {
        // The start index counts all captured packets, not just relayed ones: with 5 captured and
        // since = 3, the packets at 3 and 4 are looked at. Lookup traffic is dropped by its
        // opcode.
        std::vector<Sent> out;
        for (size_t i = since; i < src.sent.size(); ++i) {
            Sent s(src.sent[i]);
            if (s.ok && s.msg.opcode == ZDP_OP_ENCAPSULATED_ZRCP)
                out.push_back(s);
        }
        return out;
    }
    // The manager's answer to a relayed request: a status, or a control packet.
    void answer(const Sent &req, zdp_status_t status, const std::vector<uint8_t> &packet = {})
    {
        // The response is built from the captured request, which is how the client can match it to
        // the slot that is waiting.
        Packet p;
        ASSERT_EQ(p.response_to(req, status), KVO_SUCCESS);
        // An empty packet leaves a response with a status and no payload, the form the transport
        // error tests use.
        if (!packet.empty()) {
            ASSERT_EQ(zdp_domain_write_zrcp_message(&p.m, packet.data(), packet.size()), KVO_SUCCESS);
        }
        ASSERT_EQ(p.feed(zapi), KVO_SUCCESS);
    }

    // Lives in the fixture so that it outlasts the instance: TearDown deletes zapi before the
    // fixture's members are destroyed.
    zdm_peer::Source src;
    zapi_t *zapi = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
    uint16_t component_id = 0;
};

// Builds the record of a device reachable at the given route id and component 3. A null advert
// leaves the router flag and fields zero, which gives a record without router information.
zdp_domain_lookup_device_t router_record(uint32_t route_id, const char *advert,
                                         const std::vector<std::string> &txt)
{
    // Records point at their TXT bytes: each keeps its own, alive for the whole program.
    static std::deque<std::vector<unsigned char>> store;
    // Adding to the end of a deque leaves references to its older elements valid, so records made
    // earlier can still be used while a table of them is being built.
    const std::vector<unsigned char> &bytes = store.emplace_back(fake::txt_bytes(txt));
    zdp_domain_lookup_device_t d{};
    std::strcpy(d.device_name, "amp-1");
    d.device_info_valid = 1;
    d.device_info.domain_addr = {route_id, 3, 0};
    if (advert) {
        d.flags = ZB_DOMAIN_LOOKUP_HAS_ROUTER_RECORD;
        d.router_record.advert_type = advert;
        d.router_record.txt_record = bytes.data();
        d.router_record.txt_record_len = static_cast<uint16_t>(bytes.size());
        d.router_record.port = 4440;
    }
    return d;
}

const std::vector<std::string> kTxt = {"zrcp_vers=2.8.13", "router_vers=4.2.1"};

// Runs without the fixture, since nothing is sent and no manager is needed.
TEST(RoutingDomainRelay, RequestIdsSkipZeroAndStatusesMap)
{
    zapi_t *zapi = nullptr;
    zr_devices_t *devices = nullptr;
    ASSERT_EQ(zapi_new(&zapi), KVO_SUCCESS);
    ASSERT_EQ(zr_devices_new_zapi(zapi, &devices), KVO_SUCCESS);
    routing_domain_t *domain = zr_devices_get_routing_domain(devices);
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(routing_domain_get_max_packet_size(domain), 1380);
    EXPECT_EQ(routing_domain_client_get_zdp_request_id(domain), 1);
    // Ids 2 to 65534 are used up here, after the first call gave 1. The next call gives 65535 and
    // the one after it must pass over 0 and give 1.
    for (unsigned i = 2; i < 65535; ++i)
        routing_domain_client_get_zdp_request_id(domain);
    EXPECT_EQ(routing_domain_client_get_zdp_request_id(domain), 65535);
    EXPECT_EQ(routing_domain_client_get_zdp_request_id(domain), 1);

    // ZDP_STATUS_NOERROR maps to an error as well, so a caller has to check for success before it
    // asks for the mapping.
    const struct {
        zdp_status_t status;
        kvo_error_t result;
    } cases[] = {{ZDP_STATUS_ERROR_UNSUPPORTED_OPCODE, KVO_ERR_INVALIDPARAMETER},
                 {ZDP_STATUS_ERROR_UNSUPPORTED_VERSION, KVO_ERR_INVALIDPARAMETER},
                 {ZDP_STATUS_ERROR_INVALID_FORMAT, KVO_ERR_SYSTEM},
                 {ZDP_STATUS_ERROR_INVALID_DATA, KVO_ERR_INVALIDDATA},
                 {ZDP_STATUS_ERROR_PERMISSION_DENIED, KVO_ERR_POLICY},
                 {ZDP_STATUS_NOERROR, KVO_ERR_SYSTEM},
                 {ZDP_STATUS_ERROR_NOT_READY, KVO_ERR_SYSTEM}};
    for (const auto &c : cases)
        EXPECT_EQ(routing_domain_zdp_status_to_error(c.status), c.result) << c.status;
    EXPECT_EQ(zr_devices_delete(devices), KVO_SUCCESS);
    zapi_delete(zapi);
}

TEST_F(DomainFixture, LookupRecordsThatDoNotCountLeaveTheDeviceResolving)
{
    open();
    // The newest captured packet after open() is the lookup's registration.
    const Sent reg(src.sent.back());
    ASSERT_TRUE(reg.ok);
    EXPECT_EQ(reg.msg.opcode, ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER);

    // Starts as a record that would be accepted and has one field cleared, so that field alone
    // explains why it is ignored.
    zdp_domain_lookup_device_t invalid = router_record(77, "_davoruzi-zrc._udp", kTxt);
    invalid.device_info_valid = 0;
    const struct {
        const char *what;
        zdp_domain_lookup_device_t record;
    } cases[] = {
        {"no device information", invalid},
        {"no router record", router_record(77, nullptr, kTxt)},
        {"another advert type", router_record(77, "_davoruzi-zrc-x._udp", kTxt)},
        {"router TXT without versions", router_record(77, "_davoruzi-zrc._udp", {"txtvers=1"})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // An unchanged id after the record shows that the running lookup was kept, not ended and
        // started again.
        const uint32_t lookup = device->domain.lookup_id;
        record(c.record);
        EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_RESOLVING);
        EXPECT_EQ(device->domain.lookup_id, lookup);
    }

    // Marks the end of the traffic so far, so the search below covers just what the accepted
    // record caused.
    const size_t before = src.sent.size();
    record(router_record(77, "_davoruzi-zrc._udp", kTxt));
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_RESOLVED);
    EXPECT_EQ(device->domain.lookup_id, 0u);
    tarvo_domain_routing_id_t rid{};
    ASSERT_EQ(zr_device_get_domain_routing_id(device, &rid), KVO_SUCCESS);
    EXPECT_EQ(rid.endpoint_id, 77u);
    EXPECT_EQ(rid.component_id, 3);
    bool deregistered = false;
    // Looks through all packets sent since the record, so the test does not depend on where the
    // deregistration comes among them.
    for (size_t i = before; i < src.sent.size(); ++i)
        deregistered = deregistered || Sent(src.sent[i]).msg.opcode == ZDP_OP_DOMAIN_DEVICE_BROWSE_DEREGISTER;
    EXPECT_TRUE(deregistered);
}

TEST_F(DomainFixture, RecordWithoutRouteIdIsAnError)
{
    open();
    // Route id 0 counts as no route. Unlike the incomplete records of the test above, which are
    // passed over, this one ends in ERROR, with no action text.
    record(router_record(0, "_davoruzi-zrc._udp", kTxt));
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ERROR);
    EXPECT_EQ(zr_device_get_error_state_error(device), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(zr_device_get_error_state_action(device), nullptr);
}

TEST_F(DomainFixture, RefusedLookupIsALookupFailure)
{
    open();
    const Sent reg(src.sent.back());
    Packet denied;
    // The refusal answers the registration itself, not a relayed request. The status turns into
    // KVO_ERR_POLICY, as in the mapping table above.
    ASSERT_EQ(denied.response_to(reg, ZDP_STATUS_ERROR_PERMISSION_DENIED), KVO_SUCCESS);
    ASSERT_EQ(denied.feed(zapi), KVO_SUCCESS);
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ERROR);
    EXPECT_EQ(zr_device_get_error_state_error(device), KVO_ERR_POLICY);
    EXPECT_STREQ(zr_device_get_error_state_action(device), "Lookup Failure");
}

TEST_F(DomainFixture, LookupWaitsForTheManager)
{
    src.state = ZAPI_CORE_ZDM_CONNECTION_STATE__DISCONNECTED;
    // The source's state is changed first and the instance told afterwards, here and at both later
    // changes.
    zapi_on_zdm_connection_changed(zapi);
    // Opens the device without open(), which would insist on a lookup id that cannot exist while
    // the manager is away.
    zr_device_open_t config;
    zr_device_open_config_init(&config, "amp-1");
    ASSERT_EQ(zr_device_open_with_config(devices, &config, &device), KVO_SUCCESS);
    EXPECT_EQ(device->domain.lookup_id, 0u);
    src.state = ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED;
    zapi_on_zdm_connection_changed(zapi);
    EXPECT_NE(device->domain.lookup_id, 0u);
    // Losing the manager drops the lookup but is no error for the device: it stays RESOLVING.
    src.state = ZAPI_CORE_ZDM_CONNECTION_STATE__DISCONNECTED;
    zapi_on_zdm_connection_changed(zapi);
    EXPECT_EQ(device->domain.lookup_id, 0u);
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_RESOLVING);
}

TEST_F(DomainFixture, TransportErrorsCompleteTheirRequest)
{
    // Opening by route id needs no lookup, so the device is RESOLVED at once and its requests go
    // to component 0.
    ASSERT_EQ(zr_device_open_domain_id(devices, 91, &device), KVO_SUCCESS);
    ASSERT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_RESOLVED);
    ASSERT_EQ(zr_device_ping(device, on_done, nullptr), KVO_SUCCESS);
    auto sent = relayed();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].r.to.route_id, 91u);
    EXPECT_EQ(sent[0].r.to.component_id, 0);
    EXPECT_NE(sent[0].request_id(), 0);

    // The status completes the request once; the same answer again finds no slot.
    answer(sent[0], ZDP_STATUS_ERROR_PERMISSION_DENIED);
    EXPECT_EQ(g_done, 1);
    EXPECT_EQ(g_result, KVO_ERR_POLICY);
    answer(sent[0], ZDP_STATUS_ERROR_PERMISSION_DENIED);
    EXPECT_EQ(g_done, 1);
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
}

// A late transport error for a relayed request that was cancelled finds no request: not the one
// that took its slot since (here one to the local engine), and no request carries id 0.
TEST_F(DomainFixture, LateTransportErrorCompletesNoOtherRequest)
{
    // With a limit of one request the next ping has to reuse the cancelled one's slot, which the
    // equal ids below confirm.
    ASSERT_EQ(zr_devices_set_request_limit(devices, 1), KVO_SUCCESS);
    ASSERT_EQ(zr_device_open_domain_id(devices, 91, &device), KVO_SUCCESS);
    tarvo_request_id_t relayed_id = nullptr;
    ASSERT_EQ(zr_device_ping(device, on_done, &relayed_id), KVO_SUCCESS);
    const auto sent = relayed();
    ASSERT_EQ(sent.size(), 1u);
    // Cancelling does not run the callback: g_done is still expected to be 0 at the end.
    ASSERT_EQ(zr_device_cancel_request(device, relayed_id), KVO_SUCCESS);

    zr_device_t *local = nullptr;
    ASSERT_EQ(zr_device_open_local_on_port(devices, 9, &local), KVO_SUCCESS);
    tarvo_request_id_t local_id = nullptr;
    ASSERT_EQ(zr_device_ping(local, on_done, &local_id), KVO_SUCCESS);
    ASSERT_EQ(local_id, relayed_id) << "the one slot is taken again";
    EXPECT_EQ(relayed().size(), 1u) << "the local engine is reached over its socket";

    answer(sent[0], ZDP_STATUS_ERROR_PERMISSION_DENIED);
    // The manager's transport error naming request id 0.
    Packet zero;
    // Assembled step by step because answer() can reply only to a captured request, and none has
    // id 0.
    ASSERT_EQ(zdp_domain_packet_header_init_response(&zero.w, zero.buf, sizeof zero.buf, 0, &sent[0].r.exts),
              KVO_SUCCESS);
    zero.buf[8 + 2 + 3] = 7;
    ASSERT_EQ(zdp_packet_allocate_response(&zero.w, &zero.m, ZDP_OP_ENCAPSULATED_ZRCP, 0,
                                           ZDP_STATUS_ERROR_PERMISSION_DENIED, 0),
              KVO_SUCCESS);
    ASSERT_EQ(zero.feed(zapi), KVO_SUCCESS);

    EXPECT_EQ(g_done, 0) << "completed with " << g_result;
    EXPECT_TRUE(zr_device_is_request_active(local, local_id));
    // TearDown closes just the fixture's own device, so this second one is closed here, before the
    // devices object is deleted.
    zr_device_close(local);
}

// Relays each captured 0x2004 request to the simulated device over UDP and feeds its answer back.
TEST_F(DomainFixture, ManagedDeviceBecomesActiveThroughTheRelay)
{
    if (std::getenv("TARVO_EMULATED"))
        GTEST_SKIP() << "the device simulator does not run under user-mode emulation";
    std::string err;
    auto sim = tarvo_sim::DeviceSim::start(R"({"devices": [{"name": "amp-1"}]})", &err);
    ASSERT_TRUE(sim) << err;
    const tarvo_sim::SimDevice *d = sim->device("amp-1");
    ASSERT_NE(d, nullptr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(d->port);
    to.sin_addr.s_addr = inet_addr(d->addr.c_str());
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);

    open();
    record(router_record(77, "_davoruzi-zrc._udp", kTxt));
    ASSERT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_RESOLVED);
    ASSERT_EQ(zr_device_query_capabilities(device, on_done, nullptr), KVO_SUCCESS);
    size_t seen = 0;
    // The limit of 20 rounds stops the test if the query never ends. No event loop is needed, as
    // each answer makes the client send its next request.
    for (int step = 0; step < 20 && !g_done; ++step) {
        auto sent = relayed(seen);
        ASSERT_EQ(sent.size(), 1u) << "one request at a time on the query's slot";
        // Taken before answer() runs, because the next request is captured inside that call. Taken
        // afterwards, it would skip that request.
        seen = src.sent.size();
        EXPECT_EQ(sent[0].r.to.route_id, 77u);
        EXPECT_EQ(sent[0].r.to.component_id, 3);
        uint16_t request_id = 0, len = 0;
        const uint8_t *data = nullptr;
        ASSERT_EQ(zdp_domain_read_zrcp_request(&sent[0].msg, &request_id, &data, &len), KVO_SUCCESS);
        EXPECT_LE(len, 1380);
        ASSERT_EQ(sendto(s, data, len, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), len);
        // Waits up to 3 seconds for the reply, so a silent simulator fails the test instead of
        // blocking recv() for good.
        pollfd p{s, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 3000), 1);
        std::vector<uint8_t> reply(1500);
        const ssize_t n = recv(s, reply.data(), reply.size(), 0);
        ASSERT_GT(n, 0);
        // Cut to the received size, since answer() passes on the whole vector as the control
        // packet.
        reply.resize(static_cast<size_t>(n));
        answer(sent[0], ZDP_STATUS_NOERROR, reply);
    }
    close(s);
    EXPECT_EQ(g_done, 1);
    EXPECT_EQ(g_result, KVO_SUCCESS);
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
    EXPECT_STREQ(zr_device_get_name(device), "amp-1");
}

} // namespace
