// Strings stored behind a message's fixed part.
#include "zgcp_body.h"
#include "zgcp_internal.h"

using namespace zgcp;

extern "C" {

const char *zgcp_get_string(const zgcp_packet_t *packet, zgcp_raw_offset_t offset, uint32_t lower_bound,
                            uint32_t upper_bound, uint32_t *strlen_p)
{
    size_t room = 0;
    const void *p =
        zgcp_offset_resolve_sized(packet, offset, lower_bound, upper_bound, ZGCP_OFFSET_ALIGN_BYTE, 1, &room);
    if (!p)
        return nullptr;
    const void *nul = std::memchr(p, 0, room);
    if (!nul)
        return nullptr;
    if (strlen_p)
        *strlen_p = static_cast<uint32_t>(static_cast<const char *>(nul) - static_cast<const char *>(p));
    return static_cast<const char *>(p);
}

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
