/* Comparison of DNS names in text form: labels separated by ".", "\" making the next character
 * literal. Plain text helpers; they need no DNS-SD library. */
#ifndef ZT_DNS_NAME_H
#define ZT_DNS_NAME_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum zt_dns_name_cmp {
    ZT_DNS_NAME_ERROR = -1,
    ZT_DNS_NAME_NOMATCH = 0,
    ZT_DNS_NAME_MATCH = 1, /* the same name, spelled differently (letter case or escapes) */
    ZT_DNS_NAME_EQUAL = 2  /* the same bytes */
} zt_dns_name_cmp_t;

/* Compares the first n labels of two names; NULL names give ZT_DNS_NAME_ERROR, n 0 gives
 * ZT_DNS_NAME_EQUAL. A trailing dot makes a name differ from the same name without it. */
zt_dns_name_cmp_t zt_dns_labels_cmp(const char *n1, const char *n2, unsigned n);
/* zt_dns_labels_cmp over the first 255 labels. */
zt_dns_name_cmp_t zt_dns_names_cmp(const char *n1, const char *n2);

/* Whether `name` lies in `domain`, case ignored: 1 when it does (and at once for an empty name,
 * a name beginning with ".", or an empty domain), 0 when it does not, -2 for a domain with two
 * leading or two trailing dots. */
int zt_cmp_dns_suffix(const char *name, const char *domain);
/* True when the name lies in the domain "local". */
int zt_islocal(const char *name);

#ifdef __cplusplus
}
#endif

#endif
