// Form parser of fwstage: the first byte picks the query-string pass, the URL-encoded parser, the
// multipart parser (the first line is the boundary and the rest the body) or the content type
// with its parameters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fwstage_cgi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static bool loaded = false;
    if (!loaded) {
        fwstage_load_environment();
        loaded = true;
    }
    const char *text = reinterpret_cast<const char *>(data + 1);
    auto len = static_cast<int32_t>(size - 1);
    switch (data[0] % 4) {
    case 3: {
        std::string type(text, strnlen(text, static_cast<size_t>(len)));
        setenv("CONTENT_TYPE", type.c_str(), 1);
        fwstage_load_environment();
        if (std::strchr(cgiContentType, ';') ||
            std::strlen(cgiMultipartBoundary) >= sizeof cgiMultipartBoundary)
            __builtin_trap();
        unsetenv("CONTENT_TYPE");
        break;
    }
    case 0:
        cgiParseURLInput(text, len);
        break;
    case 1:
        cgiParseFormInput(text, len);
        break;
    default: {
        std::string input(text, static_cast<size_t>(len));
        size_t nl = input.find('\n');
        std::string boundary = input.substr(0, nl == std::string::npos ? input.size() : nl);
        std::string body = nl == std::string::npos ? "" : input.substr(nl + 1);
        std::snprintf(cgiMultipartBoundary, sizeof cgiMultipartBoundary, "%s", boundary.c_str());
        FILE *in = fmemopen(body.data(), body.size() + 1, "rb");
        if (!in)
            return 0;
        cgiIn = in;
        cgiContentLength = static_cast<int32_t>(body.size());
        cgiParsePostMultipartInput();
        std::fclose(in);
        cgiIn = stdin;
        break;
    }
    }
    // The accessors the upload flow uses, over whatever was parsed.
    char name[1024];
    cgiFormFileName("file", name, sizeof name);
    cgiFilePtr file = nullptr;
    if (cgiFormFileOpen("file", &file) == cgiFormSuccess)
        cgiFormFileClose(file);
    char value[64];
    for (cgiFormEntry *e = cgiFormEntryFirst; e; e = e->next)
        cgiFormString(e->attr, value, sizeof value);
    cgiFreeResources();
    return 0;
}
