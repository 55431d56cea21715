/* VERSIONS_STATUS and MANF_VERSIONS_STATUS accessors. */
#include "conmon_morvessa_versions.h"

#include <cstddef>
#include <cstring>

#include "conmon_morvessa_body.h"

namespace cb = conmon::body;

// Reads and builds two binary status messages in place, locating fields by their offsets in
// structs that describe the byte layout. Many readers first compare the body's version with a
// per-field threshold and answer zero, null or a default below it. The helpers in the unnamed
// namespace do the bounded access and the big-endian conversion, so most public functions only
// pick a field and a threshold. For the manufacturer message, init has to run before the setters
// because it clears the record. Web plugin ids lie in equal slots reached through a stored offset
// and count.
static_assert(sizeof(conmon_morvessa_versions_status_t) == CONMON_MORVESSA_VERSIONS_STATUS_SIZE);
// The offsets used below are positions in the message itself, so padding or a changed member that
// alters a struct's size must stop the build rather than shift what is read and written.
static_assert(sizeof(conmon_morvessa_manf_versions_status_t) == CONMON_MORVESSA_MANF_VERSIONS_STATUS_SIZE);

// Fills an eight-byte id from six given bytes and two zeros. The padding matters because ids are
// compared over all eight bytes: 'N','W','P' matches only when five zero bytes follow. The inner
// braces initialise the data array inside the struct.
#define MODEL_ID(a, b, c, d, e, f)                                                                           \
    {                                                                                                        \
        {                                                                                                    \
            a, b, c, d, e, f, 0, 0                                                                           \
        }                                                                                                    \
    }

const conmon_morvessa_model_id_t CONMON_MORVESSA_MODEL_ID_WEL6 = MODEL_ID('W', 'E', 'L', '6', 0, 0);
const conmon_morvessa_model_id_t CONMON_MORVESSA_MODEL_ID_ORVIKTON2 = MODEL_ID('O', 'r', 'v', 'i', 'k', 0);
const conmon_morvessa_model_id_t CONMON_MORVESSA_MODEL_ID_ORVIKTON = MODEL_ID('O', 'r', 'v', 'i', 'k', '2');
const conmon_morvessa_model_id_t CONMON_MORVESSA_MODEL_ID_TRXE = MODEL_ID('T', 'R', 'X', 'e', 0, 0);
const conmon_morvessa_model_id_t CONMON_MORVESSA_MODEL_ID_QV28 = MODEL_ID('Q', 'V', '2', '8', 0, 0);
const conmon_morvessa_model_id_t CONMON_MORVESSA_MODEL_ID_NWP = MODEL_ID('N', 'W', 'P', 0, 0, 0);

namespace {

using VS = conmon_morvessa_versions_status_t;
using MV = conmon_morvessa_manf_versions_status_t;

// Width of one plugin id slot, terminator included, so an id has at most kPlugin - 1 characters.
constexpr size_t kPlugin = CONMON_WEB_PLUGIN_ID_LENGTH;

// Reads a 32-bit field that counts only from version `from` on. An older body gives dflt, so bytes
// at that offset are not mistaken for the field. A null body gives 0 and not dflt, which matters
// where the default is nonzero, as for the clock protocols.
uint32_t gated32(const conmon_message_body_t *b, size_t off, uint16_t from, uint32_t dflt)
{
    if (b == nullptr) {
        return 0;
    }
    return cb::version(b) < from ? dflt : cb::be32(b, off);
}

/* A text field handed out only when terminated inside it; empty gives null unless asked for. */
const char *text_field(const conmon_message_body_t *b, size_t off, size_t width, bool empty_ok)
{
    const uint8_t *p = cb::part(b, off, width);
    // The search stops at width, so text that runs to the end of its field without a zero byte is
    // refused and callers can use the result as an ordinary C string.
    if (p == nullptr || std::memchr(p, 0, width) == nullptr) {
        return nullptr;
    }
    if (p[0] == 0 && !empty_ok) {
        return nullptr;
    }
    // Nothing is copied: the result points at the field's own bytes, so it is valid only as long
    // as the body and changes when the field is rewritten.
    return reinterpret_cast<const char *>(p);
}

/* Copies at most width - 1 characters and zeroes the rest of the field (null text: all zero). */
void put_text(conmon_message_body_t *b, size_t off, size_t width, const char *text)
{
    uint8_t *p = cb::part(b, off, width);
    if (p == nullptr) {
        return;
    }
    // Clearing first supplies the terminator and removes the tail of a longer earlier text. It
    // also means text must not point into this same field, as it would be wiped before being read.
    std::memset(p, 0, width);
    if (text != nullptr) {
        // One byte is held back for the terminator: with width 8, a ten-character text keeps its
        // first seven characters. strnlen also keeps an unterminated source from being read past
        // that limit.
        size_t n = strnlen(text, width - 1);
        std::memcpy(p, text, n);
    }
}

// Unpacks a version word as 8 bits major, 8 bits minor and 16 bits bugfix; the casts drop the
// higher bits. 0x04020003 becomes 4, 2, 3. set_version_build packs the same layout, so the two
// must change together.
void split(uint32_t v, tarvo_version_t *version)
{
    if (version != nullptr) {
        version->major = static_cast<uint8_t>(v >> 24);
        version->minor = static_cast<uint8_t>(v >> 16);
        version->bugfix = static_cast<uint16_t>(v);
    }
}

// Either output may be null when the caller wants just the other. The version word is read at any
// message version, but the build number counts only from 0x0701 and is 0 before that. With a null
// body, the outputs that were given are set to zero.
void version_build(const conmon_message_body_t *b, size_t voff, size_t boff, tarvo_version_t *version,
                   tarvo_version_build_t *build)
{
    split(b != nullptr ? cb::be32(b, voff) : 0, version);
    if (build != nullptr) {
        *build = gated32(b, boff, 0x0701, 0);
    }
}

// Stores a big-endian value, or does nothing when cb::part yields no room for four bytes; the
// caller gets no sign of that.
void put32(conmon_message_body_t *b, size_t off, uint32_t v)
{
    uint8_t *p = cb::part(b, off, 4);
    if (p != nullptr) {
        kvo_store_be32(p, v);
    }
}

// Copies exactly eight bytes, so id must point to at least that many; it is not treated as text. A
// null id clears the field instead of leaving the old one.
void put_id8(conmon_message_body_t *b, size_t off, const uint8_t *id)
{
    uint8_t *p = cb::part(b, off, 8);
    if (p == nullptr) {
        return;
    }
    if (id != nullptr) {
        std::memcpy(p, id, 8);
    } else {
        std::memset(p, 0, 8);
    }
}

// Writes both fields on every call, with zero for a null argument, so an old build number cannot
// stay beside a new version.
void set_version_build(conmon_message_body_t *b, size_t voff, size_t boff, const tarvo_version_t *version,
                       const tarvo_version_build_t *build)
{
    uint32_t v = 0;
    if (version != nullptr) {
        // Widening to 32 bits before the shift keeps a major of 128 or more from overflowing a
        // signed int. Version 4.2.3 gives 0x04000000 | 0x00020000 | 3 = 0x04020003.
        v = (static_cast<uint32_t>(version->major) << 24) | (static_cast<uint32_t>(version->minor) << 16) |
            version->bugfix;
    }
    put32(b, voff, v);
    put32(b, boff, build != nullptr ? *build : 0);
}

// Pairs a model id with the lowest message version at which that model is credited with an audio
// interface.
struct ModelRow {
    const conmon_morvessa_model_id_t *id;
    uint16_t from;
};

// Searched by infer_all_capability_flags, which consults it only for versions below 0x0707. A row
// starting at 0x0704 therefore acts for 0x0704 to 0x0706, and a row starting at 0x0707 or later
// would have no effect.
const ModelRow kAudioModels[] = {
    {&CONMON_MORVESSA_MODEL_ID_WEL6, 0x0604},     {&CONMON_MORVESSA_MODEL_ID_ORVIKTON2, 0x0605},
    {&CONMON_MORVESSA_MODEL_ID_ORVIKTON, 0x0609}, {&CONMON_MORVESSA_MODEL_ID_TRXE, 0x0605},
    {&CONMON_MORVESSA_MODEL_ID_QV28, 0x0704},     {&CONMON_MORVESSA_MODEL_ID_NWP, 0x0704},
};

} // namespace

extern "C" {

// Gives the packed word, major in the top byte, without a version check. The _build form below
// splits it and adds the build number.
uint32_t conmon_morvessa_versions_status_get_tarvo_software_version(const conmon_message_body_t *body)
{
    return cb::be32(body, offsetof(VS, tarvo_software_version));
}

uint32_t conmon_morvessa_versions_status_get_tarvo_firmware_version(const conmon_message_body_t *body)
{
    return cb::be32(body, offsetof(VS, tarvo_firmware_version));
}

uint32_t conmon_morvessa_versions_status_get_tarvo_api_version(const conmon_message_body_t *body)
{
    return cb::be32(body, offsetof(VS, tarvo_api_version));
}

void conmon_morvessa_versions_status_get_tarvo_software_version_build(const conmon_message_body_t *body,
                                                                      tarvo_version_t *version,
                                                                      tarvo_version_build_t *build)
{
    version_build(body, offsetof(VS, tarvo_software_version), offsetof(VS, tarvo_software_build), version,
                  build);
}

void conmon_morvessa_versions_status_get_tarvo_firmware_version_build(const conmon_message_body_t *body,
                                                                      tarvo_version_t *version,
                                                                      tarvo_version_build_t *build)
{
    version_build(body, offsetof(VS, tarvo_firmware_version), offsetof(VS, tarvo_firmware_build), version,
                  build);
}

// Gives a pointer into the message, not a copy. The id is eight raw bytes that need not end in
// zero, so compare it with memcmp rather than as a string.
const conmon_morvessa_model_id_t *
conmon_morvessa_versions_status_get_tarvo_model_id(const conmon_message_body_t *body)
{
    return reinterpret_cast<const conmon_morvessa_model_id_t *>(
        cb::part(body, offsetof(VS, tarvo_model_id), sizeof(conmon_morvessa_model_id_t)));
}

// Null covers several cases alike: no body, a version below 0x070C, an unterminated field and an
// empty name.
const char *conmon_morvessa_versions_status_get_tarvo_model_name(const conmon_message_body_t *body)
{
    if (body == nullptr || cb::version(body) < 0x070C) {
        return nullptr;
    }
    return text_field(body, offsetof(VS, model_name), sizeof(VS::model_name), false);
}

// A zero result can mean that no flag is set or that the message is older than 0x0200; the caller
// cannot tell which.
uint32_t conmon_morvessa_versions_status_get_capability_flags(const conmon_message_body_t *body)
{
    return gated32(body, offsetof(VS, capabilities), 0x0200, 0);
}

uint32_t conmon_morvessa_versions_status_get_readonly_capability_flags(const conmon_message_body_t *body)
{
    return gated32(body, offsetof(VS, readonly_capabilities), 0x070A, 0);
}

uint32_t conmon_morvessa_versions_status_get_preferred_link_speed(const conmon_message_body_t *body)
{
    return gated32(body, offsetof(VS, preferred_link_speed), 0x0200, 0);
}

uint32_t conmon_morvessa_versions_status_get_device_status(const conmon_message_body_t *body)
{
    return gated32(body, offsetof(VS, device_status), 0x0704, 0);
}

uint32_t conmon_morvessa_versions_status_get_uboot_version(const conmon_message_body_t *body)
{
    return gated32(body, offsetof(VS, uboot_version), 0x0704, 0);
}

// The field is 16 bits wide, so gated32 does not fit and the same null and version checks are
// written out here.
uint16_t conmon_morvessa_versions_status_get_upgrade_version(const conmon_message_body_t *body)
{
    if (body == nullptr || cb::version(body) < 0x0709) {
        return 0;
    }
    return cb::be16(body, offsetof(VS, upgrade_version));
}

// Below 0x0707 the answer is the PTPv1 flag rather than zero, so a caller testing for protocols
// finds one on older messages. A null body still gives 0.
uint32_t conmon_morvessa_versions_status_get_clock_protocols(const conmon_message_body_t *body)
{
    return gated32(body, offsetof(VS, clock_protocols), 0x0707, CONMON_MORVESSA_CLOCK_PROTOCOL_FLAG_PTPV1);
}

uint32_t conmon_morvessa_versions_status_get_pello_monitoring_flags(const conmon_message_body_t *body)
{
    return gated32(body, offsetof(VS, pello_monitoring_flags), 0x0717, 0);
}

uint32_t conmon_morvessa_versions_status_get_capability1_flags(const conmon_message_body_t *body)
{
    return gated32(body, offsetof(VS, capabilities_1), 0x071E, 0);
}

uint32_t conmon_morvessa_versions_status_get_rendering_hint_flags(const conmon_message_body_t *body)
{
    return gated32(body, offsetof(VS, rendering_hint_flags), 0x0734, 0);
}

// Mask and value share one threshold, so a message older than 0x0723 gives zero for both and never
// one without the other.
conmon_morvessa_message_flagset_t
conmon_morvessa_versions_status_get_domain_capability_flags(const conmon_message_body_t *body)
{
    conmon_morvessa_message_flagset_t f{};
    f.mask = gated32(body, offsetof(VS, capabilities_domain_mask), 0x0723, 0);
    f.value = gated32(body, offsetof(VS, capabilities_domain_value), 0x0723, 0);
    return f;
}

// Adds the audio interface flag for known models whose messages are older than 0x0707; from that
// version on, the flags in the message are returned unchanged. For the TRXE id, version 0x0605
// gains the flag and 0x0604 does not.
uint32_t conmon_morvessa_versions_status_infer_all_capability_flags(const conmon_message_body_t *body)
{
    uint32_t caps = conmon_morvessa_versions_status_get_capability_flags(body);
    // A null body leaves here with the 0 that the flag getter gave, before the model id is looked
    // at.
    if (body == nullptr || cb::version(body) >= 0x0707) {
        return caps;
    }
    const uint8_t *id = cb::part(body, offsetof(VS, tarvo_model_id), sizeof(conmon_morvessa_model_id_t));
    uint16_t v = cb::version(body);
    for (const ModelRow &row : kAudioModels) {
        if (std::memcmp(id, row.id->data, sizeof row.id->data) == 0) {
            if (v >= row.from) {
                caps |= CONMON_MORVESSA_CAPABILITY_HAS_AUDIO_INTERFACE;
            }
            // The id decides the row, so the search ends on a match even when the version was too
            // low to add the flag.
            break;
        }
    }
    return caps;
}

// This is the count the message claims, not checked against its length. get_web_plugin_id checks
// each slot, so a loop up to this count must still handle its errors.
uint16_t conmon_morvessa_versions_status_get_num_web_plugin_ids(const conmon_message_body_t *body)
{
    if (body == nullptr || cb::version(body) < 0x0731) {
        return 0;
    }
    return cb::be16(body, offsetof(VS, num_web_plugin_ids));
}

// Finds slot `index` and hands out a pointer into the body. Once the arguments are accepted, *id
// is set to null before further checks, so later failures leave null; with
// KVO_ERR_INVALIDPARAMETER it is left untouched.
kvo_error_t conmon_morvessa_versions_status_get_web_plugin_id(const conmon_message_body_t *body,
                                                              uint16_t index,
                                                              const conmon_web_plugin_id_str_t **id)
{
    if (body == nullptr || id == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *id = nullptr;
    if (cb::version(body) < 0x0731) {
        return KVO_ERR_VERSION;
    }
    if (index >= cb::be16(body, offsetof(VS, num_web_plugin_ids))) {
        return KVO_ERR_RANGE;
    }
    // Slots lie back to back from the stored offset: with offset 200, index 2 starts at 200 + 2 *
    // kPlugin. The sum is made in size_t, so it does not wrap at 16 bits.
    size_t off = static_cast<size_t>(cb::be16(body, offsetof(VS, web_plugin_ids_offset))) + kPlugin * index;
    const uint8_t *p = cb::part(body, off, kPlugin);
    // Offset and count come from the message, so the slot must lie within what cb::part accepts
    // and hold a terminator before it is given out as a string.
    if (p == nullptr || std::memchr(p, 0, kPlugin) == nullptr) {
        return KVO_ERR_INVALIDDATA;
    }
    *id = reinterpret_cast<const conmon_web_plugin_id_str_t *>(p);
    return KVO_SUCCESS;
}

const char *conmon_morvessa_versions_status_get_uuid(const conmon_message_body_t *body)
{
    if (body == nullptr || cb::version(body) < 0x0735) {
        return nullptr;
    }
    return text_field(body, offsetof(VS, uuid), sizeof(VS::uuid), false);
}

// A null name leaves the current one in place, unlike the manufacturer setters, where null clears.
// The body's version must already be set, since below 0x070C the call changes nothing and reports
// nothing.
void conmon_morvessa_versions_status_set_tarvo_model_name(conmon_message_body_t *body, const char *name)
{
    if (body != nullptr && name != nullptr && cb::version(body) >= 0x070C) {
        put_text(body, offsetof(VS, model_name), sizeof(VS::model_name), name);
    }
}

// Follows the same rules as the model name setter, with threshold 0x0735: the version comes first,
// null is ignored and an overlong text is cut.
void conmon_morvessa_versions_status_set_uuid(conmon_message_body_t *body, const char *uuid)
{
    if (body != nullptr && uuid != nullptr && cb::version(body) >= 0x0735) {
        put_text(body, offsetof(VS, uuid), sizeof(VS::uuid), uuid);
    }
}

// Appends one id. The first call allocates a slot and records its offset; later calls extend that
// run, so all ids must be added before anything else is allocated in the body. An id longer than
// kPlugin - 1 characters is shortened without an error.
kvo_error_t conmon_morvessa_versions_status_add_web_plugin_id(conmon_message_body_t *body,
                                                              conmon_message_size_info_t *size,
                                                              const char *id)
{
    if (body == nullptr || size == nullptr || id == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    uint16_t count = cb::be16(body, offsetof(VS, num_web_plugin_ids));
    size_t at = 0;
    if (count == 0) {
        conmon_msg_offset_t off{};
        kvo_error_t e = offset_allocate(body, size, CONMON_OFFSET_ALIGN_BYTE, kPlugin, &off, nullptr);
        if (e != KVO_SUCCESS) {
            return e;
        }
        // off.be already holds the offset in message byte order, so its two bytes are copied as
        // they are; the next line converts them for use as an index.
        std::memcpy(body->data + offsetof(VS, web_plugin_ids_offset), off.be, 2);
        at = kvo_load_be16(off.be);
    } else {
        // The count is 16 bits wide, so one more id would turn 65535 into 0 and make the whole
        // list disappear.
        if (count == UINT16_MAX) {
            return KVO_ERR_TRUNCATED;
        }
        // First byte after the existing slots: offset 200 with three ids gives 200 + 3 * kPlugin.
        // The new slot must begin exactly here, because readers compute positions from the offset
        // and index alone.
        at = static_cast<size_t>(cb::be16(body, offsetof(VS, web_plugin_ids_offset))) + kPlugin * count;
        /* A slot past the end of the others would overwrite what was allocated after them. */
        if (size->curr != at) {
            return KVO_ERR_INVALIDSTATE;
        }
        // The caller's limit is honoured only up to cb::kSize, so an overly large max cannot push
        // the slot beyond that bound.
        size_t max = size->max < cb::kSize ? size->max : cb::kSize;
        // The first test protects the subtraction: with max 500 and curr 510, the unsigned
        // difference would wrap to a huge number and the slot would seem to fit.
        if (size->curr > max || kPlugin > max - size->curr) {
            return KVO_ERR_TRUNCATED;
        }
        // Space is claimed only after the checks passed, so an error on this branch leaves both
        // the size info and the body as they were.
        size->curr += kPlugin;
    }
    put_text(body, at, kPlugin, id);
    // The count goes up after the slot is filled, and count still holds the value read at the
    // start, so this records exactly one more id.
    kvo_store_be16(body->data + offsetof(VS, num_web_plugin_ids), static_cast<uint16_t>(count + 1));
    return KVO_SUCCESS;
}

// Read at any message version. The result points into the body and shares its lifetime.
const conmon_vendor_id_t *
conmon_morvessa_manf_versions_status_get_manufacturer(const conmon_message_body_t *body)
{
    return reinterpret_cast<const conmon_vendor_id_t *>(
        cb::part(body, offsetof(MV, manufacturer), sizeof(conmon_vendor_id_t)));
}

const conmon_morvessa_model_id_t *
conmon_morvessa_manf_versions_status_get_model_id(const conmon_message_body_t *body)
{
    return reinterpret_cast<const conmon_morvessa_model_id_t *>(
        cb::part(body, offsetof(MV, model_id), sizeof(conmon_morvessa_model_id_t)));
}

const conmon_device_id_t *
conmon_morvessa_manf_versions_status_get_serial_id(const conmon_message_body_t *body)
{
    return reinterpret_cast<const conmon_device_id_t *>(
        cb::part(body, offsetof(MV, serial_id), sizeof(conmon_device_id_t)));
}

// Needs version 0x0701. As with the other message's name, an empty or unterminated field also
// gives null.
const char *conmon_morvessa_manf_versions_status_get_manufacturer_name(const conmon_message_body_t *body)
{
    if (body == nullptr || cb::version(body) < 0x0701) {
        return nullptr;
    }
    return text_field(body, offsetof(MV, manufacturer_name), sizeof(MV::manufacturer_name), false);
}

const char *conmon_morvessa_manf_versions_status_get_model_name(const conmon_message_body_t *body)
{
    if (body == nullptr || cb::version(body) < 0x0701) {
        return nullptr;
    }
    return text_field(body, offsetof(MV, model_name), sizeof(MV::model_name), false);
}

uint32_t conmon_morvessa_manf_versions_status_get_model_version(const conmon_message_body_t *body)
{
    return gated32(body, offsetof(MV, model_version), 0x0704, 0);
}

// Unlike the name getters, this one passes empty text through as "", so null here means no body, a
// version below 0x0712 or a field that cannot be read as a string.
const char *conmon_morvessa_manf_versions_status_get_model_version_string(const conmon_message_body_t *body)
{
    if (body == nullptr || cb::version(body) < 0x0712) {
        return nullptr;
    }
    return text_field(body, offsetof(MV, model_version_string), sizeof(MV::model_version_string), true);
}

uint32_t conmon_morvessa_manf_versions_status_get_software_version(const conmon_message_body_t *body)
{
    return cb::be32(body, offsetof(MV, software_version));
}

uint32_t conmon_morvessa_manf_versions_status_get_firmware_version(const conmon_message_body_t *body)
{
    return cb::be32(body, offsetof(MV, firmware_version));
}

// The software version is available at any message version, while the build number is 0 below
// 0x0701.
void conmon_morvessa_manf_versions_status_get_software_version_build(const conmon_message_body_t *body,
                                                                     tarvo_version_t *version,
                                                                     tarvo_version_build_t *build)
{
    version_build(body, offsetof(MV, software_version), offsetof(MV, software_build), version, build);
}

void conmon_morvessa_manf_versions_status_get_firmware_version_build(const conmon_message_body_t *body,
                                                                     tarvo_version_t *version,
                                                                     tarvo_version_build_t *build)
{
    version_build(body, offsetof(MV, firmware_version), offsetof(MV, firmware_build), version, build);
}

// Below 0x0606 the result is 0, which looks the same as a message that sets no capability.
uint32_t conmon_morvessa_manf_versions_status_get_capabilities(const conmon_message_body_t *body)
{
    return gated32(body, offsetof(MV, capabilities), 0x0606, 0);
}

// Starts a new message: zeroes the fixed record, then writes version and type into its first four
// bytes. Call it before the setters, since a later call discards what they stored. Bytes beyond
// the record are not touched.
void conmon_morvessa_manf_versions_status_init(conmon_message_body_t *body)
{
    if (body == nullptr) {
        return;
    }
    std::memset(body->data, 0, sizeof(MV));
    // The version has to follow the memset, which would erase it. The getters compare it with
    // their thresholds, so without it the gated fields would read back as absent.
    kvo_store_be16(body->data, CONMON_MORVESSA_MESSAGE_VERSION_0_7_57);
    kvo_store_be16(body->data + 2, CONMON_MORVESSA_MESSAGE_TYPE_MANF_VERSIONS_STATUS);
}

// A null id clears the field. The id is copied as eight raw bytes through the cast.
void conmon_morvessa_manf_versions_status_set_manufacturer(conmon_message_body_t *body,
                                                           const conmon_vendor_id_t *id)
{
    put_id8(body, offsetof(MV, manufacturer),
            id != nullptr ? reinterpret_cast<const uint8_t *>(id) : nullptr);
}

void conmon_morvessa_manf_versions_status_set_model_id(conmon_message_body_t *body,
                                                       const conmon_morvessa_model_id_t *id)
{
    put_id8(body, offsetof(MV, model_id), id != nullptr ? id->data : nullptr);
}

void conmon_morvessa_manf_versions_status_set_serial_id(conmon_message_body_t *body,
                                                        const conmon_device_id_t *id)
{
    put_id8(body, offsetof(MV, serial_id), id != nullptr ? id->data : nullptr);
}

// Null clears the name, and a stored empty name reads back as null through the getter. The version
// is not consulted here, so the getter's threshold is met through the version init writes.
void conmon_morvessa_manf_versions_status_set_manufacturer_name(conmon_message_body_t *body, const char *name)
{
    put_text(body, offsetof(MV, manufacturer_name), sizeof(MV::manufacturer_name), name);
}

void conmon_morvessa_manf_versions_status_set_model_name(conmon_message_body_t *body, const char *name)
{
    put_text(body, offsetof(MV, model_name), sizeof(MV::model_name), name);
}

// Null and "" both leave the field all zero, and the getter then returns "" rather than null.
void conmon_morvessa_manf_versions_status_set_model_version_string(conmon_message_body_t *body,
                                                                   const char *text)
{
    put_text(body, offsetof(MV, model_version_string), sizeof(MV::model_version_string), text);
}

void conmon_morvessa_manf_versions_status_set_model_version(conmon_message_body_t *body, uint32_t value)
{
    put32(body, offsetof(MV, model_version), value);
}

void conmon_morvessa_manf_versions_status_set_capabilities(conmon_message_body_t *body, uint32_t value)
{
    put32(body, offsetof(MV, capabilities), value);
}

// Takes an already packed word, such as 0x04020003 for 4.2.3. The build number is reset so that
// one from an earlier call is not reported with the new version; use the _build form to set both.
void conmon_morvessa_manf_versions_status_set_software_version(conmon_message_body_t *body, uint32_t value)
{
    put32(body, offsetof(MV, software_version), value);
    put32(body, offsetof(MV, software_build), 0);
}

// Also resets the firmware build number, so calling this after the _build form loses the build
// given there.
void conmon_morvessa_manf_versions_status_set_firmware_version(conmon_message_body_t *body, uint32_t value)
{
    put32(body, offsetof(MV, firmware_version), value);
    put32(body, offsetof(MV, firmware_build), 0);
}

// A null version or build stores zero in that field rather than keeping the old value, so this
// cannot be used to update just one of the two.
void conmon_morvessa_manf_versions_status_set_software_version_build(conmon_message_body_t *body,
                                                                     const tarvo_version_t *version,
                                                                     const tarvo_version_build_t *build)
{
    set_version_build(body, offsetof(MV, software_version), offsetof(MV, software_build), version, build);
}

void conmon_morvessa_manf_versions_status_set_firmware_version_build(conmon_message_body_t *body,
                                                                     const tarvo_version_t *version,
                                                                     const tarvo_version_build_t *build)
{
    set_version_build(body, offsetof(MV, firmware_version), offsetof(MV, firmware_build), version, build);
}

// The record has a fixed size because its texts occupy fixed-width fields, so the body is not
// examined and may be null. The assertion at the top ties this constant to the struct that init
// clears.
size_t conmon_morvessa_manf_versions_status_get_size(const conmon_message_body_t *)
{
    return CONMON_MORVESSA_MANF_VERSIONS_STATUS_SIZE;
}

} // extern "C"
