/* Text helpers over NUL-terminated byte strings: in-place word and line splitting, whitespace,
 * prefix matching and copying with quotes and escapes. No allocation.
 *
 * Whitespace is the C locale's isspace class; characters are taken as unsigned bytes; ignoring
 * case folds both sides through tolower. */
#ifndef ZT_STRING_H
#define ZT_STRING_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A character-class predicate such as isspace or isdigit. */
typedef int (*ctype_fn)(int c);

/* Skips whitespace; NULL at the end of the text (next untouched). Otherwise the word runs to the
 * next whitespace, which becomes NUL, and next (optional) receives the character behind it (the
 * terminator when the word ends the text). Returns the word. */
char *zt_get_next_word(char *input, char **next);
/* Cuts the text at its first CR or LF (CR LF and LF CR count as one line end) and returns the
 * start of the next line, or NULL when the text holds no line end. */
char *zt_next_line(char *input);

char *zt_str_skip_whitespace(const char *str);
char zt_str_skip_whitespace_char(const char *str);
kvo_bool_t zt_str_is_blank(const char *str);
size_t zt_str_prefix_len_non_whitespace(const char *str);
/* The first character for which fn is false; never beyond the terminator. */
char *zt_str_skip_ctype(const char *str, ctype_fn fn);
/* Cuts off the trailing run of characters for which fn is true; returns str. */
char *zt_str_drop_trailing_ctype(char *str, ctype_fn fn);
/* Lower-cases in place; returns str (NULL for NULL). */
char *zt_str_tolower(char *str);

/* strlen(prefix) when str begins with prefix, else 0 (also for an empty prefix). */
size_t zt_strlen_match_prefix(const char *str, const char *prefix);
size_t zt_strlen_match_prefix_case(const char *str, const char *prefix);
/* str behind prefix, or NULL when str does not begin with it (also for an empty prefix). */
char *zt_str_match_prefix(const char *str, const char *prefix);

#define ZT_MATCH_INDEX_NONE (-1)
#define ZT_MATCH_INDEX_MANY (-2)

/* Matches prefix against a NULL-terminated table: the index of an entry equal to it, else the
 * index of the one entry it is a proper prefix of, ZT_MATCH_INDEX_MANY when several are, or
 * ZT_MATCH_INDEX_NONE. */
int zt_match_prefix(const char *prefix, const char *const *strs);
int zt_match_prefix_case(const char *prefix, const char *const *strs);

typedef enum zt_string_to {
    ZT_STRING_TO__END = 0,  /* end of text */
    ZT_STRING_TO__EOL = 1,  /* an unescaped line feed */
    ZT_STRING_TO__SPACE = 2 /* unescaped whitespace */
} zt_string_to_t;

#define ZT_STRING_ESCAPE_MODE_BACKSLASH 1u
#define ZT_STRING_ESCAPE_MODE_SINGLE_QUOTE 2u
#define ZT_STRING_ESCAPE_MODE_DOUBLE_QUOTE 4u

typedef struct zt_string_opts {
    struct {
        kvo_bool_t flatten; /* drop escaping backslashes and quotes from the output */
        uint32_t modes;     /* ZT_STRING_ESCAPE_MODE_* bits */
    } escape;
    zt_string_to_t to;
} zt_string_opts_t;

typedef struct zt_string_length {
    size_t src; /* input characters consumed */
    size_t dst; /* output characters the full result needs, without the NUL */
} zt_string_length_t;

/* Copies src into dst (dstlen bytes; dst NULL measures only) interpreting escapes and quotes, up
 * to the stop character of opts->to, which is not consumed. Returns KVO_ERR_INVALIDDATA when the
 * copy ends inside a quote or behind an escaping backslash, else KVO_ERR_TRUNCATED when the
 * output did not fit (always when measuring), else KVO_SUCCESS. */
kvo_error_t zt_str_copy_escaped(char *dst, const char *src, size_t dstlen, const zt_string_opts_t *opts,
                                zt_string_length_t *lengths);

#ifdef __cplusplus
}
#endif

#endif
