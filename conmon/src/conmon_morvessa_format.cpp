/* Sample-rate, encoding, pull-up, reset, clear-config and AES67 bodies. */
#include "conmon_morvessa_format.h"

#include <cstring>

#include "conmon_morvessa_body.h"

namespace cb = conmon::body;

namespace {

// Stamped into bytes 0 and 1 of each body that init builds.
constexpr uint16_t kVersion = CONMON_MORVESSA_MESSAGE_VERSION_0_7_57;

/* Zeroes len bytes and writes the head. */
bool init(conmon_message_body_t *b, size_t len, uint16_t type, uint32_t window)
{
    if (b == nullptr) {
        return false;
    }
    // len is not checked here: callers must pass at least 8, for the head written below, and no
    // more than the body holds. Bytes past len keep their old content.
    std::memset(b->data, 0, len);
    kvo_store_be16(b->data, kVersion);
    kvo_store_be16(b->data + 2, type);
    kvo_store_be32(b->data + 4, window);
    return true;
}

// Stores a big-endian value at a byte offset. If cb::part gives no pointer for the range, the
// store is silently dropped.
void put16(conmon_message_body_t *b, size_t off, uint16_t v)
{
    uint8_t *p = cb::part(b, off, 2);
    if (p != nullptr) {
        kvo_store_be16(p, v);
    }
}

void put32(conmon_message_body_t *b, size_t off, uint32_t v)
{
    uint8_t *p = cb::part(b, off, 4);
    if (p != nullptr) {
        kvo_store_be32(p, v);
    }
}

/* The list of a rate-like status: nothing unless its offset is a non-zero multiple of 4 and every
 * entry lies inside the body. */
uint16_t list_count(const conmon_message_body_t *b)
{
    // Bytes 8 and 10 hold the list's offset and entry count. An offset of 24 with 3 entries needs
    // bytes 24 to 35 to be inside the body.
    uint16_t off = cb::be16(b, 8);
    uint16_t count = cb::be16(b, 10);
    if (count == 0 || off == 0 || off % 4 != 0 ||
        cb::part(b, off, static_cast<size_t>(count) * 4) == nullptr) {
        return 0;
    }
    return count;
}

// Reads one 4-byte entry, rechecking the whole list through list_count on each call. An index out
// of range gives 0, which looks the same as a stored 0, so callers should bound the index by the
// count.
uint32_t list_at(const conmon_message_body_t *b, uint16_t index)
{
    if (index >= list_count(b)) {
        return 0;
    }
    // With the list at 24, index 2 is read from 24 + 4 * 2 = 32.
    return cb::be32(b, static_cast<size_t>(cb::be16(b, 8)) + 4u * index);
}

// Derives the message length from the stored list offset and count: 24 and 3 entries give 36, the
// same figure init_rate_status returned when it built the body.
uint16_t list_size(const conmon_message_body_t *b)
{
    if (b == nullptr) {
        return 0;
    }
    return static_cast<uint16_t>(cb::be16(b, 8) + 4u * cb::be16(b, 10));
}

/* Fixed part, then the list, when it fits the body. */
uint16_t init_rate_status(conmon_message_body_t *b, uint16_t type, size_t fixed, uint16_t mode,
                          uint32_t current, uint32_t next, uint16_t count, const uint32_t *values32,
                          const uint16_t *values16)
{
    size_t len = fixed + 4u * count;
    // An empty list may come with no array at all, but a non-empty one needs one of the two. The
    // test precedes all writes, so a return of 0 means the body was not changed.
    if (b == nullptr || len > cb::kSize || (count != 0 && values32 == nullptr && values16 == nullptr)) {
        return 0;
    }
    // Clearing the fixed part is enough, because the loop below overwrites each byte of the list.
    init(b, fixed, type, 0);
    // Written even for an empty list, since list_size takes the fixed length from this field.
    put16(b, 8, static_cast<uint16_t>(fixed));
    put16(b, 10, count);
    put32(b, 12, current);
    put32(b, 16, next);
    put16(b, 20, mode);
    for (uint16_t i = 0; i < count; i++) {
        // The 32-bit array wins if both are given. 16-bit values are widened, so encodings and
        // rates share one list layout and one set of readers.
        put32(b, fixed + 4u * i, values32 != nullptr ? values32[i] : values16[i]);
    }
    return static_cast<uint16_t>(len);
}

// Bodies older than version 0x0501 are reported as reboot mode whatever byte 20 holds; newer ones
// give the stored mode. A null body gives 0.
uint16_t rate_mode(const conmon_message_body_t *b)
{
    if (b == nullptr) {
        return 0;
    }
    return cb::version(b) < 0x0501 ? static_cast<uint16_t>(CONMON_MORVESSA_SRATE_MODE_REBOOT)
                                   : cb::be16(b, 20);
}

// Writes a fixed-width, zero-padded name; a null name just clears the field. A name that fills the
// whole width is stored without a terminator, and a longer one is cut.
void put_subdomain(conmon_message_body_t *b, size_t off, const char *name)
{
    uint8_t *p = cb::part(b, off, CONMON_CLOCK_SUBDOMAIN_NAME_LENGTH);
    if (p == nullptr) {
        return;
    }
    // Clears first so that no tail of a longer, earlier name survives behind a shorter one.
    std::memset(p, 0, CONMON_CLOCK_SUBDOMAIN_NAME_LENGTH);
    if (name != nullptr) {
        std::memcpy(p, name, strnlen(name, CONMON_CLOCK_SUBDOMAIN_NAME_LENGTH));
    }
}

// Copies the name into the caller's buffer and returns that buffer, or null when the field is
// empty or out of reach. The buffer needs room for one byte more than the field's width.
const char *get_subdomain(const conmon_message_body_t *b, size_t off,
                          conmon_morvessa_pullup_subdomain_buf_t buf)
{
    const uint8_t *p = cb::part(b, off, CONMON_CLOCK_SUBDOMAIN_NAME_LENGTH);
    if (p == nullptr || buf == nullptr || p[0] == 0) {
        return nullptr;
    }
    // The length is bounded because a full-width name has no terminator in the body; one is added
    // to the copy below.
    size_t n = strnlen(reinterpret_cast<const char *>(p), CONMON_CLOCK_SUBDOMAIN_NAME_LENGTH);
    std::memcpy(buf, p, n);
    buf[n] = '\0';
    return buf;
}

} // namespace

extern "C" {

// Call this before the setter: it zeroes the flag word at byte 8, into which the setter merges its
// bit.
void conmon_morvessa_init_srate_control(conmon_message_body_t *body, uint32_t congestion_delay_window_us)
{
    init(body, 16, CONMON_MORVESSA_MESSAGE_TYPE_SRATE_CONTROL, congestion_delay_window_us);
}

// A rate of 0 is ignored and leaves both value and flag as they were, which lets the getter use 0
// to mean that no rate was set.
void conmon_morvessa_srate_control_set_rate(conmon_message_body_t *body, uint32_t rate)
{
    if (body == nullptr || rate == 0) {
        return;
    }
    put32(body, 12, rate);
    // Merged with the flags already present, so other bits in the word survive.
    put32(body, 8, cb::be32(body, 8) | CONMON_MORVESSA_SRATE_CONTROL_FLAG_RATE);
}

uint32_t conmon_morvessa_srate_control_get_rate(const conmon_message_body_t *body)
{
    if (body == nullptr || (cb::be32(body, 8) & CONMON_MORVESSA_SRATE_CONTROL_FLAG_RATE) == 0) {
        return 0;
    }
    return cb::be32(body, 12);
}

uint16_t conmon_morvessa_srate_control_get_size(const conmon_message_body_t *)
{
    return 16;
}

void conmon_morvessa_init_enc_control(conmon_message_body_t *body, uint32_t congestion_delay_window_us)
{
    init(body, 16, CONMON_MORVESSA_MESSAGE_TYPE_ENC_CONTROL, congestion_delay_window_us);
}

// Encoding control has the same layout as sample-rate control and differs only in its message
// type, so the rate setter does the work. It follows that encoding 0 is ignored here too.
void conmon_morvessa_enc_control_set_encoding(conmon_message_body_t *body, uint16_t encoding)
{
    conmon_morvessa_srate_control_set_rate(body, encoding);
}

// The stored field is 32 bits wide; narrowing loses nothing for values written by the encoding
// setter, which takes 16 bits.
uint16_t conmon_morvessa_enc_control_get_encoding(const conmon_message_body_t *body)
{
    return static_cast<uint16_t>(conmon_morvessa_srate_control_get_rate(body));
}

uint16_t conmon_morvessa_enc_control_get_size(const conmon_message_body_t *)
{
    return 16;
}

// Returns the message length, or 0 if the list doesn't fit or a non-empty list has no array. Three
// rates give 24 + 4 * 3 = 36.
uint16_t conmon_morvessa_init_srate_status(conmon_message_body_t *body, uint16_t mode, uint32_t current,
                                           uint32_t next, uint16_t count, const uint32_t *rates)
{
    return init_rate_status(body, CONMON_MORVESSA_MESSAGE_TYPE_SRATE_STATUS, 24, mode, current, next, count,
                            rates, nullptr);
}

// The encodings go in as the 16-bit array and are stored as 4-byte entries, so this message is as
// long as a rate status with the same count.
uint16_t conmon_morvessa_init_enc_status(conmon_message_body_t *body, uint16_t mode, uint16_t current,
                                         uint16_t next, uint16_t count, const uint16_t *encodings)
{
    return init_rate_status(body, CONMON_MORVESSA_MESSAGE_TYPE_ENC_STATUS, 24, mode, current, next, count,
                            nullptr, encodings);
}

uint16_t conmon_morvessa_srate_status_get_size(const conmon_message_body_t *body)
{
    return list_size(body);
}

uint16_t conmon_morvessa_enc_status_get_size(const conmon_message_body_t *body)
{
    return list_size(body);
}

uint16_t conmon_morvessa_srate_get_mode(const conmon_message_body_t *body)
{
    return rate_mode(body);
}

uint32_t conmon_morvessa_srate_get_current(const conmon_message_body_t *body)
{
    return cb::be32(body, 12);
}

uint32_t conmon_morvessa_srate_get_new(const conmon_message_body_t *body)
{
    return cb::be32(body, 16);
}

uint16_t conmon_morvessa_srate_get_available_count(const conmon_message_body_t *body)
{
    return list_count(body);
}

uint32_t conmon_morvessa_srate_get_available(const conmon_message_body_t *body, uint16_t index)
{
    return list_at(body, index);
}

uint16_t conmon_morvessa_enc_get_mode(const conmon_message_body_t *body)
{
    return rate_mode(body);
}

uint16_t conmon_morvessa_enc_get_current(const conmon_message_body_t *body)
{
    return static_cast<uint16_t>(cb::be32(body, 12));
}

uint16_t conmon_morvessa_enc_get_new(const conmon_message_body_t *body)
{
    return static_cast<uint16_t>(cb::be32(body, 16));
}

uint16_t conmon_morvessa_enc_get_available_count(const conmon_message_body_t *body)
{
    return list_count(body);
}

// An index out of range yields 0, as list_at does.
uint16_t conmon_morvessa_enc_get_available(const conmon_message_body_t *body, uint16_t index)
{
    return static_cast<uint16_t>(list_at(body, index));
}

void conmon_morvessa_init_srate_pullup_control(conmon_message_body_t *body,
                                               uint32_t congestion_delay_window_us)
{
    init(body, 32, CONMON_MORVESSA_MESSAGE_TYPE_SRATE_PULLUP_CONTROL, congestion_delay_window_us);
}

// Unlike the sample-rate setter, this accepts 0 and marks it as set.
void conmon_morvessa_srate_pullup_control_set_rate(conmon_message_body_t *body, uint32_t pullup)
{
    if (body == nullptr) {
        return;
    }
    put32(body, 12, pullup);
    put32(body, 8, cb::be32(body, 8) | CONMON_MORVESSA_SRATE_PULLUP_CONTROL_FLAG_PULLUP);
}

// Does nothing for bodies below version 0x0711, so the init call must come first to stamp a
// version. A null name clears the field but still sets the flag; the getter then returns null, as
// it does for any empty name.
void conmon_morvessa_srate_pullup_control_set_subdomain(conmon_message_body_t *body, const char *name)
{
    if (body == nullptr || cb::version(body) < 0x0711) {
        return;
    }
    put_subdomain(body, 16, name);
    put32(body, 8, cb::be32(body, 8) | CONMON_MORVESSA_SRATE_PULLUP_CONTROL_FLAG_CLOCK_SUBDOMAIN);
}

uint16_t conmon_morvessa_srate_pullup_control_get_size(const conmon_message_body_t *)
{
    return 32;
}

// Returns 0 both when the flag is clear and when a pull-up of 0 was set, so the result alone can't
// tell the two apart.
uint32_t conmon_morvessa_srate_pullup_control_get_rate(const conmon_message_body_t *body)
{
    if (body == nullptr || (cb::be32(body, 8) & CONMON_MORVESSA_SRATE_PULLUP_CONTROL_FLAG_PULLUP) == 0) {
        return 0;
    }
    return cb::be32(body, 12);
}

// Needs version 0x0711 or later, the subdomain flag and a non-empty name; otherwise it returns
// null and leaves buf alone.
const char *conmon_morvessa_srate_pullup_control_get_subdomain(const conmon_message_body_t *body,
                                                               conmon_morvessa_pullup_subdomain_buf_t buf)
{
    if (body == nullptr || cb::version(body) < 0x0711 ||
        (cb::be32(body, 8) & CONMON_MORVESSA_SRATE_PULLUP_CONTROL_FLAG_CLOCK_SUBDOMAIN) == 0) {
        return nullptr;
    }
    return get_subdomain(body, 16, buf);
}

// The fixed part is 48 bytes instead of 24, making room for the known-flags word at 24, the flags
// at 28 and the subdomain at 32 before the list. Two pull-ups give 48 + 4 * 2 = 56.
uint16_t conmon_morvessa_init_srate_pullup_status(conmon_message_body_t *body, uint16_t mode,
                                                  uint32_t current, uint32_t next, uint16_t count,
                                                  const uint32_t *pullups)
{
    uint16_t len = init_rate_status(body, CONMON_MORVESSA_MESSAGE_TYPE_SRATE_PULLUP_STATUS, 48, mode, current,
                                    next, count, pullups, nullptr);
    // A length of 0 means the body was refused, so nothing may be written into it.
    if (len != 0) {
        put32(body, 24, CONMON_MORVESSA_SRATE_PULLUP_FLAG__ALL);
    }
    return len;
}

// Replaces the whole flag word. Run it after the init call, which zeroes this word.
void conmon_morvessa_srate_pullup_status_set_flags(conmon_message_body_t *body, uint32_t flags)
{
    put32(body, 28, flags);
}

// Silently ignored for a null body or a version below 0x0711, the same limit the reader applies.
void conmon_morvessa_srate_pullup_status_set_subdomain(conmon_message_body_t *body, const char *name)
{
    if (body != nullptr && cb::version(body) >= 0x0711) {
        put_subdomain(body, 32, name);
    }
}

// Tells whether the version is new enough to carry the field, not whether a name is present; the
// getter can still return null when this is true.
kvo_bool_t conmon_morvessa_srate_pullup_has_subdomain(const conmon_message_body_t *body)
{
    return body != nullptr && cb::version(body) >= 0x0711;
}

const char *conmon_morvessa_srate_pullup_get_subdomain(const conmon_message_body_t *body,
                                                       conmon_morvessa_pullup_subdomain_buf_t buf)
{
    if (!conmon_morvessa_srate_pullup_has_subdomain(body)) {
        return nullptr;
    }
    return get_subdomain(body, 32, buf);
}

uint16_t conmon_morvessa_srate_pullup_status_get_size(const conmon_message_body_t *body)
{
    return list_size(body);
}

uint16_t conmon_morvessa_srate_pullup_get_mode(const conmon_message_body_t *body)
{
    return rate_mode(body);
}

uint32_t conmon_morvessa_srate_pullup_get_current(const conmon_message_body_t *body)
{
    return cb::be32(body, 12);
}

uint32_t conmon_morvessa_srate_pullup_get_new(const conmon_message_body_t *body)
{
    return cb::be32(body, 16);
}

// Versions below 0x070F report no known flags, so a caller can tell a flag that is off from one
// the sender didn't know.
uint32_t conmon_morvessa_srate_pullup_get_flags_known(const conmon_message_body_t *body)
{
    return body != nullptr && cb::version(body) >= 0x070F ? cb::be32(body, 24) : 0;
}

// Gives 0 for versions below 0x070F; read it together with the known flags, since a clear bit
// means little if that flag isn't known.
uint32_t conmon_morvessa_srate_pullup_get_flags(const conmon_message_body_t *body)
{
    return body != nullptr && cb::version(body) >= 0x070F ? cb::be32(body, 28) : 0;
}

uint16_t conmon_morvessa_srate_pullup_get_available_count(const conmon_message_body_t *body)
{
    return list_count(body);
}

uint32_t conmon_morvessa_srate_pullup_get_available(const conmon_message_body_t *body, uint16_t index)
{
    return list_at(body, index);
}

void conmon_morvessa_init_sys_reset_control(conmon_message_body_t *body, uint32_t congestion_delay_window_us)
{
    init(body, 12, CONMON_MORVESSA_MESSAGE_TYPE_SYS_RESET, congestion_delay_window_us);
}

// Stores the mode at byte 10 and marks it present in the field word at byte 8. The mark is what
// lets the getter report a mode of 0 as real data.
void conmon_morvessa_sys_reset_control_set_mode(conmon_message_body_t *body, uint16_t mode)
{
    if (body == nullptr) {
        return;
    }
    put16(body, 10, mode);
    put16(body, 8, static_cast<uint16_t>(cb::be16(body, 8) | CONMON_MORVESSA_SYS_RESET_FIELD_MODE));
}

// Returns KVO_ERR_NODATA when the mode was never marked present, and in each error case leaves
// *mode unwritten.
kvo_error_t conmon_morvessa_sys_reset_control_get_mode(const conmon_message_body_t *body, uint16_t *mode)
{
    if (body == nullptr || mode == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if ((cb::be16(body, 8) & CONMON_MORVESSA_SYS_RESET_FIELD_MODE) == 0) {
        return KVO_ERR_NODATA;
    }
    *mode = cb::be16(body, 10);
    return KVO_SUCCESS;
}

uint16_t conmon_morvessa_sys_reset_control_get_size(const conmon_message_body_t *)
{
    return 12;
}

// The status keeps its mode at byte 8, where the control body has its field word, so the two
// readers aren't interchangeable.
void conmon_morvessa_init_sys_reset_status(conmon_message_body_t *body, uint16_t mode)
{
    if (init(body, 12, CONMON_MORVESSA_MESSAGE_TYPE_SYS_RESET_STATUS, 0)) {
        put16(body, 8, mode);
    }
}

uint16_t conmon_morvessa_sys_reset_status_get_mode(const conmon_message_body_t *body)
{
    return cb::be16(body, 8);
}

uint16_t conmon_morvessa_sys_reset_status_get_size(const conmon_message_body_t *)
{
    return 12;
}

// Sets the body and its recorded size together. Both pointers are required, and nothing is written
// if either is null.
kvo_error_t conmon_morvessa_init_clear_config_control(conmon_message_body_t *body,
                                                      conmon_message_size_info_t *size,
                                                      uint32_t congestion_delay_window_us)
{
    if (body == nullptr || size == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    init(body, 12, CONMON_MORVESSA_MESSAGE_TYPE_CLEAR_CONFIG_CONTROL, congestion_delay_window_us);
    init_message_size_info(size, 12);
    return KVO_SUCCESS;
}

// Overwrites the whole action word, so bits from an earlier call are not kept; several actions
// must be combined into one value by the caller. The size stays at the 12 set by the init call.
kvo_error_t conmon_morvessa_clear_config_control_set_action(conmon_message_body_t *body,
                                                            conmon_message_size_info_t *size, uint32_t action)
{
    if (body == nullptr || size == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    put32(body, 8, action);
    return KVO_SUCCESS;
}

kvo_error_t conmon_morvessa_clear_config_control_get_action(const conmon_message_body_t *body, size_t len,
                                                            uint32_t *action)
{
    if (body == nullptr || action == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The action occupies bytes 8 to 11, so 12 is the shortest length that contains it. Shorter
    // messages leave *action unwritten.
    if (len < 12) {
        return KVO_ERR_TRUNCATED;
    }
    *action = cb::be32(body, 8);
    return KVO_SUCCESS;
}

// Stores the supported actions at byte 8 and the executed ones at byte 12; a null body is left to
// init, whose false result skips both writes.
void conmon_morvessa_init_clear_config_status(conmon_message_body_t *body, uint32_t supported,
                                              uint32_t executed)
{
    if (init(body, 16, CONMON_MORVESSA_MESSAGE_TYPE_CLEAR_CONFIG_STATUS, 0)) {
        put32(body, 8, supported);
        put32(body, 12, executed);
    }
}

uint16_t conmon_morvessa_clear_config_status_get_size(const conmon_message_body_t *)
{
    return 16;
}

kvo_error_t conmon_morvessa_clear_config_status_get_status(const conmon_message_body_t *body, size_t len,
                                                           uint32_t *supported, uint32_t *executed)
{
    if (body == nullptr || supported == nullptr || executed == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The second word ends at byte 15, so anything under 16 is refused as a whole and neither
    // output is written.
    if (len < 16) {
        return KVO_ERR_TRUNCATED;
    }
    *supported = cb::be32(body, 8);
    *executed = cb::be32(body, 12);
    return KVO_SUCCESS;
}

void conmon_morvessa_init_aes67_control(conmon_message_body_t *body, uint32_t congestion_delay_window_us)
{
    init(body, 12, CONMON_MORVESSA_MESSAGE_TYPE_AES67_CONTROL, congestion_delay_window_us);
}

// Uses two 16-bit words: byte 8 says that the enable setting is present, byte 10 holds the
// setting. Disabling therefore still sets the bit at 8 and clears the one at 10, which makes it an
// explicit request to turn off.
void conmon_morvessa_aes67_control_set_enable(conmon_message_body_t *body, kvo_bool_t enable)
{
    if (body == nullptr) {
        return;
    }
    put16(body, 8, static_cast<uint16_t>(cb::be16(body, 8) | CONMON_MORVESSA_AES67_VALID_FLAG_ENABLE));
    uint16_t cfg = cb::be16(body, 10);
    // Only the enable bit changes; the other configuration bits are written back as read.
    cfg = enable ? static_cast<uint16_t>(cfg | CONMON_MORVESSA_AES67_CONTROL_FLAG_ENABLE)
                 : static_cast<uint16_t>(cfg & ~CONMON_MORVESSA_AES67_CONTROL_FLAG_ENABLE);
    put16(body, 10, cfg);
}

// False covers both an explicit disable and a body in which the setting was never marked present.
kvo_bool_t conmon_morvessa_aes67_control_is_enabled(const conmon_message_body_t *body)
{
    return (cb::be16(body, 8) & CONMON_MORVESSA_AES67_VALID_FLAG_ENABLE) != 0 &&
           (cb::be16(body, 10) & CONMON_MORVESSA_AES67_CONTROL_FLAG_ENABLE) != 0;
}

uint16_t conmon_morvessa_aes67_control_get_size(const conmon_message_body_t *)
{
    return 12;
}

// In the status body byte 8 holds the state bits themselves, with no separate presence word as in
// the control body.
kvo_bool_t conmon_morvessa_aes67_status_is_enabled(const conmon_message_body_t *body)
{
    return (cb::be16(body, 8) & CONMON_MORVESSA_AES67_STATUS_FLAG_ENABLE) != 0;
}

// Tests a different bit of the same word, so the current state and the state after a reboot can
// differ.
kvo_bool_t conmon_morvessa_aes67_status_is_enabled_on_reboot(const conmon_message_body_t *body)
{
    return (cb::be16(body, 8) & CONMON_MORVESSA_AES67_STATUS_FLAG_ENABLE_ON_REBOOT) != 0;
}

uint16_t conmon_morvessa_aes67_status_get_size(const conmon_message_body_t *)
{
    return 12;
}

} // extern "C"
