// SAP packet head (the SAP library's check) and the o= line of its payload, read through the
// bounded cursor.

#include <cstring>

#include "kvo_cursor.h"
#include "kvo_sockaddr.h"
#include "tarvo_sap.h"
#include "zb_sap_browse.h"

namespace {

// Leaves the cursor where it was, so the caller has to skip the matched text itself.
bool starts_with(const kvo_cursor_t &c, const char *text)
{
    const size_t n = std::strlen(text);
    // The length test comes first so that memcmp never reads past the end of a short line.
    return kvo_cursor_has(&c, n) && std::memcmp(kvo_cursor_here(&c), text, n) == 0;
}

// The next line without its end (CR, LF or CR LF); false at the end of the text.
bool next_line(kvo_cursor_t *c, kvo_cursor_t *line)
{
    // A line end closing the text adds no empty line after it, while a blank line within the text
    // is returned as an empty line with true.
    if (kvo_cursor_remaining(c) == 0)
        return false;
    const uint8_t *start = kvo_cursor_here(c);
    const size_t left = kvo_cursor_remaining(c);
    size_t n = 0;
    while (n < left && start[n] != '\r' && start[n] != '\n')
        ++n;
    kvo_cursor_split(c, n, line);
    uint8_t ch = 0;
    // Two separate tests take CR LF as one line end and also accept either character alone. LF CR
    // counts as two ends, with an empty line between.
    if (kvo_cursor_peek_u8(c, &ch) && ch == '\r')
        kvo_cursor_skip(c, 1);
    if (kvo_cursor_peek_u8(c, &ch) && ch == '\n')
        kvo_cursor_skip(c, 1);
    return true;
}

// One blank-separated word of at most size - 1 bytes, terminated.
bool next_word(kvo_cursor_t *c, char *word, size_t size)
{
    uint8_t ch = 0;
    while (kvo_cursor_peek_u8(c, &ch) && ch == ' ')
        kvo_cursor_skip(c, 1);
    size_t n = 0;
    while (kvo_cursor_peek_u8(c, &ch) && ch != ' ') {
        // One byte is kept for the terminator: a size of 8 takes seven characters and fails on the
        // eighth. On that failure word is unterminated and must not be read.
        if (n + 1 >= size)
            return false;
        word[n++] = static_cast<char>(ch);
        kvo_cursor_skip(c, 1);
    }
    word[n] = '\0';
    return n > 0;
}

bool read_decimal_u64(const char *text, uint64_t *out)
{
    uint64_t v = 0;
    size_t i = 0;
    for (; text[i]; ++i) {
        if (text[i] < '0' || text[i] > '9' || i >= 20)
            return false;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tests v * 10 + digit against the maximum without overflowing. With v at
        // 1844674407370955161, digit 5 gives exactly UINT64_MAX and passes, while digit 6 lowers
        // the limit to 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    if (i == 0)
        return false;
    *out = v;
    return true;
}

} // namespace

extern "C" {

kvo_error_t zb_sap_packet_read(const uint8_t *data, size_t len, zb_sap_packet_t *packet)
{
    if (!data || !packet)
        return KVO_ERR_INVALIDPARAMETER;
    sap_header_info_t header{};
    const uint8_t *payload = nullptr;
    size_t payload_len = 0;
    const kvo_error_t rc = tarvo_sap_header_check(data, len, TARVO_SAP_PAYLOAD_TYPE_OPTIONAL, &header,
                                                  &payload, &payload_len, nullptr);
    if (rc != KVO_SUCCESS)
        return rc;
    packet->is_delete = header.recv_sap_type == TARVO_SAP_SESSION_DELETE;
    packet->msg_id_hash = header.announcer_sap_msg_id_hash;
    packet->source = header.announcer_addr.s_addr;
    // Only the pointer is stored, so the payload is usable no longer than the memory it points
    // into.
    packet->payload = payload;
    packet->payload_len = payload_len;
    return KVO_SUCCESS;
}

// The first o= line settles the result, good or bad; later ones are not looked at. Text without
// one is invalid data.
kvo_error_t zb_sap_read_origin(const uint8_t *text, size_t len, tarvo_sdp_stream_id_t *stream_id)
{
    if (!text || !stream_id)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_cursor_t c{}, line{};
    kvo_cursor_init(&c, text, len);
    while (next_line(&c, &line)) {
        if (!starts_with(line, "o="))
            continue;
        kvo_cursor_skip(&line, 2);
        // o=<username> <sess-id> <sess-version> IN IP4 <address>
        char user[64], id[24], version[24], net[8], addr_type[8], addr[64];
        uint64_t session_id = 0, session_version = 0;
        uint32_t origin = 0;
        // Words are taken strictly in order and the first missing or overlong one ends the read.
        // Anything after the address is ignored.
        if (!next_word(&line, user, sizeof user) || !next_word(&line, id, sizeof id) ||
            !next_word(&line, version, sizeof version) || !next_word(&line, net, sizeof net) ||
            !next_word(&line, addr_type, sizeof addr_type) || !next_word(&line, addr, sizeof addr))
            return KVO_ERR_INVALIDDATA;
        // As the SDP reader has it: another network or address type is a line it passes over.
        if (std::strcmp(net, "IN") != 0 || std::strcmp(addr_type, "IP4") != 0)
            return KVO_ERR_NOTSUPPORTED;
        // Checked after the address type, so an IP6 line is reported as not supported even when
        // its numbers are malformed.
        if (!read_decimal_u64(id, &session_id) || !read_decimal_u64(version, &session_version) ||
            kvo_inet_aton(addr, &origin) != KVO_SUCCESS)
            return KVO_ERR_INVALIDDATA;
        *stream_id = {};
        // Reached only once every field has parsed, so a failed read leaves the caller's stream_id
        // as it was.
        stream_id->session_id = session_id;
        stream_id->session_version = session_version;
        stream_id->addr_type = KVO_AF_INET;
        stream_id->origin_addr.addr = origin;
        return KVO_SUCCESS;
    }
    return KVO_ERR_INVALIDDATA;
}

} // extern "C"
