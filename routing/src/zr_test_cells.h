// Cells shared by the console's tables: ids, formats, display groups, levels, flow addresses,
// status and transport.
#pragma once

#include <string>
#include <vector>

#include "zr_test.h"

namespace zr_test_cells {

// "au.3": the media abbreviation and the id.
std::string id(tarvo_media_type_t media_type, unsigned id);
// The channel's format set ("48000/[*24->0x0007]"), video or ancillary format, "-" or empty.
std::string format(tarvo_media_type_t media_type, const tarvo_media_format_t *format);
// Empty for id 0, "?" while the device's group is stale, else the id.
std::string display_group(const zr_device_t *device, unsigned id);
// Signed level of an audio channel, "-" for none (0x7FFF) or other media.
std::string dbu(tarvo_media_type_t media_type, int level);
// "true"/"false" for audio, "-" for other media.
std::string audio_bool(tarvo_media_type_t media_type, bool value);
inline const char *boolean(bool value)
{
    return value ? "true" : "false";
}
// A receive-flow error type's name: the library's up to MAX_LATENCY, "?" beyond (the console has
// no name for MAX_INTERVAL, whatever the library calls it).
const char *error_type(tarvo_rxflow_error_type_t type);
// "A.B.C.D:PORT"; address in network order.
std::string address(uint32_t host, unsigned port);
// "AES67:xxxxxxxx" (id bytes from the least significant), "TARVOv3" or "TARVO".
std::string transport(tarvo_flow_class_t flow_class, uint32_t aes67_id);

// The status cell of a flow: "+"/"-" per interface and, for encrypted flows, the data status.
struct FlowInterfaces {
    unsigned count = 0;
    uint16_t active = 0; // bit per interface
    bool have_data_status = false;
    tarvo_flow_data_status_t data_status[16] = {};
};
std::string flow_status(const FlowInterfaces &interfaces);

// printf's "%*s" for a std::string.
void cell(const std::string &text, int width);
// A table row: two blanks, then the cells at their widths separated by one blank, a new line.
void row(const std::vector<std::string> &cells, const int *widths);

} // namespace zr_test_cells
