// Request cookies and the cookie and location response headers.
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cgi_internal.hpp"

namespace {

// Looks up request cookies by parsing cgiCookie anew on each call, and prints Set-Cookie lines to
// cgiOut. The parsed names and values are views into cgiCookie, valid only while that text stays
// unchanged, so the public functions copy what they hand out. The integer functions are thin
// layers over the string ones. Set-Cookie lines are printed at once, so they must be requested
// before the response headers end.
struct Cookie {
    std::string_view name;
    std::string_view value;
};

// "a=1; b=2": names run to '=', values to ';'.
std::vector<Cookie> parse_cookies(std::string_view text)
{
    std::vector<Cookie> out;
    size_t pos = 0;
    while (pos < text.size()) {
        // Also skips empty items such as ";;". For "a=1; b=2" the first item is taken from 0 to 3,
        // then this loop moves from the ';' at 3 to the 'b' at 5.
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == ';'))
            ++pos;
        if (pos >= text.size())
            break;
        size_t end = text.find(';', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view item = text.substr(pos, end - pos);
        // Only the first '=' splits, so "k=a=b" has the value "a=b". An item without '=' becomes a
        // name with an empty value.
        size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            out.push_back({item, {}});
        else
            out.push_back({item.substr(0, eq), item.substr(eq + 1)});
        pos = end;
    }
    return out;
}

} // namespace

extern "C" cgiFormResultType cgiCookies(char ***strings)
{
    *strings = nullptr;
    try {
        std::vector<std::string> names;
        for (const Cookie &c : parse_cookies(cgiCookie))
            names.emplace_back(c.name);
        // The extra zeroed slot ends the array. Zeroed slots also let cgiStringArrayFree stop at
        // the right place when a strdup fails halfway. The caller frees the result with the same
        // function.
        auto **array = static_cast<char **>(std::calloc(names.size() + 1, sizeof(char *)));
        if (!array)
            return cgiFormMemory;
        for (size_t i = 0; i < names.size(); ++i) {
            array[i] = strdup(names[i].c_str());
            if (!array[i]) {
                cgiStringArrayFree(array);
                return cgiFormMemory;
            }
        }
        *strings = array;
        return cgiFormSuccess;
    } catch (const std::bad_alloc &) {
        return cgiFormMemory;
    }
}

extern "C" cgiFormResultType cgiCookieString(const char *name, char *result, int32_t max)
{
    try {
        for (const Cookie &c : parse_cookies(cgiCookie)) {
            if (c.name != name)
                continue;
            // There is no room even for the terminator, so result is left untouched.
            if (max <= 0)
                return c.value.empty() ? cgiFormSuccess : cgiFormTruncated;
            // One byte is kept for the terminator: with max 4, "abcdef" is cut to "abc" and
            // reported as truncated. The first cookie of that name wins.
            size_t n =
                c.value.size() < static_cast<size_t>(max) - 1 ? c.value.size() : static_cast<size_t>(max) - 1;
            if (n)
                std::memcpy(result, c.value.data(), n);
            result[n] = '\0';
            return n < c.value.size() ? cgiFormTruncated : cgiFormSuccess;
        }
    } catch (const std::bad_alloc &) {
        if (max > 0)
            result[0] = '\0';
        return cgiFormMemory;
    }
    // An unknown name leaves an empty string, so the caller can use the buffer without looking at
    // the result code.
    if (max > 0)
        result[0] = '\0';
    return cgiFormNotFound;
}

extern "C" cgiFormResultType cgiCookieInteger(const char *name, int32_t *result, int32_t defaultV)
{
    char buffer[256];
    cgiFormResultType r = cgiCookieString(name, buffer, sizeof buffer);
    // A truncated value is still converted, since the buffer is terminated in that case too.
    if (r != cgiFormSuccess && r != cgiFormTruncated) {
        *result = defaultV;
        return r;
    }
    *result = fwstage::parse_int(buffer);
    return cgiFormSuccess;
}

extern "C" void cgiHeaderCookieSetString(const char *name, const char *value, int32_t secondsToLive,
                                         const char *path, const char *domain)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A negative secondsToLive gives a date in the past, which makes browsers drop the cookie.
    time_t when = std::time(nullptr) + secondsToLive;
    struct tm gmt;
    gmtime_r(&when, &gmt);
    // Day and month names come from the fixed tables because the header needs English names
    // whatever the locale. tm_year counts from 1900 and tm_mon from 0.
    std::fprintf(cgiOut,
                 "Set-Cookie: %s=%s; domain=%s; expires=%s, %02d-%s-%04d %02d:%02d:%02d GMT; path=%s\r\n",
                 name, value, domain, days[gmt.tm_wday], gmt.tm_mday, months[gmt.tm_mon], gmt.tm_year + 1900,
                 gmt.tm_hour, gmt.tm_min, gmt.tm_sec, path);
}

extern "C" void cgiHeaderCookieSetInteger(const char *name, int32_t value, int32_t secondsToLive,
                                          const char *path, const char *domain)
{
    std::string text = std::to_string(value);
    cgiHeaderCookieSetString(name, text.c_str(), secondsToLive, path, domain);
}
