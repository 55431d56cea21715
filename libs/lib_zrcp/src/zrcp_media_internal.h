// Private helpers of the media-resource and media-flow codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kvo_byteorder.h"
#include "zgcp.h"

namespace zrcp_media {

inline const uint8_t *bytes(const void *p) { return static_cast<const uint8_t *>(p); }
inline uint8_t *bytes(void *p) { return static_cast<uint8_t *>(p); }

template <class T> T *mut(const T *p) { return const_cast<T *>(p); }

template <class T> const zgcp_extensible_data_t *seg(const T *p)
{
    return reinterpret_cast<const zgcp_extensible_data_t *>(p);
}

// A received segment is read only as far as its own _size reaches; its words are known to lie
// inside the packet because its block was resolved against the packet end.
inline bool covers(const zgcp_extensible_data_t *d, size_t at, size_t width)
{
    return d && size_t{d->_size} * 2 >= at + width;
}

inline uint16_t field16(const zgcp_extensible_data_t *d, size_t at)
{
    return covers(d, at, 2) ? kvo_load_be16(bytes(d) + at) : 0;
}

inline uint32_t field32(const zgcp_extensible_data_t *d, size_t at)
{
    return covers(d, at, 4) ? kvo_load_be32(bytes(d) + at) : 0;
}

inline uint8_t field8(const zgcp_extensible_data_t *d, size_t at)
{
    return covers(d, at, 1) ? bytes(d)[at] : 0;
}

// A raw offset stored in a segment, 0 when the segment does not cover it.
inline zgcp_raw_offset_t field_offset(const zgcp_extensible_data_t *d, size_t at)
{
    return covers(d, at, 2) ? zgcp_raw_offset_load(bytes(d) + at) : 0;
}

inline uint16_t host(zgcp_raw_offset_t raw) { return zgcp_raw_offset_to_host(raw); }
inline zgcp_raw_offset_t raw(uint16_t off) { return zgcp_raw_offset_from_host(off); }

inline uint32_t packet_size(const zgcp_packet_t *p) { return p ? zgcp_size(&p->head) : 0; }
inline const zgcp_packet_t *packet_of(zgcp_packet_buf_t *buf) { return zgcp_packet_from_buf(buf); }

// The packet position of a pointer into it.
inline uint32_t position(const zgcp_packet_t *p, const void *at)
{
    return static_cast<uint32_t>(bytes(at) - bytes(p));
}

} // namespace zrcp_media
