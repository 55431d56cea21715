/* Channel formats: a sample rate and a list of encodings, and the available-encodings form with
 * its audio footer. */
#ifndef ZRCP_CHANNEL_FORMAT_H
#define ZRCP_CHANNEL_FORMAT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvo_byteorder.h"
#include "tarvo_formats.h"
#include "zgcp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* _rate (u32), _max (capacity of the encoding list), _count (in use), then the encodings (u16);
 * the fixed record holds one. 4-byte aligned when it stands alone. */
typedef struct zrcp_channel_format {
    uint8_t _rate[4];
    uint8_t _max;
    uint8_t _count;
    uint8_t _encoding[1][2];
} zrcp_channel_format_t;

/* The same record with _max encodings, followed directly by the audio footer. */
typedef zrcp_channel_format_t zrcp_channel_format_avail_t;

typedef struct zrcp_channel_format_audio_footer {
    zgcp_extensible_data_t _head; /* _size 4, _block 0 */
    uint8_t _native[2];
    uint8_t _pcm_native[2];
    uint8_t _pcm_map[2];
} zrcp_channel_format_audio_footer_t;

#define ZRCP_CHANNEL_FORMAT_SIZE 8u
#define ZRCP_CHANNEL_FORMAT_FOOTER_SIZE 8u

void zrcp_channel_format_init(zrcp_channel_format_t *fmt);
void zrcp_channel_format_set_rate(zrcp_channel_format_t *fmt, tarvo_samplerate_t rate);
static inline tarvo_samplerate_t zrcp_channel_format_rate(const zrcp_channel_format_t *fmt)
{
    return fmt ? kvo_load_be32(fmt->_rate) : 0;
}
/* The first encoding slot; _count is not changed. */
void zrcp_channel_format_set_encoding(zrcp_channel_format_t *fmt, tarvo_encoding_t encoding);
static inline tarvo_encoding_t zrcp_channel_format_encoding(const zrcp_channel_format_t *fmt)
{
    return fmt ? kvo_load_be16(fmt->_encoding[0]) : 0;
}
unsigned zrcp_channel_format_encoding_count(const zrcp_channel_format_t *fmt);
/* Encoding i; 0 when i is not below _count. A format taken from a received packet must come
 * from zrcp_channel_format_resolve (or pass zrcp_channel_format_is_valid) first, which makes
 * sure the packet holds every encoding the count claims. */
tarvo_encoding_t zrcp_channel_format_encoding_at_index(const zrcp_channel_format_t *fmt, unsigned i);
/* The footer's fields; 0 when _max is 0. */
tarvo_encoding_t zrcp_channel_format_native_encoding(const zrcp_channel_format_t *fmt);
tarvo_encoding_t zrcp_channel_format_pcm_native(const zrcp_channel_format_t *fmt);
tarvo_encoding_pcm_map_t zrcp_channel_format_pcm_map(const zrcp_channel_format_t *fmt);

/* Bytes the record covers: its encoding slots (at least one, at least _max and _count), and
 * the footer when _max is not 0. */
static inline size_t zrcp_channel_format_record_size(const zrcp_channel_format_t *fmt)
{
    unsigned slots;
    if (!fmt)
        return 0;
    slots = fmt->_max > fmt->_count ? fmt->_max : fmt->_count;
    return offsetof(zrcp_channel_format_t, _encoding) + 2 * (size_t)(slots ? slots : 1) +
           (fmt->_max ? ZRCP_CHANNEL_FORMAT_FOOTER_SIZE : 0);
}
/* True when the whole record lies inside the packet's body. The fixed part is checked first:
 * the size needs _max and _count. */
static inline bool zrcp_channel_format_is_valid(const zgcp_packet_t *packet, const zrcp_channel_format_t *fmt)
{
    return zgcp_packet_object_is_valid(packet, fmt, offsetof(zrcp_channel_format_t, _encoding)) &&
           zgcp_packet_object_is_valid(packet, fmt, zrcp_channel_format_record_size(fmt));
}
/* A format reached by a raw offset (4-byte alignment, at or after lower_bound), whole inside the
 * packet; NULL otherwise (a refused offset is logged). */
static inline const zrcp_channel_format_t *
zrcp_channel_format_resolve(const zgcp_packet_t *packet, zgcp_raw_offset_t offset, uint32_t lower_bound)
{
    size_t room = 0;
    const zrcp_channel_format_t *fmt = (const zrcp_channel_format_t *)(const void *)zgcp_offset_check(
        packet, kvo_load_be16(&offset), lower_bound, 0, ZGCP_OFFSET_ALIGN_DWORD, ZRCP_CHANNEL_FORMAT_SIZE,
        &room);
    if (!fmt) {
        if (packet && offset) /* resolved again, out of line, for its log line */
            (void)zgcp_offset_resolve(packet, offset, lower_bound, ZGCP_OFFSET_ALIGN_DWORD,
                                      ZRCP_CHANNEL_FORMAT_SIZE);
        return NULL;
    }
    /* room runs to the packet end from a position inside the body: the record fits when its size does. */
    return zrcp_channel_format_record_size(fmt) <= room ? fmt : NULL;
}

/* Appends a zeroed format with room for max_enc (1..255) encodings and its footer; the record in
 * *format_p. 0 when there is no room. */
zgcp_raw_offset_t zrcp_channel_format_avail_alloc(zgcp_packet_buf_t *buf,
                                                  zrcp_channel_format_avail_t **format_p, unsigned max_enc);
/* The new _count, or 0 when the list is full. */
unsigned zrcp_channel_format_avail_add_encoding(zrcp_channel_format_avail_t *fmt, tarvo_encoding_t encoding);
void zrcp_channel_format_avail_set_native_encoding(zrcp_channel_format_avail_t *fmt,
                                                   tarvo_encoding_t encoding);
void zrcp_channel_format_avail_set_pcm(zrcp_channel_format_avail_t *fmt, tarvo_encoding_t native_pcm,
                                       tarvo_encoding_pcm_map_t pcm_map);

#ifdef __cplusplus
}
#endif

#endif
