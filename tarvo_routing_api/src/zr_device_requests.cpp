// Requests on a device as a whole: rename, ping, name update, reset, reloads and flow deletes,
// the property names, and the soft-limit message to the local routing engine.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "tarvo_names.h"
#include "zr_private.h"
#include "zr_rx.h"
#include "zrcp_head.h"
#include "zrcp_node.h"

namespace {

// Builds control messages for a device and sends them, either through a request slot that can take
// the answer or as a single message from a stack packet. Callers supply an opcode and a small body
// builder, and the shared senders handle the packet header, a body that does not fit and the
// release of a slot after a failed send. Renaming, resetting and deleting all flows also change
// the local state, according to how the send went. The soft limit is separate: it needs no device
// and goes as one datagram over a local Unix socket. The table here is indexed by property number,
// so the order of its entries matters.
const char *const kPropertyNames[] = {"TX_STATIC_LATENCY_NS",
                                      "TX_ERROR_LATENCY_NS",
                                      "TX_FPP",
                                      "TX_FPP_SUGGESTED",
                                      "RX_LATENCY_NS",
                                      "RX_LATENCY_MAX_NS",
                                      "RX_LATENCY_MIN_NS",
                                      "RX_LATENCY_NETWORK_NS",
                                      "RX_FPP",
                                      "RX_FPP_MIN",
                                      "RX_FLOW_DEFAULT_SLOTS",
                                      "CLOCK_SUBDOMAIN_NAME",
                                      "NETWORK_LOOPBACK",
                                      "ZBCP_ADVERT_SCOPE",
                                      "TX_ADVERT_SCOPE",
                                      "AES67_Prefix_v4",
                                      "RTP_Status",
                                      "AES67_Zrcp",
                                      "TX_Audio_delay",
                                      "TX_Audio_delay_max"};

// Replaces a null name with an empty string, because the result is passed to a %s format.
const char *display_name(const zr_device_t *device)
{
    const char *name = zr_device_get_name(device);
    return name ? name : "";
}

// A request built by `build` on a fresh slot and sent; the slot is given back when it cannot be
// sent. `build` returns false when the packet cannot hold the request.
template <class Build>
kvo_error_t send_request(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                         zgcp_opcode_t opcode, uint32_t code, Build build)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    tarvo_request_id_t req = nullptr;
    if (kvo_error_t err = zr_devices_allocate_request(device->devices, device, fn, &req))
        return err;
    // The packet belongs to the slot, so header and body are written straight into it and no
    // second buffer is needed.
    zgcp_packet_buf_t *packet = zr_devices_get_request_packet(device->devices, req);
    zr_devices_set_request_code(device->devices, req, code);
    zr_device_init_packet(device, packet, opcode);
    // The header is set up before the body builder runs. A builder that returns false turns into
    // KVO_ERR_NOBUFS, and nothing is sent.
    kvo_error_t err = build(packet) ? zr_device_send_message_to_device(device, req, packet)
                                    : static_cast<kvo_error_t>(KVO_ERR_NOBUFS);
    if (err) {
        zr_devices_cancel_request(device->devices, req);
        return err;
    }
    // The id is written only after a successful send, so on an error the caller's variable keeps
    // its old value.
    if (id)
        *id = req;
    return KVO_SUCCESS;
}

// Body builder for requests that consist of the header alone; it cannot fail.
bool head_only(zgcp_packet_buf_t *)
{
    return true;
}

// One message without a slot: nothing will take its answer.
template <class Build>
kvo_error_t send_without_slot(zr_device_t *device, zgcp_opcode_t opcode, Build build)
{
    // The packet lives on the stack for this one send. Its capacity is the size of the packet
    // part, without the prefix. The device is not checked for null here, so callers must have done
    // that.
    zgcp_packet_buf_default_t local{};
    local.prefix.bufsize = sizeof local.packet;
    zgcp_packet_buf_t *packet = zgcp_packet_buf_default_buf(&local);
    zr_device_init_packet(device, packet, opcode);
    if (!build(packet))
        return KVO_ERR_NOBUFS;
    return zr_device_send_message_to_device(device, nullptr, packet);
}

// Shared gate for both renames and the name update: the device must exist and have reached at
// least the resolved state. An error from here leaves the device's state as it was.
kvo_error_t check_rename(zr_device_t *device)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    return zr_device_check_state_at_least(device, ZR_DEVICE_STATE_INTERNAL_RESOLVED);
}

// The flows the device held are gone once the delete is sent; the mark makes the next update read
// what the device kept.
void empty_flows(zr_device_t *device, zr_device_component_t component)
{
    if (component == ZR_DEVICE_COMPONENT_TXFLOWS) {
        // The tx flow list unbinds its handles; the records themselves stay the model's.
        zr_txflows_clear(device);
        zr_device_mark_component_and_children_stale(device, component, MARK_STALE__DEFAULT);
        return;
    }
    zr_flows_t &flows = component == ZR_DEVICE_COMPONENT_TXFLOWS ? device->txflows : device->rxflows;
    for (uint16_t i = 0; i < flows.num; ++i) {
        zr_handle_data_t *data = component == ZR_DEVICE_COMPONENT_TXFLOWS
                                     ? &static_cast<zr_txflow_record *>(flows.records[i])->handle_data
                                     : &static_cast<zr_rxflow_record *>(flows.records[i])->handle_data;
        // Both ends of the link are cut: the application keeps its handle, but the handle no
        // longer leads to a record.
        if (data->handle) {
            data->handle->data = nullptr;
            data->handle = nullptr;
        }
    }
    flows.num = 0;
    if (component == ZR_DEVICE_COMPONENT_RXFLOWS)
        zr_rxflows_clear(zr_device__rxflows(device));
    zr_device_mark_component_and_children_stale(device, component, MARK_STALE__DEFAULT);
}

} // namespace

extern "C" {

const char *zr_device_property_to_string(unsigned index)
{
    // The bound follows the table's size. With 20 entries, index 19 gives "TX_Audio_delay_max" and
    // index 20 gives "?".
    return index < sizeof kPropertyNames / sizeof kPropertyNames[0] ? kPropertyNames[index] : "?";
}

kvo_error_t zr_device_set_name(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                               const char *name)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    // A null name is treated as an empty one, and an empty name skips the validity check below.
    if (!name)
        name = "";
    if (*name && !tarvo_name_is_valid_device_name(name))
        return KVO_ERR_INVALIDDATA;
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s: renaming device '%s' to '%s'\n", __func__,
                    display_name(device), name);
    // The lambda holds only the pointer, which is enough because either path runs it before this
    // function returns.
    auto body = [name](zgcp_packet_buf_t *packet) { return zrcp_node_relabel_req_init(packet, name); };
    // A caller that waits for the answer, by callback or by id, gets a slot that takes it.
    if (fn || id)
        return send_request(device, fn, id, ZRCP_OP_router_relabel, ZR_DEVICE_CODE_NULL, body);
    return send_without_slot(device, ZRCP_OP_router_relabel, body);
}

kvo_error_t zr_device_rename(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                             const char *name)
{
    if (kvo_error_t err = check_rename(device))
        return err;
    kvo_error_t err = zr_device_set_name(device, fn, id, name);
    // Any failure to send puts the device in the error state, and so does a name refused as
    // invalid, since both come back from zr_device_set_name.
    if (err)
        zr_device_set_state(device, ZR_DEVICE_STATE_INTERNAL_ERROR, err, "Rename: Error setting new name");
    return err;
}

kvo_error_t zr_device_close_rename(zr_device_t *device, const char *name)
{
    if (kvo_error_t err = check_rename(device))
        return err;
    // Without a callback or an id the message takes no slot, so no request is left waiting when
    // the device is closed below. If sending fails, the device is not closed.
    kvo_error_t err = zr_device_set_name(device, nullptr, nullptr, name);
    if (err) {
        zr_device_set_state(device, ZR_DEVICE_STATE_INTERNAL_ERROR, err, "CloseRename: Error setting name");
        return err;
    }
    return zr_device_close(device);
}

kvo_error_t zr_device_ping(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_devices__log(device->devices, KVO_LOGLEVEL_DEBUG, "%s: pinging device '%s'\n", __func__,
                    display_name(device));
    // Opcode 0 with no body: the answer itself is what the caller wants.
    return send_request(device, fn, id, 0, ZR_DEVICE_CODE_NULL, head_only);
}

kvo_error_t zr_device_update_name(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id)
{
    if (kvo_error_t err = check_rename(device))
        return err;
    // One capability bit picks the opcode. Flags of 0x300 contain 0x100 and select the identity
    // request; flags of 0x200 do not and select the label request.
    const zgcp_opcode_t opcode =
        (device->capability_flags & 0x100u) ? ZRCP_OP_router_identity : ZRCP_OP_router_label;
    return send_request(device, fn, id, opcode, ZR_DEVICE_CODE_CREATE, head_only);
}

kvo_error_t zr_device_reset(zr_device_t *device)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s: resetting device '%s'\n", __func__,
                    display_name(device));
    // No slot is used, so success means only that the message was sent, not that the device
    // confirmed it.
    kvo_error_t err = send_without_slot(device, ZRCP_OP_reset_reload_new, head_only);
    // The state changes only once the message has gone out. It carries KVO_SUCCESS because the
    // reset was asked for and is not a failure; after a failed send the state stays as it was.
    if (!err)
        zr_device_set_state(device, ZR_DEVICE_STATE_INTERNAL_ERROR, KVO_SUCCESS, "Device was reset");
    return err;
}

kvo_error_t zr_device_reload_common(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                    zgcp_opcode_t opcode)
{
    // A null device is refused inside send_request, so no check is needed here.
    return send_request(device, fn, id, opcode, ZR_DEVICE_CODE_NULL, head_only);
}

kvo_error_t zr_device_delete_all_xflows(zr_device_t *device, zr_device_response_fn *fn,
                                        tarvo_request_id_t *id, zgcp_opcode_t opcode)
{
    // End id 0 stands for "up to the last flow".
    return send_request(device, fn, id, opcode, ZR_DEVICE_CODE_NULL, [](zgcp_packet_buf_t *packet) {
        // The range starts at 1, the lowest flow id, as 0 is not used for a flow. A zero from the
        // init call means the query did not fit, and the add is then skipped.
        return zrcp_query_range_init(packet) != 0 && zrcp_query_range_add_range(packet, 1, 0);
    });
}

kvo_error_t zr_device_delete_all_txflows(zr_device_t *device, zr_device_response_fn *fn,
                                         tarvo_request_id_t *id)
{
    kvo_error_t err = zr_device_delete_all_xflows(device, fn, id, ZRCP_OP_TX_bundle_delete);
    // Local flows are emptied as soon as the send succeeds, without waiting for the answer. If the
    // send fails they stay as they are, handles included.
    if (!err)
        empty_flows(device, ZR_DEVICE_COMPONENT_TXFLOWS);
    return err;
}

kvo_error_t zr_device_delete_all_rxflows(zr_device_t *device, zr_device_response_fn *fn,
                                         tarvo_request_id_t *id)
{
    kvo_error_t err = zr_device_delete_all_xflows(device, fn, id, ZRCP_OP_RX_bundle_delete);
    // Same rule as for tx flows: handles are unbound only after the delete has been sent.
    if (!err)
        empty_flows(device, ZR_DEVICE_COMPONENT_RXFLOWS);
    return err;
}

kvo_error_t zr_device_delete_rxflows(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                     uint16_t n, const uint16_t *ids)
{
    // A null ids pointer is accepted only together with a count of 0.
    if (!device || (n && !ids))
        return KVO_ERR_INVALIDPARAMETER;
    return send_request(device, fn, id, ZRCP_OP_RX_bundle_delete, ZR_DEVICE_CODE_NULL,
                        [n, ids](zgcp_packet_buf_t *packet) {
                            if (!zrcp_query_range_init(packet))
                                return false;
                            for (uint16_t i = 0; i < n; ++i) {
                                // Zero ids are skipped, not treated as errors: for 3, 0, 7 only 3
                                // and 7 are added. If an id no longer fits, the whole request is
                                // dropped, so a partial list is never sent.
                                if (ids[i] && !zrcp_query_range_add_id(packet, ids[i]))
                                    return false;
                            }
                            return true;
                        });
}

// A null argument leaves that setting out of the message. has_field marks what was given and
// is_limited marks what is actually limited. With tx_chan 64, no rx_chan and sample_rate 0,
// has_field holds the tx and sample rate bits, but is_limited holds only the tx bit. A channel
// count of 0 still counts as a limit, unlike a rate of 0.
kvo_error_t zr_device_set_zrcp_soft_limit(const uint16_t *rx_chan, const uint16_t *tx_chan,
                                          const uint32_t *sample_rate)
{
    zrcp_util_soft_limit_t limit{};
    std::fputs("Sending softlimit message to ORBE:", stderr);
    if (tx_chan) {
        limit.tx_chan = *tx_chan;
        limit.has_field |= ZRCP_SOFTLIMIT_FIELD_TX_CHANNELS;
        limit.is_limited |= ZRCP_SOFTLIMIT_FIELD_TX_CHANNELS;
        std::fprintf(stderr, " tx_chan=%u", static_cast<unsigned>(*tx_chan));
    }
    if (rx_chan) {
        limit.rx_chan = *rx_chan;
        limit.has_field |= ZRCP_SOFTLIMIT_FIELD_RX_CHANNELS;
        limit.is_limited |= ZRCP_SOFTLIMIT_FIELD_RX_CHANNELS;
        std::fprintf(stderr, " rx_chan=%u", static_cast<unsigned>(*rx_chan));
    }
    if (sample_rate) {
        limit.sample_rate = *sample_rate;
        limit.has_field |= ZRCP_SOFTLIMIT_FIELD_SAMPLE_RATE;
        // A rate of 0 lifts the limit.
        if (*sample_rate)
            limit.is_limited |= ZRCP_SOFTLIMIT_FIELD_SAMPLE_RATE;
        std::fprintf(stderr, " sample_rate=%u", static_cast<unsigned>(*sample_rate));
    }
    std::fprintf(stderr, " has_field=0x%x is_limited=0x%x\n", static_cast<unsigned>(limit.has_field),
                 static_cast<unsigned>(limit.is_limited));

    zgcp_packet_buf_default_t local{};
    local.prefix.bufsize = sizeof local.packet;
    zgcp_packet_buf_t *packet = zgcp_packet_buf_default_buf(&local);
    zrcp_msg_head_init(zgcp_head_from_buf(packet), 1, ZRCP_OP_softlimit);
    // A size of 0 means the body could not be built; it is reported further down as
    // KVO_ERR_NOBUFS.
    const zgcp_size_t size = zrcp_soft_limit_init(packet, &limit);

    kvo_sockaddr_t engine, own;
    char path[sizeof own._.sun.sun_path];
    // The order matters: the unique path must be generated before the sender's own address is made
    // from it. Whichever step fails, the caller gets KVO_ERR_INVALIDPARAMETER.
    if (kvo_sockaddr_init_unix(&engine, ZR_DEVICE_LOCAL_PATH) ||
        kvo_get_prefixed_unique_unix_path("/var/run/tarvo", path, sizeof path) ||
        kvo_sockaddr_init_unix(&own, path)) {
        std::fputs("Failed to send softlimit message to ORBE: could not set socket path\n", stderr);
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_socket_t s = -1;
    if (kvo_error_t err = kvo_socket_bind_datagram(&s, &own)) {
        unlink(path);
        std::fputs("Failed to send softlimit message to ORBE: could not bind socket\n", stderr);
        return err;
    }
    // The send call takes the length through a pointer, so it gets a variable of its own.
    size_t len = size;
    kvo_error_t err = size ? kvo_socket_sendto(s, zgcp_head_from_buf(packet), &len, &engine)
                           : static_cast<kvo_error_t>(KVO_ERR_NOBUFS);
    // Closing before the error is examined releases the socket on both the success and the failure
    // path.
    kvo_socket_close(&s);
    if (err) {
        std::fputs("Failed to send softlimit message to ORBE: socket sendto failed\n", stderr);
        return err;
    }
    std::fputs("Sent softlimit message to ORBE\n", stderr);
    return KVO_SUCCESS;
}

} // extern "C"
