// Media and format texts that come from commands and peers: media types, flow classes, status
// names, encryption schemes, video subtypes and ancillary formats.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tarvo_media.h"
#include "tarvo_media_status.h"
#include "tarvo_model_enums.h"

namespace {

// Passes one text through a row of string parsers and aborts through check when a result breaks a
// rule, such as a parsed status that prints as "?" or a position outside the text. Where a result
// is discarded, only a crash or a sanitizer report can fail the input.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *s = text.c_str();
    const char *end = s + text.size();

    const tarvo_media_type_t m = tarvo_media_type_from_string(s);
    check(tarvo_media_type_to_string(m) != nullptr);
    tarvo_flow_class_from_string(s);
    tarvo_encryption_scheme_from_string(s);
    tarvo_model_extstatus_from_string(s);
    tarvo_media_processing_status_from_string(s);
    tarvo_ancillary_flow_class_from_string(s);

    tarvo_rxstatus_t status = 0;
    if (tarvo_rxstatus_from_string(s, &status) == KVO_SUCCESS)
        check(std::strcmp(tarvo_rxstatus_to_string(status), "?") != 0);

    // Starts null so that a parser which never sets it fails the check below, even for text it
    // refuses.
    const char *next = nullptr;
    const uint32_t subtype = tarvo_video_subtype_parse_from_string(s, &next);
    check(next >= s && next <= end);
    check(subtype == 0 || tarvo_video_subtype_to_short_string(subtype) != nullptr);

    tarvo_ancillary_format_t f{};
    // Cleared again, or the position left by the subtype parse would pass for this parser's own.
    next = nullptr;
    tarvo_ancillary_format_from_string_prefix(s, &f, &next);
    check(next >= s && next <= end);
    char buf[16];
    tarvo_ancillary_format_to_string(&f, buf, sizeof buf);
    return 0;
}
