// Packets and messages: build/walk round trips, reader refusals and writer limits.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kvo_byteorder.h"
#include "zdp.h"

namespace {

// Reads the encoded bytes directly, so the assertions check what is on the wire and not a
// host-order copy.
uint16_t be16(const uint8_t *p)
{
    return kvo_load_be16(p);
}

// Once initialised, w writes into buf of the same object. A copy of a set-up Packet would keep
// writing into the original's buffer, so the tests use it in place.
struct Packet {
    alignas(4) std::array<uint8_t, 512> buf{};
    zdp_packet_write_info_t w{};
};

// A set drops duplicates, so both set sizes match the entry count only if no opcode value and no
// name occurs twice.
TEST(ZdpOpcodes, TableHas128DistinctEntries)
{
    std::set<uint32_t> values;
    std::set<std::string> names;
    size_t n = 0;
    // A null string ends the table, not a particular value; without that last entry the loop would
    // run off the end.
    for (const kvo_string_table_entry_t *e = zdp_opcode_string_table; e->string; ++e, ++n) {
        values.insert(e->value);
        names.insert(e->string);
    }
    // The count is fixed here, so adding or removing an opcode means changing all three numbers.
    EXPECT_EQ(n, 128u);
    EXPECT_EQ(values.size(), 128u);
    EXPECT_EQ(names.size(), 128u);
    EXPECT_STREQ(zdp_opcode_to_string(ZDP_OP_ENCAPSULATED_ZRCP), "ZDP_OP_ENCAPSULATED_ZRCP");
    // An unknown value gives a printable placeholder, so callers can log the result without a null
    // check.
    EXPECT_STREQ(zdp_opcode_to_string(0x7777), "???");
}

// A request packet with heap strings and an offset array, a response packet with a status and a
// monitoring packet, each built and then walked back.
TEST(ZdpPacket, BuildAndWalkRoundTrip)
{
    Packet p;
    ASSERT_EQ(zdp_packet_init_write(&p.w, p.buf.data(), p.buf.size()), KVO_SUCCESS);
    // One write info is reused for successive messages. After each allocation it describes the
    // newest one, so offsets into an earlier message must be filled in before the next is
    // allocated.
    zdp_message_write_info_t m{};
    ASSERT_EQ(zdp_packet_allocate_request(&p.w, &m, ZDP_OP_DEVICE_GENERAL, 0x1234, 8), KVO_SUCCESS);
    // At this point the length is 20: 8 for the message header, 4 for the request subheader and 8
    // for the payload. "abc" therefore lands at offset 20 and the length grows to 24.
    const uint16_t len_before = be16(m.header);
    char *s = zdp_message_allocate_string(&m, m.payload, "abc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(be16(m.payload), len_before);    // the offset is the length before the allocation
    EXPECT_EQ(be16(m.header), len_before + 4); // three letters and a NUL
    // Payload bytes 2 and 3 receive the array's offset, next to the string's offset in bytes 0 and
    // 1. The capacity is 3 but two elements follow, which lets the read side tell count from
    // capacity.
    zdp_array_t *arr = zdp_array_allocate(&m, m.payload + 2, 3);
    ASSERT_NE(arr, nullptr);
    uint8_t *el = zdp_array_allocate_element(&m, arr, 6);
    ASSERT_NE(el, nullptr);
    memcpy(el, "hello", 6);
    ASSERT_NE(zdp_array_allocate_element(&m, arr, 4), nullptr);
    EXPECT_EQ(zdp_array_curr(arr), 2);
    // This closes the first message for heap growth. Its payload length is 0, which the read side
    // below must report as a null payload.
    ASSERT_EQ(zdp_packet_allocate_request(&p.w, &m, ZDP_OP_DEVICE_REBOOT, 7, 0), KVO_SUCCESS);

    zdp_packet_read_info_t r{};
    zdp_message_read_info_t mr{};
    // The length passed is what was written, not the 512 bytes of the buffer. With the zeroed rest
    // included, the walk would meet a block of length 0 and end in KVO_ERR_INVALIDDATA instead of
    // KVO_ERR_NOTFOUND.
    ASSERT_EQ(zdp_packet_init_read_first_message(&r, &mr, p.buf.data(), p.w.curr_length_bytes), KVO_SUCCESS);
    EXPECT_EQ(r.version, ZDP_VERSION_CURRENT);
    EXPECT_EQ(mr.opcode, ZDP_OP_DEVICE_GENERAL);
    EXPECT_EQ(zdp_packet_read_response_request_id(&mr), 0x1234);
    EXPECT_EQ(mr.payload_length_bytes, 8);
    // Heap offsets count from the start of the message header, not from the payload or the packet.
    EXPECT_STREQ(zdp_heap_read_string(&mr, be16(mr.payload)), "abc");
    zdp_heap_read_info_t heap{};
    ASSERT_EQ(zdp_array_init_read(&mr, &heap, be16(mr.payload + 2)), KVO_SUCCESS);
    EXPECT_EQ(heap.num_elements, 2);
    const uint8_t *e0 = zdp_offset_array_read_element_fixed_size(&heap, 0, 6);
    ASSERT_NE(e0, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(e0), "hello");
    EXPECT_NE(zdp_offset_array_get_element(&heap, 1), nullptr);
    // Slot 2 was reserved but not filled: the reader's bound is the current count of 2, not the
    // capacity of 3.
    EXPECT_EQ(zdp_offset_array_get_element(&heap, 2), nullptr);
    // Element 1 exists, but 200 bytes from its start run past the message. They would still lie
    // inside the 512-byte buffer, so it is the message length that sets the limit.
    EXPECT_EQ(zdp_offset_array_read_element_fixed_size(&heap, 1, 200), nullptr);

    // The offset serves as both input and output: it starts at the first message and is replaced
    // by the offset of the next one.
    uint16_t off = mr.packet_offset_bytes;
    ASSERT_EQ(zdp_packet_next_message_offset(&r, &off, off), KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_read_message(&r, &mr, off), KVO_SUCCESS);
    EXPECT_EQ(mr.opcode, ZDP_OP_DEVICE_REBOOT);
    EXPECT_EQ(mr.payload, nullptr);
    // Running out of messages has its own code, so a caller can tell the regular end of a walk
    // from damaged data.
    EXPECT_EQ(zdp_packet_next_message_offset(&r, &off, off), KVO_ERR_NOTFOUND);

    Packet q;
    ASSERT_EQ(zdp_packet_init_write_responses(&q.w, q.buf.data(), q.buf.size()), KVO_SUCCESS);
    ASSERT_EQ(
        zdp_packet_allocate_response(&q.w, &m, ZDP_OP_DEVICE_GENERAL, 0x1234, ZDP_STATUS_ERROR_NOT_READY, 4),
        KVO_SUCCESS);
    // A packet set up for responses takes no request. The reads below use the buffer and not m,
    // and they still find the response as the first message.
    EXPECT_EQ(zdp_packet_allocate_request_head(&q.w, &m, ZDP_OP_DEVICE_GENERAL, 1), KVO_ERR_INVALIDDATA);
    ASSERT_EQ(zdp_packet_init_read_first_message(&r, &mr, q.buf.data(), q.w.curr_length_bytes), KVO_SUCCESS);
    EXPECT_EQ(zdp_packet_read_response_status(&mr), ZDP_STATUS_ERROR_NOT_READY);
    // The direction sits in the low two bits of the flags, so the mask keeps other flag bits out
    // of the comparison.
    EXPECT_EQ(zdp_packet_header_flags(q.buf.data()) & 3, ZDP_PACKET_HEADER_FLAG_DIRECTION_RESPONSE);

    Packet mon;
    ASSERT_EQ(zdp_packet_init_write(&mon.w, mon.buf.data(), mon.buf.size()), KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_allocate_monitoring(&mon.w, &m, ZDP_OP_MONITOR_CLOCK, 99, 4), KVO_SUCCESS);
    kvo_store_be32(m.payload, 0xdeadbeef);
    zdp_packet_read_info_t rr{};
    zdp_message_read_info_t mm{};
    // Both read infos are filled from the write info alone, with no separate packet init. This
    // lets a test look at a message it has just built without walking to it.
    ASSERT_EQ(zdp_packet_read_message_from_write_message(&rr, &mm, &m), KVO_SUCCESS);
    EXPECT_EQ(mm.opcode, ZDP_OP_MONITOR_CLOCK);
    EXPECT_EQ(be16(mm.subheader), 99);
    EXPECT_EQ(kvo_load_be32(mm.payload), 0xdeadbeefu);
    // A monitoring message leaves the packet without a direction, unlike a request, which marks
    // the packet as a request when it is allocated.
    EXPECT_EQ(zdp_packet_header_flags(mon.buf.data()) & 3, ZDP_PACKET_HEADER_FLAG_DIRECTION_NONE);
}

TEST(ZdpPacket, HeaderOnlyPacketHasNoMessage)
{
    Packet p;
    ASSERT_EQ(zdp_packet_init_write(&p.w, p.buf.data(), p.buf.size()), KVO_SUCCESS);
    zdp_packet_read_info_t r{};
    uint16_t off = 0;
    // The packet ends exactly where its 8-byte header ends. That is an empty packet, not a
    // malformed one, hence KVO_ERR_NOTFOUND.
    EXPECT_EQ(zdp_packet_first_message_offset(&r, &off, p.buf.data(), 8), KVO_ERR_NOTFOUND);
}

// Packet init for reading refuses a header length below 8, and what the readers could only read
// past the buffer; the rest is for the readers that use it.
TEST(ZdpPacket, InitReadRefusesMalformedHeaders)
{
    struct Case {
        const char *what;
        // A vector gives each row its exact size: the six-byte row really ends after six bytes,
        // with no padding behind it that could hide an overread.
        std::vector<uint8_t> bytes;
        kvo_error_t want;
    };
    // The rows for a header length above the buffer and for a foreign first opcode succeed at this
    // stage; ReadersCheckWhatInitLeavesThem shows who refuses them later.
    const std::vector<Case> cases = {
        {"shorter than the header", {0, 8, 0, 1, 0x10, 0}, KVO_ERR_INVALIDDATA},
        {"header length below 8", {0, 4, 0, 1, 0x10, 0, 0, 0}, KVO_ERR_INVALIDDATA},
        {"header length above buffer", {0, 12, 0, 1, 0x10, 0, 0, 0}, KVO_SUCCESS},
        {"first opcode not a packet header", {0, 8, 0, 2, 0x10, 0, 0, 0}, KVO_SUCCESS},
        {"valid", {0, 8, 0, 1, 0x10, 0, 0, 0}, KVO_SUCCESS},
    };
    for (const Case &c : cases) {
        zdp_packet_read_info_t r{};
        EXPECT_EQ(zdp_packet_init_read(&r, c.bytes.data(), c.bytes.size()), c.want) << c.what;
        // The read info is examined after a success; after a refusal the test relies on nothing in
        // it.
        if (c.want == KVO_SUCCESS) {
            EXPECT_EQ(r.packet_length_bytes, c.bytes.size()) << c.what;
            EXPECT_EQ(r.version, 0x1000) << c.what;
        }
    }
    zdp_packet_read_info_t r{};
    uint8_t one = 0;
    // The pointer is valid, so the zero length alone causes the refusal. It counts as a caller
    // error, while six bytes of input count as bad data.
    EXPECT_EQ(zdp_packet_init_read(&r, &one, 0), KVO_ERR_INVALIDPARAMETER);

    // A buffer longer than 16-bit lengths reach: kept in the 16-bit length it would wrap, and
    // this one would read as a header-only packet with its message lost.
    std::vector<uint8_t> big(0x10000 + 8, 0);
    // The buffer holds 0x10008 bytes, which cut to 16 bits is 8, just the header length written
    // here. The 16-byte message at offset 8 would then vanish without an error.
    const uint8_t head[] = {0, 8, 0, 1, 0x10, 0, 0, 0};
    memcpy(big.data(), head, sizeof head);
    kvo_store_be16(big.data() + 8, 16);
    kvo_store_be16(big.data() + 10, ZDP_OP_DEVICE_GENERAL);
    EXPECT_EQ(zdp_packet_init_read(&r, big.data(), big.size()), KVO_ERR_INVALIDDATA);
}

// What init leaves to the readers, they check where they use it.
TEST(ZdpPacket, ReadersCheckWhatInitLeavesThem)
{
    // A first block that is not the packet header: a message read at offset 0 is that block, and
    // the walk refuses it.
    alignas(4) uint8_t m[16] = {};
    kvo_store_be16(m, 16);
    kvo_store_be16(m + 2, ZDP_OP_DEVICE_GENERAL);
    kvo_store_be16(m + 6, 8);
    zdp_packet_read_info_t r{};
    // The block passes init because its first field, 16, is at least 8 and fits the buffer; the
    // opcode is not looked at here.
    ASSERT_EQ(zdp_packet_init_read(&r, m, sizeof m), KVO_SUCCESS);
    zdp_message_read_info_t mr{};
    // The subheader length at m + 4 is left 0, so the payload follows the message header directly:
    // 8 + 0 + 8 = 16.
    ASSERT_EQ(zdp_packet_read_message(&r, &mr, 0), KVO_SUCCESS);
    EXPECT_EQ(mr.opcode, ZDP_OP_DEVICE_GENERAL);
    EXPECT_EQ(mr.payload_length_bytes, 8);
    uint16_t off = 0;
    EXPECT_EQ(zdp_packet_next_message_offset(&r, &off, 0), KVO_ERR_INVALIDDATA);

    // A header length beyond the packet: no message behind it, no extension area in it.
    alignas(4) uint8_t h[12] = {0, 16, 0, 1, 0x10, 0, 0, 8, 4, 1, 0, 0};
    // Init accepts a header length of 16 in a packet of 12 bytes. The four bytes at offset 8 would
    // fit as an extension, so the refusal below comes from the header length and not from the
    // extension.
    ASSERT_EQ(zdp_packet_init_read(&r, h, sizeof h), KVO_SUCCESS);
    // Read at offset 0, the packet header is itself a block of 16 bytes, four more than the packet
    // holds.
    EXPECT_EQ(zdp_packet_read_message(&r, &mr, 0), KVO_ERR_INVALIDDATA);
    zdp_packet_header_extension_read_info_t ei{};
    EXPECT_EQ(zdp_packet_header_extension_read_first(&r, &ei), KVO_ERR_INVALIDDATA);
}

TEST(ZdpMessage, InitReadChecksLengths)
{
    // The four 16-bit values go into the message header in this order. A message is accepted when
    // 8 + sub + pay is at most len, len is a multiple of 4 from 8 up to buflen, and the parts are
    // aligned, with an exception for one opcode.
    struct Case {
        const char *what;
        uint16_t len, op, sub, pay;
        size_t buflen;
        kvo_error_t want;
    };
    // Rows are built to fail for one reason. In "subheader not aligned", 8 + 6 + 4 = 18 still fits
    // in 20, so alignment alone decides. In the overflow row, 8 + 0xfffc + 0xfffc is 0x20000,
    // which in 16 bits is 0 and would pass as fitting. The valid row uses 20 of its 24 bytes; the
    // other 4 are heap.
    const Case cases[] = {
        {"length not a multiple of 4", 30, 0x1000, 4, 4, 32, KVO_ERR_INVALIDDATA},
        {"length above buffer", 16, 0x1000, 4, 4, 12, KVO_ERR_INVALIDDATA},
        {"length below 8", 4, 0x1000, 0, 0, 12, KVO_ERR_INVALIDDATA},
        {"subheader not aligned", 20, 0x1000, 6, 4, 20, KVO_ERR_INVALIDDATA},
        {"timer accuracy accepts odd sizes", 20, 0x8005, 6, 6, 20, KVO_SUCCESS},
        {"parts beyond the length", 16, 0x1000, 4, 8, 16, KVO_ERR_INVALIDDATA},
        {"parts overflowing 16 bits", 16, 0x1000, 0xfffc, 0xfffc, 16, KVO_ERR_INVALIDDATA},
        {"valid", 24, 0x1000, 4, 8, 24, KVO_SUCCESS},
    };
    for (const Case &c : cases) {
        // The array is larger than any buflen in the table, so a refusal for length comes from the
        // length passed, not from the memory behind it.
        alignas(4) uint8_t b[64] = {};
        kvo_store_be16(b, c.len);
        kvo_store_be16(b + 2, c.op);
        kvo_store_be16(b + 4, c.sub);
        kvo_store_be16(b + 6, c.pay);
        zdp_message_read_info_t m{};
        EXPECT_EQ(zdp_message_init_read(&m, b, c.buflen), c.want) << c.what;
    }
}

TEST(ZdpPacket, ZeroLengthBlockEndsTheWalk)
{
    alignas(4) uint8_t b[24] = {0, 8, 0, 1, 0x10, 0, 0, 0};
    // A message whose block length is 0 would never advance the walk.
    kvo_store_be16(b + 10, ZDP_OP_DEVICE_GENERAL);
    zdp_packet_read_info_t r{};
    ASSERT_EQ(zdp_packet_init_read(&r, b, sizeof b), KVO_SUCCESS);
    // Offset 8 is the message right behind the packet header. Its length bytes are still 0, while
    // the packet itself is well formed.
    uint16_t off = 8;
    EXPECT_EQ(zdp_packet_next_message_offset(&r, &off, 8), KVO_ERR_INVALIDDATA);
    // Any other length advances it, rounded up to 4.
    kvo_store_be16(b + 8, 2);
    // From 8, a length of 2 leads to 10, rounded up to 12. A length this short is no valid
    // message, but stepping over it needs only progress; zdp_message_init_read is what rejects
    // lengths below 8.
    ASSERT_EQ(zdp_packet_next_message_offset(&r, &off, 8), KVO_SUCCESS);
    EXPECT_EQ(off, 12);
}

// The writer stores the payload length as asked, 5, but reserves 8 bytes for it, which keeps
// whatever follows aligned.
TEST(ZdpWriter, OddPayloadReservesAlignedBytes)
{
    Packet p;
    ASSERT_EQ(zdp_packet_init_write(&p.w, p.buf.data(), p.buf.size()), KVO_SUCCESS);
    zdp_message_write_info_t m{};
    ASSERT_EQ(zdp_packet_allocate_message(&p.w, &m, ZDP_OP_DEVICE_GENERAL, 4, 5), KVO_SUCCESS);
    EXPECT_EQ(be16(m.header + 6), 5);
    EXPECT_EQ(be16(m.header), 8 + 4 + 8);
    zdp_message_read_info_t mr{};
    // The parts would fit, 8 + 4 + 5 = 17 in 20 bytes, yet the reader refuses the message because
    // 5 is not a multiple of 4. A payload meant to be read back needs an aligned size.
    EXPECT_EQ(zdp_message_init_read(&mr, m.header, be16(m.header)), KVO_ERR_INVALIDDATA);
}

TEST(ZdpWriter, FullBufferIsReported)
{
    alignas(4) uint8_t buf[32];
    memset(buf, 0xee, sizeof buf);
    zdp_packet_write_info_t w{};
    // Seven bytes cannot hold the 8-byte packet header.
    EXPECT_EQ(zdp_packet_init_write(&w, buf, 7), KVO_ERR_NOMEMORY);
    ASSERT_EQ(zdp_packet_init_write(&w, buf, sizeof buf), KVO_SUCCESS);
    zdp_message_write_info_t m{};
    // Packet header 8 plus message 8 + 4 + 4 makes 24, leaving exactly 8 of the 32 bytes for the
    // heap.
    ASSERT_EQ(zdp_packet_allocate_request(&w, &m, ZDP_OP_DEVICE_GENERAL, 1, 4), KVO_SUCCESS);
    // Starting at 0xffff shows that a failed allocation writes the offset too. It becomes 0, which
    // the heap readers resolve to null, so a message with a failed item does not point at random
    // bytes.
    uint8_t off[2] = {0xff, 0xff};
    EXPECT_EQ(zdp_message_allocate_on_heap(&m, off, 9), nullptr);
    EXPECT_EQ(be16(off), 0);
    // Eight bytes fill the buffer to its last byte, so the earlier refusal of 9 did not use up any
    // room.
    EXPECT_NE(zdp_message_allocate_on_heap(&m, off, 8), nullptr);
    EXPECT_EQ(w.curr_length_bytes, 32);
    EXPECT_EQ(zdp_packet_write_grow_packet(&w, 1), nullptr);
    // The padding of a heap item is zeroed even when its data is not.
    ASSERT_EQ(zdp_packet_init_write(&w, buf, sizeof buf), KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_allocate_request(&w, &m, ZDP_OP_DEVICE_GENERAL, 1, 0), KVO_SUCCESS);
    // The request takes the packet to 20 bytes, and the 12 behind it are painted after the
    // allocation so that no earlier clearing can hide a missing one.
    memset(buf + w.curr_length_bytes, 0xee, sizeof buf - w.curr_length_bytes);
    // The offset pointer may be null when the caller does not store one. One byte of data takes 4,
    // so the packet ends at 24 and bytes 21 to 23 are padding; the first and the last of them are
    // checked.
    ASSERT_NE(zdp_message_allocate_data(&m, nullptr, 1, "x"), nullptr);
    EXPECT_EQ(buf[w.curr_length_bytes - 3], 0);
    EXPECT_EQ(buf[w.curr_length_bytes - 1], 0);
}

// Cut to 16 bits, 70000 would become 4464 and the writer would report a full packet far too early.
TEST(ZdpWriter, LargeBufferCapacityIsClampedNotTruncated)
{
    std::vector<uint8_t> big(70000);
    zdp_packet_write_info_t w{};
    ASSERT_EQ(zdp_packet_init_write(&w, big.data(), big.size()), KVO_SUCCESS);
    EXPECT_EQ(w.max_length_bytes, ZDP_PACKET_MAX_LENGTH);
}

TEST(ZdpWriter, EarlierMessageCannotGrowBehindALaterOne)
{
    Packet p;
    ASSERT_EQ(zdp_packet_init_write(&p.w, p.buf.data(), p.buf.size()), KVO_SUCCESS);
    zdp_message_write_info_t a{}, b{};
    ASSERT_EQ(zdp_packet_allocate_request(&p.w, &a, ZDP_OP_DEVICE_GENERAL, 1, 4), KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_allocate_request(&p.w, &b, ZDP_OP_DEVICE_GENERAL, 2, 4), KVO_SUCCESS);
    // Message b starts right where a ends, so a string for a would overwrite b's header. The
    // buffer has plenty of room left; the refusal is about order. Heap data must be added before
    // the next message is allocated.
    EXPECT_EQ(zdp_message_allocate_string(&a, a.payload, "late"), nullptr);
}

TEST(ZdpWriter, ArrayRemoveLastAndLocalHead)
{
    Packet p;
    ASSERT_EQ(zdp_packet_init_write(&p.w, p.buf.data(), p.buf.size()), KVO_SUCCESS);
    zdp_message_write_info_t m{};
    // A local message carries its timestamp in the subheader: the first part in bytes 0 to 3, the
    // second in bytes 4 to 7.
    ASSERT_EQ(zdp_packet_allocate_local(&p.w, &m, ZDP_OP_LOCAL_AUDIO_FORMAT, zdp_timestamp_t{7, 9}, 0),
              KVO_SUCCESS);
    EXPECT_EQ(kvo_load_be32(m.subheader), 7u);
    EXPECT_EQ(kvo_load_be32(m.subheader + 4), 9u);
    // The head is allocated without a payload, and the offset array then becomes the payload. The
    // two calls belong together in this order.
    ASSERT_EQ(zdp_packet_allocate_request_head(&p.w, &m, ZDP_OP_DEVICE_GENERAL, 2), KVO_SUCCESS);
    zdp_array_t *a = zdp_offset_array_payload_allocate(&m, 2);
    ASSERT_NE(a, nullptr);
    // Removing from an empty array is reported and does not push the count below zero.
    EXPECT_EQ(zdp_array_remove_last_element(a), KVO_ERR_NOTFOUND);
    ASSERT_NE(zdp_array_allocate_element(&m, a, 4), nullptr);
    ASSERT_NE(zdp_array_allocate_element(&m, a, 4), nullptr);
    // The buffer still has room; the capacity of 2 given at allocation is the limit.
    EXPECT_EQ(zdp_array_allocate_element(&m, a, 4), nullptr); // full
    EXPECT_EQ(zdp_array_remove_last_element(a), KVO_SUCCESS);
    EXPECT_EQ(zdp_array_curr(a), 1);

    zdp_packet_read_info_t r{};
    zdp_message_read_info_t mr{};
    // The second message is read straight from its write info, so the local message in front of it
    // needs no walk.
    ASSERT_EQ(zdp_packet_read_message_from_write_message(&r, &mr, &m), KVO_SUCCESS);
    zdp_heap_read_info_t heap{};
    ASSERT_EQ(zdp_offset_array_payload_init_read(&mr, &heap), KVO_SUCCESS);
    // The removal reached the encoded count, so a reader does not see the dropped element.
    EXPECT_EQ(heap.num_elements, 1);
}

// Heap items are reached only at or after the payload and wholly inside the message.
TEST(ZdpHeap, ReadersStayInsideTheMessage)
{
    Packet p;
    ASSERT_EQ(zdp_packet_init_write(&p.w, p.buf.data(), p.buf.size()), KVO_SUCCESS);
    zdp_message_write_info_t m{};
    ASSERT_EQ(zdp_packet_allocate_request(&p.w, &m, ZDP_OP_DEVICE_GENERAL, 1, 4), KVO_SUCCESS);
    uint8_t *h = zdp_message_allocate_on_heap(&m, nullptr, 8);
    ASSERT_NE(h, nullptr);
    // The heap item covers message offsets 16 to 23. The buffer behind it is zeroed, so a string
    // reader that looked past the message would find a NUL at 24 and wrongly accept the string.
    memset(h, 'x', 8); // no NUL up to the last byte
    zdp_packet_read_info_t r{};
    zdp_message_read_info_t mr{};
    ASSERT_EQ(zdp_packet_read_message_from_write_message(&r, &mr, &m), KVO_SUCCESS);
    ASSERT_EQ(mr.length_bytes, 24);
    EXPECT_EQ(zdp_heap_read_string(&mr, 16), nullptr);
    // Offset 0 stands for "no item" and resolves to null even when no bytes are asked for.
    EXPECT_EQ(zdp_heap_resolve_sized(&mr, 0, 0), nullptr);
    EXPECT_EQ(zdp_heap_resolve_sized(&mr, 8, 4), nullptr); // the subheader lies before the payload
    // The payload starts at 12, and 12 + 12 = 24 is exactly the message length; one byte more is
    // refused.
    EXPECT_NE(zdp_heap_resolve_sized(&mr, 12, 12), nullptr);
    EXPECT_EQ(zdp_heap_resolve_sized(&mr, 12, 13), nullptr);

    zdp_heap_read_info_t heap{};
    // A count of 0 or a misaligned offset is a parameter error: 18 + 4 = 22 would fit, so
    // alignment decides there. Offsets before the payload and arrays that run past the end are
    // data errors.
    EXPECT_EQ(zdp_read_heap_array(&mr, &heap, 16, 0, 4), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zdp_read_heap_array(&mr, &heap, 18, 1, 4), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zdp_read_heap_array(&mr, &heap, 8, 1, 4), KVO_ERR_INVALIDDATA);
    // Three elements need 16 + 3 * 4 = 28 bytes of 24, while two end exactly at 24.
    EXPECT_EQ(zdp_read_heap_array(&mr, &heap, 16, 3, 4), KVO_ERR_INVALIDDATA);
    // In 16 bits the product 0xffff * 0xffff is 1, and 16 + 1 would pass as fitting; the size has
    // to be worked out in a wider type.
    EXPECT_EQ(zdp_read_heap_array(&mr, &heap, 16, 0xffff, 0xffff), KVO_ERR_INVALIDDATA);
    ASSERT_EQ(zdp_read_heap_array(&mr, &heap, 16, 2, 4), KVO_SUCCESS);
    EXPECT_NE(zdp_read_heap_element_at_index(&heap, 1), nullptr);
    EXPECT_EQ(zdp_read_heap_element_at_index(&heap, 2), nullptr);
    // zdp_array_init_read reports a bad position with KVO_ERR_RANGE, while zdp_read_heap_array
    // answers offset 8 with KVO_ERR_INVALIDDATA. Callers that compare codes must keep the two
    // apart.
    EXPECT_EQ(zdp_array_init_read(&mr, &heap, 20), KVO_ERR_RANGE);
    EXPECT_EQ(zdp_array_init_read(&mr, &heap, 8), KVO_ERR_RANGE);
}

TEST(ZdpHeap, SelfSizedElementMustFit)
{
    Packet p;
    ASSERT_EQ(zdp_packet_init_write(&p.w, p.buf.data(), p.buf.size()), KVO_SUCCESS);
    zdp_message_write_info_t m{};
    ASSERT_EQ(zdp_packet_allocate_request_head(&p.w, &m, ZDP_OP_DEVICE_GENERAL, 1), KVO_SUCCESS);
    zdp_array_t *a = zdp_offset_array_payload_allocate(&m, 2);
    ASSERT_NE(a, nullptr);
    // A self-sized element starts with its own 16-bit length. This one claims the 8 bytes it has;
    // the next claims 40 in the last 4 bytes of the message.
    kvo_store_be16(zdp_array_allocate_element(&m, a, 8), 8);
    kvo_store_be16(zdp_array_allocate_element(&m, a, 4), 40); // claims more than there is
    zdp_packet_read_info_t r{};
    zdp_message_read_info_t mr{};
    ASSERT_EQ(zdp_packet_read_message_from_write_message(&r, &mr, &m), KVO_SUCCESS);
    zdp_heap_read_info_t heap{};
    ASSERT_EQ(zdp_offset_array_payload_init_read(&mr, &heap), KVO_SUCCESS);
    // The last argument is the least size the caller needs: 8 is met by the claimed 8, 9 is not.
    EXPECT_NE(zdp_offset_array_read_element_self_sized(&heap, 0, 8), nullptr);
    EXPECT_EQ(zdp_offset_array_read_element_self_sized(&heap, 0, 9), nullptr);
    // The claim of 40 satisfies the minimum of 4, so what refuses this element is the end of the
    // message.
    EXPECT_EQ(zdp_offset_array_read_element_self_sized(&heap, 1, 4), nullptr);
}

TEST(ZdpExtension, InsertWalkAndFill)
{
    Packet p;
    // The area follows the fixed 8 bytes, so the header length becomes 8 + 16 = 24. The size must
    // be a multiple of 4, which is why 6 is refused next.
    ASSERT_EQ(zdp_packet_init_write_with_extension(&p.w, p.buf.data(), p.buf.size(), 16), KVO_SUCCESS);
    EXPECT_EQ(zdp_packet_init_write_with_extension(&p.w, p.buf.data(), p.buf.size(), 6),
              KVO_ERR_INVALIDPARAMETER);
    // The writer is set up again so that the steps below do not depend on what the refused call
    // left behind.
    ASSERT_EQ(zdp_packet_init_write_with_extension(&p.w, p.buf.data(), p.buf.size(), 16), KVO_SUCCESS);
    EXPECT_EQ(zdp_packet_header_length(p.buf.data()), 24);
    EXPECT_EQ(zdp_packet_header_extension_offset(p.buf.data()), 8);
    uint8_t *e1 = nullptr, *e2 = nullptr, *e3 = nullptr;
    // The length given counts the whole extension, with its length and type bytes, and is rounded
    // up to 4: 6 becomes 8. Two of these fill the area, so even a length of 1 finds no room.
    ASSERT_EQ(zdp_packet_insert_hdr_extension(p.buf.data(), 0x50, 6, &e1), KVO_SUCCESS);
    EXPECT_EQ(e1[0], 8);
    ASSERT_EQ(zdp_packet_insert_hdr_extension(p.buf.data(), 0x51, 6, &e2), KVO_SUCCESS);
    EXPECT_EQ(e2, e1 + 8);
    EXPECT_EQ(zdp_packet_insert_hdr_extension(p.buf.data(), 0x52, 1, &e3), KVO_ERR_NOMEMORY);

    zdp_packet_read_info_t r{};
    ASSERT_EQ(zdp_packet_init_read(&r, p.buf.data(), p.w.curr_length_bytes), KVO_SUCCESS);
    zdp_packet_header_extension_read_info_t ei{};
    // A zeroed iterator has no position yet; the first extension must be read before the next can
    // be asked for.
    EXPECT_EQ(zdp_packet_header_extension_read_next(&ei), KVO_ERR_INVALIDSTATE);
    ASSERT_EQ(zdp_packet_header_extension_read_first(&r, &ei), KVO_SUCCESS);
    EXPECT_EQ(ei.current.type, 0x50);
    ASSERT_EQ(zdp_packet_header_extension_read_next(&ei), KVO_SUCCESS);
    EXPECT_EQ(ei.current.type, 0x51);
    EXPECT_EQ(zdp_packet_header_extension_read_next(&ei), KVO_ERR_NOTFOUND);
}

TEST(ZdpExtension, WalkerRefusesBrokenAreas)
{
    struct Case {
        const char *what;
        uint8_t ext_offset;
        uint8_t first_len;
        kvo_error_t want;
    };
    // The header is 16 bytes long, so an area at offset 8 has 8 bytes. A first length of 0 means
    // nothing was inserted, which is no error, while 3 cannot be a whole extension and 12 would
    // reach past the header.
    const Case cases[] = {
        {"no area", 0, 8, KVO_ERR_NOTFOUND},
        {"area inside the fixed header", 4, 8, KVO_ERR_INVALIDDATA},
        {"empty area", 8, 0, KVO_ERR_NOTFOUND},
        {"length below 4", 8, 3, KVO_ERR_INVALIDDATA},
        {"runs past the header", 8, 12, KVO_ERR_INVALIDDATA},
        {"fits", 8, 8, KVO_SUCCESS},
    };
    for (const Case &c : cases) {
        alignas(4) uint8_t b[16] = {0, 16, 0, 1, 0x10, 0, 0, 0};
        b[7] = c.ext_offset;
        b[8] = c.first_len;
        b[9] = 0x40;
        zdp_packet_read_info_t r{};
        // Init succeeds for each row: the extension area is not checked until it is walked.
        ASSERT_EQ(zdp_packet_init_read(&r, b, sizeof b), KVO_SUCCESS);
        zdp_packet_header_extension_read_info_t ei{};
        EXPECT_EQ(zdp_packet_header_extension_read_first(&r, &ei), c.want) << c.what;
    }
}

// Two bytes left at the end of the area cannot hold an extension: the walk ends there, so the
// routing extensions in front of them are still found.
TEST(ZdpExtension, TwoTrailingBytesEndTheWalk)
{
    // The header length is 18: one 8-byte extension at offset 8, then two bytes at 16 and 17. Read
    // as an extension, those two would claim 255 bytes and turn the regular end into an error.
    alignas(4) uint8_t b[20] = {0, 18, 0, 1, 0x10, 0, 0, 8, 8, 0x40, 0, 0, 0, 7, 0, 5, 0xff, 0xff};
    zdp_packet_read_info_t r{};
    ASSERT_EQ(zdp_packet_init_read(&r, b, sizeof b), KVO_SUCCESS);
    zdp_packet_header_extension_read_info_t ei{};
    ASSERT_EQ(zdp_packet_header_extension_read_first(&r, &ei), KVO_SUCCESS);
    EXPECT_EQ(zdp_packet_header_extension_read_next(&ei), KVO_ERR_NOTFOUND);

    zdp_domain_packet_read_routing_headers_t h{};
    // A TO address without a FROM is enough for success.
    ASSERT_EQ(zdp_domain_packet_read_routing_headers(&r, &h), KVO_SUCCESS);
    EXPECT_EQ(h.to.route_id, 7u);
    EXPECT_EQ(h.to.component_id, 5);
}

TEST(ZdpExtension, GrowAreaKeepsMessagesAligned)
{
    Packet src;
    ASSERT_EQ(zdp_packet_init_write_with_extension(&src.w, src.buf.data(), src.buf.size(), 8), KVO_SUCCESS);
    uint8_t *e = nullptr;
    ASSERT_EQ(zdp_packet_insert_hdr_extension(src.buf.data(), 0x40, 8, &e), KVO_SUCCESS);
    // Marks the last byte of the 8-byte area, packet offset 15, to show below that the old
    // extension is copied to the same place.
    e[7] = 0x5a;
    zdp_message_write_info_t m{};
    ASSERT_EQ(zdp_packet_allocate_request(&src.w, &m, ZDP_OP_DEVICE_GENERAL, 3, 4), KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_allocate_request(&src.w, &m, ZDP_OP_DEVICE_REBOOT, 4, 0), KVO_SUCCESS);
    zdp_packet_read_info_t r{};
    ASSERT_EQ(zdp_packet_init_read(&r, src.buf.data(), src.w.curr_length_bytes), KVO_SUCCESS);

    Packet dst;
    EXPECT_EQ(zdp_packet_read_grow_pkt_hdr_extension(&r, &dst.w, dst.buf.data(), dst.buf.size(), 0),
              KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zdp_packet_read_grow_pkt_hdr_extension(&r, &dst.w, dst.buf.data(), dst.buf.size(), 6),
              KVO_ERR_INVALIDPARAMETER);
    // The header grows from 16 to 32 bytes and the messages move back by 16, a multiple of 4, so
    // they stay aligned. The total goes from 16 + 16 + 12 = 44 to 60.
    ASSERT_EQ(zdp_packet_read_grow_pkt_hdr_extension(&r, &dst.w, dst.buf.data(), dst.buf.size(), 16),
              KVO_SUCCESS);
    EXPECT_EQ(zdp_packet_header_length(dst.buf.data()), 32);
    EXPECT_EQ(dst.w.curr_length_bytes, src.w.curr_length_bytes + 16);
    EXPECT_EQ(dst.buf[15], 0x5a);
    // The direction is carried over from the source, where allocating the requests had set it.
    EXPECT_EQ(zdp_packet_header_flags(dst.buf.data()) & 3, ZDP_PACKET_HEADER_FLAG_DIRECTION_REQUEST);
    zdp_packet_read_info_t r2{};
    zdp_message_read_info_t mr{};
    ASSERT_EQ(zdp_packet_init_read_first_message(&r2, &mr, dst.buf.data(), dst.w.curr_length_bytes),
              KVO_SUCCESS);
    EXPECT_EQ(mr.packet_offset_bytes, 32);
    EXPECT_EQ(zdp_packet_read_response_request_id(&mr), 3);
    // Not enough room for the copy.
    EXPECT_EQ(zdp_packet_read_grow_pkt_hdr_extension(&r, &dst.w, dst.buf.data(), 40, 16), KVO_ERR_NOMEMORY);
    // A damaged area is refused.
    src.buf[7] = 30;
    EXPECT_EQ(zdp_packet_read_grow_pkt_hdr_extension(&r, &dst.w, dst.buf.data(), dst.buf.size(), 16),
              KVO_ERR_INVALIDDATA);
}

TEST(ZdpWriter, AddMessageCopiesAReadMessage)
{
    Packet a, b;
    ASSERT_EQ(zdp_packet_init_write(&a.w, a.buf.data(), a.buf.size()), KVO_SUCCESS);
    zdp_message_write_info_t m{};
    ASSERT_EQ(zdp_packet_allocate_request(&a.w, &m, ZDP_OP_DEVICE_GENERAL, 5, 4), KVO_SUCCESS);
    zdp_packet_read_info_t r{};
    zdp_message_read_info_t mr{};
    ASSERT_EQ(zdp_packet_read_message_from_write_message(&r, &mr, &m), KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_init_write(&b.w, b.buf.data(), b.buf.size()), KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_write_add_message(&b.w, &mr), KVO_SUCCESS);
    // Both messages start behind an 8-byte packet header. The comparison covers the whole message,
    // so the request id is copied as it stands and not assigned anew.
    EXPECT_EQ(0, memcmp(a.buf.data() + 8, b.buf.data() + 8, mr.length_bytes));
}

} // namespace
