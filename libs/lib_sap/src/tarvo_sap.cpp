// SAP header check and the SDP payload behind it.
#include "tarvo_sap.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "kvo_cursor.h"
#include "kvo_log_limiter.h"

namespace {

// One flags byte, one byte for the length of the authentication data, two hash bytes and four
// source bytes.
constexpr size_t kHeaderLen = 8;
constexpr char kPayloadType[] = "application/sdp";      // followed by a NUL in the packet
constexpr size_t kPayloadTypeLen = sizeof kPayloadType; // with that NUL

// Any host on the network can send malformed announcements: at most one line per interval.
kvo_log_limiter_t g_log_limit = KVO_LOG_LIMITER_INIT(TARVO_SAP_LOG_INTERVAL_MS);

// The result is the same whether or not the limiter lets the line through, so callers can return
// it directly.
kvo_error_t refuse()
{
    if (kvo_log_limiter_allow(&g_log_limit, nullptr, nullptr))
        std::printf("%s : sanity check error\n", "parse_sap_header");
    return KVO_ERR_INVALIDDATA;
}

} // namespace

extern "C" {

// The header, payload and payload_len outputs are written only after the last check, so a refused
// packet leaves them untouched. *why is the exception: it is cleared first and then names the
// failed check, staying null on success or on a null argument. On success *payload points into
// packet and is valid only as long as that buffer.
kvo_error_t tarvo_sap_header_check(const uint8_t *packet, size_t len, tarvo_sap_payload_type_rule_t rule,
                                   sap_header_info_t *header, const uint8_t **payload, size_t *payload_len,
                                   const char **why)
{
    const char *unused = nullptr;
    // Bound to the caller's pointer or to a local, so the code below can set a reason without
    // testing why each time.
    const char *&reason = why ? *why : unused;
    reason = nullptr;
    if (!packet || !header || !payload || !payload_len)
        return KVO_ERR_INVALIDPARAMETER;
    auto refused = [&reason](const char *what) {
        reason = what;
        return KVO_ERR_INVALIDDATA;
    };
    // More than eight bytes are present past this point, which is why the results of the four
    // fetches below are not looked at.
    if (len <= kHeaderLen)
        return refused("short packet");
    kvo_cursor_t c;
    kvo_cursor_init(&c, packet, len);
    uint8_t flags = 0, auth_words = 0;
    uint8_t hash_bytes[2] = {};
    uint32_t source = 0;
    kvo_cursor_fetch_u8(&c, &flags);
    kvo_cursor_fetch_u8(&c, &auth_words);
    kvo_cursor_fetch_bytes(&c, hash_bytes, sizeof hash_bytes);
    kvo_cursor_fetch_be32(&c, &source);
    // The version sits in the top three bits: a flags byte of 0x20 gives 1.
    if ((flags >> 5) != 1)
        return refused("version");
    if (flags & 0x10)
        return refused("not an IPv4 source");
    if (flags & 0x02)
        return refused("encrypted");
    if (flags & 0x01)
        return refused("compressed");
    // The first byte is the low one on any host: 0x34 followed by 0x12 gives 0x1234.
    const uint16_t hash = static_cast<uint16_t>(hash_bytes[0] | hash_bytes[1] << 8);
    if (hash == 0)
        return refused("zero message hash");
    if (source == 0)
        return refused("zero source");
    // The length counts 32-bit words, so the largest value, 255, skips 1020 bytes.
    if (!kvo_cursor_skip(&c, 4 * size_t{auth_words}))
        return refused("short payload");
    // Without the payload type (RFC 2974 lets a sender leave it out) the payload starts with an
    // SDP line: a letter and '='.
    const uint8_t *here = kvo_cursor_here(&c);
    // The remaining length is tested before here[0] and here[1] are read. A payload type starts
    // with 'a', so it cannot be taken for an SDP line.
    const bool bare = rule == TARVO_SAP_PAYLOAD_TYPE_OPTIONAL && kvo_cursor_remaining(&c) >= 2 &&
                      (here[0] == 'v' || here[0] == 'o') && here[1] == '=';
    if (!bare) {
        const uint8_t *type = nullptr;
        // The compared length includes the NUL, so a longer type that merely begins with
        // "application/sdp" does not match.
        if (!kvo_cursor_fetch_view(&c, &type, kPayloadTypeLen))
            return refused("short payload");
        if (std::memcmp(type, kPayloadType, kPayloadTypeLen) != 0)
            return refused("payload type");
    }
    if (kvo_cursor_remaining(&c) == 0)
        return refused("short payload");
    header->recv_sap_type = (flags & 0x04) ? TARVO_SAP_SESSION_DELETE : TARVO_SAP_SESSION_ANNOUNCE;
    header->announcer_sap_msg_id_hash = hash;
    // source was assembled as a number in host order, while s_addr holds network order.
    header->announcer_addr.s_addr = htonl(source);
    *payload = kvo_cursor_here(&c);
    *payload_len = kvo_cursor_remaining(&c);
    return KVO_SUCCESS;
}

// Insists on the payload type. Only refused packets pass through the limited log line; a null
// argument is returned without one.
kvo_error_t parse_sap_header(const uint8_t *packet, size_t len, sap_header_info_t *header,
                             const uint8_t **payload, size_t *payload_len)
{
    const kvo_error_t rc = tarvo_sap_header_check(packet, len, TARVO_SAP_PAYLOAD_TYPE_REQUIRED, header,
                                                  payload, payload_len, nullptr);
    return rc == KVO_ERR_INVALIDDATA ? refuse() : rc;
}

kvo_error_t sdp_message_read(sap_recv_t *recv, char *text, size_t len)
{
    if (!recv)
        return KVO_ERR_INVALIDPARAMETER;
    return sdp_descriptor_read(&recv->recv_aes67_sdp, text, len);
}

void tarvo_sap__log_interval_expire(void)
{
    kvo_log_limiter_expire(&g_log_limit);
}

// The header fields are stored in recv before the SDP is read, so they are set even when the
// description is then refused. That case returns KVO_ERR_NOTSUPPORTED whatever the reader's own
// error was, which keeps it apart from the KVO_ERR_INVALIDDATA of a bad header.
kvo_error_t get_sdp_parsed_structure(uint8_t *packet, size_t len, sap_recv_t *recv)
{
    if (!recv)
        return KVO_ERR_INVALIDPARAMETER;
    sap_header_info_t header;
    const uint8_t *payload = nullptr;
    size_t payload_len = 0;
    const kvo_error_t rc = parse_sap_header(packet, len, &header, &payload, &payload_len);
    if (rc != KVO_SUCCESS)
        return rc;
    recv->recv_sap_type = header.recv_sap_type;
    recv->announcer_sap_msg_id_hash = header.announcer_sap_msg_id_hash;
    recv->announcer_addr = header.announcer_addr;
    // The payload lies inside the caller's writable packet; the reader cuts its lines in place.
    char *text = reinterpret_cast<char *>(packet) + (payload - packet);
    if (sdp_message_read(recv, text, payload_len) != KVO_SUCCESS)
        return KVO_ERR_NOTSUPPORTED;
    return KVO_SUCCESS;
}

} // extern "C"
