// Domain conmon payloads: write/read round trips, one byte below each minimum, heap bounds.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kvo_byteorder.h"
#include "zdp_domain.h"

namespace {

// A packet with a single request message, written and read back in the same buffer. The
// constructor starts the packet and allocates the message head, a test fills in the payload
// through m, and read() then sets up r. Both views point into b, so a test can patch bytes after
// read() and pass r again without a second parse. A copy of the struct would still point into the
// buffer of the first one.
struct Msg {
    alignas(4) std::array<uint8_t, 1024> b{};
    zdp_packet_write_info_t w{};
    zdp_message_write_info_t m{};
    zdp_packet_read_info_t pr{};
    zdp_message_read_info_t r{};

    // A cap below 1024 makes the packet run out of room early; it must not exceed the size of b.
    // The checks are EXPECT because the fatal ASSERT macros cannot be used in a constructor.
    explicit Msg(zdp_opcode_t op, uint16_t request_id = 0x1234, size_t cap = 1024)
    {
        EXPECT_EQ(zdp_packet_init_write(&w, b.data(), cap), KVO_SUCCESS);
        EXPECT_EQ(zdp_packet_allocate_request_head(&w, &m, op, request_id), KVO_SUCCESS);
    }
    const zdp_message_read_info_t *read()
    {
        EXPECT_EQ(zdp_packet_read_message_from_write_message(&pr, &r, &m), KVO_SUCCESS);
        return &r;
    }
};

// The same message seen one byte shorter, payload included: what a reader gets from a peer whose
// message ends one byte before the minimum.
zdp_message_read_info_t one_byte_short(const zdp_message_read_info_t &full)
{
    // The copy still points at the bytes of the full message and only its lengths change. The
    // payload must have at least one byte, or the 16-bit length would wrap to 65535.
    zdp_message_read_info_t r = full;
    r.length_bytes = uint16_t(full.length_bytes - 1);
    r.payload_length_bytes = uint16_t(full.payload_length_bytes - 1);
    // The messages passed in consist of head and payload only, so nothing is left over for a heap.
    r.heap_length_bytes = 0;
    return r;
}

// Sixteen consecutive byte values from the seed, so uuid(0x40) runs from 0x40 to 0x4f. As the
// bytes all differ, a shifted or reordered copy fails the comparison.
tarvo_domain_uuid_t uuid(uint8_t seed)
{
    tarvo_domain_uuid_t u{};
    for (int i = 0; i < 16; ++i)
        u.data[i] = uint8_t(seed + i);
    return u;
}

// Every reader accepts a message of exactly its minimum and refuses one a byte shorter, or of a
// different opcode.
TEST(ZdpDomainConmon, ReadersRefuseShortMessages)
{
    // The minimum counts the whole message, its 12-byte head included. The read wrappers pass null
    // for the outputs, which the readers have to accept.
    struct Case {
        const char *what;
        zdp_opcode_t op;
        uint16_t minimum;
        std::function<kvo_error_t(const zdp_message_read_info_t *)> read;
    };
    // The subscribe opcode appears twice because request and response share it but differ in
    // layout: 48 bytes against 60.
    const std::vector<Case> cases = {
        {"set domain", ZDP_OP_DOMAIN_CONMON_SET_DOMAIN_ID, 28,
         [](auto *m) { return zdp_domain_read_conmon_set_domain_payload_request(m, nullptr, nullptr); }},
        {"control", ZDP_OP_ENCAPSULATED_CONMON_CONTROL, 24,
         [](auto *m) { return zdp_domain_read_conmon_control_request(m, nullptr, nullptr); }},
        {"control event", ZDP_OP_DOMAIN_LOG_CONMON_CONTROL_EVENT, 24,
         [](auto *m) { return zdp_domain_read_conmon_control_event(m, nullptr, nullptr); }},
        {"monitoring", ZDP_OP_ENCAPSULATED_CONMON_MONITORING, 24,
         [](auto *m) { return zdp_domain_read_conmon_monitoring_event(m, nullptr, nullptr); }},
        {"addressed", ZDP_OP_ENCAPSULATED_CONMON_ADDRESSED_MONITORING, 28,
         [](auto *m) { return zdp_domain_read_conmon_addressed_monitoring_event(m, nullptr, nullptr); }},
        {"register", ZDP_OP_DOMAIN_CONMON_REGISTER, 40,
         [](auto *m) { return zdp_domain_read_conmon_register_request(m, nullptr, nullptr); }},
        {"subscribe", ZDP_OP_DOMAIN_CONMON_SUBSCRIBE, 48,
         [](auto *m) { return zdp_domain_read_conmon_subscribe_request(m, nullptr, nullptr); }},
        {"subscription", ZDP_OP_DOMAIN_CONMON_SUBSCRIBE, 60,
         [](auto *m) { return zdp_domain_read_conmon_subscribe_response(m, nullptr, nullptr); }},
        {"subscription status", ZDP_OP_DOMAIN_CONMON_SUBSCRIPTION_STATUS, 60,
         [](auto *m) { return zdp_domain_read_conmon_subscription_status_request(m, nullptr, nullptr); }},
        {"cmcp", ZDP_OP_ENCAPSULATED_CMCP, 20,
         [](auto *m) { return zdp_domain_read_cmcp_request(m, nullptr, nullptr); }},
        {"aggregated", ZDP_OP_ENCAPSULATED_CONMON_MONITORING_AGGREGATED, 24,
         [](auto *m) {
             return zdp_domain_read_conmon_aggregated_monitoring_request_header(m, nullptr, nullptr, nullptr);
         }},
    };
    for (const Case &c : cases) {
        Msg msg(c.op);
        // The head already takes 12 bytes, so a minimum of 28 needs a payload of 16. The buffer
        // starts zeroed, so the readers also have to accept offsets and lengths of 0.
        ASSERT_EQ(zdp_message_allocate_payload(&msg.m, uint16_t(c.minimum - 12)), KVO_SUCCESS);
        const zdp_message_read_info_t *full = msg.read();
        EXPECT_EQ(c.read(full), KVO_SUCCESS) << c.what;
        ASSERT_EQ(full->length_bytes, c.minimum) << c.what;
        const zdp_message_read_info_t short_msg = one_byte_short(*full);
        EXPECT_EQ(c.read(&short_msg), KVO_ERR_INVALIDDATA) << c.what;
        // The register reader is left out of the opcode check.
        if (c.op != ZDP_OP_DOMAIN_CONMON_REGISTER) {
            // Only the opcode changes and the length stays sufficient, so a refusal can only come
            // from the opcode.
            zdp_message_read_info_t other = *full;
            other.opcode = ZDP_OP_DEVICE_GENERAL;
            EXPECT_EQ(c.read(&other), KVO_ERR_INVALIDDATA) << c.what;
        }
    }
}

// The payload is found behind whatever subheader the message has: a longer subheader with a
// short payload must not pass the minimum.
TEST(ZdpDomainConmon, MinimumIsCheckedAgainstThePayload)
{
    alignas(4) uint8_t b[32] = {};
    zdp_packet_write_info_t w{};
    ASSERT_EQ(zdp_packet_init_write(&w, b, sizeof b), KVO_SUCCESS);
    zdp_message_write_info_t m{};
    // The message has 8 + 12 + 4 = 24 bytes, more than the CMCP minimum of 20. Its payload is only
    // 4 bytes, though, where 20 - 12 = 8 are needed, so a check of the total length alone would
    // let it through.
    ASSERT_EQ(zdp_packet_allocate_message(&w, &m, ZDP_OP_ENCAPSULATED_CMCP, 12, 4), KVO_SUCCESS);
    zdp_message_read_info_t r{};
    ASSERT_EQ(zdp_message_init_read(&r, m.header, 24), KVO_SUCCESS);
    EXPECT_EQ(zdp_domain_read_cmcp_request(&r, nullptr, nullptr), KVO_ERR_INVALIDDATA);
    zdp_domain_conmon_register_data_t reg{};
    EXPECT_EQ(zdp_domain_read_conmon_register_request(&r, nullptr, &reg), KVO_ERR_INVALIDDATA);
}

TEST(ZdpDomainConmon, SetDomainRoundTrip)
{
    // The id differs from the default 0x1234, so reading back 9 shows that it came from this
    // message.
    Msg msg(ZDP_OP_DOMAIN_CONMON_SET_DOMAIN_ID, 9);
    const auto u = uuid(0x40);
    ASSERT_EQ(zdp_domain_write_conmon_set_domain_payload(&msg.m, &u), KVO_SUCCESS);
    uint16_t id = 0;
    tarvo_domain_uuid_t back{};
    ASSERT_EQ(zdp_domain_read_conmon_set_domain_payload_request(msg.read(), &id, &back), KVO_SUCCESS);
    EXPECT_EQ(id, 9);
    EXPECT_EQ(0, memcmp(back.data, u.data, 16));
}

TEST(ZdpDomainConmon, ControlAndMonitoringRoundTrip)
{
    // The two parts use separate value ranges, from 0 and from 0x80, so a wrong joint between them
    // shows up.
    std::vector<uint8_t> head(24), body(10);
    for (size_t i = 0; i < head.size(); ++i)
        head[i] = uint8_t(i);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(0x80 + i);

    Msg ctl(ZDP_OP_ENCAPSULATED_CONMON_CONTROL);
    ASSERT_EQ(zdp_domain_write_conmon_control_payload(&ctl.m, 3, head.data(), head.size(), nullptr, 0),
              KVO_SUCCESS);
    EXPECT_EQ(kvo_load_be16(ctl.m.payload), 24);
    // The message length is the 12-byte head, 12 bytes of fixed payload and the 24 data bytes: 48
    // in all.
    EXPECT_EQ(kvo_load_be16(ctl.m.header), 24 + 24);
    zdp_domain_conmon_message_data_t d{};
    ASSERT_EQ(zdp_domain_read_conmon_control_request(ctl.read(), nullptr, &d), KVO_SUCCESS);
    EXPECT_EQ(d.source.channel_type, 3);
    EXPECT_EQ(d.source.device_name, nullptr);
    ASSERT_EQ(d.message.len, 24);
    EXPECT_EQ(0, memcmp(d.message.buf, head.data(), 24));

    Msg mon(ZDP_OP_ENCAPSULATED_CONMON_MONITORING, 0x77);
    ASSERT_EQ(zdp_domain_write_conmon_monitoring_payload(&mon.m, 4, "dev-a", head.data(), head.size(),
                                                         body.data(), body.size()),
              KVO_SUCCESS);
    // The length field keeps the true size of both parts, 24 + 10 = 34, without the padding. In
    // the total below, "dev-a" and its terminator take 6 bytes, rounded up to 8, which gives 24 +
    // 8 + 36 = 68.
    EXPECT_EQ(kvo_load_be16(mon.m.payload), 34);
    EXPECT_EQ(kvo_load_be16(mon.m.header), 24 + 8 + 36); // name, then 34 bytes rounded to 36
    uint16_t id = 0;
    ASSERT_EQ(zdp_domain_read_conmon_monitoring_event(mon.read(), &id, &d), KVO_SUCCESS);
    EXPECT_EQ(id, 0x77);
    EXPECT_STREQ(d.source.device_name, "dev-a");
    ASSERT_EQ(d.message.len, 34);
    // The parts are stored back to back, so the body begins at byte 24 of the message.
    EXPECT_EQ(0, memcmp(d.message.buf + 24, body.data(), 10));
    // The request reader takes the same bytes as the event reader; mon.r was filled by the read()
    // above.
    EXPECT_EQ(zdp_domain_read_conmon_monitoring_request(&mon.r, nullptr, &d), KVO_SUCCESS);

    Msg bad(ZDP_OP_ENCAPSULATED_CONMON_CONTROL);
    // A null part with a non-zero length is refused, first for the head and then for the body.
    // Both refusals must leave the message usable, because the valid write further down goes to
    // the same one.
    EXPECT_EQ(zdp_domain_write_conmon_control_payload(&bad.m, 3, nullptr, 4, nullptr, 0),
              KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zdp_domain_write_conmon_control_payload(&bad.m, 3, head.data(), 4, nullptr, 2),
              KVO_ERR_INVALIDPARAMETER);
    // A message length pointing past the message end is refused.
    ASSERT_EQ(zdp_domain_write_conmon_control_payload(&bad.m, 3, head.data(), 8, nullptr, 0), KVO_SUCCESS);
    // Eight bytes need no padding, so the data ends exactly where the message ends and a length of
    // 9 reaches one byte outside. With a size such as 6, one byte more could still fall into the
    // padding.
    kvo_store_be16(bad.m.payload, 9);
    EXPECT_EQ(zdp_domain_read_conmon_control_request(bad.read(), nullptr, &d), KVO_ERR_INVALIDDATA);
}

TEST(ZdpDomainConmon, AddressedRegisterRoundTrip)
{
    const uint8_t head[4] = {1, 2, 3, 4};
    const uint32_t address = 0x0100a8c0; // stored as it lies in memory (network order)
    Msg am(ZDP_OP_ENCAPSULATED_CONMON_ADDRESSED_MONITORING);
    ASSERT_EQ(zdp_domain_write_conmon_addressed_monitoring_payload(&am.m, 6, address, head, 4, nullptr, 0),
              KVO_SUCCESS);
    // Comparing raw memory shows that the address is written without a byte swap, whatever the
    // byte order of the host.
    EXPECT_EQ(0, memcmp(am.m.payload + 8, &address, 4));
    zdp_domain_conmon_addressed_message_data_t a{};
    ASSERT_EQ(zdp_domain_read_conmon_addressed_monitoring_request(am.read(), nullptr, &a), KVO_SUCCESS);
    EXPECT_EQ(a.channel_type, 6);
    EXPECT_EQ(a.address, address);
    ASSERT_EQ(a.message_len, 4);
    EXPECT_EQ(0, memcmp(a.message_buf, head, 4));

    Msg rg(ZDP_OP_DOMAIN_CONMON_REGISTER, 5);
    zdp_domain_conmon_register_data_t reg{};
    reg.registering = 7; // any true value goes out as 1
    reg.domain_id = uuid(1);
    reg.channel_type = 2;
    reg.channel_direction = 1;
    reg.address = address;
    reg.port = 8700;
    ASSERT_EQ(zdp_domain_write_conmon_register_payload(&rg.m, &reg), KVO_SUCCESS);
    EXPECT_EQ(kvo_load_be16(rg.m.payload), 1);
    // The last four of the 28 payload bytes hold the flags, and 1 marks the address as present.
    EXPECT_EQ(kvo_load_be32(rg.m.payload + 24), 1u);
    zdp_domain_conmon_register_data_t back{};
    uint16_t id = 0;
    ASSERT_EQ(zdp_domain_read_conmon_register_request(rg.read(), &id, &back), KVO_SUCCESS);
    EXPECT_EQ(id, 5);
    EXPECT_TRUE(back.registering);
    EXPECT_EQ(back.channel_type, 2);
    EXPECT_EQ(back.channel_direction, 1);
    EXPECT_EQ(back.port, 8700);
    EXPECT_EQ(back.address, address);
    EXPECT_EQ(0, memcmp(back.domain_id.data, reg.domain_id.data, 16));
    kvo_store_be32(rg.m.payload + 24, 0); // flag clear: no address
    // The earlier read left an address in back, so the zero expected below shows that the reader
    // clears the field rather than skipping it.
    ASSERT_EQ(zdp_domain_read_conmon_register_request(&rg.r, nullptr, &back), KVO_SUCCESS);
    EXPECT_EQ(back.address, 0u);
}

TEST(ZdpDomainConmon, SubscribeAndSubscriptionRoundTrip)
{
    Msg sb(ZDP_OP_DOMAIN_CONMON_SUBSCRIBE);
    zdp_domain_conmon_subscribe_data_t s{};
    s.max_subscriptions = 16;
    s.subscribing = 1;
    s.domain_uuid = uuid(3);
    s.channel_type = 5;
    s.device_name = "stage-box";
    s.host = 0x0a01a8c0;
    s.port = 8800;
    ASSERT_EQ(zdp_domain_write_conmon_subscribe_payload(&sb.m, &s), KVO_SUCCESS);
    zdp_domain_conmon_subscribe_data_t sback{};
    ASSERT_EQ(zdp_domain_read_conmon_subscribe_request(sb.read(), nullptr, &sback), KVO_SUCCESS);
    EXPECT_EQ(sback.max_subscriptions, 16);
    EXPECT_TRUE(sback.subscribing);
    EXPECT_STREQ(sback.device_name, "stage-box");
    EXPECT_EQ(sback.host, s.host);
    EXPECT_EQ(sback.port, 8800);
    EXPECT_EQ(0, memcmp(sback.domain_uuid.data, s.domain_uuid.data, 16));

    // The capacity is 60 bytes: 8 ahead of the message, 12 for the head, 36 for the fixed payload
    // and 4 to spare. The name "stage-box" needs 10 with its terminator.
    Msg full(ZDP_OP_DOMAIN_CONMON_SUBSCRIBE, 1, 8 + 12 + 36 + 4); // no room for the name
    EXPECT_EQ(zdp_domain_write_conmon_subscribe_payload(&full.m, &s), KVO_ERR_NOBUFS);

    Msg sn(ZDP_OP_DOMAIN_CONMON_SUBSCRIBE);
    zdp_domain_conmon_subscription_data_t d{};
    d.subscription_id = 11;
    d.domain_uuid = uuid(9);
    d.channel_type = 5;
    d.device_name = "amp";
    d.host = 0x0b01a8c0;
    d.port = 8801;
    for (int i = 0; i < 8; ++i)
        d.instance_id.device_id.data[i] = uint8_t(0xa0 + i);
    d.instance_id.process_id = 3;
    // Status and the two connection counts have different values, so fields that trade places are
    // noticed.
    d.status = 2;
    d.connections_available = 4;
    d.connections_active = 1;
    ASSERT_EQ(zdp_domain_write_conmon_subscription_payload(&sn.m, &d), KVO_SUCCESS);
    zdp_domain_conmon_subscription_data_t back{};
    ASSERT_EQ(zdp_domain_read_conmon_subscribe_response(sn.read(), nullptr, &back), KVO_SUCCESS);
    EXPECT_EQ(back.subscription_id, 11);
    EXPECT_STREQ(back.device_name, "amp");
    EXPECT_EQ(back.host, d.host);
    EXPECT_EQ(back.port, 8801);
    EXPECT_EQ(0, memcmp(&back.instance_id.device_id, &d.instance_id.device_id, 8));
    EXPECT_EQ(back.instance_id.process_id, 3);
    EXPECT_EQ(back.status, 2);
    EXPECT_EQ(back.connections_available, 4);
    EXPECT_EQ(back.connections_active, 1);
    // Without the ACTIVE flag the byte is not taken.
    kvo_store_be32(sn.m.payload + 40, ZDP_DOMAIN_CONMON_SUBSCRIPTION_FIELD_FLAG_CONNECTIONS_AVAILABLE);
    // The active count is still 1 in the buffer, and only its flag is gone. The reader must
    // therefore report 0 for it and keep the available count of 4.
    ASSERT_EQ(zdp_domain_read_conmon_subscribe_response(&sn.r, nullptr, &back), KVO_SUCCESS);
    EXPECT_EQ(back.connections_active, 0);
    EXPECT_EQ(back.connections_available, 4);
    // A device name without a terminator inside the message is refused.
    uint8_t *name = sn.m.header + kvo_load_be16(sn.m.payload + 6);
    // The four bytes are "amp" and its terminator. The buffer behind the message is still zero, so
    // a reader that searched past the message end would find a terminator there and wrongly accept
    // the name.
    memset(name, 'x', 4);
    EXPECT_EQ(zdp_domain_read_conmon_subscribe_response(&sn.r, nullptr, &back), KVO_ERR_INVALIDDATA);
}

TEST(ZdpDomainConmon, CmcpRoundTripAndEmptyMessage)
{
    const uint8_t bytes[6] = {9, 8, 7, 6, 5, 4};
    Msg c(ZDP_OP_ENCAPSULATED_CMCP);
    zdp_domain_conmon_cmcp_data_t d{bytes, 6};
    ASSERT_EQ(zdp_domain_write_cmcp_payload(&c.m, &d), KVO_SUCCESS);
    zdp_domain_conmon_cmcp_data_t back{};
    ASSERT_EQ(zdp_domain_read_cmcp_response(c.read(), nullptr, &back), KVO_SUCCESS);
    ASSERT_EQ(back.message_len, 6);
    EXPECT_EQ(0, memcmp(back.message_buf, bytes, 6));

    Msg e(ZDP_OP_ENCAPSULATED_CMCP);
    // The length is kept to show that a refused write adds nothing to the packet.
    const uint16_t before = e.w.curr_length_bytes;
    // The pointer is valid and only the length is 0, which gives KVO_ERR_INVALIDDATA; a null
    // struct gives KVO_ERR_INVALIDPARAMETER instead.
    zdp_domain_conmon_cmcp_data_t empty{bytes, 0};
    EXPECT_EQ(zdp_domain_write_cmcp_payload(&e.m, &empty), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(e.w.curr_length_bytes, before);
    EXPECT_EQ(zdp_domain_write_cmcp_payload(&e.m, nullptr), KVO_ERR_INVALIDPARAMETER);
}

TEST(ZdpDomainConmon, AggregatedRoundTrip)
{
    Msg a(ZDP_OP_ENCAPSULATED_CONMON_MONITORING_AGGREGATED, 42);
    zdp_array_t *arr = nullptr;
    // Room for zero messages is refused, and the same message must still accept the valid write
    // that follows.
    EXPECT_EQ(zdp_domain_write_conmon_aggregated_monitoring_payload(&a.m, 1, "src", 0, &arr),
              KVO_ERR_INVALIDPARAMETER);
    // The array returned in arr has three slots and is passed to each call that adds a message.
    ASSERT_EQ(zdp_domain_write_conmon_aggregated_monitoring_payload(&a.m, 7, "src", 3, &arr), KVO_SUCCESS);
    const uint8_t m1[5] = {1, 1, 1, 1, 1}, m2[8] = {2, 2, 2, 2, 2, 2, 2, 2};
    ASSERT_EQ(zdp_domain_write_conmon_aggregated_monitoring_message(&a.m, arr, m1, 3, m1 + 3, 2),
              KVO_SUCCESS);
    ASSERT_EQ(zdp_domain_write_conmon_aggregated_monitoring_message(&a.m, arr, nullptr, 0, nullptr, 0),
              KVO_ERR_INVALIDPARAMETER); // leaves an empty entry
    ASSERT_EQ(zdp_domain_write_conmon_aggregated_monitoring_message(&a.m, arr, m2, 8, nullptr, 0),
              KVO_SUCCESS);
    // The refused empty message used up a slot as well, so all three are taken and the fourth call
    // fails, however much space the packet has left.
    EXPECT_EQ(zdp_domain_write_conmon_aggregated_monitoring_message(&a.m, arr, m2, 8, nullptr, 0),
              KVO_ERR_NOMEMORY);

    const zdp_message_read_info_t *r = a.read();
    zdp_domain_conmon_message_source_t src{};
    uint16_t n = 0, id = 0;
    ASSERT_EQ(zdp_domain_read_conmon_aggregated_monitoring_request_header(r, &id, &src, &n), KVO_SUCCESS);
    EXPECT_EQ(id, 42);
    // The count is the one announced at the start and includes the empty entry, so readers must
    // expect entries without data.
    EXPECT_EQ(n, 3);
    EXPECT_STREQ(src.device_name, "src");
    EXPECT_EQ(src.channel_type, 7);
    zdp_domain_conmon_message_buf_t out{};
    ASSERT_EQ(zdp_domain_read_conmon_aggregated_monitoring_request_message(r, 0, &out), KVO_SUCCESS);
    ASSERT_EQ(out.len, 5);
    EXPECT_EQ(0, memcmp(out.buf, m1, 5));
    // Stale values go in first, since an output that was already null could not show that the
    // reader clears it.
    out = {reinterpret_cast<const uint8_t *>("stale"), 5};
    ASSERT_EQ(zdp_domain_read_conmon_aggregated_monitoring_request_message(r, 1, &out), KVO_SUCCESS);
    EXPECT_EQ(out.buf, nullptr); // cleared for the empty entry
    EXPECT_EQ(out.len, 0);
    ASSERT_EQ(zdp_domain_read_conmon_aggregated_monitoring_request_message(r, 2, &out), KVO_SUCCESS);
    EXPECT_EQ(out.len, 8);
    // Indexes run from 0 to 2, so 3 is the first one outside the announced count.
    EXPECT_EQ(zdp_domain_read_conmon_aggregated_monitoring_request_message(r, 3, &out),
              KVO_ERR_INVALIDPARAMETER);

    // An entry whose size runs past the message.
    zdp_heap_read_info_t heap{};
    // The array offset is taken from byte 10 of the payload, and the array view then locates entry
    // 2, so the test can patch the entry in place.
    ASSERT_EQ(zdp_array_init_read(r, &heap, kvo_load_be16(a.m.payload + 10)), KVO_SUCCESS);
    uint8_t *e2 = a.m.header + zdp_array_get_offset(&heap, 2);
    // The size is the second 16-bit field of the entry. Raising it from 8 to 200 takes the data
    // past the message end, which is reported as KVO_ERR_NODATA and not as a bad index.
    kvo_store_be16(e2 + 2, 200);
    EXPECT_EQ(zdp_domain_read_conmon_aggregated_monitoring_request_message(r, 2, &out), KVO_ERR_NODATA);
    // More messages announced than slots filled.
    Msg b(ZDP_OP_ENCAPSULATED_CONMON_MONITORING_AGGREGATED);
    ASSERT_EQ(zdp_domain_write_conmon_aggregated_monitoring_payload(&b.m, 7, nullptr, 2, &arr), KVO_SUCCESS);
    // Index 0 lies within the announced count of 2, but no message was added. The result is
    // KVO_ERR_NOTFOUND, distinct from the error for an index beyond the count.
    EXPECT_EQ(zdp_domain_read_conmon_aggregated_monitoring_request_message(b.read(), 0, &out),
              KVO_ERR_NOTFOUND);
}

} // namespace
