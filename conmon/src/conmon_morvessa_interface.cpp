/* INTERFACE_STATUS accessors. */
#include "conmon_morvessa_interface.h"

#include <cstddef>
#include <cstring>

#include "conmon_morvessa_body.h"

namespace cb = conmon::body;

// Reads and builds a status message body that describes network interfaces in two parallel tables.
// A count and mode sit at bytes 8 and 10, 28-byte primary records start at byte 12, and a small
// second header after them gives the size and offset of the second records, which hold reboot
// settings and domain name offsets. Readers take a record pointer from the at-index lookup plus
// the same body, turn it back into an offset, and from that derive the index of the matching
// second record. Writers need the init call first, because the flag, reboot and name setters patch
// records that it laid out.
static_assert(sizeof(conmon_morvessa_interface_t) == 28);
// The init code writes this size into the message as the record stride and second_at rejects a
// smaller one, so changing the struct changes the message layout.
static_assert(sizeof(conmon_morvessa_interface2_t) == 24);

namespace {

using IF = conmon_morvessa_interface_t;
using IF2 = conmon_morvessa_interface2_t;

// The primary records follow the 16-bit count at 8 and the 16-bit mode at 10.
constexpr size_t kRecords = 12;
// Longest reboot domain name that set_domain stores, not counting the terminator.
constexpr size_t kDomainMax = 254;

// Finds the second header, which has no offset of its own in the message: it directly follows the
// last primary record. With two interfaces it is at 12 + 28 * 2 = 68.
size_t status2_at(const conmon_message_body_t *b)
{
    return kRecords + sizeof(IF) * cb::be16(b, 8);
}

/* Offset of a record handed back by the caller. */
bool at(const conmon_morvessa_interface_t *iface, const conmon_message_body_t *b, size_t *off)
{
    return cb::record_offset(b, iface, sizeof(IF), off);
}

// Zero is returned both for a stored zero and for a record pointer that does not resolve within
// the body, so callers cannot tell the two apart.
uint32_t field32(const conmon_morvessa_interface_t *iface, const conmon_message_body_t *b, size_t field)
{
    size_t off = 0;
    return at(iface, b, &off) ? cb::be32(b, off + field) : 0;
}

/* The second record with the same index as the given record, when it lies inside the body. */
bool second_at(const conmon_message_body_t *b, size_t index, size_t *off)
{
    // The header holds the record size, then the offset of the first second record, then the flags
    // read by the status flags getter.
    size_t s2 = status2_at(b);
    uint16_t size = cb::be16(b, s2);
    uint16_t base = cb::be16(b, s2 + 2);
    // A size above 24 is accepted, so longer records still work; a smaller one could not hold the
    // fields read later.
    if (size == 0 || base == 0 || size < sizeof(IF2)) {
        return false;
    }
    // The stride is the size stated in the message, not sizeof(IF2). With base 76 and size 24,
    // index 1 lands at 100.
    size_t o = base + static_cast<size_t>(size) * index;
    if (cb::part(b, o, sizeof(IF2)) == nullptr) {
        return false;
    }
    *off = o;
    return true;
}

// Maps a primary record to its partner by position, as the two tables share nothing but their
// order. Offset 40 gives (40 - 12) / 28 = index 1.
bool second_of(const conmon_morvessa_interface_t *iface, const conmon_message_body_t *b, size_t *off)
{
    size_t rec = 0;
    // The lower bound must be tested before the subtraction, which would wrap for an offset under
    // 12. The remainder test refuses a pointer into the middle of a record.
    if (!at(iface, b, &rec) || rec < kRecords || (rec - kRecords) % sizeof(IF) != 0) {
        return false;
    }
    size_t index = (rec - kRecords) / sizeof(IF);
    // A pointer can be inside the body and on the 28-byte grid yet lie past the last primary
    // record, for example over the second table.
    if (index >= cb::be16(b, 8)) {
        return false;
    }
    return second_at(b, index, off);
}

// Shared by both name getters, with field choosing which offset in the second record is followed.
// The result points at text inside the body, or is null when there is no name.
const char *domain(const conmon_morvessa_interface_t *iface, const conmon_message_body_t *b, size_t size,
                   size_t field)
{
    size_t off = 0;
    // Bodies with a version under 0x070B are treated as having no names, whatever their bytes
    // hold.
    if (b == nullptr || cb::version(b) < 0x070B || !second_of(iface, b, &off)) {
        return nullptr;
    }
    conmon_msg_offset_t raw{};
    std::memcpy(raw.be, b->data + off + field, 2);
    // The init code leaves these offsets zero, so zero means that no name was stored.
    if (kvo_load_be16(raw.be) == 0) {
        return nullptr;
    }
    const char *s = nullptr;
    // The caller's size limits how far the string may reach and is itself capped at the body
    // capacity.
    return offset_to_string(b, size < cb::kSize ? size : cb::kSize, raw, &s) == KVO_SUCCESS ? s : nullptr;
}

} // namespace

extern "C" {

uint16_t conmon_morvessa_interface_status_num_interfaces(const conmon_message_body_t *body)
{
    return cb::be16(body, 8);
}

// The version gate makes older bodies report 0 instead of whatever sits at byte 10.
uint16_t conmon_morvessa_interface_status_get_mode(const conmon_message_body_t *body)
{
    return body != nullptr && cb::version(body) >= 0x0201 ? cb::be16(body, 10) : 0;
}

// These flags belong to the whole message and live in the second header, so their position moves
// with the interface count.
uint16_t conmon_morvessa_interface_status_get_flags(const conmon_message_body_t *body)
{
    return body != nullptr && cb::version(body) >= 0x0602 ? cb::be16(body, status2_at(body) + 4) : 0;
}

// The returned pointer aims into the body, so it lasts no longer than the body and must be passed
// to the record getters together with that same body.
const conmon_morvessa_interface_t *
conmon_morvessa_interface_status_interface_at_index(const conmon_message_body_t *body, uint16_t index)
{
    if (body == nullptr || index >= cb::be16(body, 8)) {
        return nullptr;
    }
    return reinterpret_cast<const IF *>(cb::part(body, kRecords + sizeof(IF) * index, sizeof(IF)));
}

uint32_t conmon_morvessa_interface_get_link_speed(const conmon_morvessa_interface_t *iface,
                                                  const conmon_message_body_t *body)
{
    return field32(iface, body, offsetof(IF, link_speed));
}

uint16_t conmon_morvessa_interface_get_flags(const conmon_morvessa_interface_t *iface,
                                             const conmon_message_body_t *body)
{
    size_t off = 0;
    return at(iface, body, &off) ? cb::be16(body, off + offsetof(IF, flags)) : 0;
}

// Points at the address bytes inside the body rather than copying them; null if the record does
// not resolve.
const uint8_t *conmon_morvessa_interface_get_mac_address(const conmon_morvessa_interface_t *iface,
                                                         const conmon_message_body_t *body)
{
    size_t off = 0;
    return at(iface, body, &off) ? body->data + off + offsetof(IF, mac_address) : nullptr;
}

/* Addresses stay in network byte order: the stored bytes, unchanged. */
#define ADDRESS_READER(name, rec, field)                                                                     \
    uint32_t name(const conmon_morvessa_interface_t *iface, const conmon_message_body_t *body)               \
    {                                                                                                        \
        size_t off = 0;                                                                                      \
        uint32_t v = 0;                                                                                      \
        if (rec(iface, body, &off)) {                                                                        \
            std::memcpy(&v, body->data + off + field, 4);                                                    \
        }                                                                                                    \
        return v;                                                                                            \
    }

// The current addresses are found with at in the primary record, the reboot ones with second_of in
// the partner record. A record that cannot be found gives 0.
ADDRESS_READER(conmon_morvessa_interface_get_ip_address, at, offsetof(IF, ip_address))
ADDRESS_READER(conmon_morvessa_interface_get_netmask, at, offsetof(IF, netmask))
ADDRESS_READER(conmon_morvessa_interface_get_dns_server, at, offsetof(IF, dns_server))
ADDRESS_READER(conmon_morvessa_interface_get_gateway, at, offsetof(IF, gateway))
ADDRESS_READER(conmon_morvessa_interface_get_reboot_ip_address, second_of, offsetof(IF2, reboot_ip_address))
ADDRESS_READER(conmon_morvessa_interface_get_reboot_netmask, second_of, offsetof(IF2, reboot_netmask))
ADDRESS_READER(conmon_morvessa_interface_get_reboot_dns_server, second_of, offsetof(IF2, reboot_dns_server))
ADDRESS_READER(conmon_morvessa_interface_get_reboot_gateway, second_of, offsetof(IF2, reboot_gateway))

const conmon_morvessa_interface2_t *
conmon_morvessa_interface_get_interface2(const conmon_morvessa_interface_t *iface,
                                         const conmon_message_body_t *body)
{
    size_t off = 0;
    return second_of(iface, body, &off) ? reinterpret_cast<const IF2 *>(body->data + off) : nullptr;
}

// The reserved bit in the first field of the second record marks that a reboot configuration was
// stored; set_reboot_config sets it on each successful call.
kvo_bool_t conmon_morvessa_interface_is_reboot_configured(const conmon_morvessa_interface_t *iface,
                                                          const conmon_message_body_t *body)
{
    size_t off = 0;
    if (body == nullptr || cb::version(body) < 0x0600 || !second_of(iface, body, &off)) {
        return false;
    }
    return (cb::be16(body, off) & CONMON_MORVESSA_INTERFACE_FLAG_RESERVED) != 0;
}

// Strips the marker bit, so callers see just the flags that were passed in and must ask
// is_reboot_configured whether they mean anything.
uint16_t conmon_morvessa_interface_get_reboot_flags(const conmon_morvessa_interface_t *iface,
                                                    const conmon_message_body_t *body)
{
    size_t off = 0;
    if (!second_of(iface, body, &off)) {
        return 0;
    }
    return static_cast<uint16_t>(cb::be16(body, off) & ~CONMON_MORVESSA_INTERFACE_FLAG_RESERVED);
}

const char *conmon_morvessa_interface_status_get_domain_name(const conmon_morvessa_interface_t *iface,
                                                             const conmon_message_body_t *body, size_t size)
{
    return domain(iface, body, size, offsetof(IF2, domain_name_offset));
}

const char *conmon_morvessa_interface_status_get_reboot_domain_name(const conmon_morvessa_interface_t *iface,
                                                                    const conmon_message_body_t *body,
                                                                    size_t size)
{
    return domain(iface, body, size, offsetof(IF2, reboot_domain_name_offset));
}

// Lays out the whole body from the network list and returns its length, or 0 for a null body. A
// null list gives an empty table of 20 bytes, and entries past CONMON_MAX_NETWORKS are dropped.
uint16_t conmon_morvessa_init_interface_status(conmon_message_body_t *body, uint16_t mode,
                                               conmon_morvessa_interfaces_flags_t flags,
                                               const conmon_networks_t *networks)
{
    if (body == nullptr) {
        return 0;
    }
    size_t n = networks != nullptr ? networks->num_networks : 0;
    if (n > CONMON_MAX_NETWORKS) {
        n = CONMON_MAX_NETWORKS;
    }
    // The fixed 20 bytes are 12 before the primary records and 8 for the second header. One
    // interface takes 20 + 28 + 24 = 72 bytes.
    size_t len = 20 + (sizeof(IF) + sizeof(IF2)) * n;
    // Clearing first is what leaves the reboot fields, name offsets and header gaps at zero, which
    // the readers take as not set.
    std::memset(body->data, 0, len);
    kvo_store_be16(body->data, CONMON_MORVESSA_MESSAGE_VERSION_0_7_57);
    kvo_store_be16(body->data + 2, CONMON_MORVESSA_MESSAGE_TYPE_INTERFACE_STATUS);
    kvo_store_be16(body->data + 8, static_cast<uint16_t>(n));
    // Without interfaces the mode is written as 0, whatever the caller passed.
    kvo_store_be16(body->data + 10, n != 0 ? mode : 0);
    for (size_t i = 0; i < n; i++) {
        const conmon_network_t &net = networks->networks[i];
        uint8_t *r = body->data + kRecords + sizeof(IF) * i;
        uint16_t f = 0;
        if (net.is_up) {
            f |= CONMON_MORVESSA_INTERFACE_FLAG_UP;
        }
        if ((net.flags & CONMON_NETWORK_FLAG_STATIC) != 0) {
            f |= CONMON_MORVESSA_INTERFACE_FLAG_STATIC;
        }
        kvo_store_be32(r + offsetof(IF, link_speed), net.link_speed);
        kvo_store_be16(r + offsetof(IF, flags), f);
        std::memcpy(r + offsetof(IF, mac_address), net.mac_address, 6);
        // Addresses are copied bytewise because they are already in network order; a big-endian
        // store like the one for link_speed would swap them on a little-endian host.
        std::memcpy(r + offsetof(IF, ip_address), &net.ip_address, 4);
        std::memcpy(r + offsetof(IF, netmask), &net.netmask, 4);
        std::memcpy(r + offsetof(IF, dns_server), &net.dns_server, 4);
        std::memcpy(r + offsetof(IF, gateway), &net.gateway, 4);
    }
    // This must agree with status2_at, which recomputes the same position from the stored count.
    uint8_t *s2 = body->data + kRecords + sizeof(IF) * n;
    kvo_store_be16(s2, sizeof(IF2));
    // The second records start right after this 8-byte header: for two interfaces, 20 + 56 = 76.
    kvo_store_be16(s2 + 2, static_cast<uint16_t>(20 + sizeof(IF) * n));
    kvo_store_be16(s2 + 4, flags);
    return static_cast<uint16_t>(len);
}

// Adds bits to a primary record and cannot clear any. An index with no record gives a range error,
// a null body a parameter error.
kvo_error_t conmon_morvessa_interface_status_add_interface_flag(conmon_message_body_t *body, uint16_t index,
                                                                uint16_t flag)
{
    const IF *rec = conmon_morvessa_interface_status_interface_at_index(body, index);
    if (rec == nullptr) {
        return body == nullptr ? KVO_ERR_INVALIDPARAMETER : KVO_ERR_RANGE;
    }
    // The lookup returns a const pointer, so the writable address is worked out again from the
    // body.
    uint8_t *p = body->data + kRecords + sizeof(IF) * index + offsetof(IF, flags);
    kvo_store_be16(p, static_cast<uint16_t>(kvo_load_be16(p) | flag));
    return KVO_SUCCESS;
}

// Replaces the reboot flags and the four addresses of one interface, leaving its name offsets
// alone. Addresses are expected in network byte order.
kvo_error_t conmon_morvessa_interface_status_set_reboot_config(conmon_message_body_t *body, uint16_t index,
                                                               uint16_t flags, uint32_t ip_address,
                                                               uint32_t netmask, uint32_t dns_server,
                                                               uint32_t gateway)
{
    size_t off = 0;
    if (body == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // second_at checks just the body bounds, so the count must be tested here, or an index past
    // the table could overwrite bytes behind it.
    if (index >= cb::be16(body, 8) || !second_at(body, index, &off)) {
        return KVO_ERR_RANGE;
    }
    uint8_t *p = body->data + off;
    kvo_store_be16(p, static_cast<uint16_t>(flags | CONMON_MORVESSA_INTERFACE_FLAG_RESERVED));
    std::memcpy(p + offsetof(IF2, reboot_ip_address), &ip_address, 4);
    std::memcpy(p + offsetof(IF2, reboot_netmask), &netmask, 4);
    std::memcpy(p + offsetof(IF2, reboot_dns_server), &dns_server, 4);
    std::memcpy(p + offsetof(IF2, reboot_gateway), &gateway, 4);
    return KVO_SUCCESS;
}

// Stores a name in the message and links it from the second record. The size info must already
// cover the tables built by the init code, since the string is allocated from it.
static kvo_error_t set_domain(conmon_message_body_t *body, conmon_message_size_info_t *size, uint16_t index,
                              const char *name, size_t field, bool reboot)
{
    size_t off = 0;
    if (body == nullptr || size == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (index >= cb::be16(body, 8) || !second_at(body, index, &off)) {
        return KVO_ERR_RANGE;
    }
    // Nothing to store, or a body too old for names, counts as success and leaves the body
    // unchanged.
    if (name == nullptr || cb::version(body) < 0x070B) {
        return KVO_SUCCESS;
    }
    // A reboot name is stored only after set_reboot_config has marked the record; otherwise, or
    // when it exceeds 254 characters, the call succeeds without writing. Scanning 255 characters
    // is enough to detect an overlong name.
    if (reboot && ((cb::be16(body, off) & CONMON_MORVESSA_INTERFACE_FLAG_RESERVED) == 0 ||
                   strnlen(name, kDomainMax + 1) > kDomainMax)) {
        return KVO_SUCCESS;
    }
    conmon_msg_offset_t o{};
    kvo_error_t e = offset_allocate_string(body, size, name, &o);
    if (e == KVO_SUCCESS) {
        // The offset is linked after the allocation succeeds, so a failure keeps the former link.
        // A repeated call allocates a new string and moves the link to it.
        std::memcpy(body->data + off + field, o.be, 2);
    }
    return e;
}

kvo_error_t conmon_morvessa_interface_status_set_domain_name(conmon_message_body_t *body,
                                                             conmon_message_size_info_t *size, uint16_t index,
                                                             const char *name)
{
    return set_domain(body, size, index, name, offsetof(IF2, domain_name_offset), false);
}

kvo_error_t conmon_morvessa_interface_status_set_reboot_domain_name(conmon_message_body_t *body,
                                                                    conmon_message_size_info_t *size,
                                                                    uint16_t index, const char *name)
{
    return set_domain(body, size, index, name, offsetof(IF2, reboot_domain_name_offset), true);
}

} // extern "C"
