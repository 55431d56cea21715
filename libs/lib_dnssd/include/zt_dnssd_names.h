/* DNS names between wire labels and text ("." between labels, "\" escaping the next character),
 * reverse-lookup names and service instance names. The name comparisons are in zt_dns_name.h. */
#ifndef ZT_DNSSD_NAMES_H
#define ZT_DNSSD_NAMES_H

#include <stddef.h>

#include "kvo_error.h"
#include "kvo_sockaddr.h"
#include "zt_dns_name.h"

#ifdef __cplusplus
extern "C" {
#endif

enum zt_dns_rdata_error {
    ZT_DNS_RDATA_BAD_FORMAT = -1, /* "bad format" */
    ZT_DNS_RDATA_TOO_LONG = -2,   /* "name too long" */
    ZT_DNS_RDATA_HAS_PTR = -3,    /* "name contains pointer" */
    ZT_DNS_RDATA_BAD_NAME = -4    /* "name or name length is invalid" */
};

/* The text of a label conversion error, "unknown error code" for any other value. */
const char *zt_dns_rdata_error_string(int err);

/* Wire labels to text, each label followed by "." (so with a trailing dot). Returns the text
 * length, 0 for empty data, or a zt_dns_rdata_error. name always ends up NUL-terminated (holding
 * what was converted before an error) when name_len is positive. */
int zt_dns_rdata_to_name(const void *rdata, int rdlen, char *name, int name_len);

/* Characters up to the first unescaped "." or the end, escapes counted; 0 when the text ends
 * right after a "\". */
size_t zt_dns_name_first_label_len(const char *n);
/* Number of "." characters. */
int zt_count_dots(const char *name);

/* Reverse-lookup name of the first (prefixlen + 7) / 8 address bytes (all 4 for a negative
 * prefix length) into buf of buflen bytes, e.g. "1.168.192.in-addr.arpa". Only KVO_AF_INET;
 * NULL for another family, a prefix above 32 or a buffer too small. */
char *zt_format_reverse_addr(kvo_af_t af, const void *addr, int prefixlen, char *buf, size_t buflen);
char *zt_format_reverse_addr_in(const void *addr, int prefixlen, char *buf, size_t buflen);

/* Appends the labels of a text name after the labels already in rdata (a zero label ends them)
 * and returns the new length before the end mark, which is written after them. max_labels is not
 * used. */
int zt_dnsutil_rdata_add_labels(void *rdata, size_t rdlen, const char *labels, unsigned max_labels);

/* Diagnostic print of TXT strings to standard output. Returns the number of strings printed. */
int zt_dnsutil_rdata_dump_txt(const void *rdata, int rdlen);

/* The escaped service instance name "<device_name>.<service>.<domain>." into full_name of len
 * bytes; KVO_ERR_INVALIDPARAMETER for missing parts, a name the library refuses or one that does
 * not fit. */
kvo_error_t zt_construct_full_name(char *full_name, size_t len, const char *device_name, const char *service,
                                   const char *domain);

#ifdef __cplusplus
}
#endif

#endif
