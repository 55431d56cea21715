/* The printer of local IPC datagrams: the head, then the fields of each opcode. */
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "conmon_ipc.h"
#include "conmon_ipc_io.h"
#include "conmon_ipc_layout.h"
#include "kvo_byteorder.h"

using conmon::ipc::Reader;
namespace L = conmon::ipc::layout;

namespace {

// Turns a local IPC datagram into log lines: conmon_ipc_log_message writes the head, then looks
// the opcode up in kPrinters and hands a Print to the function found there. Those functions read
// single fields through the Reader at the layout offsets, or let the conmon_ipc_read functions
// decode whole structures. The two list printers are also entry points of their own, so each
// checks for a null message and sets its own default prefix. No error is reported to the caller: a
// null message prints nothing, and a list ends at the first record that cannot be read.
const char *text_or(const char *text)
{
    return text != nullptr ? text : "?";
}

// Any value other than CONMON_CHANNEL_DIRECTION_RX reads as tx, so an out-of-range direction still
// gives a printable word.
const char *direction_text(uint16_t direction)
{
    return direction == CONMON_CHANNEL_DIRECTION_RX ? "rx" : "tx";
}

// Goes through text_or because a type without a name gives null, which must not reach a %s
// conversion.
const char *channel_text(uint16_t type)
{
    return text_or(conmon_channel_type_to_string(type));
}

/* Size and class of a carried head at `at`, when the datagram holds it. */
bool carried(Reader &r, size_t at, uint16_t *size, uint16_t *cls)
{
    // The view spans the whole head, so one null check covers both loads below. On failure the
    // outputs keep their old values, which is why callers set them to 0 first. The loads are
    // big-endian: size bytes 01 20 give 0x0120, 288 bytes.
    const uint8_t *h = r.view(at, CONMON_MESSAGE_HEAD_SIZE);
    if (h == nullptr) {
        return false;
    }
    *cls = kvo_load_be16(h + L::carried::kClass);
    *size = kvo_load_be16(h + L::carried::kSize);
    return true;
}

void log_networks(kvo_log_t *log, kvo_loglevel_t level, const char *prefix, const conmon_networks_t &nets)
{
    char text[512];
    kvo_log(log, level, "%snetworks=%d:\n%s", prefix, nets.num_networks,
            conmon_networks_to_string(&nets, text, sizeof text));
}

/* One datagram being printed. */
struct Print {
    kvo_log_t *log;
    kvo_loglevel_t level;
    const conmon_ipc_message_t *msg;
    const char *prefix;     // never null
    // May be null; the list printers replace null with an empty prefix themselves.
    const char *raw_prefix; // as the caller gave it, for the list printers
    Reader &r;
    uint16_t version;
    uint16_t opcode;
    // Holds the status code without its flag bits, so it can be compared directly with the
    // CONMON_IPC_SC values.
    uint16_t status;

    bool request() const { return status == CONMON_IPC_SC_REQUEST; }
    void name(size_t off, size_t width, char *out, size_t cap) { r.copy_name(off, width, out, cap); }
};

// A response is decoded into one structure that hides the layout change at 1.2, while a request is
// read field by field. An error status matches neither branch and adds nothing to the head lines.
void print_connect(Print &p)
{
    if (p.status == CONMON_IPC_SC_RESPONSE) {
        conmon_ipc_connect_response_data_t d;
        conmon_ipc_read_connect_response_data(p.msg, &d);
        conmon_instance_id_buf_t id;
        kvo_log(p.log, p.level, "%sserver_flags=0x%04x\n", p.prefix, d.server_flags);
        kvo_log(p.log, p.level, "%sserver_version=%u.%u.%u.%" PRIu32 "\n", p.prefix, d.server_version.major,
                d.server_version.minor, d.server_version.bugfix, d.server_version_build);
        kvo_log(p.log, p.level, "%starvo_device_name=%s\n", p.prefix, d.tarvo_device_name);
        kvo_log(p.log, p.level, "%sdns_domain_name=%s\n", p.prefix, d.dns_domain_name);
        kvo_log(p.log, p.level, "%sid=%s\n", p.prefix,
                conmon_instance_id_to_string(&d.instance_id, id, sizeof id));
        log_networks(p.log, p.level, p.prefix, d.networks);
    } else if (p.request()) {
        conmon_name_t name;
        p.name(L::connect_request::kName, L::kName, name, sizeof name);
        kvo_log(p.log, p.level, "%sname=%s\n", p.prefix, name);
        // The keepalive field follows the 32-byte name, at offset 42, and exists from 1.4 on. For
        // older versions a literal 0 is printed and the datagram is not read there.
        if (p.version < CONMON_IPC_VERSION_1_4_0) {
            kvo_log(p.log, p.level, "%skeepalive=0\n", p.prefix);
        } else {
            kvo_log(p.log, p.level, "%s=keepalive=%u\n", p.prefix,
                    p.r.h16_or0(L::connect_request::kKeepalive));
        }
    }
}

// Serves both the request that sets the name and the event that announces it, since both carry the
// name at offset 10.
void print_device_name(Print &p)
{
    conmon_name_t name;
    p.name(L::device_name::kName, L::kName, name, sizeof name);
    kvo_log(p.log, p.level, "tarvo_device_name=%s\n", name);
}

void print_remote_control_allowed(Print &p)
{
    kvo_log(p.log, p.level, "remote_control_allowed=%s\n",
            p.r.h16_or0(L::remote_control_allowed::kAllowed) != 0 ? "true" : "false");
}

void print_dns_domain_name(Print &p)
{
    conmon_dns_domain_name_t name;
    p.name(L::dns_domain_name::kName, L::kDnsName, name, sizeof name);
    kvo_log(p.log, p.level, "dns_domain_name=%s\n", name);
}

void print_networks_changed(Print &p)
{
    conmon_networks_t nets;
    conmon_ipc_read_networks_changed(p.msg, &nets);
    log_networks(p.log, p.level, "", nets);
}

// Shared by REGISTER and DEREGISTER. Responses and errors stop at the status test, so only
// requests are decoded.
void print_register(Print &p)
{
    if (!p.request()) {
        return;
    }
    conmon_channel_type_t ct = 0;
    conmon_channel_direction_t dir = 0;
    uint16_t port = 0;
    conmon_ipc_read_register(p.msg, &ct, &dir, &port);
    // The control channel is printed without direction or port; another channel comes out in the
    // form rx-name/port.
    if (ct == CONMON_CHANNEL_TYPE_CONTROL) {
        kvo_log(p.log, p.level, "%scontrol\n", p.prefix);
    } else {
        kvo_log(p.log, p.level, "%s%s-%s/%u\n", p.prefix, direction_text(dir), channel_text(ct), port);
    }
}

void print_subscribe(Print &p)
{
    namespace S = L::subscribe_request;
    if (p.request()) {
        bool v11 = p.version >= CONMON_IPC_VERSION_1_1_0;
        conmon_name_t name;
        // From 1.1 the port sits at offset 12 and pushes the name to 14. Using the wrong offset
        // would show the port bytes as the start of the name, or cut off its first two characters.
        p.name(v11 ? S::kName1_1 : S::kName1_0, L::kName, name, sizeof name);
        const char *channel = channel_text(p.r.h16_or0(S::kChannelType));
        if (v11) {
            kvo_log(p.log, p.level, "%s%s@%s/%u\n", p.prefix, channel, name, p.r.h16_or0(S::kPort));
        } else {
            kvo_log(p.log, p.level, "%s%s@%s\n", p.prefix, channel, name);
        }
    } else if (p.opcode == CONMON_IPC_OP_SUBSCRIBE && p.status == CONMON_IPC_SC_RESPONSE &&
               p.r.size() > L::head::kEnd) {
        // Reached only when a SUBSCRIBE response extends past the head; a bare acknowledgement has
        // no subscription list to print.
        conmon_ipc_log_subscriptions(p.log, p.level, p.msg, p.raw_prefix);
    }
}

void print_subscriptions_changed(Print &p)
{
    conmon_ipc_log_subscriptions(p.log, p.level, p.msg, p.raw_prefix);
}

void print_send_message(Print &p)
{
    namespace S = L::send_message;
    if (!p.request()) {
        return;
    }
    // Size and class start at 0, but they are printed only when carried finds a complete head.
    uint16_t ct = p.r.h16_or0(S::kChannelType), size = 0, cls = 0;
    size_t at = S::kCarried;
    if (ct == CONMON_CHANNEL_TYPE_CONTROL) {
        uint32_t sec = 0, usec = 0;
        conmon_name_t name;
        p.r.h32(S::kTimeoutSeconds, &sec);
        p.r.h32(S::kTimeoutMicroseconds, &usec);
        p.name(S::kDeviceName, L::kName, name, sizeof name);
        // Microseconds are padded to six digits so the text reads as a decimal fraction: 1 s and
        // 5000 us print as 1.005000, not 1.5000.
        kvo_log(p.log, p.level, "%schannel=control timeout=%" PRIu32 ".%06" PRIu32 " device_name=%s\n",
                p.prefix, sec, usec, name);
        // On the control channel two 4-byte timeout fields and a 32-byte name come before the
        // carried message: 12 + 8 + 32 = 52.
        at = S::kControlCarried;
    } else {
        kvo_log(p.log, p.level, "%schannel=%s\n", p.prefix, channel_text(ct));
    }
    if (carried(p.r, at, &size, &cls)) {
        kvo_log(p.log, p.level, "%ssize=0x%04x class=0x%04x\n", p.prefix, size, cls);
    }
}

void print_channel_message(Print &p)
{
    namespace C = L::channel_message;
    // The zeros matter here because the result of carried is ignored below: a datagram too short
    // for the carried head still prints its channel, with size and class 0x0000.
    uint16_t ct = p.r.h16_or0(C::kChannelType), dir = p.r.h16_or0(C::kDirection), size = 0, cls = 0;
    // The named form puts a 32-byte source name at offset 16, which moves the carried message from
    // 16 to 48.
    if (p.opcode == CONMON_IPC_OP_NAMED_CHANNEL_MESSAGE) {
        conmon_name_t name;
        p.name(C::kSourceName, L::kName, name, sizeof name);
        carried(p.r, C::kNamedCarried, &size, &cls);
        kvo_log(p.log, p.level, "%schannel=%s-%s  source='%s' size=0x%04x class=0x%04x\n", p.prefix,
                direction_text(dir), channel_text(ct), name, size, cls);
        return;
    }
    carried(p.r, C::kCarried, &size, &cls);
    if (ct == CONMON_CHANNEL_TYPE_CONTROL) {
        kvo_log(p.log, p.level, "%schannel=control size=0x%04x class=0x%04x\n", p.prefix, size, cls);
    } else {
        kvo_log(p.log, p.level, "%schannel=%s-%s  size=0x%04x class=0x%04x\n", p.prefix, direction_text(dir),
                channel_text(ct), size, cls);
    }
}

void print_legacy_metering_addresses(Print &p)
{
    conmon_ipc_log_legacy_subscription_addresses(p.log, p.level, p.msg, p.raw_prefix);
}

struct OpcodePrinter {
    conmon_ipc_opcode_t opcode;
    void (*print)(Print &p);
};

// Searched from the top for the first matching opcode. An opcode with no row, such as
// CONMON_IPC_OP_DISCONNECT, prints its head lines only, so a new opcode with fields to show needs
// a row here.
constexpr OpcodePrinter kPrinters[] = {
    {CONMON_IPC_OP_CONNECT, print_connect},
    {CONMON_IPC_OP_SET_TARVO_DEVICE_NAME, print_device_name},
    {CONMON_IPC_OP_TARVO_DEVICE_NAME_CHANGED, print_device_name},
    {CONMON_IPC_OP_SET_REMOTE_CONTROL_ALLOWED, print_remote_control_allowed},
    {CONMON_IPC_OP_DNS_DOMAIN_NAME_CHANGED, print_dns_domain_name},
    {CONMON_IPC_OP_NETWORKS_CHANGED, print_networks_changed},
    {CONMON_IPC_OP_REGISTER, print_register},
    {CONMON_IPC_OP_DEREGISTER, print_register},
    {CONMON_IPC_OP_SUBSCRIBE, print_subscribe},
    {CONMON_IPC_OP_UNSUBSCRIBE, print_subscribe},
    {CONMON_IPC_OP_SUBSCRIPTIONS_CHANGED, print_subscriptions_changed},
    {CONMON_IPC_OP_SEND_MESSAGE, print_send_message},
    {CONMON_IPC_OP_CHANNEL_MESSAGE, print_channel_message},
    {CONMON_IPC_OP_NAMED_CHANNEL_MESSAGE, print_channel_message},
    {CONMON_IPC_OP_LEGACY_METERING_ADDRESSES, print_legacy_metering_addresses},
};

} // namespace

extern "C" {

// Works for SUBSCRIBE responses and SUBSCRIPTIONS_CHANGED events alike. The count comes from the
// datagram, so the loop relies on the record reader to report where the data ends.
void conmon_ipc_log_subscriptions(kvo_log_t *log, kvo_loglevel_t level, const conmon_ipc_message_t *msg,
                                  const char *prefix)
{
    if (msg == nullptr) {
        return;
    }
    const char *p = prefix != nullptr ? prefix : "";
    conmon_channel_direction_t direction = 0;
    uint16_t num = 0;
    conmon_ipc_read_subscription_changes(msg, &direction, &num);
    kvo_log(log, level, "%sdirection=%s num_subscriptions=%d:\n", p, direction_text(direction), num);
    for (uint16_t i = 0; i < num; ++i) {
        conmon_client_subscription_t s;
        // Ends the list instead of skipping the entry; the heading may then announce more
        // subscriptions than are printed.
        if (conmon_ipc_read_subscription_change(msg, i, &s) != KVO_SUCCESS) {
            break;
        }
        // The placeholders stay unless the record's flags mark the field as present, which keeps a
        // missing port apart from port 0. Eight bytes are enough for the port, as 65535 needs five
        // digits and a terminator.
        char port[8] = "[N/A]", id[32] = "[N/A]", addrs[64] = "[N/A]";
        if (s.flags & CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_PORT) {
            std::snprintf(port, sizeof port, "%u", s.port);
        }
        if (s.flags & CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_INSTANCE_ID) {
            conmon_instance_id_to_string(&s.instance_id, id, sizeof id);
        }
        if (s.flags & CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_ADDRESSES) {
            conmon_endpoint_addresses_to_string(&s.addresses, addrs, sizeof addrs);
        }
        // Connections are printed in hexadecimal with the active value before the available one.
        kvo_log(log, level, "%s  '%s@%s/%s': status=%s instance_id=%s addresses=%s connections=%x/%x\n", p,
                channel_text(s.channel_type), s.device_name, port,
                text_or(conmon_rxstatus_to_string(s.status)), id, addrs, s.connections_active,
                s.connections_available);
    }
}

void conmon_ipc_log_legacy_subscription_addresses(kvo_log_t *log, kvo_loglevel_t level,
                                                  const conmon_ipc_message_t *msg, const char *prefix)
{
    if (msg == nullptr) {
        return;
    }
    const char *p = prefix != nullptr ? prefix : "";
    Reader r(msg);
    namespace G = L::legacy_metering_addresses;
    // Read once and used both in the heading and as the loop bound. A count of 0 prints the
    // heading alone.
    uint16_t num = r.h16_or0(G::kNumSubscriptions);
    kvo_log(log, level, "%schannel=%s-%s subscriptions=%d addresses=%d\n", p,
            direction_text(r.h16_or0(G::kDirection)), channel_text(r.h16_or0(G::kChannelType)), num,
            r.h16_or0(G::kNumAddresses));
    for (uint16_t i = 0; i < num; ++i) {
        conmon_subscription_info_t info;
        if (conmon_ipc_legacy_read_subscription_address(msg, i, &info) != KVO_SUCCESS) {
            break;
        }
        // Separate buffers, because both strings must stay valid until the single log call below
        // has used them.
        conmon_instance_id_buf_t id;
        char addrs[64];
        kvo_log(log, level, "%s  %u: id=%s addresses=%s\n", p, i,
                conmon_instance_id_to_string(&info.instance_id, id, sizeof id),
                conmon_endpoint_addresses_to_string(&info.addresses, addrs, sizeof addrs));
    }
}

// Does not validate the datagram first, so the head is shown whatever its version, size or status.
// The head lines come before the opcode lookup and therefore appear for unknown opcodes too.
void conmon_ipc_log_message(kvo_log_t *log, kvo_loglevel_t level, const conmon_ipc_message_t *msg,
                            const char *prefix)
{
    if (msg == nullptr) {
        return;
    }
    Reader r(msg);
    // Kept with its flag bits for the status line, while Print gets the masked code.
    // conmon_ipc_status_to_string masks the value itself, so flags do not spoil the lookup of the
    // name.
    uint16_t sf = conmon_ipc_message_get_status_and_flags(msg);
    Print p{log,
            level,
            msg,
            prefix != nullptr ? prefix : "",
            prefix,
            r,
            conmon_ipc_message_get_version(msg),
            conmon_ipc_message_get_opcode(msg),
            static_cast<uint16_t>(sf & CONMON_IPC_STATUS_CODE_MASK)};
    kvo_log(log, level, "%svers  =0x%04x\n", p.prefix, p.version);
    kvo_log(log, level, "%ssize  =0x%04x\n", p.prefix, conmon_ipc_message_get_size(msg));
    kvo_log(log, level, "%sseqnum=0x%04x\n", p.prefix, conmon_ipc_message_get_seqnum(msg));
    kvo_log(log, level, "%sopcode=0x%04x (%s)\n", p.prefix, p.opcode,
            text_or(conmon_ipc_opcode_to_string(p.opcode)));
    kvo_log(log, level, "%sstatus=0x%04x (%s)\n", p.prefix, sf, text_or(conmon_ipc_status_to_string(sf)));
    for (const OpcodePrinter &row : kPrinters) {
        if (row.opcode == p.opcode) {
            row.print(p);
            return;
        }
    }
}

} // extern "C"
