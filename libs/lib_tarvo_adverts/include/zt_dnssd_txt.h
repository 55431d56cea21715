/* DNS-SD TXT data as name=value pairs: one pair at a time through a cursor, or a whole array at
 * once, and plain string arrays packed into TXT data.
 *
 * TXT data is a sequence of strings, each one length byte and that many bytes. TXT data written
 * here always ends with one zero byte (an empty string), counted in the lengths returned. A pair
 * packs to name "=" value, or to the bare name when it has no value; that never exceeds
 * ZT_DNSSD_TXT_NVPAIR_MAXLEN bytes. */
#ifndef ZT_DNSSD_TXT_H
#define ZT_DNSSD_TXT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZT_DNSSD_TXT_NVPAIR_MAXLEN 255

/* Results: 0 or a length on success. */
#define ZT_DNSSD_TXT_DATA_TOO_LONG (-1) /* no room, too long, or too many strings */
#define ZT_DNSSD_TXT_BAD_PARAM (-2)     /* null or invalid argument */
#define ZT_DNSSD_TXT_BAD_DATA (-3)      /* a string runs past the end of the data */
#define ZT_DNSSD_TXT_BAD_NAME (-4)      /* the pair has no name */

/* The name, NUL-terminated, followed (when there is a value) by the value bytes at offset
 * `value`. Values set or unpacked here are NUL-terminated as well (the terminator is not counted
 * in val_len). A pair refused by an init is left empty: no name, no value. */
typedef struct zt_dnssd_txt_nvpair {
    char name[ZT_DNSSD_TXT_NVPAIR_MAXLEN + 1];
    unsigned value; /* offset of the value in name (name length + 1), 0 without value */
    size_t val_len;
} zt_dnssd_txt_nvpair_t;

/* Cursor over TXT data, for reading (zt_dnssd_txt_nvpair_unpack_next) or, over a writable
 * buffer, for appending (zt_dnssd_txt_nvpair_pack_next). */
typedef struct zt_dnssd_txt_nvpair_pack {
    void *txt_void; /* start of the TXT data */
    uint8_t *curr;  /* next string */
    size_t txtlen;  /* total length */
    size_t currlen; /* bytes left from curr */
} zt_dnssd_txt_nvpair_pack_t;

/* Null or empty name: the empty pair, 0. The name is stored in lower case; one that contains
 * "=" or a character that is not printable gives BAD_PARAM, more than 255 characters or a packed
 * form (name "=" value) above 255 bytes gives DATA_TOO_LONG. A null value: no value; a zero
 * length: the empty value ("name="). */
int zt_dnssd_txt_nvpair_init(zt_dnssd_txt_nvpair_t *pair, const char *name, const void *value,
                             size_t val_len);
int zt_dnssd_txt_nvpair_init_str(zt_dnssd_txt_nvpair_t *pair, const char *name, const char *value);
int zt_dnssd_txt_nvpair_init_str_num(zt_dnssd_txt_nvpair_t *pair, const char *name, long value,
                                     unsigned base);

/* Null value removes the value. BAD_NAME for a pair without name; DATA_TOO_LONG (pair unchanged)
 * when name "=" value would exceed 255 bytes. */
int zt_dnssd_txt_nvpair_set_value(zt_dnssd_txt_nvpair_t *pair, const void *value, size_t val_len);
int zt_dnssd_txt_nvpair_set_value_str(zt_dnssd_txt_nvpair_t *pair, const char *value);
/* Base 10 ("%ld") or 16 ("0x%lx"), any other base BAD_PARAM; the name may be at most 233
 * characters (room for 21 characters of value), else DATA_TOO_LONG. */
int zt_dnssd_txt_nvpair_set_value_str_num(zt_dnssd_txt_nvpair_t *pair, long value, unsigned base);

const char *zt_dnssd_txt_nvpair_name(const zt_dnssd_txt_nvpair_t *p);
/* NULL when the pair has no value; *len (optional) receives its length. */
const void *zt_dnssd_txt_nvpair_value(const zt_dnssd_txt_nvpair_t *p, size_t *len);
size_t zt_dnssd_txt_nvpair_value_len(const zt_dnssd_txt_nvpair_t *p);
/* The value as strtol base 0 reads it (clamped to int), 0 without a value. */
int zt_dnssd_txt_nvpair_value_int(const zt_dnssd_txt_nvpair_t *p);
/* The name equals name byte for byte. */
kvo_bool_t zt_dnssd_txt_nvpair_has_name(const zt_dnssd_txt_nvpair_t *p, const char *name);
/* Packed length (name "=" value, or the name); 0 for NULL. */
size_t zt_dnssd_txt_nvpair_len(const zt_dnssd_txt_nvpair_t *p);

/* One string's content without its length byte; returns its length. BAD_PARAM for a null or
 * empty buffer or a malformed pair, 0 for a null pair, DATA_TOO_LONG when it exceeds buf_len. */
int zt_dnssd_txt_nvpair_pack_one(const zt_dnssd_txt_nvpair_t *pair, void *buf, size_t buf_len);
/* The whole array and the final zero byte; returns the total length, which is
 * zt_dnssd_txt_nvpair_packlen. A pair that does not fit (with its length byte and the final zero
 * byte) gives DATA_TOO_LONG; the data written so far is then terminated. */
int zt_dnssd_txt_nvpair_pack(const zt_dnssd_txt_nvpair_t *pairs, unsigned n, void *rdata, size_t rd_maxlen);
size_t zt_dnssd_txt_nvpair_packlen(const zt_dnssd_txt_nvpair_t *pairs, unsigned n);
/* Appends one string at the cursor and keeps a zero byte behind it, so the data written so far
 * (curr - txt_void + 1 bytes) is always complete TXT data. The string, its length byte and that
 * zero byte must fit in currlen, else DATA_TOO_LONG. Returns the pack_one result; the cursor
 * moves only for a positive length. */
int zt_dnssd_txt_nvpair_pack_next(zt_dnssd_txt_nvpair_pack_t *pack, const zt_dnssd_txt_nvpair_t *pair);
/* The packed form as a NUL-terminated string: at most str_len - 1 characters, else
 * DATA_TOO_LONG. Returns its length. */
int zt_dnssd_txt_nvpair_to_str(const zt_dnssd_txt_nvpair_t *pair, char *str, size_t str_len);
/* Plain strings (null entries skipped); returns the length with the final zero byte (1 for an
 * empty array). A null array writes one zero byte and returns 0. A string above 255 bytes, or
 * one that does not fit with its length byte and the final zero byte, gives -1 with the data
 * written so far terminated. */
ssize_t zt_dnssd_txt_pack(const char **strs, unsigned n, char *rdata, size_t rd_maxlen);

void zt_dnssd_txt_nvpair_unpack_init(zt_dnssd_txt_nvpair_pack_t *pack, const void *txt, size_t len);
/* Reads the string at the cursor into pair: its length, 0 at the end (no bytes left, or an
 * empty string), BAD_DATA when it runs past the data. The first "=" splits name and value;
 * names are taken as they are. */
int zt_dnssd_txt_nvpair_unpack_next(zt_dnssd_txt_nvpair_pack_t *pack, zt_dnssd_txt_nvpair_t *pair);
/* Every non-empty string into consecutive pairs; the number of pairs, BAD_DATA for a string
 * running past txtlen, DATA_TOO_LONG for more than npairs strings. */
int zt_dnssd_txt_unpack(zt_dnssd_txt_nvpair_t *pairs, unsigned npairs, const void *txt, size_t txtlen);
int zt_dnssd_txt_count_pairs(const void *txt, size_t txtlen);

#ifdef __cplusplus
}
#endif

#endif
