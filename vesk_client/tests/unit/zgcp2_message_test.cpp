// zgcp2 codec: head, names and errors, versions, every payload item, and the reader rules.
#include "zgcp2_message.h"

#include "kvo_byteorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Holds one message on the heap and gives the tests a request ready to use. Init has to come
// before the head call, because it fixes the message type and with it the head's layout. The
// version 0x1001 and opcode 0x110 set here are the values the head test later finds in the raw
// bytes.
struct Msg {
    std::unique_ptr<zgcp2_message_t> m{new zgcp2_message_t};
    explicit Msg(unsigned type = 2)
    {
        zgcp2_message_init(m.get(), type);
        zgcp2_head_init_request(m.get(), 0x1001, 0x110);
    }
    zgcp2_message_t *operator->() { return m.get(); }
    zgcp2_message_t *get() { return m.get(); }
};

TEST(Zgcp2Message, HeadTypesAndFields)
{
    // Type 7 is no known layout, yet its constructor still runs the head call, so that call has to
    // cope with a message that has no usable head.
    Msg two(2), one(1), none(7);
    // Head and payload share one 16384-byte buffer: 20 + 16364 for type 2 and 10 + 16374 for type
    // 1.
    EXPECT_EQ(zgcp2_message_head_size(two.get()), 20u);
    EXPECT_EQ(zgcp2_message_max_payload(two.get()), 16364u);
    EXPECT_EQ(zgcp2_message_head_size(one.get()), 10u);
    EXPECT_EQ(zgcp2_message_max_payload(one.get()), 16374u);
    EXPECT_EQ(zgcp2_message_payload(none.get()), nullptr);
    EXPECT_EQ(zgcp2_head_size(two.get()), 20u);

    tarvo_instance_id_t id{{{1, 2, 3, 4, 5, 6, 7, 8}}, 0x1234};
    zgcp2_head_set_client_id(two.get(), &id);
    zgcp2_head_set_seqnum(two.get(), 0xBEEF);
    // Multi-byte fields are big-endian: version at 0, message size at 2 (0x0014 is 20, the bare
    // head), sequence number at 4, opcode at 6, a zero status at 8, process id at 10, then the
    // eight instance bytes from 12.
    const uint8_t expect[20] = {0x10, 0x01, 0x00, 0x14, 0xBE, 0xEF, 0x01, 0x10, 0x00, 0x00,
                                0x12, 0x34, 1,    2,    3,    4,    5,    6,    7,    8};
    EXPECT_EQ(std::memcmp(zgcp2_message_buffer(two.get()), expect, 20), 0);
    EXPECT_EQ(zgcp2_head_client_id(two.get()).process_id, 0x1234);
    zgcp2_head_set_client_id(one.get(), &id); // type 1 has no client id
    // The identity starts at byte 10 in the longer head, just where the 10-byte type 1 head ends,
    // so the set is dropped and the port reads as 0.
    EXPECT_EQ(zgcp2_head_client_port(one.get()), 0);

    Msg resp(2);
    // The response takes version, sequence number and opcode from the request, so the request's
    // fields must be filled in before this call. Only the status differs: 1 marks a response.
    zgcp2_head_init_response(resp.get(), two.get(), 0);
    EXPECT_EQ(zgcp2_head_version(resp.get()), 0x1001);
    EXPECT_EQ(zgcp2_head_seqnum(resp.get()), 0xBEEF);
    EXPECT_EQ(zgcp2_head_opcode(resp.get()), 0x110);
    EXPECT_EQ(zgcp2_head_status(resp.get()), 1);
}

TEST(Zgcp2Message, NamesAndErrors)
{
    struct Case {
        uint16_t status;
        const char *name;
        kvo_error_t error;
    };
    // The name and the error are looked up separately: 0x22 has no name but still maps to
    // KVO_ERR_MSGSIZE. The unlisted 0x99 falls back to KVO_ERR_SYSTEM, so an unknown status is not
    // taken for success.
    const Case cases[] = {
        {0, "Request", KVO_SUCCESS},
        {1, "Response", KVO_SUCCESS},
        {2, "Event", KVO_SUCCESS},
        {0x10, "?", KVO_ERR_VERSION},
        {0x15, "?", KVO_ERR_VERSION},
        {0x22, "?", KVO_ERR_MSGSIZE},
        {0x30, "Opcode error", KVO_ERR_INVALIDDATA},
        {0x31, "Unrecognised opcode", KVO_ERR_INVALIDDATA},
        {0x32, "Unsupported opcode", KVO_ERR_NOTSUPPORTED},
        {0x40, "?", KVO_ERR_INVALIDDATA},
        {0x80, "Server error", KVO_ERR_SYSTEM},
        {0x81, "Not connected", KVO_ERR_NOTCONN},
        {0x82, "Too many clients", KVO_ERR_NOBUFS},
        {0x99, "?", KVO_ERR_SYSTEM},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(zgcp2_status_name(c.status), c.name) << c.status;
        EXPECT_EQ(zgcp2_status_to_error(c.status), c.error) << c.status;
    }
    // Pins the number behind KVO_ERR_NOBUFS. Renumbering the error codes would leave the table
    // above passing and fail only here.
    EXPECT_EQ(zgcp2_status_to_error(0x82), 37u);
    EXPECT_STREQ(zgcp2_opcode_name(1), "Connect");
    // An unknown opcode prints as three question marks, an unknown status as one.
    EXPECT_STREQ(zgcp2_opcode_name(9), "???");
}

TEST(Zgcp2Message, Versions)
{
    // Both ends belong to the range: 0x1001 and 0x2000 are themselves accepted below.
    const zgcp2_version_range_t supported{0x1001, 0x2000};
    struct Case {
        uint16_t peer;
        uint16_t status;
        uint16_t agreed;
    };
    const Case cases[] = {
        {0x0fff, 0x14, 0x0fff},                      // older major
        {0x1000, 0x16, 0x1000},                      // same major, older minor
        {0x1001, 1, 0x1001},    {0x2000, 1, 0x2000}, // a newer major with a small minor is not too old
        {0x3005, 1, 0x2000},                         // lowered to the highest
    };
    for (const auto &c : cases) {
        // The check reads the peer's version through this pointer and writes the agreed one back,
        // so it works on a copy. A refused version comes back unchanged, while 0x3005 is accepted
        // and becomes 0x2000.
        uint16_t v = c.peer;
        EXPECT_EQ(zgcp2_version_check(&supported, &v), c.status) << std::hex << c.peer;
        EXPECT_EQ(v, c.agreed) << std::hex << c.peer;
    }
    const zgcp2_version_range_t other{0x1800, 0x3000}, apart{0x3001, 0x4000};
    // The result is the highest version both ranges hold: 0x1001 to 0x2000 and 0x1800 to 0x3000
    // overlap from 0x1800 to 0x2000. Zero means no overlap.
    EXPECT_EQ(zgcp2_version_range_intersect(&supported, &other), 0x2000);
    EXPECT_EQ(zgcp2_version_range_intersect(&supported, &apart), 0);
    // Clamping works downwards only. A version below the range gives 0 instead of being raised to
    // the lowest, since a peer that old can't speak it.
    EXPECT_EQ(zgcp2_version_clamp(&supported, 0x1000), 0);
    EXPECT_EQ(zgcp2_version_clamp(&supported, 0x1500), 0x1500);
    EXPECT_EQ(zgcp2_version_clamp(&supported, 0x2500), 0x2000);
}

TEST(Zgcp2Message, AlignmentAndRoundTrips)
{
    Msg m;
    uint16_t off = 0;
    // Six bytes leave the payload off a 4-byte boundary, so the next item shows whether the writer
    // pads.
    ASSERT_EQ(zgcp2_payload_write_raw(m.get(), "abcdef", 6, &off), KVO_SUCCESS);
    uint16_t ws = 0;
    ASSERT_EQ(zgcp2_payload_write_wstring(m.get(), L"h\u00e9", &ws), KVO_SUCCESS);
    EXPECT_EQ(ws, 8); // two padding bytes after a 6-byte payload
    uint16_t u = 0;
    ASSERT_EQ(zgcp2_payload_write_u32(m.get(), 0xA1B2C3D4, &u), KVO_SUCCESS);
    // Wide characters travel as 4-byte words: two letters and the zero word fill bytes 8 to 19, so
    // the next u32 starts at 20 without padding.
    EXPECT_EQ(u, 20);
    // Each writer reports where its item begins after any padding. The readers need that offset,
    // not the payload size from before the write.
    uint16_t s = 0, blob = 0, a16 = 0, a32 = 0, addr = 0;
    ASSERT_EQ(zgcp2_payload_write_string(m.get(), "hello", &s), KVO_SUCCESS);
    ASSERT_EQ(zgcp2_payload_write_blob(m.get(), "xyz", 3, &blob), KVO_SUCCESS);
    const uint16_t v16[] = {1, 2, 3};
    ASSERT_EQ(zgcp2_payload_write_u16_array(m.get(), v16, 3, &a16), KVO_SUCCESS);
    const uint32_t v32[] = {7, 8};
    ASSERT_EQ(zgcp2_payload_write_u32_array(m.get(), v32, 2, &a32), KVO_SUCCESS);
    kvo_sockaddr_t in;
    kvo_sockaddr_init(&in, KVO_AF_INET, "169.254.10.2", 4440);
    ASSERT_EQ(zgcp2_payload_write_address(m.get(), &in, &addr), KVO_SUCCESS);
    EXPECT_EQ(addr % 4, 0);
    EXPECT_EQ(zgcp2_message_payload_size(m.get()) % 2, 0u);

    wchar_t w[8];
    // Capacity goes in as a count of wide characters and comes back as the length without the
    // terminator.
    size_t cap = 8;
    ASSERT_EQ(zgcp2_payload_read_wstring(m.get(), ws, w, &cap), KVO_SUCCESS);
    EXPECT_EQ(cap, 2u);
    EXPECT_EQ(std::wcscmp(w, L"h\u00e9"), 0);
    uint32_t word = 0;
    EXPECT_EQ(zgcp2_payload_read_u32(m.get(), u, &word), KVO_SUCCESS);
    EXPECT_EQ(word, 0xA1B2C3D4u);
    char small[4];
    // A short buffer is no error: four bytes take "hel" and the NUL, and the size comes back as
    // the full length, 5. A caller detects the cut by finding the returned size not below its
    // capacity.
    size_t size = sizeof small;
    ASSERT_EQ(zgcp2_payload_read_string(m.get(), s, small, &size), KVO_SUCCESS);
    EXPECT_STREQ(small, "hel");
    EXPECT_EQ(size, 5u);
    // This lookup takes no buffer, so the string comes back whole, whatever the copy above had
    // room for.
    EXPECT_STREQ(zgcp2_payload_string_at(m.get(), s), "hello");
    char b[8];
    size_t bcap = sizeof b;
    ASSERT_EQ(zgcp2_payload_read_blob(m.get(), blob, b, &bcap), KVO_SUCCESS);
    EXPECT_EQ(bcap, 3u);
    uint16_t r16[2];
    // Arrays follow the same rule: two of the three values are stored and the count still says 3,
    // so a caller must not loop to the returned count over a smaller buffer.
    size_t c16 = 2;
    ASSERT_EQ(zgcp2_payload_read_u16_array(m.get(), a16, r16, &c16), KVO_SUCCESS);
    EXPECT_EQ(c16, 3u);
    EXPECT_EQ(r16[1], 2);
    uint32_t r32[4];
    size_t c32 = 4;
    ASSERT_EQ(zgcp2_payload_read_u32_array(m.get(), a32, r32, &c32), KVO_SUCCESS);
    EXPECT_EQ(c32, 2u);
    EXPECT_EQ(r32[1], 8u);
    kvo_sockaddr_t out;
    ASSERT_EQ(zgcp2_payload_read_address(m.get(), addr, &out), KVO_SUCCESS);
    EXPECT_TRUE(kvo_sockaddr_equal(&in, &out));
}

TEST(Zgcp2Message, ReadersRefuseOutsideThePayload)
{
    Msg m;
    uint16_t off = 0;
    // The literal is split because a hex escape takes in every hex digit after it: written in one
    // piece, "\x09ab" would be a single escape. The payload is the count 9 followed by two bytes.
    ASSERT_EQ(zgcp2_payload_write_raw(m.get(),
                                      "\x00\x09"
                                      "ab",
                                      4, &off),
              KVO_SUCCESS);
    uint16_t count = 0;
    const uint8_t *el = nullptr;
    // Nine 16-bit elements need 18 bytes and two are left. Bad content gives KVO_ERR_INVALIDDATA,
    // while an offset the caller should not have passed gives KVO_ERR_INVALIDPARAMETER.
    EXPECT_EQ(zgcp2_payload_read_array(m.get(), 0, &count, &el), KVO_ERR_INVALIDDATA); // 9 elements
    // The unchecked getter accepts the same bytes without comparing the count with the payload's
    // end, so its caller has to do that before touching the elements.
    EXPECT_EQ(zgcp2_payload_get_array_unchecked(m.get(), 0, &count, &el), KVO_SUCCESS);
    EXPECT_EQ(zgcp2_payload_read_array(m.get(), 1, &count, &el), KVO_ERR_INVALIDPARAMETER); // odd
    EXPECT_EQ(zgcp2_payload_read_array(m.get(), 4, &count, &el), KVO_ERR_INVALIDPARAMETER); // at the end
    char s[8];
    size_t size = sizeof s;
    EXPECT_EQ(zgcp2_payload_read_string(m.get(), 2, s, &size), KVO_ERR_INVALIDDATA); // no NUL
    EXPECT_EQ(zgcp2_payload_string_at(m.get(), 2), nullptr);
    uint32_t word = 0;
    EXPECT_EQ(zgcp2_payload_read_u32(m.get(), 2, &word), KVO_ERR_INVALIDPARAMETER); // misaligned
    EXPECT_EQ(zgcp2_payload_read_raw(m.get(), 2, nullptr, 3), KVO_ERR_INVALIDPARAMETER);
    // A zero length with a null destination is refused too, not treated as a read of nothing.
    EXPECT_EQ(zgcp2_payload_read_raw(m.get(), 2, nullptr, 0), KVO_ERR_INVALIDPARAMETER);
    wchar_t w[4];
    size_t cap = 4;
    // The four bytes form one non-zero word, and the payload ends before a terminator.
    EXPECT_EQ(zgcp2_payload_read_wstring(m.get(), 0, w, &cap), KVO_ERR_INVALIDDATA); // no zero word

    // A word that starts inside the payload and runs past its end is bad data, as for every item.
    Msg six;
    ASSERT_EQ(zgcp2_payload_write_raw(six.get(), "\x00\x01\x02\x03\x04\x05", 6, &off), KVO_SUCCESS);
    // Offset 4 lies inside the six bytes, but the word would cover 4 to 7.
    EXPECT_EQ(zgcp2_payload_read_u32(six.get(), 4, &word), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(zgcp2_payload_read_u32(six.get(), 8, &word), KVO_ERR_INVALIDPARAMETER); // past the end
    EXPECT_EQ(zgcp2_payload_read_u32(six.get(), 0, &word), KVO_SUCCESS);
    EXPECT_EQ(word, 0x00010203u);

    // A size field claiming more than the buffer holds is read only up to the buffer.
    Msg big;
    // Written straight into the head, because the writers keep this field in step with the
    // payload. It now claims 65535 bytes.
    zgcp2_message_buffer(big.get())[2] = 0xFF;
    zgcp2_message_buffer(big.get())[3] = 0xFF;
    // Index 16383 is the buffer's last byte and the low half of the count word at payload offset
    // 16362, which leaves no room for even one element.
    zgcp2_message_buffer(big.get())[20 + 16363] = 5; // five elements past the buffer's end
    EXPECT_EQ(zgcp2_payload_read_array(big.get(), 16362, &count, &el), KVO_ERR_INVALIDDATA);
}

// Both array readers over raw bytes: u32 values sit 4-aligned after the count word, whatever the
// offset; a count that runs past the payload is refused; a short capacity still reports the count.
TEST(Zgcp2Message, ArrayReadersOverRawBytes)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes; // the payload
        uint16_t offset;
        unsigned width;
        kvo_error_t result;
        size_t count;
        uint32_t second; // the second value read, when there is one
    };
    // In "u32 at 0 pads 2" the count fills bytes 0 and 1, the 0xEE bytes are skipped and the
    // values start at 4 and 8. At offset 2 the count already ends on a 4-byte boundary, so the
    // values follow directly. "u32 pad past the end" is refused although its count is 0, because
    // the padding would reach byte 4 of a two-byte payload; with four bytes, as in "empty u32", it
    // passes.
    const Case cases[] = {
        {"u16 at 0", {0, 3, 0, 1, 0xAB, 0xCD, 0, 3}, 0, 2, KVO_SUCCESS, 3, 0xABCD},
        {"u16 at 2", {9, 9, 0, 2, 0, 1, 0x12, 0x34}, 2, 2, KVO_SUCCESS, 2, 0x1234},
        {"u16 past the end", {0, 4, 0, 1, 0, 2, 0, 3}, 0, 2, KVO_ERR_INVALIDDATA, 0, 0},
        {"u32 at 0 pads 2",
         {0, 2, 0xEE, 0xEE, 0, 0, 0, 1, 0xA1, 0xB2, 0xC3, 0xD4},
         0,
         4,
         KVO_SUCCESS,
         2,
         0xA1B2C3D4},
        {"u32 at 2 has no pad",
         {9, 9, 0, 2, 0, 0, 0, 1, 0x01, 0x02, 0x03, 0x04},
         2,
         4,
         KVO_SUCCESS,
         2,
         0x01020304},
        {"u32 past the end", {0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2}, 0, 4, KVO_ERR_INVALIDDATA, 0, 0},
        {"u32 pad past the end", {0, 0}, 0, 4, KVO_ERR_INVALIDDATA, 0, 0},
        {"empty u32", {0, 0, 0, 0}, 0, 4, KVO_SUCCESS, 0, 0},
        {"odd offset", {0, 0, 0, 0}, 1, 2, KVO_ERR_INVALIDPARAMETER, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Msg m;
        uint16_t at = 0;
        ASSERT_EQ(zgcp2_payload_write_raw(m.get(), c.bytes.data(), c.bytes.size(), &at), KVO_SUCCESS);
        uint32_t v32[1] = {};
        uint16_t v16[1] = {};
        // Room for one value, fewer than several cases hold, so success with a larger count checks
        // the short-capacity rule.
        size_t capacity = 1;
        kvo_error_t e = c.width == 2 ? zgcp2_payload_read_u16_array(m.get(), c.offset, v16, &capacity)
                                     : zgcp2_payload_read_u32_array(m.get(), c.offset, v32, &capacity);
        EXPECT_EQ(e, c.result);
        if (e != KVO_SUCCESS) {
            continue;
        }
        EXPECT_EQ(capacity, c.count);
        // A null destination with zero capacity asks only for the count, which lets a caller size
        // its buffer first.
        size_t none = 0;
        EXPECT_EQ(c.width == 2 ? zgcp2_payload_read_u16_array(m.get(), c.offset, nullptr, &none)
                               : zgcp2_payload_read_u32_array(m.get(), c.offset, nullptr, &none),
                  KVO_SUCCESS);
        EXPECT_EQ(none, c.count);
        uint16_t count = 0;
        const uint8_t *el = nullptr;
        // These give a pointer to the first value, past any padding. The elements are still in
        // wire order, hence the big-endian loads below.
        ASSERT_EQ(c.width == 2 ? zgcp2_payload_read_array(m.get(), c.offset, &count, &el)
                               : zgcp2_payload_get_u32_array(m.get(), c.offset, &count, &el),
                  KVO_SUCCESS);
        ASSERT_EQ(count, c.count);
        if (count > 1) {
            EXPECT_EQ(c.width == 2 ? kvo_load_be16(el + 2) : kvo_load_be32(el + 4), c.second);
        }
    }
    // The writers put the values where the readers look, after a payload of either alignment.
    for (size_t before : {0u, 2u}) {
        SCOPED_TRACE(before);
        Msg w;
        uint16_t at = 0, a16 = 0, a32 = 0;
        if (before != 0) {
            ASSERT_EQ(zgcp2_payload_write_raw(w.get(), "zz", before, &at), KVO_SUCCESS);
        }
        const uint32_t v32[] = {0xA1B2C3D4, 9};
        const uint16_t v16[] = {0xBEEF};
        ASSERT_EQ(zgcp2_payload_write_u32_array(w.get(), v32, 2, &a32), KVO_SUCCESS);
        ASSERT_EQ(zgcp2_payload_write_u16_array(w.get(), v16, 1, &a16), KVO_SUCCESS);
        uint32_t r32[2] = {};
        uint16_t r16[1] = {};
        size_t c32 = 2, c16 = 1;
        ASSERT_EQ(zgcp2_payload_read_u32_array(w.get(), a32, r32, &c32), KVO_SUCCESS);
        ASSERT_EQ(zgcp2_payload_read_u16_array(w.get(), a16, r16, &c16), KVO_SUCCESS);
        EXPECT_EQ(r32[0], 0xA1B2C3D4u);
        EXPECT_EQ(r32[1], 9u);
        EXPECT_EQ(r16[0], 0xBEEF);
    }
    Msg m;
    size_t capacity = 1;
    // The payload is empty, so offset 0 is already its end, and the destination is null despite a
    // capacity of 1. The second call passes no capacity at all.
    EXPECT_EQ(zgcp2_payload_read_u32_array(m.get(), 0, nullptr, &capacity), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_payload_read_u16_array(m.get(), 0, nullptr, nullptr), KVO_ERR_INVALIDPARAMETER);
}

TEST(Zgcp2Message, WritersStopAtTheMaximumPayload)
{
    Msg m;
    // 16360 is four short of the maximum 16364 and a multiple of 4, so a following u32 needs no
    // padding.
    std::vector<uint8_t> fill(16360, 0xAA);
    uint16_t off = 0;
    ASSERT_EQ(zgcp2_payload_write_raw(m.get(), fill.data(), fill.size(), &off), KVO_SUCCESS);
    size_t before = zgcp2_message_payload_size(m.get());
    // The four letters need a fifth byte for the NUL.
    EXPECT_EQ(zgcp2_payload_write_string(m.get(), "abcd", &off), KVO_ERR_MSGSIZE);
    EXPECT_EQ(zgcp2_payload_write_u32(m.get(), 1, &off), KVO_SUCCESS); // exactly fits
    EXPECT_EQ(zgcp2_payload_write_raw(m.get(), "x", 1, &off), KVO_ERR_MSGSIZE);
    // Only the u32 added to the size: a refused write leaves the payload as it was, so a caller
    // can go on with a smaller item.
    EXPECT_EQ(zgcp2_message_payload_size(m.get()), before + 4);
    EXPECT_EQ(zgcp2_payload_write_string(nullptr, "a", &off), KVO_ERR_INVALIDPARAMETER);
}

} // namespace
