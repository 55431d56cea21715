// Versions of 8 + 8 + 16 bits and their text forms.
#include "tarvo_version.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "kvo_log_limiter.h"
#include "tarvo_text.hpp"

using namespace tarvo_text;

namespace {

// Versions arrive in adverts and device replies: show at most this much of such a text, with
// every byte that is not printable escaped, so a log line can never be forged or flooded.
constexpr size_t shown_text_max = 64;

using shown_text_t = std::array<char, 4 * shown_text_max + 4>;

const char *printable(std::string_view text, shown_text_t &out)
{
    size_t o = 0;
    for (size_t i = 0; i < text.size() && i < shown_text_max; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out[o++] = static_cast<char>(c);
        } else {
            out[o++] = '\\';
            out[o++] = 'x';
            out[o++] = hex_digit(c >> 4);
            out[o++] = hex_digit(c);
        }
    }
    if (text.size() > shown_text_max)
        for (int i = 0; i < 3; ++i)
            out[o++] = '.';
    out[o] = '\0';
    return out.data();
}

// Any peer can send bad versions: at most one line per interval.
kvo_log_limiter_t g_log_limit = KVO_LOG_LIMITER_INIT(TARVO_VERSION_LOG_INTERVAL_MS);

constexpr const char *base_name(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/')
            name = p + 1;
    return name;
}

constexpr const char *source_name = base_name(__FILE__);

enum class refusal {
    no_buffer,
    not_scanned,
    too_wide
};

// The refusal lines go to standard output, each with the place that refused.
void report(refusal why, int line, std::string_view text = {})
{
    if (!kvo_log_limiter_allow(&g_log_limit, nullptr, nullptr))
        return;
    switch (why) {
    case refusal::no_buffer:
        std::printf("%s:%i - No buffer.\n", source_name, line);
        break;
    case refusal::not_scanned: {
        shown_text_t shown;
        std::printf("%s:%i - sscanf(%s) failed.\n", source_name, line, printable(text, shown));
        break;
    }
    case refusal::too_wide:
        std::printf("%s:%i - not 8-8-16 bits.\n", source_name, line);
        break;
    }
}

} // namespace

extern "C" kvo_bool_t tarvo_version_parse_checked(const char *text, tarvo_version_t *version)
{
    if (!text) {
        report(refusal::no_buffer, __LINE__);
        return false;
    }
    if (!version)
        return false;
    uint32_t major = 0, minor = 0, bugfix = 0;
    bool major_fits = false, minor_fits = false, bugfix_fits = false;
    const char *p = scan_decimal(text, UINT8_MAX, major, major_fits);
    if (p && *p == '.')
        p = scan_decimal(p + 1, UINT8_MAX, minor, minor_fits);
    else
        p = nullptr;
    if (p && *p == '.')
        p = scan_decimal(p + 1, UINT16_MAX, bugfix, bugfix_fits);
    else
        p = nullptr;
    if (!p) {
        report(refusal::not_scanned, __LINE__, text);
        return false;
    }
    if (!major_fits || !minor_fits || !bugfix_fits) {
        report(refusal::too_wide, __LINE__);
        return false;
    }
    version->major = static_cast<uint8_t>(major);
    version->minor = static_cast<uint8_t>(minor);
    version->bugfix = static_cast<uint16_t>(bugfix);
    return true;
}

extern "C" void tarvo_version__log_interval_expire(void)
{
    kvo_log_limiter_expire(&g_log_limit);
}
