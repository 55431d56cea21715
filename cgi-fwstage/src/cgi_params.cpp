// Parameters of header values (Content-Type, Content-Disposition) through the bounded cursor.
#include <cstring>

#include "cgi_internal.hpp"

namespace fwstage {
namespace {

// On false, b keeps its old value, so the callers' loops test b only after a true result.
bool peek(const kvo_cursor_t *c, unsigned char *b)
{
    uint8_t v;
    if (!kvo_cursor_peek_u8(c, &v))
        return false;
    *b = v;
    return true;
}

void skip_blanks(kvo_cursor_t *c)
{
    unsigned char b;
    while (peek(c, &b) && (b == ' ' || b == '\t'))
        kvo_cursor_skip(c, 1);
}

// Moves c past the next ';', or to the end when there is none.
void skip_past_semicolon(kvo_cursor_t *c)
{
    unsigned char b;
    while (peek(c, &b)) {
        kvo_cursor_skip(c, 1);
        if (b == ';')
            return;
    }
}

void append_capped(std::string &out, unsigned char b, size_t cap)
{
    if (out.size() < cap)
        out.push_back(static_cast<char>(b));
}

} // namespace

// Takes the text before the first ';' as it stands, trailing blanks included. For "form-data;
// name=x" it returns "form-data" and leaves the cursor where header_next_param can start.
std::string header_main_value(kvo_cursor_t *c)
{
    std::string main;
    unsigned char b;
    while (peek(c, &b) && b != ';') {
        main.push_back(static_cast<char>(b));
        kvo_cursor_skip(c, 1);
    }
    kvo_cursor_skip(c, 1);
    return main;
}

// Reads one name=value pair per call, for use in a loop until false. A word without '=' directly
// after it also returns false, so it ends the list just as the end of the header does.
bool header_next_param(kvo_cursor_t *c, const ParamSyntax &syntax, std::string &name, std::string &value)
{
    name.clear();
    value.clear();
    skip_blanks(c);
    unsigned char b;
    while (peek(c, &b) && syntax.nameChar(b)) {
        name.push_back(static_cast<char>(b));
        kvo_cursor_skip(c, 1);
    }
    if (!peek(c, &b) || b != '=')
        return false;
    kvo_cursor_skip(c, 1);
    if (peek(c, &b) && b == '"') {
        kvo_cursor_skip(c, 1);
        uint8_t q;
        while (kvo_cursor_fetch_u8(c, &q) && q != '"') {
            // The byte after a backslash is stored without being compared with the closing quote,
            // so \" puts a quote into the value.
            if (q == '\\' && syntax.quotedPairs && !kvo_cursor_fetch_u8(c, &q))
                break;
            append_capped(value, q, syntax.maxValue);
        }
    } else {
        // strchr also matches the terminating NUL of valueStops, so a zero byte is let through
        // before that call.
        while (peek(c, &b) && b != ';' && (b == '\0' || !std::strchr(syntax.valueStops, b))) {
            append_capped(value, b, syntax.maxValue);
            kvo_cursor_skip(c, 1);
        }
    }
    skip_past_semicolon(c);
    return true;
}

} // namespace fwstage
