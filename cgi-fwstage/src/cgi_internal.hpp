// Shared pieces of the request layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fwstage_cgi.h"

namespace fwstage {

// atoi without undefined behaviour: leading blanks, optional sign, digits; clamps to int32_t.
int32_t parse_int(std::string_view text);

// Appends an entry to the form list; false when memory runs out (nothing appended).
bool append_entry(std::string_view attr, std::string_view value, int32_t valueLength,
                  std::string_view fileName, std::string_view contentType,
                  std::string_view tfileName);

// Undoes %XX and '+' escapes of a query or form-encoded text.
std::string unescape(std::string_view text);

// Creates a private (0600) temporary form file and opens it for writing; null on failure.
FILE *create_temp_file(std::string &path);

// Directory holding the temporary form files, and their name prefix.
inline constexpr const char *kTempDir = "/tmp";
inline constexpr const char *kTempPrefix = "cgicfw";

}  // namespace fwstage
