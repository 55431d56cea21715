#include <cstring>

#include "conmon_morvessa.h"
#include "conmon_morvessa_body.h"

namespace cb = conmon::body;

namespace {

constexpr size_t k_base = 48;
constexpr size_t k_base_0_1_0 = 24;
constexpr size_t k_port = 4;
constexpr size_t k_ext = 32;
constexpr size_t k_ext2_head = 12;
constexpr size_t k_ext2_data = 8;
constexpr size_t k_ext2_port = 16;
constexpr size_t k_ext3_data = 60;
constexpr size_t k_ext3_port = 16;
constexpr size_t k_v2_params_at = 36; /* inside the ext3 data */

uint16_t v(const conmon_message_body_t *b)
{
    return cb::version(b);
}

bool old_layout(const conmon_message_body_t *b)
{
    return v(b) == CONMON_MORVESSA_MESSAGE_VERSION_0_1_0;
}

/* Offset of the extension block, 0 when the body has none the reader may look at. */
size_t ext_at(const conmon_message_body_t *b)
{
    if (v(b) < CONMON_MORVESSA_MESSAGE_VERSION_0_4_0) {
        return 0;
    }
    size_t off = cb::be16(b, 46);
    return off != 0 && cb::part(b, off, k_ext) != nullptr ? off : 0;
}

uint16_t ext_flags(const conmon_message_body_t *b)
{
    size_t e = ext_at(b);
    return e != 0 ? cb::be16(b, e + 10) : 0;
}

size_t ext2_head_at(const conmon_message_body_t *b)
{
    if (v(b) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_28) {
        return 0;
    }
    size_t e = ext_at(b);
    return e != 0 && cb::part(b, e + k_ext, k_ext2_head) != nullptr ? e + k_ext : 0;
}

size_t ext2_data_at(const conmon_message_body_t *b)
{
    size_t h = ext2_head_at(b);
    if (h == 0 || cb::be16(b, h + 2) == 0) {
        return 0;
    }
    size_t off = cb::be16(b, h);
    return off != 0 && cb::part(b, off, k_ext2_data) != nullptr ? off : 0;
}

size_t ext3_data_at(const conmon_message_body_t *b)
{
    if (v(b) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_38) {
        return 0;
    }
    size_t h = ext2_head_at(b);
    if (h == 0 || cb::be16(b, h + 6) < 12) {
        return 0;
    }
    size_t off = cb::be16(b, h + 8);
    if (off == 0 || cb::be16(b, h + 10) == 0) {
        return 0;
    }
    return cb::part(b, off, k_ext3_data) != nullptr ? off : 0;
}

/* Offset of an ext2 or ext3 port record the caller holds, when it lies inside the body. */
bool rec_at(const conmon_message_body_t *b, const void *rec, size_t n, size_t *off)
{
    return cb::record_offset(b, rec, n, off);
}

uint16_t ext2_field16(const conmon_message_body_t *b, const conmon_morvessa_port_status_ext2_t *rec,
                      size_t field)
{
    size_t off;
    return rec_at(b, rec, k_ext2_port, &off) ? cb::be16(b, off + field) : 0;
}

uint8_t ext2_field8(const conmon_message_body_t *b, const conmon_morvessa_port_status_ext2_t *rec,
                    size_t field)
{
    size_t off;
    return rec_at(b, rec, k_ext2_port, &off) ? cb::u8(b, off + field) : 0;
}

/* A per-port ext3 value from 0x0739 when its valid bit is set. */
kvo_error_t ext3_port_value(const conmon_message_body_t *b, const conmon_morvessa_port_status_ext3_t *rec,
                            uint16_t valid_bit, size_t field, uint8_t *value)
{
    size_t off;
    if (v(b) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_57 || !rec_at(b, rec, k_ext3_port, &off) ||
        (cb::be16(b, off) & valid_bit) == 0) {
        return KVO_ERR_NOTFOUND;
    }
    if (value == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *value = cb::u8(b, off + field);
    return KVO_SUCCESS;
}

kvo_error_t v2_param(const conmon_message_body_t *b, uint32_t valid_bit, size_t field, uint8_t *value)
{
    if (v(b) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_57) {
        return KVO_ERR_NOTSUPPORTED;
    }
    size_t e3 = ext3_data_at(b);
    if (e3 == 0 || (cb::be32(b, e3 + k_v2_params_at) & valid_bit) == 0) {
        return KVO_ERR_NOTFOUND;
    }
    if (value == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *value = cb::u8(b, e3 + k_v2_params_at + field);
    return KVO_SUCCESS;
}

const conmon_morvessa_v2_clock_uuid_t *v2_uuid(const conmon_message_body_t *b, uint16_t flag, size_t field)
{
    if (v(b) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_46) {
        return nullptr;
    }
    size_t e3 = ext3_data_at(b);
    if (e3 == 0 || (cb::be16(b, e3 + 2) & flag) == 0) {
        return nullptr;
    }
    return reinterpret_cast<const conmon_morvessa_v2_clock_uuid_t *>(cb::part(b, e3 + field, 8));
}

/* Tri-state of a port flag: 1 set, 2 clear, 0 unknown (valid bit clear from 0x071F). */
int tri_state(const conmon_message_body_t *b, const conmon_morvessa_port_status_ext2_t *rec, uint16_t bit)
{
    size_t off;
    if (!rec_at(b, rec, k_ext2_port, &off)) {
        return 0;
    }
    if (v(b) >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_31 && (cb::be16(b, off + 14) & bit) == 0) {
        return 0;
    }
    return (cb::be16(b, off) & bit) != 0 ? 1 : 2;
}

} // namespace

extern "C" {

uint16_t conmon_morvessa_clocking_status_get_clock_state(const conmon_message_body_t *body)
{
    return cb::be16(body, 8);
}

uint16_t conmon_morvessa_clocking_status_get_servo_state(const conmon_message_body_t *body)
{
    return cb::be16(body, 10);
}

uint16_t conmon_morvessa_clocking_status_get_clock_source(const conmon_message_body_t *body)
{
    return cb::be16(body, 12);
}

kvo_bool_t conmon_morvessa_clocking_status_is_clock_preferred(const conmon_message_body_t *body)
{
    return cb::u8(body, 14) != 0;
}

uint8_t conmon_morvessa_clocking_status_get_clock_stratum(const conmon_message_body_t *body)
{
    return cb::u8(body, 15);
}

int32_t conmon_morvessa_clocking_status_get_drift(const conmon_message_body_t *body)
{
    return static_cast<int32_t>(cb::be32(body, 16));
}

static const conmon_morvessa_clock_uuid_t *clock_uuid(const conmon_message_body_t *body, size_t off)
{
    if (v(body) < CONMON_MORVESSA_MESSAGE_VERSION_0_2_0) {
        return nullptr;
    }
    return reinterpret_cast<const conmon_morvessa_clock_uuid_t *>(cb::part(body, off, 8));
}

const conmon_morvessa_clock_uuid_t *
conmon_morvessa_clocking_status_get_uuid(const conmon_message_body_t *body)
{
    return clock_uuid(body, 20);
}

const conmon_morvessa_clock_uuid_t *
conmon_morvessa_clocking_status_get_master_uuid(const conmon_message_body_t *body)
{
    return clock_uuid(body, 28);
}

const conmon_morvessa_clock_uuid_t *
conmon_morvessa_clocking_status_get_grandmaster_uuid(const conmon_message_body_t *body)
{
    return clock_uuid(body, 36);
}

uint16_t conmon_morvessa_clocking_status_num_ports(const conmon_message_body_t *body)
{
    if (old_layout(body)) {
        return cb::be16(body, 20);
    }
    return v(body) >= CONMON_MORVESSA_MESSAGE_VERSION_0_2_0 ? cb::be16(body, 44) : 0;
}

const conmon_morvessa_port_status_t *
conmon_morvessa_clocking_status_port_at_index(const conmon_message_body_t *body, uint16_t index)
{
    if (index >= conmon_morvessa_clocking_status_num_ports(body)) {
        return nullptr;
    }
    size_t first = old_layout(body) ? k_base_0_1_0 : k_base;
    return reinterpret_cast<const conmon_morvessa_port_status_t *>(
        cb::part(body, first + k_port * index, k_port));
}

uint16_t conmon_morvessa_port_status_get_port_state(const conmon_morvessa_port_status_t *record,
                                                    const conmon_message_body_t *body)
{
    size_t off;
    return cb::record_offset(body, record, k_port, &off) ? cb::be16(body, off) : 0;
}

uint16_t conmon_morvessa_clocking_status_get_capabilities(const conmon_message_body_t *body)
{
    size_t e = ext_at(body);
    return e != 0 ? cb::be16(body, e) : 0;
}

uint16_t conmon_morvessa_clocking_status_get_subdomain_index(const conmon_message_body_t *body)
{
    size_t e = ext_at(body);
    return e != 0 ? cb::be16(body, e + 2) : 0;
}

uint16_t conmon_morvessa_clocking_status_get_subdomain(const conmon_message_body_t *body)
{
    return conmon_morvessa_clocking_status_get_subdomain_index(body);
}

int32_t conmon_morvessa_clocking_status_get_max_drift(const conmon_message_body_t *body)
{
    size_t e = ext_at(body);
    return e != 0 ? static_cast<int32_t>(cb::be32(body, e + 4)) : 0;
}

kvo_error_t conmon_morvessa_clocking_status_get_v2_domain_number(const conmon_message_body_t *body,
                                                                 uint8_t *number)
{
    size_t e = ext_at(body);
    if (v(body) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_40 || e == 0 ||
        (cb::be16(body, e + 10) & CONMON_MORVESSA_CLOCKING_FLAG_PTP_V2_DOMAIN_IS_VALID) == 0) {
        return KVO_ERR_NOTFOUND;
    }
    if (number == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *number = cb::u8(body, e + 9);
    return KVO_SUCCESS;
}

const char *conmon_morvessa_clocking_status_get_subdomain_name(const conmon_message_body_t *body,
                                                               conmon_morvessa_subdomain_name_buf_t buf)
{
    size_t e = ext_at(body);
    if (e == 0 || buf == nullptr) {
        return nullptr;
    }
    std::memcpy(buf, cb::part(body, e + 12, 16), 16);
    buf[16] = '\0';
    return buf[0] != '\0' ? buf : nullptr;
}

uint16_t conmon_morvessa_clocking_status_get_mute_flags(const conmon_message_body_t *body)
{
    size_t e = ext_at(body);
    return e != 0 && v(body) >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_4 ? cb::be16(body, e + 28) : 0;
}

uint16_t conmon_morvessa_clocking_status_get_ext_wc_state(const conmon_message_body_t *body)
{
    size_t e = ext_at(body);
    return e != 0 && v(body) >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_5 ? cb::be16(body, e + 30) : 0;
}

kvo_bool_t conmon_morvessa_clocking_status_get_unicast_delay_requests(const conmon_message_body_t *body)
{
    uint16_t version = v(body);
    return version >= CONMON_MORVESSA_MESSAGE_VERSION_0_6_3 &&
           version < CONMON_MORVESSA_MESSAGE_VERSION_0_7_31 &&
           (ext_flags(body) & CONMON_MORVESSA_CLOCKING_FLAG_UNICAST_DELAY_REQUESTS_DEPRECATED) != 0;
}

kvo_bool_t conmon_morvessa_clocking_status_get_multicast_ports_enabled(const conmon_message_body_t *body)
{
    if (v(body) < CONMON_MORVESSA_MESSAGE_VERSION_0_6_11 || ext_at(body) == 0) {
        return 1;
    }
    return (ext_flags(body) & CONMON_MORVESSA_CLOCKING_FLAG_MULTICAST_PORTS_ENABLED) != 0;
}

kvo_bool_t conmon_morvessa_clocking_status_get_slave_only_enabled(const conmon_message_body_t *body)
{
    return v(body) >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_23 &&
           (ext_flags(body) & CONMON_MORVESSA_CLOCKING_FLAG_SLAVE_ONLY_ENABLED) != 0;
}

kvo_bool_t conmon_morvessa_clocking_status_is_preferred_locked(const conmon_message_body_t *body)
{
    return v(body) >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_46 &&
           (ext_flags(body) & CONMON_MORVESSA_CLOCKING_FLAG_PREFERRED_LOCKED) != 0;
}

kvo_bool_t conmon_morvessa_clocking_status_is_external_wc_locked(const conmon_message_body_t *body)
{
    return v(body) >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_56 &&
           (ext_flags(body) & CONMON_MORVESSA_CLOCKING_FLAG_EXTERNAL_WC_LOCKED) != 0;
}

const conmon_morvessa_clocking_status_ext2_data_t *
conmon_morvessa_clocking_status_get_ext2_data(const conmon_message_body_t *body)
{
    size_t d = ext2_data_at(body);
    return d != 0 ? reinterpret_cast<const conmon_morvessa_clocking_status_ext2_data_t *>(body->data + d)
                  : nullptr;
}

const conmon_morvessa_clocking_status_ext3_data_t *
conmon_morvessa_clocking_status_get_ext3_data(const conmon_message_body_t *body)
{
    size_t d = ext3_data_at(body);
    return d != 0 ? reinterpret_cast<const conmon_morvessa_clocking_status_ext3_data_t *>(body->data + d)
                  : nullptr;
}

uint16_t conmon_morvessa_clocking_status_total_num_ports(const conmon_message_body_t *body)
{
    size_t d = ext2_data_at(body);
    return d != 0 ? cb::be16(body, d) : 0;
}

const conmon_morvessa_port_status_ext2_t *
conmon_morvessa_port_status_ext2_get_port_at_index(const conmon_message_body_t *body, uint16_t index)
{
    size_t d = ext2_data_at(body);
    if (d == 0 || index >= cb::be16(body, d)) {
        return nullptr;
    }
    size_t first = cb::be16(body, d + 4);
    if (first == 0) {
        return nullptr;
    }
    return reinterpret_cast<const conmon_morvessa_port_status_ext2_t *>(
        cb::part(body, first + k_ext2_port * index, k_ext2_port));
}

const conmon_morvessa_port_status_ext2_t *
conmon_morvessa_port_status_ext2_get_port_at_port_id(const conmon_message_body_t *, uint16_t)
{
    return nullptr;
}

uint16_t conmon_morvessa_clocking_status_get_port_flags(const conmon_message_body_t *body,
                                                        const conmon_morvessa_port_status_ext2_t *record)
{
    return ext2_field16(body, record, 0);
}

uint16_t conmon_morvessa_clocking_status_get_port_id(const conmon_message_body_t *body,
                                                     const conmon_morvessa_port_status_ext2_t *record)
{
    return ext2_field16(body, record, 2);
}

uint8_t conmon_morvessa_clocking_status_get_port_ptp_version(const conmon_message_body_t *body,
                                                             const conmon_morvessa_port_status_ext2_t *record)
{
    return ext2_field8(body, record, 4);
}

uint8_t
conmon_morvessa_clocking_status_get_port_transport_layer(const conmon_message_body_t *body,
                                                         const conmon_morvessa_port_status_ext2_t *record)
{
    return ext2_field8(body, record, 5);
}

uint8_t conmon_morvessa_clocking_status_get_port_path_type(const conmon_message_body_t *body,
                                                           const conmon_morvessa_port_status_ext2_t *record)
{
    return ext2_field8(body, record, 6);
}

uint32_t
conmon_morvessa_clocking_status_get_port_interface_index(const conmon_message_body_t *body,
                                                         const conmon_morvessa_port_status_ext2_t *record)
{
    size_t off;
    return rec_at(body, record, k_ext2_port, &off) ? cb::be32(body, off + 8) : 0;
}

uint16_t conmon_morvessa_clocking_status_get_port_state(const conmon_message_body_t *body,
                                                        const conmon_morvessa_port_status_ext2_t *record)
{
    return ext2_field16(body, record, 12);
}

int conmon_morvessa_clocking_status_get_port_flag_user_disabled(
    const conmon_message_body_t *body, const conmon_morvessa_port_status_ext2_t *record)
{
    return tri_state(body, record, CONMON_MORVESSA_PORT_INT_FLAG_USER_DISABLED);
}

int conmon_morvessa_clocking_status_get_port_flag_link_down(const conmon_message_body_t *body,
                                                            const conmon_morvessa_port_status_ext2_t *record)
{
    return tri_state(body, record, CONMON_MORVESSA_PORT_INT_FLAG_LINK_DOWN);
}

int conmon_morvessa_clocking_status_get_port_flag_unicast_delay_request(
    const conmon_message_body_t *body, const conmon_morvessa_port_status_ext2_t *record)
{
    size_t off;
    const uint16_t bit = CONMON_MORVESSA_PORT_INT_FLAG_UDELAY_REQUEST_ENABLED;
    if (v(body) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_31 || !rec_at(body, record, k_ext2_port, &off) ||
        (cb::be16(body, off + 14) & bit) == 0) {
        return CONMON_MORVESSA_PORT_UDELAY_REQUEST_UNKNOWN;
    }
    return (cb::be16(body, off) & bit) != 0 ? CONMON_MORVESSA_PORT_UDELAY_REQUEST_ENABLED
                                            : CONMON_MORVESSA_PORT_UDELAY_REQUEST_DISABLED;
}

uint16_t conmon_morvessa_clocking_status_get_v2_port_state(const conmon_message_body_t *body)
{
    uint16_t total = conmon_morvessa_clocking_status_total_num_ports(body);
    for (uint16_t i = 0; i < total; ++i) {
        const conmon_morvessa_port_status_ext2_t *p =
            conmon_morvessa_port_status_ext2_get_port_at_index(body, i);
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

const conmon_morvessa_port_status_ext3_t *
conmon_morvessa_port_status_ext3_get_port_at_index(const conmon_message_body_t *body, uint16_t index)
{
    size_t d = ext3_data_at(body);
    if (d == 0) {
        return nullptr;
    }
    size_t first = cb::be16(body, d + 4), rsize = cb::be16(body, d + 6);
    if (first == 0 || rsize == 0) {
        return nullptr;
    }
    return reinterpret_cast<const conmon_morvessa_port_status_ext3_t *>(
        cb::part(body, first + rsize * index, k_ext3_port));
}

uint16_t
conmon_morvessa_clocking_status_get_port_network_index(const conmon_message_body_t *body,
                                                       const conmon_morvessa_port_status_ext3_t *record)
{
    size_t off;
    if (v(body) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_38 || !rec_at(body, record, k_ext3_port, &off) ||
        (cb::be16(body, off) & CONMON_MOREVSSA_PORT_STATUS_EXT3__NETWORK_INDEX_VALID) == 0) {
        return 0xFFFF;
    }
    return cb::be16(body, off + 2);
}

kvo_error_t
conmon_morvessa_clocking_status_get_v2_port_sync_interval(const conmon_message_body_t *body, int8_t *value,
                                                          const conmon_morvessa_port_status_ext3_t *record)
{
    return ext3_port_value(body, record, CONMON_MOREVSSA_PORT_STATUS_EXT3__SYNC_INTERVAL_VALID, 8,
                           reinterpret_cast<uint8_t *>(value));
}

kvo_error_t conmon_morvessa_clocking_status_get_v2_port_announce_interval(
    const conmon_message_body_t *body, int8_t *value, const conmon_morvessa_port_status_ext3_t *record)
{
    return ext3_port_value(body, record, CONMON_MOREVSSA_PORT_STATUS_EXT3__ANNOUNCE_INTERVAL_VALID, 9,
                           reinterpret_cast<uint8_t *>(value));
}

kvo_error_t conmon_morvessa_clocking_status_get_v2_port_delay_request_interval(
    const conmon_message_body_t *body, int8_t *value, const conmon_morvessa_port_status_ext3_t *record)
{
    return ext3_port_value(body, record, CONMON_MOREVSSA_PORT_STATUS_EXT3__DELAY_REQUEST_INTERVAL_VALID, 10,
                           reinterpret_cast<uint8_t *>(value));
}

kvo_error_t conmon_morvessa_clocking_status_get_v2_port_peer_delay_interval(
    const conmon_message_body_t *body, int8_t *value, const conmon_morvessa_port_status_ext3_t *record)
{
    return ext3_port_value(body, record, CONMON_MOREVSSA_PORT_STATUS_EXT3__PEER_DELAY_INTERVAL_VALID, 11,
                           reinterpret_cast<uint8_t *>(value));
}

kvo_error_t
conmon_morvessa_clocking_status_get_v2_port_delay_mechanism(const conmon_message_body_t *body, int8_t *value,
                                                            const conmon_morvessa_port_status_ext3_t *record)
{
    return ext3_port_value(body, record, CONMON_MOREVSSA_PORT_STATUS_EXT3__DELAY_MECHANISM_VALID, 12,
                           reinterpret_cast<uint8_t *>(value));
}

kvo_error_t conmon_morvessa_clocking_status_get_port_ttl(const conmon_message_body_t *body, uint8_t *value,
                                                         const conmon_morvessa_port_status_ext3_t *record)
{
    return ext3_port_value(body, record, CONMON_MOREVSSA_PORT_STATUS_EXT3__TTL_VALID, 4, value);
}

kvo_error_t
conmon_morvessa_clocking_status_get_port_slave_only(const conmon_message_body_t *body, kvo_bool_t *value,
                                                    const conmon_morvessa_port_status_ext3_t *record)
{
    size_t off;
    const uint8_t bit = CONMON_MORVESSA_CLOCK_EXT3_PORT_STATUS_FLAG__SLAVE_ONLY;
    if (v(body) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_57 || !rec_at(body, record, k_ext3_port, &off) ||
        (cb::u8(body, off + 6) & bit) == 0) {
        return KVO_ERR_NOTFOUND;
    }
    if (value == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *value = (cb::u8(body, off + 5) & bit) != 0;
    return KVO_SUCCESS;
}

const conmon_morvessa_v2_clock_uuid_t *
conmon_morvessa_clocking_status_get_v2_uuid(const conmon_message_body_t *body)
{
    return v2_uuid(body, CONMON_MORVESSA_CLOCKING_EXT3_FLAG__CLOCK_ID, 8);
}

const conmon_morvessa_v2_clock_uuid_t *
conmon_morvessa_clocking_status_get_v2_master_uuid(const conmon_message_body_t *body)
{
    return v2_uuid(body, CONMON_MORVESSA_CLOCKING_EXT3_FLAG__MASTER_ID, 16);
}

const conmon_morvessa_v2_clock_uuid_t *
conmon_morvessa_clocking_status_get_v2_grandmaster_uuid(const conmon_message_body_t *body)
{
    return v2_uuid(body, CONMON_MORVESSA_CLOCKING_EXT3_FLAG__GRANDMASTER_ID, 24);
}

uint32_t conmon_morvessa_clocking_status_get_ext_capabilities(const conmon_message_body_t *body)
{
    size_t d = ext3_data_at(body);
    return d != 0 ? cb::be32(body, d + 32) : 0;
}

kvo_error_t conmon_morvessa_clocking_status_is_tarvoness_enabled(const conmon_message_body_t *body,
                                                                 kvo_bool_t *enabled)
{
    if (v(body) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_57) {
        return KVO_ERR_NOTSUPPORTED;
    }
    size_t d = ext3_data_at(body);
    const uint16_t bit = CONMON_MORVESSA_CLOCKING_V2_CONFIG_PROPERTY_FLAG__TARVONESS;
    if (d == 0 || (cb::be16(body, d + k_v2_params_at + 6) & bit) == 0) {
        return KVO_ERR_NOTFOUND;
    }
    if (enabled == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *enabled = (cb::be16(body, d + k_v2_params_at + 4) & bit) != 0;
    return KVO_SUCCESS;
}

kvo_error_t conmon_morvessa_clocking_status_get_v2_priority1(const conmon_message_body_t *body,
                                                             uint8_t *value)
{
    return v2_param(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PRIORITY1_VALID, 16, value);
}

kvo_error_t conmon_morvessa_clocking_status_get_v2_priority2(const conmon_message_body_t *body,
                                                             uint8_t *value)
{
    return v2_param(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PRIORITY2_VALID, 17, value);
}

kvo_error_t conmon_morvessa_clocking_status_get_priority_mapping(const conmon_message_body_t *body,
                                                                 uint8_t *value)
{
    return v2_param(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PRIORITY_MAPPING_VALID, 12, value);
}

kvo_error_t conmon_morvessa_clocking_status_get_preferred_protocol(const conmon_message_body_t *body,
                                                                   uint8_t *value)
{
    return v2_param(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PREFERRED_PROTOCOL_VALID, 13, value);
}

kvo_error_t conmon_morvessa_clocking_status_get_v2_clock_class(const conmon_message_body_t *body,
                                                               uint8_t *value)
{
    return v2_param(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__CLOCK_CLASS_VALID, 15, value);
}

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
    size_t ext_off = k_base + k_port * num_ports;
    size_t end = ext_off + k_ext;
    if (body == nullptr || end > cb::k_size) {
        return 0;
    }
    std::memset(body->data, 0, end);
    kvo_store_be16(body->data, CONMON_MORVESSA_MESSAGE_VERSION);
    kvo_store_be16(body->data + 2, CONMON_MORVESSA_MESSAGE_TYPE_CLOCKING_STATUS);
    kvo_store_be16(body->data + 44, num_ports);
    kvo_store_be16(body->data + 46, static_cast<uint16_t>(ext_off));
    if (ports != nullptr) {
        *ports = reinterpret_cast<conmon_morvessa_port_status_t *>(body->data + k_base);
    }
    if (ext != nullptr) {
        *ext = reinterpret_cast<conmon_morvessa_clocking_status_ext_t *>(body->data + ext_off);
    }
    return end;
}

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
    size_t data = len + k_ext2_head;
    size_t end = data + k_ext2_data + (ports_ext2 != nullptr ? k_ext2_port * total_num_ports : 0);
    if (body == nullptr || len > cb::k_size || end > cb::k_size) {
        return len;
    }
    std::memset(body->data + len, 0, end - len);
    kvo_store_be16(body->data + len, static_cast<uint16_t>(data));
    body->data[len + 2] = 0x0C; /* as the writers have always sent it */
    *ext2_data = reinterpret_cast<conmon_morvessa_clocking_status_ext2_data_t *>(body->data + data);
    if (ports_ext2 == nullptr) {
        return data + k_ext2_data;
    }
    kvo_store_be16(body->data + data, total_num_ports);
    kvo_store_be16(body->data + data + 4, static_cast<uint16_t>(data + k_ext2_data));
    body->data[data + 6] = 0x10;
    *ports_ext2 = reinterpret_cast<conmon_morvessa_port_status_ext2_t *>(body->data + data + k_ext2_data);
    return end;
}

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
    size_t end = len + k_ext3_data + (ports_ext3 != nullptr ? k_ext3_port * total_num_ports : 0);
    if (body == nullptr || len > cb::k_size || end > cb::k_size ||
        ext2_status_offset > cb::k_size - k_ext2_head) {
        return len;
    }
    uint8_t *head = body->data + ext2_status_offset;
    kvo_store_be16(head + 4, 0);
    kvo_store_be16(head + 6, 12);
    kvo_store_be16(head + 8, static_cast<uint16_t>(len));
    kvo_store_be16(head + 10, k_ext3_data);
    std::memset(body->data + len, 0, end - len);
    *ext3 = reinterpret_cast<conmon_morvessa_clocking_status_ext3_data_t *>(body->data + len);
    if (ports_ext3 == nullptr) {
        return len + k_ext3_data;
    }
    kvo_store_be16(body->data + len, total_num_ports);
    kvo_store_be16(body->data + len + 4, static_cast<uint16_t>(len + k_ext3_data));
    kvo_store_be16(body->data + len + 6, k_ext3_port);
    *ports_ext3 = reinterpret_cast<conmon_morvessa_port_status_ext3_t *>(body->data + len + k_ext3_data);
    return end;
}

void conmon_morvessa_clocking_status_set_ext3_ptpv2_params(conmon_morvessa_clocking_status_ext3_data_t *ext3,
                                                           const conmon_morvessa_clocking_v2_params_t *params)
{
    if (ext3 == nullptr || params == nullptr) {
        return;
    }
    conmon_morvessa_clocking_v2_params_t &p = ext3->clocking_v2_params;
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
