/* Conmon message head accessors, the text forms of the shared value types and the duplicate
 * window. */
#include "conmon_message.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "conmon_text.h"
#include "kvo_byteorder.h"
#include "zt_hex.h"
#include "zt_string.h"

// Reads the fields of a message head out of big-endian storage, renders ids, addresses and status
// values as text, parses device ids back from hex, and keeps a ring of recent messages to
// recognise duplicates. The formatters write into the caller's buffer through a TextOut, while the
// value-to-name functions return static strings from tables that end in a null name. A message
// window is created once, given one add call per arrival, and deleted by its owner. Its entries
// and next slot index are the state that persists between calls, and no locking is done here.
static_assert(sizeof(conmon_message_head_t) == CONMON_MESSAGE_HEAD_SIZE);
static_assert(sizeof(conmon_message_body_t) == CONMON_MESSAGE_MAX_BODY_SIZE);
static_assert(sizeof(conmon_message_t) == CONMON_MESSAGE_MAX_SIZE);
static_assert(sizeof(conmon_endpoint_addresses_t) == 20);

extern "C" {

// Eight characters with no terminating zero, so the token has to be compared by length, as
// conmon_vendor_id_equals does, and not handled as a C string.
const conmon_vendor_id_t CONMON_VENDOR_ID_MORVESSA_TOKEN = {{'M', 'o', 'r', 'v', 'e', 's', 's', 'a'}};
const conmon_vendor_id_t *const CONMON_VENDOR_ID_MORVESSA = &CONMON_VENDOR_ID_MORVESSA_TOKEN;

// The first row must stay first, because map_lookup answers value 0 with it without looking at its
// id. The last row must keep its null name, which is what stops the scans.
const conmon_uint16_map_t CONMON_CHANNEL_TYPE_STRINGS[] = {
    {CONMON_CHANNEL_TYPE_CONTROL, "control"},
    {CONMON_CHANNEL_TYPE_METERING, "metering"},
    {CONMON_CHANNEL_TYPE_STATUS, "status"},
    {CONMON_CHANNEL_TYPE_BROADCAST, "broadcast"},
    {CONMON_CHANNEL_TYPE_LOCAL, "local"},
    {CONMON_CHANNEL_TYPE_SERIAL, "serial"},
    {CONMON_CHANNEL_TYPE_KEEPALIVE, "keepalive"},
    {CONMON_CHANNEL_TYPE_VENDOR_BROADCAST, "vendor_broadcast"},
    {CONMON_CHANNEL_TYPE_MONITORING, "monitoring"},
    {0, nullptr},
};

const conmon_uint16_map_t CONMON_RXSTATUS_STRINGS[] = {
    {CONMON_RXSTATUS_NONE, "none"},
    {CONMON_RXSTATUS_PREPARING, "preparing"},
    {CONMON_RXSTATUS_UNRESOLVED, "unresolved"},
    {CONMON_RXSTATUS_RESOLVED, "resolved"},
    {CONMON_RXSTATUS_UNICAST, "unicast"},
    {CONMON_RXSTATUS_MULTICAST, "multicast"},
    {CONMON_RXSTATUS_DOMAIN, "domain"},
    {CONMON_RXSTATUS_COMMS_ERROR, "comms error"},
    {CONMON_RXSTATUS_NO_CONNECTION, "no connection"},
    {CONMON_RXSTATUS_INVALID_REPLY, "invalid reply"},
    {CONMON_RXSTATUS_POLICY, "policy"},
    {CONMON_RXSTATUS_TX_NO_CHANNEL, "tx no channel"},
    {0, nullptr},
};

const conmon_uint16_map_t CONMON_CLIENT_EVENT_TYPE_STRINGS[] = {
    {CONMON_CLIENT_EVENT_TYPE__DOMAIN_CHANGING, "domain changing"},
    {CONMON_CLIENT_EVENT_TYPE__DOMAIN_CHANGED, "domain changed"},
    {CONMON_CLIENT_EVENT_TYPE__ZDM_CONNECTION_CHANGED, "zdm connection changed"},
    {CONMON_CLIENT_EVENT_TYPE__LOCAL_CONNECTION_CHANGED, "local connection changed"},
    {CONMON_CLIENT_EVENT_TYPE__LOCAL_READY_CHANGED, "local ready changed"},
    {CONMON_CLIENT_EVENT_TYPE__REMOTE_READY_CHANGED, "remote ready changed"},
    {CONMON_CLIENT_EVENT_TYPE__MAX_BODY_SIZE_CHANGED, "max body size changed"},
    {0, nullptr},
};

} // extern "C"

namespace {

/* Value 0 is row 0; any other value is searched from row 1. */
const char *map_lookup(const conmon_uint16_map_t *map, uint16_t value)
{
    if (value == 0) {
        return map[0].name;
    }
    // The end is recognised by the null name, not by the id. A value with no row gives nullptr, so
    // callers that print the result have to allow for that.
    for (const conmon_uint16_map_t *row = map + 1; row->name != nullptr; ++row) {
        if (row->id == value) {
            return row->name;
        }
    }
    return nullptr;
}

// Shared by the device and vendor id formatters. Eight bytes become 16 digits plus a terminator,
// so a buffer needs 17 bytes for the whole text. Null bytes add no digits.
char *hex8_to_string(const uint8_t *bytes, char *buf, size_t len)
{
    conmon::TextOut out(buf, len);
    if (bytes == nullptr) {
        return buf;
    }
    char hex[17];
    zt_bytes_to_hex(bytes, 8, hex);
    out.add("%s", hex);
    return out.str();
}

// Keeps loops over the fixed address arrays within bounds whatever count a structure carries.
// Entries beyond the limit are ignored without an error.
uint16_t clamp_networks(uint16_t n)
{
    return n > CONMON_MAX_NETWORKS ? CONMON_MAX_NETWORKS : n;
}

} // namespace

extern "C" {

// The numeric head fields are stored big-endian, so each accessor loads through kvo_load_be16 to
// give the same number on every host. The head is dereferenced unchecked and must not be null.
uint16_t conmon_message_head_get_message_class(const conmon_message_head_t *head)
{
    return kvo_load_be16(&head->_message_class);
}

uint16_t conmon_message_head_get_seqnum(const conmon_message_head_t *head)
{
    return kvo_load_be16(&head->_seqnum);
}

uint16_t conmon_message_head_get_process_id(const conmon_message_head_t *head)
{
    return kvo_load_be16(&head->_process_id);
}

// The stored size covers head and body together, so the head is taken off. The stored size must be
// at least the head size, since the result is reduced to 16 bits and cannot be negative.
uint16_t conmon_message_head_get_body_size(const conmon_message_head_t *head)
{
    return static_cast<uint16_t>(kvo_load_be16(&head->_size) - CONMON_MESSAGE_HEAD_SIZE);
}

// The result points into the head itself, so it lives only as long as the message does. The vendor
// id accessor works the same way.
const conmon_device_id_t *conmon_message_head_get_source_id(const conmon_message_head_t *head)
{
    return &head->_source_id;
}

const conmon_vendor_id_t *conmon_message_head_get_vendor_id(const conmon_message_head_t *head)
{
    return &head->_vendor_id;
}

// The device id is copied as raw bytes but the process id is converted to host order. Instance ids
// handed to the message window or to the formatter are expected in this mixed form.
void conmon_message_head_get_instance_id(const conmon_message_head_t *head, conmon_instance_id_t *instance_id)
{
    instance_id->device_id = head->_source_id;
    instance_id->process_id = conmon_message_head_get_process_id(head);
}

// A null on either side counts as unequal, even when both are null.
kvo_bool_t conmon_vendor_id_equals(const conmon_vendor_id_t *a, const conmon_vendor_id_t *b)
{
    return a != nullptr && b != nullptr && std::memcmp(a->data, b->data, sizeof a->data) == 0;
}

// The null test comes before id->data is formed, and hex8_to_string then deals with the null
// pointer.
char *conmon_device_id_to_string(const conmon_device_id_t *id, char *buf, size_t len)
{
    return hex8_to_string(id != nullptr ? id->data : nullptr, buf, len);
}

char *conmon_vendor_id_to_string(const conmon_vendor_id_t *id, char *buf, size_t len)
{
    return hex8_to_string(id != nullptr ? id->data : nullptr, buf, len);
}

// Gives 16 hex digits, a slash and the process id as at least four hex digits, so process 26 ends
// in "/001a". A null id is shown as "[null]", unlike the plain id formatters, which add nothing.
char *conmon_instance_id_to_string(const conmon_instance_id_t *id, char *buf, size_t len)
{
    conmon::TextOut out(buf, len);
    if (id == nullptr) {
        out.add("[null]");
        return out.str();
    }
    char hex[17];
    zt_bytes_to_hex(id->device_id.data, 8, hex);
    out.add("%s/%04x", hex, id->process_id);
    return out.str();
}

// Writes one line for each network, up to the clamped count. Null networks add no text.
char *conmon_networks_to_string(const conmon_networks_t *networks, char *buf, size_t len)
{
    conmon::TextOut out(buf, len);
    if (networks == nullptr) {
        return out.str();
    }
    uint16_t n = clamp_networks(networks->num_networks);
    for (uint16_t i = 0; i < n; ++i) {
        const conmon_network_t &net = networks->networks[i];
        // Each address needs its own buffer because all four texts are arguments of the same add
        // call. A shared buffer would make them print alike.
        char addr[KVO_INET_ADDRSTRLEN], mask[KVO_INET_ADDRSTRLEN], gw[KVO_INET_ADDRSTRLEN],
            dns[KVO_INET_ADDRSTRLEN];
        const uint8_t *m = net.mac_address;
        out.add("  %d: %d %s/%d %02x:%02x:%02x:%02x:%02x:%02x addr:%s mask:%s gw:%s dns:%s\n", i,
                static_cast<int>(net.interface_index), net.is_up ? "up" : "down",
                static_cast<int>(net.link_speed), m[0], m[1], m[2], m[3], m[4], m[5],
                kvo_inet_ntoa(net.ip_address, addr, sizeof addr),
                kvo_inet_ntoa(net.netmask, mask, sizeof mask), kvo_inet_ntoa(net.gateway, gw, sizeof gw),
                kvo_inet_ntoa(net.dns_server, dns, sizeof dns));
    }
    return out.str();
}

// Produces a bracketed list such as "[a:1,b:2]". Null addresses and a count of zero both give
// "[]".
char *conmon_endpoint_addresses_to_string(const conmon_endpoint_addresses_t *addresses, char *buf, size_t len)
{
    conmon::TextOut out(buf, len);
    uint16_t n = addresses != nullptr ? clamp_networks(addresses->num_networks) : 0;
    if (n == 0) {
        out.add("[]");
        return out.str();
    }
    out.add("[");
    for (uint16_t i = 0; i < n; ++i) {
        char host[KVO_INET_ADDRSTRLEN];
        // The comma is written before each entry except the first, so the list has no trailing
        // comma.
        out.add("%s%s:%u", i != 0 ? "," : "", kvo_inet_ntoa(addresses->addresses[i].host, host, sizeof host),
                addresses->addresses[i].port);
    }
    out.add("]");
    return out.str();
}

// The count is not clamped here, so infos must really hold num elements. Each one becomes an
// indexed line made by the instance id and endpoint formatters.
char *conmon_subscription_infos_to_string(uint16_t num, const conmon_subscription_info_t *infos, char *buf,
                                          size_t len)
{
    conmon::TextOut out(buf, len);
    if (infos == nullptr) {
        return out.str();
    }
    for (uint16_t i = 0; i < num; ++i) {
        conmon_instance_id_buf_t id;
        char addrs[64];
        out.add("  %d: %s %s\n", i, conmon_instance_id_to_string(&infos[i].instance_id, id, sizeof id),
                conmon_endpoint_addresses_to_string(&infos[i].addresses, addrs, sizeof addrs));
    }
    return out.str();
}

// Writes six log lines for one head. A null message logs nothing and a null prefix is treated as
// empty text. The size shown is the stored total, including the head, not the result of
// conmon_message_head_get_body_size.
void conmon_log_message(kvo_log_t *log, kvo_loglevel_t level, const conmon_message_t *message,
                        const char *prefix)
{
    if (message == nullptr) {
        return;
    }
    const char *p = prefix != nullptr ? prefix : "";
    const conmon_message_head_t *h = &message->head;
    conmon_device_id_buf_t source;
    char vendor[17];
    kvo_log(log, level, "%ssize  =%u\n", p, kvo_load_be16(&h->_size));
    kvo_log(log, level, "%sseqnum=%u\n", p, conmon_message_head_get_seqnum(h));
    kvo_log(log, level, "%sclass =%u\n", p, conmon_message_head_get_message_class(h));
    kvo_log(log, level, "%ssource=%s\n", p,
            conmon_device_id_to_string(&h->_source_id, source, sizeof source));
    kvo_log(log, level, "%sprocess=%u\n", p, conmon_message_head_get_process_id(h));
    kvo_log(log, level, "%svendor=%s\n", p,
            conmon_vendor_id_to_string(&h->_vendor_id, vendor, sizeof vendor));
}

char *conmon_error_message(kvo_error_t result, kvo_errbuf_t errbuf)
{
    return kvo_error_message(result, errbuf);
}

const char *conmon_channel_type_to_string(conmon_channel_type_t type)
{
    return map_lookup(CONMON_CHANNEL_TYPE_STRINGS, type);
}

const char *conmon_rxstatus_to_string(conmon_rxstatus_t status)
{
    return map_lookup(CONMON_RXSTATUS_STRINGS, status);
}

const char *conmon_client_event_type_to_string(conmon_client_event_type_t type)
{
    // The table ids are 16 bits wide, so a larger value has to be refused before the cast.
    // Otherwise 65537 would be narrowed to 1 and be given the name of event 1.
    if (static_cast<unsigned>(type) > 0xFFFFu) {
        return nullptr;
    }
    return map_lookup(CONMON_CLIENT_EVENT_TYPE_STRINGS, static_cast<uint16_t>(type));
}

// Matches the exact spelling, including case, and starts at row 0 because names need no special
// treatment for value 0. Null and unknown names both give CONMON_CHANNEL_TYPE_NONE.
conmon_channel_type_t conmon_channel_type_from_string(const char *name)
{
    if (name != nullptr) {
        for (const conmon_uint16_map_t *row = CONMON_CHANNEL_TYPE_STRINGS; row->name != nullptr; ++row) {
            if (std::strcmp(row->name, name) == 0) {
                return row->id;
            }
        }
    }
    return CONMON_CHANNEL_TYPE_NONE;
}

// No length is passed, so str_buf must have room for two digits per byte and a terminator. Null
// arguments return nullptr, unlike conmon_device_id_to_string.
char *conmon_device_id_to_str(const conmon_device_id_t *dev_id, char *str_buf)
{
    if (dev_id == nullptr || str_buf == nullptr) {
        return nullptr;
    }
    zt_bytes_to_hex(dev_id->data, sizeof dev_id->data, str_buf);
    return str_buf;
}

// Uses exactly the first 16 characters and ignores what follows, so buf need not be terminated. On
// failure dev_id keeps its old contents.
conmon_device_id_t *conmon_device_id_from_buf(conmon_device_id_t *dev_id, const char *buf, size_t len)
{
    if (dev_id == nullptr || buf == nullptr || len < CONMON_DEVICE_ID_STRLEN) {
        return nullptr;
    }
    /* A shorter hex run would be zero-filled into a different id: all 16 must be digits. */
    for (size_t i = 0; i < CONMON_DEVICE_ID_STRLEN; ++i) {
        if (zt_hexchar_to_value(static_cast<unsigned char>(buf[i])) < 0) {
            return nullptr;
        }
    }
    // The digits are copied because zt_hex_to_bytes takes terminated text, while buf may run on
    // past them.
    char text[CONMON_DEVICE_ID_STRLEN + 1];
    std::memcpy(text, buf, CONMON_DEVICE_ID_STRLEN);
    text[CONMON_DEVICE_ID_STRLEN] = '\0';
    // Decoding goes to a local id first, so a failed conversion cannot leave the caller's id half
    // written.
    conmon_device_id_t id;
    if (zt_hex_to_bytes(text, id.data, sizeof id.data) != sizeof id.data) {
        return nullptr;
    }
    *dev_id = id;
    return dev_id;
}

// Skips leading whitespace and one lower-case "0x". An upper-case "0X" is rejected, because its X
// reaches the digit check in conmon_device_id_from_buf.
conmon_device_id_t *conmon_device_id_from_str(conmon_device_id_t *dev_id, const char *str)
{
    if (dev_id == nullptr || str == nullptr) {
        return nullptr;
    }
    const char *s = zt_str_skip_whitespace(str);
    if (s[0] == '0' && s[1] == 'x') {
        s += 2;
    }
    return conmon_device_id_from_buf(dev_id, s, std::strlen(s));
}

// Orders by host and then by port. The values are compared rather than subtracted because a
// difference of unsigned hosts need not fit the int result.
int conmon_address_compare(const conmon_address_t *a, const conmon_address_t *b)
{
    if (a->host != b->host) {
        return a->host < b->host ? -1 : 1;
    }
    if (a->port != b->port) {
        return a->port < b->port ? -1 : 1;
    }
    return 0;
}

// The side with more networks is greater. With equal counts, each index is decided first by its
// mask bit and then by its address. For two networks with masks 1 and 3 and equal first addresses,
// index 1 is set only in b, so the result is -1.
int conmon_endpoint_addresses_compare(const conmon_endpoint_addresses_t *a,
                                      const conmon_endpoint_addresses_t *b)
{
    uint16_t na = clamp_networks(a->num_networks);
    uint16_t nb = clamp_networks(b->num_networks);
    if (na != nb) {
        return static_cast<int>(na) - static_cast<int>(nb);
    }
    for (uint16_t i = 0; i < na; ++i) {
        bool pa = (a->network_mask >> i) & 1u;
        bool pb = (b->network_mask >> i) & 1u;
        if (pa != pb) {
            return pa ? 1 : -1;
        }
        int c = conmon_address_compare(&a->addresses[i], &b->addresses[i]);
        if (c != 0) {
            return c;
        }
    }
    return 0;
}

// A size of zero is refused because conmon_message_window_add takes the slot index modulo the
// size. The caller owns the result and must release it with conmon_message_window_delete.
conmon_message_window_t *conmon_message_window_new(uint16_t window_size, uint16_t timeout_secs)
{
    if (window_size == 0) {
        return nullptr;
    }
    auto *window = static_cast<conmon_message_window_t *>(std::calloc(1, sizeof(conmon_message_window_t)));
    if (window == nullptr) {
        return nullptr;
    }
    // Zeroed entries have an empty network mask, which is how conmon_message_window_add recognises
    // an unused slot.
    window->messages =
        static_cast<conmon_message_info_t *>(std::calloc(window_size, sizeof(conmon_message_info_t)));
    if (window->messages == nullptr) {
        std::free(window);
        return nullptr;
    }
    window->num_messages = window_size;
    window->timeout_secs = timeout_secs;
    return window;
}

void conmon_message_window_delete(conmon_message_window_t *window)
{
    if (window != nullptr) {
        std::free(window->messages);
        std::free(window);
    }
}

// Returns 0 when a live entry already holds this message, and 1 when it is new. Unusable arguments
// also give 1, but record nothing. A null instance_id matches an entry from any sender with the
// same sequence number.
int conmon_message_window_add(conmon_message_window_t *window, const conmon_instance_id_t *instance_id,
                              uint16_t seqnum, uint16_t network_id, const kvo_sockaddr_t *address,
                              const kvo_utime_t *now)
{
    if (window == nullptr || window->num_messages == 0 || network_id >= CONMON_MAX_NETWORKS ||
        now == nullptr) {
        return 1;
    }
    const auto bit = static_cast<conmon_network_mask_t>(1u << network_id);
    for (uint16_t i = 0; i < window->num_messages; ++i) {
        conmon_message_info_t &e = window->messages[i];
        // Without the mask test, sequence number 0 would match a slot that has never been filled.
        if (e.seqnum != seqnum || e.network_mask == 0) {
            continue;
        }
        if (instance_id != nullptr &&
            (std::memcmp(e.instance_id.device_id.data, instance_id->device_id.data, 8) != 0 ||
             e.instance_id.process_id != instance_id->process_id)) {
            continue;
        }
        // An entry stored at 100.5 seconds with a timeout of 2 is live until just before 102.5.
        // The sum is done in long long so that it does not overflow a narrower time type. Repeats
        // do not renew the timestamp, so the period runs from the first arrival.
        long long deadline = static_cast<long long>(e.timestamp.tv_sec) + window->timeout_secs;
        long long sec = now->tv_sec;
        bool live = sec < deadline || (sec == deadline && now->tv_usec < e.timestamp.tv_usec);
        if (!live) {
            continue;
        }
        // A repeat is merged into the entry, whose mask thus collects the networks the message
        // arrived on.
        e.network_mask = static_cast<conmon_network_mask_t>(e.network_mask | bit);
        if (address != nullptr) {
            e.addresses[network_id] = *address;
        }
        return 0;
    }
    // A new message takes the next slot in ring order even if its old entry is still live, so the
    // window size limits how many messages are remembered.
    conmon_message_info_t &e = window->messages[window->next_message];
    e.seqnum = seqnum;
    // The mask is assigned, not merged, to drop the previous occupant's networks. Address slots of
    // other networks keep old contents and mean nothing while their bits are clear.
    e.network_mask = bit;
    if (address != nullptr) {
        e.addresses[network_id] = *address;
    } else {
        kvo_sockaddr_init_null(&e.addresses[network_id]);
    }
    e.timestamp = *now;
    if (instance_id != nullptr) {
        e.instance_id = *instance_id;
    } else {
        std::memset(&e.instance_id, 0, sizeof e.instance_id);
    }
    // Wraps to the first slot after the last, so with four slots index 3 is followed by 0.
    window->next_message = static_cast<uint16_t>((window->next_message + 1u) % window->num_messages);
    return 1;
}

} // extern "C"
