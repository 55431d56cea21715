// The service-type table and what a resolved or lost advert of each type does to the tree.
#include <cstring>

#include "kvo_error.h"
#include "zb_adhoc_browse_internal.h"
#include "zb_adhoc_browse_txt.h"

using namespace zb_adhoc;

namespace {

// Turns each resolved or lost advert into one change to the browser's tree. ZB_INDEX_INFOS, at the
// end, pairs a resolved and a lost handler with each service type, and the handlers are reached
// through its rows. A resolved handler weighs the port, reads the TXT record and adds an entry to
// b->tree; a lost handler has just the network and instance name to remove by. Every add and
// remove gets the address of the same network_changed flag in async_info, so one flag covers
// changes of all types. Handlers return nothing: failures are logged, and those that matter to the
// pass go to note_result.
bool *changed(zb_adhoc_browse *b)
{
    return &b->async_info.network_changed;
}

// The resolved handlers return void, so a tree add that fails reaches the caller through
// async_info.last_result. Nothing is rolled back or retried here.
void add_failed(zb_adhoc_browse *b, kvo_error_t rc)
{
    note_result(b, rc);
}

void media_device_resolved(zb_adhoc_browse *b, uint32_t network, const char *instance, const char *host,
                           uint16_t port, uint16_t txt_len, const unsigned char *txt)
{
    const char *fn = "zb_adhoc_browse_media_device_resolved";
    kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: Resolved media device \"%s port %u\"\n", fn, instance, port);
    // Port zero gives nothing to connect to, so the advert is dropped unless discover_port_zero is
    // set. The drop is logged but not recorded as a failure of the pass.
    if (port == 0 && !b->discover_port_zero) {
        kvo_log(log_of(b), KVO_LOGLEVEL_WARNING,
                "%s: Warning: NOT adding media device %s with target port of zero\n", fn, instance);
        return;
    }
    // Zeroed first because the add below runs even when the TXT record cannot be parsed: the
    // device then enters the tree with whatever the reader managed to fill in. Conmon and via
    // devices differ, since a bad record keeps them out.
    tarvo_advert_txt_zrcp_t advert{};
    if (tarvo_advert_txt_zrcp_read(&advert, txt, txt_len) != KVO_SUCCESS)
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: Error parsing txt_record for media device \"%s\"\n", fn,
                instance);
    const kvo_error_t rc = zb_browse_network_add_media_device_on_network(b->tree, network, instance, host,
                                                                         nullptr, port, &advert, changed(b));
    if (rc != KVO_SUCCESS) {
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: Error adding media device \"%s\" to tree\n", fn,
                instance);
        add_failed(b, rc);
    }
}

// Needs no TXT record or port: the network and the instance name identify the entry. The name must
// therefore be the one the device was added under.
void media_device_lost(zb_adhoc_browse *b, uint32_t network, const char *name)
{
    zb_browse_network_remove_media_device_on_network(b->tree, network, name, changed(b));
}

// The host parameter is unnamed because channels are filed under a device name taken from the
// instance name, not under a host. Neither host nor port is handed to the tree; the port serves
// just for the zero check.
void media_channel_resolved(zb_adhoc_browse *b, uint32_t network, const char *instance, const char *,
                            uint16_t port, uint16_t txt_len, const unsigned char *txt)
{
    const char *fn = "zb_adhoc_browse_media_channel_resolved";
    if (port == 0 && !b->discover_port_zero) {
        kvo_log(log_of(b), KVO_LOGLEVEL_WARNING,
                "%s: Warning: NOT adding media channel %s with target port of zero\n", fn, instance);
        return;
    }
    kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: starting(channel=\"%s\")\n", fn, instance);
    tarvo_name_t channel{};
    tarvo_name_t device{};
    // The instance name carries both parts: "left@stage" gives channel "left" and device "stage",
    // the same form reconfirm_child builds. Without an '@' there is no device to attach the
    // channel to, so the advert is skipped before its TXT record is read.
    if (!zb_adhoc_browse_split_channel_name(instance, channel, device)) {
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: Browse error:... no '@' in name \"%s\"\n", fn, instance);
        return;
    }
    uint16_t id = 0;
    bool is_default = false;
    tarvo_formats_t formats{};
    const kvo_error_t prc = zb_adhoc_browse_parse_channel_txt_record(b->env, fn, instance, txt, txt_len, &id,
                                                                     &is_default, &formats);
    if (prc != KVO_SUCCESS) {
        // A malformed record is a fault of the advertiser and just loses this one advert. Running
        // out of memory is a local failure, so it alone is also recorded in the result of the
        // pass. In both cases the tree stays as it was.
        if (prc == KVO_ERR_NOMEMORY)
            note_result(b, prc);
        return;
    }
    // The TXT record decides what the name means: a default advert is the channel itself, any
    // other is a label, an extra name for the channel with this id. Both calls get the same
    // arguments, so id and formats must be parsed before the choice is made.
    const kvo_error_t rc = is_default ? zb_browse_network_add_media_channel_on_network(
                                            b->tree, network, device, channel, id, &formats, changed(b))
                                      : zb_browse_network_add_media_label_on_network(
                                            b->tree, network, device, channel, id, &formats, changed(b));
    if (rc != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR,
                "%s: Resolve error: failed to add network channel \"%s\": %s\n", fn, instance,
                kvo_error_message(rc, eb));
        add_failed(b, rc);
    }
    kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: finished\n", fn);
}

// Splits the name just as media_channel_resolved does, so that both look up the same device and
// channel strings. A name that cannot be split was never added, and leaving early loses nothing.
void media_channel_lost(zb_adhoc_browse *b, uint32_t network, const char *name)
{
    tarvo_name_t channel{};
    tarvo_name_t device{};
    if (!zb_adhoc_browse_split_channel_name(name, channel, device)) {
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: Browse error:... no '@' in name \"%s\"\n",
                "zb_adhoc_browse_media_channel_lost", name);
        return;
    }
    // A lost advert brings no TXT record, so whether the name was a default channel or a label is
    // unknown here. One call that covers both kinds takes the place of the choice made when
    // adding.
    zb_browse_network_remove_media_channel_or_label_on_network(b->tree, network, device, channel, changed(b));
}

void conmon_device_resolved(zb_adhoc_browse *b, uint32_t network, const char *instance, const char *host,
                            uint16_t port, uint16_t txt_len, const unsigned char *txt)
{
    const char *fn = "zb_adhoc_browse_conmon_device_resolved";
    if (port == 0 && !b->discover_port_zero) {
        kvo_log(log_of(b), KVO_LOGLEVEL_WARNING,
                "%s: Warning: NOT adding conmon device %s with target port of zero\n", fn, instance);
        return;
    }
    tarvo_advert_txt_cmcp_t advert{};
    // Stricter than for media devices: with an unreadable record the conmon device is left out of
    // the tree. The return comes before the debug line, so that line appears just for devices
    // about to be added.
    if (tarvo_advert_txt_cmcp_read(&advert, txt, txt_len) != KVO_SUCCESS)
        return;
    kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: Adding conmon device \"%s\" (device_fqdn='%s')\n", fn,
            instance, host);
    const kvo_error_t rc = zb_browse_network_add_conmon_device_on_network(b->tree, network, instance, host,
                                                                          nullptr, port, &advert, changed(b));
    if (rc != KVO_SUCCESS) {
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: Error adding conmon device \"%s\" to tree\n", fn,
                instance);
        add_failed(b, rc);
    }
}

void conmon_device_lost(zb_adhoc_browse *b, uint32_t network, const char *name)
{
    kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: Removing conmon device \"%s\" from network %u\n",
            "zb_adhoc_browse_conmon_device_lost", name, network);
    zb_browse_network_remove_conmon_device_on_network(b->tree, network, name, changed(b));
}

void safe_mode_device_resolved(zb_adhoc_browse *b, uint32_t network, const char *instance, const char *host,
                               uint16_t port, uint16_t txt_len, const unsigned char *txt)
{
    const char *fn = "zb_adhoc_browse_safe_mode_device_resolved";
    // Unlike the media, conmon and via handlers, port zero does not stop the add. The tree call
    // below takes no port at all, so the device is still worth listing; with discover_port_zero
    // set even the warning is left out.
    if (port == 0 && !b->discover_port_zero)
        kvo_log(log_of(b), KVO_LOGLEVEL_WARNING,
                "%s: Warning: safe mode advert %s has port zero, discovering anyway\n", fn, instance);
    // Start values matter because the parser's result is not checked: fields it does not fill stay
    // zero, and the device is added all the same.
    tarvo_instance_id_t id{};
    uint16_t version = 0;
    zb_adhoc_browse_parse_safe_mode_txt_record(b->env, fn, instance, txt, txt_len, &id, &version);
    const kvo_error_t rc = zb_browse_network_add_safe_mode_device_on_network(b->tree, network, instance, host,
                                                                             &id, changed(b), version);
    if (rc != KVO_SUCCESS) {
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR,
                "%s: Error adding safe mode device \"%s\" on network %u to tree\n", fn, instance, network);
        add_failed(b, rc);
    }
}

void safe_mode_device_lost(zb_adhoc_browse *b, uint32_t network, const char *name)
{
    kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: Removing safe mode device \"%s\" from network %u\n",
            "zb_adhoc_browse_safe_mode_device_lost", name, network);
    zb_browse_network_remove_safe_mode_device_on_network(b->tree, network, name, changed(b));
}

// Follows the safe mode handler step for step: port zero is at most a warning, and an incomplete
// TXT record does not keep the device out. A change to one policy usually concerns the other as
// well.
void upgrade_mode_device_resolved(zb_adhoc_browse *b, uint32_t network, const char *instance,
                                  const char *host, uint16_t port, uint16_t txt_len, const unsigned char *txt)
{
    const char *fn = "zb_adhoc_browse_upgrade_mode_device_resolved";
    if (port == 0 && !b->discover_port_zero)
        kvo_log(log_of(b), KVO_LOGLEVEL_WARNING,
                "%s: Warning: upgrade mode advert %s has port zero, discovering anyway\n", fn, instance);
    tarvo_instance_id_t id{};
    uint16_t version = 0;
    // The result is ignored on purpose of the flow below: id and version keep their zero start
    // values where the record supplies nothing, and the add still takes place.
    zb_adhoc_browse_parse_upgrade_mode_txt_record(b->env, fn, instance, txt, txt_len, &id, &version);
    const kvo_error_t rc = zb_browse_network_add_upgrade_mode_device_on_network(
        b->tree, network, instance, host, &id, changed(b), version);
    if (rc != KVO_SUCCESS) {
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR,
                "%s: Error adding upgrade mode device \"%s\" on network %u to tree\n", fn, instance, network);
        add_failed(b, rc);
    }
}

void upgrade_mode_device_lost(zb_adhoc_browse *b, uint32_t network, const char *name)
{
    kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: Removing upgrade mode device \"%s\" from network %u\n",
            "zb_adhoc_browse_upgrade_mode_device_lost", name, network);
    zb_browse_network_remove_upgrade_mode_device_on_network(b->tree, network, name, changed(b));
}

void via_device_resolved(zb_adhoc_browse *b, uint32_t network, const char *instance, const char *host,
                         uint16_t port, uint16_t txt_len, const unsigned char *txt)
{
    const char *fn = "zb_adhoc_browse_via_device_resolved";
    if (port == 0 && !b->discover_port_zero) {
        kvo_log(log_of(b), KVO_LOGLEVEL_WARNING,
                "%s: Warning: NOT adding via device %s with target port of zero\n", fn, instance);
        return;
    }
    tarvo_instance_id_t id{};
    tarvo_version_t min_version{};
    tarvo_version_t curr_version{};
    // All three values come from the TXT record and go into the tree together, so a record that
    // fails to parse adds nothing. The port check above has already turned away port zero unless
    // discover_port_zero allows it.
    if (parse_via_txt_record(b->env, instance, txt, txt_len, &id, &min_version, &curr_version) != KVO_SUCCESS)
        return;
    kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: Adding via device \"%s\" (device_fqdn='%s' target_port=%d)\n",
            fn, instance, host, port);
    const kvo_error_t rc = zb_browse_network_add_via_device_on_network(
        b->tree, network, instance, host, nullptr, port, &id, &min_version, &curr_version, changed(b));
    if (rc != KVO_SUCCESS) {
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: Error adding via device \"%s\" to tree\n", fn, instance);
        add_failed(b, rc);
    }
}

void via_device_lost(zb_adhoc_browse *b, uint32_t network, const char *name)
{
    kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: Removing via device \"%s\" from network %u\n",
            "zb_adhoc_browse_via_device_lost", name, network);
    zb_browse_network_remove_via_device_on_network(b->tree, network, name, changed(b));
}

} // namespace

// Row order is fixed: row i answers to browse-type bit 1 << i, and the reconfirm code uses row
// numbers directly, 1 for channels and 0, 2, 3, 4, 5 for devices. Moving a row would send adverts
// to the wrong handlers. is_tcp and service_base must agree with service_name, because
// reconfirm_instance rebuilds the type from the first two: true with "_davoruzi-via" gives
// "_davoruzi-via._tcp.". Via is the one TCP row. Channel names get the larger length limit, as
// they hold a channel and a device name.
const zb_index_info_t ZB_INDEX_INFOS[ZB_ADHOC_BROWSE_NUM_TYPES] = {
    {"media device", false, "_davoruzi-zrc", "_davoruzi-zrc._udp.", media_device_resolved, media_device_lost,
     32},
    {"media channel", false, "_davoruzi-chan", "_davoruzi-chan._udp.", media_channel_resolved,
     media_channel_lost, 64},
    {"conmon device", false, "_davoruzi-cmc", "_davoruzi-cmc._udp.", conmon_device_resolved,
     conmon_device_lost, 32},
    {"safe mode", false, "_tarvo-safe", "_tarvo-safe._udp.", safe_mode_device_resolved, safe_mode_device_lost,
     32},
    {"upgrade mode", false, "_tarvo-upgr", "_tarvo-upgr._udp.", upgrade_mode_device_resolved,
     upgrade_mode_device_lost, 32},
    {"via device", true, "_davoruzi-via", "_davoruzi-via._tcp.", via_device_resolved, via_device_lost, 32},
};
