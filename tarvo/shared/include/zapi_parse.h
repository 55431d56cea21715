/* Word and number parser of the example utilities: words are runs of characters that are not white
 * space; numbers and ranges are 16-bit ids. The whole-text readers below take an argument that must
 * be nothing but its form, so that a typo is refused instead of read as another value. */
#ifndef ZAPI_PARSE_H
#define ZAPI_PARSE_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "tarvo_routing_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zapi_parse_range {
    tarvo_id_t lo;
    tarvo_id_t hi;
} zapi_parse_range_t;

/* The first character that is not white space. */
char *zapi_parse_drop_whitespace(char *text);
/* Characters up to the first white space or the end. */
size_t zapi_parse_word_len(const char *text);
/* Skips white space; NULL at the end (*next unchanged). Otherwise ends the word in place when a
 * character follows it, sets *next after that, and returns the word. */
char *zapi_parse_next_word(char *text, char **next);
/* Skips white space; 0 at the end (*next unchanged). Otherwise copies at most size - 1 characters
 * of the word into buffer (when given), sets *next right after the word and returns the word's
 * full length. */
size_t zapi_parse_get_next_word(const char *text, char *buffer, size_t size, const char **next);
/* strtol base 0: 1..65535 stored; a negative value stores 0 and a larger one 65535, both with
 * KVO_ERR_RANGE; no digit gives KVO_ERR_NODATA. *next is always where the number ended. */
kvo_error_t zapi_parse_uint16(const char *text, uint16_t *value, const char **next);
/* "lo", "lo-hi" or "lo-" (hi 0); lo 0 gives {0, 0}; a non-zero hi below lo is
 * KVO_ERR_INVALIDDATA. On failure *next is the start. */
kvo_error_t zapi_parse_range(const char *text, zapi_parse_range_t *range, const char **next);
/* Comma-separated ranges, at most *count of them (at least 1); *count becomes the number read. */
kvo_error_t zapi_parse_ranges(const char *text, zapi_parse_range_t *ranges, size_t *count, const char **next);
/* Removes trailing white space in place; returns text. */
char *zapi_parse_drop_trailing_whitespace(char *text);

/* Whole-text readers: the length bytes of text must be the form and nothing else (no blank, "+" or
 * base prefix). KVO_ERR_INVALIDDATA for text that is not the form, KVO_ERR_RANGE for a number
 * outside its range; the output is written only on success. */
/* Decimal digits, after one "-" only where min is negative; min <= value <= max. */
kvo_error_t zapi_parse_decimal(const char *text, size_t length, int64_t min, int64_t max, int64_t *value);
/* Four decimal numbers of one to three digits, each at most 255, separated by "."; the value is
 * (a << 24) | (b << 16) | (c << 8) | d. */
kvo_error_t zapi_parse_ipv4(const char *text, size_t length, uint32_t *value);
/* A MAC address text: twelve hexadecimal digits without separators. */
kvo_error_t zapi_parse_mac_text(const char *text, size_t length);

#ifdef __cplusplus
}
#endif

#endif
