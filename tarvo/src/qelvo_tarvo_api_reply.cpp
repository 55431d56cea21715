// The command layer's JSON replies.
#include "qelvo_tarvo_api_reply.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qelvo_api {

namespace {

// Length of the well-formed UTF-8 sequence at the start of s (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
size_t utf8_sequence(std::string_view s)
{
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c < 0x80) {
        return 1;
    }
    size_t n;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // The second byte's range is what shuts out bad three-byte forms: after E0 a byte below A0
        // would be an overlong form, and after ED a byte above 9F a surrogate. ED A0 80, which
        // would be U+D800, fails because A0 > 9F.
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test comes first, so b(1) is not read past the end when a sequence is cut off.
    if (s.size() < n || b(1) < lo || b(1) > hi) {
        return 0;
    }
    for (size_t i = 2; i < n; ++i) {
        if (b(i) < 0x80 || b(i) > 0xBF) {
            return 0;
        }
    }
    return n;
}

bool is_utf8(std::string_view s)
{
    // The loop condition also keeps utf8_sequence's precondition: it reads the first byte
    // unconditionally.
    while (!s.empty()) {
        const size_t n = utf8_sequence(s);
        if (n == 0) {
            return false;
        }
        s.remove_prefix(n);
    }
    return true;
}

constexpr uint64_t kPlainLimit = 1000000000000000ull; // 10^15

cJSON *create_decimal(bool negative, uint64_t magnitude)
{
    char text[24];
    char *end = text + sizeof text;
    char *p = end;
    *--p = '\0';
    // Digits are written from the end backwards; testing after the first pass makes 0 come out as
    // "0", not as an empty text.
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        *--p = '-';
    }
    // cJSON copies the raw text, so p may point into this stack buffer.
    return cJSON_CreateRaw(p);
}

} // namespace

cJSON *create_integer(int64_t value)
{
    // Negating in unsigned arithmetic keeps INT64_MIN defined: its magnitude is 2^63, which
    // int64_t cannot hold.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (magnitude >= kPlainLimit) {
        return cJSON_CreateNumber(static_cast<double>(value));
    }
    return create_decimal(value < 0, magnitude);
}

cJSON *create_unsigned(uint64_t value)
{
    if (value >= kPlainLimit) {
        return cJSON_CreateNumber(static_cast<double>(value));
    }
    return create_decimal(false, value);
}

int print_reply(cJSON *root, char *reply, size_t capacity)
{
    char *text = root != nullptr ? cJSON_Print(root) : nullptr;
    cJSON_Delete(root);
    if (text == nullptr) {
        return -1;
    }
    const size_t n = std::strlen(text);
    int result = -1;
    // A text of exactly capacity characters is accepted, so reply needs capacity + 1 bytes for the
    // NUL.
    if (n <= capacity) {
        std::memcpy(reply, text, n + 1);
        result = static_cast<int>(n);
    }
    cJSON_free(text);
    return result;
}

int print_reply_direct(cJSON *root, char *reply, size_t capacity)
{
    // The limit on capacity keeps capacity + 1 within the int that cJSON takes.
    if (root != nullptr && capacity < INT_MAX &&
        cJSON_PrintPreallocated(root, reply, static_cast<int>(capacity + 1), 1)) {
        cJSON_Delete(root);
        return static_cast<int>(std::strlen(reply));
    }
    // cJSON asks for a few bytes more than it writes at some steps, so a text that only just fits
    // is printed the usual way.
    reply[0] = '\0';
    // root is still owned here, whether null or not, and print_reply deletes it.
    return print_reply(root, reply, capacity);
}

void write_ack(char *reply, size_t capacity, const char *cmd, const char *status)
{
    cJSON *root = cJSON_CreateObject();
    cJSON *ack = cJSON_CreateObject();
    if (root == nullptr || ack == nullptr) {
        cJSON_Delete(root);
        cJSON_Delete(ack);
        return;
    }
    // From here root owns ack, so deleting root frees both.
    cJSON_AddItemToObjectCS(root, "ack", ack);
    cJSON_AddItemToObjectCS(ack, "cmd", cJSON_CreateString(cmd));
    cJSON_AddItemToObjectCS(ack, "status", cJSON_CreateString(status));
    (void)print_reply(root, reply, capacity);
}

std::string valid_utf8(const char *text)
{
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string_view s(text);
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const size_t n = utf8_sequence(s);
        if (n == 0) {
            out += kReplacement;
            // Only one byte is dropped, so scanning resumes at the very next one: E2 28 gives
            // U+FFFD and then "(".
            s.remove_prefix(1);
        } else {
            out.append(s.substr(0, n));
            s.remove_prefix(n);
        }
    }
    return out;
}

cJSON *create_text(const char *text)
{
    return cJSON_CreateString(is_utf8(text) ? text : valid_utf8(text).c_str());
}

cJSON *create_text_reference(const char *text)
{
    // The cleaned text is a temporary that dies with this statement, so it has to be copied; only
    // the caller's own text can be referred to.
    return is_utf8(text) ? cJSON_CreateStringReference(text) : cJSON_CreateString(valid_utf8(text).c_str());
}

} // namespace qelvo_api
