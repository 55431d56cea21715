// An SDP text kept with its parsed descriptor.
#include <cstring>
#include <memory>
#include <new>

#include "sdp_reader.h"

extern "C" {

// Keeps a private copy of an SDP text with the descriptor parsed from it, from creation through
// comparison to deletion. The parser writes into the copy, never into the caller's text, and *out
// is set only on success.
kvo_error_t sdp_parsed_buffer__new(const char *text, size_t len, sdp_parsed_buffer_t **out)
{
    if (!out || !text || len == 0 || len > UINT32_MAX)
        return KVO_ERR_INVALIDPARAMETER;
    std::unique_ptr<sdp_parsed_buffer_t> buf(new (std::nothrow) sdp_parsed_buffer_t{});
    std::unique_ptr<char[]> copy(new (std::nothrow) char[len]);
    if (!buf || !copy)
        return KVO_ERR_NOMEMORY;
    std::memcpy(copy.get(), text, len);
    const kvo_error_t rc = sdp_descriptor_read(&buf->parsed, copy.get(), len);
    if (rc != KVO_SUCCESS)
        return rc;
    // Ownership moves to the struct only after a successful parse; on earlier returns the
    // unique_ptrs free both allocations.
    buf->descriptor = copy.release();
    buf->descriptor_len = static_cast<uint32_t>(len);
    *out = buf.release();
    return KVO_SUCCESS;
}

const tarvo_sdp_descriptor_t *sdp_parsed_buffer__get(const sdp_parsed_buffer_t *buf)
{
    return buf ? &buf->parsed : nullptr;
}

int sdp_parsed_buffer__compare(const sdp_parsed_buffer_t *a, const sdp_parsed_buffer_t *b)
{
    // Two nulls count as equal, one null as different.
    if (!a || !b)
        return a == b ? 0 : 1;
    if (a->descriptor_len != b->descriptor_len)
        return 1;
    return std::memcmp(a->descriptor, b->descriptor, a->descriptor_len) != 0;
}

void sdp_parsed_buffer__delete(sdp_parsed_buffer_t *buf)
{
    if (!buf)
        return;
    // The text came from new char[], so it needs the array form.
    delete[] buf->descriptor;
    delete buf;
}

} // extern "C"
