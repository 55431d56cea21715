/* Reader of SDP session descriptions of AES67 audio streams into tarvo_sdp_descriptor_t.
 *
 * Narrow on purpose: audio-only RTP/AVP sessions with IPv4 addresses, at most two media
 * descriptions joined by a=group:DUP, and the attributes for format, packet time, PTP reference
 * clock and media clock offset. Lines the reader does not support are skipped (a media
 * description it does not support with all its lines); malformed lines refuse the whole text.
 * Every line, the last one included, must end in CR, LF or CR LF.
 *
 * Errors: kvo_error_t (KVO_ERR_INVALIDDATA for a refused text, KVO_ERR_DONE at the end of the
 * lines), no logging. */
#ifndef SDP_READER_H
#define SDP_READER_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "tarvo_sdp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parses len bytes of text (line ends are overwritten with NUL bytes) into sdp, which is zeroed
 * first. KVO_SUCCESS; KVO_ERR_INVALIDDATA for malformed text; KVO_ERR_NOTSUPPORTED for a
 * version other than 0. On failure sdp holds a partial result that must not be used. */
kvo_error_t sdp_descriptor_read(tarvo_sdp_descriptor_t *sdp, char *text, size_t len);

/* Line splitter. */
typedef struct sdp_parse_context {
    char *buf;
    size_t len;
    size_t curr;   /* offset of the next line */
    unsigned line; /* lines read */
} sdp_parse_context_t;

typedef struct sdp_parse_entry {
    char *line;  /* at its type letter */
    char *value; /* behind the '=', NUL-terminated */
    char key;    /* the type letter */
    size_t val_len;
} sdp_parse_entry_t;

void sdp_parse_init(sdp_parse_context_t *ctx, char *buf, size_t len);
/* KVO_ERR_DONE at the end of the text; KVO_ERR_INVALIDDATA for a line that is not
 * "<letter>=..." or has no line end. */
kvo_error_t sdp_parse_next_line(sdp_parse_context_t *ctx, sdp_parse_entry_t *entry);

/* An SDP text together with its parsed descriptor. The text is a private copy, not terminated,
 * with its line ends overwritten by the parse; it is kept so that two announcements can be
 * compared byte for byte. */
typedef struct sdp_parsed_buffer {
    char *descriptor;
    uint32_t descriptor_len;
    tarvo_sdp_descriptor_t parsed;
} sdp_parsed_buffer_t;

/* Copies and parses len bytes of text (no terminator needed). KVO_ERR_INVALIDPARAMETER for
 * NULL out or text or len 0, KVO_ERR_NOMEMORY, or the parser's code (nothing allocated). */
kvo_error_t sdp_parsed_buffer__new(const char *text, size_t len, sdp_parsed_buffer_t **out);
/* NULL for NULL. */
const tarvo_sdp_descriptor_t *sdp_parsed_buffer__get(const sdp_parsed_buffer_t *buf);
/* 0 when both texts have the same length and bytes; only equality is meaningful. */
int sdp_parsed_buffer__compare(const sdp_parsed_buffer_t *a, const sdp_parsed_buffer_t *b);
void sdp_parsed_buffer__delete(sdp_parsed_buffer_t *buf);

/* Decimal digits only, the whole text, at most limit. True and *value stored, else false. */
kvo_bool_t read_with_limit(const char *text, uint32_t *value, uint32_t limit);
kvo_bool_t read_u64(const char *text, uint64_t *value);

#define TOKENISE_MAX_TERMS 10
#define TOKENISE_LINEBUF_LEN 128

typedef struct tokenise {
    char linebuf[TOKENISE_LINEBUF_LEN];
    char *terms[TOKENISE_MAX_TERMS];
    unsigned num_terms;
} tokenise_t;

/* Splits a copy of term at every sep: KVO_ERR_TRUNCATED for 128 characters or more, or text
 * left after the tenth term. An empty term gives no terms. */
kvo_error_t tokenise_term(tokenise_t *out, const char *term, char sep);
/* line must begin with prefix (else KVO_ERR_INVALIDDATA); the rest is split into whitespace
 * separated words: KVO_ERR_TRUNCATED for more than 127 characters or more than 10 words;
 * KVO_ERR_INVALIDDATA when expected is non-zero and the word count differs. */
kvo_error_t tokenise_line(tokenise_t *out, const char *line, const char *prefix, unsigned expected);

#ifdef __cplusplus
}
#endif

#endif
