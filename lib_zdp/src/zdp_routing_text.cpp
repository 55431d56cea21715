// Text rendering of routing header extensions for logs. Texts are cut quietly at the buffer's end.
#include <cstring>

#include "kvo_stringbuf.h"
#include "zdp_internal.h"
#include "zdp_routing.h"

using namespace zdp;

namespace {

// Lower case, no prefixes, a blank between groups of 4 bytes, no line breaks.
const kvo_stringbuf_append_hexbytes_options_t zdp_hexbyte_opts = {
    KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__NEVER, 0, {4, " "}, {0, nullptr}};

// One byte is kept for the terminator: a buffer of 256 is full once curr reaches 255. Adding to
// curr instead of subtracting from len avoids a wrap at length 0.
bool full(const kvo_stringbuf_t &sb)
{
    return sb.curr + 1 >= sb.len;
}

// Needs a routing extension of at least 4 bytes: the index is read without a length check of its
// own, and len - 2u would wrap for a length of 0.
void describe(kvo_stringbuf_t &sb, const uint8_t *e, brenna_routing_index_to_string_fn *fn)
{
    const unsigned len = e[0] & 0xfcu;
    const unsigned dir = (e[1] >> 4) & 3u;
    const unsigned sub = e[1] & 0x0fu;
    kvo_stringbuf_printf(&sb, " routing %s %u ", zdp_packet_header_extension_routing_dir_to_string(dir), sub);
    // With no room left, further output would be cut anyway, so this also saves the call to fn.
    if (full(sb))
        return;
    // Subtype 3 and those from 8 up have no name. Sorting them out first leaves the default branch
    // below to ZDP_ADDR.
    if ((sub & 8u) || sub == 3) {
        kvo_stringbuf_append(&sb, "Unknown");
    } else {
        switch (sub) {
        case ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_NULL:
            kvo_stringbuf_append(&sb, "Null\n");
            break;
        case ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_INDEX: {
            const unsigned index = kvo_load_be16(e + 2);
            // Both fn and its result may be null; the index is then shown as a bare number. Index
            // 7 with the name "cam" gives "Index 7 (cam)".
            const char *name = fn ? fn(static_cast<zdp_routing_index_t>(index)) : nullptr;
            if (name)
                kvo_stringbuf_printf(&sb, "Index %u (%s)", index, name);
            else
                kvo_stringbuf_printf(&sb, "Index %u", index);
            break;
        }
        case ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_ID:
            // A shorter extension does not hold all 8 id bytes, so it gets question marks instead
            // of a read past its end.
            if (len >= 12) {
                kvo_stringbuf_printf(&sb, "ID %u 0x", unsigned(kvo_load_be16(e + 2)));
                kvo_stringbuf_append_hexbytes(&sb, e + 4, 8, nullptr);
            } else {
                kvo_stringbuf_append(&sb, "ID ???");
            }
            break;
        case ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_NAME: {
            const char *name = reinterpret_cast<const char *>(e + 2);
            // Unlike the name reader, this accepts a name without a terminator and stops at the
            // extension's end: a length of 8 prints at most 6 characters.
            kvo_stringbuf_printf(&sb, "Name %.*s", int(strnlen(name, len - 2u)), name);
            break;
        }
        case ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_CUSTOM:
            kvo_stringbuf_append(&sb, "Custom ???");
            break;
        case ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_SOCKADDR:
            kvo_stringbuf_append(&sb, "Sockaddr ???");
            break;
        default: // ZDP_ADDR
            if (len >= 8) {
                kvo_stringbuf_append(&sb, "Address 0x ");
                kvo_stringbuf_append_hexbytes(&sb, e + 2, 6, &zdp_hexbyte_opts);
            } else {
                kvo_stringbuf_append(&sb, "Address ???");
            }
            break;
        }
    }
    // The raw bytes follow for every subtype, known or not, starting with the length and type
    // bytes, so a form that was not decoded can still be read from the log.
    kvo_stringbuf_append(&sb, "\n\t0x ");
    kvo_stringbuf_append_hexbytes(&sb, e, len, &zdp_hexbyte_opts);
}

void head(kvo_stringbuf_t &sb, const uint8_t *e)
{
    // Shows the length byte unmasked, so stray low bits remain visible here although describe()
    // ignores them.
    kvo_stringbuf_printf(&sb, "exttype 0x%02x (%u bytes):\n", unsigned(e[1]), unsigned(e[0]));
}

} // namespace

extern "C" const char *zdp_packet_header_extension_routing_dir_to_string(unsigned dir)
{
    static const char *const names[] = {"TO", "FROM", "RETURN_FROM", "RETURNED_VIA"};
    return dir < 4 ? names[dir] : "???";
}

extern "C" const char *zdp_packet_header_extension_routing_subtype_to_string(unsigned subtype)
{
    static const char *const names[] = {"NULL", "INDEX",  "ID",       nullptr,
                                        "NAME", "CUSTOM", "SOCKADDR", "ZDP_ADDR"};
    return subtype < 8 && names[subtype] ? names[subtype] : "???";
}

extern "C" char *
zdp_packet_header_extension_routing_to_string_with_indexes(const void *h, char *buf, size_t len,
                                                           brenna_routing_index_to_string_fn *fn)
{
    if (!buf || len == 0)
        return buf;
    // Terminated before anything else, so a null header gives an empty text. The return value is
    // buf in every case, which lets the call stand directly inside a log statement.
    buf[0] = '\0';
    if (!h)
        return buf;
    const auto *e = static_cast<const uint8_t *>(h);
    kvo_stringbuf_t sb{buf, len, 0};
    head(sb, e);
    // Another extension type, or a length below 4, gets just the heading line.
    if (e[1] < ZDP_PACKET_HEADER_EXTENSION_TYPE_ROUTETO && (e[0] & 0xfc) >= 4)
        describe(sb, e, fn);
    return buf;
}

extern "C" char *zdp_packet_header_extension_routing_to_string(const void *h, char *buf, size_t len)
{
    return zdp_packet_header_extension_routing_to_string_with_indexes(h, buf, len, nullptr);
}

extern "C" char *
brenna_routing_headers_to_string(const zdp_packet_read_info_t *packet_read_info, char *buf, size_t len,
                                 brenna_routing_index_to_string_fn *routing_index_to_string_fn)
{
    if (!buf || len == 0)
        return buf;
    buf[0] = '\0';
    kvo_stringbuf_t sb{buf, len, 0};
    unsigned total = 0, routing = 0;
    zdp_packet_header_extension_read_info_t ei;
    if (packet_read_info) {
        // Any error ends the walk and is not reported; the text then covers the extensions read so
        // far. A null packet_read_info skips the loop and gives "t=0 r=0".
        for (kvo_error_t err = zdp_packet_header_extension_read_first(packet_read_info, &ei);
             err == KVO_SUCCESS; err = zdp_packet_header_extension_read_next(&ei)) {
            const uint8_t *e = ei.current.extension;
            ++total;
            head(sb, e);
            if (ei.current.type < ZDP_PACKET_HEADER_EXTENSION_TYPE_ROUTETO) {
                ++routing;
                describe(sb, e, routing_index_to_string_fn);
            }
        }
    }
    // The counts go on rising when the buffer is full, but this summary comes last and is the
    // first part to be lost.
    kvo_stringbuf_printf(&sb, "t=%u r=%u", total, routing);
    return buf;
}

extern "C" void brenna_log_routing_headers(const zdp_packet_read_info_t *packet_read_info, kvo_log_t *log,
                                           kvo_loglevel_t level,
                                           brenna_routing_index_to_string_fn *routing_index_to_string_fn)
{
    if (!log)
        return;
    // Bounds the log entry at 255 characters. The text is built before kvo_log_str() sees the
    // level, so the callback runs even for an entry that the log then drops.
    char text[256];
    kvo_log_str(
        log, level,
        brenna_routing_headers_to_string(packet_read_info, text, sizeof text, routing_index_to_string_fn));
}
