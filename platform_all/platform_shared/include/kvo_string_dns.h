/* Splitting DNS names in text form into labels. A backslash escapes exactly the next character,
 * so "a\.b" is one label and "a\\.b" two. */
#ifndef KVO_STRING_DNS_H
#define KVO_STRING_DNS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The first '.' not escaped by a backslash, or NULL. */
char *kvo_dns_name_find_separator(const char *name);

/* Cuts name at its first separator (overwritten with NUL); tail (optional) receives the text
 * behind it, or NULL for a single label. Returns name. */
char *kvo_dns_name_first_label(char *name, char **tail);

#ifdef __cplusplus
}
#endif

#endif
