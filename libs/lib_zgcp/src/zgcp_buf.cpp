// The packet buffer: capacity prefix, size bookkeeping and size caches.
#include <algorithm>
#include <cstdlib>

#include "zgcp_internal.h"

using namespace zgcp;

// The layout is fixed on every host: records of other modules embed default buffers.
static_assert(sizeof(zgcp_head_t) == 10);
static_assert(sizeof(zgcp_long_head_t) == 16);
// zgcp_packet_buf_default_buf merely casts, so the packet must sit exactly where the opaque buffer
// expects it.
static_assert(offsetof(zgcp_packet_buf_default_t, packet) == ZGCP_PACKET_BUF_PREFIX_SIZE);
static_assert(sizeof(zgcp_packet_buf_default_t) == ZGCP_PACKET_BUF_PREFIX_SIZE + ZGCP_PACKET_DEFAULT_SIZE);
// Together with the 4-byte prefix, this puts the packet itself on a 4-byte boundary.
static_assert(alignof(zgcp_packet_buf_default_t) == 4);
static_assert(sizeof(zgcp_array_t) == 2);

extern "C" {

zgcp_packet_buf_t *zgcp_packet_buf_alloc(size_t size)
{
    if (size == 0)
        size = ZGCP_PACKET_DEFAULT_SIZE;
    if (size < ZGCP_HEAD_SIZE || size > ZGCP_PACKET_MAX_SIZE)
        return nullptr;
    void *mem = std::malloc(ZGCP_PACKET_BUF_PREFIX_SIZE + size);
    if (!mem)
        return nullptr;
    auto *buf = static_cast<zgcp_packet_buf_t *>(mem);
    // Only the capacity is set. The packet bytes are still indeterminate, so a size must be
    // stored, for example with zgcp_set_msg_size, before anything reads or increments it.
    zgcp_packet_buf_init(buf, size);
    return buf;
}

void zgcp_packet_buf_init(zgcp_packet_buf_t *buf, size_t size)
{
    if (!buf)
        return;
    if (size == 0)
        size = ZGCP_PACKET_DEFAULT_SIZE;
    // Too large a size is clamped rather than refused: 70000 is stored as 65535. The caller's
    // memory must hold that many bytes after the prefix.
    set_bufsize(buf, static_cast<uint32_t>(std::min<size_t>(size, ZGCP_PACKET_MAX_SIZE)));
}

size_t zgcp_packet_buf_infer_size(zgcp_packet_buf_t *buf)
{
    if (!buf)
        return 0;
    // An unset capacity is fixed at 1400 for good, so the memory behind buf must have 1404 bytes.
    if (bufsize(buf) == 0)
        set_bufsize(buf, ZGCP_PACKET_DEFAULT_SIZE);
    return bufsize(buf);
}

zgcp_head_t *zgcp_head_from_buf(zgcp_packet_buf_t *buf)
{
    return buf ? &packet_of(buf)->head : nullptr;
}

zgcp_packet_t *zgcp_packet_from_buf(zgcp_packet_buf_t *buf)
{
    return buf ? packet_of(buf) : nullptr;
}

zgcp_size_t zgcp_pkt_buf_pkt_size(const zgcp_packet_buf_t *buf)
{
    return buf ? static_cast<zgcp_size_t>(packet_size(pkt(buf))) : 0;
}

zgcp_size_t zgcp_pkt_data_size(const zgcp_packet_t *packet)
{
    const uint32_t size = packet ? packet_size(packet) : 0;
    return static_cast<zgcp_size_t>(size >= ZGCP_HEAD_SIZE ? size - ZGCP_HEAD_SIZE : 0);
}

zgcp_size_t zgcp_set_msg_size(zgcp_packet_buf_t *buf, size_t size)
{
    if (!buf)
        return 0;
    // Zero asks for a bare head, so callers that use 0 as a failure value must test it before
    // calling.
    if (size == 0)
        size = ZGCP_HEAD_SIZE;
    if (size < ZGCP_HEAD_SIZE || size > capacity(buf))
        return 0;
    set_size(buf, static_cast<uint32_t>(size));
    return static_cast<zgcp_size_t>(size);
}

zgcp_size_t zgcp_set_data_size(zgcp_packet_buf_t *buf, size_t size)
{
    // Checked before the head is added, so a huge size cannot wrap round to a small one; the
    // largest accepted is 65525.
    if (size > ZGCP_PACKET_MAX_SIZE - ZGCP_HEAD_SIZE)
        return 0;
    return zgcp_set_msg_size(buf, size + ZGCP_HEAD_SIZE);
}

zgcp_size_t zgcp_increment_size(zgcp_packet_buf_t *buf, size_t size)
{
    const uint32_t cur = current_size(buf);
    // Comparing with the room left avoids overflow in cur + size: at capacity 1400 and current
    // size 1390, 10 more bytes fit and 11 are refused.
    if (!cur || size > capacity(buf) - cur)
        return 0;
    return zgcp_set_msg_size(buf, cur + size);
}

zgcp_size_t zgcp_packet_buf_size_cache_is_valid(const zgcp_packet_buf_t *buf,
                                                const zgcp_packet_buf_size_cache_t *cache,
                                                size_t minimum_size)
{
    if (!buf || !cache || bufsize(buf) == 0)
        return 0;
    // A cached size counts only while the packet is at least that long, so restoring can shrink a
    // packet but not extend it: a cache of 40 is valid for a packet of 100 bytes, not for one of
    // 30.
    if (cache->size < ZGCP_HEAD_SIZE || packet_size(pkt(buf)) < cache->size)
        return 0;
    if (minimum_size != 0 && cache->size < minimum_size)
        return 0;
    return cache->size;
}

zgcp_size_t zgcp_packet_buf_size__restore(zgcp_packet_buf_t *buf, const zgcp_packet_buf_size_cache_t *cache)
{
    const zgcp_size_t size = zgcp_packet_buf_size_cache_is_valid(buf, cache, 0);
    // Without the test an invalid cache would pass 0 on and cut the packet to its bare head. The
    // cached count is not applied here.
    return size ? zgcp_set_msg_size(buf, size) : 0;
}

} // extern "C"
