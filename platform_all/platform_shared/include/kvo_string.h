/* Bounded copies and concatenations, and printing at an offset.
 *
 * The BSD names strlcpy/strlcat/wcslcpy/wcslcat are not defined here: newer C libraries declare
 * them with their own contract, so the library's versions carry its prefix. */
#ifndef KVO_STRING_H
#define KVO_STRING_H

#include <stdarg.h>
#include <stddef.h>
#include <wchar.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KVO_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#define KVO_SENTINEL __attribute__((sentinel))
#else
#define KVO_PRINTF_FORMAT(fmt, args)
#define KVO_SENTINEL
#endif

/* Copies at most size - 1 characters and terminates; returns strlen(src), so a result >= size
 * means truncation. size 0 writes nothing. */
size_t kvo_strlcpy(char *dst, const char *src, size_t size);
/* Appends src behind the text in dst. When dst holds no terminator within size, writes nothing
 * and returns size; otherwise returns strlen(dst) plus the kvo_strlcpy result into the rest. */
size_t kvo_strlcat(char *dst, const char *src, size_t size);
/* The same over wide strings; sizes count wide characters. */
size_t kvo_wcslcpy(wchar_t *dst, const wchar_t *src, size_t size);
size_t kvo_wcslcat(wchar_t *dst, const wchar_t *src, size_t size);

/* Appends a NULL-terminated list of strings to the text in dst, strlcat-style. Returns the length
 * the whole text needs (>= size means truncation): with size 0 just the sum of the strings'
 * lengths; 0 when dst is NULL or holds no terminator within size. */
size_t kvo_strl_concat(char *dst, size_t size, ...) KVO_SENTINEL;
size_t kvo_strl_concatv(char *dst, size_t size, va_list ap);

/* Printing one text by successive calls. A negative offset passes through unchanged (an earlier
 * failure); otherwise the text is printed into at most size - offset bytes (none when
 * offset >= size, so only the length is counted) and the result is offset plus the printed
 * length, or a negative value on failure.
 * kvo_offset_snprintf writes at buffer itself (the caller passes the buffer already advanced to
 * offset, size being the whole buffer's); kvo_offset_snprintf2 writes at buffer + offset. */
int kvo_offset_snprintf(char *buffer, size_t size, int offset, const char *fmt, ...) KVO_PRINTF_FORMAT(4, 5);
int kvo_offset_vsnprintf(char *buffer, size_t size, int offset, const char *fmt, va_list ap)
    KVO_PRINTF_FORMAT(4, 0);
int kvo_offset_snprintf2(char *buffer, size_t size, int offset, const char *fmt, ...) KVO_PRINTF_FORMAT(4, 5);
int kvo_offset_vsnprintf2(char *buffer, size_t size, int offset, const char *fmt, va_list ap)
    KVO_PRINTF_FORMAT(4, 0);

#ifdef __cplusplus
}
#endif

#endif
