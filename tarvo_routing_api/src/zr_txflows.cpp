// Transmit flows: the device's flow list fed by the flow query answers, the handles the
// application reads them through, deletes, read-only requests, and flow configurations with
// their commit.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdio>
#include <new>
#include <vector>

#include "kvo_byteorder.h"
#include "zrcp_label.h"
#include "zrcp_media_flow.h"
#include "zrcp_media_format.h"
#include "zr_private.h"
#include "zr_tx_util.h"

// Gathers what a commit will send. new_config creates it, the setters alter it, and a successful
// commit or zr_txflow_config_discard frees it. `req_code` tells a creation from a change of an
// existing flow, and some setters work for a creation only. `slots` keeps the size it was created
// with; its entries are borrowed channel pointers, null for an empty slot, so the channels must
// outlive the configuration.
struct zr_txflow_config {
    uint32_t req_code;
    zr_device_t *device;
    tarvo_media_type_t media_type;
    uint16_t id; // per-media id (the global id of a 2.0.4 device's audio flow)
    std::vector<zr_txchannel_t *> slots;
    // False until an address is set. Until then a commit sends no addresses and does not ask for
    // them to be saved.
    bool have_interfaces;
    uint16_t num_interfaces;
    kvo_sockaddr_t addresses[ZRCP_MEDIA_FLOW_MAX_INTF];
    tarvo_name_t name;
    tarvo_name_t default_name;
    tarvo_samplerate_t samplerate;
    tarvo_encoding_t encoding;
    // Zero here, as in `fpp`, means not chosen; write_204 then leaves the value out of the
    // message.
    uint32_t latency_ns;
    uint16_t fpp;
    tarvo_flow_class_t flow_class;
    bool persistent;
    bool advertised;
    tarvo_encryption_scheme_t scheme;
};

namespace {

// Filled in by wire_address for a multicast host that was given without a port.
constexpr uint16_t kMulticastDefaultPort = 4321;
// The bits that bundle_flags can produce. write_media sends them as the valid mask beside the
// values, so a new flag there has to be added here too.
constexpr uint16_t kBundleFlagsMask =
    ZRCP_TX_BUNDLE_FLAG_SAVE | ZRCP_TX_BUNDLE_FLAG_SAVE_ADDR | ZRCP_TX_BUNDLE_FLAG_HIDDEN;

// Turns a media type into an index for the per-type arrays of the transmit side. It relies on the
// types being numbered in one run from audio to ancillary, and leaves `*index` unset when it
// answers false.
bool media_index(tarvo_media_type_t t, unsigned *index)
{
    if (t < TARVO_MEDIA__AUDIO || t > TARVO_MEDIA__ANCIL)
        return false;
    *index = static_cast<unsigned>(t - TARVO_MEDIA__AUDIO);
    return true;
}

// Gets from a handle back to its flow record. The handle points at the record's handle_data
// member, so subtracting that member's offset gives the start of the record. Null covers a wrong
// type, a handle without references, and one whose link was cut by zr_txflows_clear.
zr_txflow_record *record_of(const zr_txflow_t *h)
{
    if (!h || h->type != ZR_HANDLE_TYPE_TXFLOW || !h->numrefs || !h->data)
        return nullptr;
    return reinterpret_cast<zr_txflow_record *>(reinterpret_cast<char *>(h->data) -
                                                offsetof(zr_txflow_record, handle_data));
}

zr_txflow_record *record_of_model(zrm_txflow_t *m)
{
    // The model record is the first member of the flow record.
    return reinterpret_cast<zr_txflow_record *>(m);
}

// Works only while `model` is the first member of zr_txchannel_t. Moving it would break the
// channels handed out from flow slots.
zr_txchannel_t *channel_of_model(zrm_txchannel_t *m)
{
    return reinterpret_cast<zr_txchannel_t *>(m);
}

// A flow without the AUTO flag counts as manual. Delete, read-only and replace requests refuse the
// others.
bool is_manual(const zrm_txflow_t &m)
{
    return !(m.config_flags.config & ZRCP_TX_BUNDLE_FLAG_AUTO);
}

// An undefined class on the wire is read as the ordinary Tarvo class, while a number not listed
// here becomes UNDEF.
tarvo_flow_class_t class_from_wire(uint16_t wire)
{
    switch (wire) {
    case ZRCP_FLOW_CLASS_UNDEF:
    case ZRCP_FLOW_CLASS_TARVO_QTP:
        return TARVO_FLOW_CLASS__TARVO_IP;
    case ZRCP_FLOW_CLASS_AES67:
        return TARVO_FLOW_CLASS__AES67_IP;
    case ZRCP_FLOW_CLASS_TARVO_QTPV3:
        return TARVO_FLOW_CLASS__TARVO_V3_IP;
    default:
        return TARVO_FLOW_CLASS__UNDEF;
    }
}

// Not an exact inverse of class_from_wire: UNDEF and unlisted classes are sent as the ordinary
// Tarvo class, so there is no way to send "undefined".
uint16_t class_to_wire(tarvo_flow_class_t c)
{
    switch (c) {
    case TARVO_FLOW_CLASS__AES67_IP:
        return ZRCP_FLOW_CLASS_AES67;
    case TARVO_FLOW_CLASS__TARVO_V3_IP:
        return ZRCP_FLOW_CLASS_TARVO_QTPV3;
    default:
        return ZRCP_FLOW_CLASS_TARVO_QTP;
    }
}

// Overwrites all four AES67 values together. Passing a zeroed `info` therefore wipes what an
// earlier record left behind.
void set_aes67(zrm_txflow_t &m, const zrcp_util_aes67_flow_info_t &info)
{
    zrm_txflow_set_media_clock_offset(&m, info.media_clock_offset);
    zrm_txflow_set_rtp_sdp_session_id(&m, info.sdp_session_id);
    m.audio.tarvo_transport.aes67.stream_id.session_version = info.sdp_session_version;
    zrm_txflow_set_rtp_sap_origin_addr(&m, info.sap_origin_addr_v4.addr);
}

// A missing address or one that is not IPv4 sets the interface to the null address, so an old
// address does not survive an update. The host stays in network byte order, while the port is
// converted from big-endian.
void set_interface(zrm_txflow_t &m, uint16_t i, const zrcp_sockaddr_t *a)
{
    zrm_xflow_interface_t *intf = m.interfaces ? m.interfaces[i] : nullptr;
    if (!intf)
        return;
    if (a && a->_family == ZRCP_ADDR_INET)
        kvo_sockaddr_init_inet(&intf->address, zrcp_sockaddr_inaddr_raw(a), kvo_load_be16(a->_port));
    else
        kvo_sockaddr_init_null(&intf->address);
}

// Appends the record to its media type's run unless it is listed already.
kvo_error_t list_flow(zr_device_t *d, zr_txflow_record *rec)
{
    // A flow that is reported again has its model refreshed in place by the caller but keeps its
    // single entry and position in the list.
    if (rec->listed)
        return KVO_SUCCESS;
    unsigned k;
    // The arrays have the fixed size given by zr_tx__init_side and do not grow. A type without an
    // array, or one whose array is full, is refused as invalid data.
    if (!media_index(rec->model.r.identity.media_type, &k) || !d->txside.flows[k] ||
        d->txside.num_flows[k] >= d->txside.max_flows[k])
        return KVO_ERR_INVALIDDATA;
    d->txside.flows[k][d->txside.num_flows[k]++] = rec;
    // The getters and requests that start from a handle take the device from here.
    rec->device = d;
    rec->listed = true;
    return KVO_SUCCESS;
}

// Gives out a handle for the record. When the table has none left, `*flow` is not written and
// keeps the null that the callers stored in it.
kvo_error_t handle_for(const zr_device_t *d, zr_txflow_record *rec, zr_txflow_t **flow)
{
    zr_handle_t *h = zr_handles_get_handle(d->devices->handles, &rec->handle_data, ZR_HANDLE_TYPE_TXFLOW);
    if (!h)
        return ZR_ERR_NO_MORE_HANDLES;
    *flow = h;
    return KVO_SUCCESS;
}

zr_txflow_record *listed_at(const zr_device_t *d, tarvo_media_type_t t, uint16_t index)
{
    if (t == TARVO_MEDIA__ALL) {
        // For all types the runs are treated as one list, placed end to end. With 3 audio and 2
        // video flows, index 4 is not below 3, becomes 1, and picks the second video flow.
        for (unsigned k = 0; k < ZRM_NUM_MEDIA_TYPES; ++k) {
            if (index < d->txside.num_flows[k])
                return d->txside.flows[k][index];
            index = static_cast<uint16_t>(index - d->txside.num_flows[k]);
        }
        return nullptr;
    }
    unsigned k;
    if (!media_index(t, &k) || index >= d->txside.num_flows[k])
        return nullptr;
    return d->txside.flows[k][index];
}

// Searches by media id within one type, since flows of different types may share a number.
zr_txflow_record *listed_with_id(const zr_device_t *d, tarvo_media_type_t t, uint16_t id)
{
    unsigned k;
    if (!media_index(t, &k))
        return nullptr;
    for (uint16_t i = 0; i < d->txside.num_flows[k]; ++i) {
        if (d->txside.flows[k][i]->model.r.identity.media_id == id)
            return d->txside.flows[k][i];
    }
    return nullptr;
}

// Called once a delete, a read-only change or a commit has gone out. zr_device_update_txflows
// sends nothing while the component is fresh, so without this mark the list would keep its old
// content.
void mark_flows_stale(zr_device_t *d)
{
    zr_device_mark_component_and_children_stale(d, ZR_DEVICE_COMPONENT_TXFLOWS, MARK_STALE__DEFAULT);
}

// Address count of a commit: up to the last interface with a host, else every interface.
uint16_t address_count(const zr_txflow_config_t *c)
{
    if (!c->have_interfaces)
        return 0;
    int last = -1;
    for (uint16_t i = 0; i < c->num_interfaces && i < ZRCP_MEDIA_FLOW_MAX_INTF; ++i) {
        if (c->addresses[i]._.sin.sin_addr.s_addr != 0)
            last = i;
    }
    // With 3 interfaces and a host on the first alone, `last` is 0 and one address is sent. With a
    // host on the third alone, all three go out, so that the position still names the interface.
    // Without any host the full count is used, limited to the size of the array.
    const unsigned n = last >= 0 ? static_cast<unsigned>(last + 1) : c->num_interfaces;
    return static_cast<uint16_t>(n > ZRCP_MEDIA_FLOW_MAX_INTF ? ZRCP_MEDIA_FLOW_MAX_INTF : n);
}

// Writes an address in wire form. Anything but IPv4 becomes host 0 and port 0. The host is copied
// as stored, in network order.
void wire_address(const kvo_sockaddr_t &a, zrcp_sockaddr_t *out)
{
    zrcp_sockaddr_init_unspec(out, ZRCP_ADDR_INET);
    const uint32_t host = a._.sa.sa_family == AF_INET ? a._.sin.sin_addr.s_addr : 0;
    uint16_t port = a._.sa.sa_family == AF_INET ? ntohs(a._.sin.sin_port) : 0;
    if ((ntohl(host) >> 28) == 0xE && port == 0)
        port = kMulticastDefaultPort;
    std::memcpy(out->_addr, &host, 4);
    kvo_store_be16(out->_port, port);
}

// Saving the addresses is requested only if the flow is persistent and an address was set. The
// hidden flag is the inverse of `advertised`.
uint16_t bundle_flags(const zr_txflow_config_t *c)
{
    uint16_t f = 0;
    if (c->persistent)
        f |= c->have_interfaces ? (ZRCP_TX_BUNDLE_FLAG_SAVE | ZRCP_TX_BUNDLE_FLAG_SAVE_ADDR)
                                : ZRCP_TX_BUNDLE_FLAG_SAVE;
    if (!c->advertised)
        f |= ZRCP_TX_BUNDLE_FLAG_HIDDEN;
    return f;
}

// The configured name wins over the default one. Null, rather than an empty string, says that
// there is neither, and zr_txflow_config_get_name passes that on.
const char *config_label(const zr_txflow_config_t *c)
{
    if (c->name[0])
        return c->name;
    return c->default_name[0] ? c->default_name : nullptr;
}

// An empty slot is sent as channel id 0.
uint16_t slot_id(const zr_txchannel_t *ch)
{
    return ch ? ch->model.r.identity.media_id : 0;
}

// Picks the format for a 2.0.4 message. A local connection or a device of major version 3 or above
// gets the configured format, even if it is zero. Otherwise the channels in the slots decide.
kvo_error_t commit_format(const zr_txflow_config_t *c, tarvo_format_t *f)
{
    const zr_device_t *d = c->device;
    if (d->local_connection || d->orbe_version.major >= 3) {
        *f = tarvo_format_t{c->samplerate, c->encoding};
        return KVO_SUCCESS;
    }
    // The first occupied slot settles the matter. If its channel has no preferred format, that
    // error is returned and ends the commit, whatever the later slots hold.
    for (const zr_txchannel_t *ch : c->slots) {
        if (ch)
            return zr_txchannel_get_preferred_format(ch, f);
    }
    // Without a channel the configured format stands in for the device's preferred one.
    if (!c->samplerate && !c->encoding)
        return KVO_ERR_NOTFOUND;
    *f = tarvo_format_t{c->samplerate, c->encoding};
    return KVO_SUCCESS;
}

// Builds the body for a device without media support. The bundle record is allocated with its slot
// and address counts first; the optional values, channels and addresses are then filled into it.
// Any step that fails ends the build, and zr_tx_send_request cancels the request.
kvo_error_t write_204(const zr_txflow_config_t *c, zgcp_packet_buf_t *p, uint16_t naddr)
{
    tarvo_format_t fmt{};
    if (kvo_error_t err = commit_format(c, &fmt))
        return err;
    zrcp_channel_format_t wire_fmt;
    zrcp_channel_format_init(&wire_fmt);
    zrcp_channel_format_set_rate(&wire_fmt, fmt.samplerate);
    zrcp_channel_format_set_encoding(&wire_fmt, fmt.encoding);
    const auto nslots = static_cast<uint16_t>(c->slots.size());
    if (!zgcp_array_msg_buffer_init(p, 1, 2))
        return KVO_ERR_NOMEMORY;
    zrcp_204_tx_bundle_t *rec = zrcp_204_tx_bundles_alloc(p, c->id, &wire_fmt, naddr, nslots);
    if (!rec)
        return KVO_ERR_NOMEMORY;
    zrcp_204_tx_bundle_set_flags(rec, bundle_flags(c));
    // Latency and frames per packet are written only when they are not zero, and the label only
    // when there is one.
    if (c->latency_ns && !zrcp_tx_bundle_set_latency(rec, p, c->latency_ns))
        return KVO_ERR_NOMEMORY;
    if (c->fpp && !zrcp_tx_bundle_set_fpp(rec, p, c->fpp))
        return KVO_ERR_NOMEMORY;
    const char *label = config_label(c);
    if (label && *label && !zrcp_tx_bundle_set_flow_label(rec, p, label))
        return KVO_ERR_NOMEMORY;
    if (!zrcp_tx_bundle_set_flow_class(rec, p, class_to_wire(c->flow_class)))
        return KVO_ERR_NOMEMORY;
    for (uint16_t s = 0; s < nslots; ++s) {
        if (!zrcp_204_tx_bundle_set_channel(rec, s, slot_id(c->slots[s])))
            return KVO_ERR_NOMEMORY;
    }
    for (uint16_t i = 0; i < naddr; ++i) {
        zrcp_sockaddr_t a;
        wire_address(c->addresses[i], &a);
        if (!zrcp_204_tx_bundle_set_addr(rec, p, i, &a))
            return KVO_ERR_NOMEMORY;
    }
    return KVO_SUCCESS;
}

// Builds the body for a device with media support. The description points into local arrays for
// addresses, slots and format, so these must stay alive until zrcp_util_add_txflow_to_packet has
// returned.
kvo_error_t write_media(const zr_txflow_config_t *c, zgcp_packet_buf_t *p, uint16_t naddr)
{
    zrcp_util_tx_flow_desc_t desc{};
    desc.ident.mtype = static_cast<zrcp_media_type_t>(c->media_type);
    desc.ident.media_id = c->id;
    desc.flags.value = bundle_flags(c);
    desc.flags.valid = kBundleFlagsMask;
    desc.label = config_label(c);
    desc.latency_ns = c->latency_ns;
    zrcp_sockaddr_t addrs[ZRCP_MEDIA_FLOW_MAX_INTF];
    for (uint16_t i = 0; i < naddr; ++i)
        wire_address(c->addresses[i], &addrs[i]);
    desc.intf.n = naddr;
    desc.intf.addrs = addrs;
    std::vector<zrcp_id_t> slots(c->slots.size());
    for (size_t s = 0; s < c->slots.size(); ++s)
        slots[s] = slot_id(c->slots[s]);
    desc.chan.n = static_cast<uint16_t>(slots.size());
    desc.chan.slots = slots.data();
    tarvo_media_format_t fmt{};
    if (c->media_type == TARVO_MEDIA__AUDIO) {
        desc.audio.fpp = c->fpp;
        desc.audio.flow_class = class_to_wire(c->flow_class);
        // Setting either the rate or the encoding is enough to send a format, with the other as 0.
        // When neither is set, the description carries no format.
        if (c->samplerate || c->encoding) {
            fmt.head.media_type = TARVO_MEDIA__AUDIO;
            fmt.formats.audio = tarvo_format_t{c->samplerate, c->encoding};
            desc.format = &fmt;
        }
    }
    // The numbers match the ones zr_txflows_add_media_flow_internal reads back: 1 for HDCP and 2
    // for AES-CTR-256.
    if (c->scheme == TARVO_ENCRYPTION__HDCP)
        desc.encrypt.scheme = 1;
    else if (c->scheme == TARVO_ENCRYPTION__AES_CTR256)
        desc.encrypt.scheme = 2;
    if (!zgcp_offset_array_msg_init(p, 1))
        return KVO_ERR_NOMEMORY;
    const kvo_error_t err = zrcp_util_add_txflow_to_packet(p, &desc, nullptr);
    // An invalid parameter is passed on because the caller can correct it. Other failures are
    // reported as lack of packet space.
    if (err == KVO_SUCCESS || err == KVO_ERR_INVALIDPARAMETER)
        return err;
    return KVO_ERR_NOMEMORY;
}

// The common constructor behind the public ones. `*out` is null on every failure once `out` itself
// has passed the test, so a caller can discard it without asking.
kvo_error_t new_config(zr_device_t *d, tarvo_media_type_t t, uint16_t id, uint16_t slots,
                       zr_txflow_config_t **out)
{
    if (!out)
        return KVO_ERR_INVALIDPARAMETER;
    *out = nullptr;
    unsigned k;
    if (!d || !media_index(t, &k) || slots == 0)
        return KVO_ERR_INVALIDPARAMETER;
    // A device that is not active, or has no model, gets a limit of 0. As `slots` is at least 1
    // here, a configuration cannot be created for it.
    const uint16_t max_slots =
        d->state == ZR_DEVICE_STATE_INTERNAL_ACTIVE && d->model ? zrm_tx_max_flow_slots(d->model->tx, t) : 0;
    if (slots > max_slots)
        return KVO_ERR_INVALIDPARAMETER;
    auto *c = new (std::nothrow) zr_txflow_config_t();
    if (!c)
        return KVO_ERR_NOMEMORY;
    // The vector reports lack of memory by throwing. The exception is turned into an error code
    // here because the callers are C functions.
    try {
        c->slots.assign(slots, nullptr);
    } catch (...) {
        delete c;
        return KVO_ERR_NOMEMORY;
    }
    // Defaults for a new flow: saved on the device, advertised, and of the ordinary Tarvo class if
    // it is audio. zr_txflow_replace_channels changes the code to MODIFY and copies the flags from
    // the existing flow.
    c->req_code = ZR_DEVICE_CODE_CREATE;
    c->device = d;
    c->media_type = t;
    c->id = id;
    c->num_interfaces = zr_device_num_interfaces(d);
    c->persistent = true;
    c->advertised = true;
    c->flow_class = t == TARVO_MEDIA__AUDIO ? TARVO_FLOW_CLASS__TARVO_IP : TARVO_FLOW_CLASS__UNDEF;
    for (auto &a : c->addresses)
        kvo_sockaddr_init_null(&a);
    *out = c;
    return KVO_SUCCESS;
}

} // namespace

// Sets up the per-type flow lists from the limits in the device's model, which must therefore
// exist already. Starting with zr_tx__free_side makes it possible to call this again when the
// limits change.
kvo_error_t zr_tx__init_side(zr_device_t *d)
{
    zr_tx__free_side(d);
    zrm_resource_by_media_t *all = zrm_device__all_tx_flows(d->model);
    for (unsigned k = 0; k < ZRM_NUM_MEDIA_TYPES; ++k) {
        // A type with limit 0 gets no array, and list_flow refuses its flows.
        const uint16_t n = all ? all->media[k].a.limit : 0;
        d->txside.max_flows[k] = n;
        if (!n)
            continue;
        d->txside.flows[k] = new (std::nothrow) zr_txflow_record *[n]();
        if (!d->txside.flows[k])
            return KVO_ERR_NOMEMORY;
    }
    // The records outlive the lists, so a mark left from before would make list_flow skip a flow
    // that is not in the new, empty list.
    for (uint16_t i = 0; i < d->txflows.num; ++i)
        static_cast<zr_txflow_record *>(d->txflows.records[i])->listed = false;
    // Set last. If an allocation above fails, the flag is still false from zr_tx__free_side and
    // the public accessors treat the list as absent.
    d->txside.have_flow_list = true;
    d->txside.first_label_dirty = true;
    return KVO_SUCCESS;
}

void zr_tx__free_side(zr_device_t *d)
{
    // Must come before the arrays are deleted, since the records are reached through them. It also
    // sets the counts to zero. The records themselves are not freed here.
    zr_txflows_clear(d);
    for (unsigned k = 0; k < ZRM_NUM_MEDIA_TYPES; ++k) {
        delete[] d->txside.flows[k];
        d->txside.flows[k] = nullptr;
        d->txside.max_flows[k] = 0;
    }
    d->txside.have_flow_list = false;
    delete[] d->txside.first_label;
    d->txside.first_label = nullptr;
}

// Empties the lists but keeps the arrays and the records, ready for the next answer to fill them.
void zr_txflows_clear(zr_device_t *d)
{
    for (unsigned k = 0; k < ZRM_NUM_MEDIA_TYPES; ++k) {
        for (uint16_t i = 0; i < d->txside.num_flows[k]; ++i) {
            zr_txflow_record *rec = d->txside.flows[k][i];
            // Old handles answer "invalid handle" from now on.
            if (rec->handle_data.handle) {
                // The link is cut on both sides: the application's handle no longer reaches the
                // record, and the record is free to get a new handle when it is listed again.
                rec->handle_data.handle->data = nullptr;
                rec->handle_data.handle = nullptr;
            }
            rec->listed = false;
        }
        d->txside.num_flows[k] = 0;
    }
}

// Stores one 2.0.4 bundle record in the model and lists the flow. Both counts are checked before
// the first write, because the slots and interfaces were sized from the capabilities.
kvo_error_t zr_txflows_add_flow_internal(zr_device_t *d, const zrcp_204_tx_bundle_t *record,
                                         const zgcp_packet_t *packet)
{
    const uint16_t nchan = zrcp_204_tx_bundle_nchan(record);
    const uint16_t naddr = zrcp_204_tx_bundle_naddr(record);
    // More slots than the capabilities allow means that the device's capabilities no longer match
    // the model. The whole device goes into the error state, not just this flow.
    if (nchan > d->txflows.max_slots) {
        zr_device_set_state(d, ZR_DEVICE_STATE_INTERNAL_ERROR, ZR_ERR_CAPABILITIES_CHANGED,
                            "AddTxFlow: NumSlots > MaxSlots");
        return ZR_ERR_CAPABILITIES_CHANGED;
    }
    if (naddr > zr_device_num_interfaces(d)) {
        zr_device_set_state(d, ZR_DEVICE_STATE_INTERNAL_ERROR, ZR_ERR_CAPABILITIES_CHANGED,
                            "AddTxFlow: NumInterfaces > MaxInterfaces");
        return ZR_ERR_CAPABILITIES_CHANGED;
    }
    const uint16_t id = zrcp_204_tx_bundle_id(record);
    // Records are not created here. An id for which the model has no audio flow is refused.
    zrm_txflow_t *mp = zrm_tx_media_flow_with_id(d->model->tx, TARVO_MEDIA__AUDIO, id);
    if (!mp)
        return KVO_ERR_INVALIDDATA;
    zrm_txflow_t &m = *mp;
    m.config_flags.config = zrcp_204_tx_bundle_flags(record);
    m.status_flags =
        (m.config_flags.config & ZRCP_TX_BUNDLE_FLAG_BUNDLE_RDONLY) ? ZRM_TXFLOW_STATUS_FLAG_READONLY : 0;
    zrm_txflow_set_audio_format_samplerate(&m, zrcp_channel_format_rate(&record->_format));
    zrm_txflow_set_audio_format_encoding(&m, zrcp_channel_format_encoding(&record->_format));
    // The status part is asked for only from request version 2.6 on. Without it, the branch at the
    // end supplies substitutes for the names and the frame count.
    const zrcp_tx_bundle_status_t *st = zr_device_get_request_version(d) >= ZRCP_VERSION_2_6
                                            ? zrcp_tx_bundle_status(record, packet)
                                            : nullptr;
    if (st) {
        // The status part varies in length, so a field is read only if the stated size reaches it:
        // 5 for the frame count, 8 for the latency and 9 for the flow class. With size 6, for
        // example, the frame count is read, the latency is 0 and the class is the ordinary one.
        const unsigned words = st->_head._size;
        zr_copy_name(m.r.identity.configured_name, zrcp_tx_bundle_status_flow_label(st, packet));
        zr_copy_name(m.rx_device, zrcp_tx_bundle_status_dest_router(st, packet));
        zr_copy_name(m.rx_flow, zrcp_tx_bundle_status_dest_bundle(st, packet));
        // The latency is read only if the status part starts at a multiple of 4 in the packet;
        // otherwise it is taken as 0.
        const bool aligned = zgcp_offset_calculate(packet, st) % 4 == 0;
        m.latency_ns = words >= 8 && aligned ? zrcp_tx_bundle_status_latency_ns(st) : 0;
        m.audio.fpp = words >= 5 ? zrcp_tx_bundle_status_fpp(st) : 0;
        m.audio.tarvo_transport.flow_class = TARVO_FLOW_CLASS__TARVO_IP;
        if (words >= 9) {
            const uint16_t wire = zrcp_tx_bundle_status_flow_class(st);
            m.audio.tarvo_transport.flow_class = class_from_wire(wire);
            if (wire == ZRCP_FLOW_CLASS_AES67) {
                zrcp_util_aes67_flow_info_t info{};
                // If the AES67 part cannot be read, zeros are stored in place of a half-filled
                // result.
                if (!zrcp_tx_bundle_status_aes67(st, packet, &info))
                    info = zrcp_util_aes67_flow_info_t{};
                set_aes67(m, info);
            }
        }
    } else {
        // Such a flow is named after its number, so flow 7 gets the name "7".
        std::snprintf(m.r.identity.configured_name, sizeof m.r.identity.configured_name, "%d", id);
        m.audio.fpp = 0;
        m.rx_device[0] = '\0';
        m.rx_flow[0] = '\0';
    }
    m.txchannels.num_slots = nchan;
    for (uint16_t s = 0; s < nchan && m.txchannels.slots; ++s) {
        const uint16_t cid = zrcp_204_tx_bundle_channel(record, packet, s);
        // An id that matches no channel, 0 included, leaves the slot empty but still counted.
        zr_txchannel_t *ch = zr_device__txchannel_with_global_id(d, cid);
        m.txchannels.slots[s]->channel = ch ? &ch->model : nullptr;
    }
    m.num_interfaces = naddr;
    for (uint16_t i = 0; i < naddr; ++i)
        set_interface(m, i, zrcp_204_tx_bundle_addr(record, packet, i));
    return list_flow(d, record_of_model(mp));
}

// Stores one media flow record in the model and lists the flow, doing for all media types what
// zr_txflows_add_flow_internal does for audio bundles.
kvo_error_t zr_txflows_add_media_flow_internal(zr_device_t *d, const zrcp_raw_resource_t *record,
                                               const zgcp_packet_t *packet)
{
    // At least one element, so the reader gets a usable buffer even if the device allows no slots.
    std::vector<zrcp_id_t> slot_ids(d->txflows.max_slots ? d->txflows.max_slots : 1);
    zrcp_sockaddr_t addrs[ZRCP_MEDIA_FLOW_MAX_INTF]{};
    tarvo_media_format_t fmt{};
    zrcp_util_txflow_bufs_t bufs{};
    bufs.slots.max = static_cast<uint16_t>(slot_ids.size());
    bufs.slots.array = slot_ids.data();
    bufs.addrs.max = ZRCP_MEDIA_FLOW_MAX_INTF;
    bufs.addrs.array = addrs;
    bufs.format = &fmt;
    zrcp_util_tx_flow_desc_t desc{};
    zrcp_util_tx_media_flow_segments_t seg{};
    // The record must be readable and contain the data, address and slot map segments. Nothing has
    // been written to the model at this point.
    if (zrcp_util_txflow_from_packet(packet, record, &desc, &bufs) != KVO_SUCCESS ||
        zrcp_util_get_tx_media_flow_segments(record, &seg) != KVO_SUCCESS || !seg.txdata || !seg.addr ||
        !seg.txmap)
        return KVO_ERR_INVALIDDATA;
    const auto t = zr_media_type_from_wire(desc.ident.mtype);
    zrm_txflow_t *mp = zrm_tx_media_flow_with_id(d->model->tx, t, desc.ident.media_id);
    if (!mp)
        return KVO_ERR_INVALIDDATA;
    zrm_txflow_t &m = *mp;
    // The reader clamps the counts to our buffers: compare with what the segments say.
    const uint16_t nslots = seg.txmap ? kvo_load_be16(seg.txmap->n_slots) : 0;
    // This check has to come before the loop below, which writes to the model's slots by the
    // device's own count.
    if (nslots > d->txflows.max_slots) {
        zr_device_set_state(d, ZR_DEVICE_STATE_INTERNAL_ERROR, ZR_ERR_CAPABILITIES_CHANGED,
                            "AddTxFlow: NumSlots > MaxSlots");
        return ZR_ERR_CAPABILITIES_CHANGED;
    }
    const uint16_t nintf = seg.addr ? seg.addr->n_addr : 0;
    if (nintf > zr_device_num_interfaces(d) || nintf > ZRCP_MEDIA_FLOW_MAX_INTF) {
        zr_device_set_state(d, ZR_DEVICE_STATE_INTERNAL_ERROR, ZR_ERR_CAPABILITIES_CHANGED,
                            "AddTxFlow: NumInterfaces > MaxInterfaces");
        return ZR_ERR_CAPABILITIES_CHANGED;
    }
    // Reset first, so that a flow which is no longer encrypted does not keep its old scheme.
    // Scheme 1 is also entered in the media status, scheme 2 is not.
    m.media_status = zrm_media_status_t{};
    m.encryption_scheme = TARVO_ENCRYPTION__NONE;
    if (desc.encrypt.scheme == 1) {
        m.encryption_scheme = TARVO_ENCRYPTION__HDCP;
        m.media_status.encrypt = TARVO_ENCRYPTION__HDCP;
    } else if (desc.encrypt.scheme == 2) {
        m.encryption_scheme = TARVO_ENCRYPTION__AES_CTR256;
    }
    m.txchannels.num_slots = nslots;
    for (uint16_t s = 0; s < nslots && m.txchannels.slots; ++s) {
        // Slots beyond those the reader filled in count as id 0, which leaves them empty.
        const uint16_t cid = s < desc.chan.n ? slot_ids[s] : 0;
        zrm_txchannel_t *cm = cid ? zrm_tx_media_channel_with_id(d->model->tx, t, cid) : nullptr;
        m.txchannels.slots[s]->channel = cm ? &channel_of_model(cm)->model : nullptr;
    }
    m.num_interfaces = nintf;
    for (uint16_t i = 0; i < nintf && m.interfaces; ++i) {
        // An entry the reader did not supply, or one without a family, is passed as null, and
        // set_interface then stores the null address.
        const zrcp_sockaddr_t *a = i < desc.intf.n && addrs[i]._family ? &addrs[i] : nullptr;
        set_interface(m, i, a);
        // Bit i of the map belongs to interface i. With a map of 2, binary 10, interface 0 is
        // inactive and interface 1 is active.
        m.interfaces[i]->status =
            (desc.intf.active_map >> i) & 1 ? ZRM_INTERFACE_STATUS_ACTIVE : ZRM_INTERFACE_STATUS_INACTIVE;
        m.interfaces[i]->data_status = i < desc.data_status.n ? desc.data_status.status[i] : 0;
    }
    m.latency_ns = desc.latency_ns;
    zr_copy_name(m.r.identity.configured_name, desc.label);
    if (t == TARVO_MEDIA__AUDIO) {
        const tarvo_format_t *af = tarvo_audio_format_from_media_format(&fmt);
        zrm_txflow_set_audio_format_samplerate(&m, af ? af->samplerate : 0);
        zrm_txflow_set_audio_format_encoding(&m, af ? af->encoding : 0);
        // The class is present only if the data segment has a size of at least 5. A shorter one
        // means the ordinary Tarvo class, and the AES67 values are then not read.
        const bool has_class = seg.txdata && seg.txdata->head._size >= 5;
        m.audio.tarvo_transport.flow_class =
            has_class ? class_from_wire(static_cast<uint16_t>(desc.audio.flow_class))
                      : tarvo_flow_class_t{TARVO_FLOW_CLASS__TARVO_IP};
        if (has_class && desc.audio.flow_class == ZRCP_FLOW_CLASS_AES67)
            set_aes67(m, desc.audio.aes67);
        m.audio.fpp = desc.audio.fpp;
        zr_copy_name(m.flow_group_name, desc.flow_group_name);
    } else if (t == TARVO_MEDIA__VIDEO) {
        if (const tarvo_video_format_t *vf = tarvo_video_format_from_media_format(&fmt))
            zrm_txflow_set_video_format(&m, vf);
    } else if (const tarvo_ancillary_format_t *xf = tarvo_ancillary_format_from_media_format(&fmt)) {
        zrm_txflow_set_ancil_format(&m, xf);
    }
    m.config_flags.config = desc.flags.value;
    m.status_flags =
        (desc.flags.value & ZRCP_TX_BUNDLE_FLAG_BUNDLE_RDONLY) ? ZRM_TXFLOW_STATUS_FLAG_READONLY : 0;
    zr_copy_name(m.rx_device, desc.dest.router);
    zr_copy_name(m.rx_flow, desc.dest.flow_name);
    return list_flow(d, record_of_model(mp));
}

// Sends the flow query again on the slot of a pending request. The range starts at 1 and ends with
// 0, which stands for "up to the last id". In contrast to zr_device_update_txflows, it does not
// clear the list.
kvo_error_t zr_txflows__send_query(zr_device_t *d, tarvo_request_id_t id)
{
    if (zr_device_is_media_supported(d)) {
        return zr_tx_requery(d, id, ZRCP_OP_TX_media_bundle_query, [](zgcp_packet_buf_t *p) -> kvo_error_t {
            if (!zrcp_media_query_range_init(p) ||
                !zrcp_media_query_range_add_range(p, ZRCP_MEDIA_TYPE__ALL, 1, 0))
                return KVO_ERR_NOMEMORY;
            return KVO_SUCCESS;
        });
    }
    return zr_tx_requery(d, id, ZRCP_OP_TX_bundle_query,
                         [](zgcp_packet_buf_t *p) -> kvo_error_t { return zr_tx_write_from(p, 1); });
}

extern "C" {

kvo_error_t zr_device_update_txflows(zr_device_t *d, zr_device_response_fn *fn,
                                     tarvo_request_id_t *request_id)
{
    if (request_id)
        *request_id = nullptr;
    if (!d)
        return KVO_ERR_INVALIDPARAMETER;
    // Success with a null request id means that nothing was sent: either the device has no flow
    // list or the list is still fresh. The caller must not wait for a response then.
    if (!d->txside.have_flow_list || !d->stale[ZR_DEVICE_COMPONENT_TXFLOWS])
        return KVO_SUCCESS;
    const bool media = zr_device_is_media_supported(d);
    // The list is cleared only after the query went out, so the answers fill an empty list. If the
    // send fails, the old flows and their handles remain usable. After a successful send, earlier
    // handles answer as invalid and flows must be looked up again.
    return zr_tx_send_request(
        d, fn, request_id, media ? ZRCP_OP_TX_media_bundle_query : ZRCP_OP_TX_bundle_query,
        ZR_DEVICE_CODE_NULL,
        [media](zgcp_packet_buf_t *p) -> kvo_error_t {
            if (!media)
                return zr_tx_write_from(p, 1);
            if (!zrcp_media_query_range_init(p) ||
                !zrcp_media_query_range_add_range(p, ZRCP_MEDIA_TYPE__ALL, 1, 0))
                return KVO_ERR_NOMEMORY;
            return KVO_SUCCESS;
        },
        [d] { zr_txflows_clear(d); });
}

uint16_t zr_device_num_txflows(const zr_device_t *d)
{
    return zr_device_num_media_txflows(d, TARVO_MEDIA__AUDIO);
}

uint16_t zr_device_num_media_txflows(const zr_device_t *d, tarvo_media_type_t t)
{
    // A device without a flow list reports 0 flows, while the lookups below answer with an error.
    if (!d || !d->txside.have_flow_list)
        return 0;
    if (t == TARVO_MEDIA__ALL)
        return static_cast<uint16_t>(d->txside.num_flows[0] + d->txside.num_flows[1] +
                                     d->txside.num_flows[2]);
    unsigned k;
    return media_index(t, &k) ? d->txside.num_flows[k] : 0;
}

kvo_error_t zr_device_txflow_at_index(const zr_device_t *d, uint16_t index, zr_txflow_t **flow)
{
    return zr_device_media_txflow_at_index(d, TARVO_MEDIA__AUDIO, index, flow);
}

// The index counts within one media type, or across all of them for TARVO_MEDIA__ALL. The handle
// obtained is given back with zr_txflow_release.
kvo_error_t zr_device_media_txflow_at_index(const zr_device_t *d, tarvo_media_type_t t, uint16_t index,
                                            zr_txflow_t **flow)
{
    if (flow)
        *flow = nullptr;
    if (!d || !flow || !d->txside.have_flow_list)
        return KVO_ERR_INVALIDPARAMETER;
    zr_txflow_record *rec = listed_at(d, t, index);
    if (!rec)
        return KVO_ERR_INVALIDPARAMETER;
    return handle_for(d, rec, flow);
}

kvo_error_t zr_device_txflow_with_id(const zr_device_t *d, uint16_t id, zr_txflow_t **flow)
{
    return zr_device_media_txflow_with_id(d, TARVO_MEDIA__AUDIO, id, flow);
}

kvo_error_t zr_device_media_txflow_with_id(const zr_device_t *d, tarvo_media_type_t t, uint16_t id,
                                           zr_txflow_t **flow)
{
    if (flow)
        *flow = nullptr;
    if (!d || !flow || !d->txside.have_flow_list)
        return KVO_ERR_INVALIDPARAMETER;
    // An id that is not listed gives KVO_ERR_NOTFOUND, unlike an index out of range, which counts
    // as an invalid parameter.
    zr_txflow_record *rec = listed_with_id(d, t, id);
    if (!rec)
        return KVO_ERR_NOTFOUND;
    return handle_for(d, rec, flow);
}

kvo_error_t zr_txflow_release(zr_txflow_t **flow)
{
    if (!flow || !*flow || (*flow)->type != ZR_HANDLE_TYPE_TXFLOW)
        return ZR_ERR_INVALID_HANDLE;
    return zr_handle_release(flow);
}

// Common opening of the getters: it declares `rec` and `m` and returns early on bad input. The
// handle is judged first, so a dead handle together with a null output reports the handle. As it
// declares variables, it can be used once per function.
#define ZR_TXFLOW_RECORD(flow, out)                                                                          \
    const zr_txflow_record *rec = record_of(flow);                                                           \
    if (!rec || !(out))                                                                                      \
        return rec ? kvo_error_t{KVO_ERR_INVALIDPARAMETER} : kvo_error_t{ZR_ERR_INVALID_HANDLE};             \
    const zrm_txflow_t &m = rec->model

kvo_error_t zr_txflow_get_global_id(const zr_txflow_t *flow, uint16_t *id)
{
    ZR_TXFLOW_RECORD(flow, id);
    *id = m.r.identity.id;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_get_id(const zr_txflow_t *flow, uint16_t *id)
{
    ZR_TXFLOW_RECORD(flow, id);
    *id = m.r.identity.media_id;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_get_media_type(const zr_txflow_t *flow, tarvo_media_type_t *media_type)
{
    ZR_TXFLOW_RECORD(flow, media_type);
    *media_type = m.r.identity.media_type;
    return KVO_SUCCESS;
}

// Hands out a pointer into the flow record, not a copy, so its text can change with the next
// update. A flow with neither name succeeds with null.
kvo_error_t zr_txflow_get_name(const zr_txflow_t *flow, const char **name)
{
    ZR_TXFLOW_RECORD(flow, name);
    *name = m.r.identity.configured_name[0] ? m.r.identity.configured_name
            : m.r.identity.default_name[0]  ? m.r.identity.default_name
                                            : nullptr;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_is_manual(const zr_txflow_t *flow, bool *manual)
{
    ZR_TXFLOW_RECORD(flow, manual);
    *manual = is_manual(m);
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_is_persistent(const zr_txflow_t *flow, bool *persistent)
{
    ZR_TXFLOW_RECORD(flow, persistent);
    *persistent = (m.config_flags.config & ZRCP_TX_BUNDLE_FLAG_SAVE) != 0;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_is_advertised(const zr_txflow_t *flow, bool *advertised)
{
    ZR_TXFLOW_RECORD(flow, advertised);
    *advertised = !(m.config_flags.config & ZRCP_TX_BUNDLE_FLAG_HIDDEN);
    return KVO_SUCCESS;
}

bool zr_txflow_is_read_only(const zr_txflow_t *flow)
{
    const zr_txflow_record *rec = record_of(flow);
    return rec && zrm_txflow_is_read_only(&rec->model);
}

kvo_error_t zr_txflow_get_connections_active(const zr_txflow_t *flow, uint16_t *bitmap)
{
    ZR_TXFLOW_RECORD(flow, bitmap);
    // The interface status is offered only from request version 2.6 on. The bitmap is not written
    // when the version is too old.
    if (zr_device_get_request_version(rec->device) < ZRCP_VERSION_2_6)
        return KVO_ERR_VERSION;
    *bitmap = 0;
    // Interface i sets bit i, so active interfaces 0 and 2 give 5. The limit of 16 is the width of
    // the result.
    for (uint16_t i = 0; i < m.num_interfaces && i < 16 && m.interfaces; ++i) {
        if (m.interfaces[i]->status == ZRM_INTERFACE_STATUS_ACTIVE)
            *bitmap = static_cast<uint16_t>(*bitmap | (1u << i));
    }
    return KVO_SUCCESS;
}

// Either output may be null if the caller does not need it. A flow without an audio format
// succeeds with zeros.
kvo_error_t zr_txflow_get_format(const zr_txflow_t *flow, tarvo_samplerate_t *rate,
                                 tarvo_encoding_t *encoding)
{
    const zr_txflow_record *rec = record_of(flow);
    if (!rec)
        return ZR_ERR_INVALID_HANDLE;
    const tarvo_format_t *f = zrm_txflow_get_audio_format(&rec->model);
    if (rate)
        *rate = f ? f->samplerate : 0;
    if (encoding)
        *encoding = f ? f->encoding : 0;
    return KVO_SUCCESS;
}

// The division drops the remainder: 250500 ns is reported as 250 us.
kvo_error_t zr_txflow_get_latency_us(const zr_txflow_t *flow, uint32_t *latency_us)
{
    ZR_TXFLOW_RECORD(flow, latency_us);
    *latency_us = m.latency_ns / 1000;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_get_fpp(const zr_txflow_t *flow, uint16_t *fpp)
{
    ZR_TXFLOW_RECORD(flow, fpp);
    *fpp = zrm_txflow_get_fpp(&m);
    return KVO_SUCCESS;
}

// Both strings point into the record, as with zr_txflow_get_name, and either output may be null.
kvo_error_t zr_txflow_get_destination(const zr_txflow_t *flow, const char **rx_device, const char **rx_flow)
{
    const zr_txflow_record *rec = record_of(flow);
    if (!rec)
        return ZR_ERR_INVALID_HANDLE;
    if (rx_device)
        *rx_device = rec->model.rx_device;
    if (rx_flow)
        *rx_flow = rec->model.rx_flow;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_num_slots(const zr_txflow_t *flow, uint16_t *n)
{
    ZR_TXFLOW_RECORD(flow, n);
    *n = m.txchannels.num_slots;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_channel_at_slot(const zr_txflow_t *flow, uint16_t slot, zr_txchannel_t **channel)
{
    ZR_TXFLOW_RECORD(flow, channel);
    if (slot >= m.txchannels.num_slots)
        return KVO_ERR_INVALIDPARAMETER;
    // An empty slot is a success with a null channel; only a slot number past the end is an error.
    zrm_txchannel_t *c = zrm_txflow_channel_at_slot(&m, slot);
    *channel = c ? channel_of_model(c) : nullptr;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_num_interfaces(const zr_txflow_t *flow, uint16_t *n)
{
    ZR_TXFLOW_RECORD(flow, n);
    *n = m.num_interfaces;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_address_at_index(const zr_txflow_t *flow, uint16_t index, uint32_t *host,
                                       uint16_t *port)
{
    const zr_txflow_record *rec = record_of(flow);
    if (!rec)
        return ZR_ERR_INVALID_HANDLE;
    const zrm_txflow_t &m = rec->model;
    // The index is compared with the interfaces in use and also with the number the record has
    // room for, before the array is read.
    if (index >= m.num_interfaces || index >= m.max_interfaces || !m.interfaces)
        return KVO_ERR_INVALIDPARAMETER;
    const kvo_sockaddr_t &a = m.interfaces[index]->address;
    const bool inet = a._.sa.sa_family == AF_INET;
    // The host is given in network byte order and the port in host order. An address that is not
    // IPv4 gives 0 for both.
    if (host)
        *host = inet ? a._.sin.sin_addr.s_addr : 0;
    if (port)
        *port = inet ? ntohs(a._.sin.sin_port) : 0;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_get_flow_class(const zr_txflow_t *flow, tarvo_flow_class_t *flow_class)
{
    ZR_TXFLOW_RECORD(flow, flow_class);
    *flow_class = zrm_txflow_get_flow_class(&m);
    return KVO_SUCCESS;
}

// Asks the device to remove a manual audio flow. The handle is released only after the request
// went out; on an error it still belongs to the caller.
kvo_error_t zr_txflow_delete(zr_txflow_t **flow, zr_device_response_fn *fn, tarvo_request_id_t *request_id)
{
    if (request_id)
        *request_id = nullptr;
    if (!flow)
        return ZR_ERR_INVALID_HANDLE;
    zr_txflow_record *rec = record_of(*flow);
    if (!rec)
        return ZR_ERR_INVALID_HANDLE;
    const zrm_txflow_t &m = rec->model;
    if (!is_manual(m))
        return KVO_ERR_INVALIDPARAMETER;
    // A 2.0.4 delete names an audio flow; other flows go through the media batch.
    if (m.r.identity.media_type != TARVO_MEDIA__AUDIO)
        return KVO_ERR_NOTSUPPORTED;
    // The device and the id are copied now because the handle is gone by the time the list is
    // marked stale.
    zr_device_t *d = rec->device;
    const uint16_t id = m.r.identity.media_id;
    return zr_tx_send_request(
        d, fn, request_id, ZRCP_OP_TX_bundle_configure, ZR_DEVICE_CODE_DELETE,
        [id](zgcp_packet_buf_t *p) -> kvo_error_t {
            // A bundle record with the flow's id but no format, addresses or slots is what
            // requests the removal, together with the DELETE code.
            if (!zgcp_array_msg_buffer_init(p, 1, 2) || !zrcp_204_tx_bundles_alloc(p, id, nullptr, 0, 0))
                return kvo_error_t{KVO_ERR_NOMEMORY};
            return kvo_error_t{KVO_SUCCESS};
        },
        [flow, d] {
            zr_txflow_release(flow);
            mark_flows_stale(d);
        });
}

// Works for all media types, since the range names type and id. The model is not changed here; the
// stale mark makes the next update fetch the new state.
kvo_error_t zr_txflow_set_read_only(zr_txflow_t *flow, zr_device_response_fn *fn,
                                    tarvo_request_id_t *request_id, bool enable)
{
    if (request_id)
        *request_id = nullptr;
    zr_txflow_record *rec = record_of(flow);
    if (!rec)
        return ZR_ERR_INVALID_HANDLE;
    const zrm_txflow_t &m = rec->model;
    if (m.r.identity.media_id == 0)
        return KVO_ERR_NOTFOUND;
    if (!is_manual(m))
        return KVO_ERR_INVALIDPARAMETER;
    zr_device_t *d = rec->device;
    const auto media = static_cast<zrcp_media_type_t>(m.r.identity.media_type);
    const uint16_t id = m.r.identity.media_id;
    return zr_tx_send_request(
        d, fn, request_id,
        enable ? ZRCP_OP_TX_media_bundle_read_only_enable : ZRCP_OP_TX_media_bundle_read_only_disable,
        ZR_DEVICE_CODE_NULL,
        [media, id](zgcp_packet_buf_t *p) -> kvo_error_t {
            if (!zrcp_media_query_range_init(p) || !zrcp_media_query_range_add_range(p, media, 0, id))
                return KVO_ERR_NOMEMORY;
            return KVO_SUCCESS;
        },
        [d] { mark_flows_stale(d); });
}

kvo_error_t zr_txflow_config_new(zr_device_t *device, uint16_t id, uint16_t slots,
                                 zr_txflow_config_t **config)
{
    return new_config(device, TARVO_MEDIA__AUDIO, id, slots, config);
}

kvo_error_t zr_txflow_config_new_aes67_unicast(zr_device_t *device, uint16_t id, uint16_t slots,
                                               zr_txflow_config_t **config)
{
    kvo_error_t err = new_config(device, TARVO_MEDIA__AUDIO, id, slots, config);
    if (!err)
        (*config)->flow_class = TARVO_FLOW_CLASS__AES67_IP;
    return err;
}

// Gives the same configuration as the unicast variant. What makes the flow multicast is the
// address set on it later.
kvo_error_t zr_txflow_config_new_aes67_multicast(zr_device_t *device, uint16_t id, uint16_t slots,
                                                 zr_txflow_config_t **config)
{
    return zr_txflow_config_new_aes67_unicast(device, id, slots, config);
}

// Makes a configuration that changes the channels of an existing manual flow. It starts as a copy
// of the flow, so that a commit without further calls repeats the current slots, names and flags.
kvo_error_t zr_txflow_replace_channels(zr_txflow_t *flow, zr_txflow_config_t **config)
{
    if (config)
        *config = nullptr;
    const zr_txflow_record *rec = record_of(flow);
    if (!rec)
        return ZR_ERR_INVALID_HANDLE;
    if (!config)
        return KVO_ERR_INVALIDPARAMETER;
    const zrm_txflow_t &m = rec->model;
    const tarvo_media_type_t t = m.r.identity.media_type;
    // Audio flows of the AES67 or V3 class are refused here. The class test applies to audio only.
    if (!is_manual(m) ||
        (t == TARVO_MEDIA__AUDIO && zrm_txflow_get_flow_class(&m) != TARVO_FLOW_CLASS__TARVO_IP))
        return KVO_ERR_INVALIDPARAMETER;
    if (m.txchannels.num_slots == 0)
        return KVO_ERR_INVALIDPARAMETER;
    zr_txflow_config_t *c = nullptr;
    if (kvo_error_t err = new_config(rec->device, t, m.r.identity.media_id, m.txchannels.num_slots, &c))
        return err;
    // From here on the setters for class, persistence and advertising refuse this configuration.
    c->req_code = ZR_DEVICE_CODE_MODIFY;
    for (uint16_t s = 0; s < m.txchannels.num_slots; ++s) {
        zrm_txchannel_t *cm = zrm_txflow_channel_at_slot(&m, s);
        // Empty slots are copied as null, so the channels keep their slot numbers.
        c->slots[s] = cm ? channel_of_model(cm) : nullptr;
    }
    zr_copy_name(c->name, m.r.identity.configured_name);
    zr_copy_name(c->default_name, m.r.identity.default_name);
    c->persistent = (m.config_flags.config & ZRCP_TX_BUNDLE_FLAG_SAVE) != 0;
    c->advertised = !(m.config_flags.config & ZRCP_TX_BUNDLE_FLAG_HIDDEN);
    // The addresses are not copied. have_interfaces stays false, so the commit carries no
    // addresses unless the caller sets one.
    if (const tarvo_format_t *f = zrm_txflow_get_audio_format(&m)) {
        c->samplerate = f->samplerate;
        c->encoding = f->encoding;
    }
    c->latency_ns = m.latency_ns;
    c->fpp = zrm_txflow_get_fpp(&m);
    *config = c;
    return KVO_SUCCESS;
}

const char *zr_txflow_config_get_name(const zr_txflow_config_t *c)
{
    return c ? config_label(c) : nullptr;
}

tarvo_flow_class_t zr_txflow_config_get_flow_class(const zr_txflow_config_t *c)
{
    return c ? c->flow_class : tarvo_flow_class_t{TARVO_FLOW_CLASS__UNDEF};
}

tarvo_media_type_t zr_txflow_config_get_media_type(const zr_txflow_config_t *c)
{
    return c ? c->media_type : TARVO_MEDIA__UNDEF;
}

zr_media_device_t *zr_txflow_config_get_media_device(const zr_txflow_config_t *c)
{
    return c ? zr_media_device_for_media_type(c->device, c->media_type) : nullptr;
}

uint16_t zr_txflow_config_num_slots(const zr_txflow_config_t *c)
{
    return c ? static_cast<uint16_t>(c->slots.size()) : 0;
}

zr_txchannel_t *zr_txflow_config_channel_at_slot(const zr_txflow_config_t *c, uint16_t slot)
{
    return c && slot < c->slots.size() ? c->slots[slot] : nullptr;
}

kvo_error_t zr_txflow_config_set_name(zr_txflow_config_t *c, const char *name)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    // An empty name skips the label check. Storing it lets config_label fall back to the default
    // name.
    if (name && *name && !zrcp_is_valid_label(name))
        return KVO_ERR_INVALIDPARAMETER;
    zr_copy_name(c->name, name);
    return KVO_SUCCESS;
}

// On a 2.0.4 commit to a device below major version 3 without a local connection, the preferred
// format of the first channel takes the place of this rate. The encoding below follows the same
// rule.
kvo_error_t zr_txflow_config_set_samplerate(zr_txflow_config_t *c, tarvo_samplerate_t rate)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    c->samplerate = rate;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_config_set_encoding(zr_txflow_config_t *c, tarvo_encoding_t encoding)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    c->encoding = encoding;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_config_set_latency_us(zr_txflow_config_t *c, uint32_t latency_us)
{
    // The product must fit in 32 bits, so it is computed in 64. 4294967 us becomes 4294967000 ns
    // and is accepted, while 4294968 us would exceed 4294967295 and is refused.
    if (!c || uint64_t{latency_us} * 1000u > UINT32_MAX)
        return KVO_ERR_INVALIDPARAMETER;
    c->latency_ns = latency_us * 1000u;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_config_set_fpp(zr_txflow_config_t *c, uint16_t fpp)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    c->fpp = fpp;
    return KVO_SUCCESS;
}

// Writes one slot and leaves the others alone, so the same channel can end up in several slots.
// Null empties the slot. zr_txflow_config_add_channel is the variant that moves a channel.
kvo_error_t zr_txflow_config_set_channel_at_slot(zr_txflow_config_t *c, uint16_t slot,
                                                 zr_txchannel_t *channel)
{
    if (!c || slot >= c->slots.size())
        return KVO_ERR_INVALIDPARAMETER;
    // A channel must belong to the same device and media type, because the commit sends only its
    // media id, which would name a different channel elsewhere.
    if (channel && (channel->device != c->device || channel->model.r.identity.media_type != c->media_type))
        return KVO_ERR_INVALIDDATA;
    c->slots[slot] = channel;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_config_add_channel(zr_txflow_config_t *c, zr_txchannel_t *channel, uint16_t slot)
{
    if (!c || !channel || slot >= c->slots.size())
        return KVO_ERR_INVALIDPARAMETER;
    if (channel->device != c->device || channel->model.r.identity.media_type != c->media_type)
        return KVO_ERR_INVALIDDATA;
    if (c->slots[slot] == channel)
        return KVO_SUCCESS;
    // Takes the channel out of its other slots first, so it is in one slot afterwards. With A in
    // slot 0, adding A to slot 2 leaves slot 0 empty, and a channel that was in slot 2 is
    // replaced.
    for (auto &s : c->slots) {
        if (s == channel)
            s = nullptr;
    }
    c->slots[slot] = channel;
    return KVO_SUCCESS;
}

// Empties the slots that hold the channel but keeps their number. Removing a channel that is not
// there is a success.
kvo_error_t zr_txflow_config_remove_channel(zr_txflow_config_t *c, zr_txchannel_t *channel)
{
    if (!c || !channel)
        return KVO_ERR_INVALIDPARAMETER;
    for (auto &s : c->slots) {
        if (s == channel)
            s = nullptr;
    }
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_config_set_address(zr_txflow_config_t *c, uint16_t interface_index,
                                         const kvo_sockaddr_t *address)
{
    if (!c || interface_index >= c->num_interfaces || interface_index >= ZRCP_MEDIA_FLOW_MAX_INTF)
        return KVO_ERR_INVALIDPARAMETER;
    if (address && address->_.sa.sa_family != AF_INET)
        return KVO_ERR_INVALIDPARAMETER;
    // Set even for a null address, which stores host 0 and port 0. From now on a commit carries
    // addresses, and for a persistent flow it asks for them to be saved.
    c->have_interfaces = true;
    if (address)
        c->addresses[interface_index] = *address;
    else
        kvo_sockaddr_init_inet(&c->addresses[interface_index], 0, 0);
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_config_set_advertised(zr_txflow_config_t *c, bool advertised)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    // Fixed once the flow exists: a configuration from zr_txflow_replace_channels keeps the flow's
    // own setting.
    if (c->req_code != ZR_DEVICE_CODE_CREATE)
        return KVO_ERR_INVALIDSTATE;
    c->advertised = advertised;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_config_set_persistent(zr_txflow_config_t *c, bool persistent)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    // The same restriction to new flows as for advertising.
    if (c->req_code != ZR_DEVICE_CODE_CREATE)
        return KVO_ERR_INVALIDSTATE;
    c->persistent = persistent;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_config_set_flow_class(zr_txflow_config_t *c, tarvo_flow_class_t flow_class)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    if (c->req_code != ZR_DEVICE_CODE_CREATE)
        return KVO_ERR_INVALIDSTATE;
    if (flow_class == c->flow_class)
        return KVO_SUCCESS;
    // The class can be changed once, away from the ordinary Tarvo class. After a change to AES67,
    // asking for the Tarvo class again is refused. Video and ancillary configurations start as
    // UNDEF and are refused here too.
    if (c->flow_class != TARVO_FLOW_CLASS__TARVO_IP)
        return KVO_ERR_INVALIDPARAMETER;
    switch (flow_class) {
    // UNDEF asks for the default, so the ordinary Tarvo class stays in place.
    case TARVO_FLOW_CLASS__UNDEF:
        c->flow_class = TARVO_FLOW_CLASS__TARVO_IP;
        return KVO_SUCCESS;
    case TARVO_FLOW_CLASS__TARVO_IP:
    case TARVO_FLOW_CLASS__AES67_IP:
    case TARVO_FLOW_CLASS__TARVO_V3_IP:
        c->flow_class = flow_class;
        return KVO_SUCCESS;
    default:
        return KVO_ERR_INVALIDPARAMETER;
    }
}

// Sends the configuration as a create or modify request, in the form the device understands.
// Success frees the configuration, and the caller must drop the pointer; on an error the caller
// keeps it and can retry or discard it.
kvo_error_t zr_txflow_config_commit(zr_txflow_config_t *c, zr_device_response_fn *fn,
                                    tarvo_request_id_t *request_id)
{
    if (request_id)
        *request_id = nullptr;
    if (!c || !c->device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_device_t *d = c->device;
    const uint16_t naddr = address_count(c);
    const bool media = zr_device_is_media_supported(d);
    // The 2.0.4 message can describe audio flows only.
    if (!media && c->media_type != TARVO_MEDIA__AUDIO)
        return KVO_ERR_NOTSUPPORTED;
    // The body is built before this call returns, so capturing the raw pointer is enough. The
    // callback uses the separate copy of the device because the configuration is deleted before
    // the flows are marked stale.
    return zr_tx_send_request(
        d, fn, request_id, media ? ZRCP_OP_TX_media_bundle_configure : ZRCP_OP_TX_bundle_configure,
        c->req_code,
        [c, media, naddr](zgcp_packet_buf_t *p) -> kvo_error_t {
            return media ? write_media(c, p, naddr) : write_204(c, p, naddr);
        },
        [c, d] {
            zr_txflow_config_discard(c);
            mark_flows_stale(d);
        });
}

// Null is allowed, as deleting it does nothing. The channels in the slots are not owned and stay
// untouched. Must not be called after a successful commit.
void zr_txflow_config_discard(zr_txflow_config_t *c)
{
    delete c;
}

// The AES67 values are only meaningful for the AES67 flow class.
kvo_error_t zr_txflow_get_aes67_media_clock_offset(const zr_txflow_t *flow, uint32_t *offset)
{
    ZR_TXFLOW_RECORD(flow, offset);
    *offset = zrm_txflow_get_flow_class(&m) == TARVO_FLOW_CLASS__AES67_IP
                  ? zrm_txflow_get_media_clock_offset(&m)
                  : 0;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_get_aes67_sdp_session_id(const zr_txflow_t *flow, uint64_t *id)
{
    ZR_TXFLOW_RECORD(flow, id);
    *id = zrm_txflow_get_flow_class(&m) == TARVO_FLOW_CLASS__AES67_IP ? zrm_txflow_get_rtp_sdp_session_id(&m)
                                                                      : 0;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_get_aes67_sdp_origin_addr(const zr_txflow_t *flow, uint32_t *addr)
{
    ZR_TXFLOW_RECORD(flow, addr);
    *addr = zrm_txflow_get_flow_class(&m) == TARVO_FLOW_CLASS__AES67_IP
                ? zrm_txflow_get_rtp_sap_origin_addr(&m)
                : 0;
    return KVO_SUCCESS;
}

kvo_error_t zr_txflow_get_flow_data_status(const zr_txflow_t *flow, uint16_t index,
                                           tarvo_flow_data_status_t *status)
{
    ZR_TXFLOW_RECORD(flow, status);
    // The status is kept per interface, and the index has to be below the number in use.
    if (index >= m.num_interfaces)
        return KVO_ERR_INVALIDPARAMETER;
    *status = zrm_txflow_data_status_on_interface(&m, index);
    return KVO_SUCCESS;
}

kvo_error_t zr_media_txflow_config_new(zr_media_device_t *view, uint16_t id, uint16_t slots,
                                       zr_txflow_config_t **config)
{
    zr_device_t *device = view ? zr_media_device_get_device(view) : nullptr;
    if (!device) {
        // new_config is not reached on this path, so the output has to be cleared here.
        if (config)
            *config = nullptr;
        return KVO_ERR_INVALIDPARAMETER;
    }
    return new_config(device, zr_media_device_get_media_type(view), id, slots, config);
}

kvo_error_t zr_media_txflow_config_new_encrypted(zr_media_device_t *view, uint16_t id, uint16_t slots,
                                                 zr_txflow_config_t **config)
{
    kvo_error_t err = zr_media_txflow_config_new(view, id, slots, config);
    // For audio, encryption goes with the V3 class. Both are set directly, since there is no
    // setter for the scheme. Once this is done, zr_txflow_config_set_flow_class refuses a
    // different class.
    if (!err && (*config)->media_type == TARVO_MEDIA__AUDIO) {
        (*config)->flow_class = TARVO_FLOW_CLASS__TARVO_V3_IP;
        (*config)->scheme = TARVO_ENCRYPTION__AES_CTR256;
    }
    return err;
}

} // extern "C"
