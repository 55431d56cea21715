// Unit tests of media formats and format lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tarvo_media.h"

namespace {

// Builds a video format from the two fields these tests vary. The remaining fields keep what the
// invalid initializer gave them, so two formats made here differ only in the arguments.
tarvo_video_format_t video(uint32_t subtype, uint32_t codec_id)
{
    tarvo_video_format_t f;
    // Must run before the assignments: f holds indeterminate values until now, and a later call
    // would overwrite subtype and codec id.
    tarvo_video_format_init_invalid(&f);
    f.format.codec.subtype = subtype;
    f.format.codec.codec_id = codec_id;
    return f;
}

// A type has a full name and a two-letter abbreviation, and the parser takes either one in upper
// or lower case: "AU" is audio and "Video" is video.
TEST(MediaType, TextsAndParse)
{
    EXPECT_STREQ(tarvo_media_type_to_string(TARVO_MEDIA__OTHER), "generic");
    EXPECT_STREQ(tarvo_media_type_to_abbrev(TARVO_MEDIA__ANCIL), "an");
    // Outside the known range, on either side, the result is null and not a fallback text, so a
    // caller has to check before printing it.
    EXPECT_EQ(tarvo_media_type_to_string(TARVO_MEDIA_TYPE_COUNT), nullptr);
    EXPECT_EQ(tarvo_media_type_to_abbrev(static_cast<tarvo_media_type_t>(-1)), nullptr);
    // Text that is too short ("a"), too long ("generics") or unknown ("xy") gives UNDEF, the same
    // result as the valid text "undef", so the result alone doesn't reveal a failed parse.
    struct Case {
        const char *text;
        tarvo_media_type_t type;
    } cases[] = {
        {"AU", TARVO_MEDIA__AUDIO},    {"a", TARVO_MEDIA__UNDEF},     {"generics", TARVO_MEDIA__UNDEF},
        {"al", TARVO_MEDIA__ALL},      {"an", TARVO_MEDIA__ANCIL},    {"Video", TARVO_MEDIA__VIDEO},
        {"ge", TARVO_MEDIA__OTHER},    {"undef", TARVO_MEDIA__UNDEF}, {"xy", TARVO_MEDIA__UNDEF},
        {nullptr, TARVO_MEDIA__UNDEF},
    };
    // A null text is swapped for "(null)" because streaming a null character pointer is undefined
    // behaviour.
    for (const auto &c : cases)
        EXPECT_EQ(tarvo_media_type_from_string(c.text), c.type) << (c.text ? c.text : "(null)");
    EXPECT_TRUE(tarvo_media_type_is_distinct(TARVO_MEDIA__VIDEO));
    // ALL stands for more than one type, so it isn't distinct even though it has a name and an
    // abbreviation.
    EXPECT_FALSE(tarvo_media_type_is_distinct(TARVO_MEDIA__ALL));
}

// Subtypes 129 to 135 have names, and their neighbours 128 and 136 give null. Zero is a case of
// its own: its long text is "?" but its short text is null.
TEST(VideoFormat, SubtypeTextsTable)
{
    struct Case {
        uint32_t subtype;
        const char *text, *brief;
    } cases[] = {
        {0, "?", nullptr},           {129, "JPEG2000", "J2K"},
        {130, "H.264/AVC", "H264"},  {131, "Rivermark", "Rivermark"},
        {132, "Veridan", "Veridan"}, {133, "AV-A", "AV-A"},
        {134, "H.265/HEVC", "H265"}, {135, "HTJ2K", "HTJ2K"},
        {128, nullptr, nullptr},     {136, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subtype);
        const char *text = tarvo_video_subtype_to_string(c.subtype);
        const char *brief = tarvo_video_subtype_to_short_string(c.subtype);
        // Null results are turned into "(null)" first, since a std::string can't be built from a
        // null pointer.
        EXPECT_EQ(text ? std::string(text) : "(null)", c.text ? c.text : "(null)");
        EXPECT_EQ(brief ? std::string(brief) : "(null)", c.brief ? c.brief : "(null)");
    }
}

// The parser reads one subtype name at the start of the text and reports where it stopped, so a
// caller can go on from there. Long and short names are both accepted: "j2k" and "JPEG2000" give
// 129.
TEST(VideoFormat, ParseSubtypeTable)
{
    // A name counts only if it ends where the match ends: "H2640" and "AV-A1" are refused because
    // a digit follows, while a space, colon, comma or hyphen ends a name.
    struct Case {
        const char *text;
        uint32_t subtype;
        // Offset from the start of the text at which parsing must stop. Leading spaces are
        // included, so "  JPEG2000:5" stops at 2 + 8 = 10, on the colon. A failed parse stops at
        // 0.
        size_t next;
    } cases[] = {
        {"h264 rest", 130, 4},
        {"H2640", 0, 0},
        {"  JPEG2000:5", 129, 10},
        {"j2k", 129, 3},
        {"H.264/AVC", 130, 9},
        {"h.265/hevc,", 134, 10},
        {"htj2k", 135, 5},
        {"AV-A1", 0, 0},
        {"Veridan", 132, 7},
        {"rivermark-x", 131, 9},
        {"", 0, 0},
        {"MPEG", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *next = nullptr;
        EXPECT_EQ(tarvo_video_subtype_parse_from_string(c.text, &next), c.subtype);
        // Compares the pointers, not the characters, so next has to point into the caller's own
        // text.
        EXPECT_EQ(next, c.text + c.next);
    }
    const char *next = "untouched";
    // With a null text there is no position to report, so next keeps its earlier value.
    EXPECT_EQ(tarvo_video_subtype_parse_from_string(nullptr, &next), 0u);
    EXPECT_STREQ(next, "untouched");
}

// Compatibility and equality are different relations: a codec id of 0 in the first format accepts
// any codec id of the same subtype, but equality treats 0 as an ordinary value.
TEST(VideoFormat, CompareAndPrint)
{
    const tarvo_video_format_t any = video(130, 0), seven = video(130, 7), five = video(130, 5);
    EXPECT_TRUE(tarvo_video_format__codec_compatible(&any, &seven));
    EXPECT_FALSE(tarvo_video_format__codec_compatible(&five, &seven));
    // Has the same codec id as seven but another subtype, which shows that the subtype must match
    // too.
    const tarvo_video_format_t other = video(129, 7);
    EXPECT_FALSE(tarvo_video_format__codec_compatible(&other, &seven));
    EXPECT_FALSE(tarvo_video_format__codec_compatible(&seven, nullptr));
    EXPECT_TRUE(tarvo_video_format_equals(&seven, &seven));
    EXPECT_FALSE(tarvo_video_format_equals(&any, &seven));
    EXPECT_FALSE(tarvo_video_format_equals(nullptr, &seven));
    EXPECT_TRUE(tarvo_video_format_is_valid(&seven));

    tarvo_video_format_t copy;
    tarvo_video_format_copy(&copy, &seven);
    EXPECT_EQ(tarvo_video_format__subtype(&copy), 130u);
    EXPECT_EQ(tarvo_video_format__codec_id(&copy), 7u);

    char buf[32];
    // The result is the length of the full text without its terminator: 9 characters for
    // "H.264/AVC", the colon and one digit make 11.
    EXPECT_EQ(tarvo_video_format_to_string(&seven, buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "H.264/AVC:7");
    // Five bytes hold four characters and the terminator. The result is still 11, so a result not
    // below the buffer size means that the text was cut.
    EXPECT_EQ(tarvo_video_format_to_string(&seven, buf, 5), 11);
    EXPECT_STREQ(buf, "H.26");
    // Subtype 200 has no name, so its number is printed in its place.
    const tarvo_video_format_t unnamed = video(200, 3);
    EXPECT_EQ(tarvo_video_format_to_string(&unnamed, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "200:3");
    // A null buffer of size 0 only measures the text.
    EXPECT_EQ(tarvo_video_format_to_string(&unnamed, nullptr, 0), 5);
}

TEST(AncillaryFormat, TextsAndCompare)
{
    EXPECT_STREQ(tarvo_ancillary_flow_class_to_string(0), "?");
    EXPECT_STREQ(tarvo_ancillary_flow_class_to_string(1), "USB-HID");
    // Class 4 gives null, while class 0 gives "?", a text that parses back to UNDEF.
    EXPECT_EQ(tarvo_ancillary_flow_class_to_string(4), nullptr);
    EXPECT_EQ(tarvo_ancillary_flow_class_from_string("infrared"), TARVO_ANCILLARY_FLOW_CLASS__IR);
    EXPECT_EQ(tarvo_ancillary_flow_class_from_string("SERIAL"), TARVO_ANCILLARY_FLOW_CLASS__SERIAL);
    EXPECT_EQ(tarvo_ancillary_flow_class_from_string("?"), TARVO_ANCILLARY_FLOW_CLASS__UNDEF);
    // "usb" is only the start of "USB-HID", and the full text is required.
    EXPECT_EQ(tarvo_ancillary_flow_class_from_string("usb"), TARVO_ANCILLARY_FLOW_CLASS__UNDEF);

    tarvo_ancillary_format_t a{0xBEEF}, b{};
    tarvo_ancillary_format_copy(&b, &a);
    EXPECT_TRUE(tarvo_ancillary_format_equals(&a, &b));
    EXPECT_FALSE(tarvo_ancillary_format_equals(&a, nullptr));
    tarvo_ancillary_format_init_invalid(&b);
    EXPECT_FALSE(tarvo_ancillary_format_is_valid(&b));
    char buf[8];
    // The type is printed as lower-case hexadecimal without a prefix, so 0xBEEF takes 4
    // characters. The 3-byte call below stores two of them and still returns 4.
    EXPECT_EQ(tarvo_ancillary_format_to_string(&a, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "beef");
    EXPECT_EQ(tarvo_ancillary_format_to_string(&a, buf, 3), 4);
    EXPECT_STREQ(buf, "be");
}

// Helpers that build media formats for the tests. The head has to agree with the data: media_type
// and is_set decide which member of formats the library functions read.
class MediaFormats : public testing::Test {
protected:
    static tarvo_media_format_t audio(uint32_t rate, uint16_t enc)
    {
        // Value initialization leaves is_set at 0, which marks a single format and not a set.
        tarvo_media_format_t f{};
        f.head.media_type = TARVO_MEDIA__AUDIO;
        f.formats.audio = {rate, enc};
        return f;
    }
    static tarvo_media_format_t audio_set(uint32_t rate, uint16_t enc)
    {
        tarvo_media_format_t f{};
        f.head.media_type = TARVO_MEDIA__AUDIO;
        f.head.is_set = 1;
        f.formats.audio_set.samplerate = rate;
        // The encoding goes in through the library call because a set can hold several; the sample
        // rate is a plain field.
        tarvo_formats_add_encoding(&f.formats.audio_set, enc);
        return f;
    }
    static tarvo_media_format_t video_of(uint32_t subtype, uint32_t codec)
    {
        tarvo_media_format_t f{};
        f.head.media_type = TARVO_MEDIA__VIDEO;
        f.formats.video = video(subtype, codec);
        return f;
    }
};

// An accessor returns a pointer only if the head fits both in type and in the set flag, otherwise
// null. The single-format accessor therefore refuses an audio set, and the set accessor refuses a
// single format.
TEST_F(MediaFormats, AccessorsAndEquality)
{
    const tarvo_media_format_t a = audio(48000, 24), s = audio_set(48000, 24), v = video_of(130, 7);
    EXPECT_NE(tarvo_audio_format_from_media_format(&a), nullptr);
    EXPECT_EQ(tarvo_audio_formats_from_media_format(&a), nullptr);
    EXPECT_NE(tarvo_audio_formats_from_media_format(&s), nullptr);
    EXPECT_EQ(tarvo_audio_format_from_media_format(&s), nullptr);
    EXPECT_NE(tarvo_video_format_from_media_format(&v), nullptr);
    EXPECT_EQ(tarvo_video_format_from_media_format(&a), nullptr);
    EXPECT_EQ(tarvo_ancillary_format_from_media_format(&v), nullptr);
    EXPECT_EQ(tarvo_media_format_type(&v), TARVO_MEDIA__VIDEO);

    // The same rate and encoding don't make a single format compatible with a set.
    EXPECT_FALSE(tarvo_media_format_compatible(&a, &s));
    const tarvo_media_format_t a2 = audio(48000, 24), a3 = audio(44100, 24);
    EXPECT_TRUE(tarvo_media_format_equals(&a, &a2));
    EXPECT_FALSE(tarvo_media_format_equals(&a, &a3));
    const tarvo_media_format_t s2 = audio_set(48000, 24), s3 = audio_set(48000, 16);
    EXPECT_TRUE(tarvo_media_format_equals(&s, &s2));
    EXPECT_FALSE(tarvo_media_format_equals(&s, &s3));
    // v3 has codec id 0, which the codec comparison would accept from the first format but which
    // equality does not.
    const tarvo_media_format_t v2 = video_of(130, 7), v3 = video_of(130, 0);
    EXPECT_TRUE(tarvo_media_format_equals(&v, &v2));
    EXPECT_FALSE(tarvo_media_format_equals(&v, &v3));
    tarvo_media_format_t other{};
    other.head.media_type = TARVO_MEDIA__OTHER;
    // A format of type OTHER isn't equal even to itself, so equality can't be used to find such an
    // entry.
    EXPECT_FALSE(tarvo_media_format_equals(&other, &other));
}

// Cloning a list made by the allocator copies nothing: it returns the same pointer with one more
// reference, and each free gives one reference back.
TEST_F(MediaFormats, ListReferenceCounting)
{
    EXPECT_EQ(tarvo_media_format_list__alloc(0), nullptr);
    tarvo_media_format_list_t *list = tarvo_media_format_list__alloc(3);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(tarvo_media_format_list__length(list), 0);
    EXPECT_EQ(tarvo_media_format_list__max_length(list), 3);
    // Lookup is bounded by the number of entries in use, not by the capacity, so index 0 gives
    // null while n is 0 although there is room for three.
    EXPECT_EQ(tarvo_media_format_list__at_index(list, 0), nullptr);
    // Entries are stored directly, so n has to be raised by hand before lookup can see them.
    list->formats[0] = video_of(130, 7);
    list->n = 1;
    EXPECT_NE(tarvo_media_format_list__at_index(list, 0), nullptr);

    tarvo_media_format_list_t *same = tarvo_media_format_list__clone(list);
    EXPECT_EQ(same, list);
    EXPECT_EQ(list->refcount, 2);
    tarvo_media_format_list__free(list);
    // Reading the count is allowed here because one reference is left. After the next free the
    // list must not be touched.
    EXPECT_EQ(list->refcount, 1);
    tarvo_media_format_list__free(list); // released; ASan reports a leak otherwise
}

// A list the caller built on the stack has a count of 0, so a clone has to be a real copy with its
// own entries and a count of 1.
TEST_F(MediaFormats, CallersListIsCopiedAndNeverFreed)
{
    tarvo_media_format_t entries[2] = {video_of(129, 1), video_of(130, 2)};
    tarvo_media_format_list_t own{};
    own.n = 2;
    own.max = 2;
    own.formats = entries;
    tarvo_media_format_list_t *copy = tarvo_media_format_list__clone(&own);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &own);
    EXPECT_EQ(copy->refcount, 1);
    EXPECT_EQ(copy->max, 2);
    // The second entry is compared to show that the entries were copied, and not only the head of
    // the list.
    EXPECT_TRUE(tarvo_media_format_equals(tarvo_media_format_list__at_index(copy, 1), &entries[1]));
    tarvo_media_format_list__free(copy);

    // Both own and entries live on the stack, and releasing them as heap memory would be undefined
    // behaviour, so the call must do nothing.
    tarvo_media_format_list__free(&own);
    own.refcount = 1; // not made by the allocator: still never handed to free
    tarvo_media_format_list__free(&own);
    EXPECT_EQ(own.refcount, 1);
}

TEST_F(MediaFormats, VideoLookupChecksTheEntryType)
{
    // The rate 130 and encoding 7 are picked to mirror the video pair searched for below, so a
    // search that skipped the type check would find a false match.
    tarvo_media_format_t entries[2] = {audio(130, 7), video_of(129, 0)};
    // The audio entry's bytes read as a video format would match (130, 7).
    tarvo_media_format_list_t list{2, 2, 0, {0, 0}, entries};
    // Codec id 4 appears in no entry. It is still found because the video entry has codec id 0,
    // which accepts any codec of subtype 129.
    const tarvo_video_format_t h264 = video(130, 7), j2k = video(129, 4);
    EXPECT_FALSE(tarvo_video_format_in_media_format_list(&h264, &list));
    EXPECT_TRUE(tarvo_video_format_in_media_format_list(&j2k, &list));
    list.n = 9; // a count past the capacity is never followed
    EXPECT_TRUE(tarvo_video_format_in_media_format_list(&j2k, &list));
    EXPECT_FALSE(tarvo_video_format_in_media_format_list(&h264, nullptr));
}

} // namespace

namespace {

// The base follows the prefix of the number: "0x10" is 16 and "010" is octal 8. Values must fit 32
// bits, so 4294967295 is accepted and the next number is a range error.
TEST(AncillaryFormat, ParseNumberTable)
{
    struct Case {
        const char *text;
        kvo_error_t rc;
        uint32_t type; // 7 is the untouched value
        // On overflow next stands after the digits, at 10, but for "-1" it stays at 0, so its
        // position doesn't tell success from failure.
        size_t next;
    } cases[] = {
        {"0x10", KVO_SUCCESS, 16, 4},
        {"010", KVO_SUCCESS, 8, 3},
        {"42 rest", KVO_SUCCESS, 42, 2},
        {"4294967295", KVO_SUCCESS, 4294967295u, 10},
        {"4294967296", KVO_ERR_RANGE, 7, 10},
        {"-1", KVO_ERR_RANGE, 7, 0},
        {"", KVO_SUCCESS, 0, 0}, // no digits: the caller compares next with the text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at 7 so that an untouched field can be told from a stored 0, as in the row with
        // the empty text.
        tarvo_ancillary_format_t f{7};
        const char *next = nullptr;
        EXPECT_EQ(tarvo_ancillary_format_from_string_prefix(c.text, &f, &next), c.rc);
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(next, c.text + c.next);
    }
    tarvo_ancillary_format_t f{};
    EXPECT_EQ(tarvo_ancillary_format_from_string_prefix(nullptr, &f, nullptr), KVO_ERR_INVALIDPARAMETER);
}

} // namespace
