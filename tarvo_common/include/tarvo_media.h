/* Media types and media formats: audio, video and ancillary formats, the media format record and
 * reference-counted lists of them. */
#ifndef TARVO_MEDIA_H
#define TARVO_MEDIA_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "tarvo_formats.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tarvo_media_type {
    TARVO_MEDIA__UNDEF = 0,
    TARVO_MEDIA__ALL = 1,
    TARVO_MEDIA__OTHER = 2,
    TARVO_MEDIA__AUDIO = 3,
    TARVO_MEDIA__VIDEO = 4,
    TARVO_MEDIA__ANCIL = 5,
    TARVO_MEDIA_TYPE_COUNT = 6
} tarvo_media_type_t;

typedef enum tarvo_video_subtype {
    TARVO_VIDEO_SUBTYPE__UNDEF = 0,
    TARVO_VIDEO_SUBTYPE__JPEG2000 = 129,
    TARVO_VIDEO_SUBTYPE__H264 = 130,
    TARVO_VIDEO_SUBTYPE__RIVERMARK = 131,
    TARVO_VIDEO_SUBTYPE__VERIDAN = 132,
    TARVO_VIDEO_SUBTYPE__ASTEL_AV_A = 133,
    TARVO_VIDEO_SUBTYPE__H265 = 134,
    TARVO_VIDEO_SUBTYPE__HTJ2K = 135
} tarvo_video_subtype_t;

typedef uint32_t tarvo_video_codec_id_t;

/* 16 bytes; the last 8 are carried along and never interpreted. Subtype 0 means invalid. */
typedef union tarvo_video_format {
    struct {
        uint32_t data[4];
    } buffer;
    struct {
        struct {
            uint32_t subtype; /* tarvo_video_subtype_t */
            tarvo_video_codec_id_t codec_id;
        } codec;
    } format;
} tarvo_video_format_t;

/* Type 0 means invalid. */
typedef struct tarvo_ancillary_format {
    uint32_t type;
} tarvo_ancillary_format_t;

typedef uint16_t tarvo_ancillary_flow_class_t;
enum {
    TARVO_ANCILLARY_FLOW_CLASS__UNDEF = 0,
    TARVO_ANCILLARY_FLOW_CLASS__USBHID = 1,
    TARVO_ANCILLARY_FLOW_CLASS__IR = 2,
    TARVO_ANCILLARY_FLOW_CLASS__SERIAL = 3
};

typedef struct tarvo_media_format {
    struct {
        tarvo_media_type_t media_type;
        uint8_t is_set; /* audio: the union holds a format set rather than one format */
    } head;
    union {
        tarvo_format_t audio;
        tarvo_formats_t audio_set;
        tarvo_video_format_t video;
        tarvo_ancillary_format_t ancil;
    } formats;
} tarvo_media_format_t;

/* refcount 0: a list the caller built itself, never freed by the functions below. */
typedef struct tarvo_media_format_list {
    uint16_t n;
    uint16_t max;
    uint16_t refcount;
    struct {
        uint16_t dynamic : 1;
        uint16_t owns_buffer : 1;
    } mem;
    tarvo_media_format_t *formats;
} tarvo_media_format_list_t;

const char *tarvo_media_type_to_string(tarvo_media_type_t m);
const char *tarvo_media_type_to_abbrev(tarvo_media_type_t m);
tarvo_media_type_t tarvo_media_type_from_string(const char *text);
kvo_bool_t tarvo_media_type_is_distinct(tarvo_media_type_t m);

void tarvo_video_format_init_invalid(tarvo_video_format_t *f);
kvo_bool_t tarvo_video_format_is_valid(const tarvo_video_format_t *f);
void tarvo_video_format_copy(tarvo_video_format_t *dst, const tarvo_video_format_t *src);
uint32_t tarvo_video_format__subtype(const tarvo_video_format_t *f);
tarvo_video_codec_id_t tarvo_video_format__codec_id(const tarvo_video_format_t *f);
kvo_bool_t tarvo_video_format_equals(const tarvo_video_format_t *a, const tarvo_video_format_t *b);
/* Same subtype, and equal codec ids or a codec id of 0 on either side. */
kvo_bool_t tarvo_video_format__codec_compatible(const tarvo_video_format_t *a, const tarvo_video_format_t *b);
const char *tarvo_video_subtype_to_string(uint32_t s);
const char *tarvo_video_subtype_to_short_string(uint32_t s);
/* "<subtype>:<codec id>" cut to len; returns the full length, 0 on error. A subtype without a
 * name is printed as its number. */
int tarvo_video_format_to_string(const tarvo_video_format_t *f, char *str, size_t len);
/* Reads a subtype name at the start of text (leading whitespace skipped); 0 when none. next
 * (optional) receives the position behind the name, or text on failure. */
uint32_t tarvo_video_subtype_parse_from_string(const char *text, const char **next);

const char *tarvo_ancillary_flow_class_to_string(tarvo_ancillary_flow_class_t c);
tarvo_ancillary_flow_class_t tarvo_ancillary_flow_class_from_string(const char *text);
kvo_bool_t tarvo_ancillary_format_equals(const tarvo_ancillary_format_t *a,
                                         const tarvo_ancillary_format_t *b);
void tarvo_ancillary_format_copy(tarvo_ancillary_format_t *dst, const tarvo_ancillary_format_t *src);
kvo_bool_t tarvo_ancillary_format_is_valid(const tarvo_ancillary_format_t *f);
void tarvo_ancillary_format_init_invalid(tarvo_ancillary_format_t *f);
int tarvo_ancillary_format_to_string(const tarvo_ancillary_format_t *f, char *str, size_t len);
/* A 32-bit number in C notation; stored as the type only on success. */
kvo_error_t tarvo_ancillary_format_from_string_prefix(const char *text, tarvo_ancillary_format_t *f,
                                                      const char **next);

tarvo_media_type_t tarvo_media_format_type(const tarvo_media_format_t *f);
const tarvo_format_t *tarvo_audio_format_from_media_format(const tarvo_media_format_t *f);
const tarvo_formats_t *tarvo_audio_formats_from_media_format(const tarvo_media_format_t *f);
const tarvo_video_format_t *tarvo_video_format_from_media_format(const tarvo_media_format_t *f);
const tarvo_ancillary_format_t *tarvo_ancillary_format_from_media_format(const tarvo_media_format_t *f);
kvo_bool_t tarvo_media_format_compatible(const tarvo_media_format_t *a, const tarvo_media_format_t *b);
kvo_bool_t tarvo_media_format_equals(const tarvo_media_format_t *a, const tarvo_media_format_t *b);

/* True when some video entry of the list is codec-compatible with f. */
kvo_bool_t tarvo_video_format_in_media_format_list(const tarvo_video_format_t *f,
                                                   const tarvo_media_format_list_t *list);

tarvo_media_format_list_t *tarvo_media_format_list__alloc(uint16_t max);
tarvo_media_format_list_t *tarvo_media_format_list__clone(tarvo_media_format_list_t *list);
void tarvo_media_format_list__free(tarvo_media_format_list_t *list);
uint16_t tarvo_media_format_list__length(const tarvo_media_format_list_t *list);
uint16_t tarvo_media_format_list__max_length(const tarvo_media_format_list_t *list);
tarvo_media_format_t *tarvo_media_format_list__at_index(const tarvo_media_format_list_t *list, uint16_t i);

#ifdef __cplusplus
}
#endif

#endif
