// Static-array messages: entries whose size is written into the message.
#include <algorithm>

#include "zgcp_body.h"
#include "zgcp_internal.h"

using namespace zgcp;

namespace {

// Builds and reads arrays whose entry size, capacity and count are bytes of the message itself, so
// a reader needs no other source for the entry size. zgcp_static_array_msg_init must run first: it
// fixes the message size and clears the entries, and allocation then only raises the count within
// that space. Counting and indexing limit the stated count to the entries the packet really holds.
constexpr uint32_t kElemBytes = 16;
constexpr uint32_t kMax = 18;
constexpr uint32_t kCount = 19;
constexpr uint32_t kEntries = ZGCP_STATIC_ARRAY_MSG_HEAD_SIZE;

} // namespace

static_assert(sizeof(zgcp_static_array_msg_t) == ZGCP_STATIC_ARRAY_MSG_HEAD_SIZE);

extern "C" {

zgcp_size_t zgcp_static_array_msg_init(zgcp_packet_buf_t *buf, unsigned n, size_t elem_size)
{
    // elem_bytes is one byte, and a message without an entry size could never be read back.
    if (!buf || n > 0xff || elem_size == 0 || elem_size > 0xff)
        return 0;
    const size_t entries = n * elem_size;
    if (entries > ZGCP_PACKET_DEFAULT_SIZE)
        return 0;
    // Rounded up to an even size: three entries of 5 bytes take 16, which makes 36 with the
    // 20-byte head.
    const size_t total = kEntries + (entries + 1) / 2 * 2;
    if (!zgcp_set_msg_size(buf, total))
        return 0;
    uint8_t *p = pkt(buf);
    std::memset(p + kContext, 0, total - kContext);
    p[kElemBytes] = static_cast<uint8_t>(elem_size);
    p[kMax] = static_cast<uint8_t>(n);
    return static_cast<zgcp_size_t>(total);
}

void *zgcp_static_array_msg_alloc_entry(zgcp_packet_buf_t *buf)
{
    const uint32_t cur = current_size(buf);
    if (cur < kEntries)
        return nullptr;
    uint8_t *p = pkt(buf);
    const uint32_t elem = p[kElemBytes];
    if (elem == 0 || p[kCount] >= p[kMax])
        return nullptr;
    const uint32_t at = kEntries + elem * p[kCount];
    if (at + elem > cur)
        return nullptr;
    // The slot may have been used before zgcp_static_array_msg_decrement gave it back, so it is
    // cleared again.
    std::memset(p + at, 0, elem);
    ++p[kCount];
    return p + at;
}

void zgcp_static_array_msg_decrement(zgcp_packet_buf_t *buf)
{
    if (current_size(buf) >= kEntries && pkt(buf)[kCount] > 0)
        --pkt(buf)[kCount];
}

bool zgcp_static_array_msg_is_valid(const zgcp_packet_t *packet)
{
    if (!packet)
        return false;
    const uint32_t size = packet_size(packet);
    if (size < kEntries)
        return false;
    const uint8_t *p = bytes(packet);
    return p[kElemBytes] != 0 && kEntries + uint32_t{p[kElemBytes]} * p[kCount] <= size;
}

unsigned zgcp_static_array_msg_count(const zgcp_packet_t *packet)
{
    if (!packet || packet_size(packet) < kEntries || bytes(packet)[kElemBytes] == 0)
        return 0;
    const uint8_t *p = bytes(packet);
    // A zero entry size was ruled out above, so the division is defined. In 32 bytes with 6-byte
    // entries, a count of 9 reads as 2.
    return std::min<unsigned>(p[kCount], (packet_size(packet) - kEntries) / p[kElemBytes]);
}

const void *zgcp_static_array_msg_entry_at_index(const zgcp_packet_t *packet, unsigned i)
{
    // A null packet counts as zero entries, so it is stopped here.
    if (i >= zgcp_static_array_msg_count(packet))
        return nullptr;
    return bytes(packet) + kEntries + size_t{bytes(packet)[kElemBytes]} * i;
}

} // extern "C"
