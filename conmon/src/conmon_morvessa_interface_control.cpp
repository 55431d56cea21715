/* INTERFACE_CONTROL writers and readers. */
#include <cstddef>
#include <cstring>

#include "conmon_morvessa_body.h"
#include "conmon_morvessa_interface.h"

namespace cb = conmon::body;

// Builds and reads a request that changes one network interface, plus a switch setting in the
// request header. The 16-byte header states how many items follow, their size and their offset;
// the setters place a single 28-byte item right behind it. In that item a mask says which flag
// bits the request speaks for and the flags give their values. After the init call, an item setter
// replaces any earlier item, so the last one wins, while a domain name can be added only on top of
// a static address for the same interface. The size getter works out the length from what the body
// then holds.
static_assert(sizeof(conmon_morvessa_interface_control_t) == 16);
static_assert(sizeof(conmon_morvessa_control_interface_t) == 28);

namespace {

using CTL = conmon_morvessa_interface_control_t;
using ITEM = conmon_morvessa_control_interface_t;

// The item starts directly behind the header at byte 16 and ends at 44; strings must not be placed
// before that end.
constexpr size_t kItemAt = sizeof(CTL);
constexpr size_t kItemEnd = kItemAt + sizeof(ITEM);
// Longest accepted domain name, not counting the terminator.
constexpr size_t kDomainMax = 254;
// Bits telling the reader which address fields of the item are filled in; address() returns 0 for
// a field whose bit is missing.
constexpr uint8_t kAllAddresses =
    CONMON_MORVESSA_INTERFACE_CONTROL_FIELD_IPADDRESS | CONMON_MORVESSA_INTERFACE_CONTROL_FIELD_NETMASK |
    CONMON_MORVESSA_INTERFACE_CONTROL_FIELD_DNSSERVER | CONMON_MORVESSA_INTERFACE_CONTROL_FIELD_GATEWAY;

/* Makes the body carry one item for the index, cleared but for the index. */
uint8_t *one_item(conmon_message_body_t *b, uint16_t network_index)
{
    // Count, size and offset are single bytes in the header. first_item compares the same three,
    // so the writer and the check must change together.
    b->data[offsetof(CTL, num_interfaces)] = 1;
    b->data[offsetof(CTL, interface_size)] = sizeof(ITEM);
    b->data[offsetof(CTL, interface_offset)] = kItemAt;
    uint8_t *item = b->data + kItemAt;
    // Clearing drops the addresses and the name offset of an earlier request, so nothing from it
    // mixes with the new one.
    std::memset(item, 0, sizeof(ITEM));
    kvo_store_be16(item + offsetof(ITEM, index), network_index);
    return item;
}

// Common path of the flag setters. A bit in mask with a zero in flags asks for that flag to be
// turned off; a bit missing from mask is not part of the request.
void set_item(conmon_message_body_t *b, uint16_t network_index, uint16_t mask, uint16_t flags)
{
    if (b == nullptr) {
        return;
    }
    uint8_t *item = one_item(b, network_index);
    kvo_store_be16(item + offsetof(ITEM, flags), flags);
    kvo_store_be16(item + offsetof(ITEM, mask), mask);
}

// Accepts just the layout one_item writes: at least one item, exactly 28 bytes each, starting at
// 16. The null test comes first, so callers can use this as their null check too.
bool first_item(const conmon_message_body_t *b)
{
    return b != nullptr && b->data[offsetof(CTL, num_interfaces)] != 0 &&
           b->data[offsetof(CTL, interface_size)] == sizeof(ITEM) &&
           b->data[offsetof(CTL, interface_offset)] == kItemAt;
}

/* Offset of an item handed back by the caller, when it lies inside the body. */
bool item_at(const conmon_message_body_t *b, const ITEM *item, size_t *off)
{
    return cb::record_offset(b, item, sizeof(ITEM), off);
}

// Returns 0 when the item pointer does not resolve within the body, which looks the same as a
// stored zero.
uint16_t item16(const conmon_message_body_t *b, const ITEM *item, size_t field)
{
    size_t off = 0;
    return item_at(b, item, &off) ? cb::be16(b, off + field) : 0;
}

/* Addresses pass through in network byte order. */
uint32_t address(const conmon_message_body_t *b, const ITEM *item, uint8_t bit, size_t field)
{
    size_t off = 0;
    uint32_t v = 0;
    // The presence bits are in the header and not in the item, so they are read from the body
    // itself.
    if (item_at(b, item, &off) && (b->data[offsetof(CTL, interface_fields)] & bit) != 0) {
        std::memcpy(&v, b->data + off + field, 4);
    }
    return v;
}

} // namespace

extern "C" {

// Must run before the setters: it fills the common head and clears the rest of the header. With
// interface_offset at zero the message counts as having no item and get_size gives 16.
void conmon_morvessa_init_interface_control(conmon_message_body_t *body, uint32_t congestion_delay_window_us)
{
    if (body == nullptr) {
        return;
    }
    conmon_morvessa_init_query_message(body, CONMON_MORVESSA_MESSAGE_TYPE_INTERFACE_CONTROL,
                                       congestion_delay_window_us);
    // Clearing starts behind the head so that what the query init just wrote survives.
    std::memset(body->data + sizeof(conmon_morvessa_message_head_t), 0,
                sizeof(CTL) - sizeof(conmon_morvessa_message_head_t));
}

// Dynamic addressing is requested by naming the static bit in the mask with its value left at 0.
void conmon_morvessa_interface_control_set_interface_address_dynamic(conmon_message_body_t *body,
                                                                     uint16_t network_index)
{
    set_item(body, network_index, CONMON_MORVESSA_INTERFACE_FLAG_STATIC, 0);
}

void conmon_morvessa_interface_control_set_interface_address_static(conmon_message_body_t *body,
                                                                    uint16_t network_index,
                                                                    uint32_t ip_address, uint32_t netmask,
                                                                    uint32_t dns_server, uint32_t gateway)
{
    // set_item returns silently on a null body, so the writes after it need their own check.
    if (body == nullptr) {
        return;
    }
    set_item(body, network_index, CONMON_MORVESSA_INTERFACE_FLAG_STATIC,
             CONMON_MORVESSA_INTERFACE_FLAG_STATIC);
    // Assigned rather than merged: the item was just cleared, name offset included, so an earlier
    // domain name bit has to go as well.
    body->data[offsetof(CTL, interface_fields)] = kAllAddresses;
    uint8_t *item = body->data + kItemAt;
    // These copies come after set_item, which would otherwise wipe them. The values stay in
    // network byte order.
    std::memcpy(item + offsetof(ITEM, ip_address), &ip_address, 4);
    std::memcpy(item + offsetof(ITEM, netmask), &netmask, 4);
    std::memcpy(item + offsetof(ITEM, dns_server), &dns_server, 4);
    std::memcpy(item + offsetof(ITEM, gateway), &gateway, 4);
}

// The flag means disabled, so the value is inverted: enabling sends the mask bit with flag 0,
// disabling sends both.
void conmon_morvessa_interface_control_set_link_local_enabled(conmon_message_body_t *body,
                                                              uint16_t network_index, kvo_bool_t enabled)
{
    uint16_t bit = CONMON_MORVESSA_INTERFACE_FLAG_LINK_LOCAL_DISABLED;
    set_item(body, network_index, bit, enabled ? 0 : bit);
}

// Here the flag has the same sense as the argument, so unlike the enabled setters for link-local
// and DHCP nothing is inverted.
void conmon_morvessa_interface_control_set_link_local_delayed(conmon_message_body_t *body,
                                                              uint16_t network_index, kvo_bool_t enabled)
{
    uint16_t bit = CONMON_MORVESSA_INTERFACE_FLAG_LINK_LOCAL_DELAYED;
    set_item(body, network_index, bit, enabled ? bit : 0);
}

// Inverted like the link-local setter, since the bit stands for disabled. It also replaces the
// whole item, so it cannot be combined with a static address in one message.
void conmon_morvessa_interface_control_set_dhcp_enabled(conmon_message_body_t *body, uint16_t network_index,
                                                        kvo_bool_t enabled)
{
    uint16_t bit = CONMON_MORVESSA_INTERFACE_FLAG_DHCP_DISABLED;
    set_item(body, network_index, bit, enabled ? 0 : bit);
}

// Adds a name to the request built by the static address setter, which has to be called first for
// the same index. A missing name, one over 254 characters, or a body version under 0x070B is a
// parameter error.
kvo_error_t conmon_morvessa_interface_control_set_interface_domain_name(conmon_message_body_t *body,
                                                                        conmon_message_size_info_t *size,
                                                                        uint16_t network_index,
                                                                        const char *name)
{
    // The null tests lead because the version and item checks read the body. The count must be
    // exactly 1, where first_item alone would allow more.
    if (body == nullptr || size == nullptr || name == nullptr || cb::version(body) < 0x070B ||
        !first_item(body) || body->data[offsetof(CTL, num_interfaces)] != 1 ||
        strnlen(name, kDomainMax + 1) > kDomainMax) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    const uint8_t *item = body->data + kItemAt;
    uint16_t st = CONMON_MORVESSA_INTERFACE_FLAG_STATIC;
    // Both bits are needed: the mask bit alone is how a dynamic address is requested, and a name
    // is not accepted with that.
    if (kvo_load_be16(item + offsetof(ITEM, index)) != network_index ||
        (kvo_load_be16(item + offsetof(ITEM, flags)) & st) == 0 ||
        (kvo_load_be16(item + offsetof(ITEM, mask)) & st) == 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    /* A size that has not counted the item yet would place the name over it. */
    if (size->max == 0) {
        size->max = cb::kSize;
    }
    // The static setter does not touch the size info, so its end may still be 16 here. Raising it
    // to 44 puts the name behind the item; a larger value is kept.
    if (size->curr < kItemEnd) {
        size->curr = kItemEnd;
    }
    conmon_msg_offset_t o{};
    kvo_error_t e = offset_allocate_string(body, size, name, &o);
    // Offset and presence bit are set together and after the allocation has worked, so a failed
    // call does not announce a name.
    if (e == KVO_SUCCESS) {
        std::memcpy(body->data + kItemAt + offsetof(ITEM, domain_name_offset), o.be, 2);
        body->data[offsetof(CTL, interface_fields)] |= CONMON_MORVESSA_INTERFACE_CONTROL_FIELD_DOMAIN_NAME;
    }
    return e;
}

// Works on the mask and flags of the header, not of the item, so it can be combined with an item
// setter in either order. Bodies with a version under 0x0602 are left unchanged.
void conmon_morvessa_interface_control_set_switch_redundancy(conmon_message_body_t *body,
                                                             kvo_bool_t redundant)
{
    if (body == nullptr || cb::version(body) < 0x0602) {
        return;
    }
    uint16_t bit = CONMON_MORVESSA_INTERFACES_SWITCH_REDUNDANCY;
    // Existing bits are read and merged so that other header settings survive; clearing still sets
    // the mask bit, which makes off an explicit request.
    uint16_t mask = cb::be16(body, offsetof(CTL, mask));
    uint16_t flags = cb::be16(body, offsetof(CTL, flags));
    kvo_store_be16(body->data + offsetof(CTL, mask), static_cast<uint16_t>(mask | bit));
    kvo_store_be16(body->data + offsetof(CTL, flags),
                   static_cast<uint16_t>(redundant ? flags | bit : flags & ~bit));
}

// Adds up header, items and name strings, and returns 0 when the body is null or its contents do
// not fit. One item with the name "lab" takes 16 + 28 + 4 = 48 bytes.
uint16_t conmon_morvessa_interface_control_get_size(const conmon_message_body_t *body)
{
    if (body == nullptr) {
        return 0;
    }
    size_t at = body->data[offsetof(CTL, interface_offset)];
    // No item offset means that no item setter has run, so just the header is sent.
    if (at == 0) {
        return sizeof(CTL);
    }
    size_t n = body->data[offsetof(CTL, num_interfaces)];
    size_t isize = body->data[offsetof(CTL, interface_size)];
    // Offset, count and size come from single bytes, so the sum is at most 255 + 255 * 255 = 65280
    // and cannot overflow.
    size_t total = at + n * isize;
    if (total > cb::kSize) {
        return 0;
    }
    // Items too short to contain the name offset field are counted without looking for a name.
    if (isize >= offsetof(ITEM, domain_name_offset) + 2) {
        for (size_t k = 0; k < n; k++) {
            size_t name = cb::be16(body, at + k * isize + offsetof(ITEM, domain_name_offset));
            if (name == 0) {
                continue;
            }
            // The offset is compared with the capacity first, as the remaining length would wrap
            // for an offset beyond it. A name without a terminator inside the body makes the size
            // 0.
            const void *end =
                name < cb::kSize ? std::memchr(body->data + name, 0, cb::kSize - name) : nullptr;
            if (end == nullptr) {
                return 0;
            }
            // The terminator travels with the string, hence the extra byte.
            total += static_cast<size_t>(static_cast<const uint8_t *>(end) - (body->data + name)) + 1;
        }
    }
    return total <= cb::kSize ? static_cast<uint16_t>(total) : 0;
}

uint16_t conmon_morvessa_interface_control_get_mask(const conmon_message_body_t *body)
{
    return body != nullptr && cb::version(body) >= 0x0602 ? cb::be16(body, offsetof(CTL, mask)) : 0;
}

uint16_t conmon_morvessa_interface_control_get_flags(const conmon_message_body_t *body)
{
    return body != nullptr && cb::version(body) >= 0x0602 ? cb::be16(body, offsetof(CTL, flags)) : 0;
}

// Gives a pointer into the body for use with the item getters and that same body, or null when the
// layout differs from the one the setters write.
const conmon_morvessa_control_interface_t *
conmon_morvessa_interface_control_get_first_interface(const conmon_message_body_t *body)
{
    return first_item(body) ? reinterpret_cast<const ITEM *>(body->data + kItemAt) : nullptr;
}

uint16_t
conmon_morvessa_interface_control_get_interface_index(const conmon_message_body_t *control,
                                                      const conmon_morvessa_control_interface_t *item)
{
    return item16(control, item, offsetof(ITEM, index));
}

uint16_t
conmon_morvessa_interface_control_get_interface_flags(const conmon_message_body_t *control,
                                                      const conmon_morvessa_control_interface_t *item)
{
    return item16(control, item, offsetof(ITEM, flags));
}

uint16_t conmon_morvessa_interface_control_get_interface_mask(const conmon_message_body_t *control,
                                                              const conmon_morvessa_control_interface_t *item)
{
    return item16(control, item, offsetof(ITEM, mask));
}

uint32_t
conmon_morvessa_interface_control_get_interface_ip_address(const conmon_message_body_t *control,
                                                           const conmon_morvessa_control_interface_t *item)
{
    return address(control, item, CONMON_MORVESSA_INTERFACE_CONTROL_FIELD_IPADDRESS,
                   offsetof(ITEM, ip_address));
}

uint32_t
conmon_morvessa_interface_control_get_interface_netmask(const conmon_message_body_t *control,
                                                        const conmon_morvessa_control_interface_t *item)
{
    return address(control, item, CONMON_MORVESSA_INTERFACE_CONTROL_FIELD_NETMASK, offsetof(ITEM, netmask));
}

uint32_t
conmon_morvessa_interface_control_get_interface_dns_server(const conmon_message_body_t *control,
                                                           const conmon_morvessa_control_interface_t *item)
{
    return address(control, item, CONMON_MORVESSA_INTERFACE_CONTROL_FIELD_DNSSERVER,
                   offsetof(ITEM, dns_server));
}

uint32_t
conmon_morvessa_interface_control_get_interface_gateway(const conmon_message_body_t *control,
                                                        const conmon_morvessa_control_interface_t *item)
{
    return address(control, item, CONMON_MORVESSA_INTERFACE_CONTROL_FIELD_GATEWAY, offsetof(ITEM, gateway));
}

// Looks at the first item alone and returns null if it belongs to another interface. The text lies
// inside the body and size bounds how far it may reach.
const char *conmon_morvessa_interface_control_get_interface_domain_name(const conmon_message_body_t *body,
                                                                        uint16_t network_index, size_t size)
{
    // first_item rejects a null body before the version is read, so this order matters.
    if (!first_item(body) || cb::version(body) < 0x070B) {
        return nullptr;
    }
    const uint8_t *item = body->data + kItemAt;
    if (kvo_load_be16(item + offsetof(ITEM, index)) != network_index) {
        return nullptr;
    }
    conmon_msg_offset_t raw{};
    std::memcpy(raw.be, item + offsetof(ITEM, domain_name_offset), 2);
    const char *s = nullptr;
    return offset_to_string(body, size, raw, &s) == KVO_SUCCESS ? s : nullptr;
}

} // extern "C"
