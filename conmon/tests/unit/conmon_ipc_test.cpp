// Local IPC codec: writers against the golden datagrams, readers of golden and hostile datagrams.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "conmon.h"
#include "conmon_golden.h"
#include "kvo_byteorder.h"

using namespace conmon_test;

namespace {

// Checks the codec for local IPC datagrams in both directions, and the status maps and log printer
// that go with it. Writers fill a message from fixed inputs and the result is compared byte for
// byte with a stored golden datagram, while the reader, validator and printer tests start from
// those same goldens, intact or with a few bytes overwritten. A change of wire layout therefore
// shows up in several tests at once. The helpers in the unnamed namespace build, patch, compare
// and log messages; the captured log text is the one piece of state the tests share, and each new
// capture resets it.
const uint16_t kLayouts[] = {0x1503, 0x1400, 0x1300, 0x1200, 0x1100, 0x1000};

/* A request head for the response writers. */
conmon_ipc_message_t request(uint16_t version, uint16_t seqnum, uint16_t opcode)
{
    // The response writers take a request and no version argument, so the layout they write has to
    // come from this head. Clearing the message first keeps stack garbage out of the bytes the
    // head does not cover.
    conmon_ipc_message_t req;
    std::memset(&req, 0, sizeof req);
    conmon_ipc_write_head(&req, version, seqnum, opcode, CONMON_IPC_SC_REQUEST);
    return req;
}

// Two lower-case digits per byte, high nibble first, so 0xA5 gives "a5". Comparing text instead of
// vectors makes a failed expectation print both datagrams in a form that can be lined up by eye.
std::string hex(const std::vector<uint8_t> &b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Length counts as well as content: a datagram one byte too long gives two more hex digits and
// fails. The golden's name is added to the failure because many calls share this one expectation.
void expect_golden(const std::string &name, const conmon_ipc_message_t &msg)
{
    EXPECT_EQ(hex(bytes_of(msg)), hex(golden(name))) << name;
}

// Returns a fresh message by value, so a test can patch it without affecting later loads of the
// same golden.
conmon_ipc_message_t golden_msg(const std::string &name)
{
    conmon_ipc_message_t m;
    load(m, golden(name));
    return m;
}

// Stores in host byte order, which is how the IPC fields are laid out; the carried network
// messages are big-endian and need kvo_store_be16 instead. The offset counts from the start of the
// datagram, head included, and memcpy copes with odd offsets. There is no bounds check, so the
// caller must stay inside the buffer.
void set16(conmon_ipc_message_t &m, size_t off, uint16_t v)
{
    std::memcpy(m.data + off, &v, 2);
}

// Collects everything logged through its own log object for as long as it lives. The text is
// static because the callback is a lambda without captures and has no instance to write to; two
// captures alive at once would therefore mix their output.
struct LogCapture {
    kvo_log_t *log = kvo_log_new();
    static std::string text;
    LogCapture()
    {
        // Drops what an earlier capture left behind, so that a search cannot match old output.
        text.clear();
        // Appends instead of assigning, since one printed message may arrive in several calls, and
        // uses the given length so as not to depend on a terminator.
        kvo_log_set_custom_fn(log, [](kvo_log_t *, const char *, kvo_loglevel_t, const char *t, size_t n) {
            text.append(t, n);
        });
        // The printer test logs at debug level; with a higher threshold the callback would see
        // nothing and each search would fail.
        kvo_log_set_threshold(log, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_DEBUG);
    }
    ~LogCapture() { kvo_log_delete(log); }
};
std::string LogCapture::text;

} // namespace

// The message m is reused from one writer to the next, and filled with 0xA5 before some of them,
// so a writer that skips a byte of its datagram leaves old content there and the comparison fails.
// Inputs must stay in step with the stored goldens: changing a sequence number or a name here
// means changing the golden too.
TEST(ConmonIpcWriters, EqualTheGoldenDatagrams)
{
    conmon_ipc_message_t m;
    conmon_networks_t nets = golden_networks();
    conmon_instance_id_t server_id = instance(0x001dc1fffe123456ull, 0x2a);
    tarvo_version_t sv{1, 5, 3};
    conmon_client_subscription_t a = golden_sub_a(), b = golden_sub_b();
    const conmon_client_subscription_t *both[] = {&a, &b};
    // The inputs are the same for each layout, so differences between these goldens come from the
    // version alone: fields a layout lacks are dropped by the writer, not by the caller.
    for (uint16_t v : kLayouts) {
        // Eight bytes hold the four hex digits and the terminator.
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%04x", v);
        conmon_ipc_message_t req = request(v, 0x1234, CONMON_IPC_OP_CONNECT);
        ASSERT_EQ(conmon_ipc_write_connect_response(&m, &req, 0x11, &sv, 77, "board", "example.local",
                                                    &server_id, &nets),
                  KVO_SUCCESS);
        expect_golden(std::string("ipc_connect_resp_") + suffix, m);
        conmon_ipc_write_networks_changed(&m, v, 9, &nets);
        expect_golden(std::string("ipc_networks_changed_") + suffix, m);
        ASSERT_EQ(conmon_ipc_write_subscriptions_changed(&m, v, 11, CONMON_CHANNEL_DIRECTION_RX, 2, both),
                  KVO_SUCCESS);
        expect_golden(std::string("ipc_subscriptions_changed_") + suffix, m);
        req = request(v, 12, CONMON_IPC_OP_SUBSCRIBE);
        conmon_ipc_write_subscribe_response(&m, &req, &a);
        expect_golden(std::string("ipc_subscribe_resp_") + suffix, m);
    }
    // Zero networks: the response must still be well formed when there is no record to append.
    conmon_networks_t none{};
    conmon_ipc_message_t req = request(0x1503, 4, CONMON_IPC_OP_CONNECT);
    conmon_ipc_write_connect_response(&m, &req, 0x11, &sv, 77, "board", "example.local", &server_id, &none);
    expect_golden("ipc_connect_resp_1503_nonets", m);
    // A count of 1 with the two-entry array: the count decides how many records are written, so b
    // must not appear.
    conmon_ipc_write_subscriptions_changed(&m, 0x1503, 13, CONMON_CHANNEL_DIRECTION_TX, 1, both);
    expect_golden("ipc_subscriptions_changed_1503_tx", m);

    for (uint16_t v : {0x1503, 0x1100, 0x1000}) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%04x", v);
        std::string s(suffix);
        // After the sequence number come 1 for register or 0 for deregister, then channel type,
        // direction and port. The same datagram is read back further down as type 2, direction 1,
        // port 8700, while layout 0x1000 has no room for the port and reads back as 0.
        conmon_ipc_write_register_messages_request(&m, v, 5, 1, 2, 1, 8700);
        expect_golden("ipc_register_req_" + s, m);
        conmon_ipc_write_register_messages_request(&m, v, 6, 0, 1, 0, 0);
        expect_golden("ipc_deregister_req_" + s, m);
        conmon_ipc_write_subscribe_request(&m, v, 7, 2, "Device-01", 0);
        expect_golden("ipc_subscribe_req_" + s, m);
        std::memset(&m, 0xA5, sizeof m); /* what the writer leaves unfilled must not leak */
        // A null name is allowed and stands for an empty one; the reader test gets "" back from
        // the 0x1000 form of this datagram.
        conmon_ipc_write_subscribe_request(&m, v, 7, 2, nullptr, 0);
        expect_golden("ipc_subscribe_req_" + s + "_noname", m);
        conmon_ipc_write_unsubscribe_request(&m, v, 8, 1, "Device-02", 4321);
        expect_golden("ipc_unsubscribe_req_" + s, m);
    }
    // The request needs a message of its own, as the response writer reads it while filling m.
    conmon_ipc_message_t reg;
    conmon_ipc_write_register_messages_request(&reg, 0x1503, 5, 1, 2, 1, 8700);
    conmon_ipc_write_register_messages_response(&m, &reg);
    expect_golden("ipc_register_resp_1503", m);
    conmon_ipc_write_register_messages_request(&reg, 0x1000, 5, 1, 2, 1, 0);
    conmon_ipc_write_register_messages_response(&m, &reg);
    expect_golden("ipc_register_resp_1000", m);

    std::vector<uint8_t> q = golden_query();
    // Seconds and microseconds: the printer test shows this value as 5.000250.
    kvo_utime_t timeout{5, 250};
    std::memset(&m, 0xA5, sizeof m);
    ASSERT_EQ(conmon_ipc_write_send_message(&m, 0x1503, 20, 0, &timeout, "Device-01", 0xFFFF,
                                            CONMON_VENDOR_ID_MORVESSA, q.data(),
                                            static_cast<uint16_t>(q.size())),
              KVO_SUCCESS);
    expect_golden("ipc_send_control_1503", m);
    // With neither timeout nor device name the control message is a local one. The sizes alone do
    // not tell the forms apart, so the unused fields must be written in a fixed way.
    conmon_ipc_write_send_message(&m, 0x1503, 21, 0, nullptr, nullptr, 0xFFFF, CONMON_VENDOR_ID_MORVESSA,
                                  q.data(), static_cast<uint16_t>(q.size()));
    expect_golden("ipc_send_control_1503_local", m);
    conmon_ipc_write_send_message(&m, 0x1503, 22, 2, nullptr, nullptr, 0xFFFF, CONMON_VENDOR_ID_MORVESSA,
                                  q.data(), static_cast<uint16_t>(q.size()));
    expect_golden("ipc_send_status_1503", m);
    // The last argument is the flags value. The two monitoring goldens cover flags 1 with channel
    // type 4 and flags 0 with channel type 2.
    conmon_ipc_write_send_monitoring_message_with_flags(&m, 0x1503, 23, 4, 0xFFFF, CONMON_VENDOR_ID_MORVESSA,
                                                        q.data(), static_cast<uint16_t>(q.size()), 1);
    expect_golden("ipc_send_monitoring_zdm_1503", m);
    conmon_ipc_write_send_monitoring_message_with_flags(&m, 0x1503, 24, 2, 0xFFFF, CONMON_VENDOR_ID_MORVESSA,
                                                        q.data(), static_cast<uint16_t>(q.size()), 0);
    expect_golden("ipc_send_monitoring_1503", m);
    conmon_ipc_write_set_tx_metering_enabled_request(&m, 0x1503, 25, 1);
    expect_golden("ipc_tx_metering_enable_1503", m);
    conmon_ipc_write_set_tx_metering_enabled_request(&m, 0x1503, 26, 0);
    expect_golden("ipc_tx_metering_disable_1503", m);
    conmon_ipc_write_head(&m, 0x1503, 27, CONMON_IPC_OP_NULL, CONMON_IPC_SC_REQUEST);
    expect_golden("ipc_null_1503", m);

    // Zeroed, so network_mask stays 0 in both entries. The golden still carries one address for
    // the first and two for the second, which means the writer goes by num_networks and not by the
    // mask.
    conmon_subscription_info_t infos[2] = {};
    infos[0].instance_id = instance(0x001dc1fffe0000a1ull, 0x0101);
    infos[0].addresses.num_networks = 1;
    kvo_inet_aton("169.254.10.5", &infos[0].addresses.addresses[0].host);
    infos[0].addresses.addresses[0].port = 8700;
    infos[1].instance_id = instance(0x001dc1fffe0000a2ull, 0x0102);
    infos[1].addresses.num_networks = 2;
    kvo_inet_aton("169.254.10.6", &infos[1].addresses.addresses[0].host);
    infos[1].addresses.addresses[0].port = 8702;
    kvo_inet_aton("169.254.20.6", &infos[1].addresses.addresses[1].host);
    infos[1].addresses.addresses[1].port = 8703;
    std::memset(&m, 0xA5, sizeof m);
    conmon_ipc_legacy_write_metering_addresses(&m, 0x1503, 28, CONMON_CHANNEL_DIRECTION_TX, 2, infos);
    expect_golden("ipc_legacy_metering_1503", m);

    // Keepalive exists from layout 0x1400 on. The 0x1300 call passes 10 as well, but its golden
    // reads back as 0, so the writer drops the value silently for older peers.
    conmon_ipc_write_connect_request(&m, 0x1503, 1, "my_sample_app", 10);
    expect_golden("ipc_connect_req_1503", m);
    conmon_ipc_write_connect_request(&m, 0x1400, 2, "my_sample_app", 0);
    expect_golden("ipc_connect_req_1400", m);
    conmon_ipc_write_connect_request(&m, 0x1300, 1, "my_sample_app", 10);
    expect_golden("ipc_connect_req_1300", m);
    conmon_ipc_write_connect_request(&m, 0x1000, 3, "x", 0);
    expect_golden("ipc_connect_req_1000", m);
}

// Probes each limit on both sides, so that an off-by-one in either direction is caught.
TEST(ConmonIpcWriters, Refusals)
{
    conmon_ipc_message_t m;
    // One byte more than the largest body. A carried message may be 1472 bytes long, of which 24
    // are its own head, leaving 1448.
    uint8_t body[1449] = {};
    EXPECT_EQ(conmon_ipc_write_send_message(&m, 0x1503, 1, 2, nullptr, nullptr, 0xFFFF, nullptr, body, 1449),
              KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(conmon_ipc_write_send_message(&m, 0x1503, 1, 2, nullptr, nullptr, 0xFFFF, nullptr, body, 1448),
              KVO_SUCCESS);
    // The 36 bytes are the 10-byte IPC head, 2 bytes for the channel type and the 24-byte head of
    // the carried message.
    EXPECT_EQ(conmon_ipc_message_get_size(&m), 36 + 1448);
    // Channel type 0 is control, which the monitoring writer rejects as invalid data; a body that
    // is too long is an invalid parameter instead.
    EXPECT_EQ(
        conmon_ipc_write_send_monitoring_message_with_flags(&m, 0x1503, 1, 0, 0xFFFF, nullptr, body, 8, 0),
        KVO_ERR_INVALIDDATA);
    EXPECT_EQ(
        conmon_ipc_write_send_monitoring_message_with_flags(&m, 0x1503, 1, 2, 0xFFFF, nullptr, body, 1449, 0),
        KVO_ERR_INVALIDPARAMETER);
    // One subscription more than a datagram can hold, so the same array serves for the accepted
    // count of 96 and the refused 97.
    std::vector<conmon_client_subscription_t> subs(97, golden_sub_a());
    std::vector<const conmon_client_subscription_t *> ptrs;
    for (auto &s : subs) {
        // These pointers refer to elements of subs, which must not grow from here on or they would
        // dangle.
        ptrs.push_back(&s);
    }
    EXPECT_EQ(conmon_ipc_write_subscriptions_changed(&m, 0x1503, 1, 1, 96, ptrs.data()), KVO_SUCCESS);
    // A 16-byte start followed by 96 records of 72 bytes: 16 + 6912 = 6928.
    EXPECT_EQ(conmon_ipc_message_get_size(&m), 6928);
    EXPECT_EQ(conmon_ipc_validate(&m, 6928), 0);
    EXPECT_EQ(conmon_ipc_write_subscriptions_changed(&m, 0x1503, 1, 1, 97, ptrs.data()),
              KVO_ERR_INVALIDPARAMETER);
    // The index is zero-based, so 96 is the first one past the last slot.
    EXPECT_EQ(conmon_ipc_write_subscription(&m, 96, &subs[0]), KVO_ERR_INVALIDPARAMETER);
    /* A name of more than 31 characters is cut to 31 and stays terminated. */
    conmon_ipc_write_connect_request(&m, 0x1503, 1, "0123456789abcdef0123456789abcdefXYZ", 0);
    const char *name = nullptr;
    // Passing null for the keepalive is allowed when the caller does not need it.
    ASSERT_EQ(conmon_ipc_read_connect_request(&m, &name, nullptr), KVO_SUCCESS);
    EXPECT_STREQ(name, "0123456789abcdef0123456789abcde");
}

// Reads each layout into the same structures. Fields a layout does not carry must come back as
// zero or an empty string, so callers need no version checks of their own.
TEST(ConmonIpcReaders, ReadTheGoldenDatagrams)
{
    for (uint16_t v : kLayouts) {
        char name[64];
        std::snprintf(name, sizeof name, "ipc_connect_resp_%04x", v);
        conmon_ipc_message_t m = golden_msg(name);
        // Validation comes first, as a receiver would do it; the size passed must be the number of
        // bytes received.
        ASSERT_EQ(conmon_ipc_validate(&m, golden(name).size()), 0) << name;
        conmon_ipc_connect_response_data_t d;
        ASSERT_EQ(conmon_ipc_read_connect_response_data(&m, &d), KVO_SUCCESS);
        // Flags, domain name and gateway arrive with layout 0x1200, the server version is reported
        // from 0x1400, so 0x1100 and 0x1000 yield zeros for all of them.
        EXPECT_EQ(d.server_flags, v >= 0x1200 ? 0x11 : 0) << name;
        EXPECT_EQ(d.server_version.major, v >= 0x1400 ? 1 : 0) << name; /* 0x1300 carries it, 0.0.0 is read */
        EXPECT_EQ(d.server_version_build, v >= 0x1400 ? 77u : 0u) << name;
        EXPECT_STREQ(d.tarvo_device_name, "board");
        EXPECT_STREQ(d.dns_domain_name, v >= 0x1200 ? "example.local" : "");
        conmon_instance_id_buf_t id;
        EXPECT_STREQ(conmon_instance_id_to_string(&d.instance_id, id, sizeof id), "001dc1fffe123456/002a");
        conmon_networks_t expect = golden_networks();
        ASSERT_EQ(d.networks.num_networks, 2);
        EXPECT_EQ(d.networks.networks[0].ip_address, expect.networks[0].ip_address);
        EXPECT_EQ(d.networks.networks[0].is_up, 1u);
        EXPECT_EQ(d.networks.networks[1].is_up, 0u);
        EXPECT_EQ(d.networks.networks[0].gateway, v >= 0x1200 ? expect.networks[0].gateway : 0u);
        EXPECT_EQ(std::memcmp(d.networks.networks[1].mac_address, expect.networks[1].mac_address, 6), 0);

        std::snprintf(name, sizeof name, "ipc_subscriptions_changed_%04x", v);
        m = golden_msg(name);
        ASSERT_EQ(conmon_ipc_validate(&m, golden(name).size()), 0) << name;
        // Starts at 9, which is no valid direction, so the check for 1 proves that the reader
        // stored a value.
        conmon_channel_direction_t dir = 9;
        uint16_t num = 0;
        conmon_ipc_read_subscription_changes(&m, &dir, &num);
        EXPECT_EQ(dir, 1);
        ASSERT_EQ(num, 2);
        conmon_client_subscription_t s;
        ASSERT_EQ(conmon_ipc_read_subscription_change(&m, 0, &s), KVO_SUCCESS);
        EXPECT_STREQ(s.device_name, "Device-01");
        EXPECT_EQ(s.status, CONMON_RXSTATUS_UNICAST);
        EXPECT_TRUE(s.flags & CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_INSTANCE_ID);
        EXPECT_EQ(s.instance_id.process_id, 0x0101);
        // The double negation reduces the masked bit to 0 or 1, so it can be compared with the
        // result of the version test. Addresses appear with 0x1100, the connection counts with
        // 0x1300.
        EXPECT_EQ(!!(s.flags & CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_ADDRESSES), v >= 0x1100) << name;
        EXPECT_EQ(s.addresses.num_networks, v >= 0x1100 ? 2 : 0);
        EXPECT_EQ(s.addresses.addresses[1].port, v >= 0x1100 ? 8701 : 0);
        EXPECT_EQ(s.connections_available, v >= 0x1300 ? 3 : 0);
        ASSERT_EQ(conmon_ipc_read_subscription_change(&m, 1, &s), KVO_SUCCESS);
        EXPECT_FALSE(s.flags & CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_INSTANCE_ID);
        // The datagram holds records 0 and 1. Even when index 2 is refused the output is cleared,
        // so flags from the previous read cannot be taken for a new result.
        EXPECT_EQ(conmon_ipc_read_subscription_change(&m, 2, &s), KVO_ERR_INVALIDPARAMETER);
        EXPECT_EQ(s.flags, 0u);
    }
    conmon_ipc_message_t m = golden_msg("ipc_connect_req_1300");
    const char *name = nullptr;
    // Set to 99 so that the 0 expected below must have been written by the reader: layout 0x1300
    // has no keepalive, and the reader reports that as 0 instead of leaving the variable alone.
    uint16_t keepalive = 99;
    ASSERT_EQ(conmon_ipc_read_connect_request(&m, &name, &keepalive), KVO_SUCCESS);
    EXPECT_STREQ(name, "my_sample_app");
    EXPECT_EQ(keepalive, 0);
    m = golden_msg("ipc_connect_req_1503");
    conmon_ipc_read_connect_request(&m, &name, &keepalive);
    EXPECT_EQ(keepalive, 10);

    m = golden_msg("ipc_register_req_1000");
    conmon_channel_type_t ct = 0;
    conmon_channel_direction_t dir = 0;
    // Starts at 1 for the same reason; the 0x1000 layout lacks a port and must set it to 0.
    uint16_t port = 1;
    EXPECT_EQ(conmon_ipc_read_register(&m, &ct, &dir, &port), KVO_SUCCESS);
    EXPECT_EQ(ct, 2);
    EXPECT_EQ(dir, 1);
    EXPECT_EQ(port, 0);
    m = golden_msg("ipc_register_req_1503");
    conmon_ipc_read_register(&m, &ct, &dir, &port);
    EXPECT_EQ(port, 8700);

    conmon_client_rx_subscription_id_t rx;
    // Subscribe and unsubscribe requests share one body layout and so one reader.
    m = golden_msg("ipc_unsubscribe_req_1503");
    ASSERT_EQ(conmon_ipc_read_subscribe_request(&m, &rx), KVO_SUCCESS);
    EXPECT_STREQ(rx.device_name, "Device-02");
    EXPECT_EQ(rx.port, 4321);
    m = golden_msg("ipc_subscribe_req_1000_noname");
    ASSERT_EQ(conmon_ipc_read_subscribe_request(&m, &rx), KVO_SUCCESS);
    EXPECT_STREQ(rx.device_name, "");

    m = golden_msg("ipc_legacy_metering_1503");
    ASSERT_EQ(conmon_ipc_validate(&m, golden("ipc_legacy_metering_1503").size()), 0);
    conmon_subscription_info_t info;
    ASSERT_EQ(conmon_ipc_legacy_read_subscription_address(&m, 1, &info), KVO_SUCCESS);
    EXPECT_EQ(info.addresses.num_networks, 2);
    // Bits 0 and 1, one for each address that was really read. The writer's input had no mask, so
    // the reader derives it.
    EXPECT_EQ(info.addresses.network_mask, 3);
    EXPECT_EQ(info.addresses.addresses[1].port, 8703);
    EXPECT_EQ(info.instance_id.process_id, 0x0102);
    EXPECT_EQ(conmon_ipc_legacy_read_subscription_address(&m, 2, &info), KVO_ERR_INVALIDPARAMETER);

    m = golden_msg("ipc_named_channel_message_1503");
    conmon_channel_type_t cct;
    conmon_channel_direction_t cdir;
    const char *src = nullptr;
    const conmon_message_head_t *head = nullptr;
    const uint8_t *body = nullptr;
    uint16_t body_size = 0;
    // The carried message keeps its network byte order, which is why the type at body + 2 is
    // loaded as big-endian below, unlike the IPC fields around it. The fourth argument is an
    // output not wanted here and may be null.
    ASSERT_EQ(conmon_ipc_read_carried_message(&m, &cct, &cdir, nullptr, &src, &head, &body, &body_size),
              KVO_SUCCESS);
    EXPECT_STREQ(src, "Device-01");
    EXPECT_EQ(body_size, 8);
    EXPECT_EQ(conmon_message_head_get_body_size(head), 8);
    EXPECT_EQ(kvo_load_be16(body + 2), CONMON_MORVESSA_MESSAGE_TYPE_VERSIONS_QUERY);
}

// Calls the readers without validating first, so they must hold up on their own against wrong
// counts, offsets, sizes and unterminated names. Each block patches a fresh golden at fixed
// offsets, which are tied to the layout of that golden.
TEST(ConmonIpcReaders, HostileDatagramsAreZeroedTerminatedOrRefused)
{
    /* Three networks read as two. */
    conmon_networks_t three = golden_networks();
    conmon_ipc_message_t m = golden_msg("ipc_networks_changed_1503");
    // Offset 10 holds the network count. The reader caps it at 2, whereas the validator rejects
    // the same value as bad data.
    set16(m, 10, 3);
    conmon_networks_t nets;
    conmon_ipc_read_networks_changed(&m, &nets);
    EXPECT_EQ(nets.num_networks, 2);
    EXPECT_EQ(nets.networks[1].ip_address, three.networks[1].ip_address);

    /* A declared offset far past the datagram leaves the entries zeroed. */
    m = golden_msg("ipc_networks_changed_1503");
    set16(m, 14, 65000);
    conmon_ipc_read_networks_changed(&m, &nets);
    // The count survives although no record could be read, so callers can meet entries that are
    // entirely zero.
    EXPECT_EQ(nets.num_networks, 2);
    EXPECT_EQ(nets.networks[0].ip_address, 0u);
    EXPECT_EQ(nets.networks[1].interface_index, 0u);
    /* The same for the connect response's array, and a record size below 36. */
    m = golden_msg("ipc_connect_resp_1503");
    // Offset 314 locates the array. With 36-byte records the first spans 360 to 396 and still
    // fits, while the second would run to 432. Records are checked one by one, so the first is
    // read, though from shifted bytes, hence the test for nonzero only.
    set16(m, 314, 360); /* the second record would end past the datagram */
    conmon_ipc_connect_response_data_t d;
    conmon_ipc_read_connect_response_data(&m, &d);
    EXPECT_NE(d.networks.networks[0].interface_index, 0u);
    EXPECT_EQ(d.networks.networks[1].interface_index, 0u);
    m = golden_msg("ipc_connect_resp_1503");
    // Offset 312 holds the record size. A stride of 20 cannot contain a 36-byte record, so none is
    // read.
    set16(m, 312, 20);
    conmon_ipc_read_connect_response_data(&m, &d);
    EXPECT_EQ(d.networks.networks[0].interface_index, 0u);

    /* Names filling their 32 bytes come back cut to 31 and terminated. */
    m = golden_msg("ipc_connect_resp_1503");
    std::memset(m.data + 12, 'N', 32);
    std::memset(m.data + 44, 'D', 256);
    conmon_ipc_read_connect_response_data(&m, &d);
    EXPECT_EQ(std::strlen(d.tarvo_device_name), 31u);
    EXPECT_EQ(std::strlen(d.dns_domain_name), 255u);
    m = golden_msg("ipc_subscriptions_changed_1503");
    // Records start at byte 16 and the name sits 4 bytes into each.
    std::memset(m.data + 16 + 4, 'X', 32);
    conmon_client_subscription_t s;
    conmon_ipc_read_subscription_change(&m, 0, &s);
    EXPECT_EQ(std::strlen(s.device_name), 31u);
    conmon_ipc_message_t req = golden_msg("ipc_connect_req_1503");
    // The name fills bytes 10 to 41 and the keepalive follows, which makes the 44 bytes validated
    // below. Here the reader refuses an unterminated name instead of cutting it, and sets the
    // pointer to null so that a stale one is not used.
    std::memset(req.data + 10, 'N', 32);
    const char *name = "x";
    EXPECT_EQ(conmon_ipc_read_connect_request(&req, &name, nullptr), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(conmon_ipc_validate(&req, 44), CONMON_IPC_SC_ERR_DATA);

    /* A legacy address offset past the end leaves that address zeroed and absent. */
    m = golden_msg("ipc_legacy_metering_1503");
    // Entries start at byte 20; their address count lies 10 bytes in and their address offset 12
    // bytes in. The call still succeeds and keeps the count, so network_mask is what tells a
    // caller whether an address is present.
    set16(m, 20 + 12, 60000);
    conmon_subscription_info_t info;
    ASSERT_EQ(conmon_ipc_legacy_read_subscription_address(&m, 0, &info), KVO_SUCCESS);
    EXPECT_EQ(info.addresses.num_networks, 1);
    EXPECT_EQ(info.addresses.network_mask, 0);
    EXPECT_EQ(info.addresses.addresses[0].host, 0u);
    // An address takes 8 bytes, so one at 72 would end at 80. A check of the start alone would let
    // it through.
    set16(m, 20 + 12, 72); /* the last 4 bytes of the first address lie past the 76-byte datagram */
    set16(m, 20 + 10, 1);
    conmon_ipc_legacy_read_subscription_address(&m, 0, &info);
    EXPECT_EQ(info.addresses.network_mask, 0);

    /* A _size beyond the buffer is read only as far as the buffer. */
    m = golden_msg("ipc_subscriptions_changed_1503");
    set16(m, 2, 65535);
    // A count of 1000 lets index 999 pass the range check, so the refusal has to come from the
    // buffer bound: with 72-byte records this one would start at 16 + 999 * 72 = 71944. That is
    // why the error is invalid data and not invalid parameter.
    set16(m, 10, 1000);
    EXPECT_EQ(conmon_ipc_read_subscription_change(&m, 999, &s), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(conmon_ipc_validate(&m, 65535), CONMON_IPC_SC_ERR_SIZE);
}

// Table-driven: each row loads a golden, applies one change and states the status expected from
// the validator, where 0 means accepted. Intact goldens sit beside their broken variants, so a
// rule that is too strict fails as well as one that is too lax.
TEST(ConmonIpcValidate, EveryRulePassAndFail)
{
    struct Case {
        const char *what;
        std::string golden;
        std::function<void(conmon_ipc_message_t &)> change;
        // Added to the golden's length to give the received size. Rows meant to get past the size
        // comparison also patch the size field at offset 2: "register short" declares 14 and
        // passes 16 - 2 = 14, while "size mismatch" declares 15 but passes 16.
        int size_delta;
        conmon_ipc_status_t expect;
    };
    auto none = [](conmon_ipc_message_t &) {};
    // The opcode sits at offset 6 and the status at offset 8. The inner lambdas capture by value
    // because they outlive the call that makes them.
    auto op = [](uint16_t v) { return [v](conmon_ipc_message_t &m) { set16(m, 6, v); }; };
    auto status = [](uint16_t v) { return [v](conmon_ipc_message_t &m) { set16(m, 8, v); }; };
    auto at = [](size_t off, uint16_t v) { return [off, v](conmon_ipc_message_t &m) { set16(m, off, v); }; };
    // Takes the offset at which the carried message starts; its size field lies 2 bytes further on
    // and is big-endian. A size of 20 is below the 24-byte head, 1473 is one above the maximum,
    // and 33 exceeds the 32 bytes present in the control golden.
    auto carried = [](size_t off, uint16_t v) {
        return [off, v](conmon_ipc_message_t &m) { kvo_store_be16(m.data + off + 2, v); };
    };
    const Case cases[] = {
        {"null", "ipc_null_1503", none, 0, 0},
        {"8 bytes", "ipc_null_1503", none, -2, CONMON_IPC_SC_ERR_SIZE},
        {"major 2", "ipc_null_1503", at(0, 0x2000), 0, CONMON_IPC_SC_ERR_VERSION},
        {"size mismatch", "ipc_register_req_1503", at(2, 15), 0, CONMON_IPC_SC_ERR_SIZE},
        {"error status skips checks", "ipc_null_1503",
         [](conmon_ipc_message_t &m) {
             // An error status means no body is expected, so a bare 10-byte head passes even under
             // an opcode whose ordinary messages are longer.
             set16(m, 6, 0x0510);
             set16(m, 8, 7);
         },
         0, 0},
        {"unknown opcode", "ipc_null_1503", op(0x0600), 0, CONMON_IPC_SC_ERR_NOTSUPPORTED},
        {"connect request", "ipc_connect_req_1300", none, 0, 0},
        {"connect request short", "ipc_connect_req_1300", at(2, 23), -1, CONMON_IPC_SC_ERR_DATA},
        {"connect as event", "ipc_connect_req_1503", status(2), 0, CONMON_IPC_SC_ERR_STATUS},
        {"connect response 1.2", "ipc_connect_resp_1503", none, 0, 0},
        {"connect response count", "ipc_connect_resp_1503", at(310, 3), 0, CONMON_IPC_SC_ERR_DATA},
        {"connect response 1.0", "ipc_connect_resp_1100", none, 0, 0},
        {"connect response 1.0 count", "ipc_connect_resp_1100", at(54, 1), 0, CONMON_IPC_SC_ERR_DATA},
        {"register", "ipc_register_req_1503", none, 0, 0},
        {"register type 9", "ipc_register_req_1503", at(10, 9), 0, CONMON_IPC_SC_ERR_DATA},
        {"register direction 2", "ipc_register_req_1503", at(12, 2), 0, CONMON_IPC_SC_ERR_DATA},
        {"register short", "ipc_register_req_1503", at(2, 14), -2, CONMON_IPC_SC_ERR_SIZE},
        {"register event", "ipc_register_req_1503", status(2), 0, CONMON_IPC_SC_ERR_STATUS},
        {"subscribe", "ipc_subscribe_req_1503", none, 0, 0},
        {"subscribe type 0", "ipc_subscribe_req_1503", at(10, 0), 0, CONMON_IPC_SC_ERR_DATA},
        {"subscribe type 9", "ipc_subscribe_req_1503", at(10, 9), 0, CONMON_IPC_SC_ERR_DATA},
        {"subscribe name unterminated", "ipc_subscribe_req_1503",
         [](conmon_ipc_message_t &m) { std::memset(m.data + 14, 'A', 20); }, 0, CONMON_IPC_SC_ERR_DATA},
        {"subscribe short", "ipc_subscribe_req_1000_noname", at(2, 13), -10, CONMON_IPC_SC_ERR_SIZE},
        {"subscribe response", "ipc_subscribe_resp_1503", none, 0, 0},
        {"subscribe response room", "ipc_subscribe_resp_1503", at(10, 2), 0, CONMON_IPC_SC_ERR_SIZE},
        {"subscriptions changed", "ipc_subscriptions_changed_1000", none, 0, 0},
        {"subscriptions changed room", "ipc_subscriptions_changed_1000", at(10, 3), 0,
         CONMON_IPC_SC_ERR_SIZE},
        {"subscriptions changed as response", "ipc_subscriptions_changed_1503", status(1), 0,
         CONMON_IPC_SC_ERR_STATUS},
        {"send control", "ipc_send_control_1503", none, 0, 0},
        {"send control carried too long", "ipc_send_control_1503", carried(52, 33), 0,
         CONMON_IPC_SC_ERR_DATA},
        {"send control carried 20", "ipc_send_control_1503", carried(52, 20), 0, CONMON_IPC_SC_ERR_DATA},
        {"send status", "ipc_send_status_1503", none, 0, 0},
        {"send status type 9", "ipc_send_status_1503", at(10, 9), 0, CONMON_IPC_SC_ERR_DATA},
        {"send status carried 20", "ipc_send_status_1503", carried(12, 20), 0, CONMON_IPC_SC_ERR_DATA},
        {"send monitoring", "ipc_send_monitoring_zdm_1503", none, 0, 0},
        {"send monitoring control", "ipc_send_monitoring_zdm_1503", at(10, 0), 0, CONMON_IPC_SC_ERR_DATA},
        {"networks changed", "ipc_networks_changed_1503", none, 0, 0},
        {"networks changed count", "ipc_networks_changed_1503", at(10, 3), 0, CONMON_IPC_SC_ERR_DATA},
        {"networks changed 1.0", "ipc_networks_changed_1100", none, 0, 0},
        {"networks changed request", "ipc_networks_changed_1503", status(0), 0, CONMON_IPC_SC_ERR_STATUS},
        {"channel message", "ipc_channel_message_1503", none, 0, 0},
        {"channel message carried 20", "ipc_channel_message_1503", carried(16, 20), 0,
         CONMON_IPC_SC_ERR_DATA},
        {"channel message carried 1473", "ipc_channel_message_1503", carried(16, 1473), 0,
         CONMON_IPC_SC_ERR_DATA},
        {"channel message type 9", "ipc_channel_message_1503", at(10, 9), 0, CONMON_IPC_SC_ERR_DATA},
        {"channel message direction 2", "ipc_channel_message_1503", at(12, 2), 0, CONMON_IPC_SC_ERR_DATA},
        {"channel message short", "ipc_channel_message_1503", at(2, 39), -25, CONMON_IPC_SC_ERR_SIZE},
        {"named channel message", "ipc_named_channel_message_1503", none, 0, 0},
        {"named type 9", "ipc_named_channel_message_1503", at(10, 9), 0, CONMON_IPC_SC_ERR_DATA},
        {"named carried 20", "ipc_named_channel_message_1503", carried(48, 20), 0, CONMON_IPC_SC_ERR_DATA},
        {"legacy", "ipc_legacy_metering_1503", none, 0, 0},
        {"legacy count", "ipc_legacy_metering_1503", at(16, 4), 0, CONMON_IPC_SC_ERR_DATA},
    };
    for (const Case &c : cases) {
        conmon_ipc_message_t m = golden_msg(c.golden);
        c.change(m);
        // A negative delta is converted to size_t and wraps, but the sum wraps back: 10 plus -2
        // gives 8.
        size_t size = golden(c.golden).size() + c.size_delta;
        EXPECT_EQ(conmon_ipc_validate(&m, size), c.expect) << c.what;
    }
}

// The two maps are not inverses. Out of memory becomes status 8, yet status 8 comes back as a
// system error, so the exact cause is lost on the way through a datagram.
TEST(ConmonIpcMaps, StatusErrorAndNames)
{
    EXPECT_EQ(conmon_ipc_status_to_error(12), KVO_ERR_NOBUFS);
    EXPECT_EQ(conmon_ipc_status_to_error(14), KVO_ERR_SYSTEM);
    EXPECT_EQ(conmon_ipc_status_to_error(3), KVO_ERR_VERSION);
    EXPECT_EQ(conmon_ipc_status_to_error(4), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(conmon_ipc_status_to_error(8), KVO_ERR_SYSTEM);
    // Statuses of the 0xF000 form are accepted beside the small numbers: 0xF001 counts as success
    // and 0xF000 has the same text as 0.
    EXPECT_EQ(conmon_ipc_status_to_error(0xF001), KVO_SUCCESS);
    EXPECT_EQ(conmon_ipc_status_from_error(KVO_ERR_NOMEMORY, 1), 8);
    // On success the second argument is returned unchanged, which lets the caller choose between
    // status 1 for a response and 2 for an event.
    EXPECT_EQ(conmon_ipc_status_from_error(KVO_SUCCESS, 2), 2);
    EXPECT_EQ(conmon_ipc_status_from_error(KVO_ERR_INVALIDPARAMETER, 1), 7);
    EXPECT_EQ(conmon_ipc_status_from_error(KVO_ERR_NOTFOUND, 1), 13);
    EXPECT_STREQ(conmon_ipc_status_to_string(0xF000), "Request");
    EXPECT_STREQ(conmon_ipc_status_to_string(13), "Not Found");
    // Null is a regular result for a value without a name, even one that maps to an error such as
    // 14. The same holds for the opcodes below, so callers must test before printing.
    EXPECT_EQ(conmon_ipc_status_to_string(14), nullptr);
    EXPECT_STREQ(conmon_ipc_opcode_to_string(0), "NULL");
    EXPECT_STREQ(conmon_ipc_opcode_to_string(0x0521), "Subscriptions Changed");
    EXPECT_EQ(conmon_ipc_opcode_to_string(CONMON_IPC_OP_CLEAR_REMOTE), nullptr);
    EXPECT_EQ(conmon_ipc_opcode_to_string(CONMON_IPC_OP_SEND_MONITORING_MESSAGE_FLAGS), nullptr);
}

// Looks for a fragment of the printed text instead of comparing the whole, so unrelated lines may
// change freely. The fragments include line ends and the prefix where these matter, and pairs of
// layouts show what older ones omit, such as the port after the device name in 0x1000.
TEST(ConmonIpcPrinter, EachKind)
{
    struct Case {
        const char *golden;
        const char *needle;
    } cases[] = {
        {"ipc_connect_resp_1503", "> server_version=1.5.3.77\n"},
        {"ipc_connect_resp_1300", "> server_version=0.0.0.0\n"},
        {"ipc_connect_resp_1503", "> networks=2:\n  0: 2 up/1000 00:1d:c1:12:34:56 addr:169.254.10.1"},
        {"ipc_connect_req_1503", "> =keepalive=10\n"},
        {"ipc_connect_req_1300", "> keepalive=0\n"},
        {"ipc_register_req_1503", "> rx-status/8700\n"},
        {"ipc_subscribe_req_1503", "> status@Device-01/0\n"},
        {"ipc_subscribe_req_1000", "> status@Device-01\n"},
        {"ipc_subscriptions_changed_1503",
         "> direction=rx num_subscriptions=2:\n"
         ">   'status@Device-01/0': status=unicast instance_id=001dc1fffe0000a1/0101 "
         "addresses=[169.254.10.5:8700,169.254.20.5:8701] connections=1/3\n"},
        {"ipc_subscriptions_changed_1503",
         "'status@Device-02/0': status=unresolved instance_id=[N/A] addresses=[N/A]"},
        {"ipc_send_control_1503",
         "> channel=control timeout=5.000250 device_name=Device-01\n> size=0x0020 class=0xffff\n"},
        {"ipc_send_status_1503", "> channel=status\n"},
        {"ipc_channel_message_1503", "> channel=rx-status  size=0x0030 class=0xffff\n"},
        {"ipc_named_channel_message_1503",
         "> channel=rx-status  source='Device-01' size=0x0020 class=0xffff\n"},
        {"ipc_networks_changed_1503", "networks=2:\n"},
        {"ipc_legacy_metering_1503", "> channel=tx-metering subscriptions=2 addresses=3\n"},
        {"ipc_legacy_metering_1503",
         ">   1: id=001dc1fffe0000a2/0102 addresses=[169.254.10.6:8702,169.254.20.6:8703]\n"},
        {"ipc_null_1503", "> opcode=0x0000 (NULL)\n> status=0x0000 (Request)\n"},
    };
    for (const Case &c : cases) {
        // Made anew for each case, which empties the shared text before the message is printed.
        LogCapture cap;
        conmon_ipc_message_t m = golden_msg(c.golden);
        conmon_ipc_log_message(cap.log, KVO_LOGLEVEL_DEBUG, &m, "> ");
        // The full captured text goes into the failure, as a missing fragment alone would not show
        // what was printed instead.
        EXPECT_NE(LogCapture::text.find(c.needle), std::string::npos) << c.golden << "\n" << LogCapture::text;
    }
}
