// Text placed inside a JSON string of a reply.
#pragma once

#include <string>
#include <string_view>

namespace fwstage {

// Escapes quotes, backslashes and control characters; other bytes pass unchanged.
std::string json_escape(std::string_view text);

} // namespace fwstage
