// Domain lookup payloads: registrations, deregistrations, updates and their records.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kvo_byteorder.h"
#include "zdp_domain.h"

namespace {

// Bundles a zeroed packet buffer with the write and read cursors over it. The cursors point into
// b, so a copied Msg would still refer to the buffer of its source. Tests write through m, patch
// single bytes through m.payload or m.header, and read through r, which sees the same bytes.
struct Msg {
    alignas(4) std::array<uint8_t, 1024> b{};
    zdp_packet_write_info_t w{};
    zdp_message_write_info_t m{};
    zdp_packet_read_info_t pr{};
    zdp_message_read_info_t r{};

    // cap limits what the writer may use of the 1024 bytes, which lets a test run out of room on
    // purpose. The checks use EXPECT because a gtest ASSERT cannot be used in a constructor.
    explicit Msg(zdp_opcode_t op, size_t cap = 1024)
    {
        EXPECT_EQ(zdp_packet_init_write(&w, b.data(), cap), KVO_SUCCESS);
        EXPECT_EQ(zdp_packet_allocate_request_head(&w, &m, op, 1), KVO_SUCCESS);
    }
    // Rebuilds pr and r from the write cursor, so it has to run after the last allocation that
    // makes the message longer. Bytes patched in place afterwards need no new call: tests then
    // pass &r directly.
    const zdp_message_read_info_t *read()
    {
        EXPECT_EQ(zdp_packet_read_message_from_write_message(&pr, &r, &m), KVO_SUCCESS);
        return &r;
    }
};

// Fills the 16 bytes with consecutive values, so a shifted, reversed or cut copy no longer
// compares equal. uuid(4), for instance, gives 4, 5, up to 19.
tarvo_domain_uuid_t uuid(uint8_t seed)
{
    tarvo_domain_uuid_t u{};
    for (int i = 0; i < 16; ++i)
        u.data[i] = uint8_t(seed + i);
    return u;
}

TEST(ZdpDomainLookup, DeviceQueryRoundTrip)
{
    Msg q(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER);
    zdp_domain_device_lookup_query_t in{};
    in.domain_id = uuid(1);
    in.lookup_id = 0xa1b2c3d4;
    // The flags decide which filters travel in the message. A filter that is filled in but not
    // flagged is not written, which the mode-only query below relies on.
    in.field_flags = ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_MANF_FILTER |
                     ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_DEVICE_NAME_FILTER |
                     ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_DEVICE_MODE_FILTER;
    in.device_mode_filter = ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_DEVICE_MODE_FLAG__DIRECT;
    strcpy(in.device_name, "mixer-1");
    // The eight bytes contain zeros, so strcpy would stop after four and lose the final 1. They
    // are compared by memcmp for the same reason.
    memcpy(in.manf_filter.data, "ACME\0\0\0\1", 8);
    ASSERT_EQ(zdp_domain_device_lookup_query_register_payload_write(&q.m, &in), KVO_SUCCESS);
    zdp_domain_device_lookup_query_t out{};
    ASSERT_EQ(zdp_domain_device_lookup_query_register_payload_read(q.read(), &out), KVO_SUCCESS);
    EXPECT_EQ(0, memcmp(out.domain_id.data, in.domain_id.data, 16));
    EXPECT_EQ(out.lookup_id, in.lookup_id);
    EXPECT_EQ(out.field_flags, in.field_flags);
    EXPECT_EQ(out.device_mode_filter, in.device_mode_filter);
    EXPECT_STREQ(out.device_name, "mixer-1");
    EXPECT_EQ(0, memcmp(out.manf_filter.data, in.manf_filter.data, 8));

    Msg mode(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER);
    // device_name and manf_filter still hold their values from the first query. Only the flag is
    // changed, so the message length shows whether the writer goes by flags or by contents.
    in.field_flags = ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_DEVICE_MODE_FILTER;
    ASSERT_EQ(zdp_domain_device_lookup_query_register_payload_write(&mode.m, &in), KVO_SUCCESS);
    EXPECT_EQ(kvo_load_be16(mode.m.payload + 22), 4);
    // 12 bytes of request head and 32 of fixed payload give 44. A name or manufacturer filter on
    // the heap would make the message longer.
    EXPECT_EQ(kvo_load_be16(mode.m.header), 12 + 32); // no heap data

    Msg longname(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER);
    in.field_flags = ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_DEVICE_NAME_FILTER;
    memset(in.device_name, 'n', sizeof in.device_name); // 32 characters, no room for the NUL
    EXPECT_EQ(zdp_domain_device_lookup_query_register_payload_write(&longname.m, &in), KVO_ERR_INVALIDDATA);
    // The name is checked before the payload is allocated, so a refused query leaves the message
    // as it was.
    EXPECT_EQ(longname.m.payload, nullptr);
}

TEST(ZdpDomainLookup, SdpQueryAndDeregister)
{
    Msg q(ZDP_OP_DOMAIN_SDP_BROWSE_REGISTER);
    zdp_domain_sdp_lookup_query_t in{};
    in.domain_id = uuid(2);
    in.lookup_id = 17;
    in.field_flags = ZDP_DOMAIN_SDP_LOOKUP_QUERY_FIELD_FLAG_HAS_TYPE;
    // 2 is not a type the writer accepts. The same cursor is used again after the refusal, so the
    // failed call must not have used up the message.
    in.type = 2;
    EXPECT_EQ(zdp_domain_sdp_lookup_query_register_payload_write(&q.m, &in), KVO_ERR_INVALIDDATA);
    in.type = ZDP_DOMAIN_LOOKUP_TYPE_SDP;
    ASSERT_EQ(zdp_domain_sdp_lookup_query_register_payload_write(&q.m, &in), KVO_SUCCESS);
    EXPECT_EQ(kvo_load_be16(q.m.payload + 24), 0); // wire type SDP
    zdp_domain_sdp_lookup_query_t out{};
    ASSERT_EQ(zdp_domain_sdp_lookup_query_register_payload_read(q.read(), &out), KVO_SUCCESS);
    EXPECT_EQ(out.type, ZDP_DOMAIN_LOOKUP_TYPE_SDP);
    EXPECT_EQ(out.lookup_id, 17u);
    // Patches the wire type in the shared buffer from 0 to 1. The length stays the same, so q.r is
    // still good and the refusal comes from the type value alone.
    kvo_store_be16(q.m.payload + 24, 1);
    EXPECT_EQ(zdp_domain_sdp_lookup_query_register_payload_read(&q.r, &out), KVO_ERR_INVALIDDATA);

    Msg d(ZDP_OP_DOMAIN_DEVICE_BROWSE_DEREGISTER);
    // A deregistration carries just the 4-byte lookup id. The value differs in its four bytes and
    // has the top bit set, so a wrong byte order or a narrowing would show.
    ASSERT_EQ(zdp_domain_lookup_query_deregister_payload_write(&d.m, 0xdeadbeef), KVO_SUCCESS);
    zdp_domain_lookup_id_t id = 0;
    ASSERT_EQ(zdp_domain_lookup_query_deregister_payload_read(d.read(), &id), KVO_SUCCESS);
    EXPECT_EQ(id, 0xdeadbeefu);
}

// Every payload reader accepts its minimum and refuses one byte less.
TEST(ZdpDomainLookup, ReadersRefuseOneByteBelowMinimum)
{
    // One row per payload reader. minimum is the shortest payload the reader takes when no
    // optional field is flagged, and read hides the reader's own output type so that one loop can
    // drive them.
    struct Case {
        const char *what;
        uint16_t minimum;
        std::function<kvo_error_t(const zdp_message_read_info_t *)> read;
    };
    // The decoded results are dropped inside the lambdas, as the loop looks at nothing but the
    // error code.
    const std::vector<Case> cases = {
        {"device query", 28,
         [](auto *m) {
             zdp_domain_device_lookup_query_t q;
             return zdp_domain_device_lookup_query_register_payload_read(m, &q);
         }},
        {"sdp query", 26,
         [](auto *m) {
             zdp_domain_sdp_lookup_query_t q;
             return zdp_domain_sdp_lookup_query_register_payload_read(m, &q);
         }},
        {"deregister", 4,
         [](auto *m) {
             // Starts at a value other than 0 so that the next lines can tell whether a refused
             // read clears the id.
             zdp_domain_lookup_id_t id = 5;
             kvo_error_t err = zdp_domain_lookup_query_deregister_payload_read(m, &id);
             // A refusal that leaves id at 5 is turned into KVO_ERR_FAULT, which then fails the
             // comparison with KVO_ERR_INVALIDDATA in the loop. On success the id is not looked
             // at.
             return err == KVO_SUCCESS || id == 0 ? err : kvo_error_t(KVO_ERR_FAULT);
         }},
        {"device update", 24,
         [](auto *m) {
             zdp_domain_device_lookup_update_t u;
             return zdp_domain_device_lookup_update_payload_read(m, &u);
         }},
        {"sdp update", 24,
         [](auto *m) {
             zdp_domain_sdp_lookup_update_t u;
             return zdp_domain_sdp_lookup_update_payload_read(m, &u);
         }},
    };
    for (const Case &c : cases) {
        // The same opcode serves for the whole table, so the payload readers must not depend on
        // it. The buffer starts zeroed, which leaves the field flags clear and the optional parts
        // absent.
        Msg msg(ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE);
        // Rounds up to a multiple of 4: 26 becomes 29 & ~3 = 28, while 4, 24 and 28 stay as they
        // are.
        ASSERT_EQ(zdp_message_allocate_payload(&msg.m, uint16_t((c.minimum + 3) & ~3)), KVO_SUCCESS);
        // Works on a copy, so the shortened lengths do not touch the view held in msg.
        zdp_message_read_info_t r = *msg.read();
        r.payload_length_bytes = c.minimum; // exact, without the writer's alignment padding
        EXPECT_EQ(c.read(&r), KVO_SUCCESS) << c.what;
        // The bytes are still there in the buffer; only the stated length shrinks, for instance
        // from 24 to 23. A reader that ignored the length would succeed here.
        r.payload_length_bytes = uint16_t(c.minimum - 1);
        EXPECT_EQ(c.read(&r), KVO_ERR_INVALIDDATA) << c.what;
    }
    // A mode filter needs the whole 32-byte payload.
    Msg q(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER);
    zdp_domain_device_lookup_query_t in{};
    in.field_flags = ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_DEVICE_MODE_FILTER;
    ASSERT_EQ(zdp_domain_device_lookup_query_register_payload_write(&q.m, &in), KVO_SUCCESS);
    zdp_message_read_info_t r = *q.read();
    // Without the mode flag 28 bytes would do, as the table above shows. With it 31 are too few,
    // so the reader has to look at the flags before it settles on the required length.
    r.payload_length_bytes = 31;
    zdp_domain_device_lookup_query_t out{};
    EXPECT_EQ(zdp_domain_device_lookup_query_register_payload_read(&r, &out), KVO_ERR_INVALIDDATA);
}

// Builds a device with each part filled in except the IPv4 addresses, which stay zero. Tests then
// clear flags or change single members to get the variant they need.
zdp_domain_lookup_device_t sample_device(uint8_t mode)
{
    zdp_domain_lookup_device_t d{};
    strcpy(d.device_name, "stagebox-7");
    d.device_info_valid = 1;
    d.device_info.device_mode = mode;
    d.device_info.domain_addr.route_id = 0x01020304;
    d.device_info.domain_addr.component_id = 5;
    strcpy(d.device_info.default_name, "SB7-0a1b2c");
    memcpy(d.device_info.manf_id.data, "TARVO\0\0\0", 8);
    memcpy(d.device_info.model_id.data, "SB7\0\0\0\0\1", 8);
    // One TXT string in DNS form: a length byte of 5 followed by "a=123", 6 bytes in all. It is
    // static because router_record keeps a pointer to it after the function has returned.
    static const uint8_t txt[] = {5, 'a', '=', '1', '2', '3'};
    // The flags tell the writer which records to send. Setting them to 0 drops both adverts even
    // though the records below stay filled in.
    d.flags = ZB_DOMAIN_LOOKUP_HAS_ROUTER_RECORD | ZB_DOMAIN_LOOKUP_HAS_VIA_RECORD;
    d.router_record = {"_davoruzi-zrc._udp", txt, sizeof txt, 4440};
    // No TXT data: a null pointer goes with length 0. A null pointer with a length above 0 is
    // refused by the advert writer, as a later test shows.
    d.via_record = {"_davoruzi-via._tcp", nullptr, 0, 4455};
    return d;
}

TEST(ZdpDomainLookup, DeviceUpdateRoundTrip)
{
    Msg u(ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE);
    zdp_domain_device_lookup_update_t in{};
    in.domain_id = uuid(4);
    in.lookup_id = 99;
    in.lookup_complete = 1;
    in.device_valid = 1;
    // The device struct is copied into the update, but its text pointers still refer to the
    // literals and to the static TXT array.
    in.device = sample_device(ZDP_DOMAIN_LOOKUP_DEVICE_INFO__DEVICE_MODE__MANAGED);
    ASSERT_EQ(zdp_domain_device_lookup_update_payload_write(&u.m, &in), KVO_SUCCESS);
    zdp_domain_device_lookup_update_t out{};
    ASSERT_EQ(zdp_domain_device_lookup_update_payload_read(u.read(), &out), KVO_SUCCESS);
    EXPECT_EQ(out.lookup_id, 99u);
    EXPECT_TRUE(out.lookup_complete);
    ASSERT_TRUE(out.device_valid);
    const zdp_domain_lookup_device_t &d = out.device;
    EXPECT_STREQ(d.device_name, "stagebox-7");
    ASSERT_TRUE(d.device_info_valid);
    EXPECT_EQ(d.device_info.device_mode, 1);
    EXPECT_EQ(d.device_info.domain_addr.route_id, 0x01020304u);
    EXPECT_EQ(d.device_info.domain_addr.component_id, 5);
    EXPECT_STREQ(d.device_info.default_name, "SB7-0a1b2c");
    EXPECT_EQ(0, memcmp(d.device_info.model_id.data, in.device.device_info.model_id.data, 8));
    EXPECT_EQ(d.flags, uint32_t(ZB_DOMAIN_LOOKUP_HAS_ROUTER_RECORD | ZB_DOMAIN_LOOKUP_HAS_VIA_RECORD));
    EXPECT_STREQ(d.router_record.advert_type, "_davoruzi-zrc._udp");
    EXPECT_EQ(d.router_record.port, 4440);
    // Has to be an ASSERT: the memcmp below reads 6 bytes from the record and must not run with a
    // shorter one.
    ASSERT_EQ(d.router_record.txt_record_len, 6);
    EXPECT_EQ(0, memcmp(d.router_record.txt_record, in.device.router_record.txt_record, 6));
    EXPECT_EQ(d.via_record.port, 4455);
    // A record sent without TXT data comes back with a null pointer, not with a pointer to zero
    // bytes.
    EXPECT_EQ(d.via_record.txt_record, nullptr);

    // HAS_DEVICE_RECORD with a record offset of 0.
    kvo_store_be16(u.m.payload + 22, 0);
    ASSERT_EQ(zdp_domain_device_lookup_update_payload_read(&u.r, &out), KVO_SUCCESS);
    // out still had device_valid set from the first read, so the reader must have cleared it.
    EXPECT_FALSE(out.device_valid);
}

TEST(ZdpDomainLookup, LegacyDeviceAndModes)
{
    Msg u(ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE);
    // The 4-byte payload is just a place for the record offset, which the device writer stores in
    // its first two bytes. This allows testing the device record without an update around it.
    ASSERT_EQ(zdp_message_allocate_payload(&u.m, 4), KVO_SUCCESS);
    auto dev = sample_device(ZDP_DOMAIN_LOOKUP_DEVICE_INFO__DEVICE_MODE__LEGACY);
    const uint8_t primary[4] = {192, 168, 1, 20};
    memcpy(&dev.device_info.address_v4.primary.addr, primary, 4);
    dev.flags = 0;
    ASSERT_EQ(zdp_domain_lookup_device_write(&u.m, u.m.payload, &dev), KVO_SUCCESS);
    // Offsets count from the start of the message header, not from the payload or from the record
    // that holds them. The same holds for the info offset below.
    const uint16_t off = kvo_load_be16(u.m.payload);
    uint8_t *rec = u.m.header + off;
    // Compares the whole flag word, so a HAS_ADVERTS bit left over despite dev.flags being 0 would
    // fail the test.
    EXPECT_EQ(kvo_load_be16(rec + 2), ZDP_DOMAIN_RAW_LOOKUP_DEVICE__FLAG__HAS_DEVICE_INFO);
    uint8_t *info = u.m.header + kvo_load_be16(rec + 4);
    EXPECT_EQ(kvo_load_be16(info), 0x37);
    // The address is compared as raw bytes on both sides: it is copied in memory order and not
    // byte-swapped like the 16-bit fields.
    EXPECT_EQ(0, memcmp(info + 12, primary, 4));
    zdp_domain_lookup_device_t out{};
    ASSERT_EQ(zdp_domain_lookup_device_read(u.read(), off, &out), KVO_SUCCESS);
    EXPECT_EQ(0, memcmp(&out.device_info.address_v4.primary.addr, primary, 4));
    EXPECT_EQ(out.device_info.address_v4.secondary.addr, 0u);
    EXPECT_EQ(out.device_info.device_mode, ZDP_DOMAIN_LOOKUP_DEVICE_INFO__DEVICE_MODE__LEGACY);

    const struct {
        // Wire value and the host value expected for it. The mapping is not a plain mask: 0x11 and
        // 0x12 give their low digit, but 0x13 and 0x0f both give 0xff.
        uint8_t wire, host;
    } modes[] = {{0x13, 0xff}, {0x11, 1}, {0x00, 0}, {0x12, 2}, {0x0f, 0xff}};
    for (const auto &mc : modes) {
        // Changes the mode byte in place. Nothing is allocated, so u.r and off stay valid through
        // the loop.
        info[11] = mc.wire;
        ASSERT_EQ(zdp_domain_lookup_device_read(&u.r, off, &out), KVO_SUCCESS);
        // The cast makes gtest print the wire value as a number instead of as a character.
        EXPECT_EQ(out.device_info.device_mode, mc.host) << int(mc.wire);
    }
    // The reader maps odd wire values to 0xff, but the writer is stricter and refuses a host mode
    // of 3.
    dev.device_info.device_mode = 3;
    EXPECT_EQ(zdp_domain_lookup_device_write(&u.m, u.m.payload, &dev), KVO_ERR_INVALIDDATA);
}

TEST(ZdpDomainLookup, AdvertsFirstOfTypeAndUnknownTypes)
{
    Msg u(ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE);
    ASSERT_EQ(zdp_message_allocate_payload(&u.m, 4), KVO_SUCCESS);
    auto dev = sample_device(1);
    // Keeps the writer from building its own advert array, so the offset field at rec + 6 is free
    // for the one made by hand.
    dev.flags = 0;
    ASSERT_EQ(zdp_domain_lookup_device_write(&u.m, u.m.payload, &dev), KVO_SUCCESS);
    const uint16_t off = kvo_load_be16(u.m.payload);
    uint8_t *rec = u.m.header + off;
    // Hand-made advert array: a channel advert, two router adverts and one without type.
    zdp_array_t *a = zdp_array_allocate(&u.m, rec + 6, 4);
    ASSERT_NE(a, nullptr);
    // The writer announced device information only. Without HAS_ADVERTS the reader has no reason
    // to look at the new array.
    kvo_store_be16(rec + 2, ZDP_DOMAIN_RAW_LOOKUP_DEVICE__FLAG__HAS_DEVICE_INFO |
                                ZDP_DOMAIN_RAW_LOOKUP_DEVICE__FLAG__HAS_ADVERTS);
    // The ports 1 to 4 serve as marks that tell which advert the reader picked.
    const zdp_domain_lookup_device_advert_t chan{"_davoruzi-chan._udp", nullptr, 0, 1};
    const zdp_domain_lookup_device_advert_t r1{"_davoruzi-zrc._udp", nullptr, 0, 2};
    const zdp_domain_lookup_device_advert_t r2{"_davoruzi-zrc._udp", nullptr, 0, 3};
    const zdp_domain_lookup_device_advert_t none{nullptr, nullptr, 0, 4};
    ASSERT_EQ(zdp_domain_lookup_device_advert_add(&u.m, a, &chan), KVO_SUCCESS);
    ASSERT_EQ(zdp_domain_lookup_device_advert_add(&u.m, a, &r1), KVO_SUCCESS);
    ASSERT_EQ(zdp_domain_lookup_device_advert_add(&u.m, a, &r2), KVO_SUCCESS);
    // Taken before the two refused adverts, to check that a refusal takes no space from the
    // packet.
    const uint16_t before = u.w.curr_length_bytes;
    // The array has 4 slots and 3 are in use, so the error comes from the missing type and not
    // from a full array.
    EXPECT_EQ(zdp_domain_lookup_device_advert_add(&u.m, a, &none), KVO_ERR_NOMEMORY);
    // Claims 4 bytes of TXT data but has no pointer to them.
    const zdp_domain_lookup_device_advert_t no_txt{"_davoruzi-cmc._udp", nullptr, 4, 5};
    EXPECT_EQ(zdp_domain_lookup_device_advert_add(&u.m, a, &no_txt), KVO_ERR_NOMEMORY);
    EXPECT_EQ(u.w.curr_length_bytes, before);
    EXPECT_EQ(zdp_array_curr(a), 3);
    zdp_domain_lookup_device_t out{};
    ASSERT_EQ(zdp_domain_lookup_device_read(u.read(), off, &out), KVO_SUCCESS);
    // The channel advert is skipped without an error and sets no flag.
    EXPECT_EQ(out.flags, uint32_t(ZB_DOMAIN_LOOKUP_HAS_ROUTER_RECORD));
    // Port 2 belongs to r1. A reader that let later adverts overwrite earlier ones would give 3.
    EXPECT_EQ(out.router_record.port, 2);
}

TEST(ZdpDomainLookup, DeviceReaderRefusesBrokenRecords)
{
    Msg u(ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE);
    ASSERT_EQ(zdp_message_allocate_payload(&u.m, 4), KVO_SUCCESS);
    auto dev = sample_device(1);
    ASSERT_EQ(zdp_domain_lookup_device_write(&u.m, u.m.payload, &dev), KVO_SUCCESS);
    const uint16_t off = kvo_load_be16(u.m.payload);
    uint8_t *rec = u.m.header + off;
    uint8_t *info = u.m.header + kvo_load_be16(rec + 4);
    // One view serves for the whole test, since the edits below overwrite fields in place and
    // leave the length alone.
    const zdp_message_read_info_t *r = u.read();
    zdp_domain_lookup_device_t out{};

    const uint16_t name = kvo_load_be16(rec);
    // A name offset of 0 makes the record invalid, unlike a record offset of 0 in an update, which
    // just means no device. The old value is put back so that the next check fails for its own
    // reason.
    kvo_store_be16(rec, 0);
    EXPECT_EQ(zdp_domain_lookup_device_read(r, off, &out), KVO_ERR_INVALIDDATA);
    kvo_store_be16(rec, name);

    const uint16_t manf = kvo_load_be16(info + 4);
    kvo_store_be16(info + 4, uint16_t(u.r.length_bytes - 4)); // 8 bytes would run past the end
    EXPECT_EQ(zdp_domain_lookup_device_read(r, off, &out), KVO_ERR_INVALIDDATA);
    kvo_store_be16(info + 4, manf);

    // A TXT length beyond the message.
    zdp_heap_read_info_t heap{};
    // rec + 6 holds the offset of the advert array, and the array in turn holds the offset of each
    // advert. Both steps are needed to reach the TXT length at advert + 6.
    ASSERT_EQ(zdp_array_init_read(r, &heap, kvo_load_be16(rec + 6)), KVO_SUCCESS);
    uint8_t *advert = u.m.header + zdp_array_get_offset(&heap, 0);
    kvo_store_be16(advert + 6, 900);
    EXPECT_EQ(zdp_domain_lookup_device_read(r, off, &out), KVO_ERR_INVALIDDATA);
    kvo_store_be16(advert + 6, 6);
    // Proves that the fields were restored and that the refusals above came from the single edits.
    ASSERT_EQ(zdp_domain_lookup_device_read(r, off, &out), KVO_SUCCESS);
    // The record itself starts 4 bytes before the end of the message, too late for its fields to
    // fit.
    EXPECT_EQ(zdp_domain_lookup_device_read(r, uint16_t(u.r.length_bytes - 4), &out), KVO_ERR_INVALIDDATA);
}

// Found by fuzzing: device information that ends right after its first 8 bytes while announcing
// a domain address, whose offset field lies beyond them.
TEST(ZdpDomainLookup, InfoEndingBeforeItsDomainAddressField)
{
    Msg u(ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE);
    ASSERT_EQ(zdp_message_allocate_payload(&u.m, 4), KVO_SUCCESS);
    uint8_t *rec = zdp_message_allocate_on_heap(&u.m, u.m.payload, 8);
    // The name has to be allocated before the information block. In the other order the string
    // would follow the block and the message would no longer end with it.
    ASSERT_NE(zdp_message_allocate_string(&u.m, rec, "abc"), nullptr);
    kvo_store_be16(rec + 2, ZDP_DOMAIN_RAW_LOOKUP_DEVICE__FLAG__HAS_DEVICE_INFO);
    uint8_t *info = zdp_message_allocate_on_heap(&u.m, rec + 4, 8); // the message ends here
    kvo_store_be16(info, ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_DOMAIN_ADDR);
    // Bytes behind the message that would look like a good offset.
    kvo_store_be16(u.b.data() + u.w.curr_length_bytes, kvo_load_be16(u.m.payload));
    zdp_domain_lookup_device_t out{};
    EXPECT_EQ(zdp_domain_lookup_device_read(u.read(), kvo_load_be16(u.m.payload), &out), KVO_ERR_INVALIDDATA);
}

TEST(ZdpDomainLookup, SdpUpdateRoundTrip)
{
    Msg u(ZDP_OP_DOMAIN_SDP_BROWSE_UPDATE);
    zdp_domain_sdp_lookup_update_t in{};
    in.domain_id = uuid(6);
    in.lookup_id = 3;
    in.sdp_valid = 1;
    in.sdp.id = "1234 5678";
    in.sdp.descriptor = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\n";
    ASSERT_EQ(zdp_domain_sdp_lookup_update_payload_write(&u.m, &in), KVO_SUCCESS);
    zdp_domain_sdp_lookup_update_t out{};
    ASSERT_EQ(zdp_domain_sdp_lookup_update_payload_read(u.read(), &out), KVO_SUCCESS);
    EXPECT_FALSE(out.lookup_complete);
    ASSERT_TRUE(out.sdp_valid);
    EXPECT_STREQ(out.sdp.id, in.sdp.id);
    EXPECT_STREQ(out.sdp.descriptor, in.sdp.descriptor);

    // A descriptor without a terminator inside the message.
    const uint16_t rec = kvo_load_be16(u.m.payload + 22);
    char *desc = reinterpret_cast<char *>(u.m.header + kvo_load_be16(u.m.header + rec + 4));
    // Overwrites everything from the descriptor to the end of the message, including the NUL. The
    // size depends on u.r, so read() must have run before.
    memset(desc, 'x', size_t(u.m.header + u.r.length_bytes - reinterpret_cast<uint8_t *>(desc)));
    EXPECT_EQ(zdp_domain_sdp_lookup_update_payload_read(&u.r, &out), KVO_ERR_INVALIDDATA);

    // 8 bytes of packet header, 12 of request head and 24 of payload leave 8 bytes for the heap.
    // The id alone needs 10 with its NUL, so the writer runs out after the payload has fitted.
    Msg full(ZDP_OP_DOMAIN_SDP_BROWSE_UPDATE, 8 + 12 + 24 + 8);
    EXPECT_EQ(zdp_domain_sdp_lookup_update_payload_write(&full.m, &in), KVO_ERR_NOMEMORY);
}

} // namespace
