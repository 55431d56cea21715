// Media formats and the writers that store each equal item once per packet.
#include <gtest/gtest.h>

#include "tarvo_media.h"
#include "zrcp_channel_format.h"
#include "zrcp_media_format.h"
#include "zrcp_media_resource.h"
#include "zrcp_media_test_util.h"

using namespace media_test;

namespace {

// `t` points at the `nodes` beside it, so a Table must not be copied while in use. It has room for
// 4 remembered items.
struct Table {
    zgcp_util_offset_table_node_t nodes[4] = {};
    zgcp_util_offset_table_t t{0, 4, nodes};
};

// Three encodings that are stored in different ways: the two PCM ones share a bit map, while
// 0x1003 has to be listed by its value.
tarvo_formats_t pcm_and_custom_set()
{
    tarvo_formats_t set{};
    set.samplerate = 48000;
    tarvo_formats_add_encoding(&set, TARVO_ENCODING_PCM24);
    tarvo_formats_add_encoding(&set, TARVO_ENCODING_PCM16);
    tarvo_formats_add_encoding(&set, 0x1003);
    return set;
}

TEST(MediaFormat, AudioFormatWrittenOnceWithATable)
{
    Builder b;
    Table audio;
    zrcp_util_media_offset_tables_t offsets{};
    offsets.fmt.audio = &audio.t;
    tarvo_format_t f{48000, 24};
    // A second object with equal content. Finding it in the table shows that items are compared by
    // value.
    const tarvo_format_t same{48000, 24};
    zgcp_raw_offset_t first = 0, again = 0;
    ASSERT_TRUE(zrcp_util_media_write_audio_format(b.buf(), &offsets, &f, &first));
    const uint16_t size = b.size();
    ASSERT_TRUE(zrcp_util_media_write_audio_format(b.buf(), &offsets, &same, &again));
    EXPECT_EQ(again, first);
    // A match adds nothing to the packet; only the offset is returned again.
    EXPECT_EQ(b.size(), size);
    EXPECT_EQ(size - host_of(first), 8);
    // The rate and the encoding are 4 bytes each, high byte first: 0xbb80 is 48000.
    EXPECT_EQ(b.slice(host_of(first), 8), (Bytes{0, 0, 0xbb, 0x80, 0, 0, 0, 24}));

    // One variable reused for another format is written anew, not matched by its address.
    f.encoding = 16;
    ASSERT_TRUE(zrcp_util_media_write_audio_format(b.buf(), &offsets, &f, &again));
    EXPECT_NE(again, first);
    EXPECT_EQ(b.slice(host_of(again), 8), (Bytes{0, 0, 0xbb, 0x80, 0, 0, 0, 16}));

    // An ancillary format with only an audio table is written each time.
    const tarvo_ancillary_format_t anc{7};
    ASSERT_TRUE(zrcp_util_media_write_ancil_format(b.buf(), &offsets, &anc, &first));
    ASSERT_TRUE(zrcp_util_media_write_ancil_format(b.buf(), &offsets, &anc, &again));
    EXPECT_NE(again, first);

    // No format is not an error: the call succeeds and sets the offset to 0, replacing the one
    // from the previous write.
    ASSERT_TRUE(zrcp_util_media_write_audio_format(b.buf(), &offsets, nullptr, &again));
    EXPECT_EQ(again, 0);
    EXPECT_TRUE(tarvo_format_equals(&f, &f));
    EXPECT_FALSE(tarvo_format_equals(&f, nullptr));
}

// A set and a single format share the audio table without being taken for one another.
TEST(MediaFormat, FormatSetLayoutAndSharedTable)
{
    Builder b;
    Table audio;
    const tarvo_formats_t set = pcm_and_custom_set();
    zgcp_raw_offset_t set_off = 0, single_off = 0, again = 0;
    ASSERT_TRUE(zrcp_util_write_audio_format_set(b.buf(), &audio.t, &set, &set_off));
    // The list counts 2 items for a set of three encodings, because PCM16 has no item of its own.
    // It is present only in the final map, whose value 6 has two bits set, one for each PCM
    // encoding. A reader that looked at the list alone would lose it.
    const Bytes expected = {0, 0, 0xbb, 0x80, 2, 2,  0, 24, 0x10, 0x03, // rate, max, count, 24, 0x1003
                            4, 0, 0,    24,   0, 24, 0, 6};             // footer: native, pcm native, map
    EXPECT_EQ(b.slice(host_of(set_off), expected.size()), expected);

    // Uses the same rate as the set and the encoding the set gives as native, so only the kind of
    // record can tell the two apart.
    const tarvo_format_t single{48000, 24};
    ASSERT_TRUE(zrcp_util_write_audio_format(b.buf(), &audio.t, &single, &single_off));
    EXPECT_NE(single_off, set_off);
    const tarvo_formats_t copy = set;
    // By now the table holds both kinds. Each lookup has to find its own kind and pass over the
    // other.
    ASSERT_TRUE(zrcp_util_write_audio_format_set(b.buf(), &audio.t, &copy, &again));
    EXPECT_EQ(again, set_off);
    ASSERT_TRUE(zrcp_util_write_audio_format(b.buf(), &audio.t, &single, &again));
    EXPECT_EQ(again, single_off);

    Received r(b.wire());
    tarvo_media_format_t back;
    // The caller names the medium, but whether the record is a set or a single format is worked
    // out from the packet alone.
    ASSERT_EQ(zrcp_get_media_format_record(r.packet(), set_off, ZRCP_MEDIA_TYPE__AUDIO, &back), KVO_SUCCESS);
    EXPECT_TRUE(back.head.is_set);
    EXPECT_TRUE(tarvo_formats_equals(&back.formats.audio_set, &set));
    ASSERT_EQ(zrcp_get_media_format_record(r.packet(), single_off, ZRCP_MEDIA_TYPE__AUDIO, &back),
              KVO_SUCCESS);
    EXPECT_FALSE(back.head.is_set);
    EXPECT_TRUE(tarvo_format_equals(&back.formats.audio, &single));
}

TEST(MediaFormat, VideoChainAndAncillaryReadBack)
{
    Builder b;
    Table video;
    zrcp_util_media_offset_tables_t offsets{};
    offsets.fmt.video = &video.t;
    tarvo_video_format_t v;
    // Starts from the invalid state, and the codec fields are then filled in one by one.
    tarvo_video_format_init_invalid(&v);
    v.format.codec.subtype = TARVO_VIDEO_SUBTYPE__H264;
    v.format.codec.codec_id = 0x01020304;
    zgcp_raw_offset_t off = 0, again = 0;
    ASSERT_TRUE(zrcp_util_media_write_video_format(b.buf(), &offsets, &v, &off));
    // The writer must align the chain to 4 bytes, as it contains 32-bit values.
    EXPECT_EQ(host_of(off) % 4, 0);
    // The first segment is 2 words long and the whole chain 8 words, or 16 bytes. The codec
    // segment follows with 6 words: a 4-byte head, the subtype and the codec identifier, 4 bytes
    // each.
    EXPECT_EQ(b.slice(host_of(off), 16), (Bytes{2, 8, 0, 0, 6, 0, 0, 0, 0, 0, 0, 130, 1, 2, 3, 4}));
    const tarvo_video_format_t same = v;
    ASSERT_TRUE(zrcp_util_media_write_video_format(b.buf(), &offsets, &same, &again));
    EXPECT_EQ(again, off);

    const tarvo_ancillary_format_t anc{0x42};
    zgcp_raw_offset_t anc_off = 0;
    // Without tables the writer still works, but it cannot reuse an earlier copy.
    ASSERT_TRUE(zrcp_util_media_write_ancil_format(b.buf(), nullptr, &anc, &anc_off));

    Received r(b.wire());
    tarvo_video_format_t got;
    ASSERT_EQ(zrcp_get_video_format(r.packet(), off, &got), KVO_SUCCESS);
    EXPECT_TRUE(tarvo_video_format_equals(&got, &v));
    tarvo_ancillary_format_t a{};
    ASSERT_EQ(zrcp_get_ancil_format(r.packet(), anc_off, &a), KVO_SUCCESS);
    EXPECT_EQ(a.type, 0x42u);
    // The ancillary format was the last item written, so an offset two bytes into it does not lead
    // to a complete record. This gives a different error from the missing offset 0 in the video
    // read below.
    EXPECT_EQ(zrcp_get_ancil_format(r.packet(), raw_of(host_of(anc_off) + 2), &a), KVO_ERR_NOTFOUND);
    EXPECT_EQ(zrcp_get_video_format(r.packet(), 0, &got), KVO_ERR_INVALIDDATA);
}

TEST(MediaFormat, ExtractVideoFormatNeedsTheWholeCodecSegment)
{
    Builder b;
    tarvo_video_format_t v{};
    v.format.codec.subtype = TARVO_VIDEO_SUBTYPE__HTJ2K;
    zgcp_extensible_data_t *segs[2] = {};
    // Hands back both segments of the chain, so the test can shorten the codec segment in place.
    ASSERT_TRUE(zrcp_alloc_video_format(b.buf(), &v, segs));
    tarvo_video_format_t got;
    const zgcp_extensible_data_t *const *view = segs;
    // With only the first segment there is no codec to read, which is an error.
    EXPECT_EQ(zrcp_extract_video_format(view, 1, &got), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(zrcp_extract_video_format(view, 2, nullptr), KVO_ERR_INVALIDPARAMETER);
    ASSERT_EQ(zrcp_extract_video_format(view, 2, &got), KVO_SUCCESS);
    EXPECT_EQ(tarvo_video_format__subtype(&got), uint32_t{TARVO_VIDEO_SUBTYPE__HTJ2K});
    // A codec segment that is present but one word short of its 6 is handled differently from a
    // missing one: the call succeeds and gives an invalid format. Callers have to check the
    // validity as well as the status.
    segs[1]->_size = 5;
    ASSERT_EQ(zrcp_extract_video_format(view, 2, &got), KVO_SUCCESS);
    EXPECT_FALSE(tarvo_video_format_is_valid(&got));
}

TEST(MediaFormat, FormatOptionsList)
{
    Builder b;
    tarvo_media_format_t f[3] = {};
    f[0].head.media_type = TARVO_MEDIA__AUDIO;
    f[0].formats.audio = {96000, 32};
    f[1].head.media_type = TARVO_MEDIA__VIDEO;
    f[1].formats.video.format.codec.subtype = TARVO_VIDEO_SUBTYPE__JPEG2000;
    f[2].head.media_type = TARVO_MEDIA__ANCIL;
    f[2].formats.ancil.type = 9;
    tarvo_media_format_list_t list{3, 3, 0, {0, 0}, f};
    // Shares the array with the full list, so the count of 0 alone makes the writer refuse it.
    tarvo_media_format_list_t empty{0, 3, 0, {0, 0}, f};
    zgcp_raw_offset_t off = raw_of(1);
    EXPECT_FALSE(zrcp_util_media_write_format_options(b.buf(), nullptr, &empty, &off));
    ASSERT_TRUE(zrcp_util_media_write_format_options(b.buf(), nullptr, &list, &off));

    Received r(b.wire());
    // The options are stored as an array of offsets, one for each format, in the order of the
    // list.
    const zgcp_offset_array_t *array = zgcp_offset_array_resolve(r.packet(), off, 0);
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->_count, 3);
    const uint16_t types[3] = {ZRCP_MEDIA_TYPE__AUDIO, ZRCP_MEDIA_TYPE__VIDEO, ZRCP_MEDIA_TYPE__ANCIL};
    for (unsigned i = 0; i < 3; ++i) {
        tarvo_media_format_t back;
        // The medium is passed in with each offset, since the array elements are bare offsets that
        // do not name it.
        ASSERT_EQ(zrcp_get_media_format_record(r.packet(), zgcp_offset_array_get_element(array, i), types[i],
                                               &back),
                  KVO_SUCCESS);
        EXPECT_TRUE(tarvo_media_format_equals(&back, &f[i])) << i;
    }
    tarvo_media_format_t other{};
    // A format has to belong to one medium. ALL selects no member of the union, so there is
    // nothing to write and the call fails.
    other.head.media_type = TARVO_MEDIA__ALL;
    EXPECT_FALSE(zrcp_util_media_write_media_format(b.buf(), nullptr, &other, &off));
}

TEST(MediaFormat, LabelsThroughTheLabelTable)
{
    Builder b;
    Table labels;
    zrcp_util_media_offset_tables_t offsets{};
    offsets.labels = &labels.t;
    zgcp_raw_offset_t a = 0, c = 0;
    ASSERT_TRUE(zrcp_util_media_write_label(b.buf(), &offsets, "Stage", &a));
    ASSERT_TRUE(zrcp_util_media_write_label(b.buf(), &offsets, "Stage", &c));
    EXPECT_EQ(a, c);
    // Without the table the writer cannot see that "Stage" is already in the packet, so it stores
    // a second copy.
    ASSERT_TRUE(zrcp_util_media_write_label(b.buf(), nullptr, "Stage", &c));
    EXPECT_NE(a, c);
    // A null label is valid and becomes offset 0.
    ASSERT_TRUE(zrcp_util_media_write_label(b.buf(), &offsets, nullptr, &c));
    EXPECT_EQ(c, 0);
}

} // namespace
