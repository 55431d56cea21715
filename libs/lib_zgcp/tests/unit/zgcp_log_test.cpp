// The lines the resolvers log when they refuse an offset.
#include <gtest/gtest.h>

#include "zgcp.h"
#include "zgcp_log_capture.h"
#include "zgcp_test_buf.h"

namespace {

// One call of zgcp_offset_resolve_sized on a packet whose size is set to packet_size. The offset
// is in host order and goes through raw_of before the call. A lower or upper of 0 leaves the
// default limits: 10, the end of the head, and the packet size.
struct Case {
    uint16_t packet_size;
    uint16_t offset;
    uint32_t lower, upper;
    zgcp_offset_align_t align;
    size_t min_size;
    const char *line; // nullptr: resolves, nothing logged
};

TEST(ZgcpLog, ResolveRefusals)
{
    // The upper limit is exclusive, so offset 10 in a 10-byte packet has no valid position. For
    // the mismatch row, 14 & 3 gives 2. The crossed bounds 30 and 20 are reported before the
    // offset is compared with either. In the last row 40 - 24 leaves exactly the 16 bytes asked
    // for.
    const Case cases[] = {
        {10, 10, 0, 0, ZGCP_OFFSET_ALIGN_BYTE, 0,
         "zgcp_offset_resolve_sized: offset 10 not in range 10 .. 10"},
        {40, 14, 0, 0, ZGCP_OFFSET_ALIGN_DWORD, 0,
         "zgcp_offset_resolve_sized: offset 14 mismatched alignment 2 (3)"},
        {40, 36, 0, 0, ZGCP_OFFSET_ALIGN_BYTE, 8, "zgcp_offset_resolve_sized: max size 4 < min size 8"},
        {40, 20, 30, 20, ZGCP_OFFSET_ALIGN_BYTE, 0,
         "zgcp_offset_resolve_sized: upper bound 20 < lower bound 30"},
        {40, 5, 0, 0, ZGCP_OFFSET_ALIGN_BYTE, 0, "zgcp_offset_resolve_sized: offset 5 not in range 10 .. 40"},
        {40, 25, 0, 24, ZGCP_OFFSET_ALIGN_BYTE, 0,
         "zgcp_offset_resolve_sized: offset 25 not in range 10 .. 24"},
        {40, 24, 0, 0, ZGCP_OFFSET_ALIGN_64, 16, nullptr},
    };
    for (const Case &c : cases) {
        TestBuf b(0, 0);
        b.request();
        zgcp_set_msg_size(b.buf(), c.packet_size);
        // Created anew for each row and after the packet is set up, so the count of one below
        // covers the resolve call alone.
        LogCapture log;
        const void *p = zgcp_offset_resolve_sized(b.packet(), raw_of(c.offset), c.lower, c.upper, c.align,
                                                  c.min_size, nullptr);
        if (c.line) {
            EXPECT_EQ(p, nullptr) << c.line;
            // Must stop the test on failure, since the next line indexes the first captured line.
            ASSERT_EQ(log.lines().size(), 1u) << c.line;
            EXPECT_NE(log.lines()[0].find(c.line), std::string::npos) << log.lines()[0];
        } else {
            EXPECT_NE(p, nullptr);
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

TEST(ZgcpLog, AbsentOffsetsAreNotLogged)
{
    TestBuf b(0, 0);
    b.request();
    LogCapture log;
    // Offset 0 means absent, which callers may meet in a normal packet, so it yields null quietly.
    // Zero is the same in both byte orders and needs no raw_of.
    EXPECT_EQ(zgcp_offset_resolve(b.packet(), 0, 0, ZGCP_OFFSET_ALIGN_BYTE, 0), nullptr);
    EXPECT_EQ(zgcp_offset_resolve_str_len(b.packet(), 0, 0, nullptr), nullptr);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ZgcpLog, StringRefusals)
{
    TestBuf b(0, 'x');
    b.request();
    zgcp_set_msg_size(b.buf(), 20);
    LogCapture log;
    EXPECT_EQ(zgcp_offset_resolve_str_len(b.packet(), raw_of(15), 0, nullptr), nullptr);
    // The text at 12 has no terminator either, but the lower bound of 14 is checked first and
    // decides the message.
    EXPECT_EQ(zgcp_offset_resolve_str_len(b.packet(), raw_of(12), 14, nullptr), nullptr);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[0].find(
                  "zgcp_offset_resolve_str_len: string offset 15 does not terminate within packet len 20"),
              std::string::npos)
        << log.lines()[0];
    EXPECT_NE(log.lines()[1].find("zgcp_offset_resolve_str_len: offset 12 not in range 14 .. 20"),
              std::string::npos)
        << log.lines()[1];
}

// The string readers run in line; only an offset they refuse is logged, by the resolver.
TEST(ZgcpLog, StringReadersLogOnlyARefusedOffset)
{
    TestBuf b(0, 'x');
    b.request();
    zgcp_set_msg_size(b.buf(), 20);
    LogCapture log;
    EXPECT_EQ(zgcp_get_string(b.packet(), 0, 0, 0, nullptr), nullptr);
    // An unterminated string is refused in silence here, while zgcp_offset_resolve_str_len logs
    // the same condition.
    EXPECT_EQ(zgcp_get_string(b.packet(), raw_of(12), 0, 0, nullptr), nullptr) << "no NUL";
    EXPECT_TRUE(log.lines().empty());
    // Offset 20 equals the packet size and is already outside the packet. This is the first line
    // captured.
    EXPECT_EQ(zgcp_get_string(b.packet(), raw_of(20), 0, 0, nullptr), nullptr);
    EXPECT_EQ(zgcp_get_string(b.packet(), raw_of(15), 14, 12, nullptr), nullptr);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[0].find("zgcp_offset_resolve_sized: offset 20 not in range 10 .. 20"),
              std::string::npos)
        << log.lines()[0];
    EXPECT_NE(log.lines()[1].find("zgcp_offset_resolve_sized: upper bound 12 < lower bound 14"),
              std::string::npos)
        << log.lines()[1];
}

} // namespace
