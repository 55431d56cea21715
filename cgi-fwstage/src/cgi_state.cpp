// CGI environment, shared helpers and the response headers.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cgi_internal.hpp"

extern "C" {
// After fwstage_load_environment these point into the environment or at one shared empty string:
// they are not null and must not be freed.
char *cgiServerSoftware;
char *cgiServerName;
char *cgiGatewayInterface;
char *cgiServerProtocol;
char *cgiServerPort;
char *cgiRequestMethod;
char *cgiPathInfo;
char *cgiPathTranslated;
char *cgiScriptName;
char *cgiQueryString;
char *cgiRemoteHost;
char *cgiRemoteAddr;
char *cgiAuthType;
char *cgiRemoteUser;
char *cgiRemoteIdent;
char *cgiAccept;
char *cgiUserAgent;
char *cgiReferrer;
char *cgiCookie;
// An own copy rather than a pointer into the environment, because extract_boundary cuts it at the
// first ';'.
char cgiContentType[FWSTAGE_CONTENT_TYPE_SIZE];
char cgiMultipartBoundary[FWSTAGE_CONTENT_TYPE_SIZE];
int32_t cgiContentLength;
FILE *cgiIn;
FILE *cgiOut;
int32_t cgiRestored;
// Both come from the query string through cgiParseURLInput and stay 0 when it does not name them.
int32_t cgiCurrentPack;
int32_t cgiTotalPack;
int32_t cgiHexValue[256];
}

namespace fwstage {

// Reads leading digits and ignores what follows: "12abc" gives 12, text without digits gives 0,
// and values out of range are clamped to the nearest limit.
int32_t parse_int(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // Stopping at the first value above 2147483648 keeps v far from overflowing 64 bits, yet
        // large enough to be clamped below. The bound itself passes, so "-2147483648" comes out
        // exact.
        if (v > static_cast<int64_t>(INT32_MAX) + 1)
            break;
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

namespace {

char *env_string(const char *name)
{
    // Static, so the pointer stays valid after the return; every unset variable shares it.
    static char empty[1] = "";
    char *v = std::getenv(name);
    return v ? v : empty;
}

void fill_hex_table()
{
    // Characters that are not hex digits keep 0, so unescape needs no error path for them.
    for (int i = 0; i < 256; ++i)
        cgiHexValue[i] = 0;
    for (int i = 0; i < 10; ++i)
        cgiHexValue['0' + i] = i;
    for (int i = 0; i < 6; ++i) {
        cgiHexValue['A' + i] = 10 + i;
        cgiHexValue['a' + i] = 10 + i;
    }
}

// A blank ends the name, so "boundary =x" leaves header_next_param at the blank instead of '=' and
// ends the parameter list.
bool param_name_char(unsigned char c)
{
    return c != '=' && c != ';' && c != ' ' && c != '\t';
}

// Cuts cgiContentType to its main value and takes the boundary parameter (RFC 2046: a token or a
// quoted string, anywhere among the parameters).
void extract_boundary()
{
    cgiMultipartBoundary[0] = '\0';
    kvo_cursor_t c;
    kvo_cursor_init(&c, cgiContentType, std::strlen(cgiContentType));
    const char *semicolon = std::strchr(cgiContentType, ';');
    static const ParamSyntax kSyntax{param_name_char, " \t", true, FWSTAGE_CONTENT_TYPE_SIZE - 1};
    try {
        header_main_value(&c);
        std::string name, value;
        while (header_next_param(&c, kSyntax, name, value)) {
            // The first boundary parameter wins. If the list ends before one is found,
            // cgiMultipartBoundary stays empty.
            if (cgiStrEqNc(name.c_str(), "boundary")) {
                std::memcpy(cgiMultipartBoundary, value.data(), value.size()); // capped below the size
                cgiMultipartBoundary[value.size()] = '\0';
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        cgiMultipartBoundary[0] = '\0';
    }
    // The cut comes last because the cursor reads from this same buffer; cutting earlier would put
    // a zero byte in its path.
    if (semicolon)
        cgiContentType[semicolon - cgiContentType] = '\0';
}

} // namespace
} // namespace fwstage

// Must run before any parsing: unescape depends on the hex table, and the parsers read the
// strings, length and streams set here. It also resets the per-request counters and the entry
// list.
extern "C" void fwstage_load_environment(void)
{
    using fwstage::env_string;
    fwstage::fill_hex_table();
    cgiServerSoftware = env_string("SERVER_SOFTWARE");
    cgiServerName = env_string("SERVER_NAME");
    cgiGatewayInterface = env_string("GATEWAY_INTERFACE");
    cgiServerProtocol = env_string("SERVER_PROTOCOL");
    cgiServerPort = env_string("SERVER_PORT");
    cgiRequestMethod = env_string("REQUEST_METHOD");
    cgiPathInfo = env_string("PATH_INFO");
    cgiPathTranslated = env_string("PATH_TRANSLATED");
    cgiScriptName = env_string("SCRIPT_NAME");
    cgiQueryString = env_string("QUERY_STRING");
    cgiRemoteHost = env_string("REMOTE_HOST");
    cgiRemoteAddr = env_string("REMOTE_ADDR");
    cgiAuthType = env_string("AUTH_TYPE");
    cgiRemoteUser = env_string("REMOTE_USER");
    cgiRemoteIdent = env_string("REMOTE_IDENT");
    const char *ct = env_string("CONTENT_TYPE");
    // strncpy writes no terminator when the source fills the space, hence the explicit one below.
    // A longer header is truncated before its boundary is looked for.
    std::strncpy(cgiContentType, ct, sizeof cgiContentType - 1);
    cgiContentType[sizeof cgiContentType - 1] = '\0';
    fwstage::extract_boundary();
    // A negative or unparsable length counts as an empty body.
    int32_t length = fwstage::parse_int(env_string("CONTENT_LENGTH"));
    // A length too large for 32 bits arrives clamped to INT32_MAX, so it stays large instead of
    // wrapping to a negative number and counting as empty.
    cgiContentLength = length < 0 ? 0 : length;
    cgiAccept = env_string("HTTP_ACCEPT");
    cgiUserAgent = env_string("HTTP_USER_AGENT");
    cgiReferrer = env_string("HTTP_REFERER");
    cgiCookie = env_string("HTTP_COOKIE");
    cgiFormEntryFirst = nullptr;
    cgiIn = stdin;
    cgiOut = stdout;
    cgiRestored = 0;
    cgiCurrentPack = 0;
    cgiTotalPack = 0;
}

// Returns 1 for equal and 0 otherwise, the reverse of strcmp. Both strings must end together, so a
// mere prefix does not match.
extern "C" int cgiStrEqNc(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (std::tolower(ca) != std::tolower(cb))
            return 0;
        if (ca == '\0')
            return 1;
    }
}

// The prefix is tested for its end first, so an empty prefix matches any string. When s is the
// shorter one, its terminator differs from the prefix character and stops the loop before a read
// past the end.
extern "C" int cgiStrBeginsNc(const char *s, const char *prefix)
{
    for (;; ++s, ++prefix) {
        if (*prefix == '\0')
            return 1;
        unsigned char cs = static_cast<unsigned char>(*s), cp = static_cast<unsigned char>(*prefix);
        if (std::tolower(cs) != std::tolower(cp))
            return 0;
    }
}

extern "C" const char *cgiFirstNonspaceChar(const char *s)
{
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n')
        ++s;
    return s;
}

// The empty line written here closes the header block, so anything printed afterwards belongs to
// the body. The status and location variants below do the same.
extern "C" void cgiHeaderContentType(const char *type)
{
    std::fprintf(cgiOut, "Content-type: %s\r\n\r\n", type);
}

extern "C" void cgiHeaderStatus(int32_t status, const char *message)
{
    std::fprintf(cgiOut, "Status: %d %s\r\n\r\n", static_cast<int>(status), message);
}

extern "C" void cgiHeaderLocation(const char *url)
{
    std::fprintf(cgiOut, "Location: %s\r\n\r\n", url);
}
