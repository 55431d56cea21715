/* A growable string held as a list of heap segments, with insertion anywhere and printf-style
 * appends. kvo_error_t results are KVO_SUCCESS or KVO_ERR_NOMEMORY; a failed operation leaves
 * the text as it was. An index beyond the end of the text inserts at the end. */
#ifndef ZT_STRINGBUF_H
#define ZT_STRINGBUF_H

#include <stdarg.h>
#include <stddef.h>

#include "kvo_error.h"
#include "kvo_list.h"
#include "kvo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zt_stringbuf {
    kvo_list_t _list; /* buf_node_t segments in text order */
    size_t _len;      /* total text length */
    size_t _default;  /* capacity of new segments that receive copied text */
} zt_stringbuf_t;

/* One segment; holds no terminator of its own. */
typedef struct buf_node {
    kvo_list_node_t _list; /* data points at the segment */
    char *_buf;
    size_t _sz;
    size_t _len;
    char *_truebuf; /* the allocation freed with the segment */
} buf_node_t;

/* default_alloc 0 means 64. */
kvo_error_t zt_stringbuf_new(zt_stringbuf_t **out, size_t default_alloc);
void zt_stringbuf_free(zt_stringbuf_t *buf);
void zt_stringbuf_clear(zt_stringbuf_t *buf);
/* On failure nothing is left allocated and *out is NULL. */
kvo_error_t zt_stringbuf_dup(zt_stringbuf_t **out, const zt_stringbuf_t *src);

size_t zt_stringbuf_len(const zt_stringbuf_t *buf);
/* The character at index, 0 at or beyond the end. */
char zt_stringbuf_char(const zt_stringbuf_t *buf, size_t index);
/* Copies at most n characters from start into out (n + 1 bytes) and terminates it; returns out. */
char *zt_stringbuf_substr(const zt_stringbuf_t *buf, char *out, size_t start, size_t n);
/* The whole text as a new heap string for the caller to free; NULL when out of memory. */
char *zt_stringbuf_strdup(const zt_stringbuf_t *buf);

kvo_error_t zt_stringbuf_insert_char(zt_stringbuf_t *buf, size_t index, char c);
kvo_error_t zt_stringbuf_append_char(zt_stringbuf_t *buf, char c);
kvo_error_t zt_stringbuf_insert_str(zt_stringbuf_t *buf, size_t index, const char *str);
kvo_error_t zt_stringbuf_append_str(zt_stringbuf_t *buf, const char *str);
/* src may be buf itself. */
kvo_error_t zt_stringbuf_insert_strbuf(zt_stringbuf_t *buf, size_t index, const zt_stringbuf_t *src);
kvo_error_t zt_stringbuf_append_strbuf(zt_stringbuf_t *buf, const zt_stringbuf_t *src);

/* Returns the number of characters appended; 0 or the negative formatting result when nothing
 * was appended, -1 when out of memory. */
int zt_stringbuf_append_printf(zt_stringbuf_t *buf, const char *format, ...) KVO_PRINTF_FORMAT(2, 3);
int zt_stringbuf_append_vprintf(zt_stringbuf_t *buf, const char *format, va_list ap) KVO_PRINTF_FORMAT(2, 0);

/* Joins the text into a single segment. */
kvo_error_t zt_stringbuf_compact(zt_stringbuf_t *buf);
/* The whole text as one terminated string inside buf (compacting first), valid until the next
 * change; "" for an empty text, NULL only when out of memory. */
const char *zt_stringbuf_rawbuf(zt_stringbuf_t *buf);

#ifdef __cplusplus
}
#endif

#endif
