// Browse glue: starts browsing and turns its device and session reports into the device table and
// the AES67 list. Every callback runs on the main thread inside the runtime's processing, under
// the network lock; they are the only place where records are created and deleted.
#include "qelvo_tarvo_browse.h"

#include <cstdio>
#include <cstring>

#include "log4cpp_wrap.h"
#include "qelvo_tarvo_conmon.h"
#include "qelvo_tarvo_error.h"
#include "qelvo_tarvo_routing.h"
#include "qelvo_tarvo_state.h"

namespace {

// Starts network browsing and turns each report into changes of the program's records. A report
// enters through the node callback, which gets the application back from the browse context and
// hands the node on by its type. A device report adds, deletes or refreshes a device record and
// may then subscribe to its status; a session report fills or deletes an AES67 record found by
// session name. The application and both callbacks must be set on the browse object before it is
// started, because reports rely on them.
constexpr uint32_t kMaxBrowseSockets = 22;

struct BrowseTypeName {
    zb_browse_types_t bit;
    const char *name;
};
// The order here is the order of the names in the joined text. The device handler compares that
// text with "CONMON" and "MEDIA", so a changed name also changes which branch runs.
constexpr BrowseTypeName kTypeNames[] = {
    {ZB_BROWSE_TYPE_MEDIA_DEVICE, "MEDIA"},
    {ZB_BROWSE_TYPE_CONMON_DEVICE, "CONMON"},
    {ZB_BROWSE_TYPE_SAFE_MODE_DEVICE, "SAFE_MODE"},
    {ZB_BROWSE_TYPE_UPGRADE_MODE_DEVICE, "UPGRADE_MODE"},
    {ZB_BROWSE_TYPE_VIA_DEVICE, "VIA"},
};

kvo_error_t browse__fail(app_global_t *app, const char *format, kvo_error_t rc)
{
    // The format must hold exactly one %s, which takes the error text. The code is handed back so
    // that a caller can clean up and return in one statement.
    std::printf(format, kvo_error_message(rc, app->errbuf));
    zb_browse_delete(app->browse);
    app->browse = nullptr;
    return rc;
}

void ipv4_text(char (&out)[16], uint32_t network_order)
{
    uint8_t b[4];
    std::memcpy(b, &network_order, sizeof b);
    std::snprintf(out, sizeof out, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// The monitoring caches start again; the two addresses stay so that the device keeps its place in
// the listing until the interface status arrives again.
void reset_monitoring_caches(tarvo_dev_t *dev)
{
    // The status is assigned afresh as a whole below, so the addresses have to be set aside before
    // that and put back after it.
    char ip[2][16];
    std::memcpy(ip[0], dev->stIntfStatus.stNet[0].azIP, sizeof ip[0]);
    std::memcpy(ip[1], dev->stIntfStatus.stNet[1].azIP, sizeof ip[1]);
    dev->stIntfStatus = intf_status_t{};
    std::memcpy(dev->stIntfStatus.stNet[0].azIP, ip[0], sizeof ip[0]);
    std::memcpy(dev->stIntfStatus.stNet[1].azIP, ip[1], sizeof ip[1]);
    dev->bGetFlows = 0;
    dev->bGetMac = 0;
    dev->stVer = versions_t{};
    dev->stManfVer = manf_versions_t{};
    dev->stClockStatus = clocking_status_t{};
    dev->stSrateStatus = srate_status_t{};
    dev->stEncStatus = enc_status_t{};
    dev->u32ClearConfigSupport = 0;
    dev->bLock = 0;
    // With both sets empty and the version data cleared, the poller begins again at the version
    // query. The times of the last queries are not reset, so a kind asked a moment ago still waits
    // out its interval.
    dev->s32ConmonCapFlag = 0;
    dev->s32DoneConmonFlag = 0;
}

void conmon_advert_changed(tarvo_dev_t *dev, zb_browse_device_t *device, app_global_t *app)
{
    // The caches are reset below whether or not this succeeds; a failure is only printed.
    const kvo_error_t rc =
        zb_browse_device_reconfirm(device, zb_browse_device_get_browse_types(device), false);
    std::printf("reconfirm result %d\n", static_cast<int>(rc));
    if (rc != KVO_SUCCESS) {
        std::printf("Error reconfirming device '%s': %s\n", dev->name, kvo_error_message(rc, app->errbuf));
    }
    reset_monitoring_caches(dev);
}

// The record was filled from this session: the same origin address and session id.
bool describes(const aes67_dev_t &rec, const tarvo_sdp_descriptor_t *desc)
{
    // A record that was never filled has no description and matches nothing. This test must stay
    // first, since the getters after it are given that pointer.
    return rec.sdp_desc != nullptr &&
           tarvo_sdp_get_origin_addr(rec.sdp_desc) == tarvo_sdp_get_origin_addr(desc) &&
           tarvo_sdp_get_session_id(rec.sdp_desc) == tarvo_sdp_get_session_id(desc);
}

// A fresh record for the device, replacing any of the same default name.
void add_device(const char *name, const char *defname, zb_browse_device_t *device)
{
    // The search goes by default name but the deletion takes the current name, which may differ
    // from the one now reported. So the old record's own name is passed, not the new one.
    if (tarvo_dev_t *old = qelvo_tarvo_dev_find(defname, nullptr, QELVO_TARVO_DEV_FIND_BY_DEFNAME)) {
        qelvo_tarvo_dev_del(old->name);
    }
    (void)qelvo_tarvo_dev_add(name, defname, device);
}

} // namespace

kvo_error_t qelvo_tarvo_browse_init(app_global_t *app)
{
    kvo_error_t rc = zb_browse_new(app->env, app->types, &app->browse);
    if (rc != KVO_SUCCESS) {
        app->browse = nullptr;
        return browse__fail(app, "Error creating browse: %s\n", rc);
    }
    rc = zb_browse_set_max_sockets(app->browse, kMaxBrowseSockets);
    if (rc != KVO_SUCCESS) {
        return browse__fail(app, "Error setting max browse sockets: %s\n", rc);
    }
    zb_browse_set_node_changed_callback(app->browse, zb_test_node_changed);
    zb_browse_set_network_changed_callback(app->browse, zb_test_network_changed);
    // Set before the start, so that the first report already finds the application; the callbacks
    // drop a report that has no context.
    zb_browse_set_context(app->browse, app);
    rc = zb_browse_start_config(app->browse, &app->browse_config);
    if (rc != KVO_SUCCESS) {
        return browse__fail(app, "Error starting browse: %s\n", rc);
    }
    return KVO_SUCCESS;
}

void zb_test_node_changed(zb_browse_t *browse, const zb_node_t *node, zb_node_change_t change)
{
    auto *app = static_cast<app_global_t *>(zb_browse_get_context(browse));
    // With print_node_changes at 0 the report ends here, so the flag switches off not just the
    // printing but also the upkeep of the device table and the AES67 list.
    if (app == nullptr || app->print_node_changes == 0 || node == nullptr) {
        return;
    }
    zb_test_print_node_change(app, node, change);
}

void zb_test_network_changed(zb_browse_t *browse)
{
    auto *app = static_cast<app_global_t *>(zb_browse_get_context(browse));
    if (app != nullptr) {
        app->network_changed = 1;
    }
}

void zb_test_print_node_change(app_global_t *app, const zb_node_t *node, zb_node_change_t change)
{
    if (node->type == ZB_NODE_TYPE_DEVICE) {
        zb_test_print_device(app, node->device, change);
    } else if (node->type == ZB_NODE_TYPE_SDP) {
        zb_test_print_sdp(app, node->sdp, change);
    }
}

void zb_test_print_device(app_global_t *app, zb_browse_device_t *device, zb_node_change_t change)
{
    const char *name = zb_browse_device_get_name(device);
    const char *defname = zb_browse_device_get_default_name(device);
    // The table is keyed by both names, so a report lacking either cannot be filed.
    if (name == nullptr || defname == nullptr) {
        return;
    }
    // All five names joined take 39 characters, so the text is not cut here.
    char types[64];
    // Only the types that changed are named. The comparisons below look at the whole text and so
    // act on a change of exactly one type.
    zb_test_browse_types_to_string(zb_browse_device_get_changed_browse_type(device), types, sizeof types);
    const char *what = zb_test_node_change_to_string(change);
    // A negative width given through * means left-aligned: the name is padded on the right to 16
    // columns.
    std::printf("%*s [%s] %s %s\n", -16, name, defname, types, what);
    QELVO_LOG(LOG4CPP_PRIO_INFO, "%*s [%s] %s : %s\n", -16, name, defname, types, what);

    switch (change) {
    case ZB_NODE_CHANGE_ADDED:
        add_device(name, defname, device);
        break;
    case ZB_NODE_CHANGE_REMOVED:
        qelvo_tarvo_dev_del(name);
        break;
    case ZB_NODE_CHANGE_MODIFIED: {
        tarvo_dev_t *dev = qelvo_tarvo_dev_find(defname, nullptr, QELVO_TARVO_DEV_FIND_BY_DEFNAME);
        // A change to a device without a record is handled as an arrival, so a missed or dropped
        // record is made up for.
        if (dev == nullptr) {
            add_device(name, defname, device);
            break;
        }
        // The report's device is the tree's current record of it.
        dev->browse_device = device;
        if (std::strcmp(types, "CONMON") == 0) {
            // The conmon side changed: the cached status is dropped and asked for again, while the
            // routing connection is left alone here.
            conmon_advert_changed(dev, device, app);
        } else if (std::strcmp(types, "MEDIA") == 0) {
            qelvo_tarvo_routing_reconnect_device(dev);
        }
        break;
    }
    default:
        break;
    }

    if (std::strcmp(types, "CONMON") == 0) {
        // Looked up again because the switch may have replaced or deleted the record; after a
        // removal nothing is found. Without a confirmed registration the subscription waits, as
        // the registration's answer subscribes the devices itself.
        tarvo_dev_t *dev = qelvo_tarvo_dev_find(defname, nullptr, QELVO_TARVO_DEV_FIND_BY_DEFNAME);
        if (dev != nullptr && app->requests.register_cm_status.ok && !dev->requests.cm_subscribe.ok) {
            qelvo_tarvo_subscribe_conmon_channels(&dev->timer);
        }
    }
}

void zb_test_print_sdp(app_global_t *, zb_browse_sdp_t *sdp, zb_node_change_t change)
{
    std::printf("%s: node_change %s\n", __func__, zb_test_node_change_to_string(change));
    const tarvo_sdp_descriptor_t *desc = nullptr;
    zb_browse_sdp_get_descriptor(sdp, &desc);
    const char *session = desc != nullptr ? tarvo_sdp_get_session_name(desc) : nullptr;
    // The session name is the key of the AES67 list, so a session without one is passed over.
    if (session == nullptr || session[0] == '\0') {
        return;
    }
    aes67_dev_t *rec = qelvo_aes67_dev_find(session);
    switch (change) {
    case ZB_NODE_CHANGE_ADDED:
        // An existing record is reused and filled again, so a second session of the same name
        // takes the record over. The removal below therefore checks whose data it holds.
        if (rec == nullptr) {
            rec = qelvo_aes67_dev_add(session);
        }
        if (rec != nullptr) {
            qelvo_aes67_browse_get_params(rec, desc);
        }
        break;
    case ZB_NODE_CHANGE_REMOVED:
        // Nothing subscribes to a stream that is gone. A record that another session of the same
        // name filled since describes that one, which is still announced: it stays.
        if (rec != nullptr && describes(*rec, desc)) {
            qelvo_aes67_dev_del(rec);
        }
        break;
    default:
        break;
    }
}

void qelvo_aes67_browse_get_params(aes67_dev_t *record, const tarvo_sdp_descriptor_t *sdp)
{
    // The whole field is cleared first, so a session without a user name does not keep the
    // previous one's. A longer name is cut to the field.
    std::memset(record->origusername, 0, sizeof record->origusername);
    if (const char *user = tarvo_sdp_get_origin_username(sdp)) {
        std::snprintf(record->origusername, sizeof record->origusername, "%s", user);
    }
    record->u64SessionId = tarvo_sdp_get_session_id(sdp);
    ipv4_text(record->srcaddr, tarvo_sdp_get_origin_addr(sdp));
    record->u32ClockOffset = tarvo_sdp_get_media_clock_offset(sdp);
    record->u8PayloadType = tarvo_sdp_get_stream_payload_type(sdp);
    ipv4_text(record->streamaddr, tarvo_sdp_get_session_conn_addr(sdp));
    record->u16StreamPort = tarvo_sdp_stream_get_port(sdp);
    record->u32SampleRate = tarvo_sdp_get_stream_sample_rate(sdp);
    record->u16Encoding = static_cast<uint16_t>(tarvo_sdp_get_stream_encoding(sdp));
    record->u16ChnNum = tarvo_sdp_get_stream_num_chans(sdp);
    // The tree frees its node when a newer announcement replaces it or the session goes.
    record->sdp_copy = *sdp;
    // The pointer refers to the record's own copy, so a record copied byte by byte would still
    // point into the original.
    record->sdp_desc = &record->sdp_copy;
}

const char *zb_test_node_change_to_string(zb_node_change_t change)
{
    switch (change) {
    case ZB_NODE_CHANGE_ADDED:
        return "ADDED";
    case ZB_NODE_CHANGE_MODIFIED:
        return "MODIFIED";
    case ZB_NODE_CHANGE_REMOVED:
        return "REMOVED";
    case ZB_NODE_CHANGE_CONFIRMED:
        return "CONFIRMED";
    }
    return "?";
}

const char *zb_test_node_type_to_string(zb_node_type_t type)
{
    switch (type) {
    case ZB_NODE_TYPE_DEVICE:
        return "DEVICE";
    case ZB_NODE_TYPE_SDP:
        return "SDP";
    default:
        return "?";
    }
}

char *zb_test_browse_types_to_string(zb_browse_types_t types, char *buffer, size_t size)
{
    // There is no room even for the terminator, so the buffer is returned untouched.
    if (buffer == nullptr || size == 0) {
        return buffer;
    }
    buffer[0] = '\0';
    size_t used = 0;
    for (const BrowseTypeName &t : kTypeNames) {
        if ((types & t.bit) == 0) {
            continue;
        }
        // The result is the length the text would need, so a value that reaches the remaining room
        // means it was cut. With size 10, "MEDIA" uses 5, "|CONMON" needs 7 of the 5 left, and the
        // loop ends with "MEDIA|CON", still terminated.
        const int n = std::snprintf(buffer + used, size - used, "%s%s", used != 0 ? "|" : "", t.name);
        if (n < 0 || static_cast<size_t>(n) >= size - used) {
            break;
        }
        used += static_cast<size_t>(n);
    }
    return buffer;
}

const char *zb_test_print_sdp_stream_dir(tarvo_sdp_stream_dir_t dir)
{
    switch (dir) {
    case TARVO_SDP_DIR__RECV_ONLY:
        return "SDP_STREAM_DIRECTION_RECV_ONLY";
    case TARVO_SDP_DIR__SEND_RECV:
        return "SDP_STREAM_DIRECTION_SEND_RECV";
    case TARVO_SDP_DIR__SEND_ONLY:
        return "SDP_STREAM_DIRECTION_SEND_ONLY";
    default:
        return "SDP_STREAM_DIRECTION_UNKNOWN";
    }
}
