// Private helpers shared by the control-packet sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kvo_byteorder.h"
#include "zgcp_packet.h"

namespace zgcp {

// Field positions of the head and the long head.
inline constexpr uint32_t kVers = 0;
inline constexpr uint32_t kSize = 2;
inline constexpr uint32_t kSeqnum = 4;
inline constexpr uint32_t kOpcode = 6;
inline constexpr uint32_t kStatus = 8;
inline constexpr uint32_t kContext = 10;
inline constexpr uint32_t kFlags = 12;

inline const uint8_t *bytes(const zgcp_packet_t *p)
{
    return reinterpret_cast<const uint8_t *>(p);
}
inline uint8_t *bytes(zgcp_packet_t *p)
{
    return reinterpret_cast<uint8_t *>(p);
}
inline const uint8_t *bytes(const zgcp_head_t *h)
{
    return h->_raw;
}
inline uint8_t *bytes(zgcp_head_t *h)
{
    return h->_raw;
}

// The capacity prefix, read and written as bytes: the buffer may be any caller memory of the
// right layout.
inline uint32_t bufsize(const zgcp_packet_buf_t *buf)
{
    uint32_t v;
    std::memcpy(&v, buf, sizeof v);
    return v;
}
inline void set_bufsize(zgcp_packet_buf_t *buf, uint32_t v)
{
    std::memcpy(buf, &v, sizeof v);
}

// The packet inside a buffer; derived from the buffer start so it covers the whole capacity.
inline uint8_t *pkt(zgcp_packet_buf_t *buf)
{
    return reinterpret_cast<uint8_t *>(buf) + ZGCP_PACKET_BUF_PREFIX_SIZE;
}
inline const uint8_t *pkt(const zgcp_packet_buf_t *buf)
{
    return reinterpret_cast<const uint8_t *>(buf) + ZGCP_PACKET_BUF_PREFIX_SIZE;
}

inline uint32_t packet_size(const uint8_t *p)
{
    return kvo_load_be16(p + kSize);
}
inline uint32_t packet_size(const zgcp_packet_t *p)
{
    return packet_size(bytes(p));
}

inline uint16_t host(zgcp_raw_offset_t raw)
{
    return kvo_load_be16(&raw);
}
inline zgcp_raw_offset_t raw(uint32_t host_offset)
{
    zgcp_raw_offset_t r;
    kvo_store_be16(&r, static_cast<uint16_t>(host_offset));
    return r;
}
inline zgcp_raw_offset_t load_raw(const void *where)
{
    zgcp_raw_offset_t r;
    std::memcpy(&r, where, sizeof r);
    return r;
}
inline void store_raw(void *where, zgcp_raw_offset_t r)
{
    std::memcpy(where, &r, sizeof r);
}

inline uint32_t align_mask(zgcp_offset_align_t a)
{
    auto v = static_cast<uint32_t>(a);
    return v < 16 ? (1u << v) - 1 : 0xffffu;
}

// Capacity of a buffer, setting the default on first use, and never above what _size can say.
inline uint32_t capacity(zgcp_packet_buf_t *buf)
{
    uint32_t cap = bufsize(buf);
    if (cap == 0) {
        cap = ZGCP_PACKET_DEFAULT_SIZE;
        set_bufsize(buf, cap);
    }
    return cap < ZGCP_PACKET_MAX_SIZE ? cap : ZGCP_PACKET_MAX_SIZE;
}

// The packet's current size when it is a valid one for the buffer (10 .. capacity), else 0, so
// that nothing is appended behind a head that was never initialised.
inline uint32_t current_size(zgcp_packet_buf_t *buf)
{
    if (!buf)
        return 0;
    const uint32_t size = packet_size(pkt(buf));
    return size >= ZGCP_HEAD_SIZE && size <= capacity(buf) ? size : 0;
}

inline zgcp_packet_t *packet_of(zgcp_packet_buf_t *buf)
{
    return reinterpret_cast<zgcp_packet_t *>(pkt(buf));
}
inline const zgcp_packet_t *packet_of(const zgcp_packet_buf_t *buf)
{
    return reinterpret_cast<const zgcp_packet_t *>(pkt(buf));
}

inline void set_size(zgcp_packet_buf_t *buf, uint32_t size)
{
    kvo_store_be16(pkt(buf) + kSize, static_cast<uint16_t>(size));
}
// Copies and clears of the few bytes a field, entry or label takes, without a library call:
// two overlapping moves cover any length between one width and twice it.
inline void copy_small(uint8_t *to, const void *from, size_t n)
{
    const auto *f = static_cast<const uint8_t *>(from);
    if (n > 16) {
        std::memcpy(to, f, n);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, f, 8);
        std::memcpy(&b, f + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, f, 4);
        std::memcpy(&b, f + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n > 0) {
        to[0] = f[0];
        to[n >> 1] = f[n >> 1];
        to[n - 1] = f[n - 1];
    }
}

inline void zero_small(uint8_t *to, size_t n)
{
    const uint64_t z = 0;
    if (n > 32) {
        std::memset(to, 0, n);
    } else if (n >= 8) {
        for (size_t i = 8; i < n; i += 8)
            std::memcpy(to + i - 8, &z, 8);
        std::memcpy(to + n - 8, &z, 8);
    } else if (n >= 4) {
        std::memcpy(to, &z, 4);
        std::memcpy(to + n - 4, &z, 4);
    } else if (n > 0) {
        to[0] = 0;
        to[n >> 1] = 0;
        to[n - 1] = 0;
    }
}

// Appends `bytes` at the alignment and zeroes the padding (and the block when `zero`); the
// block's position, or 0 when it does not fit. Inline: every writer appends, most of them often.
inline uint32_t append(zgcp_packet_buf_t *buf, size_t bytes, zgcp_offset_align_t alignment, bool zero)
{
    if (bytes == 0 || !buf)
        return 0;
    const uint32_t cap = capacity(buf);
    const uint32_t cur = packet_size(pkt(buf));
    if (cur < ZGCP_HEAD_SIZE || cur > cap)
        return 0;
    const uint32_t mask = align_mask(alignment);
    const uint32_t start = (cur + mask) & ~mask;
    if (start != cur) {
        if (start > cap)
            return 0;
        std::memset(pkt(buf) + cur, 0, start - cur);
        set_size(buf, start);
    }
    if (bytes > cap - start)
        return 0;
    set_size(buf, static_cast<uint32_t>(start + bytes));
    if (zero)
        std::memset(pkt(buf) + start, 0, bytes);
    return start;
}

// Reader diagnostics go to the protocol libraries' text log.
void log_notice(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace zgcp
