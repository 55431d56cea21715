// Splitting DNS names in text form into labels, with backslash escapes.
#include "kvo_string_dns.h"

extern "C" {

char *kvo_dns_name_find_separator(const char *name)
{
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p == '\\') {
            // A trailing backslash escapes nothing: never step over the terminator.
            if (p[1] == '\0') {
                break;
            }
            ++p;
        } else if (*p == '.') {
            return const_cast<char *>(p);
        }
    }
    return nullptr;
}

char *kvo_dns_name_first_label(char *name, char **tail)
{
    char *sep = kvo_dns_name_find_separator(name);
    if (sep != nullptr) {
        *sep = '\0';
    }
    if (tail != nullptr) {
        *tail = sep != nullptr ? sep + 1 : nullptr;
    }
    return name;
}

} // extern "C"
