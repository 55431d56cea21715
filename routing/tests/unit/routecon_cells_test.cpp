// Cells of the console's tables: audio format sets, per-media cells, flow transport and status.
#include <gtest/gtest.h>

#include <string>

#include "../../src/zr_test_cells.h"

namespace cells = zr_test_cells;

namespace {

// Compares the text that the cell functions return for a single table cell with literal strings.
// audio_set builds a zeroed audio format, marks it as set and fills in the encodings, so that a
// case states just the values that matter. The tests share no state and cover formats, per-media
// cells and flow cells in turn. Inside the flow test one FlowInterfaces object is changed step by
// step, so the order of its assignments matters.
tarvo_media_format_t audio_set(tarvo_samplerate_t rate, tarvo_encoding_t native, tarvo_encoding_t pcm_native,
                               uint16_t pcm_map, std::initializer_list<tarvo_encoding_t> non_pcm)
{
    tarvo_media_format_t f{};
    f.head.media_type = TARVO_MEDIA__AUDIO;
    f.head.is_set = 1;
    f.formats.audio_set.samplerate = rate;
    f.formats.audio_set.native = native;
    f.formats.audio_set.pcm_native = pcm_native;
    f.formats.audio_set.pcm_map = pcm_map;
    // The count starts at zero from the value initialisation and doubles as the write index.
    for (tarvo_encoding_t e : non_pcm)
        f.formats.audio_set.non_pcm_encodings[f.formats.audio_set.num_non_pcm_encodings++] = e;
    return f;
}

TEST(RouteconCells, AudioFormatSets)
{
    // Encodings print in decimal and the map in hexadecimal: 0x1100 becomes 4352 and 0x1200
    // becomes 4608. The star marks the native encoding; where native and PCM encoding are both 24,
    // one entry carries star and map.
    const struct {
        tarvo_media_format_t format;
        const char *cell;
    } cases[] = {
        {audio_set(48000, 24, 24, 0x0007, {}), "48000/[*24->0x0007]"},
        {audio_set(96000, 0x1100, 24, 0x0004, {0x1100, 0x1200}), "96000/[*4352,4608,24->0x0004]"},
        {audio_set(44100, 24, 0, 0, {}), "44100/[]"},
        {audio_set(48000, 0, 24, 0x0004, {}), "-"}, // no native encoding
    };
    for (const auto &c : cases)
        EXPECT_EQ(cells::format(TARVO_MEDIA__AUDIO, &c.format), c.cell);
    tarvo_media_format_t unset{};
    EXPECT_EQ(cells::format(TARVO_MEDIA__AUDIO, &unset), "-");
    EXPECT_EQ(cells::format(TARVO_MEDIA__OTHER, &unset), "");
}

TEST(RouteconCells, PerMediaCells)
{
    EXPECT_EQ(cells::dbu(TARVO_MEDIA__AUDIO, 4), "+4");
    EXPECT_EQ(cells::dbu(TARVO_MEDIA__AUDIO, -10), "-10");
    // 0x7FFF stands for no level and must not print as +32767.
    EXPECT_EQ(cells::dbu(TARVO_MEDIA__AUDIO, 0x7FFF), "-");
    // Video channels have no mute, level or read-only cell.
    EXPECT_EQ(cells::dbu(TARVO_MEDIA__VIDEO, 4), "-");
    EXPECT_EQ(cells::audio_bool(TARVO_MEDIA__VIDEO, true), "-");
    EXPECT_EQ(cells::audio_bool(TARVO_MEDIA__AUDIO, true), "true");
    EXPECT_EQ(cells::display_group(nullptr, 0), "");
    EXPECT_EQ(cells::display_group(nullptr, 3), "3");
    EXPECT_EQ(cells::id(TARVO_MEDIA__VIDEO, 2), "vi.2");
}

TEST(RouteconCells, FlowTransportAndStatus)
{
    // The address prints lowest byte first.
    EXPECT_EQ(cells::transport(TARVO_FLOW_CLASS__AES67_IP, 0x0a0b0c0d), "AES67:0d0c0b0a");
    EXPECT_EQ(cells::transport(TARVO_FLOW_CLASS__TARVO_V3_IP, 0), "TARVOv3");
    EXPECT_EQ(cells::transport(TARVO_FLOW_CLASS__TARVO_IP, 0), "TARVO");

    cells::FlowInterfaces intf;
    EXPECT_EQ(cells::flow_status(intf), "-"); // no interfaces
    intf.count = 2;
    EXPECT_EQ(cells::flow_status(intf), "-"); // none active
    // Bit 0 is the first interface, so 0x1 with a count of 2 gives a plus and then a minus.
    intf.active = 0x1;
    EXPECT_EQ(cells::flow_status(intf), "+-");
    intf.have_data_status = true;
    intf.data_status[0] = 1;
    // The second interface is inactive, so its status 2 must show as a dash.
    intf.data_status[1] = 2;
    EXPECT_EQ(cells::flow_status(intf), std::string("+- (") + tarvo_flow_data_status_to_string(1) + ",-)");
    intf.active = 0x3;
    EXPECT_EQ(cells::flow_status(intf), std::string("++ (") + tarvo_flow_data_status_to_string(1) + ")");
}

} // namespace
