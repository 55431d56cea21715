/* The local IPC codec: head accessors, the writers and readers of both sides, and the status and
 * opcode tables. */
#include "conmon_ipc.h"

#include <algorithm>
#include <cstring>

#include "conmon_ipc_io.h"
#include "conmon_ipc_layout.h"
#include "kvo_byteorder.h"

using conmon::ipc::raw_h16;
using conmon::ipc::Reader;
using conmon::ipc::Writer;
namespace L = conmon::ipc::layout;

// The codec reads and writes through byte offsets into data, and its size checks use sizeof
// msg->data. Padding or a resized field in these structs would put those checks out of step with
// the constants, so the build stops here instead.
static_assert(sizeof(conmon_ipc_head_t) == CONMON_IPC_HEAD_SIZE);
static_assert(sizeof(conmon_ipc_message_t) == CONMON_IPC_MAX_MESSAGE_SIZE);

namespace {

constexpr size_t kNet1_0Size = L::network_1_0::kSize;
constexpr size_t kNet1_2Size = L::network_1_2::kSize;
// Offset of the first legacy record. The records follow one another from here, and the addresses
// they refer to come after the last record.
constexpr size_t kLegacyFixed = L::legacy_metering_addresses::kFirst;
constexpr size_t kLegacyRecord = L::legacy_record::kSize;
constexpr size_t kLegacyAddress = L::legacy_record::kAddress;
constexpr size_t kName = L::kName;
constexpr size_t kDnsName = L::kDnsName;

uint16_t reply_version(uint16_t v)
{
    return std::min<uint16_t>(v, CONMON_IPC_VERSION_CURR);
}

// Counts come from datagrams and from callers, and later serve as loop bounds over arrays of
// CONMON_MAX_NETWORKS entries. Each count has to pass through here before it is used as an index
// limit; a count of 65535, for example, comes out as CONMON_MAX_NETWORKS.
uint16_t clamp_networks(uint16_t n)
{
    return std::min<uint16_t>(n, CONMON_MAX_NETWORKS);
}

// Offset of the first subscription record. From 1.1 the records start at a different place,
// because a channel direction is stored along with the count. Writers and readers both go through
// this function and subs_record, so the two sides cannot disagree on where record i lies.
size_t subs_first(uint16_t version)
{
    return version < CONMON_IPC_VERSION_1_1_0 ? L::subscriptions::kFirst1_0 : L::subscriptions::kFirst1_1;
}

// Distance from one subscription record to the next. It changes at 1.1, where records gain the
// port and the address table. The 1.3 connection counts use bytes inside the 1.1 record and do not
// change its size.
size_t subs_record(uint16_t version)
{
    return version < CONMON_IPC_VERSION_1_1_0 ? L::subscription::kSize1_0 : L::subscription::kSize1_1;
}

// A null id writes nothing, so the field keeps what the Writer put there when it was set up. The
// process id sits directly after the device id bytes, and get_instance relies on the same placing.
void put_instance(Writer &w, size_t off, const conmon_instance_id_t *id)
{
    if (id != nullptr) {
        w.bytes(off, id->device_id.data, sizeof id->device_id.data);
        w.h16(off + sizeof id->device_id.data, id->process_id);
    }
}

// Takes the id whole or not at all. If the field does not lie fully inside the datagram the result
// stays zeroed, so a caller never sees a device id without its process id.
void get_instance(Reader &r, size_t off, conmon_instance_id_t *id)
{
    std::memset(id, 0, sizeof *id);
    if (r.has(off, L::kInstanceId)) {
        r.bytes(off, id->device_id.data, sizeof id->device_id.data);
        r.h16(off + sizeof id->device_id.data, &id->process_id);
    }
}

// Writes one record at off in the layout of the given version. Below 1.2 there is no room for the
// flags, gateway and DNS server, so these are dropped without an error. The IPv4 fields are copied
// as raw bytes and keep the byte order they have in conmon_network_t. The caller must have sized
// the datagram for the record.
void put_network(Writer &w, size_t off, uint16_t version, const conmon_network_t &n)
{
    if (version < CONMON_IPC_VERSION_1_2_0) {
        namespace N = L::network_1_0;
        w.h32(off + N::kInterfaceIndex, n.interface_index);
        w.bytes(off + N::kMac, n.mac_address, sizeof n.mac_address);
        w.h16(off + N::kLinkUp, n.is_up ? 1 : 0);
        w.h32(off + N::kLinkSpeed, n.link_speed);
        w.bytes(off + N::kIpAddress, &n.ip_address, 4);
        w.bytes(off + N::kNetmask, &n.netmask, 4);
        return;
    }
    namespace N = L::network_1_2;
    w.h32(off + N::kInterfaceIndex, n.interface_index);
    w.h32(off + N::kFlags, n.flags);
    w.h16(off + N::kLinkUp, n.is_up ? 1 : 0);
    w.bytes(off + N::kMac, n.mac_address, sizeof n.mac_address);
    w.h32(off + N::kLinkSpeed, n.link_speed);
    w.bytes(off + N::kIpAddress, &n.ip_address, 4);
    w.bytes(off + N::kNetmask, &n.netmask, 4);
    w.bytes(off + N::kGateway, &n.gateway, 4);
    w.bytes(off + N::kDnsServer, &n.dns_server, 4);
}

/* A record wholly inside the datagram fills n; any other leaves it zeroed. */
void get_network(Reader &r, size_t off, uint16_t version, conmon_network_t *n)
{
    std::memset(n, 0, sizeof *n);
    // The link state travels as 16 bits, so it is read into a local first and turned into is_up at
    // the end. The early returns below skip that step and leave is_up at the zero set above.
    uint16_t up = 0;
    if (version < CONMON_IPC_VERSION_1_2_0) {
        namespace N = L::network_1_0;
        // The whole record is checked once before any field is taken, so a record cut off by the
        // end of the datagram gives all zeros and not a half-filled network.
        if (!r.has(off, N::kSize)) {
            return;
        }
        r.h32(off + N::kInterfaceIndex, &n->interface_index);
        r.bytes(off + N::kMac, n->mac_address, sizeof n->mac_address);
        r.h16(off + N::kLinkUp, &up);
        r.h32(off + N::kLinkSpeed, &n->link_speed);
        r.bytes(off + N::kIpAddress, &n->ip_address, 4);
        r.bytes(off + N::kNetmask, &n->netmask, 4);
    } else {
        namespace N = L::network_1_2;
        if (!r.has(off, N::kSize)) {
            return;
        }
        r.h32(off + N::kInterfaceIndex, &n->interface_index);
        r.h32(off + N::kFlags, &n->flags);
        r.h16(off + N::kLinkUp, &up);
        r.bytes(off + N::kMac, n->mac_address, sizeof n->mac_address);
        r.h32(off + N::kLinkSpeed, &n->link_speed);
        r.bytes(off + N::kIpAddress, &n->ip_address, 4);
        r.bytes(off + N::kNetmask, &n->netmask, 4);
        r.bytes(off + N::kGateway, &n->gateway, 4);
        r.bytes(off + N::kDnsServer, &n->dns_server, 4);
    }
    // Any nonzero value counts as up, although put_network writes just 0 or 1.
    n->is_up = up != 0;
}

/* Below 1.2: count at `at`, 88-byte records right after it. From 1.2: array info at `at`. */
void get_networks(Reader &r, size_t at, uint16_t version, conmon_networks_t *nets)
{
    std::memset(nets, 0, sizeof *nets);
    if (version < CONMON_IPC_VERSION_1_2_0) {
        // The clamp comes before the loop because the count is the peer's and networks has
        // CONMON_MAX_NETWORKS slots.
        nets->num_networks = clamp_networks(r.h16_or0(at));
        for (uint16_t i = 0; i < nets->num_networks; ++i) {
            // Records follow the 16-bit count without padding: with 88-byte records, record 0 is
            // at `at` + 2 and record 2 at `at` + 178. The writers must therefore place their first
            // old-style record exactly two bytes after the count.
            get_network(r, at + sizeof(uint16_t) + kNet1_0Size * i, version, &nets->networks[i]);
        }
        return;
    }
    uint16_t num = r.h16_or0(at + L::array_info::kNum), rsize = r.h16_or0(at + L::array_info::kRecordSize),
             first = r.h16_or0(at + L::array_info::kFirst);
    // The count is stored before the record size is checked. With unusable records the caller
    // still learns how many networks were announced, but their entries are all zero.
    nets->num_networks = clamp_networks(num);
    // Records shorter than the 1.2 layout cannot be decoded. Longer ones are accepted, since the
    // loop steps by the size the sender states and reads just the leading fields it knows, which
    // leaves room for fields to be added at the end of a record.
    if (rsize < kNet1_2Size) {
        return;
    }
    for (uint16_t i = 0; i < nets->num_networks; ++i) {
        // The offset is worked out in size_t so that it is not cut to 16 bits before get_network
        // checks it. With first = 400 and rsize = 120, record 2 is looked for at 640; if it is not
        // wholly inside the datagram, that entry alone stays zeroed.
        get_network(r, static_cast<size_t>(first) + static_cast<size_t>(rsize) * i, version,
                    &nets->networks[i]);
    }
}

// Writes the address table of a subscription record. All CONMON_MAX_NETWORKS slots are written
// whatever the count says, because the table has a fixed size inside a fixed-size record.
void put_addresses(Writer &w, size_t off, const conmon_endpoint_addresses_t &a)
{
    namespace A = L::addresses;
    w.h16(off + A::kNum, clamp_networks(a.num_networks));
    w.h16(off + A::kMask, a.network_mask);
    for (size_t i = 0; i < CONMON_MAX_NETWORKS; ++i) {
        const size_t entry = off + A::kFirst + A::kEntry * i;
        w.bytes(entry, &a.addresses[i].host, 4);
        w.h16(entry + A::kEntryPort, a.addresses[i].port);
    }
}

// Counterpart of put_addresses. It zeroes the result first and makes no size check of its own;
// conmon_ipc_read_subscription_change has already made sure that the whole record is inside the
// datagram.
void get_addresses(Reader &r, size_t off, conmon_endpoint_addresses_t *a)
{
    std::memset(a, 0, sizeof *a);
    namespace A = L::addresses;
    r.h16(off + A::kNum, &a->num_networks);
    // Clamped straight after reading, so that whoever receives the struct can use num_networks as
    // a bound on addresses.
    a->num_networks = clamp_networks(a->num_networks);
    r.h16(off + A::kMask, &a->network_mask);
    for (size_t i = 0; i < CONMON_MAX_NETWORKS; ++i) {
        const size_t entry = off + A::kFirst + A::kEntry * i;
        r.bytes(entry, &a->addresses[i].host, 4);
        r.h16(entry + A::kEntryPort, &a->addresses[i].port);
    }
}

// Shared body of the subscribe and unsubscribe requests, which differ in the opcode alone. From
// 1.1 a port is stored and the name has its own offset for that layout; below 1.1 the port
// argument is ignored.
kvo_error_t write_subscribe(conmon_ipc_message_t *msg, uint16_t version, uint16_t seqnum, uint16_t opcode,
                            conmon_channel_type_t channel_type, const char *device_name, uint16_t port)
{
    if (msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Stopping at kName - 1 leaves room for the terminator within the name field, so a longer name
    // is cut short and not refused. A null name counts as empty, and the copy below then has
    // length 0.
    size_t name_len = device_name != nullptr ? strnlen(device_name, kName - 1) : 0;
    namespace S = L::subscribe_request;
    size_t name_at = version < CONMON_IPC_VERSION_1_1_0 ? S::kName1_0 : S::kName1_1;
    /* The datagram ends ten bytes past the name's terminator; those bytes are sent as zeros. */
    Writer w(msg, name_at + name_len + S::kTail);
    w.head(version, seqnum, opcode, CONMON_IPC_SC_REQUEST);
    w.h16(S::kChannelType, channel_type);
    if (version >= CONMON_IPC_VERSION_1_1_0) {
        w.h16(S::kPort, port);
    }
    w.bytes(name_at, device_name, name_len);
    return KVO_SUCCESS;
}

// Writes the head and body of the carried message at offset at. The caller has to size the
// datagram for both and check body_size against CONMON_MESSAGE_MAX_BODY_SIZE beforehand, because
// nothing is checked here.
kvo_error_t write_carried(Writer &w, size_t at, uint16_t message_class, const conmon_vendor_id_t *vendor_id,
                          const void *body, uint16_t body_size)
{
    // The carried message has its own head with big-endian fields, unlike the sequence number of
    // the surrounding IPC head, which is copied in host order. conmon_ipc_read_carried_message
    // loads the size with kvo_load_be16 to match.
    w.be16(at + L::carried::kClass, message_class);
    // The stored size covers the carried head as well as the body, so a message without a body has
    // size CONMON_MESSAGE_HEAD_SIZE, not 0. The sum is cast to 16 bits, which is why callers must
    // limit body_size first.
    w.be16(at + L::carried::kSize, static_cast<uint16_t>(body_size + CONMON_MESSAGE_HEAD_SIZE));
    if (vendor_id != nullptr) {
        w.bytes(at + L::carried::kVendorId, vendor_id->data, sizeof vendor_id->data);
    }
    if (body_size != 0) {
        w.bytes(at + CONMON_MESSAGE_HEAD_SIZE, body, body_size);
    }
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

// Pairs each status code with its text. The entry with a null name ends the table, so new codes
// have to go above it.
const conmon_uint16_map_t CONMON_IPC_STATUS_MAP[] = {
    {CONMON_IPC_SC_REQUEST, "Request"},
    {CONMON_IPC_SC_RESPONSE, "Response"},
    {CONMON_IPC_SC_EVENT, "Event"},
    {CONMON_IPC_SC_ERR_VERSION, "Invalid version"},
    {CONMON_IPC_SC_ERR_SIZE, "Invalid size"},
    {CONMON_IPC_SC_ERR_OPCODE, "Invalid opcode"},
    {CONMON_IPC_SC_ERR_STATUS, "Invalid status"},
    {CONMON_IPC_SC_ERR_DATA, "Invalid data"},
    {CONMON_IPC_SC_ERR_INTERNAL, "Internal error"},
    {CONMON_IPC_SC_ERR_NOTSUPPORTED, "Not Supported"},
    {CONMON_IPC_SC_ERR_TIMEDOUT, "Timeout"},
    {CONMON_IPC_SC_ERR_STATE, "Invalid State"},
    {CONMON_IPC_SC_ERR_NOBUFS, "No Buffers"},
    {CONMON_IPC_SC_ERR_NOTFOUND, "Not Found"},
    {0, nullptr},
};

// Opcode names in the same form as the status table, also ended by a null name. A lookup should
// stop on the null name and not on a zero code.
const conmon_uint16_map_t CONMON_IPC_OPCODE_MAP[] = {
    {CONMON_IPC_OP_NULL, "NULL"},
    {CONMON_IPC_OP_CONNECT, "Connect"},
    {CONMON_IPC_OP_DISCONNECT, "Disconnect"},
    {CONMON_IPC_OP_SET_TARVO_DEVICE_NAME, "Set Tarvo Device Name"},
    {CONMON_IPC_OP_SET_REMOTE_CONTROL_ALLOWED, "SET_REMOTE_CONTROL_ALLOWED"},
    {CONMON_IPC_OP_REGISTER, "Register"},
    {CONMON_IPC_OP_DEREGISTER, "Deregister"},
    {CONMON_IPC_OP_SUBSCRIBE, "Subscribe"},
    {CONMON_IPC_OP_UNSUBSCRIBE, "Unsubscribe"},
    {CONMON_IPC_OP_ENABLE_TX_METERING, "Enable Tx Metering"},
    {CONMON_IPC_OP_DISABLE_TX_METERING, "Disable Tx Metering"},
    {CONMON_IPC_OP_SEND_MESSAGE, "Send Message"},
    {CONMON_IPC_OP_NETWORKS_CHANGED, "Networks Changed"},
    {CONMON_IPC_OP_TARVO_DEVICE_NAME_CHANGED, "Tarvo Device Name Changed"},
    {CONMON_IPC_OP_DNS_DOMAIN_NAME_CHANGED, "DNS_DOMAIN_NAME_CHANGED"},
    {CONMON_IPC_OP_CHANNEL_MESSAGE, "Channel Message"},
    {CONMON_IPC_OP_NAMED_CHANNEL_MESSAGE, "Named Channel Message"},
    {CONMON_IPC_OP_LEGACY_METERING_ADDRESSES, "Legacy Metering Addresses"},
    {CONMON_IPC_OP_SUBSCRIPTIONS_CHANGED, "Subscriptions Changed"},
    {0, nullptr},
};

// Like the other head accessors, this reads straight from the buffer with no null or length check.
// The caller must pass a message whose head has been filled in, either by a writer or by a
// received datagram of at least head size.
conmon_ipc_version_t conmon_ipc_message_get_version(const conmon_ipc_message_t *msg)
{
    return raw_h16(msg->data + L::head::kVersion);
}

conmon_ipc_size_t conmon_ipc_message_get_size(const conmon_ipc_message_t *msg)
{
    return raw_h16(msg->data + L::head::kSize);
}

conmon_ipc_seqnum_t conmon_ipc_message_get_seqnum(const conmon_ipc_message_t *msg)
{
    return raw_h16(msg->data + L::head::kSeqnum);
}

conmon_ipc_opcode_t conmon_ipc_message_get_opcode(const conmon_ipc_message_t *msg)
{
    return raw_h16(msg->data + L::head::kOpcode);
}

// Returns the status code and the flags in one 16-bit value. Mask it with
// CONMON_IPC_STATUS_CODE_MASK or CONMON_IPC_STATUS_FLAGS_MASK before comparing it with a single
// status.
uint16_t conmon_ipc_message_get_status_and_flags(const conmon_ipc_message_t *msg)
{
    return raw_h16(msg->data + L::head::kStatus);
}

// Renumbers a datagram in place without rebuilding it. memcpy is used because data is addressed as
// bytes and the field needs no particular alignment that way.
void conmon_ipc_message_set_seqnum(conmon_ipc_message_t *msg, conmon_ipc_seqnum_t seqnum)
{
    std::memcpy(msg->data + L::head::kSeqnum, &seqnum, sizeof seqnum);
}

// Replaces the flag bits and keeps the status code already stored, so the head must be written
// first. Bits of flags outside the flags mask are dropped and cannot change the code.
void conmon_ipc_message_set_status_flags(conmon_ipc_message_t *msg, uint16_t flags)
{
    uint16_t v =
        static_cast<uint16_t>((conmon_ipc_message_get_status_and_flags(msg) & CONMON_IPC_STATUS_CODE_MASK) |
                              (flags & CONMON_IPC_STATUS_FLAGS_MASK));
    std::memcpy(msg->data + L::head::kStatus, &v, sizeof v);
}

// Builds a datagram that is just a head, for opcodes that need no body. The version is written as
// given, without the cap that replies and events apply.
kvo_error_t conmon_ipc_write_head(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                  conmon_ipc_seqnum_t seqnum, conmon_ipc_opcode_t opcode,
                                  uint16_t status_and_flags)
{
    if (msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    Writer w(msg, CONMON_IPC_HEAD_SIZE);
    w.head(version, seqnum, opcode, status_and_flags);
    return KVO_SUCCESS;
}

// Below 1.4 the datagram ends with the name, so its length depends on it: "abc" gives kMinSize +
// 3. From 1.4 the keepalive has a fixed place, so the datagram has one fixed size whatever the
// name, and the keepalive argument is ignored for older versions.
kvo_error_t conmon_ipc_write_connect_request(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                             conmon_ipc_seqnum_t seqnum, const char *name,
                                             uint16_t keepalive_timeout_secs)
{
    if (msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // A name that is too long is cut to kName - 1 characters, which leaves space for its
    // terminator.
    size_t name_len = name != nullptr ? strnlen(name, kName - 1) : 0;
    namespace C = L::connect_request;
    bool keepalive = version >= CONMON_IPC_VERSION_1_4_0;
    Writer w(msg, keepalive ? C::kSize1_4 : C::kMinSize + name_len);
    w.head(version, seqnum, CONMON_IPC_OP_CONNECT, CONMON_IPC_SC_REQUEST);
    w.bytes(C::kName, name, name_len);
    if (keepalive) {
        w.h16(C::kKeepalive, keepalive_timeout_secs);
    }
    return KVO_SUCCESS;
}

kvo_error_t conmon_ipc_write_connect_response(conmon_ipc_message_t *resp, const conmon_ipc_message_t *req,
                                              uint16_t server_flags, const tarvo_version_t *server_version,
                                              uint32_t server_version_build, const char *tarvo_device_name,
                                              const char *dns_domain_name,
                                              const conmon_instance_id_t *instance_id,
                                              const conmon_networks_t *networks)
{
    if (resp == nullptr || req == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The reply takes its version and sequence number from the request, so the client can decode
    // it and match it. Both are copied out before the Writer touches resp, and req is not read
    // after that.
    uint16_t version = reply_version(conmon_ipc_message_get_version(req));
    uint16_t seqnum = conmon_ipc_message_get_seqnum(req);
    uint16_t n = networks != nullptr ? clamp_networks(networks->num_networks) : 0;
    namespace C = L::connect_response;
    if (version < CONMON_IPC_VERSION_1_2_0) {
        // The old layout has no place for the server flags, server version or DNS domain name, so
        // those arguments have no effect here. The count is followed directly by the records, and
        // get_networks expects them two bytes after it, so kFixed1_0 must stay equal to
        // kNumNetworks1_0 + 2.
        Writer w(resp, C::kFixed1_0 + kNet1_0Size * n);
        w.head(version, seqnum, CONMON_IPC_OP_CONNECT, CONMON_IPC_SC_RESPONSE);
        w.name(C::kDeviceName, kName, tarvo_device_name);
        put_instance(w, C::kInstanceId1_0, instance_id);
        w.h16(C::kNumNetworks1_0, n);
        for (uint16_t i = 0; i < n; ++i) {
            put_network(w, C::kFixed1_0 + kNet1_0Size * i, version, networks->networks[i]);
        }
        return KVO_SUCCESS;
    }
    Writer w(resp, C::kFixed1_2 + kNet1_2Size * n);
    w.head(version, seqnum, CONMON_IPC_OP_CONNECT, CONMON_IPC_SC_RESPONSE);
    w.h16(C::kServerFlags, server_flags);
    w.name(C::kDeviceName, kName, tarvo_device_name);
    w.name(C::kDnsDomainName, kDnsName, dns_domain_name);
    put_instance(w, C::kInstanceId1_2, instance_id);
    // The array info tells the reader how many records there are, how long each is and where the
    // first begins. These three values must agree with the offsets used in the loop at the end, or
    // get_networks will look in the wrong place.
    w.h16(C::kNetworks + L::array_info::kNum, n);
    w.h16(C::kNetworks + L::array_info::kRecordSize, kNet1_2Size);
    w.h16(C::kNetworks + L::array_info::kFirst, C::kFixed1_2);
    // The version fields are filled for clients from 1.2 on, but
    // conmon_ipc_read_connect_response_data takes them from 1.4 up and leaves them zero below
    // that.
    if (server_version != nullptr) {
        w.u8(C::kVersionMajor, server_version->major);
        w.u8(C::kVersionMinor, server_version->minor);
        w.h16(C::kVersionBugfix, server_version->bugfix);
    }
    w.h32(C::kVersionBuild, server_version_build);
    for (uint16_t i = 0; i < n; ++i) {
        put_network(w, C::kFixed1_2 + kNet1_2Size * i, version, networks->networks[i]);
    }
    return KVO_SUCCESS;
}

// Builds the event in the layout of the version passed in, capped by reply_version. A null
// networks is sent as a count of 0 with no records, not treated as an error.
kvo_error_t conmon_ipc_write_networks_changed(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                              conmon_ipc_seqnum_t seqnum, const conmon_networks_t *networks)
{
    if (msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    version = reply_version(version);
    uint16_t n = networks != nullptr ? clamp_networks(networks->num_networks) : 0;
    namespace N = L::networks_changed;
    bool old = version < CONMON_IPC_VERSION_1_2_0;
    // Offset and record size are chosen together, and both the datagram size and the loop below
    // use them. With n = 2 the records lie at first and first + rsize, and the datagram ends at
    // first + 2 * rsize.
    size_t first = old ? N::kFirst1_0 : N::kFirst1_2;
    size_t rsize = old ? kNet1_0Size : kNet1_2Size;
    Writer w(msg, first + rsize * n);
    w.head(version, seqnum, CONMON_IPC_OP_NETWORKS_CHANGED, CONMON_IPC_SC_EVENT);
    static_assert(N::kNum1_0 == N::kNetworks1_2 + L::array_info::kNum, "the count is at the same place");
    // The assertion above allows this one store to serve both layouts. The record size and first
    // offset exist in the newer form alone and are added below.
    w.h16(N::kNum1_0, n);
    if (!old) {
        w.h16(N::kNetworks1_2 + L::array_info::kRecordSize, static_cast<uint16_t>(rsize));
        w.h16(N::kNetworks1_2 + L::array_info::kFirst, static_cast<uint16_t>(first));
    }
    for (uint16_t i = 0; i < n; ++i) {
        put_network(w, first + rsize * i, version, networks->networks[i]);
    }
    return KVO_SUCCESS;
}

// One layout serves both registering and deregistering; any nonzero registering selects
// CONMON_IPC_OP_REGISTER. The port is sent from 1.1 on and is ignored for older versions.
kvo_error_t conmon_ipc_write_register_messages_request(
    conmon_ipc_message_t *msg, conmon_ipc_version_t version, conmon_ipc_seqnum_t seqnum, int registering,
    conmon_channel_type_t channel_type, conmon_channel_direction_t channel_direction, uint16_t port)
{
    if (msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    namespace G = L::register_messages;
    bool with_port = version >= CONMON_IPC_VERSION_1_1_0;
    Writer w(msg, with_port ? G::kSize1_1 : G::kSize1_0);
    w.head(version, seqnum, registering ? CONMON_IPC_OP_REGISTER : CONMON_IPC_OP_DEREGISTER,
           CONMON_IPC_SC_REQUEST);
    w.h16(G::kChannelType, channel_type);
    w.h16(G::kDirection, channel_direction);
    if (with_port) {
        w.h16(G::kPort, port);
    }
    return KVO_SUCCESS;
}

kvo_error_t conmon_ipc_write_register_messages_response(conmon_ipc_message_t *resp,
                                                        const conmon_ipc_message_t *req)
{
    // The request fields are still being read while the response is written, so the two must be
    // separate buffers.
    if (resp == nullptr || req == nullptr || resp == req) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    Reader r(req);
    uint16_t version = reply_version(r.version());
    namespace G = L::register_messages;
    bool with_port = version >= CONMON_IPC_VERSION_1_1_0;
    Writer w(resp, with_port ? G::kSize1_1 : G::kSize1_0);
    // Echoes the request's own opcode, so the same function answers a register and a deregister.
    // The channel type, direction and port are copied back as well.
    w.head(version, conmon_ipc_message_get_seqnum(req), conmon_ipc_message_get_opcode(req),
           CONMON_IPC_SC_RESPONSE);
    w.h16(G::kChannelType, r.h16_or0(G::kChannelType));
    w.h16(G::kDirection, r.h16_or0(G::kDirection));
    if (with_port) {
        w.h16(G::kPort, r.h16_or0(G::kPort));
    }
    return KVO_SUCCESS;
}

kvo_error_t conmon_ipc_write_subscribe_request(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                               conmon_ipc_seqnum_t seqnum, conmon_channel_type_t channel_type,
                                               const char *device_name, uint16_t port)
{
    return write_subscribe(msg, version, seqnum, CONMON_IPC_OP_SUBSCRIBE, channel_type, device_name, port);
}

kvo_error_t conmon_ipc_write_unsubscribe_request(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                                 conmon_ipc_seqnum_t seqnum,
                                                 conmon_channel_type_t channel_type, const char *device_name,
                                                 uint16_t port)
{
    return write_subscribe(msg, version, seqnum, CONMON_IPC_OP_UNSUBSCRIBE, channel_type, device_name, port);
}

// Fills record index of a datagram whose head is already written: the version stored there decides
// the offset, the record size and the fields. It does not touch the record count, so the caller
// must have stored a count that covers index.
kvo_error_t conmon_ipc_write_subscription(conmon_ipc_message_t *msg, uint16_t index,
                                          const conmon_client_subscription_t *subscription)
{
    if (msg == nullptr || subscription == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    uint16_t version = conmon_ipc_message_get_version(msg);
    size_t rsize = subs_record(version);
    size_t at = subs_first(version) + rsize * index;
    // The record must end inside the buffer. For index 2 that means subs_first + 3 * rsize may be
    // at most sizeof msg->data.
    if (at + rsize > sizeof msg->data) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    /* The record is zeroed and filled in place; the datagram's head and size are the caller's. */
    Writer w(msg, rsize, at);
    namespace S = L::subscription;
    const conmon_client_subscription_t &s = *subscription;
    // Collects which optional parts were really written. It is stored last, once that is known,
    // and the reader takes the optional parts only when their bits are set.
    uint16_t flags = 0;
    w.h16(S::kChannelType, s.channel_type);
    w.name(S::kDeviceName, kName, s.device_name);
    if (s.flags & CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_INSTANCE_ID) {
        flags |= CONMON_IPC_SUBSCRIPTION_FLAG_INSTANCE_ID;
        put_instance(w, S::kInstanceId, &s.instance_id);
    }
    w.h16(S::kStatus, s.status);
    // Below 1.1 the record ends before these fields, so writing them would run into the next
    // record. An address table offered by the caller is then left out, and its flag bit stays
    // clear.
    if (version >= CONMON_IPC_VERSION_1_1_0) {
        w.h16(S::kPort, s.port);
        if (version >= CONMON_IPC_VERSION_1_3_0) {
            // Each connection count travels as a single byte. Versions 1.1 and 1.2 do not get
            // them, and their reader does not mark them as present.
            w.u8(S::kAvailable, static_cast<uint8_t>(s.connections_available));
            w.u8(S::kActive, static_cast<uint8_t>(s.connections_active));
        }
        if (s.flags & CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_ADDRESSES) {
            flags |= CONMON_IPC_SUBSCRIPTION_FLAG_ADDRESSES;
            put_addresses(w, S::kAddresses, s.addresses);
        }
    }
    w.h16(S::kFlags, flags);
    return KVO_SUCCESS;
}

// Answers a subscribe request with a list of exactly one record, in the same layout as a
// subscriptions-changed event. Both can therefore be read with
// conmon_ipc_read_subscription_change.
kvo_error_t conmon_ipc_write_subscribe_response(conmon_ipc_message_t *resp, const conmon_ipc_message_t *req,
                                                const conmon_client_subscription_t *subscription)
{
    if (resp == nullptr || req == nullptr || subscription == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    uint16_t version = reply_version(conmon_ipc_message_get_version(req));
    uint16_t seqnum = conmon_ipc_message_get_seqnum(req);
    {
        // The head with its version has to be in place before conmon_ipc_write_subscription runs,
        // since that function reads the version back from resp. The block also ends this Writer
        // before the next one is set up on the same datagram.
        Writer w(resp, subs_first(version) + subs_record(version));
        w.head(version, seqnum, CONMON_IPC_OP_SUBSCRIBE, CONMON_IPC_SC_RESPONSE);
        w.h16(L::subscriptions::kNum, 1);
        if (version >= CONMON_IPC_VERSION_1_1_0) {
            w.h16(L::subscriptions::kDirection, CONMON_CHANNEL_DIRECTION_RX);
        }
    }
    return conmon_ipc_write_subscription(resp, 0, subscription);
}

// Sends num_changes records taken from an array of pointers. An empty list is valid and gives a
// datagram with no records; changes may be null only in that case.
kvo_error_t conmon_ipc_write_subscriptions_changed(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                                   conmon_ipc_seqnum_t seqnum,
                                                   conmon_channel_direction_t channel_direction,
                                                   uint16_t num_changes,
                                                   const conmon_client_subscription_t *const *changes)
{
    if (msg == nullptr || (num_changes != 0 && changes == nullptr)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    version = reply_version(version);
    size_t size = subs_first(version) + subs_record(version) * num_changes;
    if (size > sizeof msg->data) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // All pointers are checked before the first byte is written, so a refused call leaves msg as
    // it was.
    for (uint16_t i = 0; i < num_changes; ++i) {
        if (changes[i] == nullptr) {
            return KVO_ERR_INVALIDPARAMETER;
        }
    }
    {
        Writer w(msg, size);
        w.head(version, seqnum, CONMON_IPC_OP_SUBSCRIPTIONS_CHANGED, CONMON_IPC_SC_EVENT);
        w.h16(L::subscriptions::kNum, num_changes);
        if (version >= CONMON_IPC_VERSION_1_1_0) {
            w.h16(L::subscriptions::kDirection, channel_direction);
        }
    }
    for (uint16_t i = 0; i < num_changes; ++i) {
        // The result can be ignored: msg and each changes[i] were checked above, and the size
        // check already covers every index up to num_changes - 1 for the version just written to
        // the head.
        conmon_ipc_write_subscription(msg, i, changes[i]);
    }
    return KVO_SUCCESS;
}

// Wraps a message for sending on a channel. Control messages carry a timeout and a device name
// ahead of the message, so it starts at a different offset; for other channel types server_timeout
// and device_name are ignored.
kvo_error_t conmon_ipc_write_send_message(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                          conmon_ipc_seqnum_t seqnum, conmon_channel_type_t channel_type,
                                          const kvo_utime_t *server_timeout, const char *device_name,
                                          uint16_t message_class, const conmon_vendor_id_t *vendor_id,
                                          const void *body, uint16_t body_size)
{
    if (msg == nullptr || body_size > CONMON_MESSAGE_MAX_BODY_SIZE || (body_size != 0 && body == nullptr)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    namespace S = L::send_message;
    // The channel type alone decides where the carried message starts, and
    // conmon_ipc_read_carried_message makes the same choice from the stored type. A change to this
    // rule has to be made in both places.
    size_t at = channel_type == CONMON_CHANNEL_TYPE_CONTROL ? S::kControlCarried : S::kCarried;
    Writer w(msg, at + CONMON_MESSAGE_HEAD_SIZE + body_size);
    w.head(version, seqnum, CONMON_IPC_OP_SEND_MESSAGE, CONMON_IPC_SC_REQUEST);
    w.h16(S::kChannelType, channel_type);
    if (channel_type == CONMON_CHANNEL_TYPE_CONTROL) {
        if (server_timeout != nullptr) {
            // Seconds and microseconds are each reduced to 32 bits. Without a timeout the two
            // fields are simply not filled in.
            w.h32(S::kTimeoutSeconds, static_cast<uint32_t>(server_timeout->tv_sec));
            w.h32(S::kTimeoutMicroseconds, static_cast<uint32_t>(server_timeout->tv_usec));
        }
        w.name(S::kDeviceName, kName, device_name);
    }
    return write_carried(w, at, message_class, vendor_id, body, body_size);
}

// Variant of the send request with a flags byte. It has no fields for a device name or timeout, so
// control messages are refused with KVO_ERR_INVALIDDATA and have to go through
// conmon_ipc_write_send_message.
kvo_error_t conmon_ipc_write_send_monitoring_message_with_flags(
    conmon_ipc_message_t *msg, conmon_ipc_version_t version, conmon_ipc_seqnum_t seqnum,
    conmon_channel_type_t channel_type, uint16_t message_class, const conmon_vendor_id_t *vendor_id,
    const void *body, uint16_t body_size, kvo_bool_t zdm_ack)
{
    if (msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (channel_type == CONMON_CHANNEL_TYPE_CONTROL) {
        return KVO_ERR_INVALIDDATA;
    }
    if (body_size > CONMON_MESSAGE_MAX_BODY_SIZE || (body_size != 0 && body == nullptr)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    namespace M = L::send_monitoring_message;
    Writer w(msg, M::kCarried + CONMON_MESSAGE_HEAD_SIZE + body_size);
    w.head(version, seqnum, CONMON_IPC_OP_SEND_MONITORING_MESSAGE_FLAGS, CONMON_IPC_SC_REQUEST);
    w.h16(M::kChannelType, channel_type);
    // Any nonzero zdm_ack sets the one flag bit; its actual value is not sent.
    w.u8(M::kFlags, zdm_ack ? CONMON_IPC_MESSAGE_FLAG__ZDM_ACK : 0);
    return write_carried(w, M::kCarried, message_class, vendor_id, body, body_size);
}

// The opcode itself says on or off, so a bare head is enough. The null check on msg is left to
// conmon_ipc_write_head.
kvo_error_t conmon_ipc_write_set_tx_metering_enabled_request(conmon_ipc_message_t *msg,
                                                             conmon_ipc_version_t version,
                                                             conmon_ipc_seqnum_t seqnum, kvo_bool_t enabled)
{
    return conmon_ipc_write_head(
        msg, version, seqnum, enabled ? CONMON_IPC_OP_ENABLE_TX_METERING : CONMON_IPC_OP_DISABLE_TX_METERING,
        CONMON_IPC_SC_REQUEST);
}

// The datagram has the same size for every name, since the name field is always sent at its full
// length.
kvo_error_t conmon_ipc_write_set_tarvo_device_name(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                                   conmon_ipc_seqnum_t seqnum, const char *name)
{
    if (msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    Writer w(msg, L::device_name::kSize);
    w.head(version, seqnum, CONMON_IPC_OP_SET_TARVO_DEVICE_NAME, CONMON_IPC_SC_REQUEST);
    w.name(L::device_name::kName, kName, name);
    return KVO_SUCCESS;
}

kvo_error_t conmon_ipc_write_set_remote_control_allowed(conmon_ipc_message_t *msg,
                                                        conmon_ipc_version_t version,
                                                        conmon_ipc_seqnum_t seqnum, kvo_bool_t allowed)
{
    if (msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    Writer w(msg, L::remote_control_allowed::kSize);
    w.head(version, seqnum, CONMON_IPC_OP_SET_REMOTE_CONTROL_ALLOWED, CONMON_IPC_SC_REQUEST);
    // The permission is sent as 16 bits holding 0 or 1, whatever nonzero value allowed has.
    w.h16(L::remote_control_allowed::kAllowed, allowed ? 1 : 0);
    return KVO_SUCCESS;
}

// Lays the datagram out in three parts: the fixed fields, one record per subscription, then all
// addresses in one run. Each record holds the offset of its own addresses. The layout is the same
// for every version; only the version in the head varies.
kvo_error_t conmon_ipc_legacy_write_metering_addresses(conmon_ipc_message_t *msg,
                                                       conmon_ipc_version_t version,
                                                       conmon_ipc_seqnum_t seqnum,
                                                       conmon_channel_direction_t channel_direction,
                                                       uint16_t num_subscriptions,
                                                       const conmon_subscription_info_t *subscription_infos)
{
    if (msg == nullptr || (num_subscriptions != 0 && subscription_infos == nullptr)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The addresses are counted first, because their total decides the datagram size and is also
    // stored in the fixed fields. The same clamp is used here and in the writing loop, so the two
    // passes agree.
    size_t total = 0;
    for (uint16_t i = 0; i < num_subscriptions; ++i) {
        total += clamp_networks(subscription_infos[i].addresses.num_networks);
    }
    size_t records_end = kLegacyFixed + kLegacyRecord * num_subscriptions;
    size_t size = records_end + kLegacyAddress * total;
    if (size > sizeof msg->data) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    Writer w(msg, size);
    namespace G = L::legacy_metering_addresses;
    namespace R = L::legacy_record;
    w.head(reply_version(version), seqnum, CONMON_IPC_OP_LEGACY_METERING_ADDRESSES, CONMON_IPC_SC_EVENT);
    w.h16(G::kChannelType, CONMON_CHANNEL_TYPE_METERING);
    w.h16(G::kDirection, channel_direction);
    w.h16(G::kNumSubscriptions, num_subscriptions);
    w.h16(G::kNumAddresses, static_cast<uint16_t>(total));
    size_t written = 0;
    for (uint16_t i = 0; i < num_subscriptions; ++i) {
        const conmon_subscription_info_t &info = subscription_infos[i];
        uint16_t n = clamp_networks(info.addresses.num_networks);
        size_t rec = kLegacyFixed + kLegacyRecord * i;
        // Addresses of earlier subscriptions come first. With two subscriptions of 1 and 3
        // networks and 8-byte addresses, the first list starts at records_end, the second at
        // records_end + 8, and the datagram ends at records_end + 32.
        size_t first = records_end + kLegacyAddress * written;
        put_instance(w, rec + R::kInstanceId, &info.instance_id);
        w.h16(rec + R::kNumAddresses, n);
        w.h16(rec + R::kAddressesOffset, static_cast<uint16_t>(first));
        for (uint16_t k = 0; k < n; ++k) {
            w.bytes(first + kLegacyAddress * k, &info.addresses.addresses[k].host, 4);
            w.h16(first + kLegacyAddress * k + R::kAddressPort, info.addresses.addresses[k].port);
        }
        // Advances past this subscription's addresses so that the next record's offset starts
        // right behind them.
        written += n;
    }
    return KVO_SUCCESS;
}

// Hands back a pointer into msg, not a copy, so the name is valid only as long as the message
// buffer is kept unchanged. The keepalive output is set even when the name cannot be read, and is
// 0 for clients below 1.4.
kvo_error_t conmon_ipc_read_connect_request(const conmon_ipc_message_t *msg, const char **name,
                                            uint16_t *keepalive_timeout_secs)
{
    if (msg == nullptr || name == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    Reader r(msg);
    *name = r.name_in(L::connect_request::kName, kName);
    if (keepalive_timeout_secs != nullptr) {
        *keepalive_timeout_secs =
            r.version() >= CONMON_IPC_VERSION_1_4_0 ? r.h16_or0(L::connect_request::kKeepalive) : 0;
    }
    return *name != nullptr ? KVO_SUCCESS : KVO_ERR_INVALIDDATA;
}

// Unpacks the response into separate outputs, each of which may be null. The decoding is done by
// conmon_ipc_read_connect_response_data.
kvo_error_t conmon_ipc_read_connect_response(const conmon_ipc_message_t *msg, uint16_t *server_flags,
                                             tarvo_version_t *server_version, uint32_t *server_version_build,
                                             char *tarvo_device_name, char *dns_domain_name,
                                             conmon_instance_id_t *instance_id, conmon_networks_t *networks)
{
    conmon_ipc_connect_response_data_t d;
    kvo_error_t e = conmon_ipc_read_connect_response_data(msg, &d);
    // The outputs are filled even when e is an error. That is well defined because d is zeroed
    // before anything in it can fail, so a failed read hands out zeros.
    if (server_flags != nullptr) {
        *server_flags = d.server_flags;
    }
    if (server_version != nullptr) {
        *server_version = d.server_version;
    }
    if (server_version_build != nullptr) {
        *server_version_build = d.server_version_build;
    }
    if (tarvo_device_name != nullptr) {
        // The whole array is copied, not just the text up to the terminator, so the caller's
        // buffer must be at least as large as the matching field in
        // conmon_ipc_connect_response_data_t. The same holds for the domain name below.
        std::memcpy(tarvo_device_name, d.tarvo_device_name, sizeof d.tarvo_device_name);
    }
    if (dns_domain_name != nullptr) {
        std::memcpy(dns_domain_name, d.dns_domain_name, sizeof d.dns_domain_name);
    }
    if (instance_id != nullptr) {
        *instance_id = d.instance_id;
    }
    if (networks != nullptr) {
        *networks = d.networks;
    }
    return e;
}

kvo_error_t conmon_ipc_read_connect_response_data(const conmon_ipc_message_t *msg,
                                                  conmon_ipc_connect_response_data_t *data)
{
    if (data == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Cleared before msg is checked, so data is defined on every later return, and fields that an
    // older version lacks read as zero.
    std::memset(data, 0, sizeof *data);
    if (msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    Reader r(msg);
    uint16_t version = r.version();
    namespace C = L::connect_response;
    bool old = version < CONMON_IPC_VERSION_1_2_0;
    // Only the fixed part has to be complete. The network records behind it are checked one by one
    // in get_networks, so a response with missing records still succeeds with those entries
    // zeroed.
    if (!r.has(0, old ? C::kFixed1_0 : C::kFixed1_2)) {
        return KVO_ERR_INVALIDDATA;
    }
    r.copy_name(C::kDeviceName, kName, data->tarvo_device_name, sizeof data->tarvo_device_name);
    if (old) {
        get_instance(r, C::kInstanceId1_0, &data->instance_id);
        get_networks(r, C::kNumNetworks1_0, version, &data->networks);
        return KVO_SUCCESS;
    }
    data->server_flags = r.h16_or0(C::kServerFlags);
    r.copy_name(C::kDnsDomainName, kDnsName, data->dns_domain_name, sizeof data->dns_domain_name);
    get_instance(r, C::kInstanceId1_2, &data->instance_id);
    // Below 1.4 the version and build outputs stay at zero, which a caller should take as not
    // reported.
    if (version >= CONMON_IPC_VERSION_1_4_0) {
        r.u8(C::kVersionMajor, &data->server_version.major);
        r.u8(C::kVersionMinor, &data->server_version.minor);
        r.h16(C::kVersionBugfix, &data->server_version.bugfix);
        r.h32(C::kVersionBuild, &data->server_version_build);
    }
    get_networks(r, C::kNetworks, version, &data->networks);
    return KVO_SUCCESS;
}

// Success here does not mean that every record arrived: get_networks leaves a record that is not
// wholly inside the datagram zeroed, while num_networks still holds the announced count, clamped.
kvo_error_t conmon_ipc_read_networks_changed(const conmon_ipc_message_t *msg, conmon_networks_t *networks)
{
    if (networks == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    std::memset(networks, 0, sizeof *networks);
    if (msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    Reader r(msg);
    static_assert(L::networks_changed::kNum1_0 == L::networks_changed::kNetworks1_2);
    // One offset works for both layouts because the count and the array info start at the same
    // place, as the assertion checks; get_networks then picks the form by version.
    get_networks(r, L::networks_changed::kNum1_0, r.version(), networks);
    return KVO_SUCCESS;
}

// Reads register and deregister datagrams alike, since both share one layout; the caller tells
// them apart by opcode. Each output may be null.
kvo_error_t conmon_ipc_read_register(const conmon_ipc_message_t *msg, conmon_channel_type_t *channel_type,
                                     conmon_channel_direction_t *channel_direction, uint16_t *port)
{
    if (msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    Reader r(msg);
    namespace G = L::register_messages;
    bool with_port = r.version() >= CONMON_IPC_VERSION_1_1_0;
    // Checked up front but reported at the end, so the outputs are set even when the datagram is
    // too short. Callers must look at the result before trusting them.
    bool whole = r.has(0, with_port ? G::kSize1_1 : G::kSize1_0);
    if (channel_type != nullptr) {
        *channel_type = r.h16_or0(G::kChannelType);
    }
    if (channel_direction != nullptr) {
        *channel_direction = r.h16_or0(G::kDirection);
    }
    if (port != nullptr) {
        *port = with_port ? r.h16_or0(G::kPort) : 0;
    }
    return whole ? KVO_SUCCESS : KVO_ERR_INVALIDDATA;
}

// Serves subscribe and unsubscribe requests. The device_name in the result points into msg, so the
// id must not outlive the message buffer. The port is 0 for clients below 1.1, which do not send
// one.
kvo_error_t conmon_ipc_read_subscribe_request(const conmon_ipc_message_t *msg,
                                              conmon_client_rx_subscription_id_t *rx_subscription_id)
{
    if (rx_subscription_id == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    std::memset(rx_subscription_id, 0, sizeof *rx_subscription_id);
    if (msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    Reader r(msg);
    namespace S = L::subscribe_request;
    bool v11 = r.version() >= CONMON_IPC_VERSION_1_1_0;
    rx_subscription_id->channel_type = r.h16_or0(S::kChannelType);
    rx_subscription_id->port = v11 ? r.h16_or0(S::kPort) : 0;
    rx_subscription_id->device_name = r.name_in(v11 ? S::kName1_1 : S::kName1_0, kName);
    return rx_subscription_id->device_name != nullptr ? KVO_SUCCESS : KVO_ERR_INVALIDDATA;
}

// Reads the list header; the records are then fetched one at a time with
// conmon_ipc_read_subscription_change. Datagrams below 1.1 carry no direction, and RX is reported
// for them.
kvo_error_t conmon_ipc_read_subscription_changes(const conmon_ipc_message_t *msg,
                                                 conmon_channel_direction_t *channel_direction,
                                                 uint16_t *num_subscriptions)
{
    if (msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    Reader r(msg);
    namespace S = L::subscriptions;
    bool v11 = r.version() >= CONMON_IPC_VERSION_1_1_0;
    if (channel_direction != nullptr) {
        *channel_direction =
            v11 ? r.h16_or0(S::kDirection) : static_cast<uint16_t>(CONMON_CHANNEL_DIRECTION_RX);
    }
    if (num_subscriptions != nullptr) {
        *num_subscriptions = r.h16_or0(S::kNum);
    }
    // Below 1.1 only the count; from 1.1 the count, the direction and the padding.
    return r.has(0, v11 ? S::kFirst1_1 : S::kFirst1_0) ? KVO_SUCCESS : KVO_ERR_INVALIDDATA;
}

// Decodes record index from a subscribe response or a subscriptions-changed event. An index at or
// past the announced count gives KVO_ERR_INVALIDPARAMETER, while a record that is announced but
// cut off gives KVO_ERR_INVALIDDATA.
kvo_error_t conmon_ipc_read_subscription_change(const conmon_ipc_message_t *msg, uint16_t index,
                                                conmon_client_subscription_t *subscription)
{
    if (subscription == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    std::memset(subscription, 0, sizeof *subscription);
    if (msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    Reader r(msg);
    uint16_t version = r.version();
    if (index >= r.h16_or0(L::subscriptions::kNum)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    size_t rsize = subs_record(version);
    size_t at = subs_first(version) + rsize * index;
    // One check for the whole record covers all the field reads that follow, including those in
    // get_addresses.
    if (!r.has(at, rsize)) {
        return KVO_ERR_INVALIDDATA;
    }
    namespace S = L::subscription;
    conmon_client_subscription_t &s = *subscription;
    uint16_t flags = r.h16_or0(at + S::kFlags);
    s.channel_type = r.h16_or0(at + S::kChannelType);
    r.copy_name(at + S::kDeviceName, kName, s.device_name, sizeof s.device_name);
    s.status = r.h16_or0(at + S::kStatus);
    // These fields are marked as present for every version. That includes the port, which stays 0
    // for a peer below 1.1.
    s.flags = CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_CHANNEL_TYPE |
              CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_DEVICE_NAME | CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_PORT |
              CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_STATUS;
    // The sender's flag decides, not the content, so an instance id that was not sent stays zeroed
    // and unmarked.
    if (flags & CONMON_IPC_SUBSCRIPTION_FLAG_INSTANCE_ID) {
        get_instance(r, at + S::kInstanceId, &s.instance_id);
        s.flags |= CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_INSTANCE_ID;
    }
    if (version >= CONMON_IPC_VERSION_1_1_0) {
        s.port = r.h16_or0(at + S::kPort);
        // The address bit is looked at only from 1.1, since older records have no space for the
        // table and these offsets would fall outside the record that was checked.
        if (flags & CONMON_IPC_SUBSCRIPTION_FLAG_ADDRESSES) {
            get_addresses(r, at + S::kAddresses, &s.addresses);
            s.flags |= CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_ADDRESSES;
        }
        if (version >= CONMON_IPC_VERSION_1_3_0) {
            uint8_t avail = 0, active = 0;
            r.u8(at + S::kAvailable, &avail);
            r.u8(at + S::kActive, &active);
            s.connections_available = avail;
            s.connections_active = active;
            s.flags |= CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_CONNECTIONS_AVAILABLE |
                       CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_CONNECTIONS_ACTIVE;
        }
    }
    return KVO_SUCCESS;
}

// Finds one subscription's record and follows its offset to its addresses. The offset and count
// come from the datagram, so neither is relied on before it is checked or clamped.
kvo_error_t conmon_ipc_legacy_read_subscription_address(const conmon_ipc_message_t *msg, uint16_t index,
                                                        conmon_subscription_info_t *info)
{
    if (info == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    std::memset(info, 0, sizeof *info);
    if (msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    Reader r(msg);
    namespace R = L::legacy_record;
    if (index >= r.h16_or0(L::legacy_metering_addresses::kNumSubscriptions)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    size_t rec = kLegacyFixed + kLegacyRecord * index;
    if (!r.has(rec, kLegacyRecord)) {
        return KVO_ERR_INVALIDDATA;
    }
    get_instance(r, rec + R::kInstanceId, &info->instance_id);
    // Clamped because it bounds the writes into addresses, which has CONMON_MAX_NETWORKS entries.
    uint16_t n = clamp_networks(r.h16_or0(rec + R::kNumAddresses));
    size_t first = r.h16_or0(rec + R::kAddressesOffset);
    info->addresses.num_networks = n;
    /* Each address is taken only when its 8 bytes lie inside the datagram. */
    for (uint16_t k = 0; k < n; ++k) {
        size_t at = first + kLegacyAddress * k;
        if (!r.has(at, kLegacyAddress)) {
            continue;
        }
        r.bytes(at, &info->addresses.addresses[k].host, 4);
        r.h16(at + R::kAddressPort, &info->addresses.addresses[k].port);
        // The legacy format carries no mask, so it is built here from the addresses that were
        // really read. If three are announced and only the first two fit, num_networks is 3 and
        // the mask is 0x3.
        info->addresses.network_mask =
            static_cast<conmon_network_mask_t>(info->addresses.network_mask | (1u << k));
    }
    return KVO_SUCCESS;
}

// Finds the message carried in any of the four carrying opcodes, without copying. head, body and
// name point into msg and are valid only while it is. The three required outputs are reset at
// once; the optional ones are written only on success.
kvo_error_t conmon_ipc_read_carried_message(const conmon_ipc_message_t *msg,
                                            conmon_channel_type_t *channel_type,
                                            conmon_channel_direction_t *channel_direction, uint8_t *msg_flags,
                                            const char **name, const conmon_message_head_t **head,
                                            const uint8_t **body, uint16_t *body_size)
{
    if (msg == nullptr || head == nullptr || body == nullptr || body_size == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *head = nullptr;
    *body = nullptr;
    *body_size = 0;
    namespace C = L::channel_message;
    Reader r(msg);
    // Every carrying datagram has its channel type at the same place.
    static_assert(L::send_message::kChannelType == C::kChannelType &&
                  L::send_monitoring_message::kChannelType == C::kChannelType);
    // These defaults stand for what a given opcode does not carry: direction 0, no flags and no
    // name.
    uint16_t ct = r.h16_or0(C::kChannelType), dir = 0;
    uint8_t flags = 0;
    const char *dev = nullptr;
    size_t at;
    switch (conmon_ipc_message_get_opcode(msg)) {
    case CONMON_IPC_OP_SEND_MESSAGE:
        // Mirrors the choice in conmon_ipc_write_send_message: control messages have the timeout
        // and device name in front, others do not.
        at = ct == CONMON_CHANNEL_TYPE_CONTROL ? L::send_message::kControlCarried : L::send_message::kCarried;
        if (ct == CONMON_CHANNEL_TYPE_CONTROL) {
            dev = r.name_in(L::send_message::kDeviceName, kName);
        }
        break;
    case CONMON_IPC_OP_SEND_MONITORING_MESSAGE_FLAGS:
        at = L::send_monitoring_message::kCarried;
        r.u8(L::send_monitoring_message::kFlags, &flags);
        break;
    case CONMON_IPC_OP_CHANNEL_MESSAGE:
        at = C::kCarried;
        dir = r.h16_or0(C::kDirection);
        r.u8(C::kFlags, &flags);
        break;
    case CONMON_IPC_OP_NAMED_CHANNEL_MESSAGE:
        // The source name takes up space before the message, so it starts later than in the
        // unnamed form. No flags byte is read for this opcode, and msg_flags is reported as 0.
        at = C::kNamedCarried;
        dir = r.h16_or0(C::kDirection);
        dev = r.name_in(C::kSourceName, kName);
        break;
    default:
        return KVO_ERR_INVALIDDATA;
    }
    // The carried head must be inside the datagram before its size field can be read.
    const uint8_t *h = r.view(at, CONMON_MESSAGE_HEAD_SIZE);
    if (h == nullptr) {
        return KVO_ERR_INVALIDDATA;
    }
    uint16_t size = kvo_load_be16(h + L::carried::kSize);
    // The lower limit keeps the subtraction that gives body_size from wrapping. The upper one
    // holds the message to the protocol's maximum, and the last test makes sure that the body was
    // really received. A size of CONMON_MESSAGE_HEAD_SIZE + 20 gives a 20-byte body, and the head
    // size alone gives an empty one.
    if (size < CONMON_MESSAGE_HEAD_SIZE || size > CONMON_MESSAGE_MAX_SIZE || !r.has(at, size)) {
        return KVO_ERR_INVALIDDATA;
    }
    if (channel_type != nullptr) {
        *channel_type = ct;
    }
    if (channel_direction != nullptr) {
        *channel_direction = dir;
    }
    if (msg_flags != nullptr) {
        *msg_flags = flags;
    }
    // An empty name and one that could not be read are both reported as null, so callers have one
    // case to test. Neither makes the call fail.
    if (name != nullptr) {
        *name = dev != nullptr && dev[0] != '\0' ? dev : nullptr;
    }
    *head = reinterpret_cast<const conmon_message_head_t *>(msg->data + at);
    *body = msg->data + at + CONMON_MESSAGE_HEAD_SIZE;
    *body_size = static_cast<uint16_t>(size - CONMON_MESSAGE_HEAD_SIZE);
    return KVO_SUCCESS;
}

} // extern "C"
