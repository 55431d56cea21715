// A whole control packet carried inside a domain message, by which routing requests reach
// devices through the domain manager.
#include <cstring>

#include "zdp_domain.h"
#include "zdp_domain_internal.h"

using namespace zdp_domain;

namespace {

// Message positions.
constexpr size_t REQUEST_ID = 8;
constexpr size_t STATUS = 10;
constexpr size_t LEN = 12;
constexpr size_t OFFSET = 14;
// The shortest response ends right after its 16-bit status: 10 + 2 = 12. The length and offset may
// be missing when the status is an error.
constexpr size_t RESPONSE_MIN = 12;

// The control packet must lie wholly inside the message, in its heap area.
kvo_error_t read_data(const zdp_message_read_info_t *m, const uint8_t **out_data, uint16_t *out_len)
{
    const uint16_t len = u16(m, LEN);
    const uint16_t off = u16(m, OFFSET);
    const uint8_t *data = nullptr;
    // Offset 0 stands for no data: the pointer becomes null and the call still succeeds, while
    // out_len gets whatever the length field holds, so callers should test the pointer.
    if (off) {
        data = zdp_heap_resolve_sized(m, off, len);
        if (!data)
            return KVO_ERR_INVALIDDATA;
    }
    // Both outputs are optional and set only after the range check, so a refused message leaves
    // them untouched.
    if (out_data)
        *out_data = data;
    if (out_len)
        *out_len = len;
    return KVO_SUCCESS;
}

kvo_error_t read_with_opcode(const zdp_message_read_info_t *m, zdp_opcode_t opcode, uint16_t *out_request_id,
                             const uint8_t **out_data, uint16_t *out_len)
{
    if (!m || !m->header)
        return KVO_ERR_INVALIDPARAMETER;
    // Opcode and length come first because the steps below read fixed positions, the last of them
    // ending at 14 + 2 = 16.
    if (m->opcode != opcode || !has(m, 0, ZDP_ZRCP_MESSAGE_MIN_LENGTH))
        return KVO_ERR_INVALIDDATA;
    kvo_error_t err = read_data(m, out_data, out_len);
    if (err != KVO_SUCCESS)
        return err;
    if (out_request_id)
        *out_request_id = u16(m, REQUEST_ID);
    return KVO_SUCCESS;
}

} // namespace

extern "C" kvo_error_t zdp_domain_write_zrcp_message(zdp_message_write_info_t *message_info, const void *buf,
                                                     size_t len)
{
    if (!message_info)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_error_t err = zdp_message_allocate_payload(message_info, sizeof(zdp_zrcp_payload_t));
    if (err != KVO_SUCCESS)
        return err;
    // The length field has 16 bits: 65535 still fits, while 65536 would be stored as 0. The
    // payload is already allocated here and stays in the message when buf or len is refused.
    if (!buf || len == 0 || len > UINT16_MAX)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *p = message_info->payload;
    // The payload holds the length at p and the data offset at p + 2, which are LEN and OFFSET
    // when the payload starts at byte 12.
    if (!zdp_message_allocate_data(message_info, p + 2, len, buf))
        return KVO_ERR_NOMEMORY;
    kvo_store_be16(p, static_cast<uint16_t>(len));
    return KVO_SUCCESS;
}

extern "C" kvo_error_t zdp_domain_read_zrcp_request(const zdp_message_read_info_t *message_info,
                                                    uint16_t *out_request_id, const uint8_t **out_data,
                                                    uint16_t *out_len)
{
    return read_with_opcode(message_info, ZDP_OP_ENCAPSULATED_ZRCP, out_request_id, out_data, out_len);
}

extern "C" kvo_error_t zdp_domain_read_zrcp_event(const zdp_message_read_info_t *message_info,
                                                  uint16_t *out_request_id, const uint8_t **out_data,
                                                  uint16_t *out_len)
{
    return read_with_opcode(message_info, ZDP_OP_DOMAIN_LOG_ZRCP_EVENT, out_request_id, out_data, out_len);
}

extern "C" kvo_error_t zdp_domain_read_zdp_event(const zdp_message_read_info_t *message_info,
                                                 uint16_t *out_request_id, const uint8_t **out_data,
                                                 uint16_t *out_len)
{
    return read_with_opcode(message_info, ZDP_OP_DOMAIN_LOG_ZDP_EVENT, out_request_id, out_data, out_len);
}

// Requests and responses share one opcode, so the caller must already know which of the two it
// holds.
extern "C" kvo_error_t zdp_domain_read_zrcp_response(const zdp_message_read_info_t *message_info,
                                                     zdp_status_t *out_status, uint16_t *out_request_id,
                                                     const uint8_t **out_data, uint16_t *out_len)
{
    const zdp_message_read_info_t *m = message_info;
    if (!m || !m->header)
        return KVO_ERR_INVALIDPARAMETER;
    if (m->opcode != ZDP_OP_ENCAPSULATED_ZRCP || !has(m, 0, RESPONSE_MIN))
        return KVO_ERR_INVALIDDATA;
    const zdp_status_t status = u16(m, STATUS);
    if (out_status)
        *out_status = status;
    if (out_request_id)
        *out_request_id = u16(m, REQUEST_ID);
    // An error response reads successfully but without data, so callers must look at the status
    // before they use the outputs.
    if (status != ZDP_STATUS_NOERROR) {
        if (out_data)
            *out_data = nullptr;
        if (out_len)
            *out_len = 0;
        return KVO_SUCCESS;
    }
    // Status and request id are already set, so they can hold values even when the call fails from
    // here on.
    if (!has(m, 0, ZDP_ZRCP_MESSAGE_MIN_LENGTH))
        return KVO_ERR_INVALIDDATA;
    return read_data(m, out_data, out_len);
}
