// Reader and writer of the 12-byte framed-message header.
#include "message_header.h"

#include "kvo_cursor.h"

// Converts the three header words between host order and big-endian bytes, so 0xB91A3726 is B9 1A
// 37 26 on the wire. Reading fills a local copy first, which leaves the caller's header unchanged
// on failure.
extern "C" bool message_header_read(const uint8_t *data, size_t len, message_header_t *header)
{
    if (!header)
        return false;
    kvo_cursor_t c;
    kvo_cursor_init(&c, data, len);
    const kvo_cursor_mark_t start = kvo_cursor_mark(&c);
    message_header_t h;
    if (kvo_cursor_fetch_be32(&c, &h.sync) && kvo_cursor_fetch_be32(&c, &h.message_type) &&
        kvo_cursor_fetch_be32(&c, &h.payload_size)) {
        *header = h;
        return true;
    }
    kvo_cursor_rewind(&c, start);
    return false;
}

extern "C" bool message_header_write(const message_header_t *header, uint8_t *out, size_t capacity)
{
    if (!header)
        return false;
    kvo_cursor_t c;
    kvo_cursor_init_write(&c, out, capacity);
    // Room for the whole header is checked first, so a short buffer is refused before anything is
    // written.
    if (!kvo_cursor_has(&c, MESSAGE_HEADER_SIZE))
        return false;
    return kvo_cursor_put_be32(&c, header->sync) && kvo_cursor_put_be32(&c, header->message_type) &&
           kvo_cursor_put_be32(&c, header->payload_size);
}
