// Routing glue: the daemon's routing session, each device's routing object opened by name and kept
// connected through its connect timer, and the channel, flow and property caches kept from the
// routing change events. Main thread, network lock held.
#include "qelvo_tarvo_routing.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log4cpp_wrap.h"
#include "qelvo_tarvo_connect_timer.h"
#include "qelvo_tarvo_error.h"
#include "qelvo_tarvo_routing_internal.h"
#include "qelvo_tarvo_state.h"
#include "tarvo_media_status.h"
#include "zapi_utils_txflow.h"

namespace {

// Three seconds, waited before another attempt after a failed open, a refused device, a failed
// capability query or a lack of memory for the channel caches.
const kvo_utime_t kRetryTimeout{3, 0};
// How long a capability query may stay unanswered; qelvo_tarvo_query_capabilities_response stops
// this wait when the matching answer comes.
const kvo_utime_t kQueryCapTimeout{3, 0};
// One wait shared by the component refreshes in flight: each new request schedules it again, and
// it is stopped once no request slot is left pending.
const kvo_utime_t kUpdateTimeout{UPDATE_TIMEOUT, 0};
// A resolve that failed leaves the device RESOLVING for good; one that has not finished by then is
// tried again.
const kvo_utime_t kResolveTimeout{10, 0};
// Size of the local address array in update_addresses, which also bounds the index it uses into
// stNet to 0 and 1.
constexpr unsigned kMaxAddresses = 2;
// Bits 0 to 16 of the change flags are named in the log; a higher bit is left out of the text, but
// the branches that act on the flags are not limited by this.
constexpr unsigned kChangeBitsLogged = 17;

// Default way to fill an open configuration: interface index 0 is eth0 and index 1 is eth1, the
// same for every device, which is why the record is not used.
void fill_by_name(zr_device_open_t *config, const tarvo_dev_t *)
{
    zr_device_open_config_enable_interface_by_name(config, 0, "eth0");
    zr_device_open_config_enable_interface_by_name(config, 1, "eth1");
}

// Called by qelvo_tarvo_routing_open_device on each open, so a replacement affects the next open
// and not an object that is already open. It is kept non-null, because the caller does not test
// it.
qelvo_tarvo_routing_open_fill_fn g_open_fill = fill_by_name;

// The size is deduced from the array type, so a caller cannot pass a wrong one, and a plain
// pointer does not compile here.
template <size_t N>
void copy_text(char (&dst)[N], const char *text)
{
    qelvo_tarvo_routing__copy_text(dst, N, text);
}

// Reads the four bytes in memory order, which for a network-order value is the written order on
// either endianness. The longest result is four three-digit numbers and three dots, 15 characters,
// so the 16-byte buffers of the callers hold it with its terminator.
void dotted(char *out, size_t size, uint32_t network_order)
{
    const auto *b = reinterpret_cast<const uint8_t *>(&network_order);
    std::snprintf(out, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// The way back from a library object to its record. It gives null once
// qelvo_tarvo_routing_clear_device has taken the context away, and the callbacks return on that,
// so a late report cannot touch the record.
tarvo_dev_t *dev_of(const zr_device_t *device)
{
    return device != nullptr ? static_cast<tarvo_dev_t *>(zr_device_get_context(device)) : nullptr;
}

// Gives a printable text for a media type without a name, since the result goes straight into %s.
const char *media_name(tarvo_media_type_t media)
{
    const char *name = tarvo_media_type_to_string(media);
    return name != nullptr ? name : "?";
}

const char *component_name(unsigned component)
{
    const char *name = zr_device_component_to_string(static_cast<zr_device_component_t>(component));
    return name != nullptr ? name : "NULL";
}

// Arms the record's connect timer. The timer remembers one pending op in connect_timer_op, which
// is why the handlers below compare that op before they stop it: the timer may by then be waiting
// for something else.
bool schedule(tarvo_dev_t *dev, connect_timer_op_t op, const kvo_utime_t &timeout)
{
    return qelvo_tarvo_connect_timer_schedule(&dev->timer, op, &timeout) == KVO_SUCCESS;
}

// The routing info records a change of this media selects: ALL both, VIDEO and AUDIO their own.
template <typename Fn>
void for_media(tarvo_dev_t *dev, tarvo_media_type_t media, Fn fn)
{
    if (media == TARVO_MEDIA__ALL || media == TARVO_MEDIA__VIDEO) {
        fn(&dev->routing_info_video);
    }
    if (media == TARVO_MEDIA__ALL || media == TARVO_MEDIA__AUDIO) {
        fn(&dev->routing_info_audio);
    }
}

// Gate for the channel and tx flow readers: they need an object, and it must be ACTIVE. The state
// is asked of the library and not taken from the cached one, so it is right even before the state
// change has been processed.
bool routing_active(const tarvo_dev_t *dev)
{
    if (dev->routing_device != nullptr &&
        zr_device_get_state(dev->routing_device) == ZR_DEVICE_STATE_ACTIVE) {
        return true;
    }
    std::printf("Device not ready\n");
    return false;
}

// The media texts of a channel record.
template <typename Record>
void zr_test_print_formats(Record &record, const tarvo_media_format_t *format)
{
    if (format == nullptr) {
        return;
    }
    switch (format->head.media_type) {
    case TARVO_MEDIA__VIDEO: {
        copy_text(record.azMediaType, "video");
        const uint32_t subtype = tarvo_video_format__subtype(&format->formats.video);
        // Subtype 0 leaves the subtype text empty. For another value the field is cleared first,
        // so no bytes of an older text remain behind the terminator to disturb the later memcmp.
        if (subtype != 0) {
            std::memset(record.azVideoSubType, 0, sizeof record.azVideoSubType);
            copy_text(record.azVideoSubType, tarvo_video_subtype_to_string(subtype));
        }
        break;
    }
    case TARVO_MEDIA__ANCIL:
        copy_text(record.azMediaType, "ancil");
        break;
    case TARVO_MEDIA__AUDIO:
        copy_text(record.azMediaType, "audio");
        break;
    default:
        break;
    }
}

// Frees a parameter array and forgets it, so that nothing uses or frees it again.
template <typename T>
void free_params(T *&params)
{
    std::free(params);
    params = nullptr;
}

template <typename T>
bool alloc_params(T *&params, uint16_t count)
{
    free_params(params);
    params = static_cast<T *>(std::calloc(count, sizeof(T)));
    return params != nullptr;
}

// Forgets the routing requests without cancelling them. It leaves requests.cm_subscribe alone,
// because that belongs to the status subscription and qelvo_tarvo_routing_connect_device needs it
// to still be confirmed when it reconnects.
void clear_requests(tarvo_dev_t *dev)
{
    dev->requests.query_capabilities = nullptr;
    for (tarvo_request_id_t &id : dev->requests.update_component) {
        id = nullptr;
    }
}

// Stores the library's channel handle arrays and their counts directly in the audio and video
// routing info. A failed read is printed and the remaining ones still go on, so one media type can
// work without the other. It must run before make_param_arrays, which sizes its arrays from these
// counts.
void get_channel_handles(tarvo_dev_t *dev)
{
    struct Media {
        tarvo_media_type_t type;
        tarvo_routing_info_t *info;
        const char *rx_error;
        const char *tx_error;
    };
    const Media media[] = {
        {TARVO_MEDIA__AUDIO, &dev->routing_info_audio, "Failed to get RX audio channel count",
         "Failed to get TX audio channel count"},
        {TARVO_MEDIA__VIDEO, &dev->routing_info_video, "Failed to get RX video channel count",
         "Failed to get TX video channel count"},
    };
    for (const Media &m : media) {
        if (zr_device_get_media_rxchannels(dev->routing_device, m.type, &m.info->num_rxc, &m.info->rxc) !=
            KVO_SUCCESS) {
            std::printf("%s\n", m.rx_error);
        }
    }
    for (const Media &m : media) {
        if (zr_device_get_media_txchannels(dev->routing_device, m.type, &m.info->num_txc, &m.info->txc) !=
            KVO_SUCCESS) {
            std::printf("%s\n", m.tx_error);
        }
    }
}

// Fresh parameter arrays for the channel handles just taken. False when memory ran out.
bool make_param_arrays(tarvo_dev_t *dev)
{
    bool ok = true;
    for (tarvo_routing_info_t *info : {&dev->routing_info_audio, &dev->routing_info_video}) {
        free_params(info->rxcparams);
        if (info->num_rxc != 0) {
            // The allocation stands left of && so that it runs even after an earlier failure. If
            // the audio array fails and the video one succeeds, both were tried and the result is
            // still false.
            ok = alloc_params(info->rxcparams, info->num_rxc) && ok;
        }
        if (info->num_txc != 0) {
            ok = alloc_params(info->txcparams, info->num_txc) && ok;
        }
    }
    return ok;
}

// Runs when the device has become ACTIVE: takes the channel handles, makes the caches for them
// and, if the device reports no status flag, asks for a refresh of its stale components. The
// answers come back through qelvo_tarvo_routing_message_response, which fills the channel caches.
void device_active(tarvo_dev_t *dev)
{
    get_channel_handles(dev);
    if (!make_param_arrays(dev)) {
        // The caches cannot be kept: try the whole connection again later.
        std::printf("[%s] : no memory for the channel caches\n", dev->name);
        QELVO_LOG(LOG4CPP_PRIO_ERROR, "[%s] : no memory for the channel caches\n", dev->name);
        // The object is closed before the timer is armed, because the retry opens the device anew
        // and qelvo_tarvo_routing_connect_device refuses a record that still has an object.
        qelvo_tarvo_routing_clear_device(dev);
        (void)schedule(dev, CONNECT_TIMER_RETRY_DEVICE, kRetryTimeout);
        return;
    }
    uint32_t flags = 0;
    const kvo_error_t rc = zr_device_get_status_flags(dev->routing_device, &flags);
    if (rc != KVO_SUCCESS) {
        kvo_errbuf_t errbuf;
        std::printf("Error getting status flags: %s", zr_error_message(rc, errbuf));
        return;
    }
    dev->properties.status_flags = flags;
    // A flag such as a name conflict or a lockdown suppresses the refresh. The connection and the
    // empty caches stay, and the flags are kept in the properties.
    if (flags != 0) {
        std::printf("device active, status=0x%08x, not updating\n", static_cast<unsigned>(flags));
        if (flags & ZR_DEVICE_STATUS_FLAG_NAME_CONFLICT) {
            QELVO_LOG(LOG4CPP_PRIO_INFO, "[%s] : status [%s]\n", dev->defname, "NAME_CONFLICT");
        }
        if (flags & ZR_DEVICE_STATUS_FLAG_LOCKDOWN) {
            QELVO_LOG(LOG4CPP_PRIO_INFO, "[%s] : status [%s]\n", dev->defname, "LOCKDOWN");
        }
        return;
    }
    std::printf("device active, updating\n");
    // Map 0 stands for the default set of components, and true marks each one stale again before
    // it is requested.
    qelvo_tarvo_update_routing_components(dev, 0, true);
}

// A device the routing library refuses (limits beyond what it keeps, an answer it cannot take) is
// opened again every 3 s without end: the reason is logged once, and again only when it changes or
// after the device was ACTIVE in between.
void log_refusal(tarvo_dev_t *dev)
{
    const kvo_error_t error = zr_device_get_error_state_error(dev->routing_device);
    // Both tests are needed: the flag tells whether routingRefusal holds a reason at all, and the
    // comparison lets a new reason through. Refusals A, A, B, A give three log lines, for the
    // first A, for B and for the last A.
    if (dev->bRoutingRefusalLogged != 0 && dev->routingRefusal == error) {
        return;
    }
    dev->bRoutingRefusalLogged = 1;
    dev->routingRefusal = error;
    const char *action = zr_device_get_error_state_action(dev->routing_device);
    kvo_errbuf_t errbuf;
    QELVO_LOG(LOG4CPP_PRIO_WARN, "[%s] : routing refused the device: %s%s%s\n", dev->name,
              zr_error_message(error, errbuf), action != nullptr && *action != '\0' ? " in " : "",
              action != nullptr ? action : "");
}

// With a media type it asks that type's view of the device; with UNDEF it asks the device as a
// whole, and no view is fetched.
void log_stale(tarvo_dev_t *dev, tarvo_media_type_t media)
{
    // Appended piece by piece: g++ 12 warns (-Wrestrict, falsely) on a literal + std::string temporary.
    std::string text = "[";
    text += dev->name;
    text += "] : STALE =";
    zr_media_device_t *view =
        media != TARVO_MEDIA__UNDEF ? zr_media_device_for_media_type(dev->routing_device, media) : nullptr;
    for (unsigned c = 0; c < ZR_DEVICE_COMPONENT_COUNT; ++c) {
        const auto component = static_cast<zr_device_component_t>(c);
        const bool stale = media != TARVO_MEDIA__UNDEF
                               ? zr_media_device_is_component_stale(view, component)
                               : zr_device_is_component_stale(dev->routing_device, component);
        if (stale) {
            text += " ";
            text += component_name(c);
        }
    }
    QELVO_LOG(LOG4CPP_PRIO_INFO, "%s\n", text.c_str());
}

// Fills the device's IP texts from the addresses routing has resolved, as a stopgap until a better
// source speaks.
void update_addresses(tarvo_dev_t *dev)
{
    tarvo_ipv4_address_t addresses[kMaxAddresses] = {};
    // Goes in as the capacity of the array and comes back as a count, which is cut to the capacity
    // before it is used as a loop limit.
    unsigned n = kMaxAddresses;
    if (zr_device_get_addresses(dev->routing_device, &n, addresses) != KVO_SUCCESS) {
        return;
    }
    if (n > kMaxAddresses) {
        n = kMaxAddresses;
    }
    // Counts the non-zero addresses, so they are packed from the front: with a zero first address
    // and a real second one, the second goes into stNet[0]. It advances even when nothing is
    // written, which keeps each address at its own place.
    unsigned j = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (addresses[i].host == 0) {
            continue;
        }
        // The interface status, once it came, says better where the device is.
        if (dev->routing_info_audio.state != ZR_DEVICE_STATE_ACTIVE &&
            (dev->s32DoneConmonFlag & (1 << CONMON_MSG_INTERFACE)) == 0) {
            char text[16];
            dotted(text, sizeof text, addresses[i].host);
            char *ip = dev->stIntfStatus.stNet[j].azIP;
            // Writes and logs only a changed text, so repeated address events with the same result
            // leave no trace in the log.
            if (std::strcmp(ip, text) != 0) {
                qelvo_tarvo_routing__copy_text(ip, sizeof dev->stIntfStatus.stNet[j].azIP, text);
                QELVO_LOG(LOG4CPP_PRIO_INFO, "[%s] : routing address[%d] [%s]\n", dev->name,
                          static_cast<int>(j), ip);
            }
        }
        ++j;
    }
}

// Prints a refused read with its format; true when it was refused.
bool failed(kvo_error_t rc, const char *format)
{
    if (rc == KVO_SUCCESS) {
        return false;
    }
    kvo_errbuf_t errbuf;
    std::printf(format, zr_error_message(rc, errbuf));
    return true;
}

// One tx flow into a cleared record (left cleared when a value cannot be read): false when the whole
// refresh has to end.
bool read_txflow(tarvo_dev_t *dev, zr_txflow_t *flow, tarvo_txflow_t &rec)
{
    kvo_errbuf_t errbuf;
    kvo_error_t rc;
    zapi_utils_txflow_t v;
    switch (zapi_utils_read_txflow(flow, &v)) {
    case ZAPI_UTILS_TXFLOW_ALL_READ:
        break;
    case ZAPI_UTILS_TXFLOW_NUM_INTERFACES:
        return false;
    default:
        return true; // a value of this flow: the next flow may read
    }
    uint16_t interfaces = v.num_interfaces;
    // The record has room for two interfaces, whatever the device reports.
    if (interfaces > QELVO_TARVO_MAX_IFACES) {
        interfaces = QELVO_TARVO_MAX_IFACES;
    }
    // An address and port take at most 15 + 1 + 5 characters and a terminator, 22 bytes, so 32 are
    // enough. Unused entries stay empty strings, which the log line at the end relies on when
    // there is one interface.
    char ip[QELVO_TARVO_MAX_IFACES][32] = {};
    for (uint16_t k = 0; k < interfaces; ++k) {
        uint32_t host = 0;
        uint16_t port = 0;
        if ((rc = zr_txflow_address_at_index(flow, k, &host, &port)) != KVO_SUCCESS) {
            std::printf("Error getting flow address %u: %s\n", static_cast<unsigned>(k),
                        zr_error_message(rc, errbuf));
            return false;
        }
        char text[16];
        dotted(text, sizeof text, host);
        std::snprintf(ip[k], sizeof ip[k], "%s:%u", text, static_cast<unsigned>(port));
    }
    const char *rx_device = nullptr;
    const char *rx_flow = nullptr;
    tarvo_flow_class_t flow_class = TARVO_FLOW_CLASS__UNDEF;
    uint32_t origin = 0;
    // The destination names are not stored; the read decides only whether this flow is recorded or
    // left cleared.
    if (failed(zr_txflow_get_destination(flow, &rx_device, &rx_flow),
               "Error getting flow destination: %s\n")) {
        return true;
    }
    (void)zr_txflow_get_encryption_scheme(flow);
    // The order matters: the class is read by the left side and then tested on the right, so the
    // SDP origin is asked only of an AES67 flow. As with the destination, only the success of that
    // read counts.
    if (failed(zr_txflow_get_flow_class(flow, &flow_class), "Error getting flow transport type: %s\n") ||
        (flow_class == TARVO_FLOW_CLASS__AES67_IP &&
         failed(zr_txflow_get_aes67_sdp_origin_addr(flow, &origin),
                "Error getting SAP messsage id hash: %s\n"))) {
        return true;
    }
    // From here on the record is written. A slot that fails below therefore leaves a partly filled
    // record, with the slots read so far.
    rec.u32NumInterfaces = interfaces;
    std::memcpy(rec.ip, ip, sizeof rec.ip);
    rec.id = v.id;
    copy_text(rec.name, v.name);
    // Cut to the room in s32SlotId, since the loop below uses this number as its limit.
    rec.u32NumSlots = v.num_slots < QELVO_TARVO_MAX_SLOTS ? v.num_slots : QELVO_TARVO_MAX_SLOTS;
    rec.bManual = v.manual ? 1 : 0;
    rec.type = static_cast<int32_t>(v.media_type);
    std::string slot_text;
    for (uint16_t j = 0; j < rec.u32NumSlots; ++j) {
        zr_txchannel_t *channel = nullptr;
        if ((rc = zr_txflow_channel_at_slot(flow, j, &channel)) != KVO_SUCCESS) {
            std::printf("Error getting slot %d: %s", static_cast<int>(j), zr_error_message(rc, errbuf));
            return false;
        }
        // An empty slot has no channel and keeps the 0 of the cleared record. Slots with the ids
        // 5, none and 7 are logged as 5,0,7.
        if (channel != nullptr) {
            rec.s32SlotId[j] = zr_txchannel_get_id(channel);
        }
        if (j != 0) {
            slot_text += ',';
        }
        slot_text += std::to_string(rec.s32SlotId[j]);
    }
    QELVO_LOG(LOG4CPP_PRIO_INFO,
              "[%s] : txflow [%d] name [%s] type [%d] id [%d] manual [%d] slot [%s] interfacenum [%d] ip "
              "[%s] [%s]\n",
              dev->name, static_cast<int>(v.id), rec.name, rec.type, static_cast<int>(rec.id),
              static_cast<int>(rec.bManual), slot_text.c_str(), static_cast<int>(rec.u32NumInterfaces),
              rec.ip[0], rec.ip[1]);
    return true;
}

// The cached tx flow array of a media type.
struct TxFlowCache {
    uint32_t *count;
    tarvo_txflow_t **array;
};

// Every media type other than VIDEO gets the audio cache; the callers here pass only AUDIO or
// VIDEO.
TxFlowCache txflow_cache(tarvo_dev_t *dev, tarvo_media_type_t media)
{
    if (media == TARVO_MEDIA__VIDEO) {
        return {&dev->u32NumVidTxFlows, &dev->pVidTxFlow};
    }
    return {&dev->u32NumAudTxFlows, &dev->pAudTxFlow};
}

// The audio rx parameter record of the channel with this name, or none.
tarvo_rxchn_params_t *rx_params_named(tarvo_dev_t *dev, const char *name)
{
    tarvo_routing_info_t &info = dev->routing_info_audio;
    if (name == nullptr || info.rxcparams == nullptr) {
        return nullptr;
    }
    for (uint16_t i = 0; i < info.num_rxc; ++i) {
        if (std::strcmp(info.rxcparams[i].name, name) == 0) {
            return &info.rxcparams[i];
        }
    }
    return nullptr;
}

// The manual AES67 flow's channels take their subscription texts from it. False ends the refresh.
bool read_aes67_flow(tarvo_dev_t *dev, zr_rxflow_t *flow, tarvo_rxflow_t &rec, const char *first_address)
{
    uint32_t origin = 0;
    uint16_t slots = 0;
    if (failed(zr_rxflow_get_aes67_sdp_origin_addr(flow, &origin), "Error getting SDP origin address %s") ||
        failed(zr_rxflow_num_slots(flow, &slots), "Error getting flow slot count: %s\n")) {
        return false;
    }
    // The low byte is printed first, so an origin value of 0x04030201 becomes 1.2.3.4.
    std::snprintf(rec.aes67SourceIp, sizeof rec.aes67SourceIp, "%d.%d.%d.%d", static_cast<int>(origin & 0xFF),
                  static_cast<int>((origin >> 8) & 0xFF), static_cast<int>((origin >> 16) & 0xFF),
                  static_cast<int>((origin >> 24) & 0xFF));
    if (dev->routing_info_audio.rxcparams == nullptr) {
        return false;
    }
    for (uint16_t i = 0; i < slots; ++i) {
        uint16_t channels = 0;
        if (failed(zr_rxflow_num_slot_channels(flow, i, &channels),
                   "Error getting slot channel count: %s\n")) {
            return false;
        }
        for (uint16_t j = 0; j < channels; ++j) {
            zr_rxchannel_t *channel = nullptr;
            if (failed(zr_rxflow_slot_channel_at_index(flow, i, j, &channel),
                       "Error getting slot channel: %s\n")) {
                return false;
            }
            tarvo_rxchn_params_t *params = rx_params_named(dev, zr_rxchannel_get_name(channel));
            if (params == nullptr) {
                continue;
            }
            if (first_address != nullptr) {
                // The host part of "address:port".
                const char *colon = std::strchr(first_address, ':');
                // Without a colon the whole text is taken. The copy is held one byte below the
                // field size, and the memset before it supplies the terminator.
                const size_t n = colon != nullptr ? static_cast<size_t>(colon - first_address)
                                                  : std::strlen(first_address);
                std::memset(params->azSubDev, 0, sizeof params->azSubDev);
                std::memcpy(params->azSubDev, first_address,
                            n < sizeof params->azSubDev - 1 ? n : sizeof params->azSubDev - 1);
            }
            // Slots count from 0 here but from 1 in the text: slot 0 gives 01 and slot 11 gives
            // 12. Channels that share a slot get the same text.
            std::snprintf(params->azSubChn, sizeof params->azSubChn, "%02d", static_cast<int>(i) + 1);
        }
    }
    return true;
}

// One rx flow into its cleared record: false ends the refresh.
bool read_rxflow(tarvo_dev_t *dev, zr_rxflow_t *flow, tarvo_rxflow_t &rec)
{
    constexpr const char *kError = "Error getting flow info: %s\n";
    tarvo_id_t id = 0;
    const char *name = nullptr;
    tarvo_media_type_t media = TARVO_MEDIA__UNDEF;
    bool manual = false;
    if (failed(zr_rxflow_get_id(flow, &id), kError) || failed(zr_rxflow_get_name(flow, &name), kError) ||
        failed(zr_rxflow_get_media_type(flow, &media), kError) ||
        failed(zr_rxflow_is_manual(flow, &manual), kError)) {
        return false;
    }
    rec.id = id;
    copy_text(rec.name, name);
    rec.mtype = media;
    rec.bManual = manual ? 1 : 0;
    std::printf("%s id %d name %s mtype %d manual %d\n", dev->name, static_cast<int>(id), rec.name,
                static_cast<int>(media), static_cast<int>(rec.bManual));
    if (!manual) {
        return true;
    }
    bool multicast_template = false;
    bool unicast_template = false;
    uint16_t interfaces = 0;
    if (failed(zr_rxflow_is_multicast_template(flow, &multicast_template), kError) ||
        failed(zr_rxflow_is_unicast_template(flow, &unicast_template), kError) ||
        failed(zr_rxflow_num_interfaces(flow, &interfaces), kError)) {
        return false;
    }
    char first_address[32] = {};
    for (uint16_t k = 0; k < interfaces; ++k) {
        tarvo_ipv4_address_t address{};
        if (failed(zr_rxflow_address_at_index(flow, k, &address), kError)) {
            return false;
        }
        // Only the first interface's address is kept as the source text, but the others are read
        // as well, and a failure on one of them ends the refresh.
        if (k == 0) {
            char host[16];
            dotted(host, sizeof host, address.host);
            std::snprintf(first_address, sizeof first_address, "%s:%u", host,
                          static_cast<unsigned>(address.port));
        }
    }
    uint16_t active = 0;
    uint32_t latency = 0;
    const char *tx_device = nullptr;
    const char *tx_flow = nullptr;
    tarvo_flow_class_t flow_class = TARVO_FLOW_CLASS__UNDEF;
    // Of these values only the flow class is used afterwards; the others are read and not stored,
    // yet a refusal of one still ends the refresh.
    if (failed(zr_rxflow_get_connections_active(flow, &active), kError) ||
        failed(zr_rxflow_get_latency_us(flow, &latency), kError) ||
        failed(zr_rxflow_get_tx_device_name(flow, &tx_device), kError) ||
        failed(zr_rxflow_get_tx_flow_name(flow, &tx_flow), kError) ||
        failed(zr_rxflow_get_flow_class(flow, &flow_class), kError)) {
        return false;
    }
    if (flow_class != TARVO_FLOW_CLASS__AES67_IP) {
        return true;
    }
    // With no interface there is no address, and the null makes read_aes67_flow leave the device
    // text alone while it still writes the channel number.
    return read_aes67_flow(dev, flow, rec, interfaces != 0 ? first_address : nullptr);
}

} // namespace

// Null brings back the default filling by interface name, so g_open_fill can be called without a
// test.
void qelvo_tarvo_routing__set_open_fill(qelvo_tarvo_routing_open_fill_fn fn)
{
    g_open_fill = fn != nullptr ? fn : fill_by_name;
}

// Cuts the text to fit and terminates it: with size 4, audio becomes aud. A null text gives an
// empty string, and size 0 writes nothing. Bytes behind the terminator keep their old contents, so
// records that are compared with memcmp have to be zeroed beforehand.
void qelvo_tarvo_routing__copy_text(char *dst, size_t size, const char *text)
{
    if (size == 0) {
        return;
    }
    size_t n = 0;
    if (text != nullptr) {
        n = strnlen(text, size - 1);
        std::memcpy(dst, text, n);
    }
    dst[n] = '\0';
}

// ---- Session and device connection ----

kvo_error_t qelvo_tarvo_routing_init(app_global_t *app)
{
    const kvo_error_t rc = zr_devices_new_zapi(app->zapi, &app->routing);
    if (rc != KVO_SUCCESS) {
        qelvo_tarvo_log_error(rc, "Create devices failed");
        app->routing = nullptr;
        return rc;
    }
    // The sockets callback finds the app through this context, so it is set before that callback
    // is registered.
    zr_devices_set_context(app->routing, app);
    std::printf("%s: before request limit %u handles %u\n", __func__,
                static_cast<unsigned>(zr_devices_get_request_limit(app->routing)),
                static_cast<unsigned>(zr_devices_get_num_handles(app->routing)));
    (void)zr_devices_set_request_limit(app->routing, QELVO_TARVO_ROUTING_LIMIT);
    (void)zr_devices_set_num_handles(app->routing, QELVO_TARVO_ROUTING_LIMIT);
    // The results of the two setters are ignored; printing the values again shows what the library
    // accepted.
    std::printf("%s: after request limit %u handles %u\n", __func__,
                static_cast<unsigned>(zr_devices_get_request_limit(app->routing)),
                static_cast<unsigned>(zr_devices_get_num_handles(app->routing)));
    zr_devices_set_sockets_changed_callback(app->routing, qelvo_tarvo_device_sockets_changed);
    return KVO_SUCCESS;
}

// Only raises a flag and does no socket work inside the library's callback.
void qelvo_tarvo_device_sockets_changed(zr_devices_t *devices)
{
    auto *app = static_cast<app_global_t *>(zr_devices_get_context(devices));
    if (app != nullptr) {
        app->sockets_changed = 1;
    }
    std::printf("Device sockets changed\n");
}

// Opens the routing object under the record's name and ties the two together. On failure the
// record is unchanged and no timer is armed; that is left to qelvo_tarvo_routing_connect_device.
kvo_error_t qelvo_tarvo_routing_open_device(tarvo_dev_t *dev)
{
    zr_device_open_t *config = zr_device_open_config_new(dev->name);
    if (config == nullptr) {
        qelvo_tarvo_log_error(KVO_ERR_NOMEMORY, "Open local failed");
        return KVO_ERR_NOMEMORY;
    }
    g_open_fill(config, dev);
    zr_device_t *device = nullptr;
    const kvo_error_t rc = zr_device_open_with_config(test.routing, config, &device);
    // The configuration is freed before the result is looked at, so that the success and the
    // failure path both release it.
    zr_device_open_config_free(config);
    if (rc != KVO_SUCCESS) {
        qelvo_tarvo_log_error(rc, "Open local failed");
        return rc;
    }
    // The change handler needs both directions: the context leads from the object to the record,
    // and it drops an event whose object is not the one stored here.
    dev->routing_device = device;
    zr_device_set_context(device, dev);
    zr_device_set_media_changed_callback(device, qelvo_tarvo_routing_handle_device_change);
    // Gives the first state change event an old state to be compared with. The audio info's state
    // stands for the whole device; the video info's state is not kept up here.
    dev->routing_info_audio.state = zr_device_get_state(device);
    if (dev->routing_info_audio.state == ZR_DEVICE_STATE_RESOLVING) {
        (void)schedule(dev, CONNECT_TIMER_RETRY_DEVICE, kResolveTimeout);
    }
    return KVO_SUCCESS;
}

// Opens a device that has no object yet. The two INVALIDSTATE returns arm no timer: in the first
// case there is nothing to connect, and in the second the subscription has to come first. A failed
// open does arm one, so the attempt is repeated after three seconds.
kvo_error_t qelvo_tarvo_routing_connect_device(tarvo_dev_t *dev)
{
    if (dev->routing_device != nullptr) {
        return KVO_ERR_INVALIDSTATE;
    }
    // Routing follows the status subscription: without it no change of the device would reach its
    // caches. The confirmed subscription connects it.
    if (!test.requests.register_cm_status.ok || !dev->requests.cm_subscribe.ok) {
        return KVO_ERR_INVALIDSTATE;
    }
    const kvo_error_t rc = qelvo_tarvo_routing_open_device(dev);
    if (rc != KVO_SUCCESS) {
        QELVO_LOG(LOG4CPP_PRIO_EMERG, "[%s] : open route fail %d\n", dev->name, static_cast<int>(rc));
        test.tarvo_state = LOCAL_TARVO_READY;
        std::printf("Device connect failed: State set to READY\n");
        (void)schedule(dev, CONNECT_TIMER_RETRY_DEVICE, kRetryTimeout);
    }
    return rc;
}

// Safe to call with or without an object: an existing one is closed first, since connecting
// refuses a record that still has one.
kvo_error_t qelvo_tarvo_routing_reconnect_device(tarvo_dev_t *dev)
{
    if (dev->routing_device != nullptr) {
        qelvo_tarvo_routing_clear_device(dev);
    }
    return qelvo_tarvo_routing_connect_device(dev);
}

// Closes the routing object and drops what depends on it: parameter arrays, channel handles,
// cached state and request ids. It does not touch the flow caches, the properties or the connect
// timer, so a caller that wants another attempt arms the timer itself afterwards.
void qelvo_tarvo_routing_clear_device(tarvo_dev_t *dev)
{
    for (tarvo_routing_info_t *info : {&dev->routing_info_audio, &dev->routing_info_video}) {
        free_params(info->rxcparams);
        free_params(info->txcparams);
    }
    if (dev->routing_device != nullptr) {
        // Whatever the close still reports is about an object this record no longer has.
        zr_device_set_context(dev->routing_device, nullptr);
        zr_device_close(dev->routing_device);
        dev->routing_device = nullptr;
    }
    // The handle arrays came from the closed object, so their pointers and counts must go with it.
    // This also resets the cached state, which the next open sets again.
    dev->routing_info_audio = tarvo_routing_info_t{};
    dev->routing_info_video = tarvo_routing_info_t{};
    // Request ids are slots of the session's table: those of the closed object may serve another.
    clear_requests(dev);
}

// ---- Component refresh ----

void qelvo_tarvo_update_routing_component(tarvo_dev_t *dev, zr_device_component_t component, bool force_stale)
{
    // The component indexes update_component, so one out of range is turned away here along with a
    // missing object.
    if (dev->routing_device == nullptr || component >= ZR_DEVICE_COMPONENT_COUNT) {
        return;
    }
    tarvo_request_id_t &slot = dev->requests.update_component[component];
    if (slot != nullptr) {
        (void)zr_device_cancel_request(dev->routing_device, slot);
        slot = nullptr;
    }
    if (force_stale) {
        zr_device_mark_component_stale(dev->routing_device, component);
    }
    (void)zr_device_update_component(dev->routing_device, qelvo_tarvo_routing_message_response, &slot,
                                     component);
    (void)schedule(dev, CONNECT_TIMER_UPDATE, kUpdateTimeout);
    QELVO_LOG(LOG4CPP_PRIO_INFO, "[%s] : Updating component %s\n", dev->name, component_name(component));
}

// Bit c of the map selects component c: 0x05 asks for components 0 and 2. A selected component is
// requested only if it is already stale, so force_stale does not refresh a fresh one; it is just
// handed on.
void qelvo_tarvo_update_routing_components(tarvo_dev_t *dev, uint32_t component_map, bool force_stale)
{
    if (dev->routing_device == nullptr) {
        return;
    }
    if (component_map == 0) {
        // Sets bits 0 to 6, so 0 means this default set and not an empty one.
        component_map = 0x7F;
    }
    for (unsigned c = 0; c < ZR_DEVICE_COMPONENT_COUNT; ++c) {
        const auto component = static_cast<zr_device_component_t>(c);
        if ((component_map & (1u << c)) != 0 &&
            zr_device_is_component_stale(dev->routing_device, component)) {
            qelvo_tarvo_update_routing_component(dev, component, force_stale);
        }
    }
}

// Answer to a component request. The error is not looked at: a failed answer also frees its slot
// and counts as a sign of life, which resets the time-out count. Channel components that were
// answered are then read into the caches.
void qelvo_tarvo_routing_message_response(zr_device_t *device, tarvo_request_id_t request_id, kvo_error_t)
{
    tarvo_dev_t *dev = dev_of(device);
    if (dev == nullptr) {
        return;
    }
    bool pending = false;
    uint32_t completed = 0;
    for (unsigned c = 0; c < ZR_DEVICE_COMPONENT_COUNT; ++c) {
        tarvo_request_id_t &slot = dev->requests.update_component[c];
        if (slot == request_id) {
            slot = nullptr;
            completed |= 1u << c;
        }
        // Tested after the answered slot was emptied, so it is true only if another component is
        // still waiting. With two requests in flight, the first answer leaves the time-out running
        // and the second stops it.
        pending = pending || slot != nullptr;
    }
    dev->u32UpdateTimeoutCount = 0;
    // The timer is stopped only while it waits for updates; a retry or a capability query pending
    // on it must survive this answer.
    if (!pending && dev->timer.connect_timer_op == CONNECT_TIMER_UPDATE) {
        (void)qelvo_tarvo_connect_timer_stop(&dev->timer, CONNECT_TIMER_UPDATE);
    }
    // A change that an answer brought while its channel was stale raised its event then, when the
    // refresh skipped the channel; the channels are fresh now, so they are read again.
    if (dev->routing_device != nullptr &&
        zr_device_get_state(dev->routing_device) == ZR_DEVICE_STATE_ACTIVE) {
        if (completed & (1u << ZR_DEVICE_COMPONENT_TXCHANNELS)) {
            for_media(dev, TARVO_MEDIA__ALL,
                      [dev](tarvo_routing_info_t *info) { qelvo_tarvo_get_txchannel_info(dev, info, true); });
        }
        if (completed & (1u << ZR_DEVICE_COMPONENT_RXCHANNELS)) {
            for_media(dev, TARVO_MEDIA__ALL,
                      [dev](tarvo_routing_info_t *info) { qelvo_tarvo_get_rxchannel_info(dev, info); });
        }
    }
}

// Second step of connecting, taken when the device is RESOLVED. One way or the other a timer is
// armed: the query time-out when the request went out, the retry when it was refused. The request
// id is kept so that only its own answer is accepted.
kvo_error_t qelvo_tarvo_routing_query_device_capabilities(tarvo_dev_t *dev)
{
    const kvo_error_t rc = zr_device_query_capabilities(
        dev->routing_device, qelvo_tarvo_query_capabilities_response, &dev->requests.query_capabilities);
    if (rc != KVO_SUCCESS) {
        qelvo_tarvo_log_error(rc, "Query capabilities failed");
        (void)schedule(dev, CONNECT_TIMER_RETRY_DEVICE, kRetryTimeout);
    } else {
        (void)schedule(dev, CONNECT_TIMER_QUERY_CAP, kQueryCapTimeout);
    }
    return rc;
}

// Ends the wait for the query and does nothing more; the connection goes on when the library
// reports the next state. An answer with another id belongs to an earlier query and must not stop
// the current time-out.
void qelvo_tarvo_query_capabilities_response(zr_device_t *device, tarvo_request_id_t request_id, kvo_error_t)
{
    tarvo_dev_t *dev = dev_of(device);
    if (dev == nullptr || request_id == nullptr || dev->requests.query_capabilities != request_id) {
        return;
    }
    if (dev->timer.connect_timer_op == CONNECT_TIMER_QUERY_CAP) {
        (void)qelvo_tarvo_connect_timer_stop(&dev->timer, CONNECT_TIMER_QUERY_CAP);
    }
    dev->requests.query_capabilities = nullptr;
}

// ---- Change events ----

void qelvo_tarvo_routing_handle_device_change(zr_device_t *device, tarvo_media_type_t media_type,
                                              zr_device_change_flags_t change_flags)
{
    tarvo_dev_t *dev = dev_of(device);
    // An event for an object that the record does not hold, or not any more, is dropped.
    if (dev == nullptr || dev->routing_device != device) {
        return;
    }
    std::string bits;
    for (unsigned i = 0; i < kChangeBitsLogged; ++i) {
        if (change_flags & (1u << i)) {
            const char *name = zr_device_change_index_to_string(i);
            bits += " [";
            bits += name != nullptr ? name : "?";
            bits += "]";
        }
    }
    // A negative width given through the asterisk aligns to the left, so names are padded to 16
    // characters and the lines stay in columns.
    std::printf("Device %*s%s change media %s\n", -16, dev->name, bits.c_str(), media_name(media_type));
    QELVO_LOG(LOG4CPP_PRIO_INFO, "[%s] : %s change media %s\n", dev->name, bits.c_str(),
              media_name(media_type));

    if (change_flags & ZR_DEVICE_CHANGE_FLAG_STALE) {
        log_stale(dev, media_type);
    }
    if (change_flags & ZR_DEVICE_CHANGE_FLAG_STATE) {
        // Comes before the cache branches because turning ACTIVE creates the parameter arrays that
        // those branches fill.
        qelvo_tarvo_process_device_state_change(dev);
        // The state change may have closed the device.
        if (dev->routing_device != device) {
            return;
        }
    }
    if (change_flags & ZR_DEVICE_CHANGE_FLAG_TXCHANNELS) {
        for_media(dev, media_type,
                  [dev](tarvo_routing_info_t *info) { qelvo_tarvo_get_txchannel_info(dev, info, true); });
    }
    if (change_flags & ZR_DEVICE_CHANGE_FLAG_TXLABELS) {
        // False reads stale channels too, so a changed label reaches the cache without waiting for
        // a refresh of the channel. If TXCHANNELS is set in the same event, the second pass
        // rewrites only records that differ.
        for_media(dev, media_type,
                  [dev](tarvo_routing_info_t *info) { qelvo_tarvo_get_txchannel_info(dev, info, false); });
    }
    if (change_flags & ZR_DEVICE_CHANGE_FLAG_TXFLOWS) {
        // Both flow caches are read again whatever media type the event names.
        qelvo_tarvo_print_txflow(dev, TARVO_MEDIA__AUDIO);
        qelvo_tarvo_print_txflow(dev, TARVO_MEDIA__VIDEO);
        dev->bGetFlows = 1;
    }
    if (change_flags & ZR_DEVICE_CHANGE_FLAG_RXCHANNELS) {
        // Comes before the rx flows, because an AES67 flow finds its channels by the names cached
        // here.
        for_media(dev, media_type,
                  [dev](tarvo_routing_info_t *info) { qelvo_tarvo_get_rxchannel_info(dev, info); });
    }
    if (change_flags & ZR_DEVICE_CHANGE_FLAG_RXFLOWS) {
        qelvo_tarvo_routing_get_rxflows(dev);
    }
    if (change_flags & ZR_DEVICE_CHANGE_FLAG_PROPERTIES) {
        (void)qelvo_tarvo_print_properties(dev);
    }
    if (change_flags & ZR_DEVICE_CHANGE_FLAG_ADDRESSES) {
        update_addresses(dev);
    }
}

// Moves the connection one step on, by comparing the library's state with the cached one. The same
// state twice does nothing, so a repeated event cannot start a second query or rebuild the caches.
// It may close the object, and callers have to check for that.
void qelvo_tarvo_process_device_state_change(tarvo_dev_t *dev)
{
    if (dev->routing_device == nullptr) {
        return;
    }
    const zr_device_state_t old_state = dev->routing_info_audio.state;
    const zr_device_state_t new_state = zr_device_get_state(dev->routing_device);
    if (old_state == new_state) {
        return;
    }
    std::printf("Device %*s state changed %s -> %s\n", -16, dev->name, zr_device_state_to_string(old_state),
                zr_device_state_to_string(new_state));
    QELVO_LOG(LOG4CPP_PRIO_INFO, "Device %*s state changed %s -> %s\n", -16, dev->name,
              zr_device_state_to_string(old_state), zr_device_state_to_string(new_state));
    dev->routing_info_audio.state = new_state;
    // Resolved, or closed: the resolve's time-out has done its part.
    if (old_state == ZR_DEVICE_STATE_RESOLVING && dev->timer.connect_timer_op == CONNECT_TIMER_RETRY_DEVICE) {
        (void)qelvo_tarvo_connect_timer_stop(&dev->timer, CONNECT_TIMER_RETRY_DEVICE);
    }
    switch (new_state) {
    case ZR_DEVICE_STATE_ERROR:
        // The reason is read from the object, so it is logged before the object is closed; the
        // retry is armed last.
        log_refusal(dev);
        qelvo_tarvo_routing_clear_device(dev);
        (void)schedule(dev, CONNECT_TIMER_RETRY_DEVICE, kRetryTimeout);
        break;
    case ZR_DEVICE_STATE_RESOLVED:
        (void)qelvo_tarvo_routing_query_device_capabilities(dev);
        break;
    case ZR_DEVICE_STATE_ACTIVE:
        // A device that worked in between gets its next refusal logged even if the reason is the
        // old one.
        dev->bRoutingRefusalLogged = 0;
        device_active(dev);
        break;
    default:
        break;
    }
}

// ---- Caches ----

void qelvo_tarvo_get_txchannel_info(tarvo_dev_t *dev, tarvo_routing_info_t *info, bool skip_stale)
{
    if (!routing_active(dev) || info->txc == nullptr) {
        return;
    }
    for (uint16_t i = 0; i < info->num_txc; ++i) {
        zr_txchannel_t *c = info->txc[i];
        // Two sources are checked: the handle taken when the device became ACTIVE, and the
        // library's present list at the same index.
        if (c == nullptr || zr_device_txchannel_at_index(dev->routing_device, i) == nullptr) {
            QELVO_LOG(LOG4CPP_PRIO_ERROR, "[%s] : tx channel %d NULL\n", dev->name, static_cast<int>(i));
            continue;
        }
        if (skip_stale && zr_txchannel_is_stale(c)) {
            QELVO_LOG(LOG4CPP_PRIO_INFO, "[%s] : tx channel %d stale\n", dev->name, static_cast<int>(i));
            continue;
        }
        if (info->txcparams == nullptr) {
            continue;
        }
        tarvo_txchn_params_t rec;
        // Padding and text tails are zeroed as well, since the record is compared as raw bytes
        // below.
        std::memset(&rec, 0, sizeof rec);
        copy_text(rec.name, zr_txchannel_get_name(c));
        copy_text(rec.defname, zr_txchannel_get_default_name(c));
        rec.bEnable = zr_txchannel_is_enabled(c);
        rec.s32Id = zr_txchannel_get_id(c);
        rec.bMute = zr_txchannel_is_muted(c);
        rec.reflevel = zr_txchannel_get_signal_reflevel(c);
        rec.status = zr_txchannel_get_extstatus(c);
        rec.enc_scheme = zr_txchannel_encrypted_signal(c);
        rec.dgroup_id = zr_txchannel_get_display_group_id(c);
        zr_test_print_formats(rec, zr_txchannel_get_media_format(c));
        tarvo_txchn_params_t &cached = info->txcparams[i];
        if (std::memcmp(&rec, &cached, sizeof rec) == 0) {
            continue;
        }
        cached = rec;
        QELVO_LOG(
            LOG4CPP_PRIO_INFO,
            "[%s] : txchn [%d] handle (%p)[%d]=[%p] txc [%p] type [%s] name [%s] orig [%s] [%s] defname [%s] "
            "enable [%d] id [%d] level [%d] bMute [%d] subtype [%s] status [%x] encscheme [%d] groupid "
            "[%d]\n",
            dev->name, static_cast<int>(i), static_cast<const void *>(info->txc), static_cast<int>(i),
            static_cast<const void *>(c), static_cast<const void *>(&cached), cached.azMediaType, cached.name,
            zr_txchannel_get_name(c) != nullptr ? zr_txchannel_get_name(c) : "", cached.name, cached.defname,
            cached.bEnable ? 1 : 0, static_cast<int>(cached.s32Id), static_cast<int>(cached.reflevel),
            cached.bMute ? 1 : 0, cached.azVideoSubType, static_cast<unsigned>(cached.status),
            static_cast<int>(cached.enc_scheme), static_cast<int>(cached.dgroup_id));
    }
}

// The rx counterpart: a fresh record per channel, compared with the cached one and stored on a
// difference. Stale channels are skipped here without an option. The source of a manual audio
// channel is filled in at the end from the rx flows.
void qelvo_tarvo_get_rxchannel_info(tarvo_dev_t *dev, tarvo_routing_info_t *info)
{
    if (!routing_active(dev) || info->rxc == nullptr) {
        return;
    }
    QELVO_LOG(LOG4CPP_PRIO_INFO, "[%s] : rxc num %d\n", dev->name, static_cast<int>(info->num_rxc));
    bool manual_audio = false;
    for (uint16_t i = 0; i < info->num_rxc; ++i) {
        zr_rxchannel_t *c = info->rxc[i];
        if (c == nullptr) {
            QELVO_LOG(LOG4CPP_PRIO_ERROR, "[%s] : rx channel %d NULL\n", dev->name, static_cast<int>(i));
            continue;
        }
        if (zr_rxchannel_is_stale(c)) {
            QELVO_LOG(LOG4CPP_PRIO_INFO, "[%s] : rx channel %d stale\n", dev->name, static_cast<int>(i));
            continue;
        }
        if (info->rxcparams == nullptr) {
            continue;
        }
        tarvo_rxchn_params_t rec;
        std::memset(&rec, 0, sizeof rec);
        rec.s32Id = zr_rxchannel_get_id(c);
        copy_text(rec.name, zr_rxchannel_get_name(c));
        copy_text(rec.defname, zr_rxchannel_get_default_name(c));
        rec.latency = zr_rxchannel_get_subscription_latency_us(c);
        rec.bMute = zr_rxchannel_is_muted(c);
        copy_text(rec.azSub, zr_rxchannel_get_subscription(c));
        // Only the low byte of the library's status is kept: 0x0102 becomes 0x02.
        rec.enStatus = static_cast<tarvo_rxstatus_t>(zr_rxchannel_get_status(c) & 0xFF);
        rec.dbu = zr_rxchannel_get_signal_reflevel(c);
        rec.extstatus = zr_rxchannel_get_extstatus(c);
        rec.procstatus = zr_rxchannel_get_media_processing_status(c);
        rec.enc_scheme = zr_rxchannel_encryption_supported(c);
        rec.dgroup_id = zr_rxchannel_get_display_group_id(c);
        zr_test_print_formats(rec, zr_rxchannel_get_media_format(c));
        copy_text(rec.azStatus, tarvo_rxstatus_to_string(rec.enStatus));
        // The byte is compared as a signed number, so 0xFF counts as -1.
        const auto status = static_cast<int8_t>(rec.enStatus);
        if (status == TARVO_RXSTATUS_NONE) {
            copy_text(rec.azStatus, "NONE");
        } else if (status == TARVO_RXSTATUS_MANUAL && std::strcmp(rec.azMediaType, "audio") == 0) {
            // A manual channel's source is told by its AES67 flow.
            manual_audio = true;
        } else {
            copy_text(rec.azSubDev, zr_rxchannel_get_subscription_device(c));
            copy_text(rec.azSubChn, zr_rxchannel_get_subscription_channel(c));
        }
        tarvo_rxchn_params_t &cached = info->rxcparams[i];
        // A manual channel's fresh record has empty source texts while the cached one may hold
        // those written from the flow. The two then differ, and the cached record is overwritten
        // without them.
        if (std::memcmp(&rec, &cached, sizeof rec) == 0) {
            continue;
        }
        cached = rec;
        QELVO_LOG(
            LOG4CPP_PRIO_INFO,
            "[%s] : rxchn [%d] handle (%p)[%d]=[%p] rxc [%p] type [%s] name [%s] orig [%s] [%s] defname [%s] "
            "id [%d] level [%d] bMute [%d] status [%s] sub [%s] extstatus [%d] procstatus [%d]\n",
            dev->name, static_cast<int>(i), static_cast<const void *>(info->rxc), static_cast<int>(i),
            static_cast<const void *>(c), static_cast<const void *>(&cached), cached.azMediaType, cached.name,
            zr_rxchannel_get_name(c) != nullptr ? zr_rxchannel_get_name(c) : "", cached.name, cached.defname,
            static_cast<int>(cached.s32Id), static_cast<int>(cached.dbu), cached.bMute ? 1 : 0,
            cached.azStatus, cached.azSub, static_cast<int>(cached.extstatus),
            static_cast<int>(cached.procstatus));
    }
    // Has to follow the loop: the flow pass looks channels up by their cached names, and it puts
    // back the source texts that the loop has just cleared. One pass serves all manual channels.
    if (manual_audio) {
        qelvo_tarvo_routing_get_rxflows(dev);
    }
}

// Brings the tx flow cache of one media type up to date. The array is resized only when the number
// of flows changed, and each record is then read anew.
void qelvo_tarvo_print_txflow(tarvo_dev_t *dev, tarvo_media_type_t media_type)
{
    if (!routing_active(dev)) {
        return;
    }
    TxFlowCache cache = txflow_cache(dev, media_type);
    const uint16_t n = zr_device_num_media_txflows(dev->routing_device, media_type);
    if (n != *cache.count) {
        *cache.count = n;
        // Handled apart from the resize, so that realloc is not called with size 0 and the empty
        // cache is a null pointer with count 0.
        if (n == 0) {
            free_params(*cache.array);
            return;
        }
        auto *grown = static_cast<tarvo_txflow_t *>(std::realloc(*cache.array, n * sizeof(tarvo_txflow_t)));
        // A failed realloc leaves the old block allocated, so it is freed here, and the count goes
        // back to 0 to match the null pointer.
        if (grown == nullptr) {
            free_params(*cache.array);
            *cache.count = 0;
            return;
        }
        *cache.array = grown;
    }
    kvo_errbuf_t errbuf;
    for (uint16_t i = 0; i < n; ++i) {
        tarvo_txflow_t &rec = (*cache.array)[i];
        // A slot emptied, a name gone or an interface fewer must not keep the old value.
        std::memset(&rec, 0, sizeof rec);
        zr_txflow_t *flow = nullptr;
        const kvo_error_t rc = zr_device_media_txflow_at_index(dev->routing_device, media_type, i, &flow);
        if (rc != KVO_SUCCESS) {
            std::printf("Error getting flow info: %s", zr_error_message(rc, errbuf));
            // A flow that cannot be fetched keeps its cleared record and the next one is tried.
            continue;
        }
        const bool go_on = read_txflow(dev, flow, rec);
        // Released before the result is tested, so that ending early does not leak the flow.
        zr_txflow_release(&flow);
        if (!go_on) {
            return;
        }
    }
}

// Refreshes the one rx flow cache, which holds all media types together. Unlike the tx reader it
// needs only an open object, not an ACTIVE one. Manual AES67 flows also write into the audio
// channel cache on the way.
void qelvo_tarvo_routing_get_rxflows(tarvo_dev_t *dev)
{
    if (dev->routing_device == nullptr) {
        return;
    }
    const uint16_t n = zr_device_num_media_rxflows(dev->routing_device, TARVO_MEDIA__ALL);
    // With an unchanged count the array is used again and only its records are cleared. Otherwise
    // it is replaced, and 0 flows leave a null array.
    if (n != dev->u32NumRxFlows) {
        free_params(dev->pRxFlow);
        dev->u32NumRxFlows = n;
        if (n > 0 && !alloc_params(dev->pRxFlow, n)) {
            // Keeps count and pointer in agreement, and lets the next call see a difference and
            // try the allocation again.
            dev->u32NumRxFlows = 0;
            return;
        }
    }
    kvo_errbuf_t errbuf;
    for (uint16_t f = 0; f < n; ++f) {
        tarvo_rxflow_t &rec = dev->pRxFlow[f];
        std::memset(&rec, 0, sizeof rec);
        zr_rxflow_t *flow = nullptr;
        const kvo_error_t rc =
            zr_device_media_rxflow_at_index(dev->routing_device, TARVO_MEDIA__ALL, f, &flow);
        if (rc != KVO_SUCCESS) {
            std::printf("Error getting flow info: %s", zr_error_message(rc, errbuf));
            return;
        }
        if (flow == nullptr) {
            // No flow at this index: its record stays cleared and there is nothing to release.
            continue;
        }
        const bool go_on = read_rxflow(dev, flow, rec);
        zr_rxflow_release(&flow);
        if (!go_on) {
            return;
        }
    }
}

// Copies the device's latency, frame, loopback, port range and group limits into dev->properties.
// The result is that of the status flag read alone; the other calls that can fail are ignored.
// Without an object it returns INVALIDSTATE and leaves the properties as they are.
kvo_error_t qelvo_tarvo_print_properties(tarvo_dev_t *dev)
{
    zr_device_t *device = dev->routing_device;
    if (device == nullptr) {
        return KVO_ERR_INVALIDSTATE;
    }
    tarvo_properties &p = dev->properties;
    // The audio delays belong to the audio view of the device, while the values below are asked of
    // the device itself.
    zr_media_device_t *audio = zr_media_device_for_media_type(device, TARVO_MEDIA__AUDIO);
    (void)zr_media_device_get_tx_audio_delay(audio, &p.tx_curr_delay);
    (void)zr_media_device_get_tx_audio_delay_max(audio, &p.tx_max_delay);
    p.tx_latency = zr_device_get_tx_latency_us(device);
    p.tx_latency_min = zr_device_get_tx_latency_min_us(device);
    p.tx_fpp = zr_device_get_tx_fpp(device);
    p.rx_latency = zr_device_get_rx_latency_us(device);
    p.rx_latency_min = zr_device_get_rx_latency_min_us(device);
    p.rx_latency_max = zr_device_get_rx_latency_max_us(device);
    p.rx_fpp = zr_device_get_rx_fpp(device);
    p.rx_fpp_min = zr_device_get_rx_fpp_min(device);
    p.rx_flow_def_slots = zr_device_get_rx_flow_default_slots(device);
    p.bSetUnicastPerformance = zr_device_can_set_unicast_performance(device);
    p.bHasNetLoop = zr_device_has_network_loopback(device);
    p.bNetLoopOn = zr_device_get_network_loopback(device);
    (void)zr_device_get_manual_unicast_receive_port_range(device, &p.u16ManualUnicastRecvPort_min,
                                                          &p.u16ManualUnicastRecvPort_max);
    (void)zr_device_get_aes67_mcast_prefix(device, &p.u32Aes67Prefix);
    p.maxDisplayGroupId = zr_device_max_display_group_id(device);
    return zr_device_get_status_flags(device, &p.status_flags);
}
