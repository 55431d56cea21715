// Fixed paths of the staging area shared with the update program.
#pragma once

namespace fwstage {

inline constexpr const char *kFwDir = "/tmp/fw9416";
inline constexpr const char *kPackDir = "/tmp/tmpfile";
inline constexpr const char *kFinishMarker = "/tmp/fw9416/finish";
inline constexpr const char *kSuffixMarker = "/tmp/.WQ7719";
inline constexpr const char *kSuffix = "-WQ7719";

} // namespace fwstage
