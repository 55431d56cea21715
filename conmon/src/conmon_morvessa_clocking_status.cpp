/* Writers of the vendor clocking status bodies and their extensions, and the port-status readers. */
#include <cstring>

#include "conmon_morvessa.h"
#include "conmon_morvessa_body.h"

namespace cb = conmon::body;

namespace {

// Byte sizes of the parts laid end to end in the body: a 48-byte fixed part, 4 bytes per port,
// then a 32-byte extension. The ext2 and ext3 blocks are appended after these, each with its own
// optional table of 16-byte port records.
constexpr size_t kBase = 48;
constexpr size_t kPort = 4;
constexpr size_t kExt = 32;
constexpr size_t kExt2Head = 12;
constexpr size_t kExt2Data = 8;
constexpr size_t kExt2Port = 16;
constexpr size_t kExt3Data = 60;
constexpr size_t kExt3Port = 16;

} // namespace

extern "C" {

const uint8_t conmon_morvessa__zero_part[16] = {};

const conmon_morvessa_port_status_ext2_t *
conmon_morvessa_port_status_ext2_get_port_at_port_id(const conmon_message_body_t *, uint16_t)
{
    return nullptr;
}

// Scans the ext2 port records in index order and returns the state of the first one that is both
// multicast and PTP v2. CONMON_MORVESSA_NUM_PORT_STATES comes back when there is no such port, so
// callers must test for it before using the result as a state.
uint16_t conmon_morvessa_clocking_status_get_v2_port_state(const conmon_message_body_t *body)
{
    uint16_t total = conmon_morvessa_clocking_status_total_num_ports(body);
    for (uint16_t i = 0; i < total; ++i) {
        const conmon_morvessa_port_status_ext2_t *p =
            conmon_morvessa_port_status_ext2_get_port_at_index(body, i);
        // A missing record ends the scan even if the total promises more ports, so a message
        // without ext2 records falls through to the not-found value.
        if (p == nullptr) {
            break;
        }
        if (p->castness == CONMON_MORVESSA_PORT_PATH_TYPE_MULTICAST &&
            p->ptp_version == CONMON_MORVESSA_PORT_VERSION_V2) {
            return kvo_load_be16(p->port_state);
        }
    }
    return CONMON_MORVESSA_NUM_PORT_STATES;
}

// Builds the start of the body and returns the bytes used so far, which is the len to hand to the
// ext2 writer. On failure it returns 0 and the out pointers that were given are null. Either out
// pointer may be null if the caller doesn't need it.
size_t conmon_morvessa_init_clocking_status(conmon_message_body_t *body, uint16_t num_ports,
                                            conmon_morvessa_port_status_t **ports,
                                            conmon_morvessa_clocking_status_ext_t **ext)
{
    if (ports != nullptr) {
        *ports = nullptr;
    }
    if (ext != nullptr) {
        *ext = nullptr;
    }
    // With 2 ports the extension starts at 48 + 4 * 2 = 56 and the body ends at 88.
    size_t ext_off = kBase + kPort * num_ports;
    size_t end = ext_off + kExt;
    // Checked before the first write, so a refused call leaves the body untouched.
    if (body == nullptr || end > cb::kSize) {
        return 0;
    }
    std::memset(body->data, 0, end);
    kvo_store_be16(body->data, CONMON_MORVESSA_MESSAGE_VERSION);
    kvo_store_be16(body->data + 2, CONMON_MORVESSA_MESSAGE_TYPE_CLOCKING_STATUS);
    kvo_store_be16(body->data + 44, num_ports);
    // The extension's position depends on the port count, so it is recorded in the fixed part.
    kvo_store_be16(body->data + 46, static_cast<uint16_t>(ext_off));
    if (ports != nullptr) {
        *ports = reinterpret_cast<conmon_morvessa_port_status_t *>(body->data + kBase);
    }
    if (ext != nullptr) {
        *ext = reinterpret_cast<conmon_morvessa_clocking_status_ext_t *>(body->data + ext_off);
    }
    return end;
}

// Appends the ext2 head, data and optional port table at len and returns the new end. When nothing
// is written, len comes back unchanged, so calls can be chained; a null *ext2_data is what tells
// failure from success.
size_t conmon_morvessa_init_clocking_status_ext2(conmon_message_body_t *body, uint16_t total_num_ports,
                                                 size_t len,
                                                 conmon_morvessa_clocking_status_ext2_data_t **ext2_data,
                                                 conmon_morvessa_port_status_ext2_t **ports_ext2)
{
    if (ports_ext2 != nullptr) {
        *ports_ext2 = nullptr;
    }
    if (ext2_data == nullptr) {
        return len;
    }
    *ext2_data = nullptr;
    size_t data = len + kExt2Head;
    // Ports take space only when the caller asks for them. With len 88 and 2 ports, data starts at
    // 100, the port table at 108, and the end is 140.
    size_t end = data + kExt2Data + (ports_ext2 != nullptr ? kExt2Port * total_num_ports : 0);
    // len is tested by itself too, because a huge len could wrap the sum in end to a small number
    // and pass the second test.
    if (body == nullptr || len > cb::kSize || end > cb::kSize) {
        return len;
    }
    std::memset(body->data + len, 0, end - len);
    kvo_store_be16(body->data + len, static_cast<uint16_t>(data));
    body->data[len + 2] = 0x0C; /* as the writers have always sent it */
    *ext2_data = reinterpret_cast<conmon_morvessa_clocking_status_ext2_data_t *>(body->data + data);
    // Without a port table, the count and table offset in the data part stay at the zeros written
    // above.
    if (ports_ext2 == nullptr) {
        return data + kExt2Data;
    }
    kvo_store_be16(body->data + data, total_num_ports);
    kvo_store_be16(body->data + data + 4, static_cast<uint16_t>(data + kExt2Data));
    body->data[data + 6] = 0x10;
    *ports_ext2 = reinterpret_cast<conmon_morvessa_port_status_ext2_t *>(body->data + data + kExt2Data);
    return end;
}

// Appends the ext3 data and optional port table at len, and links them from the ext2 head.
// ext2_status_offset is where that head starts, which is the len that was given to the ext2
// writer. Ext2 must be written first, since its memset would wipe the link stored here.
size_t conmon_morvessa_init_clocking_status_ext3(conmon_message_body_t *body, uint16_t total_num_ports,
                                                 size_t ext2_status_offset, size_t len,
                                                 conmon_morvessa_clocking_status_ext3_data_t **ext3,
                                                 conmon_morvessa_port_status_ext3_t **ports_ext3)
{
    if (ports_ext3 != nullptr) {
        *ports_ext3 = nullptr;
    }
    if (ext3 == nullptr) {
        return len;
    }
    *ext3 = nullptr;
    size_t end = len + kExt3Data + (ports_ext3 != nullptr ? kExt3Port * total_num_ports : 0);
    // The offset is compared with the limit less 12 rather than added to, so a huge value can't
    // wrap; all 12 bytes of the head must fit.
    if (body == nullptr || len > cb::kSize || end > cb::kSize || ext2_status_offset > cb::kSize - kExt2Head) {
        return len;
    }
    uint8_t *head = body->data + ext2_status_offset;
    kvo_store_be16(head + 4, 0);
    kvo_store_be16(head + 6, 12);
    // Bytes 8 to 11 of the ext2 head hold the offset and size of the ext3 data. Continuing the
    // 2-port case, len is 140, the ports start at 200 and the end is 232.
    kvo_store_be16(head + 8, static_cast<uint16_t>(len));
    kvo_store_be16(head + 10, kExt3Data);
    std::memset(body->data + len, 0, end - len);
    *ext3 = reinterpret_cast<conmon_morvessa_clocking_status_ext3_data_t *>(body->data + len);
    if (ports_ext3 == nullptr) {
        return len + kExt3Data;
    }
    kvo_store_be16(body->data + len, total_num_ports);
    kvo_store_be16(body->data + len + 4, static_cast<uint16_t>(len + kExt3Data));
    kvo_store_be16(body->data + len + 6, kExt3Port);
    *ports_ext3 = reinterpret_cast<conmon_morvessa_port_status_ext3_t *>(body->data + len + kExt3Data);
    return end;
}

// Copies the flag words as they are, but a value only if its valid bit is set. A value whose bit
// is clear keeps what ext3 already held, which is zero straight after the ext3 writer has run.
void conmon_morvessa_clocking_status_set_ext3_ptpv2_params(conmon_morvessa_clocking_status_ext3_data_t *ext3,
                                                           const conmon_morvessa_clocking_v2_params_t *params)
{
    if (ext3 == nullptr || params == nullptr) {
        return;
    }
    conmon_morvessa_clocking_v2_params_t &p = ext3->clocking_v2_params;
    // Converted to host order just for the bit tests below; the copies keep the bytes in message
    // order.
    uint32_t valid = kvo_load_be32(params->valid_flags);
    std::memcpy(p.valid_flags, params->valid_flags, 4);
    std::memcpy(p.property_flags, params->property_flags, 2);
    std::memcpy(p.property_flags_mask, params->property_flags_mask, 2);
    std::memset(p.reserved, 0, sizeof p.reserved);
    if (valid & CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PRIORITY_MAPPING_VALID) {
        p.priority_mapping = params->priority_mapping;
    }
    if (valid & CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PREFERRED_PROTOCOL_VALID) {
        p.preferred_protocol = params->preferred_protocol;
    }
    if (valid & CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__DOMAIN_NUMBER_VALID) {
        p.v2_domain_number = params->v2_domain_number;
    }
    if (valid & CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__CLOCK_CLASS_VALID) {
        p.v2_clock_class = params->v2_clock_class;
    }
    if (valid & CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PRIORITY1_VALID) {
        p.v2_priority1 = params->v2_priority1;
    }
    if (valid & CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PRIORITY2_VALID) {
        p.v2_priority2 = params->v2_priority2;
    }
}

} // extern "C"
