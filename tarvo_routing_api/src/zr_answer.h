// A device's answer to one of its requests, as the response dispatch hands it to the code that owns
// the answer's opcode. Each owner's handler returns true when it took the answer: it then completes
// the request or sends a follow-up query on the same slot, exactly once.
#pragma once

#include "zgcp_packet.h"
#include "zr_private.h"
#include "zrcp_head.h"

struct zr_answer {
    zr_device_t *device;
    tarvo_request_id_t id;
    const zgcp_packet_t *packet;
    zgcp_status_t status_all;   // as received, flag bits included
    zgcp_status_t status;       // without the flag bits 0xF000
    zgcp_status_t status_flags; // the flag bits alone
    zgcp_opcode_t opcode;
    bool success; // success or warning: the success table; otherwise the error table
};

// An answer that holds only part of the records asked for.
inline bool zr_answer_more_records(const zr_answer &a)
{
    return a.status == ZRCP_ERR_More_records;
}

inline void zr_answer_complete(zr_answer &a, kvo_error_t result)
{
    zr_devices_complete_request(a.device->devices, a.id, result);
}

// Puts the device into ERROR with the action and completes the request with the error.
inline void zr_answer_fail(zr_answer &a, kvo_error_t error, const char *action)
{
    zr_device_set_state(a.device, ZR_DEVICE_STATE_INTERNAL_ERROR, error, action);
    zr_answer_complete(a, error);
}

// Answers of committed batches (request codes 7 and 8), whatever their opcode.
bool zr_batch__handle_answer(zr_answer &a);
// Device requests: rename, ping, resets and reloads, flow deletes.
bool zr_device__handle_request_answer(zr_answer &a);
// Rx channels, rx flows, rx templates and rx flow configurations.
bool zr_rx__handle_answer(zr_answer &a);
// Tx channels, tx labels, tx channel flags, tx flows and tx flow configurations.
bool zr_tx__handle_answer(zr_answer &a);
// Properties, levels, error counters, batches and display groups.
bool zr_properties__handle_answer(zr_answer &a);
