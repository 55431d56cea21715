/* Vendor message framework: heads, versions and version gates, offset-addressed parts, and the
 * clocking status readers. */
#include "conmon_morvessa.h"

#include <cstring>

#include "conmon_morvessa_body.h"
#include "conmon_text.h"
#include "zt_hex.h"

namespace cb = conmon::body;

// Builds and reads vendor message bodies: an 8-byte head, fixed status fields, and parts placed
// behind them and found by offset. A writer calls init_message_size_info first, then each
// offset_allocate moves the current end forward and stores a big-endian offset. A reader turns
// that offset back into a pointer with offset_to_pointer or offset_to_string, limited by the
// received length. An offset of 0 means the part is absent. Fixed fields are read through the body
// resolver, so a null body reads as zeros.
static_assert(sizeof(conmon_morvessa_message_head_t) == 8);
static_assert(sizeof(conmon_morvessa_clocking_status_ext_t) == 32);
static_assert(sizeof(conmon_morvessa_clocking_status_ext2_t) == 12);
static_assert(sizeof(conmon_morvessa_clocking_status_ext2_data_t) == 8);
static_assert(sizeof(conmon_morvessa_port_status_ext2_t) == 16);
static_assert(sizeof(conmon_morvessa_clocking_v2_params_t) == 24);
static_assert(sizeof(conmon_morvessa_clocking_status_ext3_data_t) == 60);
static_assert(sizeof(conmon_morvessa_port_status_ext3_t) == 16);
static_assert(sizeof(port_v2_control_data_t) == 12);

namespace {

// Gives printable text for any value, never null. With seven servo names, value 7 is out of range
// and gives "unknown", as does a null or empty entry.
const char *table_text(const char *const *table, size_t n, uint16_t value)
{
    return value < n && table[value] != nullptr && table[value][0] != '\0' ? table[value] : "unknown";
}

} // namespace

extern "C" {

// The state value is the index into this table, so the order of the names is the mapping. The
// other three tables work the same way.
const char *const CONMON_MORVESSA_PORT_STATE_STRINGS[CONMON_MORVESSA_NUM_PORT_STATES] = {
    "STARTUP", "INITIALIZING", "FAULTY",       "DISABLED", "LISTENING",         "PRE_MASTER",
    "MASTER",  "PASSIVE",      "UNCALIBRATED", "SLAVE",    "PASSIVE_LISTENING",
};
const char *const CONMON_MORVESSA_CLOCK_STATE_STRINGS[4] = {"NONE", "PASSIVE", "UNDISCIPLINED",
                                                            "DISCIPLINED"};
const char *const CONMON_MORVESSA_SERVO_STATE_STRINGS[7] = {"FAULTY",  "RESET",       "SYNCING", "SYNC",
                                                            "UNKNOWN", "DELAY RESET", "NONE"};
const char *const CONMON_MORVESSA_CLOCK_SOURCE_STRINGS[CONMON_MORVESSA_NUM_CLOCK_SOURCES] = {
    "INTERNAL", "BNC", "AES", "AES 1", "AES 2", "AES 3", "AES 4", "AES 5", "AES 6", "AES 7", "AES 8", "",
};

size_t conmon_morvessa_message_get_head_size(void)
{
    return CONMON_MORVESSA_MESSAGE_HEAD_SIZE;
}

uint16_t conmon_morvessa_message_get_version(const conmon_message_body_t *body)
{
    return cb::version(body);
}

uint16_t conmon_morvessa_message_get_type(const conmon_message_body_t *body)
{
    return cb::be16(body, 2);
}

uint32_t conmon_morvessa_message_get_congestion_delay(const conmon_message_body_t *body)
{
    return cb::be32(body, 4);
}

// Writes just the eight head bytes, which is also the size conmon_morvessa_query_message_get_size
// reports. The rest of the body keeps its contents.
void conmon_morvessa_init_query_message(conmon_message_body_t *body, uint16_t type,
                                        uint32_t congestion_delay_window_us)
{
    if (body == nullptr) {
        return;
    }
    kvo_store_be16(body->data, CONMON_MORVESSA_MESSAGE_VERSION);
    kvo_store_be16(body->data + 2, type);
    kvo_store_be32(body->data + 4, congestion_delay_window_us);
}

size_t conmon_morvessa_query_message_get_size(const conmon_message_body_t *)
{
    return CONMON_MORVESSA_MESSAGE_HEAD_SIZE;
}

// Must run before the first allocation. A max of 0 is taken as the whole body, while a nonzero max
// from the caller is kept. curr starts behind the fixed part, or behind the head when min_size is
// 0, so that parts do not overwrite it.
void init_message_size_info(conmon_message_size_info_t *size, size_t min_size)
{
    if (size == nullptr) {
        return;
    }
    if (size->max == 0) {
        size->max = cb::kSize;
    }
    size->curr = min_size != 0 ? min_size : CONMON_MORVESSA_MESSAGE_HEAD_SIZE;
}

// Reserves space but does not clear it, so the caller has to fill the part. On failure neither
// size nor offset changes. A length of zero succeeds, takes no space and stores offset 0, which
// readers report as not found.
kvo_error_t offset_allocate(conmon_message_body_t *body, conmon_message_size_info_t *size, uint16_t alignment,
                            size_t alloc_len, conmon_msg_offset_t *offset, void **data)
{
    if (body == nullptr || size == nullptr || offset == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (alloc_len == 0) {
        kvo_store_be16(offset->be, 0);
        if (data != nullptr) {
            *data = nullptr;
        }
        return KVO_SUCCESS;
    }
    /* Whatever max says, nothing is placed past the body. */
    size_t max = size->max < cb::kSize ? size->max : cb::kSize;
    // The alignment is a mask, one less than the boundary. With curr 13 and alignment 3 the part
    // starts at (13 + 3) & ~3 = 16.
    size_t at = (size->curr + alignment) & ~static_cast<size_t>(alignment);
    // The first test catches a sum that wrapped. Testing at against max before subtracting keeps
    // max - at from wrapping too.
    if (at < size->curr || at > max || alloc_len > max - at) {
        return KVO_ERR_NOMEMORY;
    }
    size->curr = at + alloc_len;
    kvo_store_be16(offset->be, static_cast<uint16_t>(at));
    if (data != nullptr) {
        *data = body->data + at;
    }
    return KVO_SUCCESS;
}

// A null string is stored as offset 0, while an empty one still takes a byte for its terminator,
// so a reader can tell them apart.
kvo_error_t offset_allocate_string(conmon_message_body_t *body, conmon_message_size_info_t *size,
                                   const char *string, conmon_msg_offset_t *offset)
{
    if (body == nullptr || size == nullptr || offset == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (string == nullptr) {
        kvo_store_be16(offset->be, 0);
        return KVO_SUCCESS;
    }
    // The terminator is counted and copied because offset_to_string refuses text with no zero
    // inside the message.
    size_t n = std::strlen(string) + 1;
    void *data = nullptr;
    kvo_error_t e = offset_allocate(body, size, CONMON_OFFSET_ALIGN_BYTE, n, offset, &data);
    if (e == KVO_SUCCESS) {
        std::memcpy(data, string, n);
    }
    return e;
}

kvo_error_t offset_to_pointer(const conmon_message_body_t *body, size_t len, conmon_msg_offset_t raw_offset,
                              size_t min_data_len, const void **data, uint16_t alignment)
{
    uint16_t off = kvo_load_be16(raw_offset.be);
    // Absence is reported before the other arguments are checked, and *data is then left as it
    // was. The later failures, apart from null arguments, set it to null.
    if (off == 0) {
        return KVO_ERR_NOTFOUND;
    }
    if (body == nullptr || data == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *data = nullptr;
    if (len > cb::kSize) {
        len = cb::kSize;
    }
    // The offset is tested first so that len - off cannot wrap. An offset equal to len passes only
    // when min_data_len is 0.
    if (off > len || min_data_len > len - off) {
        return KVO_ERR_TRUNCATED;
    }
    // This tests the real address with the same mask form as offset_allocate, which aligns only
    // the offset. The body itself must therefore be aligned as strictly as its parts.
    if ((reinterpret_cast<uintptr_t>(body->data + off) & alignment) != 0) {
        return KVO_ERR_INVALIDDATA;
    }
    *data = body->data + off;
    return KVO_SUCCESS;
}

kvo_error_t offset_to_string(const conmon_message_body_t *body, size_t len, conmon_msg_offset_t raw_offset,
                             const char **string)
{
    uint16_t off = kvo_load_be16(raw_offset.be);
    if (off == 0) {
        return KVO_ERR_NOTFOUND;
    }
    if (body == nullptr || string == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *string = nullptr;
    if (len > cb::kSize) {
        len = cb::kSize;
    }
    // An offset equal to len is refused here because even an empty string needs one byte. The
    // search for a zero within len guarantees that later string calls on the result stop inside
    // the message.
    if (off >= len || std::memchr(body->data + off, 0, len - off) == nullptr) {
        return KVO_ERR_TRUNCATED;
    }
    *string = reinterpret_cast<const char *>(body->data + off);
    return KVO_SUCCESS;
}

kvo_bool_t conmon_morvessa_get_lock_status(const conmon_message_body_t *body)
{
    return cb::be16(body, 8) != 0;
}

conmon_lock_reset_state_t conmon_morvessa_get_lock_reset_status(const conmon_message_body_t *body)
{
    return cb::be16(body, 10);
}

// Bodies of an earlier version give false whatever bytes lie at offset 18.
// conmon_morvessa_is_reboot_required gates its flag word in the same way with a later version.
kvo_bool_t conmon_morvessa_get_enrol_status(const conmon_message_body_t *body)
{
    return cb::version(body) >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_34 && cb::be16(body, 18) != 0;
}

uint16_t conmon_morvessa_get_lock_reset_num_uuids(const conmon_message_body_t *body)
{
    return cb::be16(body, 12);
}

uint16_t conmon_morvessa_get_lock_reset_uuid_size(const conmon_message_body_t *body)
{
    return cb::be16(body, 14);
}

// Returns a pointer into the body, or null when the list is absent, the index is too high or the
// entry would cross the end of the body. The caller needs the uuid size to know how many bytes to
// read.
const uint8_t *conmon_morvessa_get_lock_reset_uuid_at_index(const conmon_message_body_t *body, uint16_t index)
{
    uint16_t num = cb::be16(body, 12), usize = cb::be16(body, 14), off = cb::be16(body, 16);
    if (num == 0 || off == 0 || index >= num) {
        return nullptr;
    }
    // With offset 40, size 16 and index 2 the entry starts at 72. The product is formed in size_t
    // because two 16-bit values can exceed an int.
    return cb::part(body, off + static_cast<size_t>(usize) * index, usize);
}

kvo_bool_t conmon_morvessa_is_reboot_required(const conmon_message_body_t *body)
{
    return cb::version(body) >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_36 &&
           (cb::be16(body, 20) & CONMON_LOCK_STATUS_FLAG__NEED_TO_REBOOT) != 0;
}

const char *conmon_morvessa_port_state_string(uint16_t state)
{
    return table_text(CONMON_MORVESSA_PORT_STATE_STRINGS, CONMON_MORVESSA_NUM_PORT_STATES, state);
}

const char *conmon_morvessa_clock_state_string(uint16_t state)
{
    return table_text(CONMON_MORVESSA_CLOCK_STATE_STRINGS, 4, state);
}

const char *conmon_morvessa_servo_state_string(uint16_t state)
{
    return table_text(CONMON_MORVESSA_SERVO_STATE_STRINGS, 7, state);
}

const char *conmon_morvessa_clock_source_string(uint16_t source)
{
    return table_text(CONMON_MORVESSA_CLOCK_SOURCE_STRINGS, CONMON_MORVESSA_NUM_CLOCK_SOURCES, source);
}

// A null id adds no text. The local buffer holds 16 digits and a terminator, matching an 8-byte
// id.
char *conmon_morvessa_model_id_to_string(const conmon_morvessa_model_id_t *id, char *buf, size_t len)
{
    conmon::TextOut out(buf, len);
    if (id != nullptr) {
        char hex[17];
        zt_bytes_to_hex(id->data, sizeof id->data, hex);
        out.add("%s", hex);
    }
    return out.str();
}

} // extern "C"
