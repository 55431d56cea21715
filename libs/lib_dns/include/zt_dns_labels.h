/* DNS names as packed labels: conversions between dotted text and wire labels, comparisons and
 * printing. A packed label is a length byte (at most 63) followed by its bytes; a wire name is a
 * run of packed labels ended by a zero length byte (the root label). */
#ifndef ZT_DNS_LABELS_H
#define ZT_DNS_LABELS_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZT_DNS_LABEL_MAX_LEN 63
#define ZT_DNS_LABEL_STORAGE_SIZE 64
#define ZT_DNS_NAME_STORAGE_SIZE 256
#define ZT_DNS_LABELS_MAX 40

/* Room for one packed label. */
typedef uint8_t zt_dns_label_storage_t[ZT_DNS_LABEL_STORAGE_SIZE];

/* A name as an array of pointers to packed labels (not owned). */
typedef struct zt_dns_labels {
    size_t n;
    const uint8_t *labels[ZT_DNS_LABELS_MAX];
} zt_dns_labels_t;

/* Compares n bytes ignoring ASCII case: 0 when equal, else the difference of the first
 * differing pair (after folding). */
int zt_memcasecmp(const void *s1, const void *s2, size_t n);

/* Packed labels equal in length and, ignoring case, in bytes. */
kvo_bool_t zt_dns_labels_labels_match(const uint8_t *a, const uint8_t *b);
kvo_bool_t zt_dns_label_matches_data(const uint8_t *label, const void *data, size_t len);
kvo_bool_t zt_dns_label_matches_string(const uint8_t *label, const char *text);

/* Two uncompressed wire names equal label by label, ignoring case. Names that do not end within
 * 256 bytes or hold a length byte above 63 never match. */
kvo_bool_t zt_dns_labels_names_match(const uint8_t *a, const uint8_t *b);

/* Pointers to the labels of a wire name (root label not included), at most *num of them; *num
 * becomes the number of labels of the name. *num 0 only counts. KVO_ERR_INVALIDDATA for a length
 * byte above 63 or a name that does not end within 256 bytes; KVO_ERR_TRUNCATED when the name has
 * more labels than the array holds (the array is filled). */
kvo_error_t zt_dns_name_to_label_array(const uint8_t *name, const uint8_t **labels, size_t *num);

/* Fills a label array from a wire name, its root label included. KVO_ERR_INVALIDDATA for a length
 * byte above 63 or a name longer than 256 bytes; KVO_ERR_TRUNCATED beyond 40 labels. */
kvo_error_t zt_dns_labels_from_name(zt_dns_labels_t *labels, const uint8_t *name);

/* Appends one packed label (not copied). */
kvo_error_t zt_dns_labels_apend_label(zt_dns_labels_t *labels, const uint8_t *label);

/* Null-terminated arrays of packed labels: equal in length and labels (ignoring case). */
kvo_bool_t zt_dns_label_arrays_match(const uint8_t *const *a, const uint8_t *const *b);
/* The first k labels of both arrays are equal. */
kvo_bool_t zt_dns_label_arrays_match_prefix(const uint8_t *const *a, const uint8_t *const *b, size_t k);
/* Number of equal labels counted from the ends of both arrays. */
size_t zt_dns_label_arrays_common_suffix_length(const uint8_t *const *a, size_t na, const uint8_t *const *b,
                                                size_t nb);

/* Wire length of an uncompressed name including its end byte; 0 when it holds a length byte
 * above 63 or does not end within 256 bytes. */
size_t zt_dns_name_length(const uint8_t *name);

/* One label of raw bytes; more than 63 bytes are cut to 63 with KVO_ERR_TRUNCATED. */
kvo_error_t zt_dns_label_encode_raw_string(const void *bytes, size_t len, zt_dns_label_storage_t storage);

/* The next label of a dotted text without escapes: one leading "." is skipped, two leading dots
 * give KVO_ERR_INVALIDDATA (*next at the second). At most min(max_len - 1, 63) characters are
 * taken; a longer label is cut with KVO_ERR_TRUNCATED. *next is left at the "." or the end that
 * ended the label. An empty text gives the root label. */
kvo_error_t zt_dns_label_from_dotted_string(const char *text, const char **next, uint8_t *storage,
                                            size_t max_len);

/* A dotted text to a wire name in at most min(max_len, 256) bytes; *out_len is the name length
 * including the end byte. labels (optional) receives pointers into name, the root label included
 * (at most 40 kept). A name that does not fit, or a label over 63 characters, gives
 * KVO_ERR_TRUNCATED; an empty label inside the text KVO_ERR_INVALIDDATA. */
kvo_error_t zt_dns_name_and_labels_from_dotted_string(const char *text, uint8_t *name, size_t max_len,
                                                      size_t *out_len, zt_dns_labels_t *labels);

/* A label array against a dotted text, ignoring case; one trailing "." of the text and a final
 * root label of the array are allowed. An empty or null text matches only an empty or null
 * array. */
kvo_bool_t zt_dns_labels_name_matches_string(const zt_dns_labels_t *labels, const char *text);

/* Writes each label followed by "." while it fits with the terminator; returns the size the whole
 * text needs including the terminator (1 for no labels). buf NULL: only that size. */
size_t zt_dns_labels_to_string(const zt_dns_labels_t *labels, char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
