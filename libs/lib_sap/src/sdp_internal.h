// The SDP reader's line table and line parsers.
#pragma once

#include <cstdint>

#include "sdp_reader.h"
#include "tarvo_sdp.h"

// The descriptor being filled. Session-level lines that carry media values write into media[0],
// the session default; media is null once a media description could not be taken.
struct tarvo_sdp_t {
    tarvo_sdp_descriptor_t *sdp;
    tarvo_sdp_descriptor_media_rtpavp_t *media;
    bool in_media;
};

using sdp_type_parser_fn = kvo_error_t (*)(tarvo_sdp_t *ctx, const char *line);

enum : uint32_t {
    SDP_TYPE_FLAG_REQUIRED = 2,
    SDP_TYPE_FLAG_CAN_REPEAT = 4,
    SDP_TYPE_FLAG_HAS_SUBTYPE = 8, // the row opens a block
    SDP_TYPE_FLAG_IS_SUBTYPE = 16, // the row belongs to the block of the nearest opening row above
    SDP_TYPE_FLAGS_BLOCK = 12
};

struct sdp_type_handler_st {
    char sdp_type;
    const char *desc;
    sdp_type_parser_fn sdp_type_parser;
    uint32_t flags;
};

// Position in the table.
struct sdp_field_parse_field {
    unsigned index;             // row to try first
    unsigned indent_root;       // row of the open block, 0 when none
    unsigned block_transitions; // blocks opened or closed so far
    bool seen;                  // the row at index has matched before
};

kvo_error_t sdp_type_origin_session_parser(tarvo_sdp_t *ctx, const char *line);
kvo_error_t sdp_type_session_name_parser(tarvo_sdp_t *ctx, const char *line);
kvo_error_t sdp_type_session_infor_parser(tarvo_sdp_t *ctx, const char *line);
kvo_error_t sdp_type_media_title_parser(tarvo_sdp_t *ctx, const char *line);
kvo_error_t sdp_type_connection_info_parser(tarvo_sdp_t *ctx, const char *line);
kvo_error_t sdp_type_session_timing_parser(tarvo_sdp_t *ctx, const char *line);
kvo_error_t sdp_type_media_infor_parser(tarvo_sdp_t *ctx, const char *line);
kvo_error_t sdp_type_attribute_parser(tarvo_sdp_t *ctx, const char *line);
