// Inside the property, level, error-counter and display-group code: building a request in a
// slot and sending it, shared by the setters and the answer handlers that send a next step.
#pragma once

#include <functional>

#include "zr_private.h"

#define ZR_PROPERTIES_QUERY_KEYS 19

// The keys every property query asks for, in order; 0x8304 follows when it is readable.
extern const uint16_t zr_properties__query_keys[ZR_PROPERTIES_QUERY_KEYS];

// Writes the head with `op`, lets `build` write the body (false: no room, KVO_ERR_NOBUFS) and
// sends on the slot.
kvo_error_t zr_properties__send_on_slot(zr_device_t *d, tarvo_request_id_t id, zgcp_opcode_t op,
                                        const std::function<bool(zgcp_packet_buf_t *)> &build);
// The same on a new slot with the request code; the slot is cancelled when building or sending
// fails, and the error returned.
kvo_error_t zr_properties__send(zr_device_t *d, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                zgcp_opcode_t op, uint32_t code,
                                const std::function<bool(zgcp_packet_buf_t *)> &build);
// The property query on the slot.
kvo_error_t zr_properties__send_query(zr_device_t *d, tarvo_request_id_t id);
// Answers of display-group queries.
bool zr_display_groups__handle_answer(struct zr_answer &a);
