// Unit tests of audio format sets and encoding choice.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "tarvo_formats.h"

namespace {

// Order matters: the first encoding added becomes the native one, so {24, 16} and {16, 24} are
// different sets. The return code is ignored, so an encoding that is refused would be missing
// without a sign.
tarvo_formats_t set_of(tarvo_samplerate_t rate, std::initializer_list<tarvo_encoding_t> encodings)
{
    tarvo_formats_t f{};
    f.samplerate = rate;
    for (tarvo_encoding_t e : encodings)
        tarvo_formats_add_encoding(&f, e);
    return f;
}

// Copies the list into a vector for comparison. The length comes from the accessor and not from
// the field, because the accessor limits a wrong count to the array.
std::vector<tarvo_encoding_t> non_pcm_of(const tarvo_formats_t &f)
{
    const tarvo_encoding_t *p = tarvo_formats_get_non_pcm_encodings(&f);
    return {p, p + tarvo_formats_num_non_pcm_encodings(&f)};
}

TEST(Formats, AddEncodings)
{
    tarvo_formats_t f = set_of(48000, {24, 16, 0x1003});
    EXPECT_EQ(tarvo_formats_get_native_encoding(&f), 24);
    EXPECT_EQ(tarvo_formats_get_native_pcm(&f), 24);
    // PCM widths are kept as one bit per whole byte, bit (bytes - 1). 16 bits are 2 bytes and set
    // 0x2, 24 bits are 3 bytes and set 0x4, together 0x6.
    EXPECT_EQ(tarvo_formats_get_pcm_map(&f), 0x6);
    EXPECT_EQ(non_pcm_of(f), std::vector<tarvo_encoding_t>{0x1003});
    EXPECT_TRUE(tarvo_formats_is_complete(&f));

    const tarvo_formats_t before = f;
    EXPECT_EQ(tarvo_formats_add_encoding(&f, 20), KVO_SUCCESS); // shares the PCM24 bit
    EXPECT_TRUE(tarvo_formats_equals(&f, &before));
    // 17 bits need three bytes, so the PCM24 bit answers for them too.
    EXPECT_TRUE(tarvo_formats_has_encoding(&f, 17));
    EXPECT_FALSE(tarvo_formats_has_encoding(&f, 32));
    EXPECT_FALSE(tarvo_formats_has_encoding(&f, 0x1002));

    // Encoding 0 stands for none and is refused, leaving a filled set and an empty one as they
    // were.
    EXPECT_EQ(tarvo_formats_add_encoding(&f, 0), KVO_ERR_INVALIDPARAMETER);
    EXPECT_TRUE(tarvo_formats_equals(&f, &before));
    tarvo_formats_t empty{};
    EXPECT_EQ(tarvo_formats_add_encoding(&empty, 0), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(tarvo_formats_get_native_encoding(&empty), 0);
    EXPECT_EQ(tarvo_formats_num_non_pcm_encodings(&empty), 0);
    EXPECT_EQ(tarvo_formats_add_encoding(nullptr, 24), KVO_ERR_INVALIDPARAMETER);
}

// The list has eight slots and is kept sorted on insert. The native encoding is remembered apart
// from it, so 0x1008 stays native though it ends up last.
TEST(Formats, NinthNonPcmIsRefusedAndListStaysAscending)
{
    tarvo_formats_t f{};
    for (tarvo_encoding_t e : {0x1008, 0x1001, 0x1007, 0x1002, 0x1006, 0x1003, 0x1005, 0x1004})
        ASSERT_EQ(tarvo_formats_add_encoding(&f, e), KVO_SUCCESS);
    // 0x1000 would sort to the front, yet a full list drops nothing to make room.
    EXPECT_EQ(tarvo_formats_add_encoding(&f, 0x1000), KVO_ERR_TRUNCATED);
    EXPECT_EQ(non_pcm_of(f), (std::vector<tarvo_encoding_t>{0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006,
                                                            0x1007, 0x1008}));
    EXPECT_EQ(tarvo_formats_get_native_encoding(&f), 0x1008);
    EXPECT_EQ(tarvo_formats_non_pcm_encoding_at_index(&f, 7), 0x1008);
    // An index past the count gives 0, the value that is never a member.
    EXPECT_EQ(tarvo_formats_non_pcm_encoding_at_index(&f, 8), 0);
}

TEST(Formats, StoredCountIsClampedToTheList)
{
    tarvo_formats_t f = set_of(48000, {0x1001, 0x1002});
    f.num_non_pcm_encodings = 500; // as a record filled from elsewhere might hold
    EXPECT_EQ(tarvo_formats_num_non_pcm_encodings(&f), 8);
    EXPECT_FALSE(tarvo_formats_has_encoding(&f, 0x2000));
    // Only two entries were added, but the count of 500 is read as 8, so the list passes for full.
    // The failed add also writes the clamped 8 back into the field.
    EXPECT_EQ(tarvo_formats_add_encoding(&f, 0x2000), KVO_ERR_TRUNCATED);
    EXPECT_EQ(f.num_non_pcm_encodings, 8);
    tarvo_legacy_encodings_t legacy;
    tarvo_formats_get_legacy_encodings(&f, &legacy);
    EXPECT_EQ(legacy.n, 8);
    unsigned int n = 0;
    // With a null list the call only counts.
    tarvo_formats_list_encodings(&f, &n, nullptr);
    EXPECT_EQ(n, 8u);
}

// A non-PCM native that the other side also has wins, even over a shared PCM width. Otherwise the
// search starts at the narrower of the two native PCM widths and goes up to the first width both
// have. If both sides have PCM but no width is found, the answer is 24, even when neither side
// lists it.
TEST(Formats, PreferredEncodingTable)
{
    // Worked rows: {16, 32} and {24, 32} start at 16, fail there and at 24, and meet at 32. {20,
    // 16} and {24, 16} start at three bytes and give 24, although 16 is shared as well. {1} and
    // {64, 8} start at one byte and give 8.
    struct Case {
        const char *name;
        tarvo_formats_t rx, tx;
        tarvo_encoding_t expected;
    } cases[] = {
        {"narrower native 16, both have PCM16", set_of(48000, {24, 16}), set_of(48000, {16, 32}), 16},
        {"no common PCM width: legacy 24", set_of(48000, {16}), set_of(48000, {32}), 24},
        {"no common PCM even with 24 absent: still 24", set_of(48000, {8}), set_of(48000, {16}), 24},
        {"common above the narrower native", set_of(48000, {16, 32}), set_of(48000, {24, 32}), 32},
        {"rx non-PCM native that tx has", set_of(48000, {0x1003, 24}), set_of(48000, {24, 0x1003}), 0x1003},
        {"tx non-PCM native that rx has", set_of(48000, {24, 0x1004}), set_of(48000, {0x1004, 24}), 0x1004},
        {"first common non-PCM of rx", set_of(48000, {0x1005, 0x1002}), set_of(48000, {0x1006, 0x1005}),
         0x1005},
        {"nothing common", set_of(48000, {0x1001}), set_of(48000, {24}), 0},
        {"width below 8 rounds up to one byte", set_of(48000, {4, 8}), set_of(48000, {8}), 8},
        {"width 1 against width 64", set_of(48000, {1}), set_of(48000, {64, 8}), 8},
        {"width 20 starts at three bytes", set_of(48000, {20, 16}), set_of(48000, {24, 16}), 24},
        {"empty sets", set_of(48000, {}), set_of(48000, {}), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tarvo_formats_get_preferred_encoding(&c.rx, &c.tx), c.expected);
    }

    // A native wider than any PCM can only come from a hand-filled record: the legacy answer.
    tarvo_formats_t wide = set_of(48000, {24});
    wide.pcm_native = 100;
    tarvo_formats_t other = set_of(48000, {24});
    // Both natives have to be too wide, since the narrower one sets the start. 90 bits round up to
    // 12 bytes, beyond the 8 bytes of the widest PCM, so no width is tried.
    other.pcm_native = 90;
    EXPECT_EQ(tarvo_formats_get_preferred_encoding(&wide, &other), 24);
}

TEST(Formats, PreferredFormat)
{
    const tarvo_formats_t rx = set_of(48000, {24, 16}), tx = set_of(48000, {16});
    tarvo_format_t fmt{};
    ASSERT_TRUE(tarvo_formats_get_preferred_format(&rx, &tx, &fmt));
    EXPECT_EQ(fmt.samplerate, 48000u);
    EXPECT_EQ(fmt.encoding, 16);
    // The output is optional; with null the call only tells whether a common format exists.
    EXPECT_TRUE(tarvo_formats_get_preferred_format(&rx, &tx, nullptr));
    const tarvo_formats_t other_rate = set_of(96000, {16});
    // Encodings are of no use without a shared sample rate: both sets have PCM16 here, but 48000
    // and 96000 do not match.
    EXPECT_FALSE(tarvo_formats_get_preferred_format(&rx, &other_rate, &fmt));
    const tarvo_formats_t none = set_of(48000, {0x1001});
    EXPECT_FALSE(tarvo_formats_get_preferred_format(&none, &tx, &fmt));
    const tarvo_format_t f16{48000, 16}, f16_44{44100, 16};
    EXPECT_TRUE(tarvo_formats_has_format(&rx, &f16));
    EXPECT_FALSE(tarvo_formats_has_format(&rx, &f16_44));
}

// The legacy form knows one PCM entry, 24, which stands for whatever widths the set has and comes
// first. The non-PCM encodings follow in ascending order, up to eight entries in total.
TEST(Formats, LegacyEncodings)
{
    struct Case {
        tarvo_formats_t f;
        std::vector<tarvo_encoding_t> expected;
    } cases[] = {
        {set_of(48000, {16}), {24}},
        {set_of(48000, {32, 0x1002, 0x1001}), {24, 0x1001, 0x1002}},
        {set_of(48000, {0x1002}), {0x1002}},
        {set_of(48000, {}), {}},
        {set_of(48000, {16, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008}),
         {24, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007}},
    };
    for (const auto &c : cases) {
        tarvo_legacy_encodings_t out;
        tarvo_formats_get_legacy_encodings(&c.f, &out);
        EXPECT_EQ(std::vector<tarvo_encoding_t>(out.encodings, out.encodings + out.n), c.expected);
    }
    // The count is not cut to eight: one PCM entry and eight non-PCM ones make 9, so a caller can
    // tell that 0x1008 was dropped. The index 4 refers to the last row above and must follow if
    // rows are inserted.
    EXPECT_EQ(tarvo_formats_num_legacy_encodings(&cases[4].f), 9u);
}

TEST(Formats, ListEncodingsInPreferenceOrder)
{
    // The native 0x1003 comes first, then the other non-PCM encoding, then the PCM widths from
    // narrow to wide, regardless of the order in which they were added.
    const tarvo_formats_t f = set_of(48000, {0x1003, 16, 0x1001, 32, 24});
    unsigned int n = 0;
    ASSERT_EQ(tarvo_formats_list_encodings(&f, &n, nullptr), KVO_SUCCESS);
    ASSERT_EQ(n, 5u);
    std::vector<tarvo_encoding_t> list(3, 0xFFFF);
    // n goes in as the room in the list and comes out as the full number of encodings. With room
    // for 3 only three are written, but n becomes 5.
    n = 3;
    tarvo_formats_list_encodings(&f, &n, list.data());
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(list, (std::vector<tarvo_encoding_t>{0x1003, 0x1001, 16}));
    // One slot more than needed: the filler 0xFFFF in the sixth must survive.
    list.assign(6, 0xFFFF);
    n = 6;
    tarvo_formats_list_encodings(&f, &n, list.data());
    EXPECT_EQ(list, (std::vector<tarvo_encoding_t>{0x1003, 0x1001, 16, 24, 32, 0xFFFF}));

    const tarvo_formats_t empty{};
    n = 4;
    tarvo_formats_list_encodings(&empty, &n, list.data());
    EXPECT_EQ(n, 0u);
}

TEST(Formats, SetCopyAndEquals)
{
    tarvo_formats_t f = set_of(48000, {24, 0x1001});
    const tarvo_encoding_t list[] = {16, 0, 0x1002};
    // The result counts the entries that were not taken, 1 of 3 here. The old 24 and 0x1001 are
    // gone, while the sample rate is kept.
    EXPECT_EQ(tarvo_formats_set_encodings(&f, list, 3), 1u); // 0 is refused
    EXPECT_EQ(tarvo_formats_get_samplerate(&f), 48000u);
    EXPECT_EQ(tarvo_formats_get_native_encoding(&f), 16);
    EXPECT_EQ(tarvo_formats_get_pcm_map(&f), 0x2);
    EXPECT_EQ(non_pcm_of(f), std::vector<tarvo_encoding_t>{0x1002});

    tarvo_formats_t g = set_of(96000, {});
    // Only the encodings are copied. The destination keeps its 96000, so the sets compare equal
    // only after the rate is set by hand.
    ASSERT_EQ(tarvo_formats_copy_encodings(&g, &f), KVO_SUCCESS);
    EXPECT_EQ(tarvo_formats_get_samplerate(&g), 96000u);
    EXPECT_FALSE(tarvo_formats_equals(&g, &f));
    g.samplerate = 48000;
    EXPECT_TRUE(tarvo_formats_equals(&g, &f));
    g.non_pcm_encodings[5] = 0x1234; // beyond the count: not part of the set
    EXPECT_TRUE(tarvo_formats_equals(&g, &f));
    EXPECT_FALSE(tarvo_formats_equals(&g, nullptr));
    EXPECT_EQ(tarvo_formats_copy_encodings(nullptr, &f), KVO_ERR_INVALIDPARAMETER);
}

TEST(Formats, FilterCopy)
{
    const tarvo_formats_t from = set_of(48000, {16, 0x1003});
    // Left without initial values on purpose of the checks below: the call has to fill every field
    // they read, including max_non_pcm_encodings.
    tarvo_formats_t to;
    const tarvo_encoding_t filter[] = {16, 0x1003};
    ASSERT_EQ(tarvo_formats_filter_copy(&to, &from, filter, 2), KVO_SUCCESS);
    EXPECT_EQ(tarvo_formats_get_samplerate(&to), 48000u);
    // 0x6 is PCM16 and PCM24: the result gains 24 although neither the source nor the filter names
    // it.
    EXPECT_EQ(tarvo_formats_get_pcm_map(&to), 0x6);
    EXPECT_EQ(non_pcm_of(to), std::vector<tarvo_encoding_t>{0x1003});
    EXPECT_EQ(to.max_non_pcm_encodings, 8);

    // The first filter entry is mandatory. If a later one is missing the call reports a truncated
    // result; if the first is missing it is bad data.
    const tarvo_encoding_t partly[] = {16, 32};
    EXPECT_EQ(tarvo_formats_filter_copy(&to, &from, partly, 2), KVO_ERR_TRUNCATED);
    const tarvo_encoding_t missing_first[] = {32, 16};
    EXPECT_EQ(tarvo_formats_filter_copy(&to, &from, missing_first, 2), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(tarvo_formats_filter_copy(&to, &from, filter, 0), KVO_ERR_INVALIDPARAMETER);
    // A sample rate of 0 makes the source incomplete, which is refused before the filter matters.
    const tarvo_formats_t incomplete = set_of(0, {16});
    EXPECT_EQ(tarvo_formats_filter_copy(&to, &incomplete, filter, 2), KVO_ERR_INVALIDPARAMETER);
}

TEST(Formats, FilterNative)
{
    const tarvo_formats_t from = set_of(48000, {24, 16, 32, 0x1003});
    tarvo_formats_t to;
    ASSERT_EQ(tarvo_formats_filter_native(&to, &from, 16), KVO_SUCCESS);
    EXPECT_EQ(tarvo_formats_get_native_encoding(&to), 16);
    // Choosing a PCM native keeps all PCM widths of the source, 0x2 + 0x4 + 0x8 = 0xE, and drops
    // the non-PCM encodings. Choosing a non-PCM native keeps that one alone.
    EXPECT_EQ(tarvo_formats_get_pcm_map(&to), 0xE);
    EXPECT_EQ(tarvo_formats_num_non_pcm_encodings(&to), 0);

    ASSERT_EQ(tarvo_formats_filter_native(&to, &from, 0x1003), KVO_SUCCESS);
    EXPECT_EQ(tarvo_formats_get_native_encoding(&to), 0x1003);
    EXPECT_EQ(tarvo_formats_get_pcm_map(&to), 0);
    EXPECT_EQ(non_pcm_of(to), std::vector<tarvo_encoding_t>{0x1003});

    // 0 asks for no particular native, so the source's own 24 stays.
    ASSERT_EQ(tarvo_formats_filter_native(&to, &from, 0), KVO_SUCCESS);
    EXPECT_EQ(tarvo_formats_get_native_encoding(&to), 24);
    EXPECT_EQ(tarvo_formats_filter_native(&to, &from, 0x1009), KVO_ERR_INVALIDDATA);
    const tarvo_formats_t empty{};
    EXPECT_EQ(tarvo_formats_filter_native(&to, &empty, 16), KVO_ERR_INVALIDPARAMETER);
}

TEST(Formats, EncodingInfoTable)
{
    // PCM widths round up to whole bytes: 1 bit takes 1 byte, 24 bits take 3, and 64 is the widest
    // known, so 65 is not found. Encoding 0 is known but has no size and is not visible.
    struct Case {
        tarvo_encoding_t e;
        kvo_error_t result;
        tarvo_encoding_info_t info;
    } cases[] = {
        {0, KVO_SUCCESS, {0, false, false}},    {1, KVO_SUCCESS, {1, false, true}},
        {24, KVO_SUCCESS, {3, false, true}},    {64, KVO_SUCCESS, {8, false, true}},
        {0x1180, KVO_SUCCESS, {2, true, true}}, {0x1F00, KVO_SUCCESS, {16, true, false}},
        {0x2001, KVO_ERR_NOTFOUND, {}},         {65, KVO_ERR_NOTFOUND, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.e);
        tarvo_encoding_info_t info{};
        EXPECT_EQ(tarvo_encoding_get_info(c.e, &info), c.result);
        // The output is compared only for known encodings; for the others just the result code is
        // fixed.
        if (c.result == KVO_SUCCESS) {
            EXPECT_EQ(info.bytes_per_sample, c.info.bytes_per_sample);
            EXPECT_EQ(info.custom, c.info.custom);
            EXPECT_EQ(info.visible, c.info.visible);
        }
    }
    EXPECT_EQ(tarvo_encoding_get_info(24, nullptr), KVO_ERR_INVALIDPARAMETER);
}

TEST(Formats, SmallTexts)
{
    EXPECT_STREQ(tarvo_rxflow_error_type_to_string(TARVO_RXFLOW_ERROR_TYPE_EARLY_PACKETS), "EARLY_PACKETS");
    EXPECT_STREQ(tarvo_rxflow_error_type_to_string(TARVO_RXFLOW_ERROR_TYPE_MAX_LATENCY), "MAX_LATENCY");
    EXPECT_STREQ(tarvo_rxflow_error_type_to_string(TARVO_RXFLOW_ERROR_TYPE_MAX_INTERVAL), "MAX_INTERVAL");
    EXPECT_STREQ(tarvo_rxflow_error_type_to_string(static_cast<tarvo_rxflow_error_type_t>(6)), "?");
    // Any two PCM widths go together, a non-PCM encoding goes with itself, and 0 goes with
    // nothing, not even PCM.
    EXPECT_TRUE(tarvo_encodings_are_compatible(16, 24));
    EXPECT_TRUE(tarvo_encodings_are_compatible(0x1003, 0x1003));
    EXPECT_FALSE(tarvo_encodings_are_compatible(24, 0x1003));
    EXPECT_FALSE(tarvo_encodings_are_compatible(0, 24));
}

} // namespace
