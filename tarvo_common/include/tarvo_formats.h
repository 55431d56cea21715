/* Audio format sets: one sample rate with PCM widths as a bit map and up to eight other
 * encodings, and the choice of the encoding a receiver and a transmitter should use. */
#ifndef TARVO_FORMATS_H
#define TARVO_FORMATS_H

#include <stdint.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t tarvo_samplerate_t;

/* 1 to 64: PCM sample widths in bits; above 64 other encodings; custom encodings are 0x1000 to
 * 0x1FFF with the sample size in bytes minus one in bits 8 to 11 and bit 7 telling visibility. */
typedef uint16_t tarvo_encoding_t;
enum {
    TARVO_ENCODING_NONE = 0,
    TARVO_ENCODING_PCM8 = 8,
    TARVO_ENCODING_PCM16 = 16,
    TARVO_ENCODING_PCM24 = 24,
    TARVO_ENCODING_PCM32 = 32,
    TARVO_ENCODING_PCM_MAX = 64
};

/* Bit k: PCM of 8 * (k + 1) bits. Width w uses bit (w + 7) / 8 - 1. */
typedef uint16_t tarvo_encoding_pcm_map_t;

#define TARVO_FORMATS_MAX_NON_PCM_ENCODINGS 8

/* A zeroed record is an empty set. */
typedef struct tarvo_formats {
    tarvo_samplerate_t samplerate;
    tarvo_encoding_t native; /* preferred encoding, 0 while empty */
    uint16_t num_non_pcm_encodings;
    uint16_t max_non_pcm_encodings;
    tarvo_encoding_t pcm_native; /* first PCM width added, 0 when none */
    tarvo_encoding_pcm_map_t pcm_map;
    tarvo_encoding_t non_pcm_encodings[TARVO_FORMATS_MAX_NON_PCM_ENCODINGS]; /* ascending */
} tarvo_formats_t;

typedef struct tarvo_format {
    tarvo_samplerate_t samplerate;
    tarvo_encoding_t encoding;
} tarvo_format_t;

typedef struct tarvo_legacy_encodings {
    uint16_t n;
    tarvo_encoding_t encodings[8];
} tarvo_legacy_encodings_t;

typedef struct tarvo_encoding_info {
    uint32_t bytes_per_sample;
    kvo_bool_t custom;
    kvo_bool_t visible;
} tarvo_encoding_info_t;

typedef enum tarvo_rxflow_error_type {
    TARVO_RXFLOW_ERROR_TYPE_EARLY_PACKETS = 0,
    TARVO_RXFLOW_ERROR_TYPE_LATE_PACKETS = 1,
    TARVO_RXFLOW_ERROR_TYPE_OUT_OF_ORDER_PACKETS = 2,
    TARVO_RXFLOW_ERROR_TYPE_DROPPED_PACKETS = 3,
    TARVO_RXFLOW_ERROR_TYPE_MAX_LATENCY = 4,
    TARVO_RXFLOW_ERROR_TYPE_MAX_INTERVAL = 5
} tarvo_rxflow_error_type_t;
#define TARVO_NUM_RXFLOW_ERROR_TYPES 6

/* Equal, or both PCM widths. */
kvo_bool_t tarvo_encodings_are_compatible(tarvo_encoding_t e1, tarvo_encoding_t e2);

tarvo_samplerate_t tarvo_formats_get_samplerate(const tarvo_formats_t *f);
tarvo_encoding_t tarvo_formats_get_native_encoding(const tarvo_formats_t *f);
uint16_t tarvo_formats_num_non_pcm_encodings(const tarvo_formats_t *f);
const tarvo_encoding_t *tarvo_formats_get_non_pcm_encodings(const tarvo_formats_t *f);
tarvo_encoding_t tarvo_formats_get_native_pcm(const tarvo_formats_t *f);
tarvo_encoding_pcm_map_t tarvo_formats_get_pcm_map(const tarvo_formats_t *f);
tarvo_encoding_t tarvo_formats_non_pcm_encoding_at_index(const tarvo_formats_t *f, unsigned int i);
kvo_bool_t tarvo_formats_is_complete(const tarvo_formats_t *f);

kvo_bool_t tarvo_formats_has_encoding(const tarvo_formats_t *f, tarvo_encoding_t e);
kvo_bool_t tarvo_formats_has_format(const tarvo_formats_t *f, const tarvo_format_t *fmt);
kvo_bool_t tarvo_formats_equals(const tarvo_formats_t *a, const tarvo_formats_t *b);

/* KVO_ERR_TRUNCATED when a ninth non-PCM encoding would be needed; encoding 0 is refused with
 * KVO_ERR_INVALIDPARAMETER. */
kvo_error_t tarvo_formats_add_encoding(tarvo_formats_t *f, tarvo_encoding_t e);
/* Replaces the encodings (the sample rate stays); returns how many could not be added. */
unsigned int tarvo_formats_set_encodings(tarvo_formats_t *f, const tarvo_encoding_t *list, unsigned int n);
kvo_error_t tarvo_formats_copy_encodings(tarvo_formats_t *to, const tarvo_formats_t *from);

/* The encoding a receiver with set rx should use from a transmitter with set tx; 0 for none. */
tarvo_encoding_t tarvo_formats_get_preferred_encoding(const tarvo_formats_t *rx, const tarvo_formats_t *tx);
kvo_bool_t tarvo_formats_get_preferred_format(const tarvo_formats_t *rx, const tarvo_formats_t *tx,
                                              tarvo_format_t *fmt);

unsigned int tarvo_formats_num_legacy_encodings(const tarvo_formats_t *f);
void tarvo_formats_get_legacy_encodings(const tarvo_formats_t *f, tarvo_legacy_encodings_t *out);
/* All encodings in preference order; *n is the capacity of list on entry (list may be NULL) and
 * the full count on return. */
kvo_error_t tarvo_formats_list_encodings(const tarvo_formats_t *f, unsigned int *n, tarvo_encoding_t *list);

kvo_error_t tarvo_formats_filter_native(tarvo_formats_t *to, const tarvo_formats_t *from,
                                        tarvo_encoding_t native);
kvo_error_t tarvo_formats_filter_copy(tarvo_formats_t *to, const tarvo_formats_t *from,
                                      const tarvo_encoding_t *filter, unsigned int n);

kvo_error_t tarvo_encoding_get_info(tarvo_encoding_t e, tarvo_encoding_info_t *info);
const char *tarvo_rxflow_error_type_to_string(tarvo_rxflow_error_type_t t);

#ifdef __cplusplus
}
#endif

#endif
