// HTML-escaped output of text and attribute values.
#include <cstring>

#include "cgi_internal.hpp"

namespace {

// Writes text to cgiOut byte by byte, replacing less-than, greater-than and ampersand with
// entities. The cgiValue functions set quote and so replace double quotes too; single quotes pass
// unchanged, so attribute values belong between double quotes. The Data variants go by length and
// pass zero bytes through, the others stop at the terminator, and the first failed write ends the
// output with cgiFormIO.
cgiFormResultType escape(const char *data, int32_t len, bool quote)
{
    for (int32_t i = 0; i < len; ++i) {
        char c = data[i];
        int r;
        if (c == '<')
            r = std::fputs("&lt;", cgiOut);
        else if (c == '>')
            r = std::fputs("&gt;", cgiOut);
        else if (c == '&')
            r = std::fputs("&amp;", cgiOut);
        else if (quote && c == '"')
            r = std::fputs("&#34;", cgiOut);
        else
            r = std::fputc(c, cgiOut);
        if (r == EOF)
            return cgiFormIO;
    }
    return cgiFormSuccess;
}

} // namespace

extern "C" cgiFormResultType cgiHtmlEscapeData(const char *data, int32_t len)
{
    return escape(data, len, false);
}

extern "C" cgiFormResultType cgiHtmlEscape(const char *s)
{
    return escape(s, static_cast<int32_t>(std::strlen(s)), false);
}

extern "C" cgiFormResultType cgiValueEscapeData(const char *data, int32_t len)
{
    return escape(data, len, true);
}

extern "C" cgiFormResultType cgiValueEscape(const char *s)
{
    return escape(s, static_cast<int32_t>(std::strlen(s)), true);
}
