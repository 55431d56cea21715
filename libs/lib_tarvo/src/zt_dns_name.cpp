// Comparison of DNS names in text form.
#include "zt_dns_name.h"

#include <cstring>

namespace {

// Compares DNS names in text form without regard to ASCII case. zt_dns_labels_cmp walks both names
// in step with two Cursor objects, each of which must read before it advances, because the step
// width depends on whether an escape was found. That walk understands backslash escapes, while
// zt_cmp_dns_suffix compares raw characters backwards from the ends.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// One character of a name: the character itself, whether it was escaped, and whether it is an
// unescaped separator or the end of the text.
struct Cursor {
    const char *p;
    char c = 0;
    bool escaped = false;
    bool end_of_label = false;

    void read()
    {
        escaped = false;
        c = *p;
        // A backslash that is the last character counts as itself, so advance cannot step over the
        // terminator.
        if (c == '\\' && p[1] != '\0') {
            escaped = true;
            c = p[1];
        }
        end_of_label = !escaped && (c == '\0' || c == '.');
    }
    void advance() { p += escaped ? 2 : 1; }
};

} // namespace

extern "C" {

zt_dns_name_cmp_t zt_dns_labels_cmp(const char *n1, const char *n2, unsigned n)
{
    if (!n1 || !n2)
        return ZT_DNS_NAME_ERROR;
    if (n == 0)
        return ZT_DNS_NAME_EQUAL;
    // Starts at EQUAL and can only drop to MATCH, so one case or escape difference marks the whole
    // result.
    zt_dns_name_cmp_t result = ZT_DNS_NAME_EQUAL;
    Cursor a{n1};
    Cursor b{n2};
    for (unsigned labels = 0;;) {
        for (;;) {
            a.read();
            b.read();
            if (a.end_of_label || b.end_of_label)
                break;
            if (a.c != b.c) {
                if (lower(a.c) != lower(b.c))
                    return ZT_DNS_NAME_NOMATCH;
                result = ZT_DNS_NAME_MATCH;
            } else if (a.escaped != b.escaped) {
                // "\x" and "x" name the same label but are not the same bytes.
                result = ZT_DNS_NAME_MATCH;
            }
            a.advance();
            b.advance();
        }
        if (!a.end_of_label || !b.end_of_label)
            return ZT_DNS_NAME_NOMATCH;
        // Tested before the separators are compared: with n = 1, "a.x" and "a" are equal.
        if (++labels == n)
            return result;
        // One name ends where the other has a dot, so "a" and "a." do not match here.
        if (a.c != b.c)
            return ZT_DNS_NAME_NOMATCH;
        if (a.c == '\0')
            return result;
        a.advance();
        b.advance();
    }
}

zt_dns_name_cmp_t zt_dns_names_cmp(const char *n1, const char *n2)
{
    return zt_dns_labels_cmp(n1, n2, 255);
}

int zt_cmp_dns_suffix(const char *name, const char *domain)
{
    if (!name || !domain || name[0] == '\0' || name[0] == '.' || domain[0] == '\0')
        return 1;
    if (domain[0] == '.') {
        ++domain;
        if (domain[0] == '.')
            return -2;
    }
    size_t nlen = std::strlen(name);
    size_t dlen = std::strlen(domain);
    if (nlen > 0 && name[nlen - 1] == '.') {
        --nlen;
        if (nlen > 0 && name[nlen - 1] == '.')
            return 1;
    }
    if (dlen > 0 && domain[dlen - 1] == '.') {
        --dlen;
        if (dlen > 0 && domain[dlen - 1] == '.')
            return -2;
    }
    while (dlen > 0 && nlen > 0 && lower(name[nlen - 1]) == lower(domain[dlen - 1])) {
        --nlen;
        --dlen;
    }
    // The suffix must begin at a label boundary: for "local", "host.local" leaves a dot in front
    // and matches, while "notlocal" leaves a 't' and gives 0.
    return dlen == 0 && (nlen == 0 || name[nlen - 1] == '.') ? 1 : 0;
}

int zt_islocal(const char *name)
{
    return zt_cmp_dns_suffix(name, "local") > 0;
}

} // extern "C"
