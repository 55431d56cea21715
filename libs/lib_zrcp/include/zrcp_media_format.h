/* Media formats as a resource record points at them (audio channel formats, video and ancillary
 * formats), and the writers that store each equal label or format once per packet. */
#ifndef ZRCP_MEDIA_FORMAT_H
#define ZRCP_MEDIA_FORMAT_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_error.h"
#include "tarvo_formats.h"
#include "tarvo_media.h"
#include "zgcp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Video: a 4-byte media-format segment, then the 12-byte codec segment. */
typedef struct zrcp_raw_media_format {
    zgcp_extensible_data_t head;
    uint8_t pad[2];
} zrcp_raw_media_format_t;

typedef struct zrcp_raw_video_format_codec {
    zgcp_extensible_data_t _head;
    uint8_t pad[2];
    uint8_t subtype[4];
    uint8_t codec_id[4];
} zrcp_raw_video_format_codec_t;

/* Ancillary: the type alone, 4-byte aligned. */
typedef struct zrcp_raw_ancil_format {
    uint8_t type[4];
} zrcp_raw_ancil_format_t;

#define ZRCP_MEDIA_FORMAT_SEGMENT_SIZE 4u
#define ZRCP_VIDEO_FORMAT_CODEC_SIZE 12u
#define ZRCP_ANCIL_FORMAT_SIZE 4u

/* Offset tables of one packet being written (caller memory; any may be absent). */
typedef struct zrcp_util_media_offset_tables {
    zgcp_util_offset_table_t *labels;
    struct {
        zgcp_util_offset_table_t *audio;
        zgcp_util_offset_table_t *video;
        zgcp_util_offset_table_t *ancil;
    } fmt;
} zrcp_util_media_offset_tables_t;

/* The segments of the format chain at offset (word alignment), at most max_segments; 0 when it
 * does not resolve. */
unsigned zrcp_get_media_format(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                               const zgcp_extensible_data_t **segments_out, unsigned max_segments);
/* Appends the two-segment video chain; its raw offset, or 0 when there is no room. segments
 * (optional, room for 2) receives the two segments. */
zgcp_raw_offset_t zrcp_alloc_video_format(zgcp_packet_buf_t *buf, const tarvo_video_format_t *format_in,
                                          zgcp_extensible_data_t **segments);
/* KVO_ERR_INVALIDDATA for fewer than 2 segments, KVO_ERR_INVALIDPARAMETER for absent arguments;
 * otherwise the format (invalid unless the codec segment holds subtype and codec id). */
kvo_error_t zrcp_extract_video_format(const zgcp_extensible_data_t *const *segments, unsigned n,
                                      tarvo_video_format_t *format_out);
kvo_error_t zrcp_get_video_format(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                                  tarvo_video_format_t *format_out);
zgcp_raw_offset_t zrcp_alloc_ancil_format(zgcp_packet_buf_t *buf, const tarvo_ancillary_format_t *format_in);
/* KVO_ERR_NOTFOUND when the offset does not resolve to 4 bytes at 4-byte alignment. */
kvo_error_t zrcp_get_ancil_format(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                                  tarvo_ancillary_format_t *format_out);
/* A received media format of the given media type into a host record: an audio channel format
 * (a single format when it has no encoding list, else a format set), a video or an ancillary
 * format. KVO_ERR_NOTFOUND when it does not resolve, KVO_ERR_INVALIDPARAMETER for other media
 * types or absent arguments. */
kvo_error_t zrcp_get_media_format_record(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                                         uint16_t media_type, tarvo_media_format_t *format_out);

/* False when either is absent; true for the same object or equal rate and encoding. */
bool tarvo_format_equals(const tarvo_format_t *f1, const tarvo_format_t *f2);

/* The writers return true on success, also when there is nothing to write (then *out_offset is
 * 0), and false when the packet is full. A table, when given, makes an equal item written
 * before into this packet be reused. */
bool zrcp_util_write_audio_format(zgcp_packet_buf_t *buf, zgcp_util_offset_table_t *table,
                                  const tarvo_format_t *chan_fmt, zgcp_raw_offset_t *out_offset);
bool zrcp_util_write_audio_format_set(zgcp_packet_buf_t *buf, zgcp_util_offset_table_t *table,
                                      const tarvo_formats_t *format_set, zgcp_raw_offset_t *out_offset);
bool zrcp_util_media_write_audio_format(zgcp_packet_buf_t *buf,
                                        const zrcp_util_media_offset_tables_t *offsets,
                                        const tarvo_format_t *chan_fmt, zgcp_raw_offset_t *out_offset);
bool zrcp_util_media_write_audio_format_set(zgcp_packet_buf_t *buf,
                                            const zrcp_util_media_offset_tables_t *offsets,
                                            const tarvo_formats_t *format_set, zgcp_raw_offset_t *out_offset);
bool zrcp_util_media_write_video_format(zgcp_packet_buf_t *buf,
                                        const zrcp_util_media_offset_tables_t *offsets,
                                        const tarvo_video_format_t *video_format,
                                        zgcp_raw_offset_t *out_offset);
bool zrcp_util_media_write_ancil_format(zgcp_packet_buf_t *buf,
                                        const zrcp_util_media_offset_tables_t *offsets,
                                        const tarvo_ancillary_format_t *ancil_format,
                                        zgcp_raw_offset_t *out_offset);
/* By the format's media type; false for a type other than audio, video and ancillary. */
bool zrcp_util_media_write_media_format(zgcp_packet_buf_t *buf,
                                        const zrcp_util_media_offset_tables_t *offsets,
                                        const tarvo_media_format_t *format, zgcp_raw_offset_t *out_offset);
bool zrcp_util_media_write_label(zgcp_packet_buf_t *buf, const zrcp_util_media_offset_tables_t *offsets,
                                 const char *label, zgcp_raw_offset_t *out_offset);
/* Writes the format and adds its offset to the array; the offset, or 0 on failure. */
zgcp_raw_offset_t zrcp_util_media_add_format_to_list(zgcp_packet_buf_t *buf,
                                                     const zrcp_util_media_offset_tables_t *offsets,
                                                     zgcp_offset_array_t *array,
                                                     const tarvo_media_format_t *format);
/* An offset array of the list's formats; false for an empty list (or more than 255), or at the
 * first format that cannot be written. */
bool zrcp_util_media_write_format_options(zgcp_packet_buf_t *buf,
                                          const zrcp_util_media_offset_tables_t *offsets,
                                          const tarvo_media_format_list_t *format_options,
                                          zgcp_raw_offset_t *out_offset);

#ifdef __cplusplus
}
#endif

#endif
