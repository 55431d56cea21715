// Text of the JSON replies: escaping of outside text and the one failure form.
#include "json_text.hpp"

#include <cstdio>

#include "fwstage_cgi.h"

namespace fwstage {

std::string json_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void reply_failure(std::string_view info)
{
    std::fprintf(cgiOut, "{\"reslut\":false,\"info\":\"%.*s\"}", static_cast<int>(info.size()), info.data());
}

} // namespace fwstage
