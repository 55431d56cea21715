// Domain conmon payloads. Readers check the payload actually present (wherever the subheader
// puts it) before touching a field, and every heap pointer against the message.
#include <cstring>

#include "zdp_domain.h"
#include "zdp_domain_internal.h"

using namespace zdp_domain;

namespace {

// Conmon message payload (control, monitoring, logged control event).
constexpr size_t CM_LEN = 0, CM_OFFSET = 2, CM_CHANNEL = 4, CM_NAME = 6;
// Addressed monitoring payload.
constexpr size_t AM_LEN = 0, AM_OFFSET = 2, AM_CHANNEL = 4, AM_ADDRESS = 8;
// Register payload.
constexpr size_t RG_REGISTERING = 0, RG_CHANNEL = 2, RG_DIRECTION = 4, RG_PORT = 6, RG_UUID = 8,
                 RG_FLAGS = 24, RG_ADDRESS = 28, RG_MIN = 28;
// Subscribe payload.
constexpr size_t SB_MAX = 0, SB_SUBSCRIBING = 2, SB_CHANNEL = 4, SB_PORT = 6, SB_NAME = 8, SB_UUID = 12,
                 SB_HOST = 28, SB_FLAGS = 32;
// Subscription payload.
constexpr size_t SN_ID = 0, SN_CHANNEL = 2, SN_PORT = 4, SN_NAME = 6, SN_UUID = 8, SN_STATUS = 24,
                 SN_PROCESS = 26, SN_DEVICE = 28, SN_HOST = 36, SN_FLAGS = 40, SN_AVAILABLE = 44,
                 SN_ACTIVE = 45;
// Cmcp payload.
constexpr size_t CP_LEN = 0, CP_OFFSET = 2;
// Aggregated payload and its entries.
constexpr size_t AG_CHANNEL = 4, AG_NAME = 6, AG_NUM = 8, AG_ARRAY = 10;
// An entry is four bytes, an offset and a size of two bytes each. The message bytes are not part
// of the entry but lie elsewhere in the heap.
constexpr size_t AE_OFFSET = 0, AE_SIZE = 2, AE_LEN = 4;

// Copies the four bytes without swapping them, unlike the kvo_load_be functions, so the value
// keeps its in-memory byte order. Bytes 0A 00 00 01 become 0x0100000A on a little-endian host.
// Going through memcpy also lifts any alignment demand on p.
uint32_t ld_raw32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Counterpart of ld_raw32. Both must stay free of byte swapping, or a value written by one side
// would come back with its bytes reversed on a little-endian host.
void st_raw32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, sizeof v);
}

// The payload of a message of the given opcode holding at least `size` bytes, or null. The
// message must also reach its minimum (header, request subheader, payload).
const uint8_t *payload_of(const zdp_message_read_info_t *m, zdp_opcode_t opcode, size_t size)
{
    // The opcode comes first because the same bytes mean different things under another opcode.
    // After this test a caller may read any field below `size` without further checks, which is
    // why callers pass the sizeof of their payload struct.
    if (m->opcode != opcode || !m->payload || m->payload_length_bytes < size || !has(m, 0, PAYLOAD + size))
        return nullptr;
    return m->payload;
}

// Readers call this after their last check, so a message that is refused leaves the caller's
// request id unchanged. A null pointer means the caller does not want it.
void store_request_id(const zdp_message_read_info_t *m, uint16_t *out_request_id)
{
    if (out_request_id)
        *out_request_id = zdp_packet_read_response_request_id(m);
}

// A device name at a message offset: absent for 0, else a terminated string in the message.
kvo_error_t name_at(const zdp_message_read_info_t *m, uint16_t off, const char **out)
{
    *out = nullptr;
    // No name is a valid outcome: the result is success with a null pointer, so users of
    // device_name have to allow for null.
    if (!off)
        return KVO_SUCCESS;
    *out = zdp_heap_read_string(m, off);
    // A nonzero offset promises a string, so failing to resolve it makes the message invalid
    // instead of merely nameless.
    return *out ? KVO_SUCCESS : KVO_ERR_INVALIDDATA;
}

// Message bytes at a message offset: absent for 0, else wholly inside the message.
kvo_error_t bytes_at(const zdp_message_read_info_t *m, uint16_t off, uint16_t len, const uint8_t **out)
{
    *out = nullptr;
    // Offset 0 gives success and a null pointer whatever `len` says, so presence is told by the
    // pointer and not by the length.
    if (!off)
        return KVO_SUCCESS;
    *out = zdp_heap_resolve_sized(m, off, len);
    return *out ? KVO_SUCCESS : KVO_ERR_INVALIDDATA;
}

// Preconditions of put_message: a head that is not empty, and a body that may be null only when
// its length is 0. The sum has to fit the 16-bit length field of the payload, so a head of 8 bytes
// allows a body of up to 65527.
bool message_args_ok(const void *head, size_t head_len, const void *body, size_t body_len)
{
    return head && head_len && (body || !body_len) && head_len + body_len <= UINT16_MAX;
}

// Copies head and body contiguously into the heap; the offset goes to `offset`.
kvo_error_t put_message(zdp_message_write_info_t *mwi, void *offset, const void *head, size_t head_len,
                        const void *body, size_t body_len)
{
    // Memory that is not zeroed is enough here because the copies below fill every byte. With a
    // head of 4 and a body of 10, 14 bytes are taken and the body starts at p + 4.
    uint8_t *p = zdp_message_allocate_on_heap_no_zero(mwi, offset, head_len + body_len);
    if (!p)
        return KVO_ERR_NOMEMORY;
    memcpy(p, head, head_len);
    // The body may be null when its length is 0, and memcpy must not be given a null pointer even
    // for zero bytes.
    if (body_len)
        memcpy(p + head_len, body, body_len);
    return KVO_SUCCESS;
}

// Allocates the fixed part of a message, which has to exist before its fields can be stored. The
// null check on mwi lives here, so writers that touch mwi only through this function do not repeat
// it.
kvo_error_t new_payload(zdp_message_write_info_t *mwi, size_t size, uint8_t **p)
{
    if (!mwi)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_error_t err = zdp_message_allocate_payload(mwi, static_cast<uint16_t>(size));
    // `p` is set on success only. Callers leave theirs uninitialised and so must look at the error
    // before using it.
    if (err == KVO_SUCCESS)
        *p = mwi->payload;
    return err;
}

// Shared by the control and monitoring writers, whose payloads have the same layout. Nothing
// stored here tells the two apart, so the opcode of the message has to do it.
kvo_error_t write_message_payload(zdp_message_write_info_t *mwi, zdp_conmon_channel_type_t channel_type,
                                  const char *source_device_name, const void *head, size_t head_len,
                                  const void *body, size_t body_len)
{
    // Checked before anything is allocated, so bad arguments leave the message as it was.
    if (!mwi || !message_args_ok(head, head_len, body, body_len))
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *p;
    kvo_error_t err = new_payload(mwi, sizeof(zdp_domain_conmon_message_payload_t), &p);
    if (err != KVO_SUCCESS)
        return err;
    // The cast loses nothing, because message_args_ok has limited the sum to UINT16_MAX.
    kvo_store_be16(p + CM_LEN, static_cast<uint16_t>(head_len + body_len));
    kvo_store_be16(p + CM_CHANNEL, channel_type);
    // Without a name the field at CM_NAME is not stored at all. This relies on a new payload being
    // zero there, which name_at reads as absent. An empty but non-null name is still written,
    // unlike in the subscribe and subscription writers.
    if (source_device_name && !zdp_message_allocate_string(mwi, p + CM_NAME, source_device_name))
        return KVO_ERR_NOMEMORY;
    // Comes last because it fills CM_OFFSET: the position of the bytes is known only once they
    // have been allocated in the heap, after the name.
    return put_message(mwi, p + CM_OFFSET, head, head_len, body, body_len);
}

// Serves three opcodes with one layout; the caller's opcode decides which of them is accepted.
// Device name and message buffer in the result point into the message and are valid only as long
// as it is.
kvo_error_t read_message_payload(const zdp_message_read_info_t *mri, zdp_opcode_t opcode,
                                 uint16_t *out_request_id, zdp_domain_conmon_message_data_t *out_data)
{
    if (!mri || !mri->header)
        return KVO_ERR_INVALIDPARAMETER;
    const uint8_t *p = payload_of(mri, opcode, sizeof(zdp_domain_conmon_message_payload_t));
    if (!p)
        return KVO_ERR_INVALIDDATA;
    // Results are gathered in a local copy and handed over at the end, so an error halfway never
    // leaves out_data partly filled.
    zdp_domain_conmon_message_data_t d{};
    d.source.channel_type = kvo_load_be16(p + CM_CHANNEL);
    // Loaded ahead of the offset because bytes_at needs the length to check that the whole range
    // lies in the message.
    d.message.len = kvo_load_be16(p + CM_LEN);
    if (name_at(mri, kvo_load_be16(p + CM_NAME), &d.source.device_name) != KVO_SUCCESS ||
        bytes_at(mri, kvo_load_be16(p + CM_OFFSET), d.message.len, &d.message.buf) != KVO_SUCCESS)
        return KVO_ERR_INVALIDDATA;
    // Both outputs are optional. With both null the call still performs all checks and so works as
    // a plain validation.
    store_request_id(mri, out_request_id);
    if (out_data)
        *out_data = d;
    return KVO_SUCCESS;
}

// Differs from read_message_payload in that the source is a 32-bit address and not a device name,
// so there is no string to resolve.
kvo_error_t read_addressed(const zdp_message_read_info_t *mri, uint16_t *out_request_id,
                           zdp_domain_conmon_addressed_message_data_t *out_data)
{
    if (!mri || !mri->header)
        return KVO_ERR_INVALIDPARAMETER;
    const uint8_t *p = payload_of(mri, ZDP_OP_ENCAPSULATED_CONMON_ADDRESSED_MONITORING,
                                  sizeof(zdp_domain_conmon_addressed_message_payload_t));
    if (!p)
        return KVO_ERR_INVALIDDATA;
    zdp_domain_conmon_addressed_message_data_t d{};
    d.channel_type = kvo_load_be16(p + AM_CHANNEL);
    // Kept in the byte order it has in the message, matching st_raw32 in the writer; the 16-bit
    // fields around it are big-endian.
    d.address = ld_raw32(p + AM_ADDRESS);
    d.message_len = kvo_load_be16(p + AM_LEN);
    if (bytes_at(mri, kvo_load_be16(p + AM_OFFSET), d.message_len, &d.message_buf) != KVO_SUCCESS)
        return KVO_ERR_INVALIDDATA;
    store_request_id(mri, out_request_id);
    if (out_data)
        *out_data = d;
    return KVO_SUCCESS;
}

// One layout is used under two opcodes, as the answer to a subscribe and as a status message, so
// the caller says which one it expects.
kvo_error_t read_subscription(const zdp_message_read_info_t *mri, zdp_opcode_t opcode,
                              uint16_t *out_request_id, zdp_domain_conmon_subscription_data_t *out_data)
{
    if (!mri || !mri->header)
        return KVO_ERR_INVALIDPARAMETER;
    const uint8_t *p = payload_of(mri, opcode, sizeof(zdp_domain_conmon_subscription_payload_t));
    if (!p)
        return KVO_ERR_INVALIDDATA;
    zdp_domain_conmon_subscription_data_t d{};
    d.subscription_id = kvo_load_be16(p + SN_ID);
    d.channel_type = kvo_load_be16(p + SN_CHANNEL);
    d.port = kvo_load_be16(p + SN_PORT);
    // The UUID is a byte string and is copied as it stands, with no byte order applied.
    memcpy(d.domain_uuid.data, p + SN_UUID, sizeof d.domain_uuid.data);
    d.status = kvo_load_be16(p + SN_STATUS);
    d.instance_id.process_id = kvo_load_be16(p + SN_PROCESS);
    memcpy(d.instance_id.device_id.data, p + SN_DEVICE, sizeof d.instance_id.device_id.data);
    d.host = ld_raw32(p + SN_HOST);
    // The connection counts are optional. When a flag is clear its byte is ignored and the field
    // keeps the 0 from d{}, so a result of 0 can mean either no connections or not told.
    const uint32_t flags = kvo_load_be32(p + SN_FLAGS);
    if (flags & ZDP_DOMAIN_CONMON_SUBSCRIPTION_FIELD_FLAG_CONNECTIONS_AVAILABLE)
        d.connections_available = p[SN_AVAILABLE];
    if (flags & ZDP_DOMAIN_CONMON_SUBSCRIPTION_FIELD_FLAG_CONNECTIONS_ACTIVE)
        d.connections_active = p[SN_ACTIVE];
    // The last check that can fail, and therefore placed before the outputs are touched.
    if (name_at(mri, kvo_load_be16(p + SN_NAME), &d.device_name) != KVO_SUCCESS)
        return KVO_ERR_INVALIDDATA;
    store_request_id(mri, out_request_id);
    if (out_data)
        *out_data = d;
    return KVO_SUCCESS;
}

// Request and response have the same opcode and layout, so both public readers end here. The
// opcode is fixed for that reason and not passed in.
kvo_error_t read_cmcp(const zdp_message_read_info_t *mri, uint16_t *out_request_id,
                      zdp_domain_conmon_cmcp_data_t *out_data)
{
    if (!mri || !mri->header)
        return KVO_ERR_INVALIDPARAMETER;
    const uint8_t *p = payload_of(mri, ZDP_OP_ENCAPSULATED_CMCP, sizeof(zdp_domain_conmon_cmcp_payload_t));
    if (!p)
        return KVO_ERR_INVALIDDATA;
    zdp_domain_conmon_cmcp_data_t d{};
    d.message_len = kvo_load_be16(p + CP_LEN);
    // The returned buffer points into the message; keep the message alive while using it, or copy
    // the bytes.
    if (bytes_at(mri, kvo_load_be16(p + CP_OFFSET), d.message_len, &d.message_buf) != KVO_SUCCESS)
        return KVO_ERR_INVALIDDATA;
    store_request_id(mri, out_request_id);
    if (out_data)
        *out_data = d;
    return KVO_SUCCESS;
}

} // namespace

extern "C" kvo_error_t zdp_domain_write_conmon_set_domain_payload(zdp_message_write_info_t *mwi,
                                                                  const tarvo_domain_uuid_t *domain_uuid)
{
    // Only the UUID is tested, as new_payload refuses a null mwi with the same error.
    if (!domain_uuid)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *p;
    kvo_error_t err = new_payload(mwi, sizeof(zdp_domain_conmon_set_domain_payload_t), &p);
    // The payload consists of the UUID alone, from its first byte. On failure `p` has no value,
    // hence the condition.
    if (err == KVO_SUCCESS)
        memcpy(p, domain_uuid->data, sizeof domain_uuid->data);
    return err;
}

extern "C" kvo_error_t
zdp_domain_write_conmon_control_payload(zdp_message_write_info_t *mwi, zdp_conmon_channel_type_t channel_type,
                                        const void *message_head_buf, size_t message_head_len,
                                        const void *message_body_buf, size_t message_body_len)
{
    // A control message has no source device, so the null name leaves the name offset unwritten.
    return write_message_payload(mwi, channel_type, nullptr, message_head_buf, message_head_len,
                                 message_body_buf, message_body_len);
}

extern "C" kvo_error_t zdp_domain_write_conmon_monitoring_payload(
    zdp_message_write_info_t *mwi, zdp_conmon_channel_type_t channel_type, const char *source_device_name,
    const void *message_head_buf, size_t message_head_len, const void *message_body_buf,
    size_t message_body_len)
{
    return write_message_payload(mwi, channel_type, source_device_name, message_head_buf, message_head_len,
                                 message_body_buf, message_body_len);
}

extern "C" kvo_error_t
zdp_domain_write_conmon_addressed_monitoring_payload(zdp_message_write_info_t *mwi,
                                                     zdp_conmon_channel_type_t channel_type, uint32_t address,
                                                     const void *message_head_buf, size_t message_head_len,
                                                     const void *message_body_buf, size_t message_body_len)
{
    // put_message does no checking of its own, so this has to come first, and before the
    // allocation to keep the message unchanged on error.
    if (!mwi || !message_args_ok(message_head_buf, message_head_len, message_body_buf, message_body_len))
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *p;
    kvo_error_t err = new_payload(mwi, sizeof(zdp_domain_conmon_addressed_message_payload_t), &p);
    if (err != KVO_SUCCESS)
        return err;
    kvo_store_be16(p + AM_LEN, static_cast<uint16_t>(message_head_len + message_body_len));
    kvo_store_be16(p + AM_CHANNEL, channel_type);
    // Stored at 8 while the channel ends at 6, so bytes 6 and 7 of the payload are not written by
    // this function.
    st_raw32(p + AM_ADDRESS, address);
    // Stores the offset at AM_OFFSET. If the heap is full it returns KVO_ERR_NOMEMORY with the
    // payload already allocated, so the message must then not be sent.
    return put_message(mwi, p + AM_OFFSET, message_head_buf, message_head_len, message_body_buf,
                       message_body_len);
}

extern "C" kvo_error_t zdp_domain_write_conmon_register_payload(zdp_message_write_info_t *mwi,
                                                                const zdp_domain_conmon_register_data_t *data)
{
    if (!data)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *p;
    kvo_error_t err = new_payload(mwi, sizeof(zdp_domain_conmon_register_payload_t), &p);
    if (err != KVO_SUCCESS)
        return err;
    // Reduced to 0 or 1 on the wire. The reader takes any nonzero value as true.
    kvo_store_be16(p + RG_REGISTERING, data->registering ? 1 : 0);
    kvo_store_be16(p + RG_CHANNEL, data->channel_type);
    kvo_store_be16(p + RG_DIRECTION, data->channel_direction);
    kvo_store_be16(p + RG_PORT, data->port);
    memcpy(p + RG_UUID, data->domain_id.data, sizeof data->domain_id.data);
    // The flag is set even for address 0, because the address is stored in every case. The reader
    // ignores the address field when this flag is missing.
    kvo_store_be32(p + RG_FLAGS, ZDP_DOMAIN_CONMON_REGISTER_FIELD_FLAG_ADDRESS);
    st_raw32(p + RG_ADDRESS, data->address);
    return KVO_SUCCESS;
}

extern "C" kvo_error_t
zdp_domain_write_conmon_subscribe_payload(zdp_message_write_info_t *mwi,
                                          const zdp_domain_conmon_subscribe_data_t *data)
{
    if (!data)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *p;
    kvo_error_t err = new_payload(mwi, sizeof(zdp_domain_conmon_subscribe_payload_t), &p);
    if (err != KVO_SUCCESS)
        return err;
    kvo_store_be16(p + SB_MAX, data->max_subscriptions);
    // The same payload serves to subscribe and to unsubscribe; this field is the only thing that
    // separates them.
    kvo_store_be16(p + SB_SUBSCRIBING, data->subscribing ? 1 : 0);
    kvo_store_be16(p + SB_CHANNEL, data->channel_type);
    kvo_store_be16(p + SB_PORT, data->port);
    memcpy(p + SB_UUID, data->domain_uuid.data, sizeof data->domain_uuid.data);
    st_raw32(p + SB_HOST, data->host);
    // No optional fields are announced. The reader in this file does not look at this word.
    kvo_store_be32(p + SB_FLAGS, 0);
    // A null and an empty name are treated alike: no string is allocated and the reader returns a
    // null name. A full heap gives KVO_ERR_NOBUFS here, where the message writers give
    // KVO_ERR_NOMEMORY, so callers should not test for one code only.
    if (data->device_name && data->device_name[0] &&
        !zdp_message_allocate_string(mwi, p + SB_NAME, data->device_name))
        return KVO_ERR_NOBUFS;
    return KVO_SUCCESS;
}

// Produces the layout that read_subscription takes apart. A change to one of them has to be
// matched in the other.
extern "C" kvo_error_t
zdp_domain_write_conmon_subscription_payload(zdp_message_write_info_t *mwi,
                                             const zdp_domain_conmon_subscription_data_t *data)
{
    if (!data)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *p;
    kvo_error_t err = new_payload(mwi, sizeof(zdp_domain_conmon_subscription_payload_t), &p);
    if (err != KVO_SUCCESS)
        return err;
    kvo_store_be16(p + SN_ID, data->subscription_id);
    kvo_store_be16(p + SN_CHANNEL, data->channel_type);
    kvo_store_be16(p + SN_PORT, data->port);
    memcpy(p + SN_UUID, data->domain_uuid.data, sizeof data->domain_uuid.data);
    kvo_store_be16(p + SN_STATUS, data->status);
    kvo_store_be16(p + SN_PROCESS, data->instance_id.process_id);
    memcpy(p + SN_DEVICE, data->instance_id.device_id.data, sizeof data->instance_id.device_id.data);
    st_raw32(p + SN_HOST, data->host);
    // Both flags are set because both counts are written right below. Without them
    // read_subscription would skip the bytes and report 0.
    kvo_store_be32(p + SN_FLAGS, ZDP_DOMAIN_CONMON_SUBSCRIPTION_FIELD_FLAG_CONNECTIONS_AVAILABLE |
                                     ZDP_DOMAIN_CONMON_SUBSCRIPTION_FIELD_FLAG_CONNECTIONS_ACTIVE);
    // The two counts are single bytes next to each other, at 44 and 45, so they need no byte order
    // conversion.
    p[SN_AVAILABLE] = data->connections_available;
    p[SN_ACTIVE] = data->connections_active;
    // Done after the fixed fields because the string goes to the heap; only its offset is stored
    // in the payload.
    if (data->device_name && data->device_name[0] &&
        !zdp_message_allocate_string(mwi, p + SN_NAME, data->device_name))
        return KVO_ERR_NOBUFS;
    return KVO_SUCCESS;
}

extern "C" kvo_error_t zdp_domain_write_cmcp_payload(zdp_message_write_info_t *mwi,
                                                     const zdp_domain_conmon_cmcp_data_t *data)
{
    if (!data || !mwi)
        return KVO_ERR_INVALIDPARAMETER;
    // An absent or empty message is reported as KVO_ERR_INVALIDDATA, apart from the null arguments
    // above. It is refused before allocating, so the message stays unchanged.
    if (!data->message_buf || data->message_len == 0)
        return KVO_ERR_INVALIDDATA;
    uint8_t *p;
    kvo_error_t err = new_payload(mwi, sizeof(zdp_domain_conmon_cmcp_payload_t), &p);
    if (err != KVO_SUCCESS)
        return err;
    kvo_store_be16(p + CP_LEN, data->message_len);
    // The length needs no range check, since message_len already has the width of the wire field.
    // The call copies the bytes to the heap and fills in CP_OFFSET.
    if (!zdp_message_allocate_data(mwi, p + CP_OFFSET, data->message_len, data->message_buf))
        return KVO_ERR_NOMEMORY;
    return KVO_SUCCESS;
}

// First half of a two-step write. It lays down the shared source and an array for num_messages
// entries; the caller then passes the array to
// zdp_domain_write_conmon_aggregated_monitoring_message once for each message.
extern "C" kvo_error_t zdp_domain_write_conmon_aggregated_monitoring_payload(
    zdp_message_write_info_t *mwi, zdp_conmon_channel_type_t channel_type, const char *source_device_name,
    uint16_t num_messages, zdp_array_t **out_array)
{
    if (!mwi || num_messages == 0)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *p;
    kvo_error_t err = new_payload(mwi, sizeof(zdp_domain_conmon_aggregated_message_payload_t), &p);
    if (err != KVO_SUCCESS)
        return err;
    kvo_store_be16(p + AG_CHANNEL, channel_type);
    // This is the announced number, not a running count. The reader checks its index against it,
    // so as many messages as announced should be appended.
    kvo_store_be16(p + AG_NUM, num_messages);
    if (source_device_name && !zdp_message_allocate_string(mwi, p + AG_NAME, source_device_name))
        return KVO_ERR_NOMEMORY;
    // Allocated after the name, with its offset going to AG_ARRAY. The entries are small and fixed
    // in size; the message bytes follow in the heap as each message is added.
    zdp_array_t *a = zdp_array_allocate(mwi, p + AG_ARRAY, num_messages);
    if (!a)
        return KVO_ERR_NOMEMORY;
    // Optional in form, but without the array the caller has nothing to append messages to.
    if (out_array)
        *out_array = a;
    return KVO_SUCCESS;
}

// Second half of the aggregated write, which needs the array from the header writer and the same
// mwi. All messages share the channel and source device stored there, so an entry holds only where
// its bytes are and how many.
extern "C" kvo_error_t
zdp_domain_write_conmon_aggregated_monitoring_message(zdp_message_write_info_t *mwi, zdp_array_t *in_array,
                                                      const void *message_head_buf, size_t message_head_len,
                                                      const void *message_body_buf, size_t message_body_len)
{
    if (!mwi || !in_array)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *entry = zdp_array_allocate_element(mwi, in_array, AE_LEN);
    if (!entry)
        return KVO_ERR_NOMEMORY;
    if (!message_args_ok(message_head_buf, message_head_len, message_body_buf, message_body_len))
        return KVO_ERR_INVALIDPARAMETER;
    // The size is taken before the copy and covers head and body together, which a reader sees as
    // one run of bytes. A head of 8 and a body of 20 give 28.
    kvo_store_be16(entry + AE_SIZE, static_cast<uint16_t>(message_head_len + message_body_len));
    return put_message(mwi, entry + AE_OFFSET, message_head_buf, message_head_len, message_body_buf,
                       message_body_len);
}

extern "C" kvo_error_t zdp_domain_read_conmon_set_domain_payload_request(const zdp_message_read_info_t *mri,
                                                                         uint16_t *out_request_id,
                                                                         tarvo_domain_uuid_t *out_data)
{
    // Misuse by the caller is KVO_ERR_INVALIDPARAMETER, whereas a message that does not hold what
    // it should is KVO_ERR_INVALIDDATA. The other readers keep the same division.
    if (!mri || !mri->header)
        return KVO_ERR_INVALIDPARAMETER;
    const uint8_t *p =
        payload_of(mri, ZDP_OP_DOMAIN_CONMON_SET_DOMAIN_ID, sizeof(zdp_domain_conmon_set_domain_payload_t));
    if (!p)
        return KVO_ERR_INVALIDDATA;
    store_request_id(mri, out_request_id);
    if (out_data)
        memcpy(out_data->data, p, sizeof out_data->data);
    return KVO_SUCCESS;
}

extern "C" kvo_error_t zdp_domain_read_conmon_control_request(const zdp_message_read_info_t *mri,
                                                              uint16_t *out_request_id,
                                                              zdp_domain_conmon_message_data_t *out_data)
{
    // Control requests and logged control events share a layout, and the opcode given here is what
    // keeps one from being read as the other.
    return read_message_payload(mri, ZDP_OP_ENCAPSULATED_CONMON_CONTROL, out_request_id, out_data);
}

extern "C" kvo_error_t zdp_domain_read_conmon_control_event(const zdp_message_read_info_t *mri,
                                                            uint16_t *out_request_id,
                                                            zdp_domain_conmon_message_data_t *out_data)
{
    return read_message_payload(mri, ZDP_OP_DOMAIN_LOG_CONMON_CONTROL_EVENT, out_request_id, out_data);
}

extern "C" kvo_error_t zdp_domain_read_conmon_monitoring_event(const zdp_message_read_info_t *mri,
                                                               uint16_t *out_request_id,
                                                               zdp_domain_conmon_message_data_t *out_data)
{
    return read_message_payload(mri, ZDP_OP_ENCAPSULATED_CONMON_MONITORING, out_request_id, out_data);
}

// Same opcode and decoding as the event reader above, so either accepts what the other does. The
// message type is not tested in this file, so the caller has to have told event from request.
extern "C" kvo_error_t zdp_domain_read_conmon_monitoring_request(const zdp_message_read_info_t *mri,
                                                                 uint16_t *out_request_id,
                                                                 zdp_domain_conmon_message_data_t *out_data)
{
    return read_message_payload(mri, ZDP_OP_ENCAPSULATED_CONMON_MONITORING, out_request_id, out_data);
}

extern "C" kvo_error_t
zdp_domain_read_conmon_addressed_monitoring_event(const zdp_message_read_info_t *mri,
                                                  uint16_t *out_request_id,
                                                  zdp_domain_conmon_addressed_message_data_t *out_data)
{
    return read_addressed(mri, out_request_id, out_data);
}

// Decodes exactly as the event variant does; a change in read_addressed affects both.
extern "C" kvo_error_t
zdp_domain_read_conmon_addressed_monitoring_request(const zdp_message_read_info_t *mri,
                                                    uint16_t *out_request_id,
                                                    zdp_domain_conmon_addressed_message_data_t *out_data)
{
    return read_addressed(mri, out_request_id, out_data);
}

extern "C" kvo_error_t zdp_domain_read_conmon_register_request(const zdp_message_read_info_t *mri,
                                                               uint16_t *out_request_id,
                                                               zdp_domain_conmon_register_data_t *out_data)
{
    if (!mri || !mri->header)
        return KVO_ERR_INVALIDPARAMETER;
    // The minimum of 28 bytes ends just after the flags word (24 + 4), so a payload without the
    // trailing address is accepted. This is why the length is tested here and not against the full
    // struct size.
    if (mri->subheader_length_bytes < SUBHEADER_WORD || !mri->payload || mri->payload_length_bytes < RG_MIN)
        return KVO_ERR_INVALIDDATA;
    const uint8_t *p = mri->payload;
    zdp_domain_conmon_register_data_t d{};
    d.registering = kvo_load_be16(p + RG_REGISTERING) != 0;
    d.channel_type = kvo_load_be16(p + RG_CHANNEL);
    d.channel_direction = kvo_load_be16(p + RG_DIRECTION);
    d.port = kvo_load_be16(p + RG_PORT);
    memcpy(d.domain_id.data, p + RG_UUID, sizeof d.domain_id.data);
    // Needs both the flag and the four bytes behind it, 32 in total. For a 28-byte payload with
    // the flag set the address is not read and stays 0.
    if ((kvo_load_be32(p + RG_FLAGS) & ZDP_DOMAIN_CONMON_REGISTER_FIELD_FLAG_ADDRESS) &&
        mri->payload_length_bytes >= RG_ADDRESS + 4)
        d.address = ld_raw32(p + RG_ADDRESS);
    store_request_id(mri, out_request_id);
    if (out_data)
        *out_data = d;
    return KVO_SUCCESS;
}

extern "C" kvo_error_t zdp_domain_read_conmon_subscribe_request(const zdp_message_read_info_t *mri,
                                                                uint16_t *out_request_id,
                                                                zdp_domain_conmon_subscribe_data_t *out_data)
{
    if (!mri || !mri->header)
        return KVO_ERR_INVALIDPARAMETER;
    // Requires the whole fixed payload, up to and including the flags word, although the flags are
    // not used below.
    const uint8_t *p =
        payload_of(mri, ZDP_OP_DOMAIN_CONMON_SUBSCRIBE, sizeof(zdp_domain_conmon_subscribe_payload_t));
    if (!p)
        return KVO_ERR_INVALIDDATA;
    zdp_domain_conmon_subscribe_data_t d{};
    d.max_subscriptions = kvo_load_be16(p + SB_MAX);
    d.subscribing = kvo_load_be16(p + SB_SUBSCRIBING) != 0;
    d.channel_type = kvo_load_be16(p + SB_CHANNEL);
    d.port = kvo_load_be16(p + SB_PORT);
    memcpy(d.domain_uuid.data, p + SB_UUID, sizeof d.domain_uuid.data);
    d.host = ld_raw32(p + SB_HOST);
    // A missing name succeeds and leaves device_name null; a name offset that does not resolve
    // rejects the whole request.
    if (name_at(mri, kvo_load_be16(p + SB_NAME), &d.device_name) != KVO_SUCCESS)
        return KVO_ERR_INVALIDDATA;
    store_request_id(mri, out_request_id);
    if (out_data)
        *out_data = d;
    return KVO_SUCCESS;
}

// The response has the opcode of the subscribe request but the layout of a subscription record. As
// the opcode cannot separate them, the caller must pick this reader by message type.
extern "C" kvo_error_t
zdp_domain_read_conmon_subscribe_response(const zdp_message_read_info_t *mri, uint16_t *out_request_id,
                                          zdp_domain_conmon_subscription_data_t *out_data)
{
    return read_subscription(mri, ZDP_OP_DOMAIN_CONMON_SUBSCRIBE, out_request_id, out_data);
}

extern "C" kvo_error_t
zdp_domain_read_conmon_subscription_status_request(const zdp_message_read_info_t *mri,
                                                   uint16_t *out_request_id,
                                                   zdp_domain_conmon_subscription_data_t *out_data)
{
    // Same record as in the subscribe response, under its own opcode.
    return read_subscription(mri, ZDP_OP_DOMAIN_CONMON_SUBSCRIPTION_STATUS, out_request_id, out_data);
}

// Request and response are decoded alike, and neither reader checks which of the two it was given.
extern "C" kvo_error_t zdp_domain_read_cmcp_request(const zdp_message_read_info_t *mri,
                                                    uint16_t *out_request_id,
                                                    zdp_domain_conmon_cmcp_data_t *out_data)
{
    return read_cmcp(mri, out_request_id, out_data);
}

extern "C" kvo_error_t zdp_domain_read_cmcp_response(const zdp_message_read_info_t *mri,
                                                     uint16_t *out_request_id,
                                                     zdp_domain_conmon_cmcp_data_t *out_data)
{
    return read_cmcp(mri, out_request_id, out_data);
}

// Reads what the aggregated messages have in common. The caller then fetches the messages one by
// one with indexes from 0 to *out_num_messages - 1.
extern "C" kvo_error_t zdp_domain_read_conmon_aggregated_monitoring_request_header(
    const zdp_message_read_info_t *mri, uint16_t *out_request_id,
    zdp_domain_conmon_message_source_t *out_source, uint16_t *out_num_messages)
{
    if (!mri || !mri->header)
        return KVO_ERR_INVALIDPARAMETER;
    const uint8_t *p = payload_of(mri, ZDP_OP_ENCAPSULATED_CONMON_MONITORING_AGGREGATED,
                                  sizeof(zdp_domain_conmon_aggregated_message_payload_t));
    if (!p)
        return KVO_ERR_INVALIDDATA;
    zdp_domain_conmon_message_source_t s{};
    s.channel_type = kvo_load_be16(p + AG_CHANNEL);
    if (name_at(mri, kvo_load_be16(p + AG_NAME), &s.device_name) != KVO_SUCCESS)
        return KVO_ERR_INVALIDDATA;
    store_request_id(mri, out_request_id);
    if (out_source)
        *out_source = s;
    // The count as announced by the sender. The array is not opened here, so a message within this
    // count can still fail when it is fetched.
    if (out_num_messages)
        *out_num_messages = kvo_load_be16(p + AG_NUM);
    return KVO_SUCCESS;
}

// Keeps no state between calls: each one checks the payload and opens the array again, so messages
// may be read in any order or more than once.
extern "C" kvo_error_t zdp_domain_read_conmon_aggregated_monitoring_request_message(
    const zdp_message_read_info_t *mri, uint16_t msg_index, zdp_domain_conmon_message_buf_t *out_buf)
{
    // Unlike the optional outputs elsewhere, out_buf is required, as it is the only result. It is
    // cleared next, so after any later error it is empty and not stale.
    if (!mri || !mri->header || !out_buf)
        return KVO_ERR_INVALIDPARAMETER;
    *out_buf = {};
    const uint8_t *p = payload_of(mri, ZDP_OP_ENCAPSULATED_CONMON_MONITORING_AGGREGATED,
                                  sizeof(zdp_domain_conmon_aggregated_message_payload_t));
    if (!p)
        return KVO_ERR_INVALIDDATA;
    // With 5 announced messages the valid indexes are 0 to 4, and 5 is refused as a caller error
    // before the array is opened.
    if (msg_index >= kvo_load_be16(p + AG_NUM))
        return KVO_ERR_INVALIDPARAMETER;
    zdp_heap_read_info_t heap;
    kvo_error_t err = zdp_array_init_read(mri, &heap, kvo_load_be16(p + AG_ARRAY));
    if (err != KVO_SUCCESS)
        return err;
    const uint8_t *entry = zdp_offset_array_read_element_fixed_size(&heap, msg_index, AE_LEN);
    // The index was within the announced count, but the array has no such element. The separate
    // code tells this apart from an index that is out of range.
    if (!entry)
        return KVO_ERR_NOTFOUND;
    const uint16_t off = kvo_load_be16(entry + AE_OFFSET);
    const uint16_t size = kvo_load_be16(entry + AE_SIZE);
    // An entry without bytes is not an error: the call succeeds and out_buf keeps the cleared
    // values, so callers have to expect a null buffer here.
    if (off == 0 || size == 0)
        return KVO_SUCCESS;
    const uint8_t *bytes = zdp_heap_resolve_sized(mri, off, size);
    // The entry exists but its range does not lie within the message. Only this one message is
    // lost, and the caller may go on with the next index.
    if (!bytes)
        return KVO_ERR_NODATA;
    // Set only once the range has been checked. The pointer refers to the message itself, so it
    // must not be used after the message is gone.
    out_buf->buf = bytes;
    out_buf->len = size;
    return KVO_SUCCESS;
}
