// The table-driven SDP reader: the line types in the order RFC 4566 prescribes decide which line
// may come where, which are required and which open a block (time or media description).
#include <cstdlib>
#include <cstring>

#include "kvo_cursor.h"
#include "sdp_internal.h"

namespace {

// Reads a whole SDP text by walking a table of line types in their prescribed order. The splitter
// cuts one line at a time out of the buffer, find_row moves a position down the table to the
// matching row, and that row's parser, if it has one, fills the descriptor. Position and parser
// context live for one call of sdp_descriptor_read, so nothing is shared between calls. The order
// of the rows is the grammar: moving one changes which texts are accepted.
constexpr uint32_t kRequired = SDP_TYPE_FLAG_REQUIRED;
constexpr uint32_t kRepeats = SDP_TYPE_FLAG_CAN_REPEAT;
constexpr uint32_t kOpensBlock = SDP_TYPE_FLAG_HAS_SUBTYPE;
constexpr uint32_t kInBlock = SDP_TYPE_FLAG_IS_SUBTYPE;

// The walk looks one row ahead and stops at type letter 0, so this row has to stay last.
constexpr sdp_type_handler_st kTableEnd = {0, nullptr, nullptr, 0};

// Row 2 lets a c= line stand before s= as well as in its standard place.
constexpr sdp_type_handler_st kLineTypes[] = {
    {'v', "version", nullptr, kRequired},
    {'o', "origin", sdp_type_origin_session_parser, kRequired},
    {'c', "connection", sdp_type_connection_info_parser, 0},
    {'s', "session name", sdp_type_session_name_parser, kRequired},
    {'i', "session info", sdp_type_session_infor_parser, 0},
    {'u', "uri", nullptr, 0},
    {'e', "e-mail", nullptr, 0},
    {'p', "phone", nullptr, 0},
    {'c', "connection", sdp_type_connection_info_parser, kRepeats},
    {'b', "bandwidth", nullptr, kRepeats},
    {'t', "time", sdp_type_session_timing_parser, kRequired | kRepeats | kOpensBlock},
    {'r', "repeat", nullptr, kRepeats | kInBlock},
    {'z', "time zone", nullptr, 0},
    {'k', "encryption key", nullptr, 0},
    {'a', "attribute", sdp_type_attribute_parser, kRepeats},
    {'m', "media", sdp_type_media_infor_parser, kRepeats | kOpensBlock},
    {'i', "title", sdp_type_media_title_parser, kInBlock},
    {'c', "connection", sdp_type_connection_info_parser, kRepeats | kInBlock},
    {'b', "bandwidth", nullptr, kRepeats | kInBlock},
    {'k', "encryption key", nullptr, kInBlock},
    {'a', "attribute", sdp_type_attribute_parser, kRepeats | kInBlock},
    kTableEnd,
};

bool is_terminator(const sdp_type_handler_st &row)
{
    return row.sdp_type == 0;
}

// These codes cost the line, or the block when it opened one; any other failure ends the reading.
// Changing a parser's return code therefore changes which texts are refused.
bool is_soft(kvo_error_t rc)
{
    return rc == KVO_ERR_NOMEMORY || rc == KVO_ERR_TRUNCATED || rc == KVO_ERR_NOTSUPPORTED ||
           rc == KVO_ERR_ALREADY;
}

enum class Found {
    Row,
    End,
    Invalid
};

// Moves pos on to the row of a line of type key; matched receives that row.
Found find_row(sdp_field_parse_field &pos, char key, unsigned &matched)
{
    while (true) {
        const auto &row = kLineTypes[pos.index];
        if (is_terminator(row))
            return Found::End;
        // Block rows count only while their block is open. Before the first m= line, an a= line
        // thus matches the session row and not the media one.
        if (row.sdp_type == key && !(pos.indent_root == 0 && (row.flags & SDP_TYPE_FLAG_IS_SUBTYPE))) {
            matched = pos.index;
            // An opening row steps into its block, a repeatable row keeps the position for the
            // next line, and a single row is left behind at once. Every opening raises
            // block_transitions, even when the same row opens again.
            if (row.flags & SDP_TYPE_FLAG_HAS_SUBTYPE) {
                pos.indent_root = pos.index;
                ++pos.block_transitions;
                ++pos.index;
                pos.seen = false;
            } else if (row.flags & SDP_TYPE_FLAG_CAN_REPEAT) {
                pos.seen = true;
            } else {
                ++pos.index;
                pos.seen = false;
            }
            return Found::Row;
        }
        // A required row cannot be passed before it has matched: an s= line directly after v=
        // stops at the o= row. seen lets the walk leave t= once one was read.
        if (row.sdp_type != key && (row.flags & SDP_TYPE_FLAG_REQUIRED) && !pos.seen)
            return Found::Invalid;
        const auto &next = kLineTypes[pos.index + 1];
        // The last row of an open block leads back to the opening row. With a media block open, a
        // second m= line runs through to the final a= row, returns to m= and matches there.
        if (pos.indent_root != 0 && (is_terminator(next) || !(next.flags & SDP_TYPE_FLAG_IS_SUBTYPE))) {
            // Close the block: back to its own row, which has matched.
            pos.index = pos.indent_root;
            pos.indent_root = 0;
            ++pos.block_transitions;
            pos.seen = true;
            continue;
        }
        ++pos.index;
        pos.seen = false;
    }
}

// The version line's value: the number 0 (blanks may follow).
kvo_error_t read_version(const char *value)
{
    char *end = nullptr;
    // std::strtol would accept leading blanks and a sign, so the first character is checked by
    // hand.
    if (*value < '0' || *value > '9')
        return KVO_ERR_INVALIDDATA;
    const long v = std::strtol(value, &end, 10);
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return KVO_ERR_INVALIDDATA;
    return v == 0 ? KVO_SUCCESS : KVO_ERR_NOTSUPPORTED;
}

} // namespace

extern "C" {

void sdp_parse_init(sdp_parse_context_t *ctx, char *buf, size_t len)
{
    if (!ctx)
        return;
    ctx->buf = buf;
    // A null buffer becomes an empty text, and the first read then reports KVO_ERR_DONE.
    ctx->len = buf ? len : 0;
    ctx->curr = 0;
    ctx->line = 0;
}

kvo_error_t sdp_parse_next_line(sdp_parse_context_t *ctx, sdp_parse_entry_t *entry)
{
    if (!ctx || !entry)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_cursor_t c;
    kvo_cursor_init(&c, ctx->buf, ctx->len);
    if (!kvo_cursor_seek(&c, ctx->curr) || kvo_cursor_remaining(&c) == 0)
        return KVO_ERR_DONE;
    ++ctx->line;
    char *line = ctx->buf + ctx->curr;
    uint8_t type = 0, eq = 0;
    kvo_cursor_fetch_u8(&c, &type);
    const bool letter = (type >= 'a' && type <= 'z') || (type >= 'A' && type <= 'Z');
    // Behind the letter there must be at least the '=' and one more byte, since even an empty
    // value needs its line end.
    if (!letter || kvo_cursor_remaining(&c) < 2 || !kvo_cursor_fetch_u8(&c, &eq) || eq != '=')
        return KVO_ERR_INVALIDDATA;
    char *value = line + 2;
    size_t n = 0;
    uint8_t ch = 0;
    while (kvo_cursor_fetch_u8(&c, &ch) && ch != '\r' && ch != '\n')
        ++n;
    // Every line, the last one included, needs its line end.
    if (ch != '\r' && ch != '\n')
        return KVO_ERR_INVALIDDATA;
    // Overwrites the first line-end byte, which makes the value a C string inside the caller's
    // buffer; entry stays valid only as long as that buffer.
    value[n] = '\0';
    // Swallows the LF of a CR LF pair and empty lines after it, so the next call starts at a type
    // letter or at the end.
    while (kvo_cursor_peek_u8(&c, &ch) && (ch == '\r' || ch == '\n'))
        kvo_cursor_skip(&c, 1);
    ctx->curr = kvo_cursor_position(&c);
    entry->line = line;
    entry->value = value;
    entry->key = static_cast<char>(type);
    entry->val_len = n;
    return KVO_SUCCESS;
}

kvo_error_t sdp_descriptor_read(tarvo_sdp_descriptor_t *sdp, char *text, size_t len)
{
    if (!sdp || !text)
        return KVO_ERR_INVALIDPARAMETER;
    std::memset(sdp, 0, sizeof *sdp);
    sdp_parse_context_t lines;
    sdp_parse_init(&lines, text, len);
    sdp_parse_entry_t entry;
    if (sdp_parse_next_line(&lines, &entry) != KVO_SUCCESS || entry.key != 'v')
        return KVO_ERR_INVALIDDATA;
    kvo_error_t rc = read_version(entry.value);
    if (rc != KVO_SUCCESS)
        return rc;

    tarvo_sdp_t ctx{sdp, &sdp->media[0], false};
    // Row 0, the version, was handled above, so the walk starts at the o= row with no block open.
    sdp_field_parse_field pos{1, 0, 0, false};
    bool block_failed = false; // the line that opened the current block failed softly
    while (true) {
        rc = sdp_parse_next_line(&lines, &entry);
        if (rc == KVO_ERR_DONE)
            return KVO_SUCCESS;
        if (rc != KVO_SUCCESS)
            return KVO_ERR_INVALIDDATA;
        const unsigned transitions = pos.block_transitions;
        unsigned matched = 0;
        const Found found = find_row(pos, entry.key, matched);
        if (found == Found::End)
            return KVO_SUCCESS; // nothing further down the table: the rest is ignored
        if (found == Found::Invalid)
            return KVO_ERR_INVALIDDATA;
        const sdp_type_handler_st *row = &kLineTypes[matched];
        if (!row->sdp_type_parser)
            continue;
        const bool in_block = pos.indent_root != 0;
        // An unchanged count means this line continues the block. After a refused video m= line
        // its c= and a= lines are skipped, because they would otherwise overwrite the defaults or
        // the previous description; a new m= line changes the count and is parsed.
        if (in_block && pos.block_transitions == transitions && block_failed)
            continue;
        rc = row->sdp_type_parser(&ctx, entry.line);
        // Only opening lines change the flag, so a skipped attribute inside a good block does not
        // disable the lines after it.
        if (row->flags & SDP_TYPE_FLAG_HAS_SUBTYPE)
            block_failed = rc != KVO_SUCCESS;
        if (rc == KVO_SUCCESS || is_soft(rc))
            continue;
        return rc;
    }
}

} // extern "C"
