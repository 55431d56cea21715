// The shared utilities' word, number and range parser and the domain options over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zapi_utils.h"

namespace {

// One text goes through the range, number, word and domain option parsers in turn, and the process
// aborts when a position leaves the text or a result breaks its bounds. The position just past the
// last character is allowed, since a parser that consumes everything stops there.
void check_within(const std::string &text, const char *p)
{
    if (p < text.c_str() || p > text.c_str() + text.size()) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The text ends at the first NUL, as a C string from a command line or console would.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

    zapi_parse_range_t ranges[4];
    // Passed in as the capacity of ranges and read back as the number of entries to examine.
    size_t count = 4;
    const char *next = nullptr;
    if (zapi_parse_ranges(text.c_str(), ranges, &count, &next) == KVO_SUCCESS) {
        check_within(text, next);
    }
    if (count > 4) {
        abort();
    }
    for (size_t i = 0; i < count; ++i) {
        // A hi of 0 is exempt from the ordering: lo 5 with hi 0 passes, lo 5 with hi 3 aborts.
        if (ranges[i].hi != 0 && ranges[i].hi < ranges[i].lo) {
            abort();
        }
    }
    uint16_t v = 0;
    zapi_parse_uint16(text.c_str(), &v, &next);
    check_within(text, next);

    // The word splitter takes a mutable pointer, so it gets a copy and text stays intact for the
    // later parsers.
    std::string words = text;
    char *p = words.data();
    for (int n = 0; n < 64; ++n) {
        char *rest = nullptr;
        if (zapi_parse_next_word(p, &rest) == nullptr) {
            break;
        }
        p = rest;
    }
    char word[8];
    const char *after = text.c_str();
    while (zapi_parse_get_next_word(after, word, sizeof word, &after) != 0) {
        check_within(text, after);
    }
    zapi_parse_drop_trailing_whitespace(words.data());

    zapi_utils_zdm_config_t config{};
    kvo_error_t rc = KVO_SUCCESS;
    zapi_utils_zdm_config_parse_one(&config, text.c_str(), &rc);
    // The config starts zeroed, so a nonzero last byte means a field was filled to its end with no
    // terminator.
    if (config.address.host[sizeof config.address.host - 1] != '\0' ||
        config.domain[sizeof config.domain - 1] != '\0' ||
        config.username[sizeof config.username - 1] != '\0') {
        abort();
    }
    return 0;
}
