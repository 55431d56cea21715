/* Writers and setters of the vendor clocking control bodies. */
#include <cstring>

#include "conmon_morvessa.h"
#include "conmon_morvessa_body.h"

namespace cb = conmon::body;

namespace {

// Edits a clocking control body in place and reads it back. Setters store a value together with a
// bit that marks it as given, so a reader can tell a value of zero from one that was not set, and
// the value getters test that bit. conmon_morvessa_init_clocking_control has to come first,
// because the setters merge bits into words that it clears. Behind the 64 fixed bytes lies a list
// of 12-byte port items, each created when its port is first addressed. Once the setters are done,
// conmon_morvessa_clocking_control_get_size gives the length in use.
constexpr size_t kControl = 64;
constexpr size_t kItem = 12;
// A full list ends at 64 + 64 * 12 = 832, well inside the 1448-byte body, so an item index below
// this limit always resolves.
constexpr size_t kMaxItems = 64;
constexpr size_t kV2 = 40; /* the v2 parameter block */
// The item count, offset and item size are the last three words of the v2 block, at bytes 58, 60
// and 62. They end exactly where the items begin, at byte 64.
constexpr size_t kItemsNum = kV2 + 18;
constexpr size_t kItemsOffset = kV2 + 20;
constexpr size_t kItemsSize = kV2 + 22;

// Loads, merges and stores through the big-endian helpers, so the bit constants can be used as
// ordinary host numbers. Bits set earlier are kept.
void or16(uint8_t *p, uint16_t bits)
{
    kvo_store_be16(p, static_cast<uint16_t>(kvo_load_be16(p) | bits));
}

// Marks a value in the field word at byte 8. It does not check for null, so callers do that first.
void set_field(conmon_message_body_t *b, uint16_t field)
{
    or16(b->data + 8, field);
}

// Uses two words: byte 32 says which flags the message speaks about, and byte 34 gives their
// settings. Turning bit 4 off sets it in the first word and clears it in the second, which differs
// from leaving it clear in both, meaning no request. Calling again with the other value simply
// replaces the setting.
conmon_message_body_t *set_flag(conmon_message_body_t *b, uint16_t bit, bool on)
{
    if (b == nullptr) {
        return nullptr;
    }
    or16(b->data + 32, bit);
    uint16_t cfg = kvo_load_be16(b->data + 34);
    kvo_store_be16(b->data + 34, static_cast<uint16_t>(on ? cfg | bit : cfg & ~bit));
    return b;
}

// The field position counts from the start of the v2 block, so field 12 is body byte 52. The block
// has its own 32-bit validity word in its first four bytes, apart from the field word at byte 8.
conmon_message_body_t *set_v2(conmon_message_body_t *b, uint32_t bit, size_t field, uint8_t value)
{
    if (b == nullptr) {
        return nullptr;
    }
    b->data[kV2 + field] = value;
    kvo_store_be32(b->data + kV2, kvo_load_be32(b->data + kV2) | bit);
    return b;
}

// Turns a selector of 1 or 2 into one of two flag bits. Any other selector gives 0, which the
// setters take as nothing to do and get_flag rejects.
uint16_t version_bit(uint8_t ptp_version, uint16_t v1, uint16_t v2)
{
    return ptp_version == 1 ? v1 : ptp_version == 2 ? v2 : 0;
}

// The result is used without a null check, so k must stay below kMaxItems. The last item, k = 63,
// occupies bytes 820 to 831.
port_v2_control_data_t *item_at(conmon_message_body_t *b, size_t k)
{
    return reinterpret_cast<port_v2_control_data_t *>(cb::part(b, kControl + kItem * k, kItem));
}

// The item is cleared first because the init function zeroes only the 64 fixed bytes, and old data
// may lie behind them. Only the port id is marked valid at this point, and each later setter adds
// its own bit.
port_v2_control_data_t *new_item(conmon_message_body_t *b, size_t k, uint16_t port_id)
{
    port_v2_control_data_t *item = item_at(b, k);
    std::memset(item, 0, sizeof *item);
    kvo_store_be16(item->port_id, port_id);
    kvo_store_be16(item->valid_flags, CONMON_MORVESSA_CLOCKING_PORT_CONTROL_FIELD_FLAG__PORT_ID_VALID);
    return item;
}

// Finds or creates the port's item, then writes one byte at a position counted from the start of
// the item and marks it valid. Null means that the body was null, the port id was out of range or
// the list was full, and then nothing has been written.
port_v2_control_data_t *item_value(conmon_message_body_t *b, uint16_t port_id, uint16_t valid, size_t field,
                                   uint8_t value)
{
    port_v2_control_data_t *item = conmon_morvessa_clocking_control_get_v2_port_item(b, port_id);
    if (item != nullptr) {
        reinterpret_cast<uint8_t *>(item)[field] = value;
        or16(item->valid_flags, valid);
    }
    return item;
}

// The checks run in a fixed order: an unknown selector is an invalid parameter, a flag that was
// not set is no data, and only then is a null value pointer refused. *value is written only on
// success. A null body reads as zeros and so gives no data.
kvo_error_t get_flag(const conmon_message_body_t *b, uint16_t bit, kvo_bool_t *value)
{
    if (bit == 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if ((cb::be16(b, 32) & bit) == 0) {
        return KVO_ERR_NODATA;
    }
    if (value == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *value = (cb::be16(b, 34) & bit) != 0;
    return KVO_SUCCESS;
}

// Merges two cases into false: a flag that was not set and one that was set to off. A caller that
// must tell them apart can look at conmon_morvessa_clocking_control_get_valid_flags.
kvo_bool_t flag_if_valid(const conmon_message_body_t *b, uint16_t bit)
{
    return (cb::be16(b, 32) & bit) != 0 && (cb::be16(b, 34) & bit) != 0;
}

} // namespace

extern "C" {

// Starts a new message. Clearing the fixed part also resets the validity words and the item count,
// so port items left from earlier use are no longer part of the message, although their bytes
// remain.
void conmon_morvessa_init_clocking_control(conmon_message_body_t *body, uint32_t congestion_delay_window_us)
{
    if (body == nullptr) {
        return;
    }
    std::memset(body->data, 0, kControl);
    kvo_store_be16(body->data, CONMON_MORVESSA_MESSAGE_VERSION);
    kvo_store_be16(body->data + 2, CONMON_MORVESSA_MESSAGE_TYPE_CLOCKING_CONTROL);
    kvo_store_be32(body->data + 4, congestion_delay_window_us);
}

conmon_message_body_t *conmon_morvessa_clocking_control_set_source(conmon_message_body_t *body,
                                                                   uint16_t source)
{
    if (body != nullptr) {
        kvo_store_be16(body->data + 10, source);
        set_field(body, CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_SOURCE);
    }
    return body;
}

conmon_message_body_t *conmon_morvessa_clocking_control_set_preferred(conmon_message_body_t *body,
                                                                      kvo_bool_t preferred)
{
    if (body != nullptr) {
        body->data[12] = preferred ? 1 : 0;
        set_field(body, CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_PREFERRED);
    }
    return body;
}

conmon_message_body_t *conmon_morvessa_clocking_control_set_subdomain(conmon_message_body_t *body,
                                                                      uint16_t index)
{
    if (body != nullptr) {
        kvo_store_be16(body->data + 14, index);
        set_field(body, CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_SUBDOMAIN_INDEX_DEPRECATED);
    }
    return body;
}

// The name fills a 16-byte field padded with zeros. A name of 16 characters leaves no terminator
// and a longer one is cut. A null name still marks the field valid, so it sends an all-zero name
// rather than leaving the name out.
conmon_message_body_t *conmon_morvessa_clocking_control_set_subdomain_name(conmon_message_body_t *body,
                                                                           const char *name)
{
    if (body != nullptr) {
        // Clearing first removes the tail of a longer earlier name. Without it, writing "xy" over
        // "abcdef" would leave "xycdef".
        std::memset(body->data + 16, 0, 16);
        if (name != nullptr) {
            std::memcpy(body->data + 16, name, strnlen(name, 16));
        }
        set_field(body, CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_SUBDOMAIN_NAME);
    }
    return body;
}

conmon_message_body_t *
conmon_morvessa_clocking_control_set_unicast_delay_requests(conmon_message_body_t *body, kvo_bool_t on)
{
    return set_flag(body, CONMON_MORVESSA_CLOCKING_FLAG_UNICAST_DELAY_REQUESTS_DEPRECATED, on);
}

conmon_message_body_t *
conmon_morvessa_clocking_control_set_multicast_ports_enabled(conmon_message_body_t *body, kvo_bool_t on)
{
    return set_flag(body, CONMON_MORVESSA_CLOCKING_FLAG_MULTICAST_PORTS_ENABLED, on);
}

conmon_message_body_t *conmon_morvessa_clocking_control_set_slave_only_enabled(conmon_message_body_t *body,
                                                                               kvo_bool_t on)
{
    return set_flag(body, CONMON_MORVESSA_CLOCKING_FLAG_SLAVE_ONLY_ENABLED, on);
}

// A version other than 1 or 2 leaves the body unchanged and still returns it, so the result does
// not show whether a flag was set.
conmon_message_body_t *
conmon_morvessa_clocking_control_set_version_specific_ports_enabled(conmon_message_body_t *body,
                                                                    uint8_t ptp_version, kvo_bool_t on)
{
    uint16_t bit = version_bit(ptp_version, CONMON_MORVESSA_CLOCKING_FLAG_VERSION_1_PORTS_ENABLED,
                               CONMON_MORVESSA_CLOCKING_FLAG_VERSION_2_PORTS_ENABLED);
    return bit != 0 ? set_flag(body, bit, on) : body;
}

conmon_message_body_t *
conmon_morvessa_clocking_control_set_transport_layer_ports_enabled(conmon_message_body_t *body, uint8_t layer,
                                                                   kvo_bool_t on)
{
    // The layer argument acts as a selector here: 1 picks the LAYER_2 flag and 2 picks the LAYER_3
    // flag. The matching getter uses the same mapping.
    uint16_t bit = version_bit(layer, CONMON_MORVESSA_CLOCKING_FLAG_LAYER_2_PORTS_ENABLED,
                               CONMON_MORVESSA_CLOCKING_FLAG_LAYER_3_PORTS_ENABLED);
    return bit != 0 ? set_flag(body, bit, on) : body;
}

conmon_message_body_t *conmon_morvessa_clocking_control_set_version_specific_unicast_delay_requests(
    conmon_message_body_t *body, uint8_t ptp_version, kvo_bool_t on)
{
    uint16_t bit = version_bit(ptp_version, CONMON_MORVESSA_CLOCKING_FLAG_VERSION_1_UNICAST_DELAY_REQUESTS,
                               CONMON_MORVESSA_CLOCKING_FLAG_VERSION_2_UNICAST_DELAY_REQUESTS);
    return bit != 0 ? set_flag(body, bit, on) : body;
}

// The message has one port id word, at byte 36, shared with
// conmon_morvessa_clocking_control_set_port_unicast_delay_requests. Calling this for port 3 and
// the other for port 5 leaves both flags referring to port 5, so use both on one body only for the
// same port.
conmon_message_body_t *conmon_morvessa_clocking_control_set_port_id_enabled(conmon_message_body_t *body,
                                                                            uint16_t port_id, kvo_bool_t on)
{
    if (body != nullptr) {
        kvo_store_be16(body->data + 36, port_id);
        set_field(body, CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_PORT_ID);
    }
    // Called outside the null check because set_flag makes its own and returns null for a null
    // body.
    return set_flag(body, CONMON_MORVESSA_CLOCKING_FLAG_PORT_ID_PORT_ENABLED, on);
}

conmon_message_body_t *
conmon_morvessa_clocking_control_set_port_unicast_delay_requests(conmon_message_body_t *body,
                                                                 uint16_t port_id, kvo_bool_t on)
{
    if (body != nullptr) {
        kvo_store_be16(body->data + 36, port_id);
        set_field(body, CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_PORT_ID);
    }
    return set_flag(body, CONMON_MORVESSA_CLOCKING_FLAG_PER_PORT_UNICAST_DELAY_REQUESTS, on);
}

// Position 12 in the v2 block is body byte 52. The five similar setters below use positions 13 to
// 17, the last being byte 57, directly before the item count at byte 58.
conmon_message_body_t *conmon_morvessa_clocking_control_set_priority_mapping(conmon_message_body_t *body,
                                                                             uint8_t v)
{
    return set_v2(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PRIORITY_MAPPING_VALID, 12, v);
}

conmon_message_body_t *conmon_morvessa_clocking_control_set_preferred_protocol(conmon_message_body_t *body,
                                                                               uint8_t v)
{
    return set_v2(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PREFERRED_PROTOCOL_VALID, 13, v);
}

conmon_message_body_t *conmon_morvessa_clocking_control_set_v2_clock_class(conmon_message_body_t *body,
                                                                           uint8_t v)
{
    return set_v2(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__CLOCK_CLASS_VALID, 15, v);
}

conmon_message_body_t *conmon_morvessa_clocking_control_set_v2_domain_number(conmon_message_body_t *body,
                                                                             uint8_t v)
{
    return set_v2(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__DOMAIN_NUMBER_VALID, 14, v);
}

conmon_message_body_t *conmon_morvessa_clocking_control_set_v2_priority1(conmon_message_body_t *body,
                                                                         uint8_t v)
{
    return set_v2(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PRIORITY1_VALID, 16, v);
}

conmon_message_body_t *conmon_morvessa_clocking_control_set_v2_priority2(conmon_message_body_t *body,
                                                                         uint8_t v)
{
    return set_v2(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PRIORITY2_VALID, 17, v);
}

// The argument is the reverse of the stored bit: disabling clears it and enabling sets it. The
// property word is at byte 44 and its mask at byte 46. The mask bit is set in both cases, so a
// cleared property reads as a request to disable and not as silence.
conmon_message_body_t *conmon_morvessa_clocking_control_disable_tarvoness(conmon_message_body_t *body,
                                                                          kvo_bool_t disable)
{
    if (body != nullptr) {
        const uint16_t bit = CONMON_MORVESSA_CLOCKING_V2_CONFIG_PROPERTY_FLAG__TARVONESS;
        uint16_t flags = kvo_load_be16(body->data + kV2 + 4);
        kvo_store_be16(body->data + kV2 + 4, static_cast<uint16_t>(disable ? flags & ~bit : flags | bit));
        or16(body->data + kV2 + 6, bit);
    }
    return body;
}

// Finds the item of a port, or appends one if there is none. Setting ports 5, 2 and 5 again makes
// two items, with 5 in slot 0 and 2 in slot 1. The result points into the body and stays usable
// only as long as the body does.
port_v2_control_data_t *conmon_morvessa_clocking_control_get_v2_port_item(conmon_message_body_t *body,
                                                                          uint16_t port_id)
{
    // Port ids run from 1 to 64, so 0 and 65 are refused with null. This range also means that one
    // item per port always fits the list.
    if (body == nullptr || port_id < 1 || port_id > kMaxItems) {
        return nullptr;
    }
    uint16_t num = kvo_load_be16(body->data + kItemsNum);
    // A zero in any of the three words means there is no list yet. The first item then goes into
    // slot 0, and all three words are written together so that readers find a complete
    // description.
    if (num == 0 || kvo_load_be16(body->data + kItemsOffset) == 0 ||
        kvo_load_be16(body->data + kItemsSize) == 0) {
        port_v2_control_data_t *item = new_item(body, 0, port_id);
        kvo_store_be16(body->data + kItemsNum, 1);
        kvo_store_be16(body->data + kItemsOffset, kControl);
        kvo_store_be16(body->data + kItemsSize, kItem);
        return item;
    }
    /* A count past the 64 possible ports (a body from elsewhere) is searched no further. */
    size_t count = num < kMaxItems ? num : kMaxItems;
    // Items lie in the order they were created, not by port id, so each one has to be checked. If
    // a port appears twice, the first item is used.
    for (size_t k = 0; k < count; ++k) {
        port_v2_control_data_t *item = item_at(body, k);
        if (kvo_load_be16(item->port_id) == port_id) {
            return item;
        }
    }
    // A list already holding 64 items has no slot left for another port, so null is returned and
    // the body is not changed.
    if (count >= kMaxItems) {
        return nullptr;
    }
    kvo_store_be16(body->data + kItemsNum, static_cast<uint16_t>(count + 1));
    return new_item(body, count, port_id);
}

// The interval is signed but stored as a raw byte, so -3 is written as 253 and a reader must
// convert it back to int8_t. The three interval setters that follow do the same.
port_v2_control_data_t *
conmon_morvessa_clocking_control_set_v2_port_sync_interval(conmon_message_body_t *body, uint16_t port_id,
                                                           int8_t v)
{
    return item_value(body, port_id, CONMON_MORVESSA_CLOCKING_PORT_CONTROL_FIELD_FLAG__SYNC_INTERVAL_VALID, 5,
                      static_cast<uint8_t>(v));
}

port_v2_control_data_t *
conmon_morvessa_clocking_control_set_v2_port_announce_interval(conmon_message_body_t *body, uint16_t port_id,
                                                               int8_t v)
{
    return item_value(body, port_id,
                      CONMON_MORVESSA_CLOCKING_PORT_CONTROL_FIELD_FLAG__ANNOUNCE_INTERVAL_VALID, 6,
                      static_cast<uint8_t>(v));
}

port_v2_control_data_t *
conmon_morvessa_clocking_control_set_v2_port_delay_request_interval(conmon_message_body_t *body,
                                                                    uint16_t port_id, int8_t v)
{
    return item_value(body, port_id,
                      CONMON_MORVESSA_CLOCKING_PORT_CONTROL_FIELD_FLAG__DELAY_REQUEST_INTERVAL_VALID, 7,
                      static_cast<uint8_t>(v));
}

port_v2_control_data_t *
conmon_morvessa_clocking_control_set_v2_port_peer_delay_interval(conmon_message_body_t *body,
                                                                 uint16_t port_id, int8_t v)
{
    return item_value(body, port_id,
                      CONMON_MORVESSA_CLOCKING_PORT_CONTROL_FIELD_FLAG__PEER_DELAY_INTERVAL_VALID, 8,
                      static_cast<uint8_t>(v));
}

port_v2_control_data_t *
conmon_morvessa_clocking_control_set_v2_port_delay_mechanism(conmon_message_body_t *body, uint16_t port_id,
                                                             uint8_t v)
{
    return item_value(body, port_id, CONMON_MORVESSA_CLOCKING_PORT_CONTROL_FIELD_FLAG__DELAY_MECHANISM_VALID,
                      9, v);
}

port_v2_control_data_t *conmon_morvessa_clocking_control_set_port_ttl(conmon_message_body_t *body,
                                                                      uint16_t port_id, uint8_t v)
{
    return item_value(body, port_id, CONMON_MORVESSA_CLOCKING_PORT_CONTROL_FIELD_FLAG__TTL_VALID, 4, v);
}

// Uses a mask and value pair inside the item, like set_flag but one byte each. Off therefore sets
// the mask bit and clears the value bit. The item's valid_flags word is not changed beyond the
// port id bit from its creation.
port_v2_control_data_t *conmon_morvessa_clocking_control_set_port_slave_only(conmon_message_body_t *body,
                                                                             uint16_t port_id, kvo_bool_t on)
{
    port_v2_control_data_t *item = conmon_morvessa_clocking_control_get_v2_port_item(body, port_id);
    if (item != nullptr) {
        const uint8_t bit = CONMON_MORVESSA_CLOCKING_PORT_CONFIG_FLAG_SLAVE_ONLY;
        item->config_flags_mask |= bit;
        item->config_flags = static_cast<uint8_t>(on ? item->config_flags | bit : item->config_flags & ~bit);
    }
    return item;
}

// Gives the number of bytes to send: 64 without a port list, or 64 + 2 * 12 = 88 with two items.
// It has to be called after the last setter, since addressing a new port makes the message longer.
size_t conmon_morvessa_clocking_control_get_size(const conmon_message_body_t *body)
{
    size_t num = cb::be16(body, kItemsNum), off = cb::be16(body, kItemsOffset),
           size = cb::be16(body, kItemsSize);
    if (num == 0 || off == 0 || size == 0) {
        return kControl;
    }
    return kControl + num * size;
}

// Returns the raw field word, which shows which of the values stored through set_field are
// present. A null body gives 0, the same as a message with none set.
uint16_t conmon_morvessa_clocking_control_get_valid_fields(const conmon_message_body_t *body)
{
    return cb::be16(body, 8);
}

uint16_t conmon_morvessa_clocking_control_get_valid_flags(const conmon_message_body_t *body)
{
    return cb::be16(body, 32);
}

// A source that was not set is reported as an invalid parameter, not as no data as in get_flag.
// *value stays unchanged then. The preferred and subdomain getters below follow the same rule.
kvo_error_t conmon_morvessa_clocking_control_get_clock_source(const conmon_message_body_t *body,
                                                              uint16_t *value)
{
    if (value == nullptr || (cb::be16(body, 8) & CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_SOURCE) == 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *value = cb::be16(body, 10);
    return KVO_SUCCESS;
}

kvo_error_t conmon_morvessa_clocking_control_get_clock_preferred(const conmon_message_body_t *body,
                                                                 kvo_bool_t *value)
{
    if (value == nullptr || (cb::be16(body, 8) & CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_PREFERRED) == 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *value = cb::u8(body, 12) != 0;
    return KVO_SUCCESS;
}

kvo_error_t conmon_morvessa_clocking_control_get_subdomain(const conmon_message_body_t *body, uint16_t *value)
{
    if (value == nullptr ||
        (cb::be16(body, 8) & CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_SUBDOMAIN_INDEX_DEPRECATED) == 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *value = cb::be16(body, 14);
    return KVO_SUCCESS;
}

// Returns buf, or null when no name was set, in which case buf is not written.
const char *conmon_morvessa_clocking_control_get_subdomain_name(const conmon_message_body_t *body,
                                                                conmon_morvessa_subdomain_name_buf_t buf)
{
    if (body == nullptr || buf == nullptr ||
        (cb::be16(body, 8) & CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_SUBDOMAIN_NAME) == 0) {
        return nullptr;
    }
    // The stored name may fill all 16 bytes with no terminator, so one is added behind them. The
    // buffer must therefore hold 17 bytes.
    std::memcpy(buf, body->data + 16, 16);
    buf[16] = '\0';
    return buf;
}

kvo_bool_t conmon_morvessa_clocking_control_get_unicast_delay_requests(const conmon_message_body_t *body)
{
    return flag_if_valid(body, CONMON_MORVESSA_CLOCKING_FLAG_UNICAST_DELAY_REQUESTS_DEPRECATED);
}

kvo_bool_t conmon_morvessa_clocking_control_get_multicast_ports_enabled(const conmon_message_body_t *body)
{
    return flag_if_valid(body, CONMON_MORVESSA_CLOCKING_FLAG_MULTICAST_PORTS_ENABLED);
}

kvo_bool_t conmon_morvessa_clocking_control_get_slave_only_enabled(const conmon_message_body_t *body)
{
    return flag_if_valid(body, CONMON_MORVESSA_CLOCKING_FLAG_SLAVE_ONLY_ENABLED);
}

// Unlike the plain boolean getters above, this tells a flag that was not set from one set to off:
// the first gives KVO_ERR_NODATA and the second succeeds with false. A version other than 1 or 2
// is an invalid parameter.
kvo_error_t
conmon_morvessa_clocking_control_get_version_specific_ports_enabled(const conmon_message_body_t *body,
                                                                    uint8_t ptp_version, kvo_bool_t *value)
{
    return get_flag(body,
                    version_bit(ptp_version, CONMON_MORVESSA_CLOCKING_FLAG_VERSION_1_PORTS_ENABLED,
                                CONMON_MORVESSA_CLOCKING_FLAG_VERSION_2_PORTS_ENABLED),
                    value);
}

kvo_error_t
conmon_morvessa_clocking_control_get_transport_layer_ports_enabled(const conmon_message_body_t *body,
                                                                   uint8_t layer, kvo_bool_t *value)
{
    return get_flag(body,
                    version_bit(layer, CONMON_MORVESSA_CLOCKING_FLAG_LAYER_2_PORTS_ENABLED,
                                CONMON_MORVESSA_CLOCKING_FLAG_LAYER_3_PORTS_ENABLED),
                    value);
}

kvo_error_t conmon_morvessa_clocking_control_get_version_specific_unicast_delay_requests(
    const conmon_message_body_t *body, uint8_t ptp_version, kvo_bool_t *value)
{
    return get_flag(body,
                    version_bit(ptp_version, CONMON_MORVESSA_CLOCKING_FLAG_VERSION_1_UNICAST_DELAY_REQUESTS,
                                CONMON_MORVESSA_CLOCKING_FLAG_VERSION_2_UNICAST_DELAY_REQUESTS),
                    value);
}

// The port id is delivered separately from the flag. After switching port 3 off, this returns
// false and still stores 3. A stored 0 means that the message names no port. Pass null when the id
// is not wanted.
kvo_bool_t conmon_morvessa_clocking_control_get_port_id_enabled(const conmon_message_body_t *body,
                                                                uint16_t *port_id)
{
    if (port_id != nullptr) {
        *port_id = (cb::be16(body, 8) & CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_PORT_ID) != 0
                       ? cb::be16(body, 36)
                       : 0;
    }
    return flag_if_valid(body, CONMON_MORVESSA_CLOCKING_FLAG_PORT_ID_PORT_ENABLED);
}

// Reads the same port id word as conmon_morvessa_clocking_control_get_port_id_enabled, so a
// nonzero id may come from either setter. Only the returned flag belongs to the delay request
// setting.
kvo_bool_t conmon_morvessa_clocking_control_get_port_unicast_delay_requests(const conmon_message_body_t *body,
                                                                            uint16_t *port_id)
{
    if (port_id != nullptr) {
        *port_id = (cb::be16(body, 8) & CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_PORT_ID) != 0
                       ? cb::be16(body, 36)
                       : 0;
    }
    return flag_if_valid(body, CONMON_MORVESSA_CLOCKING_FLAG_PER_PORT_UNICAST_DELAY_REQUESTS);
}

} // extern "C"
