// Strings stored behind a message's fixed part.
#include "zgcp_body.h"
#include "zgcp_internal.h"

using namespace zgcp;

extern "C" {

// Appends a copy of a text with its NUL to the packet and returns the copy's offset in wire order,
// or 0 for a null text or when the append fails.
zgcp_raw_offset_t zgcp_store_string(zgcp_packet_buf_t *buf, const char *text)
{
    return zgcp_store_string_p(buf, text, nullptr);
}

zgcp_raw_offset_t zgcp_store_string_p(zgcp_packet_buf_t *buf, const char *text, char **text_p)
{
    if (!text)
        return 0;
    const size_t len = std::strlen(text) + 1;
    const uint32_t at = append(buf, len, ZGCP_OFFSET_ALIGN_BYTE, false);
    if (!at)
        return 0;
    char *copy = reinterpret_cast<char *>(pkt(buf) + at);
    std::memcpy(copy, text, len);
    if (text_p)
        *text_p = copy;
    return raw(at);
}

} // extern "C"
