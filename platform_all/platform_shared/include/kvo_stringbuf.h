/* A string builder over a caller's fixed buffer. It keeps counting when the text no longer fits,
 * so one pass both fills the buffer and tells how large it had to be. Never allocates.
 *
 * Set curr to 0 before the first append. Every append returns true when the whole text so far,
 * with its terminator, fits (curr < len); after a false result curr is the length the complete
 * text needs and the buffer holds its terminated beginning. */
#ifndef KVO_STRINGBUF_H
#define KVO_STRINGBUF_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvo_stringbuf {
    char *buf;
    size_t len;  /* size of buf, terminator included */
    size_t curr; /* length of the text appended so far, also past len */
} kvo_stringbuf_t;

/* One character replacement: out NULL keeps src, an empty out drops it, any other text replaces
 * it. A table ends at the entry whose src is 0. */
typedef struct kvo_stringbuf_transform {
    char src;
    const char *out;
} kvo_stringbuf_transform_t;

typedef enum kvo_stringbuf_append_hexbytes_options_0x {
    KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__NEVER = 0,
    KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__START = 1, /* once before everything */
    KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__LINE = 2,  /* before each line */
    KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__TERM = 3   /* before each term */
} kvo_stringbuf_append_hexbytes_options_0x_t;

typedef struct kvo_stringbuf_append_hexbytes_options {
    kvo_stringbuf_append_hexbytes_options_0x_t prefix_each;
    kvo_bool_t uppercase;
    struct {
        size_t bytes;          /* bytes per term, 0: no terms */
        const char *separator; /* between the terms of a line, NULL: none */
    } term;
    struct {
        size_t bytes;          /* bytes per line, 0: one line */
        const char *separator; /* between lines, NULL: none */
    } line;
} kvo_stringbuf_append_hexbytes_options_t;

kvo_bool_t kvo_stringbuf_append(kvo_stringbuf_t *sb, const char *string);
/* Appends a NULL-terminated list of strings. */
kvo_bool_t kvo_stringbuf_append_strings(kvo_stringbuf_t *sb, ...) KVO_SENTINEL;
kvo_bool_t kvo_stringbuf_appendv(kvo_stringbuf_t *sb, va_list ap);
/* A formatting failure returns false and leaves curr unchanged. */
kvo_bool_t kvo_stringbuf_printf(kvo_stringbuf_t *sb, const char *format, ...) KVO_PRINTF_FORMAT(2, 3);
kvo_bool_t kvo_stringbuf_vprintf(kvo_stringbuf_t *sb, const char *format, va_list ap) KVO_PRINTF_FORMAT(2, 0);
/* Appends string with each character replaced through transform (NULL: a plain append). */
kvo_bool_t kvo_stringbuf_append_transform(kvo_stringbuf_t *sb, const char *string,
                                          const kvo_stringbuf_transform_t *transform);
/* Appends n bytes as hex digits grouped as opts says (NULL: lower case, no grouping, no
 * prefix). n = 0 appends and writes nothing. */
kvo_bool_t kvo_stringbuf_append_hexbytes(kvo_stringbuf_t *sb, const void *bytes, size_t n,
                                         const kvo_stringbuf_append_hexbytes_options_t *opts);

#ifdef __cplusplus
}
#endif

#endif
