/* Where the first whole JSON value of a text ends. The command server's replies carry no terminator,
 * so every test client of it (the command layer's tests and benchmark, the lab harness) splits what
 * it receives here. Header only: the command layer's unit tests do not link the lab harness. */
#ifndef TARVOD_TESTS_JSON_END_H
#define TARVOD_TESTS_JSON_END_H

#include <cstddef>
#include <string_view>

namespace tarvod_test {

/* The length of the first complete top-level JSON object or array of text, with strings and their
 * escapes skipped; 0 while it is incomplete. */
inline size_t json_end(std::string_view text)
{
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return 0;
}

} // namespace tarvod_test

#endif
