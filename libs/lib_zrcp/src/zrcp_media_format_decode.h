// Reading written formats back, shared by the format reader and the de-duplicating writers.
#pragma once

#include "tarvo_formats.h"
#include "tarvo_media.h"
#include "zgcp.h"
#include "zrcp_channel_format.h"

namespace zrcp {

// A set from an available-formats record that zrcp_channel_format_resolve accepted.
void decode_format_set(const zrcp_channel_format_t *cf, tarvo_formats_t *out);
// Subtype and codec id of a codec segment of at least 6 words; false (out untouched) otherwise.
bool read_video_codec(const zgcp_extensible_data_t *codec, tarvo_video_format_t *out);

} // namespace zrcp
