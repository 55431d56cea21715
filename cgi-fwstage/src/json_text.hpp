// Text of the JSON replies: escaping of outside text and the one failure form.
#pragma once

#include <string>
#include <string_view>

namespace fwstage {

// Escapes quotes, backslashes and control characters; other bytes pass unchanged.
std::string json_escape(std::string_view text);

// Writes {"reslut":false,"info":"<info>"} to the reply; info is placed as it stands, so outside
// text in it must be escaped by the caller.
void reply_failure(std::string_view info);

} // namespace fwstage
