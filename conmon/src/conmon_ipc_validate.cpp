#include <cstring>

#include "conmon_ipc.h"
#include "conmon_ipc_io.h"
#include "kvo_byteorder.h"

using conmon::ipc::Reader;

namespace {

constexpr conmon_ipc_status_t k_ok = 0;
constexpr conmon_ipc_status_t k_version = CONMON_IPC_SC_ERR_VERSION;
constexpr conmon_ipc_status_t k_size = CONMON_IPC_SC_ERR_SIZE;
constexpr conmon_ipc_status_t k_status = CONMON_IPC_SC_ERR_STATUS;
constexpr conmon_ipc_status_t k_data = CONMON_IPC_SC_ERR_DATA;
constexpr conmon_ipc_status_t k_notsupported = CONMON_IPC_SC_ERR_NOTSUPPORTED;

/* The carried head at `at` (inside the datagram, checked by the caller's minimum size) gives a
 * size that indexes nothing outside the 1472-byte message and fits the datagram. */
conmon_ipc_status_t carried_check(Reader &r, size_t at, size_t size)
{
    const uint8_t *h = r.view(at, CONMON_MESSAGE_HEAD_SIZE);
    if (h == nullptr) {
        return k_size;
    }
    uint16_t carried = kvo_load_be16(h + 2);
    if (carried < CONMON_MESSAGE_HEAD_SIZE || carried > CONMON_MESSAGE_MAX_SIZE) {
        return k_data;
    }
    return size >= static_cast<size_t>(carried) + at ? k_ok : k_data;
}

bool name_ends(Reader &r, size_t off)
{
    return r.name_in(off, CONMON_NAME_LENGTH) != nullptr;
}

conmon_ipc_status_t subs_room(Reader &r, uint16_t version, size_t size)
{
    uint16_t num = 0;
    if (!r.h16(10, &num)) {
        return k_size;
    }
    size_t need = version < CONMON_IPC_VERSION_1_1_0 ? 12 + 48 * static_cast<size_t>(num)
                                                     : 16 + 72 * static_cast<size_t>(num);
    return size >= need ? k_ok : k_size;
}

const char *map_text(const conmon_uint16_map_t *map, uint16_t value)
{
    if (value == 0) {
        return map[0].name;
    }
    for (const conmon_uint16_map_t *row = map + 1; row->name != nullptr; ++row) {
        if (row->id == value) {
            return row->name;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

conmon_ipc_status_t conmon_ipc_validate(const conmon_ipc_message_t *msg, size_t size)
{
    if (msg == nullptr || size <= 9 || size > sizeof msg->data) {
        return k_size;
    }
    uint16_t version = conmon_ipc_message_get_version(msg);
    if ((version >> 12) != 1) {
        return k_version;
    }
    if (conmon_ipc_message_get_size(msg) != size) {
        return k_size;
    }
    uint16_t status = conmon_ipc_message_get_status_and_flags(msg) & CONMON_IPC_STATUS_CODE_MASK;
    if (status > CONMON_IPC_SC_EVENT) {
        return k_ok;
    }
    Reader r(msg);
    bool request = status == CONMON_IPC_SC_REQUEST;
    bool response = status == CONMON_IPC_SC_RESPONSE;
    bool event = status == CONMON_IPC_SC_EVENT;
    bool v11 = version >= CONMON_IPC_VERSION_1_1_0;
    switch (conmon_ipc_message_get_opcode(msg)) {
    case CONMON_IPC_OP_NULL:
    case CONMON_IPC_OP_DISCONNECT:
    case CONMON_IPC_OP_ENABLE_TX_METERING:
    case CONMON_IPC_OP_DISABLE_TX_METERING:
    case CONMON_IPC_OP_CLEAR_REMOTE:
        return k_ok;
    case CONMON_IPC_OP_CONNECT:
        if (request) {
            const char *name = r.name_in(10, CONMON_NAME_LENGTH);
            if (name == nullptr) {
                return k_data;
            }
            return size >= 11 + std::strlen(name) ? k_ok : k_size;
        }
        if (response) {
            if (version < CONMON_IPC_VERSION_1_2_0) {
                if (size < 56) {
                    return k_size;
                }
                return size == 56 + 88 * static_cast<size_t>(r.h16_or0(54)) ? k_ok : k_data;
            }
            if (size < 324) {
                return k_size;
            }
            size_t need = r.h16_or0(314) + static_cast<size_t>(r.h16_or0(312)) * r.h16_or0(310);
            return size == need ? k_ok : k_data;
        }
        return k_status;
    case CONMON_IPC_OP_SET_TARVO_DEVICE_NAME:
    case CONMON_IPC_OP_TARVO_DEVICE_NAME_CHANGED:
        return size >= 42 ? k_ok : k_size;
    case CONMON_IPC_OP_SET_REMOTE_CONTROL_ALLOWED:
        return size >= 12 ? k_ok : k_size;
    case CONMON_IPC_OP_DNS_DOMAIN_NAME_CHANGED:
        return size >= 266 ? k_ok : k_size;
    case CONMON_IPC_OP_REGISTER:
    case CONMON_IPC_OP_DEREGISTER:
        if (response) {
            return k_ok;
        }
        if (event) {
            return k_status;
        }
        if (size < (v11 ? 16u : 14u)) {
            return k_size;
        }
        return r.h16_or0(10) <= 8 && r.h16_or0(12) <= 1 ? k_ok : k_data;
    case CONMON_IPC_OP_SUBSCRIBE:
    case CONMON_IPC_OP_UNSUBSCRIBE:
        if (request) {
            if (size <= (v11 ? 15u : 13u)) {
                return k_size;
            }
            uint16_t ct = r.h16_or0(10);
            if (ct < 1 || ct > 8 || !name_ends(r, v11 ? 14 : 12)) {
                return k_data;
            }
            return k_ok;
        }
        if (response) {
            if (conmon_ipc_message_get_opcode(msg) == CONMON_IPC_OP_SUBSCRIBE && size > 10) {
                return subs_room(r, version, size);
            }
            return k_ok;
        }
        return k_status;
    case CONMON_IPC_OP_SEND_MESSAGE: {
        if (response) {
            return k_ok;
        }
        if (event) {
            return k_status;
        }
        if (size < 36) {
            return k_size;
        }
        uint16_t ct = r.h16_or0(10);
        if (ct != CONMON_CHANNEL_TYPE_CONTROL) {
            return ct <= 8 ? carried_check(r, 12, size) : k_data;
        }
        if (!name_ends(r, 20) || size < 76) {
            return k_data;
        }
        return carried_check(r, 52, size);
    }
    case CONMON_IPC_OP_SEND_MONITORING_MESSAGE_FLAGS: {
        if (response) {
            return k_ok;
        }
        if (event) {
            return k_status;
        }
        if (size < 40) {
            return k_size;
        }
        uint16_t ct = r.h16_or0(10);
        return ct >= 1 && ct <= 8 ? carried_check(r, 16, size) : k_data;
    }
    case CONMON_IPC_OP_NETWORKS_CHANGED:
        if (!event) {
            return k_status;
        }
        if (version < CONMON_IPC_VERSION_1_2_0) {
            if (size < 12) {
                return k_size;
            }
            return size == 12 + 88 * static_cast<size_t>(r.h16_or0(10)) ? k_ok : k_data;
        }
        if (size < 16) {
            return k_size;
        }
        return size == 16 + 36 * static_cast<size_t>(r.h16_or0(10)) ? k_ok : k_data;
    case CONMON_IPC_OP_CHANNEL_MESSAGE:
    case CONMON_IPC_OP_NAMED_CHANNEL_MESSAGE: {
        if (!event) {
            return k_status;
        }
        bool named = conmon_ipc_message_get_opcode(msg) == CONMON_IPC_OP_NAMED_CHANNEL_MESSAGE;
        size_t at = named ? 48 : 16;
        if (size < at + CONMON_MESSAGE_HEAD_SIZE) {
            return k_size;
        }
        /* Type and direction index the receiver's 9 x 2 handler table. */
        if (r.h16_or0(10) >= CONMON_NUM_CHANNELS || r.h16_or0(12) >= CONMON_NUM_CHANNEL_DIRECTIONS) {
            return k_data;
        }
        return carried_check(r, at, size);
    }
    case CONMON_IPC_OP_LEGACY_METERING_ADDRESSES:
        if (!event) {
            return k_status;
        }
        if (size < 20) {
            return k_size;
        }
        return size == 20 + 16 * static_cast<size_t>(r.h16_or0(14)) + 8 * static_cast<size_t>(r.h16_or0(16))
                   ? k_ok
                   : k_data;
    case CONMON_IPC_OP_SUBSCRIPTIONS_CHANGED:
        if (!event) {
            return k_status;
        }
        return subs_room(r, version, size);
    default:
        return k_notsupported;
    }
}

kvo_error_t conmon_ipc_status_to_error(uint16_t status)
{
    switch (status & CONMON_IPC_STATUS_CODE_MASK) {
    case CONMON_IPC_SC_REQUEST:
    case CONMON_IPC_SC_RESPONSE:
    case CONMON_IPC_SC_EVENT:
        return KVO_SUCCESS;
    case CONMON_IPC_SC_ERR_VERSION:
        return KVO_ERR_VERSION;
    case CONMON_IPC_SC_ERR_SIZE:
    case CONMON_IPC_SC_ERR_OPCODE:
    case CONMON_IPC_SC_ERR_STATUS:
    case CONMON_IPC_SC_ERR_DATA:
        return KVO_ERR_INVALIDDATA;
    case CONMON_IPC_SC_ERR_NOTSUPPORTED:
        return KVO_ERR_NOTSUPPORTED;
    case CONMON_IPC_SC_ERR_TIMEDOUT:
        return KVO_ERR_TIMEDOUT;
    case CONMON_IPC_SC_ERR_STATE:
        return KVO_ERR_INVALIDSTATE;
    case CONMON_IPC_SC_ERR_NOBUFS:
        return KVO_ERR_NOBUFS;
    case CONMON_IPC_SC_ERR_NOTFOUND:
        return KVO_ERR_NOTFOUND;
    default:
        return KVO_ERR_SYSTEM;
    }
}

conmon_ipc_status_t conmon_ipc_status_from_error(kvo_error_t error, conmon_ipc_status_t status_if_success)
{
    switch (error) {
    case KVO_SUCCESS:
        return status_if_success;
    case KVO_ERR_INVALIDPARAMETER:
    case KVO_ERR_INVALIDDATA:
        return CONMON_IPC_SC_ERR_DATA;
    case KVO_ERR_INVALIDSTATE:
        return CONMON_IPC_SC_ERR_STATE;
    case KVO_ERR_NOTSUPPORTED:
        return CONMON_IPC_SC_ERR_NOTSUPPORTED;
    case KVO_ERR_TIMEDOUT:
        return CONMON_IPC_SC_ERR_TIMEDOUT;
    case KVO_ERR_NOTFOUND:
        return CONMON_IPC_SC_ERR_NOTFOUND;
    case KVO_ERR_NOBUFS:
        return CONMON_IPC_SC_ERR_NOBUFS;
    default:
        return CONMON_IPC_SC_ERR_INTERNAL;
    }
}

const char *conmon_ipc_status_to_string(uint16_t status)
{
    return map_text(CONMON_IPC_STATUS_MAP, status & CONMON_IPC_STATUS_CODE_MASK);
}

const char *conmon_ipc_opcode_to_string(conmon_ipc_opcode_t opcode)
{
    return map_text(CONMON_IPC_OPCODE_MAP, opcode);
}

} // extern "C"
