/* UPGRADE_STATUS, UPGRADE_V3_CONTROL and the old UPGRADE_CONTROL. */
#include "conmon_morvessa_upgrade.h"

#include <cstring>

#include "conmon_morvessa_body.h"

namespace cb = conmon::body;

namespace {

/* Status layout. */
constexpr size_t kStStatus = 8, kStError = 10, kStFields = 12, kStCurr = 16, kStTotal = 20, kStFile = 24,
                 kStMf = 28, kStModel = 36, kStSize = 44;
/* Control layout. */
constexpr size_t kCFields = 8, kCValid = 12, kCEnable = 16, kCMf = 24, kCModel = 32, kCFile = 40,
                 kCXmodem = 42, kCTarget = 44, kCSize = 48;
/* File-info record. */
constexpr size_t kFFields = 0, kFProtocol = 8, kFPort = 10, kFServer = 12, kFPath = 18, kFLen = 20;
// Messages at or below this version are read for the status word alone; the file-info getters
// refuse them for status and control messages alike. The comparison is inclusive, so 0x0709 is the
// first version with the longer layout.
constexpr uint16_t kNewestPlainStatus = 0x0708;

// Run this before any setter, because it clears everything after the common head up to len. The
// setters rely on that: or32 has to start from an empty fields word, and offsets not yet filled in
// have to read as zero. len must be at least the head size, or the unsigned subtraction wraps to a
// huge count.
void head(conmon_message_body_t *b, uint16_t type, uint32_t window, size_t len)
{
    conmon_morvessa_init_query_message(b, type, window);
    std::memset(b->data + CONMON_MORVESSA_MESSAGE_HEAD_SIZE, 0, len - CONMON_MORVESSA_MESSAGE_HEAD_SIZE);
}

// Adds bits to a big-endian word without disturbing those already there, which lets the setters
// run in any order and each mark its own field present.
void or32(conmon_message_body_t *b, size_t off, uint32_t bits)
{
    kvo_store_be32(b->data + off, cb::be32(b, off) | bits);
}

// Takes the two offset bytes as they lie in the message, with no byte swap, since
// conmon_msg_offset_t holds them in wire order. The copy also avoids a 16-bit load through a cast
// pointer.
conmon_msg_offset_t offset_field(const conmon_message_body_t *b, size_t off)
{
    conmon_msg_offset_t o{};
    std::memcpy(o.be, b->data + off, 2);
    return o;
}

/* offset_allocate that zeroes the alignment gap and the part. */
kvo_error_t reserve(conmon_message_body_t *b, conmon_message_size_info_t *size, size_t n,
                    size_t offset_field_at, uint8_t **p)
{
    // Kept because the allocation may skip bytes for alignment before the part begins. With 45
    // bytes in use, a 4-byte aligned part starts at 48, and clearing from 45 also covers the three
    // skipped bytes, so no old buffer content goes out.
    size_t before = size->curr;
    conmon_msg_offset_t o{};
    void *data = nullptr;
    kvo_error_t e = offset_allocate(b, size, CONMON_OFFSET_ALIGN_32, n, &o, &data);
    if (e != KVO_SUCCESS) {
        return e;
    }
    // Guards the unsigned subtraction and skips the clearing when the allocation did not move
    // curr.
    if (before < size->curr) {
        std::memset(b->data + before, 0, size->curr - before);
    }
    // The offset is stored only after the allocation succeeded, so a failed call leaves the
    // earlier offset in place. The bytes are already in wire order.
    std::memcpy(b->data + offset_field_at, o.be, 2);
    *p = static_cast<uint8_t *>(data);
    return KVO_SUCCESS;
}

// Appends a file-info record and then its path string, and stores the record's offset at
// offset_field_at. A zero number or a null filename means "not given": its field bit stays clear,
// so a reader cannot tell a port of 0 from a missing one. The caller must set its own file-info
// bit, and only when this returns success.
kvo_error_t write_file_info(conmon_message_body_t *b, conmon_message_size_info_t *size,
                            const conmon_morvessa_upgrade_source_file_t *fi, size_t offset_field_at)
{
    uint8_t *rec = nullptr;
    kvo_error_t e = reserve(b, size, CONMON_MORVESSA_UPGRADE_MSG_FILE_INFO_SIZE_V3, offset_field_at, &rec);
    if (e != KVO_SUCCESS) {
        return e;
    }
    uint32_t fields = 0;
    if (fi->protocol != 0) {
        kvo_store_be16(rec + kFProtocol, fi->protocol);
        fields |= CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_PROTOCOL;
    }
    if (fi->port != 0) {
        kvo_store_be16(rec + kFPort, fi->port);
        fields |= CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_PORT;
    }
    if (fi->addr_inet != 0) {
        // The address is copied byte for byte here and in read_file_info, so it keeps the byte
        // order the caller gave it. The port and the length are host values and do get converted.
        std::memcpy(rec + kFServer, &fi->addr_inet, 4);
        fields |= CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_SERVER_V4;
    }
    if (fi->file_len != 0) {
        kvo_store_be32(rec + kFLen, fi->file_len);
        fields |= CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_FILE_LEN;
    }
    if (fi->filename != nullptr) {
        conmon_msg_offset_t path{};
        // The string is placed after the record, so size must have room for both. If it does not
        // fit, the record stays allocated without the path bit and the error is passed up.
        e = offset_allocate_string(b, size, fi->filename, &path);
        if (e == KVO_SUCCESS) {
            std::memcpy(rec + kFPath, path.be, 2);
            fields |= CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_FILE_PATH;
        }
    }
    // Written last, once it is known which members were really stored. With a null filename, e
    // still holds the success from reserve.
    kvo_store_be32(rec + kFFields, fields);
    return e;
}

// Reverse of write_file_info. The output is cleared first, so members whose bit is clear come back
// as zero and filename as null. An error from the path lookup can leave the numeric members
// already filled in, so callers should use the result only on success.
kvo_error_t read_file_info(const conmon_message_body_t *b, size_t len, size_t offset_field_at,
                           conmon_morvessa_upgrade_source_file_t *fi)
{
    *fi = {};
    const void *p = nullptr;
    // The whole fixed-size record must lie inside len before any member is read; that one check
    // covers all the loads below except the path, which has its own offset.
    kvo_error_t e =
        offset_to_pointer(b, len, offset_field(b, offset_field_at),
                          CONMON_MORVESSA_UPGRADE_MSG_FILE_INFO_SIZE_V3, &p, CONMON_OFFSET_ALIGN_32);
    if (e != KVO_SUCCESS) {
        return e;
    }
    auto *rec = static_cast<const uint8_t *>(p);
    uint32_t fields = kvo_load_be32(rec + kFFields);
    if ((fields & CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_PROTOCOL) != 0) {
        fi->protocol = kvo_load_be16(rec + kFProtocol);
    }
    if ((fields & CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_PORT) != 0) {
        fi->port = kvo_load_be16(rec + kFPort);
    }
    if ((fields & CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_SERVER_V4) != 0) {
        std::memcpy(&fi->addr_inet, rec + kFServer, 4);
    }
    if ((fields & CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_FILE_LEN) != 0) {
        fi->file_len = kvo_load_be32(rec + kFLen);
    }
    if ((fields & CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_FILE_PATH) != 0) {
        conmon_msg_offset_t path{};
        std::memcpy(path.be, rec + kFPath, 2);
        // The path offset comes from the message too, so it is resolved against the same len, and
        // its result becomes the result of the whole read.
        return offset_to_string(b, len, path, &fi->filename);
    }
    return KVO_SUCCESS;
}

/* The received length, never more than the body. */
size_t bounded(size_t len)
{
    return len < cb::kSize ? len : cb::kSize;
}

/* A part of n bytes at the offset stored at offset_field_at, 4-byte aligned, inside len. */
kvo_error_t control_part(const conmon_message_body_t *b, size_t len, size_t offset_field_at, size_t n,
                         const uint8_t **p)
{
    const void *v = nullptr;
    kvo_error_t e =
        offset_to_pointer(b, len, offset_field(b, offset_field_at), n, &v, CONMON_OFFSET_ALIGN_32);
    *p = static_cast<const uint8_t *>(v);
    // The output pointer is assigned on failure as well, so callers must test the returned code
    // before using it.
    return e;
}

// Indexed directly by the state number, so the order must follow the state values and there must
// be at least CONMON_MORVESSA_UPGRADE_STATE_COUNT entries. Extend both together.
const char *const kStateText[] = {"none", "get file", "done", "fail", "write"};

struct ErrorText {
    uint16_t code;
    const char *text;
};

// The codes have gaps, so they are searched and not used as an index. The first match wins, which
// means a duplicate code further down would never be found.
const ErrorText kErrorText[] = {
    {0, "none"},
    {0x101, "device code mismatch"},
    {0x102, "manufacturer ID mismatch"},
    {0x103, "model ID mismatch"},
    {0x111, "file malformed"},
    {0x112, "bad CRC"},
    {0x113, "ZWQ version unsupported"},
    {0x121, "unsupported options"},
    {0x200, "flash error"},
    {0x201, "flash access failed"},
    {0x300, "download error"},
    {0x301, "unknown file"},
    {0x302, "file permission denied"},
    {0x303, "no such server"},
    {0x304, "server access failed"},
    {0x305, "server timeout"},
    {0x306, "unsupported protocol"},
    {0x307, "filename too long"},
    {0x308, "unknown error"},
    {0x309, "illegal operation"},
    {0x30a, "unknown transfer id"},
    {0x30b, "malloc error on device"},
    {0x30c, "flash partition image version unsupported"},
    {0x30d, "permission denied"},
    {0x30e, "upgrade already in progress"},
    {0x30f, "reboot required before starting upgrade"},
};

} // namespace

extern "C" {

uint16_t conmon_morvessa_upgrade_status_get_status(const conmon_message_body_t *body)
{
    return cb::be16(body, kStStatus);
}

// Reads the fixed part of a status message. The status word is taken from every version; older
// versions stop there with success and the rest zero. For newer ones each optional member needs
// both its field bit and a len that reaches its end. On KVO_ERR_TRUNCATED the members read before
// the short one remain filled in.
kvo_error_t conmon_morvessa_upgrade_status_get_upgrade_status(const conmon_message_body_t *body, size_t len,
                                                              conmon_morvessa_upgrade_status_t *status)
{
    if (body == nullptr || status == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *status = {};
    status->status = cb::be16(body, kStStatus);
    if (cb::version(body) <= kNewestPlainStatus) {
        return KVO_SUCCESS;
    }
    // The caller's length may be larger than the body, so it is capped before the checks below
    // depend on it.
    len = bounded(len);
    // The fields word occupies bytes 12 to 15, so 16 is the smallest usable length. The error code
    // at 10 and 11 is covered by the same check and needs none of its own.
    if (len <= 15) {
        return KVO_ERR_TRUNCATED;
    }
    uint32_t fields = cb::be32(body, kStFields);
    if ((fields & CONMON_MORVESSA_UPGRADE_STATUS__FIELD_ERROR) != 0) {
        status->last_error = cb::be16(body, kStError);
    }
    if ((fields & CONMON_MORVESSA_UPGRADE_STATUS__FIELD_PROGRESS) != 0) {
        // The offset of the next member serves as the end of this one: total occupies bytes 20 to
        // 23, so a len of 24 is enough and 23 is not.
        if (len < kStFile) {
            return KVO_ERR_TRUNCATED;
        }
        status->progress.curr = cb::be32(body, kStCurr);
        status->progress.total = cb::be32(body, kStTotal);
    }
    if ((fields & CONMON_MORVESSA_UPGRADE_STATUS__FIELD_MANUFACTURER_ID) != 0) {
        // The manufacturer ID runs from 28 to 35 and the model ID begins at 36, so a len of 36
        // suffices here; the model ID needs 44 in the same way.
        if (len < kStModel) {
            return KVO_ERR_TRUNCATED;
        }
        std::memcpy(status->manufacturer.data, body->data + kStMf, 8);
    }
    if ((fields & CONMON_MORVESSA_UPGRADE_STATUS__FIELD_MODEL_ID) != 0) {
        if (len < kStSize) {
            return KVO_ERR_TRUNCATED;
        }
        std::memcpy(status->model.data, body->data + kStModel, 8);
    }
    return KVO_SUCCESS;
}

// Tells three cases apart: KVO_ERR_VERSION when the format is too old to carry the record,
// KVO_ERR_NOTFOUND when the sender did not mark it, and the error from read_file_info when it is
// marked but cannot be read.
kvo_error_t
conmon_morvessa_upgrade_status_get_source_file_info(const conmon_message_body_t *body, size_t len,
                                                    conmon_morvessa_upgrade_source_file_t *file_info)
{
    if (body == nullptr || file_info == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (cb::version(body) <= kNewestPlainStatus) {
        return KVO_ERR_VERSION;
    }
    if ((cb::be32(body, kStFields) & CONMON_MORVESSA_UPGRADE_STATUS__FIELD_FILE_INFO) == 0) {
        return KVO_ERR_NOTFOUND;
    }
    return read_file_info(body, bounded(len), kStFile, file_info);
}

// A state outside the table gives an empty string and not null, so the result can be printed
// without a test.
const char *conmon_morvessa_upgrade_state_to_string(uint16_t state)
{
    return state < CONMON_MORVESSA_UPGRADE_STATE_COUNT ? kStateText[state] : "";
}

// Unknown codes also give an empty string, while code 0 gives "none"; an empty result therefore
// means the code is not listed.
const char *conmon_morvessa_upgrade_error_to_string(uint16_t error)
{
    for (const ErrorText &t : kErrorText) {
        if (t.code == error) {
            return t.text;
        }
    }
    return "";
}

// Must come before the status setters, since it wipes the fixed part. The size tracker starts at
// 44, the end of that part, so a source file added later is placed behind it and not over the
// model ID.
void conmon_morvessa_init_upgrade_status(conmon_message_body_t *msg, conmon_message_size_info_t *size)
{
    if (msg == nullptr) {
        return;
    }
    head(msg, CONMON_MORVESSA_MESSAGE_TYPE_UPGRADE_STATUS, 0, kStSize);
    init_message_size_info(size, kStSize);
}

// The error bit is set even when error is 0, so a reader learns that no error was reported and
// does not have to infer it from a missing field.
void conmon_morvessa_upgrade_status_set_status(conmon_message_body_t *msg, uint16_t status, uint16_t error)
{
    if (msg == nullptr) {
        return;
    }
    kvo_store_be16(msg->data + kStStatus, status);
    kvo_store_be16(msg->data + kStError, error);
    or32(msg, kStFields, CONMON_MORVESSA_UPGRADE_STATUS__FIELD_ERROR);
}

// Both counters share one field bit and are always sent as a pair.
void conmon_morvessa_upgrade_status_set_progress(conmon_message_body_t *msg, uint32_t curr, uint32_t total)
{
    if (msg == nullptr) {
        return;
    }
    kvo_store_be32(msg->data + kStCurr, curr);
    kvo_store_be32(msg->data + kStTotal, total);
    or32(msg, kStFields, CONMON_MORVESSA_UPGRADE_STATUS__FIELD_PROGRESS);
}

kvo_error_t
conmon_morvessa_upgrade_status_set_source_file(conmon_message_body_t *msg, conmon_message_size_info_t *size,
                                               const conmon_morvessa_upgrade_source_file_t *file_info)
{
    if (msg == nullptr || size == nullptr || file_info == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_error_t e = write_file_info(msg, size, file_info, kStFile);
    // The presence bit follows only a complete write. If the path did not fit, the record may
    // already be in the buffer, but readers that check the bit will not look at it.
    if (e == KVO_SUCCESS) {
        or32(msg, kStFields, CONMON_MORVESSA_UPGRADE_STATUS__FIELD_FILE_INFO);
    }
    return e;
}

// A null id is ignored without clearing an ID set earlier. The eight bytes are copied as they are,
// with no byte order change.
void conmon_morvessa_upgrade_status_set_manufacturer_id(conmon_message_body_t *msg, const tarvo_id64_t *id)
{
    if (msg == nullptr || id == nullptr) {
        return;
    }
    std::memcpy(msg->data + kStMf, id->data, 8);
    or32(msg, kStFields, CONMON_MORVESSA_UPGRADE_STATUS__FIELD_MANUFACTURER_ID);
}

void conmon_morvessa_upgrade_status_set_model_id(conmon_message_body_t *msg, const tarvo_id64_t *id)
{
    if (msg == nullptr || id == nullptr) {
        return;
    }
    std::memcpy(msg->data + kStModel, id->data, 8);
    or32(msg, kStFields, CONMON_MORVESSA_UPGRADE_STATUS__FIELD_MODEL_ID);
}

// Prepares an empty control message. All actions are declared valid, but the enable word stays
// zero from the clearing in head, so nothing is requested until a source setter or an actions
// setter runs. Parts added later start at byte 48, behind the fixed layout.
kvo_error_t conmon_morvessa_init_upgrade_control_v3(conmon_message_body_t *body,
                                                    conmon_message_size_info_t *size,
                                                    uint32_t congestion_delay_window_us)
{
    if (body == nullptr || size == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    head(body, CONMON_MORVESSA_MESSAGE_TYPE_UPGRADE_V3_CONTROL, congestion_delay_window_us, kCSize);
    kvo_store_be32(body->data + kCValid, CONMON_MORVESSA_UPGRADE_CONTROL__ALL);
    init_message_size_info(size, kCSize);
    return KVO_SUCCESS;
}

// Besides storing the file, this chooses which actions to enable, so a caller wanting a different
// set must change the actions afterwards. On failure neither the actions nor the fields word is
// touched.
kvo_error_t
conmon_morvessa_upgrade_control_set_source_file(conmon_message_body_t *body, conmon_message_size_info_t *size,
                                                const conmon_morvessa_upgrade_source_file_t *file_info)
{
    if (body == nullptr || size == nullptr || file_info == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_error_t e = write_file_info(body, size, file_info, kCFile);
    if (e != KVO_SUCCESS) {
        return e;
    }
    // A TFTP get enables the whole sequence, any other protocol just the download. The bits are
    // added to those present, so an earlier setter that enabled everything is not narrowed by this
    // one.
    or32(body, kCEnable,
         file_info->protocol == CONMON_MORVESSA_UPGRADE_PROTOCOL_TFTP_GET
             ? CONMON_MORVESSA_UPGRADE_CONTROL__ALL
             : CONMON_MORVESSA_UPGRADE_CONTROL__ACTION_DOWNLOAD);
    or32(body, kCFields, CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_FILE_SOURCE);
    return KVO_SUCCESS;
}

// Stores the port in bytes 0 to 3 of the part, the baud rate in 4 to 7, and the port-specific
// 16-bit words from 8 on. It enables all actions, adding to whatever was enabled before.
kvo_error_t
conmon_morvessa_upgrade_control_set_xmodem_params(conmon_message_body_t *body,
                                                  conmon_message_size_info_t *size,
                                                  const conmon_morvessa_upgrade_xmodem_params_t *params)
{
    if (body == nullptr || size == nullptr || params == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    uint8_t *p = nullptr;
    kvo_error_t e = reserve(body, size, CONMON_MORVESSA_UPGRADE_XMODEM_PARAMS_SIZE_V3, kCXmodem, &p);
    if (e != KVO_SUCCESS) {
        return e;
    }
    kvo_store_be32(p, params->port);
    kvo_store_be32(p + 4, params->baud_rate);
    /* Only the words the port's kind defines go out; the others stay zero. */
    if (params->port == XMODEM_PORT_SPI0) {
        // Each of the two SPI entries takes four bytes: entry 0 has polarity at 8 and phase at 10,
        // entry 1 has them at 12 and 14.
        for (size_t k = 0; k < 2; k++) {
            kvo_store_be16(p + 8 + 4 * k, params->s_params.spi[k].polarity);
            kvo_store_be16(p + 10 + 4 * k, params->s_params.spi[k].phase);
        }
    } else if (params->port == XMODEM_PORT_UARTA || params->port == XMODEM_PORT_UARTB) {
        kvo_store_be16(p + 8, params->s_params.uart.parity);
        kvo_store_be16(p + 10, params->s_params.uart.flow_control);
    }
    or32(body, kCEnable, CONMON_MORVESSA_UPGRADE_CONTROL__ALL);
    or32(body, kCFields, CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_XMODEM_PARAMS);
    return KVO_SUCCESS;
}

// The part is added and marked present even when the address or port is zero. In that case its
// leading word stays zero, and the matching getter reports success with no target. The fields
// member of the input is not consulted; the bit is derived from the two values.
kvo_error_t conmon_morvessa_upgrade_control_set_additional_target(
    conmon_message_body_t *body, conmon_message_size_info_t *size,
    const conmon_morvessa_upgrade_additional_target_t *target)
{
    if (body == nullptr || size == nullptr || target == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    uint8_t *p = nullptr;
    kvo_error_t e = reserve(body, size, CONMON_MORVESSA_UPGRADE_ADDITIONAL_TARGET_SIZE_V3, kCTarget, &p);
    if (e != KVO_SUCCESS) {
        return e;
    }
    if (target->addr_inet != 0 && target->port != 0) {
        kvo_store_be16(p, CONMON_MORVESSA_UPGRADE_ADDITIONAL_TARGET_IP_PORT);
        kvo_store_be16(p + 2, target->port);
        std::memcpy(p + 4, &target->addr_inet, 4);
    }
    or32(body, kCFields, CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_ADDITIONAL_TARGET);
    return KVO_SUCCESS;
}

// The two overrides are independent, and a null pointer leaves that one as it was, so they may be
// set in separate calls. There is no way here to withdraw one again.
kvo_error_t conmon_morvessa_upgrade_control_set_override(conmon_message_body_t *body,
                                                         const tarvo_id64_t *manufacturer,
                                                         const tarvo_id64_t *model)
{
    if (body == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (manufacturer != nullptr) {
        std::memcpy(body->data + kCMf, manufacturer->data, 8);
        or32(body, kCFields, CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_OVERRIDE_MF);
    }
    if (model != nullptr) {
        std::memcpy(body->data + kCModel, model->data, 8);
        or32(body, kCFields, CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_OVERRIDE_MODEL);
    }
    return KVO_SUCCESS;
}

// Replaces the whole enable word, including the bits that the file and XMODEM setters add, so call
// it after them if it is to have the final say.
void conmon_morvessa_upgrade_control_message_set_actions(conmon_message_body_t *body, uint32_t actions)
{
    if (body != nullptr) {
        kvo_store_be32(body->data + kCEnable, actions);
    }
}

void conmon_morvessa_upgrade_control_message_set_actions_enable(conmon_message_body_t *body, uint32_t actions,
                                                                kvo_bool_t enable)
{
    if (body == nullptr) {
        return;
    }
    uint32_t v = cb::be32(body, kCEnable);
    // Changes only the named bits: with 0x6 stored and actions 0x2, disabling leaves 0x4, and
    // enabling again restores 0x6.
    kvo_store_be32(body->data + kCEnable, enable ? v | actions : v & ~actions);
}

uint32_t conmon_morvessa_upgrade_control_message_get_actions(const conmon_message_body_t *body)
{
    return cb::be32(body, kCEnable);
}

// Gives the mask written by the v3 initializer, which says which actions are meaningful, not which
// are switched on.
uint32_t conmon_morvessa_upgrade_control_message_get_actions_valid(const conmon_message_body_t *body)
{
    return cb::be32(body, kCValid);
}

kvo_error_t
conmon_morvessa_upgrade_control_get_source_file_info(const conmon_message_body_t *body, size_t len,
                                                     conmon_morvessa_upgrade_source_file_t *file_info)
{
    if (body == nullptr || file_info == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (cb::version(body) <= kNewestPlainStatus) {
        return KVO_ERR_VERSION;
    }
    if ((cb::be32(body, kCFields) & CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_FILE_SOURCE) == 0) {
        return KVO_ERR_NOTFOUND;
    }
    return read_file_info(body, bounded(len), kCFile, file_info);
}

// The part is checked as a whole before params is touched, so a version, presence or range error
// leaves the caller's struct unchanged. After that the port decides which union member is filled,
// matching the layout used by the setter.
kvo_error_t conmon_morvessa_upgrade_control_get_xmodem_params(const conmon_message_body_t *body, size_t len,
                                                              conmon_morvessa_upgrade_xmodem_params_t *params)
{
    if (body == nullptr || params == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // XMODEM parameters need a higher version than the file source does; the additional target
    // needs a higher one still, 0x0725.
    if (cb::version(body) < 0x071A) {
        return KVO_ERR_VERSION;
    }
    if ((cb::be32(body, kCFields) & CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_XMODEM_PARAMS) == 0) {
        return KVO_ERR_NOTFOUND;
    }
    const uint8_t *p = nullptr;
    kvo_error_t e =
        control_part(body, bounded(len), kCXmodem, CONMON_MORVESSA_UPGRADE_XMODEM_PARAMS_SIZE_V3, &p);
    if (e != KVO_SUCCESS) {
        return e;
    }
    *params = {};
    params->port = kvo_load_be32(p);
    params->baud_rate = kvo_load_be32(p + 4);
    switch (params->port) {
    case XMODEM_PORT_UARTA:
    case XMODEM_PORT_UARTB:
        params->s_params.uart.parity = kvo_load_be16(p + 8);
        params->s_params.uart.flow_control = kvo_load_be16(p + 10);
        return KVO_SUCCESS;
    case XMODEM_PORT_SPI0:
        for (size_t k = 0; k < 2; k++) {
            params->s_params.spi[k].polarity = kvo_load_be16(p + 8 + 4 * k);
            params->s_params.spi[k].phase = kvo_load_be16(p + 10 + 4 * k);
        }
        return KVO_SUCCESS;
    // For a port of neither kind the words from byte 8 on have no known meaning. The port and baud
    // rate are already in params, so a caller can still report them.
    default:
        return KVO_ERR_INVALIDDATA;
    }
}

// Returns success in two different situations, so callers must look at target->fields: without the
// IP_PORT bit the address and port are zero and there is no target to use.
kvo_error_t
conmon_morvessa_upgrade_control_get_additional_target(const conmon_message_body_t *body, size_t len,
                                                      conmon_morvessa_upgrade_additional_target_t *target)
{
    if (body == nullptr || target == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (cb::version(body) < 0x0725) {
        return KVO_ERR_VERSION;
    }
    if ((cb::be32(body, kCFields) & CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_ADDITIONAL_TARGET) == 0) {
        return KVO_ERR_NOTFOUND;
    }
    const uint8_t *p = nullptr;
    kvo_error_t e =
        control_part(body, bounded(len), kCTarget, CONMON_MORVESSA_UPGRADE_ADDITIONAL_TARGET_SIZE_V3, &p);
    if (e != KVO_SUCCESS) {
        return e;
    }
    *target = {};
    target->fields = kvo_load_be16(p);
    if ((target->fields & CONMON_MORVESSA_UPGRADE_ADDITIONAL_TARGET_IP_PORT) == 0) {
        return KVO_SUCCESS;
    }
    uint16_t port = kvo_load_be16(p + 2);
    uint32_t addr = 0;
    std::memcpy(&addr, p + 4, 4);
    // A sender that claims an address and port must supply both, as the setter does. On this error
    // fields is already set, but port and addr_inet remain zero.
    if (port == 0 || addr == 0) {
        return KVO_ERR_INVALIDDATA;
    }
    target->port = port;
    target->addr_inet = addr;
    return KVO_SUCCESS;
}

// An output whose field bit is clear is left untouched, so the caller should initialize both IDs
// or ask conmon_morvessa_upgrade_control_get_override_flags which ones were sent. Both pointers
// are required.
kvo_error_t conmon_morvessa_upgrade_control_get_override(const conmon_message_body_t *body,
                                                         tarvo_id64_t *manufacturer, tarvo_id64_t *model)
{
    if (body == nullptr || manufacturer == nullptr || model == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    uint32_t fields = cb::be32(body, kCFields);
    if ((fields & CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_OVERRIDE_MF) != 0) {
        std::memcpy(manufacturer->data, body->data + kCMf, 8);
    }
    if ((fields & CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_OVERRIDE_MODEL) != 0) {
        std::memcpy(model->data, body->data + kCModel, 8);
    }
    return KVO_SUCCESS;
}

// The flags are only ever raised, never lowered, so the caller must set them to false first.
// Either pointer may be null when that answer is not wanted.
kvo_error_t conmon_morvessa_upgrade_control_get_override_flags(const conmon_message_body_t *body,
                                                               kvo_bool_t *manufacturer, kvo_bool_t *model)
{
    if (body == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    uint32_t fields = cb::be32(body, kCFields);
    if (manufacturer != nullptr && (fields & CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_OVERRIDE_MF) != 0) {
        *manufacturer = true;
    }
    if (model != nullptr && (fields & CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_OVERRIDE_MODEL) != 0) {
        *model = true;
    }
    return KVO_SUCCESS;
}

// Builds the older fixed 80-byte message, which has its own offsets: server at 8, port at 12 and a
// 64-byte path at 16. The path sits inline, so no size tracker is needed.
void conmon_morvessa_init_upgrade_control(conmon_message_body_t *body, uint32_t congestion_delay_window_us,
                                          uint32_t server, uint16_t port, const char *path)
{
    constexpr size_t kPath = 16, kPathLen = 64, kOldSize = 80;
    if (body == nullptr) {
        return;
    }
    head(body, CONMON_MORVESSA_MESSAGE_TYPE_UPGRADE_CONTROL, congestion_delay_window_us, kOldSize);
    // The server is a host-order number converted here, unlike addr_inet in the file-info record,
    // which is copied unchanged.
    kvo_store_be32(body->data + 8, server);
    kvo_store_be16(body->data + 12, port);
    if (path != nullptr) {
        // Copies at most 63 bytes and no terminator; the zeros left by head end the string. A path
        // of 70 characters is cut to 63, filling bytes 16 to 78, and byte 79 stays zero. A null
        // path leaves the field empty.
        std::memcpy(body->data + kPath, path, strnlen(path, kPathLen - 1));
    }
}

uint16_t conmon_morvessa_upgrade_control_get_size(const conmon_message_body_t *)
{
    // Must stay equal to kOldSize in the initializer above. The message has no variable parts, so
    // the body is not examined.
    return 80;
}

} // extern "C"
