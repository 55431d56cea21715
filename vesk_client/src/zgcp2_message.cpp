// zgcp2 message buffer, head fields, versions, names, and the payload codec.
#include "zgcp2_message.h"

#include <cstring>
#include <cwchar>
#include <arpa/inet.h>

#include "kvo_byteorder.h"
#include "kvo_cursor.h"
#include "zgcp_packet.h"

// Builds and reads control messages inside the fixed buffer of one zgcp2_message_t. The size field
// in the head is the shared state: it marks where the payload ends, writers append there and
// advance it, and readers bound their cursor by it. zgcp2_message_init chooses the head layout and
// must come first; a head initialiser then sets the size to the bare head, so it has to run before
// any payload write or it drops what was written. Writers hand back payload offsets, which the
// matching readers take. Numbers are stored big-endian.
static_assert(sizeof(wchar_t) == 4, "wide strings travel as 32-bit characters");
// Both head types begin with the control-packet head; type 2 adds the client's port and device id.
static_assert(ZGCP2_HEAD_TYPE_1_SIZE == ZGCP_HEAD_SIZE, "type 1 is the control-packet head");

namespace {

constexpr size_t kPortAt = ZGCP_HEAD_SIZE;
constexpr size_t kDeviceIdAt = kPortAt + 2;
static_assert(kDeviceIdAt + sizeof(tarvo_device_id_t) == ZGCP2_HEAD_TYPE_2_SIZE, "type 2 head layout");

// A head_size of 0 marks a message whose head type zgcp2_message_init did not know. This test also
// accepts null, so callers can use it as their only check before touching the buffer.
bool has_head(const zgcp2_message_t *m)
{
    return m != nullptr && m->head_size != 0;
}

const zgcp_head_t *head_of(const zgcp2_message_t *m)
{
    return reinterpret_cast<const zgcp_head_t *>(m->buffer);
}

zgcp_head_t *head_of(zgcp2_message_t *m)
{
    return reinterpret_cast<zgcp_head_t *>(m->buffer);
}

// A head field through the control-packet accessors; 0 for a message without a head.
template <typename Get>
uint16_t head_field(const zgcp2_message_t *m, Get get)
{
    return has_head(m) ? get(head_of(m)) : 0;
}

template <typename Set>
void set_head_field(zgcp2_message_t *m, Set set, uint16_t v)
{
    if (has_head(m)) {
        set(head_of(m), v);
    }
}

// The payload length is not stored apart from the head: it is the size field less head_size. A
// size field still at 0, as after zgcp2_message_init, counts as an empty payload instead of
// wrapping below zero. The message must not be null, because head_size is read here without a
// check.
size_t payload_len(const zgcp2_message_t *m)
{
    size_t size = head_field(m, zgcp_size);
    return size > m->head_size ? size - m->head_size : 0;
}

// Appends n bytes (after pad zero bytes) at the payload end; gives the offset of the n bytes.
kvo_error_t append(zgcp2_message_t *m, size_t pad, size_t n, uint16_t *offset, uint8_t **where)
{
    if (m == nullptr || !has_head(m)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Both lengths are settled before anything is written, so a refused append leaves the message
    // and the outputs as they were. Rounding n up to even keeps later offsets even, which the
    // readers demand: a 5-byte string takes 6 bytes and the next item starts 6 further on.
    size_t at = payload_len(m);
    size_t padded = n + (n & 1u);
    // Testing at on its own first keeps the subtraction from wrapping when the size field claims
    // more than the buffer can hold.
    if (at > m->max_payload || pad + padded > m->max_payload - at) {
        return KVO_ERR_MSGSIZE;
    }
    uint8_t *p = m->buffer + m->head_size + at;
    // Writers rely on this zeroing for padding, for the end of wide strings and for elements they
    // reserve but do not fill.
    std::memset(p, 0, pad + padded);
    // The new size includes the padding, so the next append starts after it.
    zgcp_set_size(head_of(m), static_cast<uint16_t>(m->head_size + at + pad + padded));
    if (offset) {
        *offset = static_cast<uint16_t>(at + pad);
    }
    *where = p + pad;
    return KVO_SUCCESS;
}

// The remainder itself serves as the padding because append keeps the payload length even: it is 0
// or 2, and 2 more bytes lift 6 to 8. An odd length of 5 would give 1 and miss the boundary. Null
// gives 0 here, since callers evaluate this before append has checked the message.
size_t pad4(const zgcp2_message_t *m)
{
    return has_head(m) ? payload_len(m) % 4u : 0;
}

// A cursor over the received payload, placed at offset; checks the argument rules every reader shares.
kvo_error_t reader_at(const zgcp2_message_t *m, uint16_t offset, unsigned align, kvo_cursor_t *c)
{
    if (m == nullptr || !has_head(m)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The size field of a received message is the sender's claim, so it is cut to what the buffer
    // can hold before a cursor is built on it.
    size_t len = payload_len(m);
    if (len > m->max_payload) {
        len = m->max_payload;
    }
    // Alignment is counted from the payload start, not from the memory address. An offset equal to
    // the length is refused as well, so an empty payload has no readable offset at all.
    if (offset % align != 0 || offset >= len) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_cursor_init(c, m->buffer + m->head_size, len);
    kvo_cursor_seek(c, offset);
    return KVO_SUCCESS;
}

// The pad bytes between an array's count word and its elements: u32 elements start 4-aligned.
size_t elements_pad(uint16_t offset, size_t width)
{
    // With the count word at offset 4, its 2 bytes end at 6 and 2 pad bytes lead to elements at 8.
    // With the count at 6 no padding is needed. This must agree with the padding
    // zgcp2_payload_begin_u32_array puts before the count.
    return width == 4 ? (static_cast<size_t>(offset) + 2) % 4u : 0;
}

// The count word at offset and its count elements of width bytes, all inside the payload.
kvo_error_t array_at(const zgcp2_message_t *m, uint16_t offset, size_t width, uint16_t *count,
                     const uint8_t **elements)
{
    kvo_cursor_t c;
    kvo_error_t e = reader_at(m, offset, 2, &c);
    if (e != KVO_SUCCESS) {
        return e;
    }
    if (count == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    uint16_t n = 0;
    const uint8_t *el = nullptr;
    // The count comes from the message, so the whole run of elements is claimed from the cursor
    // before the count is handed out. A run that passes the payload end gives KVO_ERR_INVALIDDATA,
    // while a bad offset was already KVO_ERR_INVALIDPARAMETER. The outputs change only on success.
    if (!kvo_cursor_fetch_be16(&c, &n) || !kvo_cursor_skip(&c, elements_pad(offset, width)) ||
        !kvo_cursor_fetch_view(&c, &el, width * n)) {
        return KVO_ERR_INVALIDDATA;
    }
    *count = n;
    if (elements) {
        *elements = el;
    }
    return KVO_SUCCESS;
}

// Copies at most *capacity values of a u16 or u32 array; *capacity becomes the array's count.
template <typename T>
kvo_error_t read_values(const zgcp2_message_t *m, uint16_t offset, T *values, size_t *capacity)
{
    static_assert(sizeof(T) == 2 || sizeof(T) == 4, "arrays hold u16 or u32 values");
    // A null values with a capacity of 0 is allowed: it lets a caller ask for the count before
    // providing room.
    if (capacity == nullptr || (values == nullptr && *capacity != 0)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    uint16_t count = 0;
    const uint8_t *el = nullptr;
    kvo_error_t e = array_at(m, offset, sizeof(T), &count, &el);
    if (e != KVO_SUCCESS) {
        return e;
    }
    // A short destination is not an error. With 5 elements and a capacity of 3, three are copied
    // and *capacity becomes 5, so a result above the capacity passed in tells the caller that
    // values were left out.
    for (size_t i = 0; i < count && i < *capacity; ++i) {
        if constexpr (sizeof(T) == 2) {
            values[i] = kvo_load_be16(el + 2 * i);
        } else {
            values[i] = kvo_load_be32(el + 4 * i);
        }
    }
    *capacity = count;
    return KVO_SUCCESS;
}

// Reserves a u16 or u32 array and stores count values in it (none when values is NULL).
template <typename T>
kvo_error_t write_values(zgcp2_message_t *m, const T *values, uint16_t count, uint16_t *offset)
{
    static_assert(sizeof(T) == 2 || sizeof(T) == 4, "arrays hold u16 or u32 values");
    uint8_t *p = nullptr;
    // The two layouts differ in their padding, so the element width picks the function that
    // reserves the space. Both return p at the first element and have already stored the count.
    kvo_error_t e = sizeof(T) == 2 ? zgcp2_payload_write_array(m, count, offset, &p)
                                   : zgcp2_payload_begin_u32_array(m, count, offset, &p);
    // With null values the array keeps its full count and its elements stay zero, as append left
    // them.
    if (e != KVO_SUCCESS || values == nullptr) {
        return e;
    }
    for (uint16_t i = 0; i < count; ++i) {
        if constexpr (sizeof(T) == 2) {
            kvo_store_be16(p + 2u * i, values[i]);
        } else {
            kvo_store_be32(p + 4u * i, values[i]);
        }
    }
    return e;
}

} // namespace

extern "C" {

// Clears the whole buffer, so the size field reads 0 until a head initialiser sets it. An unknown
// type leaves head_size and max_payload at 0, which has_head reports as no head and which makes
// the payload writers return KVO_ERR_INVALIDPARAMETER.
void zgcp2_message_init(zgcp2_message_t *message, unsigned head_type)
{
    if (message == nullptr) {
        return;
    }
    std::memset(message->buffer, 0, sizeof message->buffer);
    message->head_type = static_cast<uint8_t>(head_type);
    switch (head_type) {
    case 1:
        message->head_size = ZGCP2_HEAD_TYPE_1_SIZE;
        break;
    case 2:
        message->head_size = ZGCP2_HEAD_TYPE_2_SIZE;
        break;
    default:
        message->head_size = 0;
        break;
    }
    message->max_payload =
        message->head_size ? static_cast<uint16_t>(ZGCP2_MESSAGE_BUFFER_SIZE - message->head_size) : 0;
}

// Follows the head's size field as it stands; the limit to max_payload is applied separately, in
// reader_at.
size_t zgcp2_message_payload_size(const zgcp2_message_t *message)
{
    return has_head(message) ? payload_len(message) : 0;
}

uint8_t *zgcp2_message_buffer(zgcp2_message_t *message)
{
    return message ? message->buffer : nullptr;
}

uint8_t *zgcp2_message_head(zgcp2_message_t *message)
{
    return has_head(message) ? message->buffer : nullptr;
}

uint8_t *zgcp2_message_payload(zgcp2_message_t *message)
{
    return has_head(message) ? message->buffer + message->head_size : nullptr;
}

const uint8_t *zgcp2_message_payload_const(const zgcp2_message_t *message)
{
    return has_head(message) ? message->buffer + message->head_size : nullptr;
}

size_t zgcp2_message_head_size(const zgcp2_message_t *message)
{
    return message ? message->head_size : 0;
}

size_t zgcp2_message_max_payload(const zgcp2_message_t *message)
{
    return message ? message->max_payload : 0;
}

uint16_t zgcp2_head_version(const zgcp2_message_t *m)
{
    return head_field(m, zgcp_version);
}

uint16_t zgcp2_head_size(const zgcp2_message_t *m)
{
    return head_field(m, zgcp_size);
}

uint16_t zgcp2_head_seqnum(const zgcp2_message_t *m)
{
    return head_field(m, zgcp_seqnum);
}

uint16_t zgcp2_head_opcode(const zgcp2_message_t *m)
{
    return head_field(m, zgcp_opcode);
}

uint16_t zgcp2_head_status(const zgcp2_message_t *m)
{
    return head_field(m, zgcp_status);
}

void zgcp2_head_set_seqnum(zgcp2_message_t *m, uint16_t seqnum)
{
    set_head_field(m, zgcp_set_seqnum, seqnum);
}

void zgcp2_head_set_status(zgcp2_message_t *m, uint16_t status)
{
    set_head_field(m, zgcp_set_status, status);
}

// Setting the size to the bare head empties the payload, whatever was appended earlier. The
// sequence number starts at 0 and is left for the caller to set.
static void init_head(zgcp2_message_t *m, uint16_t version, uint16_t opcode, uint16_t status)
{
    set_head_field(m, zgcp_set_version, version);
    set_head_field(m, zgcp_set_size, has_head(m) ? m->head_size : 0);
    set_head_field(m, zgcp_set_seqnum, 0);
    set_head_field(m, zgcp_set_opcode, opcode);
    set_head_field(m, zgcp_set_status, status);
}

void zgcp2_head_init_request(zgcp2_message_t *m, uint16_t version, uint16_t opcode)
{
    init_head(m, version, opcode, ZGCP2_STATUS_REQUEST);
}

void zgcp2_head_init_event(zgcp2_message_t *m, uint16_t version, uint16_t opcode)
{
    init_head(m, version, opcode, ZGCP2_STATUS_EVENT);
}

// A version of 0 means answering in the request's own version; the opcode is taken from the
// request in either case. The two messages must be distinct, because init_head zeroes the sequence
// number in m before it is read from request.
void zgcp2_head_init_response(zgcp2_message_t *m, const zgcp2_message_t *request, uint16_t version)
{
    if (request == nullptr) {
        return;
    }
    init_head(m, version ? version : zgcp2_head_version(request), zgcp2_head_opcode(request),
              ZGCP2_STATUS_RESPONSE);
    // This has to follow init_head, which resets the number to 0. Carrying the request's number
    // over is what ties the response to it.
    set_head_field(m, zgcp_set_seqnum, zgcp2_head_seqnum(request));
}

// Only head type 2 has room for the port. In a type 1 message these bytes belong to the payload,
// so the call must leave them alone.
void zgcp2_head_set_client_port(zgcp2_message_t *m, uint16_t port)
{
    if (m && m->head_type == 2) {
        kvo_store_be16(m->buffer + kPortAt, port);
    }
}

uint16_t zgcp2_head_client_port(const zgcp2_message_t *m)
{
    return m && m->head_type == 2 ? kvo_load_be16(m->buffer + kPortAt) : 0;
}

// A null id stores zeros, so an earlier id does not stay behind in the head.
void zgcp2_head_set_client_device_id(zgcp2_message_t *m, const tarvo_device_id_t *id)
{
    if (m && m->head_type == 2) {
        if (id) {
            std::memcpy(m->buffer + kDeviceIdAt, id->data, sizeof id->data);
        } else {
            std::memset(m->buffer + kDeviceIdAt, 0, sizeof id->data);
        }
    }
}

tarvo_device_id_t zgcp2_head_client_device_id(const zgcp2_message_t *m)
{
    tarvo_device_id_t id{};
    if (m && m->head_type == 2) {
        std::memcpy(id.data, m->buffer + kDeviceIdAt, sizeof id.data);
    }
    return id;
}

// The port field carries the process_id of the instance. A null id clears both fields.
void zgcp2_head_set_client_id(zgcp2_message_t *m, const tarvo_instance_id_t *id)
{
    zgcp2_head_set_client_port(m, id ? id->process_id : 0);
    zgcp2_head_set_client_device_id(m, id ? &id->device_id : nullptr);
}

tarvo_instance_id_t zgcp2_head_client_id(const zgcp2_message_t *m)
{
    tarvo_instance_id_t id{};
    id.device_id = zgcp2_head_client_device_id(m);
    id.process_id = zgcp2_head_client_port(m);
    return id;
}

// Decides whether a peer's version can be served and lowers it to one both sides know. With a
// supported range of 0x1001 to 0x1003, a peer at 0x1005 is accepted and *peer_version becomes
// 0x1003. ZGCP2_STATUS_RESPONSE means accepted; for a refusal the returned status says whether the
// major or the minor part is too old, and *peer_version stays unchanged.
uint16_t zgcp2_version_check(const zgcp2_version_range_t *supported, uint16_t *peer_version)
{
    if (supported == nullptr || peer_version == nullptr) {
        return ZGCP2_STATUS_VERSION_MAJOR_OBSOLETE;
    }
    uint16_t peer = *peer_version;
    if (ZGCP2_VERSION_MAJOR(peer) < ZGCP2_VERSION_MAJOR(supported->lowest)) {
        return ZGCP2_STATUS_VERSION_MAJOR_OBSOLETE;
    }
    // A newer major with a small minor is still newer: only the whole version can be too old.
    if (peer < supported->lowest) {
        return ZGCP2_STATUS_VERSION_MINOR_OBSOLETE;
    }
    if (peer > supported->highest) {
        *peer_version = supported->highest;
    }
    return ZGCP2_STATUS_RESPONSE;
}

// Gives the highest version both ranges contain, or 0 when they do not meet. For 3 to 7 and 5 to 9
// the overlap runs from 5 to 7 and the result is 7; for 3 to 4 and 5 to 9 it is 0.
uint16_t zgcp2_version_range_intersect(const zgcp2_version_range_t *a, const zgcp2_version_range_t *b)
{
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    uint16_t low = a->lowest > b->lowest ? a->lowest : b->lowest;
    uint16_t high = a->highest < b->highest ? a->highest : b->highest;
    return low <= high ? high : 0;
}

// A version above the range comes down to its top, but one below it cannot be raised and gives 0.
// With a range of 3 to 7, 9 gives 7, 5 gives 5 and 2 gives 0.
uint16_t zgcp2_version_clamp(const zgcp2_version_range_t *range, uint16_t version)
{
    if (range == nullptr || version < range->lowest) {
        return 0;
    }
    return version < range->highest ? version : range->highest;
}

const char *zgcp2_opcode_name(uint16_t opcode)
{
    switch (opcode) {
    case ZGCP2_OPCODE_NULL:
        return "Null";
    case ZGCP2_OPCODE_CONNECT:
        return "Connect";
    case ZGCP2_OPCODE_DISCONNECT:
        return "Disconnect";
    default:
        return "???";
    }
}

// Some codes that zgcp2_status_to_error tells apart, such as 0x10 and 0x20, have no text here and
// read as "?".
const char *zgcp2_status_name(uint16_t status)
{
    switch (status) {
    case 0:
        return "Request";
    case 1:
        return "Response";
    case 2:
        return "Event";
    case 0x30:
        return "Opcode error";
    case 0x31:
        return "Unrecognised opcode";
    case 0x32:
        return "Unsupported opcode";
    case 0x80:
        return "Server error";
    case 0x81:
        return "Not connected";
    case 0x82:
        return "Too many clients";
    default:
        return "?";
    }
}

// Folds the wire statuses into the library's error codes. Request, response and event all count as
// success; codes not listed, among them 0x80, become KVO_ERR_SYSTEM.
kvo_error_t zgcp2_status_to_error(uint16_t status)
{
    switch (status) {
    case 0:
    case 1:
    case 2:
        return KVO_SUCCESS;
    case 0x10:
    case 0x14:
    case 0x15:
    case 0x16:
        return KVO_ERR_VERSION;
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
        return KVO_ERR_MSGSIZE;
    case 0x30:
    case 0x31:
    case 0x40:
        return KVO_ERR_INVALIDDATA;
    case 0x32:
        return KVO_ERR_NOTSUPPORTED;
    case 0x81:
        return KVO_ERR_NOTCONN;
    case 0x82:
        return KVO_ERR_NOBUFS;
    default:
        return KVO_ERR_SYSTEM;
    }
}

// Stores the count and leaves the elements zero for the caller to fill through *elements. Three
// elements take 2 + 6 = 8 bytes. The returned offset is that of the count word, which is what
// zgcp2_payload_read_array expects.
kvo_error_t zgcp2_payload_write_array(zgcp2_message_t *m, uint16_t count, uint16_t *offset,
                                      uint8_t **elements)
{
    uint8_t *p = nullptr;
    kvo_error_t e = append(m, 0, 2u + 2u * count, offset, &p);
    if (e != KVO_SUCCESS) {
        return e;
    }
    kvo_store_be16(p, count);
    if (elements) {
        *elements = p + 2;
    }
    return KVO_SUCCESS;
}

// Elements carry no length of their own, so index is not checked: the caller keeps it below the
// count it reserved.
void zgcp2_payload_set_element(uint8_t *elements, uint16_t index, uint16_t value)
{
    if (elements) {
        kvo_store_be16(elements + 2u * index, value);
    }
}

uint16_t zgcp2_payload_element(const uint8_t *elements, uint16_t index)
{
    return elements ? kvo_load_be16(elements + 2u * index) : 0;
}

kvo_error_t zgcp2_payload_write_string(zgcp2_message_t *m, const char *string, uint16_t *offset)
{
    if (string == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The terminator is stored too, since readers find the end of the string by it. An empty
    // string therefore takes 1 byte, padded to 2.
    size_t n = std::strlen(string) + 1;
    uint8_t *p = nullptr;
    kvo_error_t e = append(m, 0, n, offset, &p);
    if (e == KVO_SUCCESS) {
        std::memcpy(p, string, n);
    }
    return e;
}

kvo_error_t zgcp2_payload_write_wstring(zgcp2_message_t *m, const wchar_t *string, uint16_t *offset)
{
    if (string == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    size_t n = std::wcslen(string) + 1;
    // The length is bounded before it is multiplied by 4, so the product cannot wrap and an
    // overlong string is reported as a size error.
    if (n > ZGCP2_MESSAGE_BUFFER_SIZE / 4) {
        return KVO_ERR_MSGSIZE;
    }
    uint8_t *p = nullptr;
    kvo_error_t e = append(m, pad4(m), 4 * n, offset, &p);
    if (e == KVO_SUCCESS) {
        // The loop stops before the terminator, whose 4 bytes append has already zeroed.
        for (size_t i = 0; i + 1 < n; ++i) {
            kvo_store_be32(p + 4 * i, static_cast<uint32_t>(string[i]));
        }
    }
    return e;
}

// The value lands on a multiple of 4, as zgcp2_payload_read_u32 requires. With 6 payload bytes in
// use, 2 pad bytes follow, the offset is 8 and the payload grows to 12.
kvo_error_t zgcp2_payload_write_u32(zgcp2_message_t *m, uint32_t value, uint16_t *offset)
{
    uint8_t *p = nullptr;
    kvo_error_t e = append(m, pad4(m), 4, offset, &p);
    if (e == KVO_SUCCESS) {
        kvo_store_be32(p, value);
    }
    return e;
}

// Null data reserves len zero bytes to be filled later. A len of 0 adds nothing and gives the
// current payload end as the offset. The length is not stored, so the reader has to know it.
kvo_error_t zgcp2_payload_write_raw(zgcp2_message_t *m, const void *data, size_t len, uint16_t *offset)
{
    uint8_t *p = nullptr;
    kvo_error_t e = append(m, 0, len, offset, &p);
    if (e == KVO_SUCCESS && data != nullptr && len != 0) {
        std::memcpy(p, data, len);
    }
    return e;
}

kvo_error_t zgcp2_payload_write_blob(zgcp2_message_t *m, const void *data, uint16_t len, uint16_t *offset)
{
    if (data == nullptr && len != 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    uint8_t *p = nullptr;
    // The length word keeps the true length while append rounds the space: 3 data bytes need 5,
    // take 6, and the word still says 3.
    kvo_error_t e = append(m, 0, 2u + len, offset, &p);
    if (e == KVO_SUCCESS) {
        kvo_store_be16(p, len);
        if (len != 0) {
            std::memcpy(p + 2, data, len);
        }
    }
    return e;
}

kvo_error_t zgcp2_payload_write_u16_array(zgcp2_message_t *m, const uint16_t *values, uint16_t count,
                                          uint16_t *offset)
{
    return write_values(m, values, count, offset);
}

kvo_error_t zgcp2_payload_begin_u32_array(zgcp2_message_t *m, uint16_t count, uint16_t *offset,
                                          uint8_t **values)
{
    // This check cannot be left to append, because payload_len reads the message first.
    if (m == nullptr || !has_head(m)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The count word sits 2 bytes before a 4-aligned value area.
    size_t pad = (payload_len(m) + 2) % 4u;
    uint8_t *p = nullptr;
    // Padding, count and values are claimed in one step, so either all of them fit or nothing
    // changes. With 4 payload bytes in use, pad is 2, the count goes to 6 and the values start at
    // 8. The p returned here points at the padding, hence the pad added to it below.
    kvo_error_t e = append(m, 0, pad + 2u + 4u * count, nullptr, &p);
    if (e != KVO_SUCCESS) {
        return e;
    }
    // append zeroed the area; the array starts at its count word.
    size_t at = static_cast<size_t>(p - (m->buffer + m->head_size));
    kvo_store_be16(p + pad, count);
    if (offset) {
        *offset = static_cast<uint16_t>(at + pad);
    }
    if (values) {
        *values = p + pad + 2;
    }
    return KVO_SUCCESS;
}

kvo_error_t zgcp2_payload_write_u32_array(zgcp2_message_t *m, const uint32_t *values, uint16_t count,
                                          uint16_t *offset)
{
    return write_values(m, values, count, offset);
}

kvo_error_t zgcp2_payload_write_address(zgcp2_message_t *m, const kvo_sockaddr_t *address, uint16_t *offset)
{
    if (address == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    uint8_t *p = nullptr;
    // An address with len 0 is taken as empty before its family is looked at.
    if (address->len == 0 || address->_.sa.sa_family == AF_UNSPEC) {
        return append(m, 0, 2, offset, &p); // family 0: the empty record
    }
    if (address->_.sa.sa_family != AF_INET) {
        return KVO_ERR_NOTSUPPORTED;
    }
    // The record is family, port and IPv4 address in 2 + 2 + 4 bytes, starting on a multiple of 4.
    // Port and address are in network order in the socket structure, so they are turned to host
    // order for the store calls, which write big-endian themselves.
    kvo_error_t e = append(m, pad4(m), 8, offset, &p);
    if (e == KVO_SUCCESS) {
        kvo_store_be16(p, 2);
        kvo_store_be16(p + 2, ntohs(address->_.sin.sin_port));
        kvo_store_be32(p + 4, ntohl(address->_.sin.sin_addr.s_addr));
    }
    return e;
}

// Checks only that the count word lies in the payload. The elements may run past its end, so the
// caller must bound them before reading. No padding is skipped, so *elements is right for u16
// arrays only.
kvo_error_t zgcp2_payload_get_array_unchecked(const zgcp2_message_t *m, uint16_t offset, uint16_t *count,
                                              const uint8_t **elements)
{
    kvo_cursor_t c;
    kvo_error_t e = reader_at(m, offset, 2, &c);
    if (e != KVO_SUCCESS) {
        return e;
    }
    uint16_t n = 0;
    if (count == nullptr || !kvo_cursor_fetch_be16(&c, &n)) {
        return count == nullptr ? KVO_ERR_INVALIDPARAMETER : KVO_ERR_INVALIDDATA;
    }
    *count = n;
    if (elements) {
        *elements = kvo_cursor_here(&c);
    }
    return KVO_SUCCESS;
}

kvo_error_t zgcp2_payload_read_array(const zgcp2_message_t *m, uint16_t offset, uint16_t *count,
                                     const uint8_t **elements)
{
    return array_at(m, offset, 2, count, elements);
}

// On entry *size is the room in out, terminator included; on return it is the full length of the
// string without it. Reading "hello" with a size of 4 stores "hel" and sets *size to 5, so a
// result not below the old size means the text was cut.
kvo_error_t zgcp2_payload_read_string(const zgcp2_message_t *m, uint16_t offset, char *out, size_t *size)
{
    kvo_cursor_t c;
    kvo_error_t e = reader_at(m, offset, 2, &c);
    if (e != KVO_SUCCESS) {
        return e;
    }
    if (out == nullptr || size == nullptr || *size == 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    const uint8_t *s = kvo_cursor_here(&c);
    // The search stops at the payload end, and a string without a terminator is refused before out
    // is touched.
    const void *nul = std::memchr(s, 0, kvo_cursor_remaining(&c));
    if (nul == nullptr) {
        return KVO_ERR_INVALIDDATA;
    }
    size_t n = static_cast<size_t>(static_cast<const uint8_t *>(nul) - s);
    size_t copy = n < *size - 1 ? n : *size - 1;
    std::memcpy(out, s, copy);
    out[copy] = '\0';
    *size = n;
    return KVO_SUCCESS;
}

// Gives the string in place, without a copy, so it lasts only as long as the message buffer is
// left unchanged. A bad offset and a missing terminator both give null.
const char *zgcp2_payload_string_at(const zgcp2_message_t *m, uint16_t offset)
{
    kvo_cursor_t c;
    if (reader_at(m, offset, 2, &c) != KVO_SUCCESS) {
        return nullptr;
    }
    const uint8_t *s = kvo_cursor_here(&c);
    return std::memchr(s, 0, kvo_cursor_remaining(&c)) ? reinterpret_cast<const char *>(s) : nullptr;
}

// Unlike zgcp2_payload_read_string, this sets *capacity to the number of characters stored, so a
// shortened string cannot be told from one that just fits.
kvo_error_t zgcp2_payload_read_wstring(const zgcp2_message_t *m, uint16_t offset, wchar_t *out,
                                       size_t *capacity)
{
    kvo_cursor_t c;
    kvo_error_t e = reader_at(m, offset, 2, &c);
    if (e != KVO_SUCCESS) {
        return e;
    }
    if (out == nullptr || capacity == nullptr || *capacity == 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (payload_len(m) < 4) {
        return KVO_ERR_INVALIDDATA;
    }
    // Find the terminating zero word first, so nothing is copied from a string without one.
    kvo_cursor_t scan = c;
    // Starting at a nonzero value makes a string with no complete word left count as unterminated.
    // The scan works on a copy, which leaves c at the first character for the second pass.
    uint32_t ch = 1;
    size_t n = 0;
    while (kvo_cursor_fetch_be32(&scan, &ch) && ch != 0) {
        ++n;
    }
    if (ch != 0) {
        return KVO_ERR_INVALIDDATA;
    }
    size_t copy = n < *capacity - 1 ? n : *capacity - 1;
    for (size_t i = 0; i < copy; ++i) {
        kvo_cursor_fetch_be32(&c, &ch);
        out[i] = static_cast<wchar_t>(ch);
    }
    out[copy] = L'\0';
    *capacity = copy;
    return KVO_SUCCESS;
}

kvo_error_t zgcp2_payload_read_u32(const zgcp2_message_t *m, uint16_t offset, uint32_t *value)
{
    kvo_cursor_t c;
    kvo_error_t e = reader_at(m, offset, 4, &c);
    if (e != KVO_SUCCESS) {
        return e;
    }
    if (value == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    return kvo_cursor_fetch_be32(&c, value) ? KVO_SUCCESS : KVO_ERR_INVALIDDATA;
}

kvo_error_t zgcp2_payload_read_raw(const zgcp2_message_t *m, uint16_t offset, void *out, size_t len)
{
    kvo_cursor_t c;
    kvo_error_t e = reader_at(m, offset, 2, &c);
    if (e != KVO_SUCCESS) {
        return e;
    }
    // The caller chooses len here, so a run past the payload end is a parameter error, not bad
    // data. A null out checks the range without copying.
    if (len == 0 || !kvo_cursor_has(&c, len)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (out != nullptr) {
        kvo_cursor_fetch_bytes(&c, out, len);
    }
    return KVO_SUCCESS;
}

kvo_error_t zgcp2_payload_read_blob(const zgcp2_message_t *m, uint16_t offset, void *out, size_t *capacity)
{
    kvo_cursor_t c;
    kvo_error_t e = reader_at(m, offset, 2, &c);
    if (e != KVO_SUCCESS) {
        return e;
    }
    if (capacity == nullptr || (out == nullptr && *capacity != 0)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    const uint8_t *run = nullptr;
    size_t n = 0;
    if (!kvo_cursor_fetch_lp16(&c, &run, &n)) {
        return KVO_ERR_INVALIDDATA;
    }
    // As with arrays, *capacity becomes the stored length even when less was copied; a capacity of
    // 0 with a null out asks for the length alone.
    size_t copy = n < *capacity ? n : *capacity;
    if (copy != 0) {
        std::memcpy(out, run, copy);
    }
    *capacity = n;
    return KVO_SUCCESS;
}

kvo_error_t zgcp2_payload_read_u16_array(const zgcp2_message_t *m, uint16_t offset, uint16_t *values,
                                         size_t *capacity)
{
    return read_values(m, offset, values, capacity);
}

// The values stay big-endian in the message buffer, so each has to be loaded with a byte-order
// conversion.
kvo_error_t zgcp2_payload_get_u32_array(const zgcp2_message_t *m, uint16_t offset, uint16_t *count,
                                        const uint8_t **values)
{
    return array_at(m, offset, 4, count, values);
}

kvo_error_t zgcp2_payload_read_u32_array(const zgcp2_message_t *m, uint16_t offset, uint32_t *values,
                                         size_t *capacity)
{
    return read_values(m, offset, values, capacity);
}

kvo_error_t zgcp2_payload_read_address(const zgcp2_message_t *m, uint16_t offset, kvo_sockaddr_t *address)
{
    kvo_cursor_t c;
    // Only 2-byte alignment can be asked for, because the empty record is written without padding
    // to 4.
    kvo_error_t e = reader_at(m, offset, 2, &c);
    if (e != KVO_SUCCESS) {
        return e;
    }
    if (address == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    uint16_t family = 0;
    if (!kvo_cursor_fetch_be16(&c, &family)) {
        return KVO_ERR_INVALIDDATA;
    }
    // An empty record ends after its family word, so nothing more may be fetched for it.
    if (family == 0) {
        kvo_sockaddr_init_null(address);
        return KVO_SUCCESS;
    }
    uint16_t port = 0;
    uint32_t addr = 0;
    if (family != 2 || !kvo_cursor_fetch_be16(&c, &port) || !kvo_cursor_fetch_be32(&c, &addr)) {
        return KVO_ERR_INVALIDDATA;
    }
    return kvo_sockaddr_init_inet(address, htonl(addr), port);
}

} // extern "C"
