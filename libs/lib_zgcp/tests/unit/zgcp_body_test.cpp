// Array, offset-array, static-array and property messages, strings and extensible data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zgcp.h"
#include "zgcp_test_buf.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the message builders and readers against exact offsets, sizes and wire bytes. Most tests
// fill a TestBuf with a 10-byte request head, start one kind of message, allocate entries or
// segments, and then read them back through the packet. Others overwrite count or size bytes by
// hand to see that readers refuse what the packet cannot hold. Each test builds its own buffer,
// but inside a test the calls depend on each other, since every append moves the offset of the
// next one.
TEST(ZgcpArrayMsg, ReservedEntriesThenHeap)
{
    TestBuf b;
    b.request();
    // The head takes 10 bytes and the array fields 2, so entries start at 12; two of 8 bytes end
    // at 28.
    ASSERT_EQ(zgcp_array_msg_buffer_init(b.buf(), 2, 8), 28);
    EXPECT_NE(zgcp_array_msg_buffer_alloc_entry(b.buf(), 8), nullptr);
    EXPECT_NE(zgcp_array_msg_buffer_alloc_entry(b.buf(), 8), nullptr);
    EXPECT_EQ(zgcp_array_msg_buffer_alloc_entry(b.buf(), 8), nullptr);
    // Both entries were reserved at the start, so the heap begins right behind them and not behind
    // the last one used.
    EXPECT_EQ(host_of(zgcp_store_string(b.buf(), "hi")), 28);
    EXPECT_EQ(zgcp_array_msg_count(b.packet()), 2u);
    EXPECT_EQ(zgcp_array_msg_size(b.packet(), 8), 28u);
    EXPECT_EQ(zgcp_array_msg_entry_at_index(b.packet(), 2, 8), nullptr);
    // Entry 1 starts at 12 + 8 = 20.
    EXPECT_EQ(zgcp_array_msg_entry_at_index(b.packet(), 1, 8), b.bytes() + 20);
    EXPECT_STREQ(zgcp_array_msg_buffer_get_string(b.packet(), raw_of(28), 8), "hi");
    EXPECT_EQ(zgcp_array_msg_buffer_get_string(b.packet(), raw_of(20), 8), nullptr)
        << "points into the entries";
    // Byte 10 keeps the number of reserved entries and byte 11 the number in use.
    EXPECT_EQ(b.bytes()[10], 2);

    zgcp_array_msg_decrement(b.buf());
    EXPECT_EQ(zgcp_array_msg_count(b.packet()), 1u);
    // Giving an entry back lowers the count only. The size stays at 28 plus the 3 bytes of "hi"
    // and its NUL.
    EXPECT_EQ(b.size(), 31);
}

// Without reserved entries, each new entry is appended at the packet end, so the array can only
// grow while nothing else has been stored behind it.
TEST(ZgcpArrayMsg, GrowingMessageRefusesToOverwriteItsHeap)
{
    TestBuf b;
    b.request();
    ASSERT_EQ(zgcp_array_msg_init(b.buf()), 12);
    // A zero here tells a growing array from one with reserved entries.
    EXPECT_EQ(b.bytes()[10], 0);
    ASSERT_NE(zgcp_array_msg_alloc_entry(b.buf(), 4), nullptr);
    EXPECT_EQ(b.size(), 16);
    zgcp_store_string(b.buf(), "x");
    // The next entry would belong at 16, where the string now lies, so it is refused and the size
    // stays 18.
    EXPECT_EQ(zgcp_array_msg_alloc_entry(b.buf(), 4), nullptr);
    EXPECT_EQ(b.size(), 18);
}

// A reader must go by the packet size as well as by the count field, since a received count can
// state more than was sent.
TEST(ZgcpArrayMsg, ReceivedCountPastTheEnd)
{
    TestBuf b;
    b.request();
    zgcp_array_msg_buffer_init(b.buf(), 2, 4);
    b.bytes()[11] = 5; // a count the packet cannot hold
    // The packet ends at 12 + 2 * 4 = 20. Entry 1 covers bytes 16 to 19 and fits; entry 2 would
    // start at 20.
    EXPECT_NE(zgcp_array_msg_entry_at_index(b.packet(), 1, 4), nullptr);
    EXPECT_EQ(zgcp_array_msg_entry_at_index(b.packet(), 2, 4), nullptr);
    // At 11 bytes the packet ends inside the two array fields, so the count byte at 11 must not be
    // read.
    zgcp_set_size(b.head(), 11);
    EXPECT_EQ(zgcp_array_msg_count(b.packet()), 0u);
}

// Here the entries are themselves offsets, so a lookup has two steps that can fail: finding the
// entry, and resolving what it points at.
TEST(ZgcpArrayMsg, OffsetAtIndex)
{
    TestBuf b;
    b.request();
    zgcp_array_msg_buffer_init(b.buf(), 2, 2);
    void *e0 = zgcp_array_msg_buffer_alloc_entry(b.buf(), 2);
    void *e1 = zgcp_array_msg_buffer_alloc_entry(b.buf(), 2);
    void *data = nullptr;
    // Two 2-byte entries end at 16, already a multiple of 4, so the data covers bytes 16 to 23.
    zgcp_raw_offset_store(e0, zgcp_offset_allocate(b.buf(), 8, ZGCP_OFFSET_ALIGN_DWORD, &data));
    zgcp_raw_offset_store(e1, raw_of(14)); // inside the entries
    EXPECT_EQ(zgcp_array_msg_offset_at_index(b.packet(), 0, 8), data);
    // Nine bytes from offset 16 would end at 25, one past the packet end at 24.
    EXPECT_EQ(zgcp_array_msg_offset_at_index(b.packet(), 0, 9), nullptr);
    // Offset 14 is entry 1 itself; a target must lie behind the entries, even when no minimum size
    // is asked for.
    EXPECT_EQ(zgcp_array_msg_offset_at_index(b.packet(), 1, 0), nullptr);
    EXPECT_EQ(zgcp_array_msg_offset_at_index(b.packet(), 2, 0), nullptr);
    EXPECT_EQ(zgcp_array_msg_buffer_get_data(b.packet(), raw_of(16), 2, ZGCP_OFFSET_ALIGN_DWORD, 8), data);
}

// Strings are byte aligned and follow each other without gaps: the empty one takes only its NUL at
// 10, so the next starts at 11.
TEST(ZgcpStrings, StoreAndGet)
{
    TestBuf b;
    b.request();
    char *copy = nullptr;
    EXPECT_EQ(host_of(zgcp_store_string_p(b.buf(), "", &copy)), 10);
    EXPECT_EQ(copy, reinterpret_cast<char *>(b.bytes() + 10));
    // A null text stores nothing, which is why "abc" still lands at 11 below.
    EXPECT_EQ(zgcp_store_string(b.buf(), nullptr), 0);
    EXPECT_EQ(host_of(zgcp_store_string(b.buf(), "abc")), 11);
    uint32_t len = 0;
    // An upper bound of 0 means that only the packet end limits the string.
    EXPECT_STREQ(zgcp_get_string(b.packet(), raw_of(11), 0, 0, &len), "abc");
    EXPECT_EQ(len, 3u);
    // The letters take bytes 11 to 13 and the NUL is at 14, which a bound of 14 excludes.
    EXPECT_EQ(zgcp_get_string(b.packet(), raw_of(11), 0, 14, &len), nullptr) << "NUL beyond the upper bound";
    EXPECT_STREQ(zgcp_get_string(b.packet(), raw_of(10), 0, 0, &len), "");
}

// A string's NUL must lie before the limit (the packet end, or the upper bound when smaller),
// whether or not the length is asked for. Each packet ends right after the body, and is held
// in memory of exactly its size.
TEST(ZgcpStrings, TerminatorMustLieBeforeTheLimit)
{
    struct Case {
        std::string body; // from byte 10
        uint16_t offset;
        uint32_t upper;
        const char *text; // nullptr: refused
    };
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside a literal; a plain C string would end at the first
    // one. Offsets count from the packet start, so 13 is the fourth byte of the body.
    const Case cases[] = {
        {"abc\0"s, 10, 0, "abc"},    {"abx"s, 10, 0, nullptr},
        {"ab\0cd\0"s, 13, 0, "cd"},  {"ab\0cd"s, 10, 0, "ab"}, // the packet's last byte is not a NUL
        {"ab\0cd"s, 13, 0, nullptr},                           // behind the last NUL
        {"abc\0"s, 10, 12, nullptr},                           // the NUL lies past the upper bound
        {"a\0c\0"s, 10, 12, "a"},                              // the upper bound's last byte is the NUL
        {"a\0\0"s, 12, 0, ""},                                 // empty, in the packet's last byte
        {"ab"s, 11, 0, nullptr},                               // the packet's last byte, not a NUL
        {"abc\0"s, 14, 0, nullptr},                            // the packet end itself
    };
    for (const Case &c : cases) {
        // The vector has no spare bytes behind the packet, so a scan that went too far would leave
        // the allocation.
        std::vector<uint8_t> mem(ZGCP_HEAD_SIZE + c.body.size());
        auto *packet = reinterpret_cast<zgcp_packet_t *>(mem.data());
        zgcp_init(&packet->head, 0x280d, 1, 0x1000);
        zgcp_set_size(&packet->head, static_cast<zgcp_size_t>(mem.size()));
        std::memcpy(mem.data() + ZGCP_HEAD_SIZE, c.body.data(), c.body.size());
        // A value no case produces, so the last check can tell that a refused string leaves the
        // length untouched.
        uint32_t len = 99;
        const char *with_len = zgcp_get_string(packet, raw_of(c.offset), 0, c.upper, &len);
        const char *without = zgcp_get_string(packet, raw_of(c.offset), 0, c.upper, nullptr);
        const std::string what = "offset " + std::to_string(c.offset) + " upper " + std::to_string(c.upper);
        EXPECT_EQ(with_len, without) << what;
        if (c.text) {
            EXPECT_EQ(with_len, reinterpret_cast<const char *>(mem.data() + c.offset)) << what;
            EXPECT_STREQ(with_len, c.text) << what;
            EXPECT_EQ(len, std::strlen(c.text)) << what;
        } else {
            EXPECT_EQ(with_len, nullptr) << what;
            EXPECT_EQ(len, 99u) << what;
        }
    }
}

// Follows one message through allocating, rolling back, reserving and giving back, because these
// steps share the count at byte 17 and the slots from byte 18 on.
TEST(ZgcpOffsetArrayMsg, InitEntriesAndRestore)
{
    TestBuf b;
    b.request(0x3300);
    // The fixed part takes 18 bytes and each of the three slots 2, which makes 24.
    ASSERT_EQ(zgcp_offset_array_msg_init(b.buf(), 3), 24);
    EXPECT_EQ(b.wire(),
              (Bytes{0x28, 0x0d, 0, 24, 0, 1, 0x33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}))
        << "context, flags and slots are written as zero";

    ASSERT_NE(zgcp_offset_array_msg_alloc_entry_ed(b.buf(), 8, ZGCP_OFFSET_ALIGN_DWORD), nullptr);
    // Taken after the first entry, so it describes a packet of 32 bytes with one entry, the state
    // to come back to.
    const zgcp_packet_buf_size_cache_t cache{b.size(), 1};
    zgcp_extensible_data_t *d = zgcp_offset_array_msg_alloc_entry_ed(b.buf(), 6, ZGCP_OFFSET_ALIGN_DWORD);
    ASSERT_NE(d, nullptr);
    // Segment sizes are counted in 16-bit words, so 6 bytes are 3.
    EXPECT_EQ(d->_size, 3);
    EXPECT_EQ(d->_block, 3);
    EXPECT_EQ(b.bytes()[17], 2);

    EXPECT_EQ(zgcp_offset_array_msg__restore_size(b.buf(), &cache), cache.size);
    EXPECT_EQ(b.bytes()[17], 1);
    EXPECT_EQ(b.size(), cache.size);
    // Slot 1 lies at 18 + 2 = 20. Left as it was, it would point at data beyond the restored size.
    EXPECT_EQ(b.be16(20), 0) << "the slot given back is cleared";
    const zgcp_packet_buf_size_cache_t ahead{cache.size, 2};
    // The cache states two entries while the message has one. Restoring only goes back, so this is
    // refused with 0.
    EXPECT_EQ(zgcp_offset_array_msg__restore_size(b.buf(), &ahead), 0);

    // Reserving hands out the slot without appending data; the caller stores the offset. With one
    // entry in use, the next slot is at 20.
    void *slot = zgcp_offset_array_msg_reserve_entry(b.buf());
    EXPECT_EQ(slot, b.bytes() + 20);
    EXPECT_NE(zgcp_offset_array_msg_reserve_entry(b.buf()), nullptr);
    EXPECT_EQ(zgcp_offset_array_msg_reserve_entry(b.buf()), nullptr);
    // The three slots are taken, so allocating fails for want of a slot even though the buffer has
    // room.
    EXPECT_EQ(zgcp_offset_array_msg_alloc_entry_ed(b.buf(), 8, ZGCP_OFFSET_ALIGN_DWORD), nullptr);
    zgcp_offset_array_msg_decrement(b.buf());
    EXPECT_EQ(b.bytes()[17], 2);
    EXPECT_TRUE(zgcp_offset_array_msg_is_valid(b.packet()));
}

// An offset array is valid only when the slots its count claims lie inside the packet.
TEST(ZgcpOffsetArrayMsg, ValidityAndElements)
{
    TestBuf b;
    b.request();
    ASSERT_EQ(zgcp_offset_array_msg_init(b.buf(), 0), 18);
    EXPECT_TRUE(zgcp_offset_array_msg_is_valid(b.packet()));
    // One entry needs a slot at bytes 18 and 19, but the packet ends at 18.
    b.bytes()[17] = 1;
    EXPECT_FALSE(zgcp_offset_array_msg_is_valid(b.packet()));
    EXPECT_EQ(zgcp_offset_array_msg_array(b.packet()), nullptr);

    ASSERT_EQ(zgcp_offset_array_msg_init(b.buf(), 2), 22);
    zgcp_offset_array_msg_alloc_entry_ed(b.buf(), 4, ZGCP_OFFSET_ALIGN_DWORD);
    const zgcp_offset_array_t *a = zgcp_offset_array_msg_array(b.packet());
    ASSERT_NE(a, nullptr);
    // The slots end at 22, so the doubleword alignment moves the segment to 24.
    EXPECT_EQ(zgcp_offset_array_resolve_extensible_element(b.packet(), a, 0, ZGCP_OFFSET_ALIGN_DWORD, 4),
              reinterpret_cast<zgcp_extensible_data_t *>(b.bytes() + 24));
    // The segment was allocated with 4 bytes, so a caller that needs 6 gets nothing instead of a
    // short segment.
    EXPECT_EQ(zgcp_offset_array_resolve_extensible_element(b.packet(), a, 0, ZGCP_OFFSET_ALIGN_DWORD, 6),
              nullptr);
    // The second slot exists but was never allocated, so there is no element to resolve.
    EXPECT_EQ(zgcp_offset_array_resolve_extensible_element(b.packet(), a, 1, ZGCP_OFFSET_ALIGN_DWORD, 0),
              nullptr);
}

// A size field in words cannot express 5 bytes, so the entry is rounded up to 3 words and the
// packet must grow by all 6 bytes.
TEST(ZgcpOffsetArrayMsg, OddEntrySizeAppendsItsLastWord)
{
    TestBuf b;
    b.request();
    zgcp_offset_array_msg_init(b.buf(), 1);
    zgcp_extensible_data_t *d = zgcp_offset_array_msg_alloc_entry_ed(b.buf(), 5, ZGCP_OFFSET_ALIGN_DWORD);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->_size, 3);
    EXPECT_EQ(b.size(), 20 + 6);
    // This holds only because the rounding byte was appended too; otherwise the segment's third
    // word would run past the packet end.
    EXPECT_NE(zgcp_extensible_data_resolve(b.packet(), raw_of(20), 0, ZGCP_OFFSET_ALIGN_DWORD, 0), nullptr);
}

// The head takes 20 bytes, and 3 * 5 = 15 bytes of entries are rounded up to 16.
TEST(ZgcpStaticArrayMsg, Sizes)
{
    TestBuf b;
    b.request();
    EXPECT_EQ(zgcp_static_array_msg_init(b.buf(), 3, 5), 36);
    // Byte 16 holds the entry size 5, byte 18 the capacity 3 and byte 19 the count, still 0. The
    // 0xAA fill must be gone everywhere else, the rounding byte included.
    EXPECT_EQ(Bytes(b.bytes() + 10, b.bytes() + 36),
              (Bytes{0, 0, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Both numbers fit their byte fields, but together they ask for 1407 bytes of entries, more
    // than a message can take.
    EXPECT_EQ(zgcp_static_array_msg_init(b.buf(), 201, 7), 0);
    EXPECT_EQ(zgcp_static_array_msg_init(nullptr, 1, 1), 0);

    ASSERT_EQ(zgcp_static_array_msg_init(b.buf(), 0, 4), 20);
    EXPECT_TRUE(zgcp_static_array_msg_is_valid(b.packet())) << "the empty message is a valid one";
    // A capacity of zero leaves no slot to hand out.
    EXPECT_EQ(zgcp_static_array_msg_alloc_entry(b.buf()), nullptr);
}

TEST(ZgcpStaticArrayMsg, EntriesAndClampedReading)
{
    TestBuf b;
    b.request();
    // Two entries of 6 bytes start at 20 and 26 and end the message at 32.
    ASSERT_EQ(zgcp_static_array_msg_init(b.buf(), 2, 6), 32);
    auto *e0 = static_cast<uint8_t *>(zgcp_static_array_msg_alloc_entry(b.buf()));
    ASSERT_EQ(e0, b.bytes() + 20);
    EXPECT_EQ(Bytes(e0, e0 + 6), Bytes(6, 0));
    EXPECT_EQ(zgcp_static_array_msg_alloc_entry(b.buf()), b.bytes() + 26);
    EXPECT_EQ(zgcp_static_array_msg_alloc_entry(b.buf()), nullptr);
    EXPECT_EQ(zgcp_static_array_msg_count(b.packet()), 2u);
    EXPECT_EQ(zgcp_static_array_msg_entry_at_index(b.packet(), 1), b.bytes() + 26);
    zgcp_static_array_msg_decrement(b.buf());
    EXPECT_EQ(zgcp_static_array_msg_count(b.packet()), 1u);

    b.bytes()[19] = 9; // stated count beyond the entries present
    // Nine entries would need 20 + 54 = 74 bytes. Validation refuses that, while the count below
    // is cut to the 12 / 6 = 2 entries really there, so a reader can still use them.
    EXPECT_FALSE(zgcp_static_array_msg_is_valid(b.packet()));
    EXPECT_EQ(zgcp_static_array_msg_count(b.packet()), 2u);
    EXPECT_EQ(zgcp_static_array_msg_entry_at_index(b.packet(), 2), nullptr);
    // With an entry size of zero the count cannot be derived by division, so the reader must
    // report an empty array.
    b.bytes()[16] = 0;
    EXPECT_FALSE(zgcp_static_array_msg_is_valid(b.packet()));
    EXPECT_EQ(zgcp_static_array_msg_count(b.packet()), 0u);
}

// Mixes plain values and offsets in one message, since both share the 2-byte value field and only
// the key's 0x8000 flag tells them apart.
TEST(ZgcpProps, AllocAndFind)
{
    TestBuf b;
    b.request();
    // Three reserved properties of 4 bytes follow the 12-byte head, so data appended later starts
    // at 24.
    ASSERT_EQ(zgcp_props_init(b.buf(), 3), 24);
    ASSERT_NE(zgcp_props_alloc_value(b.buf(), 0x0010, 0x0203), nullptr);
    const uint8_t data[4] = {9, 8, 7, 6};
    const zgcp_size_t before = b.size();
    EXPECT_EQ(zgcp_props_alloc_data(b.buf(), 0x0011, 4, ZGCP_OFFSET_ALIGN_DWORD, data), nullptr);
    EXPECT_EQ(b.size(), before) << "a key without the offset flag appends nothing";
    zgcp_property_t *p = zgcp_props_alloc_data(b.buf(), 0x8011, 4, ZGCP_OFFSET_ALIGN_DWORD, data);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(host_of(zgcp_prop_offset(p)), 24);
    // The second property's value is 0x0018, the offset 24 of the four data bytes at the end.
    // Bytes 20 to 23 are the third entry, reserved and still zero.
    EXPECT_EQ(b.wire(), (Bytes{0x28, 0x0d, 0,    28,   0,    1,    0x10, 0, 0, 0, 3, 2, 0x00, 0x10,
                               0x02, 0x03, 0x80, 0x11, 0x00, 0x18, 0,    0, 0, 0, 9, 8, 7,    6}));

    EXPECT_EQ(zgcp_prop_valint(zgcp_props_by_key(b.packet(), 0x0010)), 0x0203);
    // The search by value does not look at the flag, so the offset 24 is found like any number.
    EXPECT_EQ(zgcp_prop_key(zgcp_props_by_valint(b.packet(), 0x0018)), 0x8011);
    EXPECT_EQ(zgcp_props_by_key(b.packet(), 0x0000), nullptr)
        << "the unused reserved entry is not a property";
    EXPECT_NE(zgcp_props_alloc_offset(b.buf(), 0x8012, raw_of(24)), nullptr);
    // The call before took the third and last reserved entry.
    EXPECT_EQ(zgcp_props_alloc(b.buf(), 1, 0), nullptr);
}

// Both messages grow from an empty array, but a query holds bare 2-byte keys while an availability
// answer holds whole properties.
TEST(ZgcpProps, QueriesAndAvailability)
{
    TestBuf b;
    b.request();
    zgcp_props_query_init(b.buf());
    zgcp_props_query_alloc(b.buf(), 0x1234);
    zgcp_props_query_alloc(b.buf(), 0x8001);
    // Byte 10 stays 0 because nothing was reserved, and byte 11 counts the two keys.
    EXPECT_EQ(Bytes(b.bytes() + 10, b.bytes() + b.size()), (Bytes{0, 2, 0x12, 0x34, 0x80, 0x01}));

    // Starting again resets the count and the size, so the query's keys do not show in the answer.
    zgcp_array_msg_init(b.buf());
    zgcp_props_avail_resp_alloc(b.buf(), 0x0010, ZGCP_PROP_AVAIL_RW);
    EXPECT_EQ(Bytes(b.bytes() + 10, b.bytes() + b.size()), (Bytes{0, 1, 0x00, 0x10, 0x00, 0x03}));
}

// Collects one field of the first n segments, so that a whole chain can be compared with a single
// list; widening to int also makes a failure print numbers and not characters.
std::vector<int> words_of(const zgcp_extensible_data_t *const *segs, unsigned n, bool block)
{
    std::vector<int> v;
    for (unsigned i = 0; i < n; ++i)
        v.push_back(block ? segs[i]->_block : segs[i]->_size);
    return v;
}

// A link holds four segments, so the fifth needs a second link; in the packet the five follow each
// other as one chain.
TEST(ZgcpExtensible, ChainOfTwoLinks)
{
    TestBuf b;
    b.request();
    zgcp_extensible_data_segments_alloc_t second{{{6, ZGCP_OFFSET_ALIGN_WORD, 0}}, nullptr};
    zgcp_extensible_data_segments_alloc_t first{{{4, ZGCP_OFFSET_ALIGN_WORD, 0x0102},
                                                 {4, ZGCP_OFFSET_ALIGN_WORD, 0},
                                                 {4, ZGCP_OFFSET_ALIGN_WORD, 0},
                                                 {4, ZGCP_OFFSET_ALIGN_WORD, 0}},
                                                &second};
    zgcp_extensible_data_t *heads[16] = {};
    zgcp_raw_offset_t off = 0;
    ASSERT_EQ(zgcp_extensible_data_allocate_chain(b.buf(), &first, heads, &off), KVO_SUCCESS);
    EXPECT_EQ(host_of(off), 10);
    EXPECT_EQ(words_of(heads, 5, false), (std::vector<int>{2, 2, 2, 2, 3}));
    // A block counts the words from its own segment to the chain's end: 2 + 2 + 2 + 2 + 3 = 11,
    // then 9, 7 and 5. The last segment has no successor and is written with block 0.
    EXPECT_EQ(words_of(heads, 5, true), (std::vector<int>{11, 9, 7, 5, 0}));
    // Each segment starts with its size and block bytes. The identifier 0x0102 fills the first
    // one's second word; the other words are cleared.
    EXPECT_EQ(Bytes(b.bytes() + 10, b.bytes() + b.size()),
              (Bytes{2, 11, 1, 2, 2, 9, 0, 0, 2, 7, 0, 0, 2, 5, 0, 0, 3, 0, 0, 0, 0, 0}));

    const zgcp_extensible_data_t *d =
        zgcp_extensible_data_resolve(b.packet(), off, 0, ZGCP_OFFSET_ALIGN_WORD, 4);
    ASSERT_EQ(d, heads[0]);
    const zgcp_extensible_data_t *segs[8];
    EXPECT_EQ(zgcp_extensible_data_get_segments(d, segs, 8), 5u);
    EXPECT_EQ(segs[4], heads[4]);
    // The caller's array size limits the walk, so it stops at two although three more segments
    // follow.
    EXPECT_EQ(zgcp_extensible_data_get_segments(d, segs, 2), 2u);
    EXPECT_EQ(zgcp_extensible_data_get_segments(d, segs, 0), 0u);
    zgcp_typed_segment_info_t info{};
    EXPECT_EQ(zgcp_extensible_data__get_seg_info(d, &info), KVO_SUCCESS);
    // Reported in bytes, 2 words being 4.
    EXPECT_EQ(info.size, 4u);
    EXPECT_EQ(info.ident, 0x0102);
}

// Segments must touch, because the next one is found by adding the size to the start. Alignment
// padding therefore has to be counted in some segment's size.
TEST(ZgcpExtensible, ChainRoundingCountsInTheAlignedSegment)
{
    TestBuf b;
    b.request();
    zgcp_extensible_data_segments_alloc_t chain{
        {{6, ZGCP_OFFSET_ALIGN_WORD, 0}, {8, ZGCP_OFFSET_ALIGN_DWORD, 0}}, nullptr};
    zgcp_extensible_data_t *heads[2] = {};
    zgcp_raw_offset_t off = 0;
    ASSERT_EQ(zgcp_extensible_data_allocate_chain(b.buf(), &chain, heads, &off), KVO_SUCCESS);
    EXPECT_EQ(host_of(off), 12) << "the chain takes its largest alignment";
    // The second segment starts at 18, right behind the first, and takes 2 extra bytes: 10 bytes
    // are 5 words.
    EXPECT_EQ(words_of(heads, 2, false), (std::vector<int>{3, 5}));
    EXPECT_EQ(b.size(), 12 + 16);
}

// Chain sizes are checked before anything is appended, so the refusals share one buffer and it
// must still be empty afterwards.
TEST(ZgcpExtensible, ChainErrors)
{
    TestBuf b;
    b.request();
    zgcp_raw_offset_t off = 0;
    const zgcp_extensible_data_segments_alloc_t empty{};
    EXPECT_EQ(zgcp_extensible_data_allocate_chain(b.buf(), nullptr, nullptr, &off), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp_extensible_data_allocate_chain(b.buf(), &empty, nullptr, &off), KVO_ERR_INVALIDPARAMETER);

    zgcp_extensible_data_segments_alloc_t links[5] = {};
    for (int i = 0; i < 5; ++i) {
        for (auto &s : links[i].seg)
            s = {4, ZGCP_OFFSET_ALIGN_WORD, 0};
        links[i].next = i < 4 ? &links[i + 1] : nullptr;
    }
    // A size of 0 ends a link, so its third and fourth segments no longer count: 4 * 4 + 1 = 17,
    // one more than a chain may have.
    links[4].seg[1].size = 0; // 17 segments
    EXPECT_EQ(zgcp_extensible_data_allocate_chain(b.buf(), links, nullptr, &off), KVO_ERR_MSGSIZE);

    // 300 + 212 = 512 bytes are 256 words, one more than the block byte can hold.
    zgcp_extensible_data_segments_alloc_t big{
        {{300, ZGCP_OFFSET_ALIGN_WORD, 0}, {212, ZGCP_OFFSET_ALIGN_WORD, 0}}, nullptr};
    EXPECT_EQ(zgcp_extensible_data_allocate_chain(b.buf(), &big, nullptr, &off), KVO_ERR_INVALIDPARAMETER);
    // Two bytes are used up by the size and block fields.
    zgcp_extensible_data_segments_alloc_t typed{{{2, ZGCP_OFFSET_ALIGN_WORD, 7}}, nullptr};
    EXPECT_EQ(zgcp_extensible_data_allocate_chain(b.buf(), &typed, nullptr, &off), KVO_ERR_INVALIDPARAMETER)
        << "a typed segment needs its identifier word";
    // The packet is still just its head, so none of the refused chains left anything behind.
    EXPECT_EQ(b.size(), 10);

    zgcp_extensible_data_segments_alloc_t cycle{{}, nullptr};
    // A link without segments that points at itself adds nothing to the segment count, so the walk
    // over the links needs another reason to stop.
    cycle.next = &cycle;
    EXPECT_EQ(zgcp_extensible_data_allocate_chain(b.buf(), &cycle, nullptr, &off), KVO_ERR_INVALIDPARAMETER);

    TestBuf small(16);
    small.request();
    zgcp_extensible_data_segments_alloc_t one{{{8, ZGCP_OFFSET_ALIGN_WORD, 0}}, nullptr};
    // The buffer takes 16 bytes, and the head with this segment would need 18. The request itself
    // is well formed, hence the different error.
    EXPECT_EQ(zgcp_extensible_data_allocate_chain(small.buf(), &one, nullptr, &off), KVO_ERR_NOMEMORY);
}

// An array is a chain of equal segments made in one call.
TEST(ZgcpExtensible, ArrayOfSegments)
{
    TestBuf b;
    b.request();
    zgcp_raw_offset_t off = 0;
    zgcp_extensible_data_t *first =
        zgcp_extensible_data_allocate_array(b.buf(), 8, 3, ZGCP_OFFSET_ALIGN_WORD, &off);
    ASSERT_NE(first, nullptr);
    const zgcp_extensible_data_t *segs[4];
    ASSERT_EQ(zgcp_extensible_data_get_segments(first, segs, 4), 3u);
    EXPECT_EQ(words_of(segs, 3, false), (std::vector<int>{4, 4, 4}));
    // The last block equals its own size here, while a chain from the link list ends with 0.
    // Readers accept both as the end.
    EXPECT_EQ(words_of(segs, 3, true), (std::vector<int>{12, 8, 4}));
    EXPECT_EQ(zgcp_extensible_data_next_segment(segs[2]), nullptr);
    EXPECT_EQ(zgcp_extensible_data_allocate_array(b.buf(), 8, 0, ZGCP_OFFSET_ALIGN_WORD, &off), nullptr);
    // Twice 256 bytes are 256 words, too many for the first block byte, although each segment
    // alone would fit.
    EXPECT_EQ(zgcp_extensible_data_allocate_array(b.buf(), 256, 2, ZGCP_OFFSET_ALIGN_WORD, &off), nullptr);
}

// Sizes above 255 bytes must not be cut off on their way to the byte fields, which hold up to 255
// words, or 510 bytes.
TEST(ZgcpExtensible, LongSegmentsKeepTheirWholeWordCount)
{
    TestBuf b;
    b.request();
    zgcp_raw_offset_t off = 0;
    zgcp_extensible_data_t *a =
        zgcp_extensible_data_allocate_array(b.buf(), 300, 1, ZGCP_OFFSET_ALIGN_WORD, &off);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->_size, 150);
    EXPECT_EQ(a->_block, 150);

    zgcp_extensible_data_segments_alloc_t chain{
        {{508, ZGCP_OFFSET_ALIGN_WORD, 0}, {2, ZGCP_OFFSET_ALIGN_WORD, 0}}, nullptr};
    zgcp_extensible_data_t *heads[2];
    ASSERT_EQ(zgcp_extensible_data_allocate_chain(b.buf(), &chain, heads, &off), KVO_SUCCESS);
    EXPECT_EQ(heads[0]->_size, 254);
    // 254 words and 1 word reach exactly the largest block that can be stored.
    EXPECT_EQ(heads[0]->_block, 255);

    zgcp_extensible_data_t parent{10, 255};
    zgcp_extensible_data_t sub{};
    EXPECT_EQ(zgcp_extensible_data_init_sub_segment(&sub, &parent, 400), KVO_SUCCESS);
    EXPECT_EQ(sub._size, 200);
    // The rest of the parent's block behind the parent itself: 255 - 10 = 245. The 200 words asked
    // for fit into it.
    EXPECT_EQ(sub._block, 245);

    zgcp_offset_array_msg_init(b.buf(), 1);
    zgcp_extensible_data_t *e = zgcp_offset_array_msg_alloc_entry_ed(b.buf(), 510, ZGCP_OFFSET_ALIGN_DWORD);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->_size, 255);
}

// The parent covers 4 words of a 10-word block, so a sub-segment may use the remaining 6 words, or
// 12 bytes.
TEST(ZgcpExtensible, SubSegments)
{
    zgcp_extensible_data_t parent{4, 10};
    zgcp_extensible_data_t sub{};
    // One byte cannot hold even the size and block fields.
    EXPECT_EQ(zgcp_extensible_data_init_sub_segment(&sub, &parent, 1), KVO_ERR_INVALIDPARAMETER);
    // 512 bytes are 256 words and could never be stored, so this is a bad parameter and not a lack
    // of room.
    EXPECT_EQ(zgcp_extensible_data_init_sub_segment(&sub, &parent, 512), KVO_ERR_INVALIDPARAMETER);
    // Seven words are a legal size but exceed the six left.
    EXPECT_EQ(zgcp_extensible_data_init_sub_segment(&sub, &parent, 14), KVO_ERR_NOMEMORY);
    EXPECT_EQ(zgcp_extensible_data_init_sub_segment(&sub, &parent, 12), KVO_SUCCESS);
    EXPECT_EQ(sub._size, 6);
    EXPECT_EQ(sub._block, 6);
    parent._block = 0;
    // A block of 0 says that nothing follows the parent, so there is no room to divide.
    EXPECT_EQ(zgcp_extensible_data_init_sub_segment(&sub, &parent, 4), KVO_ERR_INVALIDDATA);
}

// From offset 10 to the packet end at 20 there are 5 words. Both the segment and its block are
// checked against them, since either field may be wrong in received data.
TEST(ZgcpExtensible, ResolveCoversTheSegmentAndItsBlock)
{
    TestBuf b;
    b.request();
    zgcp_set_msg_size(b.buf(), 20);
    std::memset(b.bytes() + 10, 0, 10);
    const struct {
        uint8_t size, block;
        bool ok;
    } cases[] = {
        {5, 0, true},                   // 10 bytes, ends at the packet end
        {5, 5, true},    {6, 0, false}, // segment runs one word past the end
        {100, 1, false},                // a small block does not excuse a long segment
        {2, 6, false},                  // block runs past the end
        {1, 5, true},
    };
    for (const auto &c : cases) {
        b.bytes()[10] = c.size;
        b.bytes()[11] = c.block;
        EXPECT_EQ(zgcp_extensible_data_resolve(b.packet(), raw_of(10), 0, ZGCP_OFFSET_ALIGN_WORD, 0) !=
                      nullptr,
                  c.ok)
            << int(c.size) << "/" << int(c.block);
    }
    // The last case left 5 in the block byte, so the refusal shows that the minimum is compared
    // with the segment and not with its block.
    b.bytes()[10] = 1;
    EXPECT_EQ(zgcp_extensible_data_resolve(b.packet(), raw_of(10), 0, ZGCP_OFFSET_ALIGN_WORD, 4), nullptr)
        << "shorter than the minimum";
}

// A field is addressed by its word index, with word 0 being the size and block bytes, and reading
// is limited by the segment's own size.
TEST(ZgcpExtensible, ValuesBeyondTheSegmentReadAsZero)
{
    const uint8_t seg[8] = {2, 0, 0x12, 0x34, 0x56, 0x78, 0, 0};
    const auto *d = reinterpret_cast<const zgcp_extensible_data_t *>(seg);
    EXPECT_EQ(zgcp_extensible_data_value(d, 0), 0x0200);
    EXPECT_EQ(zgcp_extensible_data_value(d, 1), 0x1234);
    // The bytes 0x56 0x78 are in memory, but the segment states 2 words, so word 2 belongs to
    // something else.
    EXPECT_EQ(zgcp_extensible_data_value(d, 2), 0) << "an older, shorter segment lacks the field";
    const uint8_t one[2] = {1, 0};
    zgcp_typed_segment_info_t info{};
    // One word is only the size and block, so there is no identifier to report.
    EXPECT_EQ(
        zgcp_extensible_data__get_seg_info(reinterpret_cast<const zgcp_extensible_data_t *>(one), &info),
        KVO_ERR_INVALIDDATA);
}

// The successor's own fields decide as well: a walk that trusted only the first segment could loop
// on a zero length or leave the block.
TEST(ZgcpExtensible, NextSegmentStaysInsideTheBlock)
{
    // {size, block} pairs back to back; each case says whether the first has a successor.
    const struct {
        // The first segment is 2 words long in all cases but the last, so its successor's size and
        // block are bytes 4 and 5. In the last case a zero size would make the segment its own
        // successor.
        uint8_t seg[8];
        bool next;
    } cases[] = {
        {{2, 4, 0, 0, 2, 0, 0, 0}, true},                                     // last of a chain
        {{2, 4, 0, 0, 2, 2, 0, 0}, true},  {{2, 2, 0, 0, 2, 0, 0, 0}, false}, // block ends with the first
        {{2, 3, 0, 0, 2, 0, 0, 0}, false}, // successor does not fit the block
        {{2, 4, 0, 0, 0, 0, 0, 0}, false}, // zero-length successor
        {{2, 4, 0, 0, 2, 1, 0, 0}, false}, // successor's block shorter than itself
        {{2, 4, 0, 0, 1, 3, 0, 0}, false}, // successor's block runs past ours
        {{0, 4, 0, 0, 2, 0, 0, 0}, false},
    };
    for (const auto &c : cases) {
        const auto *d = reinterpret_cast<const zgcp_extensible_data_t *>(c.seg);
        EXPECT_EQ(zgcp_extensible_data_next_segment(d) != nullptr, c.next)
            << int(c.seg[0]) << "," << int(c.seg[1]) << " " << int(c.seg[4]) << "," << int(c.seg[5]);
    }
}

// The slot decides what happens: zero means allocate and store the offset, anything else means use
// the segment it points at.
TEST(ZgcpExtensible, AllocateGetReusesTheSegment)
{
    TestBuf b;
    b.request();
    zgcp_set_msg_size(b.buf(), 16);
    zgcp_raw_offset_t slot = 0;
    zgcp_extensible_data_t *d =
        zgcp_extensible_data_allocate_get(b.buf(), 20, 0, ZGCP_OFFSET_ALIGN_DWORD, &slot);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(host_of(slot), 16);
    EXPECT_EQ(d->_size, 10);
    // A single segment without a chain gets block 0.
    EXPECT_EQ(d->_block, 0);
    // The slot is now filled, so the same pointer comes back and the packet does not grow past 16
    // + 20 = 36.
    EXPECT_EQ(zgcp_extensible_data_allocate_get(b.buf(), 20, 0, ZGCP_OFFSET_ALIGN_DWORD, &slot), d);
    EXPECT_EQ(b.size(), 36);
    // The existing segment has 20 bytes and cannot be enlarged in place, so asking for 22 fails.
    EXPECT_EQ(zgcp_extensible_data_allocate_get(b.buf(), 22, 0, ZGCP_OFFSET_ALIGN_DWORD, &slot), nullptr);
    EXPECT_EQ(zgcp_extensible_data_allocate_get(b.buf(), 20, 0, ZGCP_OFFSET_ALIGN_DWORD, nullptr), nullptr);
}

// Follows three steps: a word of the segment gives the array's offset, a slot of the array gives
// the element's offset, and that leads to the data.
TEST(ZgcpExtensible, OffsetArrayIndex)
{
    TestBuf b;
    b.request();
    zgcp_raw_offset_t seg_off = 0;
    zgcp_extensible_data_t *d =
        zgcp_extensible_data_allocate_array(b.buf(), 4, 1, ZGCP_OFFSET_ALIGN_DWORD, &seg_off);
    zgcp_raw_offset_t arr_off = 0;
    zgcp_offset_array_t *a = zgcp_array_allocate(b.buf(), 2, 2, ZGCP_OFFSET_ALIGN_DWORD, &arr_off);
    void *item = nullptr;
    zgcp_offset_array_allocate_element(b.buf(), a, 4, ZGCP_OFFSET_ALIGN_DWORD, &item);
    // Byte 2 is word 1 of the segment, the index passed to the calls below.
    zgcp_raw_offset_store(reinterpret_cast<uint8_t *>(d) + 2, arr_off);

    EXPECT_EQ(zgcp_extensible_data_offset_array_index(d, 1, b.packet(), 0, ZGCP_OFFSET_ALIGN_DWORD), item);
    // The array has room for two elements but only one was allocated.
    EXPECT_EQ(zgcp_extensible_data_offset_array_index(d, 1, b.packet(), 1, ZGCP_OFFSET_ALIGN_DWORD), nullptr);
    // The segment has 2 words, so word 2 reads as zero, and a zero offset leads nowhere.
    EXPECT_EQ(zgcp_extensible_data_offset_array_index(d, 2, b.packet(), 0, ZGCP_OFFSET_ALIGN_DWORD), nullptr);
    a->_count = 200; // a count the packet cannot hold
    // Index 150 is below the stated count, so only the packet size can stop the read of its slot.
    EXPECT_EQ(zgcp_extensible_data_offset_array_index(d, 1, b.packet(), 150, ZGCP_OFFSET_ALIGN_DWORD),
              nullptr);
}

// The first setter writes both fields, the other two write one each, and each takes bytes and
// stores words.
TEST(ZgcpExtensible, SizeSetters)
{
    zgcp_extensible_data_t d{};
    EXPECT_TRUE(zgcp_extensible_data_set_size_bytes(&d, 510));
    EXPECT_EQ(d._size, 255);
    EXPECT_EQ(d._block, 255);
    EXPECT_TRUE(zgcp_extensible_data_set_segment_size_bytes(&d, 8));
    EXPECT_TRUE(zgcp_extensible_data_set_total_size_bytes(&d, 20));
    EXPECT_EQ(d._size, 4);
    // The total changed the block only: 20 bytes are 10 words, while the segment keeps its 4.
    EXPECT_EQ(d._block, 10);
    // 256 words do not fit into a byte, so the call fails and leaves the old size standing.
    EXPECT_FALSE(zgcp_extensible_data_set_size_bytes(&d, 512));
    EXPECT_EQ(d._size, 4);
}

// A table with room for two entries. It points at its own nodes, so a copy would still refer to
// the nodes of the original.
struct LabelTable {
    zgcp_util_offset_table_node_t nodes[2];
    zgcp_util_offset_table_t table{0, 2, nodes};
};

// The table only saves space: when it finds an equal name it returns the earlier offset, and when
// it is full the text is still written.
TEST(ZgcpOffsetTable, WriteLabelStoresEqualNamesOnce)
{
    TestBuf b;
    b.request();
    LabelTable t;
    const zgcp_raw_offset_t a = zgcp_util_offset_table_write_label(b.buf(), &t.table, "Stage-Left");
    EXPECT_EQ(host_of(a), 10);
    // An array of its own, so the match has to come from the characters and not from the address.
    char again[] = "Stage-Left";
    EXPECT_EQ(zgcp_util_offset_table_write_label(b.buf(), &t.table, again), a);
    // Differing only in letter case or escapes, it is the same name: the first spelling serves.
    EXPECT_EQ(zgcp_util_offset_table_write_label(b.buf(), &t.table, "stage-left"), a);
    EXPECT_EQ(zgcp_util_offset_table_write_label(b.buf(), &t.table, "STAGE\\-LEFT"), a);
    // Four calls stored one copy: 10 characters and a NUL from offset 10 end at 21.
    EXPECT_EQ(b.size(), 21);
    EXPECT_EQ(t.table.n, 1u);

    const zgcp_raw_offset_t right = zgcp_util_offset_table_write_label(b.buf(), &t.table, "Stage-Right");
    EXPECT_EQ(host_of(right), 21);
    // A longer name is not equal to its beginning. It goes behind "Stage-Right", which takes 12
    // bytes from 21.
    EXPECT_EQ(host_of(zgcp_util_offset_table_write_label(b.buf(), &t.table, "Stage-Left.x")), 33);
    EXPECT_EQ(t.table.n, 2u) << "a full table still stores the text";
    // The table had no room to record the copy at 33, so the same text is written again 13 bytes
    // later.
    EXPECT_EQ(host_of(zgcp_util_offset_table_write_label(b.buf(), &t.table, "Stage-Left.x")), 46)
        << "not recorded";
    // A full table can still be searched, so names recorded earlier keep being shared.
    EXPECT_EQ(zgcp_util_offset_table_write_label(b.buf(), &t.table, "stage-RIGHT"), right);
}

// The table and the packet are separate, so cutting the packet back leaves entries that point
// behind its end.
TEST(ZgcpOffsetTable, StaleEntriesAreNotFollowed)
{
    TestBuf b;
    b.request();
    LabelTable t;
    zgcp_util_offset_table_write_label(b.buf(), &t.table, "ch1");
    zgcp_set_msg_size(b.buf(), 10); // rolled back without the table
    // Wipes the old text, so nothing but a fresh copy could supply the label.
    std::memset(b.bytes() + 10, 0xAA, 16);
    // The entry's offset 10 is no longer below the packet size, so it is skipped and the text is
    // written at 10 once more.
    EXPECT_EQ(host_of(zgcp_util_offset_table_write_label(b.buf(), &t.table, "ch1")), 10);
}

// The table itself accepts any pointer; text comparison is used only when the caller passes that
// function.
TEST(ZgcpOffsetTable, LookupAndCompare)
{
    LabelTable t;
    int x = 0, y = 0;
    EXPECT_TRUE(zgcp_util_offset_table_add(&t.table, &x, raw_of(20)));
    EXPECT_TRUE(zgcp_util_offset_table_add(&t.table, "abc", raw_of(30)));
    // Both nodes are taken. Nothing is overwritten, as the next lookup of x shows.
    EXPECT_FALSE(zgcp_util_offset_table_add(&t.table, &y, raw_of(40)));
    EXPECT_EQ(host_of(zgcp_util_offset_table_lookup(&t.table, &x, nullptr)), 20);
    EXPECT_EQ(zgcp_util_offset_table_lookup(&t.table, &y, nullptr), 0);
    // The comparison also meets the entry for x, whose zero bytes read as an empty string and do
    // not match.
    EXPECT_EQ(host_of(zgcp_util_offset_table_lookup(&t.table, "abc", zgcp_util_offset_table_cmp_string)), 30);
    EXPECT_EQ(host_of(zgcp_util_offset_table_lookup(&t.table, "ABC", zgcp_util_offset_table_cmp_string)), 30);
    EXPECT_TRUE(zgcp_util_offset_table_cmp_string("a.b", "a.b"));
    EXPECT_TRUE(zgcp_util_offset_table_cmp_string("a.b", "A.b"));
    EXPECT_FALSE(zgcp_util_offset_table_cmp_string("a.b", "a.c"));
    // A trailing dot makes a different name here, unlike a change of letter case.
    EXPECT_FALSE(zgcp_util_offset_table_cmp_string("a.b", "a.b."));
    EXPECT_FALSE(zgcp_util_offset_table_cmp_string("a.b", "a.b.c"));
    // A null name equals nothing, so the comparison can be called without a check.
    EXPECT_FALSE(zgcp_util_offset_table_cmp_string("a.b", nullptr));
}

// The same build gives the same bytes whatever the buffer held before.
TEST(ZgcpDeterminism, SameInputSameBytes)
{
    // Uses sizes and alignments that leave gaps, such as 7 bytes at the widest alignment and 3 at
    // a doubleword, because a padding byte that is not cleared would carry the fill value into the
    // packet.
    auto build = [](uint8_t fill) {
        TestBuf b(0, fill);
        b.request(0x3300);
        zgcp_offset_array_msg_init(b.buf(), 4);
        zgcp_extensible_data_segments_alloc_t chain{
            {{6, ZGCP_OFFSET_ALIGN_WORD, 0x0101}, {8, ZGCP_OFFSET_ALIGN_DWORD, 0}}, nullptr};
        zgcp_extensible_data_t *heads[2];
        zgcp_raw_offset_t off = 0;
        zgcp_extensible_data_allocate_chain(b.buf(), &chain, heads, &off);
        // The chain is built first, as its offset is known only then; the reserved slot ties it to
        // the message.
        zgcp_raw_offset_store(zgcp_offset_array_msg_reserve_entry(b.buf()), off);
        zgcp_offset_array_msg_alloc_entry_ed(b.buf(), 7, ZGCP_OFFSET_ALIGN_64);
        zgcp_store_string(b.buf(), "x");
        zgcp_offset_allocate(b.buf(), 3, ZGCP_OFFSET_ALIGN_DWORD, nullptr);
        zgcp_raw_offset_t arr = 0;
        zgcp_array_allocate(b.buf(), 3, 3, ZGCP_OFFSET_ALIGN_DWORD, &arr);
        return b.wire();
    };
    EXPECT_EQ(build(0xAA), build(0x00));
    // A second fill value guards against a leftover byte that happens to match the first.
    EXPECT_EQ(build(0xAA), build(0x55));

    auto statics = [](uint8_t fill) {
        TestBuf b(0, fill);
        b.request();
        zgcp_static_array_msg_init(b.buf(), 3, 5);
        // One of three entries is used, so the cleared but unused ones are compared too.
        zgcp_static_array_msg_alloc_entry(b.buf());
        return b.wire();
    };
    EXPECT_EQ(statics(0xAA), statics(0x00));

    auto props = [](uint8_t fill) {
        TestBuf b(0, fill);
        b.request();
        zgcp_props_init(b.buf(), 3);
        zgcp_props_alloc_value(b.buf(), 1, 2);
        // The string may be stored between two properties because the entries were reserved; the
        // third stays unused and must read as zero.
        zgcp_props_alloc_offset(b.buf(), 0x8002, zgcp_store_string(b.buf(), "v"));
        return b.wire();
    };
    EXPECT_EQ(props(0xAA), props(0x00));
}

} // namespace
