// Head, buffer, offsets, appends, arrays and the offset walker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "zgcp.h"
#include "zgcp_test_buf.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A received packet: the bytes as they came, with the head's _size set to `size`.
struct Received {
    // Aligned so that the casts below are valid and offset alignment matches address alignment.
    // There is no capacity prefix in front, so only functions that take a head or a packet can be
    // used on it.
    alignas(8) uint8_t mem[512] = {};
    // The order matters: the fill would wipe the head if it came after zgcp_init, and zgcp_init
    // writes a size of 10 that zgcp_set_size then replaces. The size is stored unchecked, which
    // lets tests state impossible values such as 0 or 5.
    explicit Received(uint16_t size, uint8_t fill = 0)
    {
        std::memset(mem, fill, sizeof mem);
        zgcp_init(head(), 0x280d, 1, 0x1000);
        zgcp_set_size(head(), size);
    }
    zgcp_head_t *head() { return reinterpret_cast<zgcp_head_t *>(mem); }
    const zgcp_packet_t *packet() { return reinterpret_cast<const zgcp_packet_t *>(mem); }
};

TEST(ZgcpHead, InitWritesEveryFieldBigEndian)
{
    TestBuf b;
    zgcp_init(b.head(), 0x280d, 0x1234, 0x1002);
    // Five 16-bit fields in wire order: version, size, sequence number, opcode and status. The
    // size is already 10, the length of the head alone.
    EXPECT_EQ(Bytes(b.bytes(), b.bytes() + 10),
              (Bytes{0x28, 0x0d, 0x00, 0x0a, 0x12, 0x34, 0x10, 0x02, 0x00, 0x00}));
    EXPECT_EQ(zgcp_version(b.head()), 0x280d);
    EXPECT_EQ(zgcp_size(b.head()), 10);
    EXPECT_EQ(zgcp_seqnum(b.head()), 0x1234);
    EXPECT_EQ(zgcp_opcode(b.head()), 0x1002);
    EXPECT_EQ(zgcp_status(b.head()), ZGCP_Request);
    zgcp_set_status(b.head(), 0xbeef);
    EXPECT_EQ(b.be16(8), 0xbeef);
    EXPECT_EQ(zgcp_pkt_version(b.packet()), 0x280d);
}

TEST(ZgcpHead, Versions)
{
    // A version packs into 16 bits as four for the generation, four for the major and eight for
    // the minor number, so 2.8.13 becomes 0x280d. Absent parts count as 0, a fourth part is
    // ignored, hexadecimal text keeps its low 16 bits, and text that is not a number gives 0.
    const struct {
        const char *text;
        zgcp_version_t v;
    } cases[] = {{"2.8.13", 0x280d},  {"0x2810", 0x2810}, {"2", 0x2000},       {"x", 0}, {"", 0},
                 {"0x12345", 0x2345}, {"3.1", 0x3100},    {"2.8.13.7", 0x280d}};
    for (const auto &c : cases)
        EXPECT_EQ(zgcp_version_from_string(c.text), c.v) << c.text;
    EXPECT_EQ(zgcp_version_from_string(nullptr), 0);
    // Each part is cut to its field width so that it cannot spill into its neighbour: 0x18 keeps 8
    // and 0x10d keeps 0x0d.
    EXPECT_EQ(zgcp_version_assemble(2, 0x18, 0x10d), 0x280d);
    EXPECT_EQ(zgcp_version_generation(0x280d), 2u);
    EXPECT_EQ(zgcp_version_major(0x280d), 8u);
    EXPECT_EQ(zgcp_version_minor(0x280d), 13u);
}

TEST(ZgcpHead, StatusWarnings)
{
    TestBuf b;
    b.request();
    zgcp_set_status(b.head(), ZGCP_Success);
    EXPECT_TRUE(zgcp_status_is_not_error(b.head()));
    // A warning is the code with the top bit set, 0x8000 | 0x0123, and still counts as not an
    // error.
    zgcp_set_warning(b.head(), 0x0123);
    EXPECT_EQ(zgcp_status(b.head()), 0x8123);
    EXPECT_TRUE(zgcp_status_is_warning(b.head()));
    EXPECT_TRUE(zgcp_status_is_not_error(b.head()));

    zgcp_set_status(b.head(), ZGCP_ERR_Opcode_unsupported);
    // A warning does not replace an error status, so one raised late cannot hide an earlier
    // failure.
    zgcp_set_warning(b.head(), 0x0123);
    EXPECT_EQ(zgcp_status(b.head()), ZGCP_ERR_Opcode_unsupported);
    EXPECT_FALSE(zgcp_status_is_not_error(b.head()));
    EXPECT_FALSE(zgcp_status_is_warning(b.head()));
}

TEST(ZgcpHead, ResponseMatching)
{
    TestBuf req, resp;
    zgcp_init(req.head(), 0x280d, 7, 0x1002);
    // The response starts as a bare head with status Success. Being non-zero, that status is part
    // of what tells it apart from the request.
    ASSERT_TRUE(zgcp_init_response_to_msg(resp.head(), req.head()));
    EXPECT_EQ(zgcp_size(resp.head()), 10);
    EXPECT_EQ(zgcp_status(resp.head()), ZGCP_Success);
    EXPECT_TRUE(zgcp_is_response_to_msg(resp.head(), req.head()));

    zgcp_set_version(resp.head(), 0x2800);
    EXPECT_FALSE(zgcp_is_response_to_msg(resp.head(), req.head())) << "only the versions differ";
    // The version is put back so that the next check fails because of the status alone.
    zgcp_set_version(resp.head(), 0x280d);
    zgcp_set_status(resp.head(), 0);
    EXPECT_FALSE(zgcp_is_response_to_msg(resp.head(), req.head())) << "both statuses are 0";
}

TEST(ZgcpHead, VerifySize)
{
    const struct {
        uint16_t stated;
        size_t received;
        zgcp_size_t expected;
    } cases[] = {
        {9, 9, 0},     // fewer bytes than a head
        {40, 100, 40}, // trailing bytes are ignored
        {10, 10, 10},  // head only
        {40, 30, 0},   // stated size beyond what arrived
        {5, 100, 0},   // a stated size below the head would underflow the body length
        {0, 100, 0},
    };
    // A result of 0 means the packet is refused; otherwise it is the stated size, which may be
    // less than what was received.
    for (const auto &c : cases) {
        Received r(c.stated);
        EXPECT_EQ(zgcp_verify_size(r.head(), c.received), c.expected) << c.stated << "/" << c.received;
    }
    Received r(5);
    // With a stated size of 5, a plain 5 - 10 would wrap to a huge body length, so the result is
    // held at 0.
    EXPECT_EQ(zgcp_pkt_data_size(r.packet()), 0);
}

TEST(ZgcpBuffer, DefaultCapacityIsSetByTheFirstSizeOperation)
{
    TestBuf b(0);
    b.request();
    // The call is refused, yet it still fills in the unset capacity, as the next check shows.
    EXPECT_EQ(zgcp_set_msg_size(b.buf(), 1401), 0);
    EXPECT_EQ(b.mem.prefix.bufsize, 1400u);
    EXPECT_EQ(zgcp_set_msg_size(b.buf(), 1400), 1400);
    // A size of 0 stands for a packet with no body and gives the 10 bytes of the head, unlike 9
    // below, which is refused.
    EXPECT_EQ(zgcp_set_msg_size(b.buf(), 0), 10);
    EXPECT_EQ(b.size(), 10);
    // Data sizes exclude the head: 1390 + 10 just fills the 1400 bytes, and 1391 would need 1401.
    EXPECT_EQ(zgcp_set_data_size(b.buf(), 1390), 1400);
    EXPECT_EQ(zgcp_pkt_data_size(b.packet()), 1390);
    EXPECT_EQ(zgcp_set_data_size(b.buf(), 1391), 0);
    EXPECT_EQ(zgcp_set_msg_size(b.buf(), 9), 0) << "no packet is shorter than its head";
}

TEST(ZgcpBuffer, PrefixLayoutIsTheSameOnEveryHost)
{
    TestBuf b(0);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(b.packet()) - reinterpret_cast<uint8_t *>(b.buf()), 4);
    // Four bytes of capacity followed by 1400 bytes of packet, with no padding at the end.
    EXPECT_EQ(sizeof(zgcp_packet_buf_default_t), 1404u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.packet()) % 4, 0u);
    zgcp_packet_buf_infer_size(b.buf());
    const Bytes prefix(reinterpret_cast<uint8_t *>(b.buf()), reinterpret_cast<uint8_t *>(b.buf()) + 4);
    // The capacity is kept in host byte order, unlike the fields of the head. Taking the expected
    // bytes from a host integer keeps the check right on either kind of machine.
    uint32_t host_value = 1400;
    EXPECT_EQ(prefix,
              Bytes(reinterpret_cast<uint8_t *>(&host_value), reinterpret_cast<uint8_t *>(&host_value) + 4));
}

TEST(ZgcpBuffer, Alloc)
{
    // Asking for 0 selects the default capacity. The caller owns the block and releases it with
    // std::free.
    zgcp_packet_buf_t *buf = zgcp_packet_buf_alloc(0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(zgcp_packet_buf_infer_size(buf), 1400u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(zgcp_packet_from_buf(buf)) % 4, 0u);
    zgcp_init(zgcp_head_from_buf(buf), 0x280d, 1, 1);
    EXPECT_EQ(zgcp_set_msg_size(buf, 1400), 1400);
    std::free(buf);

    buf = zgcp_packet_buf_alloc(64);
    ASSERT_NE(buf, nullptr);
    zgcp_init(zgcp_head_from_buf(buf), 0x280d, 1, 1);
    EXPECT_EQ(zgcp_set_msg_size(buf, 65), 0);
    // The 10-byte head plus 54 reaches the capacity of 64 exactly.
    EXPECT_EQ(zgcp_increment_size(buf, 54), 64);
    std::free(buf);

    // 5 bytes cannot hold a head, and 70000 is more than the 16-bit size field can express.
    EXPECT_EQ(zgcp_packet_buf_alloc(5), nullptr);
    EXPECT_EQ(zgcp_packet_buf_alloc(70000), nullptr);
}

TEST(ZgcpBuffer, SizeArithmeticNeverWraps)
{
    TestBuf b(0xffff);
    b.request();
    ASSERT_EQ(zgcp_increment_size(b.buf(), 1000), 1010);
    // Unchecked sums would look valid: 1010 + SIZE_MAX wraps to 1009, and so does 1010 + 0xffff
    // when cut to 16 bits. The data size SIZE_MAX - 5 plus the head would wrap to 4. Each call
    // must return 0 and leave the size at 1010.
    EXPECT_EQ(zgcp_increment_size(b.buf(), SIZE_MAX), 0);
    EXPECT_EQ(zgcp_increment_size(b.buf(), 0xffff), 0);
    EXPECT_EQ(zgcp_set_data_size(b.buf(), SIZE_MAX - 5), 0);
    EXPECT_EQ(b.size(), 1010);

    // That is 43690, far above the default capacity of 1400, so a subtraction to find the free
    // room would wrap.
    TestBuf garbage(0); // head never initialised: _size reads 0xAAAA
    EXPECT_EQ(zgcp_increment_size(garbage.buf(), 4), 0);
    EXPECT_EQ(zgcp_offset_allocate(garbage.buf(), 4, ZGCP_OFFSET_ALIGN_BYTE, nullptr), 0);
}

TEST(ZgcpBuffer, SizeCache)
{
    TestBuf b;
    b.request();
    zgcp_set_size(b.head(), 40);
    zgcp_packet_buf_size_cache_t cache{30, 0};
    EXPECT_EQ(zgcp_packet_buf_size_cache_is_valid(b.buf(), &cache, 0), 0) << "capacity never set";
    zgcp_packet_buf_infer_size(b.buf());
    // A valid cache returns its own size, which has to lie between the head size and the current
    // packet size: 10 <= 30 <= 40. The last argument is a further minimum, so 31 turns the same
    // cache down.
    EXPECT_EQ(zgcp_packet_buf_size_cache_is_valid(b.buf(), &cache, 0), 30);
    EXPECT_EQ(zgcp_packet_buf_size_cache_is_valid(b.buf(), &cache, 31), 0);
    EXPECT_EQ(zgcp_packet_buf_size_cache_is_valid(b.buf(), nullptr, 0), 0);
    // Restoring cuts the packet from 40 bytes back to 30, which is why a cache of 31 no longer
    // fits afterwards.
    EXPECT_EQ(zgcp_packet_buf_size__restore(b.buf(), &cache), 30);
    EXPECT_EQ(b.size(), 30);
    cache.size = 31;
    EXPECT_EQ(zgcp_packet_buf_size__restore(b.buf(), &cache), 0) << "packet now smaller than the cache";
    cache.size = 9;
    EXPECT_EQ(zgcp_packet_buf_size_cache_is_valid(b.buf(), &cache, 0), 0);
}

TEST(ZgcpOffsets, AllocateAlignsAndZeroesPadding)
{
    TestBuf b;
    b.request();
    zgcp_set_msg_size(b.buf(), 13);
    void *p = nullptr;
    // From size 13 the next multiple of 4 is 16, so three padding bytes come first and the block
    // takes 16 to 21. The result is in wire order and is therefore checked byte by byte.
    const zgcp_raw_offset_t off = zgcp_offset_allocate(b.buf(), 6, ZGCP_OFFSET_ALIGN_DWORD, &p);
    const auto *wire = reinterpret_cast<const uint8_t *>(&off);
    EXPECT_EQ(wire[0], 0x00);
    EXPECT_EQ(wire[1], 0x10);
    EXPECT_EQ(p, b.bytes() + 16);
    EXPECT_EQ(b.size(), 22);
    // The buffer starts out filled with 0xAA, so zeros here show that both parts were written: 3
    // bytes of padding and 6 of block.
    EXPECT_EQ(Bytes(b.bytes() + 13, b.bytes() + 22), Bytes(9, 0)) << "padding and block are zeroed";

    EXPECT_EQ(zgcp_offset_allocate(b.buf(), 0, ZGCP_OFFSET_ALIGN_BYTE, nullptr), 0);
    EXPECT_EQ(b.size(), 22);

    zgcp_set_msg_size(b.buf(), 1398);
    // Padding takes the size from 1398 to 1400, and then the 2 bytes do not fit. A caller that
    // wants the packet unchanged after a failure has to keep the old size and restore it.
    EXPECT_EQ(zgcp_offset_allocate(b.buf(), 2, ZGCP_OFFSET_ALIGN_DWORD, nullptr), 0);
    EXPECT_EQ(b.size(), 1400) << "the padding step made before the refusal stays";
}

TEST(ZgcpOffsets, AllocateDataAndStrings)
{
    TestBuf b;
    b.request();
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(host_of(zgcp_offset_allocate_data(b.buf(), 3, ZGCP_OFFSET_ALIGN_BYTE, data)), 10);
    // The string is stored with its terminator, so two characters take bytes 13 to 15 and the size
    // becomes 16.
    EXPECT_EQ(host_of(zgcp_offset_allocate_string(b.buf(), "ab")), 13);
    // An empty string and a null one both give offset 0 and append nothing, so a reader cannot
    // tell them apart.
    EXPECT_EQ(zgcp_offset_allocate_string(b.buf(), ""), 0);
    EXPECT_EQ(zgcp_offset_allocate_string(b.buf(), nullptr), 0);
    EXPECT_EQ(b.wire(), (Bytes{0x28, 0x0d, 0, 16, 0, 1, 0x10, 0, 0, 0, 1, 2, 3, 'a', 'b', 0}));
    EXPECT_EQ(zgcp_offset_resolve_writeable(b.buf(), raw_of(13)), b.bytes() + 13);
    EXPECT_EQ(zgcp_offset_resolve_writeable(b.buf(), 0), nullptr);
}

// Short blocks are moved and cleared without a library call, in overlapping words: every length
// must copy every byte, clear every byte of an entry, and touch nothing behind the block.
TEST(ZgcpOffsets, EveryLengthIsCopiedOrClearedWholeAndNoFurther)
{
    for (size_t n = 1; n <= 40; ++n) {
        SCOPED_TRACE(n);
        Bytes data(n);
        // The values are distinct and never zero, so a byte that is skipped, shifted or merely
        // cleared shows up.
        for (size_t i = 0; i < n; ++i)
            data[i] = static_cast<uint8_t>(i + 1);
        TestBuf b;
        b.request();
        ASSERT_EQ(host_of(zgcp_offset_allocate_data(b.buf(), n, ZGCP_OFFSET_ALIGN_BYTE, data.data())), 10);
        EXPECT_EQ(Bytes(b.bytes() + 10, b.bytes() + 10 + n), data);
        // The first byte behind the block must still hold the fill pattern.
        EXPECT_EQ(b.bytes()[10 + n], 0xAA);

        TestBuf e;
        e.request();
        // Two entries are reserved so that the memory behind the first still belongs to the array.
        // The array head takes bytes 10 and 11, which puts the first entry at 12.
        ASSERT_NE(zgcp_array_msg_buffer_init(e.buf(), 2, n), 0);
        std::memset(e.bytes() + 12, 0xAA, 2 * n); // as if left from an earlier message
        ASSERT_EQ(zgcp_array_msg_buffer_alloc_entry(e.buf(), n), e.bytes() + 12);
        EXPECT_EQ(Bytes(e.bytes() + 12, e.bytes() + 12 + n), Bytes(n, 0));
        // This byte is the start of the second entry, which has not been handed out yet and must
        // keep its old contents.
        EXPECT_EQ(e.bytes()[12 + n], 0xAA);
    }
}

TEST(ZgcpOffsets, Resolve)
{
    Received head_only(10);
    EXPECT_EQ(zgcp_offset_resolve(head_only.packet(), raw_of(10), 0, ZGCP_OFFSET_ALIGN_BYTE, 0), nullptr);

    Received r(40);
    const uint8_t *start = r.mem;
    size_t room = 0;
    // 14 is a multiple of 2 but not of 4, so only the word alignment on the next line accepts it.
    EXPECT_EQ(zgcp_offset_resolve(r.packet(), raw_of(14), 0, ZGCP_OFFSET_ALIGN_DWORD, 0), nullptr);
    EXPECT_EQ(zgcp_offset_resolve(r.packet(), raw_of(14), 0, ZGCP_OFFSET_ALIGN_WORD, 0), start + 14);
    EXPECT_EQ(zgcp_offset_resolve(r.packet(), 0, 0, ZGCP_OFFSET_ALIGN_BYTE, 0), nullptr);
    EXPECT_EQ(zgcp_offset_resolve(r.packet(), raw_of(4), 0, ZGCP_OFFSET_ALIGN_BYTE, 0), nullptr)
        << "nothing points into the head";
    EXPECT_EQ(zgcp_offset_resolve(r.packet(), raw_of(12), 13, ZGCP_OFFSET_ALIGN_BYTE, 0), nullptr);
    // The block may end exactly at the packet end: 36 + 4 is 40, while a fifth byte would lie
    // outside.
    EXPECT_EQ(zgcp_offset_resolve(r.packet(), raw_of(36), 0, ZGCP_OFFSET_ALIGN_BYTE, 4), start + 36);
    EXPECT_EQ(zgcp_offset_resolve(r.packet(), raw_of(36), 0, ZGCP_OFFSET_ALIGN_BYTE, 5), nullptr);
    // The room is counted from the offset to the nearer of the upper bound and the packet end: 30
    // - 20 gives 10, and with a bound of 1000 it is 40 - 20.
    EXPECT_EQ(zgcp_offset_resolve_sized(r.packet(), raw_of(20), 0, 30, ZGCP_OFFSET_ALIGN_BYTE, 0, &room),
              start + 20);
    EXPECT_EQ(room, 10u);
    EXPECT_EQ(zgcp_offset_resolve_sized(r.packet(), raw_of(20), 0, 1000, ZGCP_OFFSET_ALIGN_BYTE, 0, &room),
              start + 20);
    EXPECT_EQ(room, 20u) << "the packet end is the limit when it comes first";
    // Equal bounds leave an empty range, since the upper one is exclusive.
    EXPECT_EQ(zgcp_offset_resolve_sized(r.packet(), raw_of(20), 20, 20, ZGCP_OFFSET_ALIGN_BYTE, 0, nullptr),
              nullptr);
}

TEST(ZgcpOffsets, ResolveStringToThePacketEnd)
{
    Received r(20, 'x');
    uint32_t len = 99;
    EXPECT_EQ(zgcp_offset_resolve_str_len(r.packet(), raw_of(15), 0, &len), nullptr);
    // The terminator goes into the last byte of the packet, the latest place where it still
    // counts. The string from 15 then has four characters, 15 to 18.
    r.mem[19] = 0;
    EXPECT_EQ(zgcp_offset_resolve_str_len(r.packet(), raw_of(15), 0, &len),
              reinterpret_cast<char *>(r.mem + 15));
    EXPECT_EQ(len, 4u);
    // A terminator on its own is a valid empty string: the pointer is not null and the length is
    // 0.
    EXPECT_EQ(zgcp_offset_resolve_str_len(r.packet(), raw_of(19), 0, &len),
              reinterpret_cast<char *>(r.mem + 19));
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(zgcp_offset_resolve_str_len(r.packet(), raw_of(20), 0, &len), nullptr);
    EXPECT_EQ(zgcp_offset_resolve_str_len(r.packet(), raw_of(15), 16, &len), nullptr);
}

TEST(ZgcpOffsets, PointerChecks)
{
    Received r(40);
    const zgcp_packet_t *p = r.packet();
    EXPECT_EQ(host_of(zgcp_offset_calculate(p, r.mem + 24)), 24);
    // One byte before the packet, made as an address: r.mem - 1 would point outside the buffer.
    const void *before = reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(r.mem) - 1);
    EXPECT_EQ(zgcp_offset_calculate(p, before), 0);
    EXPECT_EQ(zgcp_packet_validate_ptr(p, before), -1);
    // The end itself is accepted, because a pointer just past the last byte is a legitimate end of
    // data; the result turns to 1 from byte 41. Before the packet it is -1.
    EXPECT_EQ(zgcp_packet_validate_ptr(p, r.mem + 40), 0);
    EXPECT_EQ(zgcp_packet_validate_ptr(p, r.mem + 41), 1);
    EXPECT_TRUE(zgcp_packet_object_is_valid(p, r.mem + 10, 30));
    EXPECT_FALSE(zgcp_packet_object_is_valid(p, r.mem + 10, 31));
    // An object may not start inside the head, even when it is small enough to fit.
    EXPECT_FALSE(zgcp_packet_object_is_valid(p, r.mem + 9, 1));
    // Adding this length to 20 would wrap to 19 and seem to fit, so the length has to be held
    // against the room that is left.
    EXPECT_FALSE(zgcp_packet_object_is_valid(p, r.mem + 20, SIZE_MAX));
}

TEST(ZgcpArrays, AllocateAddRemove)
{
    TestBuf b;
    b.request();
    zgcp_raw_offset_t off = 0;
    // Two bytes for the maximum and the count plus three 2-byte elements make 8, so the packet
    // grows from 10 to 18. The count starts at 0.
    zgcp_offset_array_t *a = zgcp_array_allocate(b.buf(), 3, 2, ZGCP_OFFSET_ALIGN_WORD, &off);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(host_of(off), 10);
    EXPECT_EQ(b.wire(), (Bytes{0x28, 0x0d, 0, 18, 0, 1, 0x10, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));

    // The return value is the new count, which leaves 0 free to mean that the array is full.
    EXPECT_EQ(zgcp_offset_array_add_element(a, raw_of(0x0102)), 1u);
    // Appends a block and stores its offset as the next element in one step. The packet ends at
    // 18, so alignment moves the block to 20, the value read back from element 1 below.
    EXPECT_NE(zgcp_offset_array_allocate_element(b.buf(), a, 4, ZGCP_OFFSET_ALIGN_DWORD, nullptr), 0);
    EXPECT_EQ(zgcp_offset_array_add_element(a, raw_of(0x0304)), 3u);
    const zgcp_size_t full = b.size();
    EXPECT_EQ(zgcp_offset_array_add_element(a, raw_of(0x0506)), 0u);
    // The array is checked for a free element before anything is appended; otherwise a refusal
    // would leave a block that no element points to.
    EXPECT_EQ(zgcp_offset_array_allocate_element(b.buf(), a, 4, ZGCP_OFFSET_ALIGN_DWORD, nullptr), 0);
    EXPECT_EQ(b.size(), full) << "a full array appends nothing";
    EXPECT_EQ(host_of(zgcp_offset_array_get_element(a, 1)), 20);
    // Reading at or past the count gives 0, the same as an absent offset.
    EXPECT_EQ(zgcp_offset_array_get_element(a, 3), 0);

    // The third element sits at 10 + 2 + 2 * 2 = 16, and its old offset must not remain there once
    // the count drops.
    zgcp_offset_array_remove_last_element(b.buf(), a);
    EXPECT_EQ(a->_count, 2);
    EXPECT_EQ(b.be16(16), 0) << "the removed element is cleared";
    // The count may not exceed the maximum of 3, and a refused value leaves the old count in
    // place.
    EXPECT_EQ(zgcp_array_set_count(a, 4), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(a->_count, 2);
    EXPECT_EQ(zgcp_array_set_count(a, 3), KVO_SUCCESS);
    EXPECT_EQ(zgcp_array_buf(a), b.bytes() + 12);
    EXPECT_EQ(zgcp_array_allocate(b.buf(), 0, 2, ZGCP_OFFSET_ALIGN_WORD, &off), nullptr);
}

TEST(ZgcpArrays, WideAlignmentTakesAWholeUnitForTheHead)
{
    TestBuf b;
    b.request();
    zgcp_raw_offset_t off = 0;
    // The array moves from 10 to 12, its 2-byte head is widened to 4, and each 3-byte element
    // takes 4, so that every element stays aligned. The packet ends at 24.
    ASSERT_NE(zgcp_array_allocate(b.buf(), 2, 3, ZGCP_OFFSET_ALIGN_DWORD, &off), nullptr);
    EXPECT_EQ(host_of(off), 12);
    EXPECT_EQ(b.size(), 12 + 4 + 2 * 4);
}

TEST(ZgcpArrays, ResolveRefusesCountsPastThePacketEnd)
{
    Received r(20);
    // The maximum may point past the packet: five elements would end at 24, and the array still
    // resolves. Only the elements counted have to be present.
    r.mem[12] = 5; // _max
    r.mem[13] = 3; // _count: 3 elements end at 20
    EXPECT_NE(zgcp_offset_array_resolve(r.packet(), raw_of(12), 0), nullptr);
    // Four elements would end at 12 + 2 + 4 * 2 = 22, beyond the 20 bytes of the packet.
    r.mem[13] = 4;
    EXPECT_EQ(zgcp_offset_array_resolve(r.packet(), raw_of(12), 0), nullptr);
    EXPECT_EQ(zgcp_offset_array_resolve(r.packet(), raw_of(13), 0), nullptr) << "word alignment";
}

// A chain of 4-byte items {next offset, value} for the walker.
struct Chain : Received {
    Chain() : Received(64) {}
    // Each item carries its own offset as its value, so the list a walk returns reads directly as
    // the path taken. The value is one byte, which is enough for a 64-byte packet.
    void item(uint16_t at, uint16_t next)
    {
        zgcp_raw_offset_store(mem + at, raw_of(next));
        mem[at + 2] = static_cast<uint8_t>(at);
    }
    // Feeds each item's link back to the walker until it returns null. The result is the same for
    // a normal end, a link of 0, and for a refused link, so callers see only the items reached
    // before it.
    std::vector<int> walk(uint16_t first, zgcp_walk_direction_t dir)
    {
        zgcp_offset_walk_t w;
        zgcp_offset_walk_init(&w, packet(), 0, dir);
        std::vector<int> seen;
        zgcp_raw_offset_t next = raw_of(first);
        // The walker keeps its place in w between calls, so a new walk needs a fresh init. The 4
        // is the least number of bytes an item must have inside the packet.
        while (const void *p = zgcp_offset_walk_next(&w, next, ZGCP_OFFSET_ALIGN_WORD, 4)) {
            seen.push_back(static_cast<const uint8_t *>(p)[2]);
            next = zgcp_raw_offset_load(p);
        }
        return seen;
    }
};

TEST(ZgcpWalk, FollowsWellFormedChainsAndStopsHostileOnes)
{
    Chain c;
    c.item(12, 20);
    c.item(20, 40);
    c.item(40, 0);
    EXPECT_EQ(c.walk(12, ZGCP_WALK_FORWARD), (std::vector<int>{12, 20, 40}));

    c.item(40, 12); // loops back to the start
    // Going forward each link has to lead past the current item, so the step from 40 back to 12
    // ends the walk without any count of visited items.
    EXPECT_EQ(c.walk(12, ZGCP_WALK_FORWARD), (std::vector<int>{12, 20, 40}));
    c.item(12, 12); // points at itself
    EXPECT_EQ(c.walk(12, ZGCP_WALK_FORWARD), (std::vector<int>{12}));
    // The item at 12 covers bytes 12 to 15, so a link to 14 would read part of it again.
    c.item(12, 14); // overlaps the item it leaves
    EXPECT_EQ(c.walk(12, ZGCP_WALK_FORWARD), (std::vector<int>{12}));
    // Four bytes from 62 would end at 66, and the packet has 64.
    c.item(12, 62); // runs past the packet end
    EXPECT_EQ(c.walk(12, ZGCP_WALK_FORWARD), (std::vector<int>{12}));

    // Lists whose builder pushes new items to the front run backwards.
    c.item(40, 20);
    c.item(20, 12);
    c.item(12, 0);
    EXPECT_EQ(c.walk(40, ZGCP_WALK_BACKWARD), (std::vector<int>{40, 20, 12}));
    // The first offset is accepted in either direction; the direction only applies from the second
    // step, where 20 lies below 40.
    EXPECT_EQ(c.walk(40, ZGCP_WALK_FORWARD), (std::vector<int>{40}));
    // The loop rule is mirrored when walking backward: a link from 12 up to 40 ends the walk.
    c.item(12, 40);
    EXPECT_EQ(c.walk(40, ZGCP_WALK_BACKWARD), (std::vector<int>{40, 20, 12}));
}

} // namespace
