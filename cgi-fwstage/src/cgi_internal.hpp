// Shared pieces of the request layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fwstage_cgi.h"
#include "kvo_cursor.h"

namespace fwstage {

// atoi without undefined behaviour: leading blanks, optional sign, digits; clamps to int32_t.
int32_t parse_int(std::string_view text);

// Appends an entry to the form list; false when memory runs out (nothing appended).
bool append_entry(std::string_view attr, std::string_view value, int32_t valueLength,
                  std::string_view fileName, std::string_view contentType, std::string_view tfileName);

// Undoes %XX and '+' escapes of a query or form-encoded text.
std::string unescape(std::string_view text);

// Creates a private (0600) temporary form file and opens it for writing; null on failure. The
// file stays locked until cgiFreeResources, which tells other requests that it is in use.
FILE *create_temp_file(std::string &path);

// Keeps fd (holding the lock of a temporary form file) open until cgiFreeResources; false, with
// fd closed, when memory runs out.
bool hold_spool_lock(int fd);

// Parameters of a header value ("main; name=value; name=\"quoted value\""), read through the
// bounded cursor. A parameter name ends at '=' and a value that is not quoted at one of
// valueStops (';' always ends it); a quoted value runs to the closing quote, with backslash
// escapes when quotedPairs is set (RFC 2045 quoted-string). Values are cut to maxValue bytes.
struct ParamSyntax {
    bool (*nameChar)(unsigned char c);
    const char *valueStops;
    bool quotedPairs;
    size_t maxValue;
};

// Positions c on the first parameter: past the main value and its ';'. Returns the main value.
std::string header_main_value(kvo_cursor_t *c);
// Reads the next parameter and moves c past the ';' that ends it. False at the end of the
// text or where no "name=" follows (the rest is then ignored).
bool header_next_param(kvo_cursor_t *c, const ParamSyntax &syntax, std::string &name, std::string &value);

// Directory holding the temporary form files, and their name prefix.
inline constexpr const char *kTempDir = "/tmp";
inline constexpr const char *kTempPrefix = "cgicfw";
// An unlocked temporary form file this much older is left from a request that died.
inline constexpr int kStaleTempSeconds = 60;

} // namespace fwstage
