// Versions of 8 + 8 + 16 bits and their text forms.
#include "tarvo_version.h"

#include <array>
#include <string_view>

#include "kvo_log_limiter.h"
#include "tarvo_text.hpp"
#include "zt_log.h"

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

// Any peer can send bad versions: at most one line per interval, with the number of refusals
// it stands for.
kvo_log_limiter_t g_log_limit = KVO_LOG_LIMITER_INIT(TARVO_VERSION_LOG_INTERVAL_MS);

// Diagnostics go to the library's log, never to standard output, which belongs to the
// application.
void log_warning(const char *what, std::string_view text)
{
    uint32_t held_back = 0;
    if (!kvo_log_limiter_allow(&g_log_limit, nullptr, &held_back))
        return;
    shown_text_t shown;
    if (held_back)
        zt_log(ZT_LOG_WARN, "version \"%s\" %s (%u more refused since the last report)",
               printable(text, shown), what, held_back);
    else
        zt_log(ZT_LOG_WARN, "version \"%s\" %s", printable(text, shown), what);
}

// One unsigned decimal number as "%u" reads it, but without a sign and without wrapping: the
// digit run is read in full and reported as not fitting when it passes limit.
const char *read_number(const char *p, uint32_t limit, uint32_t &value, bool &fits)
{
    p = skip_space(p);
    if (!is_digit(*p))
        return nullptr;
    uint64_t v = 0;
    fits = true;
    for (; is_digit(*p); ++p) {
        if (fits) {
            v = v * 10 + static_cast<uint64_t>(*p - '0');
            fits = v <= limit;
        }
    }
    value = static_cast<uint32_t>(fits ? v : 0);
    return p;
}

} // namespace

extern "C" kvo_bool_t tarvo_version_parse_checked(const char *text, tarvo_version_t *version)
{
    if (!text) {
        log_warning("is missing", "");
        return false;
    }
    if (!version)
        return false;
    const std::string_view whole(text);
    uint32_t major = 0, minor = 0, bugfix = 0;
    bool major_fits = false, minor_fits = false, bugfix_fits = false;
    const char *p = read_number(text, UINT8_MAX, major, major_fits);
    if (p && *p == '.')
        p = read_number(p + 1, UINT8_MAX, minor, minor_fits);
    else
        p = nullptr;
    if (p && *p == '.')
        p = read_number(p + 1, UINT16_MAX, bugfix, bugfix_fits);
    else
        p = nullptr;
    if (!p) {
        log_warning("is not <major>.<minor>.<bugfix>", whole);
        return false;
    }
    if (!major_fits || !minor_fits || !bugfix_fits) {
        log_warning("does not fit 8-8-16 bits", whole);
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
