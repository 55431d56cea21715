// Parsers of the SDP lines the reader keeps.
#include <cctype>
#include <cstring>
#include <string_view>

#include "kvo_sockaddr.h"
#include "kvo_string.h"
#include "sdp_internal.h"
#include "zt_eui.h"

namespace {

using std::string_view;

// Turns single SDP lines into descriptor fields. Each line parser takes a NUL-terminated line,
// cuts it into words or scans it with a moving pointer, and stores the values through the shared
// tarvo_sdp_t; the attribute parser passes on to the attr_ helpers. Until an m= line is accepted,
// media values land in media[0] as session defaults that the descriptions inherit, so lines must
// arrive in text order. The return code decides the damage: KVO_ERR_INVALIDDATA makes the reader
// refuse the whole text, while KVO_ERR_NOTSUPPORTED, KVO_ERR_ALREADY, KVO_ERR_TRUNCATED and
// KVO_ERR_NOMEMORY cost only the line or the block it opens.
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_blank(char c)
{
    // std::isspace is undefined for negative values other than EOF, which a plain char above 0x7F
    // can be, hence the cast.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The text behind "x=".
const char *line_value(const char *line)
{
    // Relies on the line splitter having checked the letter and the '='; an empty value yields a
    // pointer to the terminator.
    return line + 2;
}

// An empty value refuses the whole text. One that does not fit is stored cut, and its
// KVO_ERR_TRUNCATED is passed over by the reader, so the shortened text stays in the descriptor.
kvo_error_t copy_text(char *dst, size_t size, const char *value)
{
    if (*value == '\0')
        return KVO_ERR_INVALIDDATA;
    return kvo_strlcpy(dst, value, size) >= size ? KVO_ERR_TRUNCATED : KVO_SUCCESS;
}

// Decimal digits at p, saturating at UINT32_MAX; false without a digit. p moves past them.
bool scan_u32(const char *&p, uint32_t &out)
{
    if (!is_digit(*p))
        return false;
    uint64_t v = 0;
    for (; is_digit(*p); ++p) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Clamping on each digit keeps v * 10 far inside 64 bits and stops a huge number from
        // wrapping into a valid one: 4294967320 would otherwise come out as 24 and pass for a
        // sample width.
        if (v > UINT32_MAX)
            v = UINT32_MAX;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

void skip_blanks(const char *&p)
{
    while (is_blank(*p))
        ++p;
}

// Moves p only on a match, so a caller can try an optional character and go on from the same
// place.
bool eat(const char *&p, char c)
{
    if (*p != c)
        return false;
    ++p;
    return true;
}

// The flag word tells where a value was stated: inside a description it goes into that
// description's flags, before it into the session's. An inherited default therefore shows in the
// session flags and not in those of the media description. In a media block ctx->media must not be
// null.
uint32_t &fields_of(tarvo_sdp_t *ctx)
{
    return ctx->in_media ? ctx->media->info.sdp_fields : ctx->sdp->info.sdp_fields;
}

// Index of the current media description (0 for the session defaults).
unsigned media_index(const tarvo_sdp_t *ctx)
{
    // Valid only while ctx->media points into the sdp->media array; a null media must be ruled out
    // first.
    return static_cast<unsigned>(ctx->media - ctx->sdp->media);
}

// Words of a line whose truncation must not pass silently: a cut line is malformed.
kvo_error_t tokenise_whole_line(tokenise_t *tok, const char *line, const char *prefix, unsigned expected)
{
    const kvo_error_t rc = tokenise_line(tok, line, prefix, expected);
    // The reader skips a line that returns KVO_ERR_TRUNCATED; only KVO_ERR_INVALIDDATA makes it
    // refuse the text.
    if (rc == KVO_ERR_TRUNCATED)
        return KVO_ERR_INVALIDDATA;
    return rc;
}

// "rtpmap:<pt> L<bits>/<rate>[/<channels>]"; false for any other form. An omitted channel
// count means one channel.
bool scan_rtpmap(const char *p, uint32_t &pt, uint32_t &bits, uint32_t &rate, uint32_t &chans)
{
    static constexpr char kName[] = "rtpmap:";
    if (std::strncmp(p, kName, sizeof kName - 1) != 0)
        return false;
    p += sizeof kName - 1;
    skip_blanks(p);
    if (!scan_u32(p, pt))
        return false;
    skip_blanks(p);
    // The chain stops at the first mismatch. "rtpmap:98 L24/48000/2" gives pt 98, bits 24, rate
    // 48000 and, below, chans 2; an encoding name without the 'L' and digits ends here.
    if (!eat(p, 'L') || !scan_u32(p, bits) || !eat(p, '/') || !scan_u32(p, rate))
        return false;
    chans = 1;
    if (eat(p, '/'))
        return scan_u32(p, chans);
    // Without a channel count the rate must end the word, so "L16/48000x" is not taken for 48000
    // Hz.
    return *p == '\0' || is_blank(*p);
}

// Milliseconds with an optional fraction, read from its digits: fractions of a microsecond are
// dropped, never rounded through binary floating point.
kvo_error_t parse_ptime(const char *p, uint32_t &us)
{
    skip_blanks(p);
    uint64_t ms = 0;
    bool digits = false;
    for (; is_digit(*p); ++p) {
        digits = true;
        ms = ms * 10 + static_cast<uint64_t>(*p - '0');
        // Checked on every digit, so ms cannot overflow however long the number is. The largest
        // value let through is 4294967, whose microseconds still nearly fill 32 bits; the fraction
        // is checked separately below.
        if (ms > UINT32_MAX / 1000)
            return KVO_ERR_INVALIDDATA;
    }
    uint64_t frac = 0; // thousandths of a millisecond
    if (*p == '.') {
        ++p;
        // The first fraction digit is worth 100 us, the next 10, then 1, and from the fourth on
        // scale is 0. "0.125" gives 125 and "1.3339" gives 1333.
        uint64_t scale = 100;
        for (; is_digit(*p); ++p) {
            digits = true;
            frac += static_cast<uint64_t>(*p - '0') * scale;
            scale /= 10;
        }
    }
    // At least one digit is needed on either side of the point: "5." and ".125" pass, "." and an
    // empty value do not.
    if (!digits)
        return KVO_ERR_INVALIDDATA;
    const uint64_t total = ms * 1000 + frac;
    if (total > UINT32_MAX)
        return KVO_ERR_INVALIDDATA;
    us = static_cast<uint32_t>(total);
    return KVO_SUCCESS;
}

// "xx-xx-xx-xx-xx-xx-xx-xx" in either case.
bool parse_eui64_dashed(const char *text, uint8_t out[8])
{
    // Eight pairs and seven dashes make 23 characters. With the length fixed first, the indexing
    // below stays inside the text.
    if (std::strlen(text) != 23)
        return false;
    for (int i = 0; i < 8; ++i) {
        const char *h = text + 3 * i;
        if (!std::isxdigit(static_cast<unsigned char>(h[0])) ||
            !std::isxdigit(static_cast<unsigned char>(h[1])))
            return false;
        // Pair i starts at 3 * i; the last pair, at 21, is followed by the terminator and not by a
        // dash.
        if (i < 7 && h[2] != '-')
            return false;
        auto nib = [](char c) {
            return is_digit(c) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        };
        out[i] = static_cast<uint8_t>(nib(h[0]) << 4 | nib(h[1]));
    }
    return true;
}

// The flag belongs to the whole session even when the attribute stands in a media block. It is
// only ever set here, so a later keywds line without the word does not clear it.
kvo_error_t attr_keywds(tarvo_sdp_t *ctx, string_view rest)
{
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_blank(rest[i]))
            ++i;
        // Trailing blanks leave i at the end of rest; substr accepts that position and yields an
        // empty word, which matches nothing.
        size_t j = i;
        while (j < rest.size() && !is_blank(rest[j]))
            ++j;
        // Only the whole word counts: a prefix of it says nothing about the source.
        if (rest.substr(i, j - i) == "Tarvo")
            ctx->sdp->keyword_tarvo = true;
        i = j;
    }
    return KVO_SUCCESS;
}

// Takes the format from the first L-type mapping of a description; a later one gets
// KVO_ERR_ALREADY and leaves the stored format alone. At session level the attribute refuses the
// whole text, since there is no payload type to match it against.
kvo_error_t attr_rtpmap(tarvo_sdp_t *ctx, const char *attr)
{
    if (!ctx->in_media)
        return KVO_ERR_INVALIDDATA;
    auto &m = *ctx->media;
    if (m.info.sdp_fields & TARVO_SDP_FIELD__A_RTPMAP)
        return KVO_ERR_ALREADY;
    uint32_t pt = 0, bits = 0, rate = 0, chans = 0;
    if (!scan_rtpmap(attr, pt, bits, rate, chans))
        return KVO_SUCCESS; // another encoding: nothing to keep
    // The m= line has stored the payload type already. A mapping for another number does not set
    // the flag, so the right one may still follow.
    if (pt != m.rtp_payload_type)
        return KVO_ERR_NOTSUPPORTED;
    // The channel limit has to come before the cast to 16 bits below, where 65537 would turn into
    // 1.
    if ((bits != 16 && bits != 24 && bits != 32) || chans == 0 || chans > UINT16_MAX)
        return KVO_ERR_NOTSUPPORTED;
    // The enum value is taken straight from the sample width, which is why only the three widths
    // above may reach the cast.
    m.encoding = static_cast<tarvo_encoding_t>(bits);
    m.sample_rate = rate;
    m.num_chans = static_cast<uint16_t>(chans);
    m.info.sdp_fields |= TARVO_SDP_FIELD__A_RTPMAP;
    return KVO_SUCCESS;
}

kvo_error_t attr_ptime(tarvo_sdp_t *ctx, string_view name, const char *attr)
{
    if (!ctx->in_media)
        return KVO_ERR_INVALIDDATA;
    auto &m = *ctx->media;
    if (m.info.sdp_fields & TARVO_SDP_FIELD__A_PTIME)
        return KVO_ERR_ALREADY;
    // name ends at the colon or at the terminator, so attr[name.size()] is readable in both cases;
    // a bare "ptime" finds the NUL here.
    if (attr[name.size()] != ':')
        return KVO_ERR_INVALIDDATA;
    uint32_t us = 0;
    const kvo_error_t rc = parse_ptime(attr + name.size() + 1, us);
    if (rc != KVO_SUCCESS)
        return rc;
    m.packet_time_us = us;
    m.info.sdp_fields |= TARVO_SDP_FIELD__A_PTIME;
    return KVO_SUCCESS;
}

// RFC 7273 forms this reader cannot store (other clock sources, other PTP profiles, a
// "traceable" clock without grandmaster) are not supported and only the attribute is lost:
// real senders announce them and their streams are still receivable.
kvo_error_t attr_ts_refclk(tarvo_sdp_t *ctx, const char *ptp)
{
    tokenise_t tok;
    kvo_error_t rc = tokenise_term(&tok, ptp, ':');
    if (rc != KVO_SUCCESS)
        return rc;
    if (tok.num_terms == 0)
        return KVO_ERR_INVALIDDATA;
    if (std::strcmp(tok.terms[0], "IEEE1588-2008") != 0)
        return KVO_ERR_NOTSUPPORTED;
    if (tok.num_terms < 2)
        return KVO_ERR_INVALIDDATA;
    // Must come before the identity is parsed: "traceable" is no EUI-64, and the failure there
    // would refuse the whole text and not just the attribute.
    if (std::strcmp(tok.terms[1], "traceable") == 0)
        return KVO_ERR_NOTSUPPORTED;
    uint8_t eui64[8];
    if (!parse_eui64_dashed(tok.terms[1], eui64))
        return KVO_ERR_INVALIDDATA;
    uint8_t eui48[6];
    // The converted address goes into a local buffer first, so an identity that has no EUI-48 form
    // leaves the stored clock untouched.
    if (!zt_eui48_from_eui64(eui48, eui64))
        return KVO_ERR_NOTSUPPORTED;
    auto &clock = ctx->media->clock;
    std::memcpy(clock.grandmaster_uuid.data, eui48, sizeof eui48);
    // The clock may already hold a session default. Clearing the domain keeps an old name from
    // being paired with the new grandmaster when this line gives none.
    clock.subdomain_name.data[0] = '\0';
    if (tok.num_terms >= 3) {
        const char *domain = tok.terms[2];
        // The domain is stored without its label: "domain-nmbr=0" and a bare "0" both leave "0".
        for (const char *prefix : {"domain-nmbr=", "domain-name="}) {
            if (std::strncmp(domain, prefix, std::strlen(prefix)) == 0) {
                domain += std::strlen(prefix);
                break;
            }
        }
        kvo_strlcpy(clock.subdomain_name.data, domain, sizeof clock.subdomain_name.data);
    }
    fields_of(ctx) |= TARVO_SDP_FIELD__A_TSREFCLK;
    return KVO_SUCCESS;
}

// Only "direct=<offset>" (with an optional rate) is kept; the other RFC 7273 media clocks, such
// as "sender", lose only the attribute.
kvo_error_t attr_mediaclk(tarvo_sdp_t *ctx, string_view name, const char *attr)
{
    if (attr[name.size()] != ':')
        return KVO_ERR_INVALIDDATA;
    const char *p = attr + name.size() + 1;
    static constexpr char kDirect[] = "direct=";
    if (std::strncmp(p, kDirect, sizeof kDirect - 1) != 0)
        return KVO_ERR_NOTSUPPORTED;
    p += sizeof kDirect - 1;
    uint64_t offset = 0;
    if (!is_digit(*p))
        return KVO_ERR_INVALIDDATA;
    for (; is_digit(*p); ++p) {
        offset = offset * 10 + static_cast<uint64_t>(*p - '0');
        // The offset has to fit 32 bits: 4294967295 is kept, 4294967296 refuses the text. Whatever
        // follows the digits, such as a rate, is not looked at.
        if (offset > UINT32_MAX)
            return KVO_ERR_INVALIDDATA;
    }
    ctx->media->clock.media_clock_offset = static_cast<tarvo_sdp_media_clock_offset_t>(offset);
    fields_of(ctx) |= TARVO_SDP_FIELD__A_MEDIACLK;
    return KVO_SUCCESS;
}

// Records the tags that decide how many media descriptions are accepted. It has to precede the
// first m= line, because both the media parser and attr_mid read num_groups; inside a media block
// it refuses the text.
kvo_error_t attr_group(tarvo_sdp_t *ctx, const char *attr)
{
    if (ctx->in_media)
        return KVO_ERR_INVALIDDATA;
    const char *colon = std::strchr(attr, ':');
    if (!colon)
        return KVO_ERR_INVALIDDATA;
    tokenise_t tok;
    // Splitting starts at the colon, so the first term keeps it: "group:DUP 1 2" gives ":DUP", "1"
    // and "2", and num_groups becomes 2.
    const kvo_error_t rc = tokenise_term(&tok, colon, ' ');
    if (rc != KVO_SUCCESS)
        return rc;
    if (tok.num_terms < 2)
        return KVO_ERR_INVALIDDATA;
    if (std::strcmp(tok.terms[0], ":DUP") != 0)
        return KVO_ERR_NOTSUPPORTED;
    auto *sdp = ctx->sdp;
    // Starting again from zero lets a later DUP line replace the tags of an earlier one.
    sdp->num_groups = 0;
    for (unsigned i = 1; i < tok.num_terms && i <= TARVO_SDP_MAX_GROUPS; ++i) {
        kvo_strlcpy(sdp->group[i - 1].group_name, tok.terms[i], sizeof sdp->group[i - 1].group_name);
        ++sdp->num_groups;
    }
    sdp->info.sdp_fields |= TARVO_SDP_FIELD__A_GROUP;
    return KVO_SUCCESS;
}

// Checks a tag against the group line and stores only a flag. Tags go by position: the first
// accepted description must carry the first tag, the second the second. Without a group the line
// is merely skipped.
kvo_error_t attr_mid(tarvo_sdp_t *ctx, const char *attr)
{
    if (!ctx->in_media)
        return KVO_ERR_INVALIDDATA;
    if (ctx->sdp->num_groups == 0)
        return KVO_ERR_NOTSUPPORTED;
    const char *colon = std::strchr(attr, ':');
    if (!colon)
        return KVO_ERR_INVALIDDATA;
    const unsigned i = media_index(ctx);
    if (i >= ctx->sdp->num_groups || std::strcmp(colon + 1, ctx->sdp->group[i].group_name) != 0)
        return KVO_ERR_INVALIDDATA;
    ctx->media->info.sdp_fields |= TARVO_SDP_FIELD__A_MID;
    return KVO_SUCCESS;
}

} // namespace

// Six words are required: user name, session id, session version, network type, address type and
// address. Another network or address type skips the line and leaves TARVO_SDP_FIELD__O unset,
// whereas a bad number or address refuses the text.
kvo_error_t sdp_type_origin_session_parser(tarvo_sdp_t *ctx, const char *line)
{
    tokenise_t tok;
    kvo_error_t rc = tokenise_whole_line(&tok, line, "o=", 6);
    if (rc != KVO_SUCCESS)
        return rc;
    if (std::strcmp(tok.terms[3], "IN") != 0 || std::strcmp(tok.terms[4], "IP4") != 0)
        return KVO_ERR_NOTSUPPORTED;
    auto *sdp = ctx->sdp;
    sdp->stream_id.addr_type = KVO_AF_INET;
    uint32_t addr = 0;
    if (kvo_inet_aton(tok.terms[5], &addr) != KVO_SUCCESS ||
        !read_u64(tok.terms[1], &sdp->stream_id.session_id) ||
        !read_u64(tok.terms[2], &sdp->stream_id.session_version))
        return KVO_ERR_INVALIDDATA;
    sdp->stream_id.origin_addr.addr = addr;
    kvo_strlcpy(sdp->user_name, tok.terms[0], sizeof sdp->user_name);
    sdp->info.sdp_fields |= TARVO_SDP_FIELD__O;
    return KVO_SUCCESS;
}

kvo_error_t sdp_type_session_name_parser(tarvo_sdp_t *ctx, const char *line)
{
    return copy_text(ctx->sdp->session_name, sizeof ctx->sdp->session_name, line_value(line));
}

kvo_error_t sdp_type_session_infor_parser(tarvo_sdp_t *ctx, const char *line)
{
    return copy_text(ctx->sdp->session_info, sizeof ctx->sdp->session_info, line_value(line));
}

kvo_error_t sdp_type_media_title_parser(tarvo_sdp_t *ctx, const char *line)
{
    if (!ctx->media)
        return KVO_ERR_DONE;
    return copy_text(ctx->media->media_title, sizeof ctx->media->media_title, line_value(line));
}

// Serves session and media lines alike, since ctx->media points at the defaults until a
// description opens. A repeated line overwrites the earlier address.
kvo_error_t sdp_type_connection_info_parser(tarvo_sdp_t *ctx, const char *line)
{
    if (!ctx->media)
        return KVO_ERR_DONE;
    tokenise_t tok;
    kvo_error_t rc = tokenise_whole_line(&tok, line, "c=", 0);
    if (rc != KVO_SUCCESS)
        return rc;
    if (tok.num_terms == 0)
        return KVO_ERR_INVALIDDATA;
    // Tested before the word count, so a foreign network type costs only its line, whatever its
    // layout; an IN line must have exactly three words.
    if (std::strcmp(tok.terms[0], "IN") != 0)
        return KVO_ERR_NOTSUPPORTED;
    if (tok.num_terms != 3)
        return KVO_ERR_INVALIDDATA;
    if (std::strcmp(tok.terms[1], "IP4") != 0)
        return KVO_ERR_NOTSUPPORTED;
    tokenise_t parts;
    if (tokenise_term(&parts, tok.terms[2], '/') != KVO_SUCCESS || parts.num_terms < 1 || parts.num_terms > 3)
        return KVO_ERR_INVALIDDATA;
    tarvo_sdp_descriptor_connection_t conn{};
    uint32_t addr = 0, ttl = 0, n_addr = 1;
    if (kvo_inet_aton(parts.terms[0], &addr) != KVO_SUCCESS)
        return KVO_ERR_INVALIDDATA;
    if (parts.num_terms >= 2 && !read_with_limit(parts.terms[1], &ttl, 255))
        return KVO_ERR_INVALIDDATA;
    if (parts.num_terms >= 3 && !read_with_limit(parts.terms[2], &n_addr, 255))
        return KVO_ERR_INVALIDDATA;
    conn.addr.addr = addr;
    conn.ttl = static_cast<uint8_t>(ttl);
    conn.n_addr = static_cast<uint8_t>(n_addr);
    ctx->media->connection_addr = conn;
    fields_of(ctx) |= TARVO_SDP_FIELD__C;
    return KVO_SUCCESS;
}

// Checks only that a time begins with a digit and stores no times, just the flag. A second t= line
// returns KVO_ERR_ALREADY, which the reader passes over.
kvo_error_t sdp_type_session_timing_parser(tarvo_sdp_t *ctx, const char *line)
{
    auto &fields = ctx->sdp->info.sdp_fields;
    if (fields & TARVO_SDP_FIELD__T)
        return KVO_ERR_ALREADY;
    const char *p = line_value(line);
    skip_blanks(p);
    if (!is_digit(*p))
        return KVO_ERR_INVALIDDATA;
    fields |= TARVO_SDP_FIELD__T;
    return KVO_SUCCESS;
}

// Opens a media description and moves ctx->media on to it. The refusals that cost only the block
// come before num_media grows, so a skipped video description takes no array slot.
kvo_error_t sdp_type_media_infor_parser(tarvo_sdp_t *ctx, const char *line)
{
    tokenise_t tok;
    // Unlike o= and c=, a line with too many words keeps KVO_ERR_TRUNCATED here, so a long payload
    // list loses this description and not the whole text.
    kvo_error_t rc = tokenise_line(&tok, line, "m=", 0);
    if (rc != KVO_SUCCESS)
        return rc;
    if (tok.num_terms < 4)
        return KVO_ERR_INVALIDDATA;
    if (std::strcmp(tok.terms[0], "audio") != 0 || std::strcmp(tok.terms[2], "RTP/AVP") != 0)
        return KVO_ERR_NOTSUPPORTED;
    auto *sdp = ctx->sdp;
    // A second description needs a=group:DUP with two tags; a third is never read.
    if (sdp->num_media >= 1 && !(sdp->num_groups > sdp->num_media)) {
        // A null media marks that no description is current. The parsers for media values test for
        // it before they write.
        ctx->media = nullptr;
        return KVO_ERR_NOMEMORY;
    }
    ++sdp->num_media;
    ctx->in_media = true;
    ctx->media = &sdp->media[sdp->num_media - 1];
    // The copy must be taken now, while media[0] still holds nothing but session defaults; the
    // lines below start to fill it with values of the first description.
    if (sdp->num_media == 1 && sdp->num_groups >= 1)
        sdp->media[1] = sdp->media[0]; // the session defaults start the redundant description too
    tokenise_t port;
    // "5004/2" gives base 5004 and num 2, a plain "5004" keeps num at 1. Only the first payload
    // type of the line is read.
    uint32_t base = 0, num = 1, pt = 0;
    if (tokenise_term(&port, tok.terms[1], '/') != KVO_SUCCESS || port.num_terms < 1 || port.num_terms > 2 ||
        !read_with_limit(port.terms[0], &base, UINT16_MAX) ||
        (port.num_terms == 2 && !read_with_limit(port.terms[1], &num, UINT16_MAX)) ||
        !read_with_limit(tok.terms[3], &pt, UINT8_MAX))
        return KVO_ERR_INVALIDDATA;
    ctx->media->ip_port.base = static_cast<uint16_t>(base);
    ctx->media->ip_port.num = static_cast<uint16_t>(num);
    ctx->media->rtp_payload_type = static_cast<tarvo_sdp_payload_type_t>(pt);
    sdp->info.sdp_fields |= TARVO_SDP_FIELD__M_RTPAUDIO;
    return KVO_SUCCESS;
}

// Picks the helper by name. Direction, reference clock and media clock are accepted at session
// level too and then become defaults, while rtpmap, ptime and mid need an open description and
// group needs none. An unknown name costs only its line.
kvo_error_t sdp_type_attribute_parser(tarvo_sdp_t *ctx, const char *line)
{
    if (!ctx->media)
        return KVO_ERR_DONE;
    const char *attr = line_value(line);
    // Attribute names are matched whole: an unknown name that merely begins with a known one
    // is an unknown attribute.
    const string_view name(attr, std::strcspn(attr, ":"));
    if (name == "keywds") {
        if (attr[name.size()] != ':')
            return KVO_ERR_INVALIDDATA;
        return attr_keywds(ctx, attr + name.size() + 1);
    }
    if (name == "rtpmap")
        return attr_rtpmap(ctx, attr);
    // Direction attributes carry no value, so the whole text is compared: "sendonly:1" is an
    // unknown attribute.
    const string_view whole(attr);
    if (whole == "sendonly" || whole == "recvonly" || whole == "sendrecv") {
        ctx->media->stream_dir = whole == "sendonly"   ? TARVO_SDP_DIR__SEND_ONLY
                                 : whole == "recvonly" ? TARVO_SDP_DIR__RECV_ONLY
                                                       : TARVO_SDP_DIR__SEND_RECV;
        return KVO_SUCCESS;
    }
    if (name == "ptime")
        return attr_ptime(ctx, name, attr);
    if (name == "ts-refclk") {
        // Prefix with the clock source: other sources are skipped here, and the helper receives
        // only the text behind "ptp=".
        static constexpr char kPtp[] = "ts-refclk:ptp=";
        if (std::strncmp(attr, kPtp, sizeof kPtp - 1) != 0)
            return KVO_ERR_NOTSUPPORTED;
        return attr_ts_refclk(ctx, attr + sizeof kPtp - 1);
    }
    if (name == "mediaclk")
        return attr_mediaclk(ctx, name, attr);
    if (name == "group")
        return attr_group(ctx, attr);
    if (name == "mid")
        return attr_mid(ctx, attr);
    return KVO_ERR_NOTSUPPORTED;
}
