// The identity response: names, versions and descriptive texts of a device.
#include "tarvo_names.h"
#include "zrcp_head.h"
#include "zrcp_internal.h"
#include "zrcp_node.h"

using namespace zrcp;

namespace {

using Resp = zrcp_identity_query_response_t;
using Internal = zrcp_identity_query_response_internal_t;
using NameSeg = zrcp_identity_query_response_name_t;
using VersSeg = zrcp_identity_query_response_version_t;

// Segment lengths in the 2-byte words that _size counts: 10 bytes give 5 for names, 20 bytes give
// 10 for versions.
constexpr size_t kNameSegWords = sizeof(NameSeg) / 2;
constexpr size_t kVersSegWords = sizeof(VersSeg) / 2;

// A null buf counts as size 0 and so yields null too, which is how the setters below reject it.
Internal *internal(zgcp_packet_buf_t *buf)
{
    // Only once init has laid the fixed part out.
    if (packet_size(buf) < ZRCP_IDENTITY_INTERNAL_SIZE)
        return nullptr;
    return reinterpret_cast<Internal *>(bytes(buf));
}

// Points the 2-byte offset at byte position `field` of the head at an appended copy of text. Null
// or empty text stores offset 0 and succeeds. When the string does not fit, the function returns
// before the store, so the field keeps its earlier offset.
bool set_text(zgcp_packet_buf_t *buf, size_t field, const char *text)
{
    if (!internal(buf))
        return false;
    zgcp_raw_offset_t off = 0;
    if (text && *text) {
        off = zgcp_offset_allocate_string(buf, text);
        if (!off)
            return false;
    }
    zgcp_raw_offset_store(bytes(buf) + field, off);
    return true;
}

// Two limits apply before the offset is loaded: the segment's own _size must reach the field, and
// the packet must hold the segment up to the field's end. A null segment fails the first. The
// string itself is then looked up with the name segment's fixed position as lower bound.
const char *name_text(const zgcp_packet_t *p, const NameSeg *d, size_t field)
{
    if (!segment_covers(seg(d), field, 2) || !packet_holds(p, d, field + 2))
        return nullptr;
    return zgcp_get_string(p, zgcp_raw_offset_load(bytes(d) + field), ZRCP_IDENTITY_NAME_OFFSET, 0, nullptr);
}

// Takes no packet, so d must come from the version segment lookup, which resolved it against the
// packet. A segment too short for the field reads as 0: a field at byte 18 needs a _size of 10
// words.
uint16_t version16(const VersSeg *d, size_t field)
{
    return segment_covers(seg(d), field, 2) ? kvo_load_be16(bytes(d) + field) : 0;
}

} // namespace

// The setters write through struct members but store the ZRCP_IDENTITY_* constants as offsets. If
// the two disagreed, a stored offset would lead to the wrong bytes.
static_assert(sizeof(Resp) == ZRCP_IDENTITY_BODY_SIZE);
static_assert(sizeof(NameSeg) == 10 && sizeof(VersSeg) == 20);
static_assert(sizeof(Internal) == ZRCP_IDENTITY_INTERNAL_SIZE);
static_assert(offsetof(Internal, version) == ZRCP_IDENTITY_VERSION_OFFSET);
static_assert(offsetof(Internal, name_buf) == ZRCP_IDENTITY_NAME_BUF_OFFSET);
static_assert(offsetof(Internal, default_buf) == ZRCP_IDENTITY_DEFAULT_BUF_OFFSET);
// The text selectors double as byte positions in the head, and the text getter uses them that way.
static_assert(offsetof(Resp, _router_info) == ZRCP_IDENTITY_TEXT_ROUTER_INFO);
static_assert(offsetof(Resp, _build_id) == ZRCP_IDENTITY_TEXT_BUILD_ID);

extern "C" {

// Must run before any setter, since they refuse a packet smaller than the fixed part. The returned
// head points into buf. The name segment's offset stays 0 until the names are set.
zrcp_identity_query_response_t *
zrcp_identity_query_response_init(zgcp_packet_buf_t *buf, uint32_t router_vers, zgcp_version_t zrcp_min)
{
    if (!zgcp_set_msg_size(buf, ZRCP_IDENTITY_INTERNAL_SIZE))
        return nullptr;
    // The whole body, text offsets included: a reused buffer must not send stale offsets.
    std::memset(bytes(buf) + ZGCP_HEAD_SIZE, 0, ZRCP_IDENTITY_INTERNAL_SIZE - ZGCP_HEAD_SIZE);
    // Cannot be null here, because the packet size was just set to exactly what internal() asks
    // for.
    Internal *r = internal(buf);
    kvo_store_be16(r->head._body_size, ZRCP_IDENTITY_BODY_SIZE);
    zgcp_raw_offset_store(r->head._version, zgcp_raw_offset_from_host(ZRCP_IDENTITY_VERSION_OFFSET));
    r->version._head._size = kVersSegWords;
    r->version._head._block = kVersSegWords;
    kvo_store_be32(r->version._router, router_vers);
    // Native starts as this library's current version and can be replaced later; the two zbcp
    // versions stay 0 until their setter runs.
    kvo_store_be16(r->version._zrcp_native, ZRCP_VERSION_CURR);
    kvo_store_be16(r->version._zrcp_min, zrcp_min);
    return &r->head;
}

// The name and default name go into buffers of the fixed part and take no extra room; only a
// differing advertised name is appended and can fail to fit.
bool zrcp_identity_query_response_set_names(zgcp_packet_buf_t *buf, const char *name,
                                            const char *default_name, const char *advert_name)
{
    Internal *r = internal(buf);
    if (!r)
        return false;
    zgcp_raw_offset_store(r->head._name, zgcp_raw_offset_from_host(ZRCP_IDENTITY_NAME_OFFSET));
    r->name._head._size = kNameSegWords;
    tarvo_name_copy(r->name_buf, name);
    zgcp_raw_offset_store(r->name._name, zgcp_raw_offset_from_host(ZRCP_IDENTITY_NAME_BUF_OFFSET));
    // Compares pointers, not text: the same pointer shares one stored string, while two separate
    // arrays both holding "node" are stored twice.
    if (default_name && default_name != name) {
        tarvo_name_copy(r->default_buf, default_name);
        zgcp_raw_offset_store(r->name._default, zgcp_raw_offset_from_host(ZRCP_IDENTITY_DEFAULT_BUF_OFFSET));
    } else {
        // No separate default name, so the field shares the buffer of the main name.
        zgcp_raw_offset_store(r->name._default, zgcp_raw_offset_from_host(ZRCP_IDENTITY_NAME_BUF_OFFSET));
    }
    if (advert_name && advert_name != name) {
        const zgcp_raw_offset_t off = zgcp_store_string(buf, advert_name);
        // Appending never moves the fixed part, so r stays valid.
        zgcp_raw_offset_store(r->name._advertised, off);
        // On failure the advertised offset is 0, but the name and default name written above stay
        // in place.
        return off != 0;
    }
    zgcp_raw_offset_store(r->name._advertised, zgcp_raw_offset_from_host(ZRCP_IDENTITY_NAME_BUF_OFFSET));
    return true;
}

// Writes only the domain field of the name segment. The head's offset to that segment comes from
// the names setter, which leaves the domain alone, so the two may run in either order.
bool zrcp_identity_query_response_set_domain(zgcp_packet_buf_t *buf, const char *domain)
{
    if (!internal(buf))
        return false;
    const zgcp_raw_offset_t off = domain ? zgcp_offset_allocate_string(buf, domain) : 0;
    zgcp_raw_offset_store(bytes(buf) + offsetof(Internal, name) + offsetof(NameSeg, _domain), off);
    // A null domain clears the field and succeeds. If the string does not fit, the field has
    // already been set to 0, so an earlier domain is dropped, unlike in set_text.
    return !domain || off != 0;
}

bool zrcp_identity_query_response_set_info(zgcp_packet_buf_t *buf, const char *text)
{
    return set_text(buf, offsetof(Resp, _router_info), text);
}

bool zrcp_identity_query_response_set_debug(zgcp_packet_buf_t *buf, const char *text)
{
    return set_text(buf, offsetof(Resp, _router_debug), text);
}

bool zrcp_identity_query_response_set_release_id(zgcp_packet_buf_t *buf, const char *text)
{
    return set_text(buf, offsetof(Resp, _release_id), text);
}

bool zrcp_identity_query_response_set_platform(zgcp_packet_buf_t *buf, const char *text)
{
    return set_text(buf, offsetof(Resp, _platform), text);
}

bool zrcp_identity_query_response_set_timestamp(zgcp_packet_buf_t *buf, const char *text)
{
    return set_text(buf, offsetof(Resp, _timestamp), text);
}

bool zrcp_identity_query_response_set_build_id(zgcp_packet_buf_t *buf, const char *text)
{
    return set_text(buf, offsetof(Resp, _build_id), text);
}

bool zrcp_identity_query_response_set_zbcp_versions(zgcp_packet_buf_t *buf, zgcp_version_t native,
                                                    zgcp_version_t min)
{
    Internal *r = internal(buf);
    if (!r)
        return false;
    kvo_store_be16(r->version._zbcp_native, native);
    kvo_store_be16(r->version._zbcp_min, min);
    return true;
}

// Replaces the native version that init stored; the minimum given to init is unchanged.
bool zrcp_identity_query_response_set_zrcp_version(zgcp_packet_buf_t *buf, zgcp_version_t native)
{
    Internal *r = internal(buf);
    if (!r)
        return false;
    kvo_store_be16(r->version._zrcp_native, native);
    return true;
}

// Finds the name segment through the head's offset. lower_bound is the caller's limit for where
// the segment may start, and the result is what the name getters below expect.
const zrcp_identity_query_response_name_t *zrcp_identity_query_response_name_segment(const zgcp_packet_t *p,
                                                                                     uint32_t lower_bound)
{
    // The head may be cut short, so the offset field must lie inside the packet before it is
    // loaded. A null packet counts as size 0 and fails here.
    if (!packet_covers(p, offsetof(Resp, _name), 2))
        return nullptr;
    return reinterpret_cast<const NameSeg *>(zgcp_extensible_data_resolve(
        p, zgcp_raw_offset_load(bytes(p) + offsetof(Resp, _name)), lower_bound, ZGCP_OFFSET_ALIGN_WORD, 0));
}

const zrcp_identity_query_response_version_t *
zrcp_identity_query_response_version_segment(const zgcp_packet_t *p, uint32_t lower_bound)
{
    if (!packet_covers(p, offsetof(Resp, _version), 2))
        return nullptr;
    return reinterpret_cast<const VersSeg *>(
        zgcp_extensible_data_resolve(p, zgcp_raw_offset_load(bytes(p) + offsetof(Resp, _version)),
                                     lower_bound, ZGCP_OFFSET_ALIGN_WORD, 0));
}

const char *zrcp_identity_query_response_name_name(const zgcp_packet_t *p, const NameSeg *d)
{
    return name_text(p, d, offsetof(NameSeg, _name));
}

// May return the very same string as the main name, since the setter can point both fields at one
// buffer.
const char *zrcp_identity_query_response_name_default(const zgcp_packet_t *p, const NameSeg *d)
{
    return name_text(p, d, offsetof(NameSeg, _default));
}

const char *zrcp_identity_query_response_name_advertised(const zgcp_packet_t *p, const NameSeg *d)
{
    return name_text(p, d, offsetof(NameSeg, _advertised));
}

const char *zrcp_identity_query_response_name_domain(const zgcp_packet_t *p, const NameSeg *d)
{
    return name_text(p, d, offsetof(NameSeg, _domain));
}

// Needs all 4 bytes inside the segment's _size; a null or shorter segment gives 0.
uint32_t zrcp_identity_query_response_version_router(const VersSeg *d)
{
    return segment_covers(seg(d), offsetof(VersSeg, _router), 4) ? kvo_load_be32(d->_router) : 0;
}

zgcp_version_t zrcp_identity_query_response_version_zrcp_native(const VersSeg *d)
{
    return version16(d, offsetof(VersSeg, _zrcp_native));
}

zgcp_version_t zrcp_identity_query_response_version_zrcp_min(const VersSeg *d)
{
    return version16(d, offsetof(VersSeg, _zrcp_min));
}

// 0 if the segment ends before this field, and also if the sender never set the zbcp versions.
zgcp_version_t zrcp_identity_query_response_version_zbcp_native(const VersSeg *d)
{
    return version16(d, offsetof(VersSeg, _zbcp_native));
}

zgcp_version_t zrcp_identity_query_response_version_zbcp_min(const VersSeg *d)
{
    return version16(d, offsetof(VersSeg, _zbcp_min));
}

const char *zrcp_identity_query_response_text(const zgcp_packet_t *p, zrcp_identity_text_t which,
                                              uint32_t lower_bound)
{
    const size_t at = static_cast<size_t>(which);
    // `which` is used directly as a byte position, so it is range checked, and odd values are
    // refused because they would straddle two 2-byte offsets. A negative value turns into a huge
    // size_t and fails the upper bound.
    if (at < ZRCP_IDENTITY_TEXT_ROUTER_INFO || at > ZRCP_IDENTITY_TEXT_BUILD_ID || (at & 1) ||
        !packet_covers(p, at, 2))
        return nullptr;
    return zgcp_get_string(p, zgcp_raw_offset_load(bytes(p) + at), lower_bound, 0, nullptr);
}

} // extern "C"
