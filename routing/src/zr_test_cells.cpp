// Cells shared by the console's tables.
#include "zr_test_cells.h"

#include <arpa/inet.h>

#include <cstdio>

namespace zr_test_cells {

namespace {

// Builds the short strings shown in the console's tables and prints them as aligned columns. A
// caller collects one string for each column in a vector and gives it to row, which passes every
// string to cell for padding. Nothing is remembered between calls. Format and flow status strings
// are cut to the two limits below, while printed has its own 128-byte buffer.
constexpr size_t kFormatCell = 32;
constexpr size_t kStatusCell = 60;

std::string printed(const char *fmt, auto... args)
{
    // Longer results are cut at 127 characters, as snprintf keeps the last byte for the
    // terminator.
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

std::string audio_format(const tarvo_media_format_t *format)
{
    if (!format || !format->head.is_set || !format->formats.audio_set.native)
        return "-";
    const tarvo_formats_t &set = format->formats.audio_set;
    char buf[kFormatCell];
    // len counts what would have been written, so once it reaches 32 further appends do nothing
    // and the text stays cut at 31 characters.
    size_t len = 0;
    auto append = [&](const char *fmt, auto... args) {
        if (len < sizeof buf) {
            const int n = std::snprintf(buf + len, sizeof buf - len, fmt, args...);
            if (n > 0)
                len += static_cast<size_t>(n);
        }
    };
    append("%u/[", static_cast<unsigned>(set.samplerate));
    const unsigned non_pcm = set.num_non_pcm_encodings < TARVO_FORMATS_MAX_NON_PCM_ENCODINGS
                                 ? set.num_non_pcm_encodings
                                 : TARVO_FORMATS_MAX_NON_PCM_ENCODINGS;
    for (unsigned i = 0; i < non_pcm; ++i) {
        const tarvo_encoding_t e = set.non_pcm_encodings[i];
        append("%s%s%u", i ? "," : "", e == set.native ? "*" : "", static_cast<unsigned>(e));
    }
    // The comma is needed only when non-PCM encodings came first; the star marks the native
    // encoding.
    if (set.pcm_native)
        append("%s%s%d->0x%04x", non_pcm ? "," : "", set.native == set.pcm_native ? "*" : "",
               static_cast<int>(set.pcm_native), static_cast<unsigned>(set.pcm_map));
    append("%s", "]");
    return buf;
}

} // namespace

std::string id(tarvo_media_type_t media_type, unsigned id)
{
    return printed("%s.%d", tarvo_media_type_to_abbrev(media_type), static_cast<int>(id));
}

std::string format(tarvo_media_type_t media_type, const tarvo_media_format_t *format)
{
    char buf[kFormatCell] = "";
    switch (media_type) {
    case TARVO_MEDIA__AUDIO:
        return audio_format(format);
    case TARVO_MEDIA__VIDEO:
        if (!format || tarvo_video_format_to_string(&format->formats.video, buf, sizeof buf) <= 0 || !buf[0])
            return "-";
        return buf;
    case TARVO_MEDIA__ANCIL:
        if (!format || tarvo_ancillary_format_to_string(&format->formats.ancil, buf, sizeof buf) <= 0 ||
            !buf[0])
            return "-";
        return buf;
    default:
        return "";
    }
}

std::string display_group(const zr_device_t *device, unsigned id)
{
    // 0 means no group, so it is answered before the device is asked.
    if (id == 0)
        return "";
    if (zr_display_group_is_stale(device, static_cast<uint16_t>(id)))
        return "?";
    return printed("%u", id);
}

std::string dbu(tarvo_media_type_t media_type, int level)
{
    if (media_type != TARVO_MEDIA__AUDIO || level == 0x7FFF)
        return "-";
    return printed("%+d", level);
}

std::string audio_bool(tarvo_media_type_t media_type, bool value)
{
    return media_type == TARVO_MEDIA__AUDIO ? boolean(value) : "-";
}

const char *error_type(tarvo_rxflow_error_type_t type)
{
    // The unsigned cast turns a negative value into a large one, so it also ends as "?".
    return static_cast<unsigned>(type) <= TARVO_RXFLOW_ERROR_TYPE_MAX_LATENCY
               ? tarvo_rxflow_error_type_to_string(type)
               : "?";
}

std::string address(uint32_t host, unsigned port)
{
    in_addr a{};
    a.s_addr = host;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return printed("%s:%d", text, static_cast<int>(port));
}

std::string transport(tarvo_flow_class_t flow_class, uint32_t aes67_id)
{
    // An id of 0x12345678 prints as AES67:78563412.
    if (flow_class == TARVO_FLOW_CLASS__AES67_IP)
        return printed("%s:%02x%02x%02x%02x", "AES67", aes67_id & 0xFF, (aes67_id >> 8) & 0xFF,
                       (aes67_id >> 16) & 0xFF, (aes67_id >> 24) & 0xFF);
    if (flow_class == TARVO_FLOW_CLASS__TARVO_V3_IP)
        return "TARVOv3";
    return "TARVO";
}

std::string flow_status(const FlowInterfaces &intf)
{
    const unsigned n = intf.count < 16 ? intf.count : 16;
    // Two interfaces give mask 3 and sixteen give 0xFFFF; bits above the count are ignored.
    const uint16_t mask = static_cast<uint16_t>((1u << n) - 1u);
    if (n == 0 || !(intf.active & mask))
        return "-";
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s += (intf.active >> i) & 1u ? '+' : '-';
    if (intf.have_data_status) {
        s += " (";
        // With all interfaces active only the first status is shown; with active = 1 of two, the
        // cell reads "+- (status,-)".
        if ((intf.active & mask) == mask) {
            s += tarvo_flow_data_status_to_string(intf.data_status[0]);
        } else {
            for (unsigned i = 0; i < n; ++i) {
                if (i)
                    s += ',';
                s += (intf.active >> i) & 1u ? tarvo_flow_data_status_to_string(intf.data_status[i]) : "-";
            }
        }
        s += ")";
    }
    if (s.size() >= kStatusCell)
        s.resize(kStatusCell - 1);
    return s;
}

void cell(const std::string &text, int width)
{
    // A negative width aligns left; text longer than the width is printed whole and pushes the
    // rest of the line.
    std::printf("%*s", width, text.c_str());
}

void row(const std::vector<std::string> &cells, const int *widths)
{
    std::printf("  ");
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i)
            std::printf(" ");
        // widths carries no length of its own, so it must hold at least one entry for each cell.
        cell(cells[i], widths[i]);
    }
    std::printf("\n");
}

} // namespace zr_test_cells
