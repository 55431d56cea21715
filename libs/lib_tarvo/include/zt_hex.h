/* Hexadecimal conversion in several layouts. Output buffers are the caller's: 2n + 1 bytes for
 * n bytes of hex text, plus the pad characters of the padded forms. */
#ifndef ZT_HEX_H
#define ZT_HEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0-15 for a hex digit of either case, -1 for anything else. */
int zt_hexchar_to_value(int ch);
/* The low 4 bits of n as a digit. */
char zt_value_to_hexchar(unsigned n);
char zt_value_to_hexchar_upper(unsigned n);

/* 2n digits, high nibble first, and a NUL; return n. */
size_t zt_bytes_to_hex(const void *bytes, size_t n, char *hex);
size_t zt_bytes_to_hex_upper(const void *bytes, size_t n, char *hex);
/* As zt_bytes_to_hex with pad inserted after every period bytes but never after the last
 * (period 0: no padding). */
size_t zt_bytes_to_hex_padded(const void *bytes, size_t n, char *hex, const char *pad, size_t period);
size_t zt_bytes_to_hex_padded_char(const void *bytes, size_t n, char *hex, char pad, size_t period);

/* Lenient conversion for texts whose length the caller has already checked: pairs of digits into
 * at most n bytes. A non-digit stops it and returns the bytes completed; the end of the text
 * zero-fills the rest of the n bytes (a lone last digit becomes a high nibble) and returns n.
 * For text from users or peers use zt_hex_to_bytes_exact. */
size_t zt_hex_to_bytes(const char *hex, void *bytes, size_t n);
/* Exactly 2n hex digits followed by the end of the text: returns n and writes the bytes;
 * anything else (short, empty, a non-digit, more text) returns 0 and writes nothing. */
size_t zt_hex_to_bytes_exact(const char *hex, void *bytes, size_t n);
/* Whitespace skipped before each digit; a missing second digit keeps the byte with its high
 * nibble; never zero-fills. Returns the bytes written. */
size_t zt_hex_to_bytes_ws(const char *hex, void *bytes, size_t n);
/* Every non-hex character is skipped; a lone last digit is stored as a high nibble but not
 * counted. */
size_t zt_hex_to_bytes_padded(const char *hex, void *bytes, size_t n);
/* Exact pairs with sep after every period bytes; stops at the first mismatch and returns the
 * bytes completed, n as soon as the n-th byte is read. */
size_t zt_hex_to_bytes_with_periodic_separator(const char *hex, void *bytes, size_t n, char sep,
                                               size_t period);
size_t zt_hex_to_bytes_with_separator(const char *hex, void *bytes, size_t n, char sep);

#ifdef __cplusplus
}
#endif

#endif
