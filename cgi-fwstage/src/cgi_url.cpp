// Query strings and URL-encoded form bodies.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "cgi_internal.hpp"

namespace fwstage {

// Turns "a%20b+c" into "a b c". It relies on cgiHexValue being filled, and the result may hold
// zero bytes from %00.
std::string unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            if (i + 2 >= text.size())
                break; // fewer than two characters follow: dropped
            // A character that is not a hex digit counts as 0: "%G1" becomes 0 * 16 + 1, the byte
            // 1.
            int hi = cgiHexValue[static_cast<unsigned char>(text[i + 1])];
            int lo = cgiHexValue[static_cast<unsigned char>(text[i + 2])];
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

namespace {

enum class SepKind {
    None,
    Eq,
    Amp
};

// pos is where the current name or value ends, and pos + len is where the next one starts: len is
// 1 for a plain separator, 3 for an escaped one and 0 at the end of the text.
struct Sep {
    SepKind kind;
    size_t pos;
    size_t len;
};

// Earliest separator at or after from. Names end at '=', %3D or '&'; values at '&' or %26.
Sep find_sep(std::string_view s, size_t from, bool inName)
{
    for (size_t i = from; i < s.size(); ++i) {
        if (inName && s[i] == '=')
            return {SepKind::Eq, i, 1};
        if (s[i] == '&')
            return {SepKind::Amp, i, 1};
        if (s[i] == '%' && i + 2 < s.size()) {
            std::string_view code = s.substr(i + 1, 2);
            if (inName && (code == "3D" || code == "3d"))
                return {SepKind::Eq, i, 3};
            if (!inName && code == "26")
                return {SepKind::Amp, i, 3};
        }
    }
    return {SepKind::None, s.size(), 0};
}

} // namespace
} // namespace fwstage

// Picks only the two pack counters out of the query string and stores no form entries. Escaped
// separators count as well: in "current=2%26total=5" the value "2" ends at index 9, parsing
// resumes at 12, and the counters become 2 and 5.
extern "C" cgiParseResultType cgiParseURLInput(const char *data, int32_t length)
{
    if (!data || length <= 0)
        return cgiParseSuccess;
    try {
        std::string_view s(data, static_cast<size_t>(length));
        size_t pos = 0;
        for (;;) {
            fwstage::Sep ns = fwstage::find_sep(s, pos, true);
            std::string name = fwstage::unescape(s.substr(pos, ns.pos - pos));
            // Besides a trailing '&', an empty name in the middle stops the parse: in
            // "a=1&&total=5" total is not reached.
            if (name.empty())
                break;
            std::string value;
            bool more;
            if (ns.kind == fwstage::SepKind::Eq) {
                size_t vstart = ns.pos + ns.len;
                fwstage::Sep vs = fwstage::find_sep(s, vstart, false);
                value = fwstage::unescape(s.substr(vstart, vs.pos - vstart));
                more = vs.kind != fwstage::SepKind::None;
                pos = vs.pos + vs.len;
            } else {
                more = ns.kind != fwstage::SepKind::None;
                pos = ns.pos + ns.len;
            }
            if (name == "current")
                cgiCurrentPack = fwstage::parse_int(value);
            else if (name == "total")
                cgiTotalPack = fwstage::parse_int(value);
            if (!more)
                break;
        }
    } catch (const std::bad_alloc &) {
        return cgiParseMemory;
    }
    return cgiParseSuccess;
}

// Splits at literal '=' and '&' only, before decoding, unlike cgiParseURLInput. So "a=1%262&b"
// gives a the value "1&2" and b an empty value.
extern "C" cgiParseResultType cgiParseFormInput(const char *data, int32_t length)
{
    if (!data || length <= 0)
        return cgiParseSuccess;
    try {
        std::string_view s(data, static_cast<size_t>(length));
        size_t pos = 0;
        while (pos < s.size()) {
            size_t end = s.find_first_of("=&", pos);
            size_t nameEnd = end == std::string_view::npos ? s.size() : end;
            std::string name = fwstage::unescape(s.substr(pos, nameEnd - pos));
            // An empty name ends the parse with success, and the entries appended so far are kept.
            if (name.empty())
                break;
            std::string value;
            if (end != std::string_view::npos && s[end] == '=') {
                size_t vend = s.find('&', end + 1);
                if (vend == std::string_view::npos)
                    vend = s.size();
                value = fwstage::unescape(s.substr(end + 1, vend - end - 1));
                pos = vend == s.size() ? s.size() : vend + 1;
            } else {
                pos = end == std::string_view::npos ? s.size() : end + 1;
            }
            // The length passed is that of the decoded value, which can be shorter than its
            // escaped form and can contain zero bytes.
            if (!fwstage::append_entry(name, value, static_cast<int32_t>(value.size()), "", "", ""))
                return cgiParseMemory;
        }
    } catch (const std::bad_alloc &) {
        return cgiParseMemory;
    }
    return cgiParseSuccess;
}

// An empty body is a success without entries.
extern "C" cgiParseResultType cgiParsePostFormInput(void)
{
    if (cgiContentLength <= 0)
        return cgiParseSuccess;
    // Form fields live in memory: a body beyond the cap is refused rather than buffered.
    if (cgiContentLength > FWSTAGE_FIELD_MAX)
        return cgiParseMemory;
    try {
        std::vector<char> body(static_cast<size_t>(cgiContentLength));
        // A body shorter than the declared length is an error, so a cut-off form is not parsed as
        // if it were whole.
        if (std::fread(body.data(), 1, body.size(), cgiIn) != body.size())
            return cgiParseIO;
        return cgiParseFormInput(body.data(), cgiContentLength);
    } catch (const std::bad_alloc &) {
        return cgiParseMemory;
    }
}

// Replaces the length taken from CONTENT_LENGTH with that of the query string. fwstage_request_run
// has already passed the same string to cgiParseURLInput for the counters, so those two parameters
// also become form entries here.
extern "C" cgiParseResultType cgiParseGetFormInput(void)
{
    size_t n = std::strlen(cgiQueryString);
    cgiContentLength = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    return cgiParseFormInput(cgiQueryString, cgiContentLength);
}
