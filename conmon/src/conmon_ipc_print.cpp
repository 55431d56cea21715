#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "conmon_ipc.h"
#include "conmon_ipc_io.h"
#include "kvo_byteorder.h"

using conmon::ipc::Reader;

namespace {

const char *text_or(const char *text)
{
    return text != nullptr ? text : "?";
}

const char *direction_text(uint16_t direction)
{
    return direction == CONMON_CHANNEL_DIRECTION_RX ? "rx" : "tx";
}

const char *channel_text(uint16_t type)
{
    return text_or(conmon_channel_type_to_string(type));
}

/* Size and class of a carried head at `at`, when the datagram holds it. */
bool carried(Reader &r, size_t at, uint16_t *size, uint16_t *cls)
{
    const uint8_t *h = r.view(at, CONMON_MESSAGE_HEAD_SIZE);
    if (h == nullptr) {
        return false;
    }
    *cls = kvo_load_be16(h);
    *size = kvo_load_be16(h + 2);
    return true;
}

void log_networks(kvo_log_t *log, kvo_loglevel_t level, const char *prefix, const conmon_networks_t &nets)
{
    char text[512];
    kvo_log(log, level, "%snetworks=%d:\n%s", prefix, nets.num_networks,
            conmon_networks_to_string(&nets, text, sizeof text));
}

} // namespace

extern "C" {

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
        if (conmon_ipc_read_subscription_change(msg, i, &s) != KVO_SUCCESS) {
            break;
        }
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
    uint16_t num = r.h16_or0(14);
    kvo_log(log, level, "%schannel=%s-%s subscriptions=%d addresses=%d\n", p, direction_text(r.h16_or0(12)),
            channel_text(r.h16_or0(10)), num, r.h16_or0(16));
    for (uint16_t i = 0; i < num; ++i) {
        conmon_subscription_info_t info;
        if (conmon_ipc_legacy_read_subscription_address(msg, i, &info) != KVO_SUCCESS) {
            break;
        }
        conmon_instance_id_buf_t id;
        char addrs[64];
        kvo_log(log, level, "%s  %u: id=%s addresses=%s\n", p, i,
                conmon_instance_id_to_string(&info.instance_id, id, sizeof id),
                conmon_endpoint_addresses_to_string(&info.addresses, addrs, sizeof addrs));
    }
}

void conmon_ipc_log_message(kvo_log_t *log, kvo_loglevel_t level, const conmon_ipc_message_t *msg,
                            const char *prefix)
{
    if (msg == nullptr) {
        return;
    }
    const char *p = prefix != nullptr ? prefix : "";
    Reader r(msg);
    uint16_t version = conmon_ipc_message_get_version(msg);
    uint16_t opcode = conmon_ipc_message_get_opcode(msg);
    uint16_t sf = conmon_ipc_message_get_status_and_flags(msg);
    uint16_t status = sf & CONMON_IPC_STATUS_CODE_MASK;
    kvo_log(log, level, "%svers  =0x%04x\n", p, version);
    kvo_log(log, level, "%ssize  =0x%04x\n", p, conmon_ipc_message_get_size(msg));
    kvo_log(log, level, "%sseqnum=0x%04x\n", p, conmon_ipc_message_get_seqnum(msg));
    kvo_log(log, level, "%sopcode=0x%04x (%s)\n", p, opcode, text_or(conmon_ipc_opcode_to_string(opcode)));
    kvo_log(log, level, "%sstatus=0x%04x (%s)\n", p, sf, text_or(conmon_ipc_status_to_string(sf)));
    bool request = status == CONMON_IPC_SC_REQUEST;
    switch (opcode) {
    case CONMON_IPC_OP_CONNECT:
        if (status == CONMON_IPC_SC_RESPONSE) {
            conmon_ipc_connect_response_data_t d;
            conmon_ipc_read_connect_response_data(msg, &d);
            conmon_instance_id_buf_t id;
            kvo_log(log, level, "%sserver_flags=0x%04x\n", p, d.server_flags);
            kvo_log(log, level, "%sserver_version=%u.%u.%u.%" PRIu32 "\n", p, d.server_version.major,
                    d.server_version.minor, d.server_version.bugfix, d.server_version_build);
            kvo_log(log, level, "%starvo_device_name=%s\n", p, d.tarvo_device_name);
            kvo_log(log, level, "%sdns_domain_name=%s\n", p, d.dns_domain_name);
            kvo_log(log, level, "%sid=%s\n", p, conmon_instance_id_to_string(&d.instance_id, id, sizeof id));
            log_networks(log, level, p, d.networks);
        } else if (request) {
            conmon_name_t name;
            r.copy_name(10, CONMON_NAME_LENGTH, name, sizeof name);
            kvo_log(log, level, "%sname=%s\n", p, name);
            if (version < CONMON_IPC_VERSION_1_4_0) {
                kvo_log(log, level, "%skeepalive=0\n", p);
            } else {
                kvo_log(log, level, "%s=keepalive=%u\n", p, r.h16_or0(42));
            }
        }
        break;
    case CONMON_IPC_OP_SET_TARVO_DEVICE_NAME:
    case CONMON_IPC_OP_TARVO_DEVICE_NAME_CHANGED: {
        conmon_name_t name;
        r.copy_name(10, CONMON_NAME_LENGTH, name, sizeof name);
        kvo_log(log, level, "tarvo_device_name=%s\n", name);
        break;
    }
    case CONMON_IPC_OP_SET_REMOTE_CONTROL_ALLOWED:
        kvo_log(log, level, "remote_control_allowed=%s\n", r.h16_or0(10) != 0 ? "true" : "false");
        break;
    case CONMON_IPC_OP_DNS_DOMAIN_NAME_CHANGED: {
        conmon_dns_domain_name_t name;
        r.copy_name(10, CONMON_DNS_DOMAIN_NAME_LENGTH, name, sizeof name);
        kvo_log(log, level, "dns_domain_name=%s\n", name);
        break;
    }
    case CONMON_IPC_OP_NETWORKS_CHANGED: {
        conmon_networks_t nets;
        conmon_ipc_read_networks_changed(msg, &nets);
        char text[512];
        kvo_log(log, level, "networks=%d:\n%s", nets.num_networks,
                conmon_networks_to_string(&nets, text, sizeof text));
        break;
    }
    case CONMON_IPC_OP_REGISTER:
    case CONMON_IPC_OP_DEREGISTER:
        if (request) {
            conmon_channel_type_t ct = 0;
            conmon_channel_direction_t dir = 0;
            uint16_t port = 0;
            conmon_ipc_read_register(msg, &ct, &dir, &port);
            if (ct == CONMON_CHANNEL_TYPE_CONTROL) {
                kvo_log(log, level, "%scontrol\n", p);
            } else {
                kvo_log(log, level, "%s%s-%s/%u\n", p, direction_text(dir), channel_text(ct), port);
            }
        }
        break;
    case CONMON_IPC_OP_SUBSCRIBE:
    case CONMON_IPC_OP_UNSUBSCRIBE:
        if (request) {
            bool v11 = version >= CONMON_IPC_VERSION_1_1_0;
            conmon_name_t name;
            r.copy_name(v11 ? 14 : 12, CONMON_NAME_LENGTH, name, sizeof name);
            if (v11) {
                kvo_log(log, level, "%s%s@%s/%u\n", p, channel_text(r.h16_or0(10)), name, r.h16_or0(12));
            } else {
                kvo_log(log, level, "%s%s@%s\n", p, channel_text(r.h16_or0(10)), name);
            }
        } else if (opcode == CONMON_IPC_OP_SUBSCRIBE && status == CONMON_IPC_SC_RESPONSE && r.size() > 10) {
            conmon_ipc_log_subscriptions(log, level, msg, prefix);
        }
        break;
    case CONMON_IPC_OP_SUBSCRIPTIONS_CHANGED:
        conmon_ipc_log_subscriptions(log, level, msg, prefix);
        break;
    case CONMON_IPC_OP_SEND_MESSAGE:
        if (request) {
            uint16_t ct = r.h16_or0(10), size = 0, cls = 0;
            size_t at = 12;
            if (ct == CONMON_CHANNEL_TYPE_CONTROL) {
                uint32_t sec = 0, usec = 0;
                conmon_name_t name;
                r.h32(12, &sec);
                r.h32(16, &usec);
                r.copy_name(20, CONMON_NAME_LENGTH, name, sizeof name);
                kvo_log(log, level, "%schannel=control timeout=%" PRIu32 ".%06" PRIu32 " device_name=%s\n", p,
                        sec, usec, name);
                at = 52;
            } else {
                kvo_log(log, level, "%schannel=%s\n", p, channel_text(ct));
            }
            if (carried(r, at, &size, &cls)) {
                kvo_log(log, level, "%ssize=0x%04x class=0x%04x\n", p, size, cls);
            }
        }
        break;
    case CONMON_IPC_OP_CHANNEL_MESSAGE:
    case CONMON_IPC_OP_NAMED_CHANNEL_MESSAGE: {
        uint16_t ct = r.h16_or0(10), dir = r.h16_or0(12), size = 0, cls = 0;
        if (opcode == CONMON_IPC_OP_NAMED_CHANNEL_MESSAGE) {
            conmon_name_t name;
            r.copy_name(16, CONMON_NAME_LENGTH, name, sizeof name);
            carried(r, 48, &size, &cls);
            kvo_log(log, level, "%schannel=%s-%s  source='%s' size=0x%04x class=0x%04x\n", p,
                    direction_text(dir), channel_text(ct), name, size, cls);
        } else {
            carried(r, 16, &size, &cls);
            if (ct == CONMON_CHANNEL_TYPE_CONTROL) {
                kvo_log(log, level, "%schannel=control size=0x%04x class=0x%04x\n", p, size, cls);
            } else {
                kvo_log(log, level, "%schannel=%s-%s  size=0x%04x class=0x%04x\n", p, direction_text(dir),
                        channel_text(ct), size, cls);
            }
        }
        break;
    }
    case CONMON_IPC_OP_LEGACY_METERING_ADDRESSES:
        conmon_ipc_log_legacy_subscription_addresses(log, level, msg, prefix);
        break;
    default:
        break;
    }
}

} // extern "C"
