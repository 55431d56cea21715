// Message head, versions, opcode names, range queries, normalising and merging ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zrcp.h"
#include "zrcp_test_packet.h"

namespace {

// Checks the message head, the opcode and version tables, id ranges and the label table against
// literal bytes and worked cases. A range is two 16-bit values, where start 0 marks a single id
// and end 0 an open end; the query writer, the normaliser and the merge share that rule. In the
// label tests an add stores a string in the packet or returns the offset of an earlier spelling,
// and a lookup must then agree. A label table is caller memory, and its count and entries have to
// stay in step with the packet they describe.
TEST(ZrcpOpcodes, TableHas142NamesAndOneSharedValue)
{
    std::map<uint32_t, std::set<std::string>> by_value;
    std::set<std::string> names;
    unsigned rows = 0;
    // An entry with a null string ends the table, so the rows are counted here and not taken from
    // the constant.
    for (const kvo_string_table_entry_t *e = zrcp_opcode_string_table; e->string; ++e, ++rows) {
        by_value[e->value].insert(e->string);
        names.insert(e->string);
    }
    EXPECT_EQ(rows, 142u);
    EXPECT_EQ(rows, unsigned{ZRCP_NUM_OPCODE_NAMES});
    EXPECT_EQ(names.size(), 142u);
    // One value fewer than names, because 0x1f01 carries two; the loop below shows that it is the
    // only shared one.
    EXPECT_EQ(by_value.size(), 141u);
    for (const auto &[value, n] : by_value) {
        if (value == 0x1f01)
            EXPECT_EQ(n, (std::set<std::string>{"ZRCP_OP_reset_store", "ZRCP_OP_router_store_config"}));
        else
            EXPECT_EQ(n.size(), 1u) << std::hex << value;
    }
    EXPECT_EQ(ZRCP_OP_reset_store, ZRCP_OP_router_store_config);
    // A lookup by value can return just one of the two shared names, and this pins which.
    EXPECT_STREQ(zrcp_opcode_to_string(0x1f01), "ZRCP_OP_reset_store");
    EXPECT_STREQ(zrcp_opcode_to_string(0x3013), "ZRCP_OP_RX_subscribe_fail");
    EXPECT_STREQ(zrcp_opcode_to_string(0x4100), "ZRCP_OP_display_group_query");
    // A value without a name gives null, which a caller has to handle before printing.
    EXPECT_EQ(zrcp_opcode_to_string(0x1004), nullptr);
    EXPECT_STREQ(zrcp_status_to_string(0x8000 | ZRCP_ERR_Label_conflict), "ZRCP_ERR_Label_conflict");
    EXPECT_STREQ(zrcp_status_to_string(ZGCP_Success), "ZGCP_Success");
}

TEST(ZrcpVersions, ValuesAndGates)
{
    EXPECT_EQ(ZRCP_VERSION_CURR, 0x280d);
    EXPECT_EQ(k_zrcp_version_curr, 0x280d);
    EXPECT_EQ(k_zrcp_default_port, 4440);
    // This version has major and minor in a byte each. The later ones pack both into the high byte
    // and keep the patch level in the low byte: 2.7.12 is 0x27, 0x0c.
    EXPECT_EQ(ZRCP_VERSION_2_4, 0x0204);
    EXPECT_EQ(ZRCP_VERSION_2_5_4, zgcp_version_assemble(2, 5, 4));
    EXPECT_EQ(ZRCP_VERSION_2_7_12, 0x270c);
    EXPECT_EQ(ZRCP_VERSION_2_7_16, 0x2710);
    EXPECT_EQ(ZRCP_VERSION_2_7_43, 0x272b);
    EXPECT_EQ(ZRCP_VERSION_2_9_1_INVALID, 0x2901);
    // 0x2711 reads as 2.7.17 and 0x2807 as 2.8.7. With the patch level in the low byte, comparing
    // the plain integers orders the versions.
    EXPECT_EQ(ZRCP_VERSION_GATE_NODE_RXFLOW_ERRORS, 0x2711);
    EXPECT_EQ(ZRCP_VERSION_GATE_NODE_DISPLAY_GROUPS, 0x2807);
}

TEST(ZrcpHead, RequestHeadBytes)
{
    Pkt p;
    // The head is five big-endian 16-bit fields. The size field counts the head itself, hence 10
    // for a message without a body.
    zrcp_msg_head_init(zgcp_head_from_buf(p.buf()), 0x1234, ZRCP_OP_RX_query);
    EXPECT_EQ(p.wire(), (Bytes{0x28, 0x0d, 0, 10, 0x12, 0x34, 0x30, 0x00, 0, 0}));
    // A second init on the same buffer replaces the whole head, here with a version chosen by the
    // caller.
    zrcp_msg_head_init_vers(zgcp_head_from_buf(p.buf()), ZRCP_VERSION_2_6, 7, ZRCP_OP_router_query);
    EXPECT_EQ(p.wire(), (Bytes{0x26, 0x00, 0, 10, 0, 7, 0x10, 0x00, 0, 0}));
}

// An id that directly follows the last range extends it, so 3, 4 and 5 share one entry while 9
// opens another. Only a new entry adds 4 bytes and raises the count in byte 11.
TEST(ZrcpQueryRange, IdsMergeIntoRanges)
{
    Pkt p;
    p.head(ZRCP_OP_RX_query);
    ASSERT_EQ(zrcp_query_range_init(p.buf()), 12);
    // Id 0 is refused, since 0 already means "single id" or "no end" inside a range.
    EXPECT_FALSE(zrcp_query_range_add_id(p.buf(), 0));
    ASSERT_TRUE(zrcp_query_range_add_id(p.buf(), 3));
    EXPECT_EQ(p.wire(), (Bytes{0x28, 0x0d, 0, 16, 0, 1, 0x30, 0, 0, 0, 0, 1, 0, 0, 0, 3}));
    ASSERT_TRUE(zrcp_query_range_add_id(p.buf(), 4));
    // {0, 3} has become {3, 4}: the single id moves to the start to make room for a real end.
    EXPECT_EQ(Bytes(p.bytes() + 12, p.bytes() + 16), (Bytes{0, 3, 0, 4}));
    ASSERT_TRUE(zrcp_query_range_add_id(p.buf(), 5));
    ASSERT_TRUE(zrcp_query_range_add_id(p.buf(), 9));
    EXPECT_EQ(p.wire(), (Bytes{0x28, 0x0d, 0, 20, 0, 1, 0x30, 0, 0, 0, 0, 2, 0, 3, 0, 5, 0, 0, 0, 9}));
    EXPECT_EQ(zrcp_query_range_count(p.packet()), 2u);
    EXPECT_EQ(zrcp_range_start(zrcp_query_range_at_index(p.packet(), 1)), 0);
    EXPECT_EQ(zrcp_range_end(zrcp_query_range_at_index(p.packet(), 1)), 9);
    EXPECT_EQ(zrcp_query_range_at_index(p.packet(), 2), nullptr);
    EXPECT_EQ(zrcp_query_range_validate(p.packet()), ZGCP_Success);
}

TEST(ZrcpQueryRange, OpenRangeIsNotExtendedAndLimitsHold)
{
    Pkt p;
    p.head(ZRCP_OP_RX_query);
    zrcp_query_range_init(p.buf());
    EXPECT_FALSE(zrcp_query_range_add_range(p.buf(), 0, 0));
    ASSERT_TRUE(zrcp_query_range_add_range(p.buf(), 5, 0));
    ASSERT_TRUE(zrcp_query_range_add_id(p.buf(), 1)); // {5, 0} ends nowhere: a new range
    EXPECT_EQ(Bytes(p.bytes() + 12, p.bytes() + 20), (Bytes{0, 5, 0, 0, 0, 0, 0, 1}));
    // Adding a range does not merge, so equal ranges each take an entry. Two are present and 253
    // more make 255, the largest count one byte can hold.
    for (unsigned i = 2; i < 255; ++i)
        ASSERT_TRUE(zrcp_query_range_add_range(p.buf(), 1, 2));
    EXPECT_FALSE(zrcp_query_range_add_range(p.buf(), 1, 2));
    // 7 does not touch the last range {1, 2}, so it would need an entry of its own.
    EXPECT_FALSE(zrcp_query_range_add_id(p.buf(), 7));
    EXPECT_EQ(p.size(), 12 + 4 * 255);

    // 20 bytes hold the head, the count and two ranges. The third add must fail without changing
    // the size.
    Pkt small(20);
    small.head(ZRCP_OP_RX_query);
    zrcp_query_range_init(small.buf());
    EXPECT_TRUE(zrcp_query_range_add_range(small.buf(), 1, 2));
    EXPECT_TRUE(zrcp_query_range_add_range(small.buf(), 4, 5));
    EXPECT_FALSE(zrcp_query_range_add_range(small.buf(), 7, 8));
    EXPECT_EQ(small.size(), 20);
}

TEST(ZrcpQueryRange, ValidateAndReceivedCounts)
{
    // Validation wants the size to be exactly 12 + 4 * count. The count accessor instead reports
    // the entries that fit: 16 bytes claiming 2 ranges give 1, so a loop up to it stays inside the
    // packet even for a message that fails validation.
    struct Case {
        Bytes body;
        zgcp_status_t status;
        unsigned count;
    } cases[] = {
        {{0, 2, 0, 1, 0, 2}, ZGCP_ERR_Size_packet_too_small, 1}, // 16 bytes, count 2
        {{0, 1, 0, 1, 0, 2}, ZGCP_Success, 1},
        {{0, 0, 0, 1}, ZGCP_ERR_Size_packet_too_large, 0},
        {{0}, ZGCP_ERR_Size_packet_too_small, 0},
        {{0, 255}, ZGCP_ERR_Size_packet_too_small, 0},
    };
    for (const auto &c : cases) {
        Received r(make_packet(0x280d, ZRCP_OP_RX_query, c.body));
        EXPECT_EQ(zrcp_query_range_validate(r.packet()), c.status) << c.body.size();
        EXPECT_EQ(zrcp_query_range_count(r.packet()), c.count) << c.body.size();
        // The first index past the reported count gives null, also for the body that ends before
        // its count byte.
        EXPECT_EQ(zrcp_query_range_at_index(r.packet(), c.count), nullptr);
    }
}

TEST(ZrcpRange, Normalise)
{
    // The result is the number of ids left after clipping to max, with both ends made explicit:
    // {0, 3} becomes 3..3, and {2, 0} with max 8 becomes 2..8, 7 ids. Empty and reversed ranges,
    // and those starting above max, give 0. A single id above max is dropped, not clipped.
    struct Case {
        uint16_t s, e, max;
        unsigned n;
        uint16_t from, to;
    } cases[] = {
        {0, 0, 8, 0, 0, 0},
        {0, 7, 4, 0, 0, 0},
        {0, 3, 4, 1, 3, 3},
        {2, 0, 8, 7, 2, 8},
        {2, 20, 8, 7, 2, 8},
        {3, 5, 8, 3, 3, 5},
        {5, 3, 8, 0, 0, 0},
        {9, 0, 8, 0, 0, 0},
        {8, 8, 8, 1, 8, 8},
        {1, 0, 0, 0, 0, 0},
        {1, 0xffff, 0xffff, 0xffff, 1, 0xffff},
    };
    for (const auto &c : cases) {
        zrcp_range_t raw;
        zrcp_range_set(&raw, c.s, c.e);
        // Preset to 99 to show that an empty result overwrites both ends with 0.
        zrcp_util_range_t out{99, 99};
        EXPECT_EQ(zrcp_util_normalise_range(&raw, &out, c.max), c.n) << c.s << "," << c.e << " max " << c.max;
        EXPECT_EQ(out.from, c.from) << c.s << "," << c.e;
        EXPECT_EQ(out.to, c.to) << c.s << "," << c.e;
        // The output is optional, for callers that need just the count.
        EXPECT_EQ(zrcp_util_normalise_range(&raw, nullptr, c.max), c.n);
    }
    EXPECT_EQ(zrcp_util_normalise_range(nullptr, nullptr, 8), 0u);
}

TEST(ZrcpRange, Merge)
{
    // Ranges that overlap or touch become their union; a gap returns false and leaves the current
    // range alone. {1, 8} takes 9..12 to become {1, 12} but refuses 10..12. An open end absorbs
    // whatever lies behind its start. An empty or reversed new range succeeds without effect,
    // while an empty or reversed current one is replaced. The last case ends at 0xffff, whose
    // successor does not fit in 16 bits.
    struct Case {
        zrcp_util_range_t cur;
        uint16_t from, to;
        bool ok;
        zrcp_util_range_t want;
    } cases[] = {
        {{1, 8}, 10, 12, false, {1, 8}}, // gap
        {{1, 8}, 9, 12, true, {1, 12}},  // adjacent after
        {{0, 8}, 0, 9, true, {8, 9}},    // single ids
        {{1, 4}, 5, 7, true, {1, 7}},
        {{5, 7}, 1, 4, true, {1, 7}}, // adjacent before
        {{5, 7}, 1, 3, false, {5, 7}},
        {{5, 7}, 1, 0, true, {1, 0}}, // open new end
        {{5, 0}, 1, 6, true, {1, 0}}, // open current end stays open
        {{5, 0}, 90, 95, true, {5, 0}},
        {{5, 7}, 6, 0, true, {5, 0}},
        {{5, 7}, 0, 0, true, {5, 7}}, // empty new range
        {{5, 7}, 4, 2, true, {5, 7}}, // reversed new range
        {{0, 0}, 3, 4, true, {3, 4}}, // empty current range
        {{9, 2}, 0, 4, true, {0, 4}}, // reversed current range
        {{3, 9}, 4, 5, true, {3, 9}}, // inside
        {{10, 20}, 0, 9, true, {9, 20}},
        {{10, 20}, 0, 8, false, {10, 20}},
        {{1, 0xfffe}, 0xffff, 0xffff, true, {1, 0xffff}},
    };
    for (const auto &c : cases) {
        // Merged in a copy, because the case's own values are printed on failure.
        zrcp_util_range_t r = c.cur;
        EXPECT_EQ(zrcp_util_range_merge(&r, c.from, c.to), c.ok)
            << c.cur.from << "," << c.cur.to << " + " << c.from << "," << c.to;
        EXPECT_EQ(r.from, c.want.from) << c.cur.from << "," << c.cur.to << " + " << c.from << "," << c.to;
        EXPECT_EQ(r.to, c.want.to) << c.cur.from << "," << c.cur.to << " + " << c.from << "," << c.to;

        // The wire form of the range must give the same answers, including the unchanged value
        // after a refusal.
        zrcp_range_t raw;
        zrcp_range_set(&raw, c.cur.from, c.cur.to);
        EXPECT_EQ(zrcp_range_merge(&raw, c.from, c.to), c.ok);
        EXPECT_EQ(zrcp_range_start(&raw), c.want.from);
        EXPECT_EQ(zrcp_range_end(&raw), c.want.to);
    }
}

TEST(ZrcpLabel, Validity)
{
    // The limit is 31 characters, or 32 bytes with the terminator. Length aside, '.', '=' and '@'
    // make a label invalid, while blanks, hyphens, underscores and parentheses are accepted.
    const std::string l31(31, 'a');
    const std::string l32(32, 'a');
    struct Case {
        const char *label;
        bool ok;
    } cases[] = {
        {l31.c_str(), true}, {l32.c_str(), false}, {"", false},        {nullptr, false}, {"Mic 1", true},
        {"a.b", false},      {".a", false},        {"@mic", false},    {"mic@", false},  {"m@c", false},
        {"a=b", false},      {"=", false},         {"Ch-1_(L)", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zrcp_is_valid_label(c.label), c.ok) << (c.label ? c.label : "(null)");
}

TEST(ZrcpLabel, TableStoresEachLabelOnce)
{
    Pkt p;
    p.head(ZRCP_OP_TX_alias_configure);
    zrcp_util_label_t storage[2];
    zrcp_util_labels_t table{0, 2, storage};
    zgcp_raw_offset_t a = 0, b = 0, c = 0, d = 1;
    // "Mic" and its terminator take bytes 10 to 13. "mic" then finds that copy, so neither the
    // size nor the count moves again.
    ASSERT_TRUE(zrcp_util_add_label(p.buf(), &table, "Mic", &a));
    ASSERT_TRUE(zrcp_util_add_label(p.buf(), &table, "mic", &b));
    EXPECT_EQ(host_of(a), 10);
    EXPECT_EQ(a, b);
    EXPECT_EQ(p.size(), 14);
    EXPECT_EQ(table.n, 1u);
    EXPECT_EQ(zrcp_util_get_label(p.packet(), &table, "MIC"), a);
    // 0 means not found. It cannot be the offset of a label, as the head lies there.
    EXPECT_EQ(zrcp_util_get_label(p.packet(), &table, "Line"), 0);
    ASSERT_TRUE(zrcp_util_add_label(p.buf(), &table, "Line", &c));
    EXPECT_EQ(host_of(c), 14);
    // The full table refuses the label before a byte is written, so the size stays at 14 + 5 = 19.
    EXPECT_FALSE(zrcp_util_add_label(p.buf(), &table, "Third", &c)) << "table full";
    EXPECT_EQ(p.size(), 19);
    // An empty label succeeds with offset 0 and takes no entry, which is why it works even with a
    // full table.
    EXPECT_TRUE(zrcp_util_add_label(p.buf(), &table, "", &d));
    EXPECT_EQ(d, 0);
    // Without a table there is nothing to compare with, and the string is simply appended.
    EXPECT_TRUE(zrcp_util_add_label(p.buf(), nullptr, "Loose", &d));
    EXPECT_EQ(host_of(d), 19);

    // Now the packet is the limit: "abc" ends at 14, and "defg" needs 5 bytes where 2 are left.
    // Count and size must both stay, or the table would name a label that is not in the packet.
    Pkt tight(16);
    tight.head(ZRCP_OP_TX_alias_configure);
    zrcp_util_labels_t t2{0, 2, storage};
    EXPECT_TRUE(zrcp_util_add_label(tight.buf(), &t2, "abc", &a));
    EXPECT_FALSE(zrcp_util_add_label(tight.buf(), &t2, "defg", &a));
    EXPECT_EQ(t2.n, 1u);
    EXPECT_EQ(tight.size(), 14);
}

// A table is caller memory of entries {offset, label}: one filled by hand, with labels the packet
// already holds, answers as one filled by adds, also where the same memory served another packet
// before; an add then stores behind it.
TEST(ZrcpLabel, TableFilledWithItsTwoMembersAnswers)
{
    Pkt first;
    first.head(ZRCP_OP_TX_alias_configure);
    // One array serves two packets in turn, so it still holds entries of the first when the second
    // one starts.
    zrcp_util_label_t entries[4] = {};
    zrcp_util_labels_t table{.n = 0, .max = 4, .labels = entries};
    zgcp_raw_offset_t off = 0;
    ASSERT_TRUE(zrcp_util_add_label(first.buf(), &table, "Line", &off));
    ASSERT_TRUE(zrcp_util_add_label(first.buf(), &table, "Out", &off));

    Pkt p;
    p.head(ZRCP_OP_TX_alias_configure);
    const zgcp_raw_offset_t mic = zgcp_store_string(p.buf(), "Mic");
    const zgcp_raw_offset_t line = zgcp_store_string(p.buf(), "Line");
    const auto *bytes = reinterpret_cast<const char *>(p.bytes());
    // The label pointer has to lead to the packet's own copy of the string, at the packet start
    // plus the offset.
    entries[0] = zrcp_util_label_t{.offset = mic, .label = bytes + host_of(mic)};
    entries[1] = zrcp_util_label_t{.offset = line, .label = bytes + host_of(line)};
    table = zrcp_util_labels_t{.n = 2, .max = 4, .labels = entries};
    EXPECT_EQ(zrcp_util_get_label(p.packet(), &table, "MIC"), mic);
    EXPECT_EQ(zrcp_util_get_label(p.packet(), &table, "line"), line);
    // "Out" was stored in the first packet only and its entry has been overwritten, so nothing
    // remembered from that use may answer here.
    EXPECT_EQ(zrcp_util_get_label(p.packet(), &table, "Out"), 0);
    const uint16_t size = p.size();
    ASSERT_TRUE(zrcp_util_add_label(p.buf(), &table, "LINE", &off));
    EXPECT_EQ(off, line);
    EXPECT_EQ(p.size(), size);
    // The new label takes the slot behind the two made by hand, and its bytes go to the end of the
    // message.
    ASSERT_TRUE(zrcp_util_add_label(p.buf(), &table, "Out", &off));
    EXPECT_EQ(host_of(off), size);
    EXPECT_EQ(table.n, 3u);
    EXPECT_EQ(entries[2].offset, off);
    EXPECT_EQ(entries[2].label, bytes + size);
    EXPECT_EQ(zrcp_util_get_label(p.packet(), &table, "mic"), mic);
}

// Repeats are found ignoring the case of ASCII letters only: bytes that differ by the same bit
// but are not letters, prefixes and longer labels stay distinct, in the indexed and the scanned
// table alike; a stored copy whose end falls outside the packet is not found.
TEST(ZrcpLabel, OnlyLetterCaseFoldsAndCopiesMustEndInsideThePacket)
{
    // '[' and '{' differ only in bit 0x20, and so do '1' and 0x11. That is the bit between upper
    // and lower case letters, so folding it without checking for a letter would join them. The
    // last pair differs only in its sixteenth and final byte.
    struct Case {
        const char *first, *second;
        bool same;
    } cases[] = {
        {"Mic", "mIC", true},
        {"a[b", "a{b", false},
        {"x1", "x\x11", false},
        {"Mic", "Mic 1", false},
        {"Mic 1", "Mic", false},
        {"Channel[1]-Left", "channel{1}-left", false},
        {"LONGLABEL-Mixed-Case", "longlabel-MIXED-case", true},
        {"0123456789abcdef", "0123456789ABCDEF", true},
        {"0123456789abcdef", "0123456789abcdeg", false},
    };
    // Run with a large and a small capacity, since both must give the same answers.
    for (const unsigned max : {64u, 4u}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.first) + " / " + c.second + " max " + std::to_string(max));
            Pkt p;
            p.head(ZRCP_OP_RX_query);
            std::vector<zrcp_util_label_t> storage(max);
            zrcp_util_labels_t table{0, max, storage.data()};
            zgcp_raw_offset_t a = 0, b = 0;
            ASSERT_TRUE(zrcp_util_add_label(p.buf(), &table, c.first, &a));
            ASSERT_TRUE(zrcp_util_add_label(p.buf(), &table, c.second, &b));
            EXPECT_EQ(a == b, c.same);
            EXPECT_EQ(table.n, c.same ? 1u : 2u);
        }
    }

    Pkt p;
    p.head(ZRCP_OP_RX_query);
    zrcp_util_label_t storage[64];
    zrcp_util_labels_t table{0, 64, storage};
    zgcp_raw_offset_t a = 0;
    ASSERT_TRUE(zrcp_util_add_label(p.buf(), &table, "Speaker", &a));
    EXPECT_EQ(zrcp_util_get_label(p.packet(), &table, "speaker"), a);
    zgcp_set_msg_size(p.buf(), p.size() - 1); // the terminator now lies past the end
    EXPECT_EQ(zrcp_util_get_label(p.packet(), &table, "speaker"), 0);
}

// Labels are compared a word at a time: every byte of labels of every length up to well past
// the longest label must take part. A letter changed in case still matches; any other change
// to one byte (a letter to the next letter, '[' to '{' or to the next symbol) does not.
TEST(ZrcpLabel, EveryByteOfEveryLengthTakesPart)
{
    for (size_t len = 1; len <= 40; ++len) {
        std::string base;
        // Letters stand at even positions and '[' at odd ones, so the position tells whether
        // flipping bit 0x20 is a change of case. The letters run no further than 'y', which keeps
        // a bumped one a letter, and a different one.
        for (size_t j = 0; j < len; ++j)
            base += j % 2 ? '[' : static_cast<char>('a' + j % 26);
        for (size_t i = 0; i < len; ++i) {
            std::string flipped = base, bumped = base;
            flipped[i] = static_cast<char>(flipped[i] ^ 0x20);
            ++bumped[i];
            const bool letter = i % 2 == 0;
            for (const auto &[other, same] : {std::pair{flipped, letter}, std::pair{bumped, false}}) {
                for (const unsigned max : {64u, 4u}) {
                    SCOPED_TRACE(base + " / " + other + " max " + std::to_string(max));
                    Pkt p;
                    p.head(ZRCP_OP_RX_query);
                    std::vector<zrcp_util_label_t> storage(max);
                    zrcp_util_labels_t table{0, max, storage.data()};
                    zgcp_raw_offset_t a = 0, b = 0;
                    ASSERT_TRUE(zrcp_util_add_label(p.buf(), &table, base.c_str(), &a));
                    // Looked up before it is added, so a match can come only from the first label.
                    EXPECT_EQ(zrcp_util_get_label(p.packet(), &table, other.c_str()), same ? a : 0);
                    ASSERT_TRUE(zrcp_util_add_label(p.buf(), &table, other.c_str(), &b));
                    EXPECT_EQ(a == b, same);
                    EXPECT_EQ(table.n, same ? 1u : 2u);
                }
            }
        }
    }
}

// Many labels, repeated in other spellings, through tables of several sizes (roomy, exactly one
// entry per distinct label, too small for them all), and with a rollback of the count as the
// template writer does: the bytes and offsets are those of storing each distinct label once, in
// first-seen spelling.
TEST(ZrcpLabel, ManyLabelsGiveTheBytesOfStoringEachOnce)
{
    std::vector<std::string> adds;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 100; ++i) {
            // 37 and 100 share no factor, so this visits each number from 0 to 99 once per round,
            // out of order: 0, 37, 74, 11 and so on. The second round repeats them in upper case.
            std::string l = "ch" + std::to_string(i * 37 % 100);
            if (round == 1)
                for (auto &ch : l)
                    ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            adds.push_back(l);
        }
    }
    for (const unsigned max : {1024u, 100u, 12u}) {
        SCOPED_TRACE(max);
        Pkt p;
        p.head(ZRCP_OP_RX_query);
        Bytes expect = p.wire();
        // A plain model of the table: the lower-case label and the offset where its first spelling
        // was stored.
        std::map<std::string, uint16_t> seen;
        std::vector<zrcp_util_label_t> storage(max);
        zrcp_util_labels_t table{0, max, storage.data()};
        for (const auto &l : adds) {
            std::string key = l;
            for (auto &ch : key)
                ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            zgcp_raw_offset_t off = 0;
            const bool ok = zrcp_util_add_label(p.buf(), &table, l.c_str(), &off);
            auto it = seen.find(key);
            // A full table must refuse a new label but still find those it holds. With capacity 12
            // that means 88 refusals in each of the three rounds.
            if (it == seen.end() && seen.size() >= max) {
                EXPECT_FALSE(ok) << l;
                continue;
            }
            ASSERT_TRUE(ok) << l;
            if (it == seen.end()) {
                // The offset is the expected length before the label's bytes are appended.
                it = seen.emplace(key, static_cast<uint16_t>(expect.size())).first;
                expect.insert(expect.end(), l.begin(), l.end());
                expect.push_back(0);
            }
            EXPECT_EQ(host_of(off), it->second) << l;
            EXPECT_EQ(zrcp_util_get_label(p.packet(), &table, key.c_str()), off) << l;
        }
        EXPECT_EQ(table.n, std::min<size_t>(seen.size(), max));
        Bytes got = p.wire();
        got[2] = expect[2] = got[3] = expect[3] = 0; // the size field, checked by length
        EXPECT_EQ(got, expect);

        // Undo the last ten entries and the bytes behind them: they are no longer found, the
        // others still are, and adding them again stores them again in the same places.
        if (table.n < 20)
            continue;
        const unsigned keep = table.n - 10;
        // The labels are copied into strings, because the entries point at packet bytes that are
        // cut off and written again below.
        std::vector<std::pair<std::string, zgcp_raw_offset_t>> kept, undone;
        for (unsigned i = 0; i < table.n; ++i)
            (i < keep ? kept : undone).emplace_back(storage[i].label, storage[i].offset);
        // Count and message size go back together. The size becomes the offset of the first undone
        // label, which is where the next add stores its bytes.
        table.n = keep;
        zgcp_set_msg_size(p.buf(), host_of(undone[0].second));
        for (const auto &[label, at] : undone)
            EXPECT_EQ(zrcp_util_get_label(p.packet(), &table, label.c_str()), 0) << label;
        for (const auto &[label, at] : undone) {
            zgcp_raw_offset_t off = 0;
            ASSERT_TRUE(zrcp_util_add_label(p.buf(), &table, label.c_str(), &off));
            EXPECT_EQ(host_of(off), host_of(at)) << label;
            // Repeated after each add, since storing an undone label again must not hide a kept
            // one.
            for (const auto &[old, old_at] : kept)
                ASSERT_EQ(zrcp_util_get_label(p.packet(), &table, old.c_str()), old_at) << old;
        }
        EXPECT_EQ(table.n, keep + 10);
    }
}

// Two tables filled in turn on one thread, one of them with more distinct labels than a default
// packet holds: each repeat is found in its own table, whichever table was used last.
TEST(ZrcpLabel, TablesUsedInTurnAndLargeTablesFindEveryRepeat)
{
    // Packet memory in the layout the library expects, prefix first. The 1500 labels of the large
    // table take about 7900 bytes with the head.
    struct Big {
        zgcp_packet_buf_prefix_t prefix;
        alignas(4) uint8_t packet[16384];
    };
    struct Side {
        Big mem{};
        std::vector<zrcp_util_label_t> storage;
        zrcp_util_labels_t table{};
        std::vector<zgcp_raw_offset_t> first;
        zgcp_packet_buf_t *buf() { return reinterpret_cast<zgcp_packet_buf_t *>(&mem); }
    };
    Side sides[2];
    const unsigned distinct[2] = {1500, 40};
    for (int s = 0; s < 2; ++s) {
        // The buffer size has to be in the prefix before anything is stored, as it limits how far
        // the message can grow.
        sides[s].mem.prefix.bufsize = sizeof sides[s].mem.packet;
        zgcp_init(zgcp_head_from_buf(sides[s].buf()), ZRCP_VERSION_CURR, 1, ZRCP_OP_RX_query);
        // Resized before its address goes into the table, because a later resize could move the
        // entries.
        sides[s].storage.resize(distinct[s]);
        sides[s].table = zrcp_util_labels_t{0, distinct[s], sides[s].storage.data()};
        sides[s].first.resize(distinct[s]);
    }
    for (int round = 0; round < 2; ++round) {
        for (unsigned i = 0; i < distinct[0]; ++i) {
            for (int s = 0; s < 2; ++s) {
                Side &d = sides[s];
                // The small table starts over after 40 labels while the large one is still taking
                // new ones, so finds and stores alternate between the two. The second round asks
                // for each label in the other letter case.
                const unsigned k = i % distinct[s];
                const std::string label = (round ? "l" : "L") + std::to_string(k);
                zgcp_raw_offset_t off = 0;
                ASSERT_TRUE(zrcp_util_add_label(d.buf(), &d.table, label.c_str(), &off)) << s << " " << label;
                // The offset of the first store is the reference for the later repeats.
                if (round == 0 && i < distinct[s])
                    d.first[k] = off;
                ASSERT_EQ(off, d.first[k]) << s << " " << label;
            }
        }
    }
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(sides[s].table.n, distinct[s]);
        // "l1499" exists in the large table only. The small one must answer 0 although the large
        // one was asked just before.
        EXPECT_EQ(zrcp_util_get_label(zgcp_packet_from_buf(sides[s].buf()), &sides[s].table, "l1499"),
                  s == 0 ? sides[0].first[1499] : 0);
    }
}

// A table the caller never reset (n set over stale memory, even past its capacity) finds nothing
// it did not store and never loops or reads outside the packet or the array; its first add then
// sets it right.
TEST(ZrcpLabel, StaleMemoryUnderATableIsHarmless)
{
    // A fixed seed keeps the stale contents the same in each run.
    std::mt19937 rng(7);
    for (const unsigned max : {3u, 40u, 700u}) {
        SCOPED_TRACE(max);
        Pkt p;
        p.head(ZRCP_OP_RX_query);
        std::vector<zrcp_util_label_t> storage(max);
        for (auto &e : storage) {
            e.offset = static_cast<zgcp_raw_offset_t>(rng());
            e.label = reinterpret_cast<const char *>(p.packet()) + rng() % 64;
        }
        // The count is 3 above the capacity, so following it would walk past the array. The table
        // is const, so a lookup cannot correct it either.
        const zrcp_util_labels_t over{max + 3, max, storage.data()};
        EXPECT_EQ(zrcp_util_get_label(p.packet(), &over, "Mic"), 0);
        // The count claims just over half of the entries: 2 of 3, 21 of 40 and 351 of 700. The
        // message is still only its head, so none of them describes a stored label.
        zrcp_util_labels_t table{max / 2 + 1, max, storage.data()};
        EXPECT_EQ(zrcp_util_get_label(p.packet(), &table, "Mic"), 0);
        zgcp_raw_offset_t a = 0, b = 0;
        ASSERT_TRUE(zrcp_util_add_label(p.buf(), &table, "Mic", &a));
        EXPECT_EQ(zrcp_util_get_label(p.packet(), &table, "mic"), a);
        // The repeat in another spelling shows that the first add left a table that can be
        // searched normally.
        ASSERT_TRUE(zrcp_util_add_label(p.buf(), &table, "MIC", &b));
        EXPECT_EQ(a, b);
    }
}

} // namespace
