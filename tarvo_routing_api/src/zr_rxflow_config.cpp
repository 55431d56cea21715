// Rx flow configurations: manual flows (AES67 ones among them, also filled from an SDP
// description), multicast and unicast templates, and their commit as one bundle configure
// (2.0.4 or 2.8.0 record by the device's protocol version) or one template configure. The
// caller owns a configuration until a commit succeeds.
#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "sdp_reader.h"
#include "zgcp_body.h"
#include "zr_rx.h"
#include "zrcp_aes67.h"
#include "zrcp_label.h"
#include "zrcp_rxtemplate.h"

namespace {

// Both limits bound one template commit. The channel limit sizes the static scratch list, and the
// label limit sizes the on-stack label table in write_template, so the checks in
// build_template_channels have to use these same constants.
constexpr unsigned kTemplateChannels = 128;
constexpr unsigned kTemplateLabels = 64;
constexpr unsigned kSliceScratch = 64;
// Host byte order. wire_address puts it in when a multicast address was given with port 0.
constexpr uint16_t kMulticastDefaultPort = 4321;
constexpr uint32_t kAes67InfoFields = ZRCP_AES67_FLOW_INFO_FIELD__SAP_ORIGIN_ADDR |
                                      ZRCP_AES67_FLOW_INFO_FIELD__SDP_SESSION_ID |
                                      ZRCP_AES67_FLOW_INFO_FIELD__MEDIA_CLOCK_OFFSET;

// The audio capability of the device model wins when it states a nonzero channel count. Otherwise
// the device's own rx count is used, and a null device gives 0. The result sizes the id sets and
// bounds the channel ids written on commit, so allocation and commit both have to take it from
// here.
uint16_t audio_channels(const zr_device_t *dev)
{
    const zrm_settings_t *s =
        dev && dev->model ? zrm_device_media_capabilities(dev->model, TARVO_MEDIA__AUDIO) : nullptr;
    return s && s->rx.num_channels ? s->rx.num_channels : (dev ? dev->num_rx : 0);
}

// Same preference as audio_channels, but the fallback is the model's overall rx limit. Without a
// device or a model the result is 0, which makes the slot range checks of the constructors refuse
// every count.
uint16_t audio_max_slots(const zr_device_t *dev)
{
    const zrm_settings_t *s =
        dev && dev->model ? zrm_device_media_capabilities(dev->model, TARVO_MEDIA__AUDIO) : nullptr;
    if (s && s->rx.max_flow_slots)
        return s->rx.max_flow_slots;
    return dev && dev->model ? dev->model->limits.all.rx.max_flow_slots : 0;
}

bool is_multicast_host(uint32_t host_net)
{
    return IN_MULTICAST(ntohl(host_net));
}

void set_flow_class(zrm_rxflow_t &m, tarvo_flow_class_t c)
{
    m.audio.tarvo_transport.flow_class = c;
}

tarvo_flow_class_t flow_class(const zrm_rxflow_t &m)
{
    return zrm_rxflow_get_flow_class(&m);
}

// Common constructor of all configurations. Manual ones ask for slots, templates ask for
// associations and pass 0 slots, and a remap asks for slots but no interfaces. On success the
// caller owns *out; on failure everything built so far is released and *out stays null.
kvo_error_t core_new(zr_device_t *dev, tarvo_id_t id, uint16_t slots, uint16_t interfaces,
                     uint16_t associations, zr_rxflow_config_t **out)
{
    *out = nullptr;
    auto *c = new (std::nothrow) zr_rxflow_config_t();
    if (!c)
        return KVO_ERR_NOMEMORY;
    c->device = dev;
    const uint16_t channels = audio_channels(dev);
    kvo_error_t err = KVO_SUCCESS;
    // Slots hold sets of channel ids, so slots on a device without rx channels cannot be built.
    if (slots && !channels)
        err = KVO_ERR_INVALIDPARAMETER;
    if (!err)
        err = zrm_rxflow_buffers_alloc(&c->model, &c->model_buffers, slots, interfaces, channels);
    if (!err) {
        // Recorded only after the allocation succeeded, because zr_rxflow_config_discard uses it
        // to decide whether the model buffers may be deleted.
        c->buffers_alloced = true;
        c->model.r.identity.id = id;
        c->model.r.identity.media_id = id;
        c->model.r.identity.media_type = TARVO_MEDIA__AUDIO;
        c->model.format.head.media_type = TARVO_MEDIA__AUDIO;
        c->model.rxchannels.num_slots = slots;
        c->model.num_interfaces = interfaces;
        // A null address means the interface is not set. The commit relies on this when it counts
        // the addresses to send.
        for (uint16_t i = 0; i < interfaces; ++i)
            kvo_sockaddr_init_null(&c->model.interfaces[i]->address);
    }
    if (!err && associations) {
        // One bit per channel, rounded up to whole bytes: 12 channels give (12 + 7) / 8 = 2 bytes.
        const size_t bytes = (size_t{channels} + 7) / 8;
        c->associations = new (std::nothrow) zr_rxflow_association_t[associations]();
        // A single block backs the id sets of all associations. The extra byte keeps the size
        // above zero when there are no channels, a case the next check reports as an invalid
        // parameter and not as lack of memory.
        c->association_channel_id_bytes = new (std::nothrow) uint8_t[bytes * associations + 1]();
        if (!c->associations || !c->association_channel_id_bytes || !bytes)
            err = c->associations && c->association_channel_id_bytes ? KVO_ERR_INVALIDPARAMETER
                                                                     : KVO_ERR_NOMEMORY;
        // Each set gets its own slice of the block. With 2 bytes per set, association 3 starts at
        // byte 6.
        for (uint16_t i = 0; !err && i < associations; ++i)
            err = zrm_idset_initialise(&c->associations[i].channel_ids, static_cast<uint16_t>(bytes),
                                       c->association_channel_id_bytes + bytes * i);
        // The count is published last, so a nonzero num_associations means that every set behind
        // it is initialised.
        if (!err)
            c->num_associations = associations;
    }
    if (err) {
        // Discard copes with a half-built configuration, so this one call serves every failure
        // above.
        zr_rxflow_config_discard(c);
        return err;
    }
    *out = c;
    return KVO_SUCCESS;
}

// Shared by the manual and the AES67 constructors. It gives the configuration one address entry
// per device interface and no associations; manual_checks refuses any configuration that has
// associations.
kvo_error_t manual_new(zr_device_t *dev, tarvo_id_t id, uint16_t slots, zr_rxflow_config_t **out)
{
    if (!out)
        return KVO_ERR_INVALIDPARAMETER;
    *out = nullptr;
    if (!dev || !dev->model)
        return KVO_ERR_INVALIDSTATE;
    // A device that reports no slot limit yields a maximum of 0, so every slot count is refused
    // for it.
    if (slots == 0 || slots > audio_max_slots(dev))
        return KVO_ERR_INVALIDPARAMETER;
    if (zr_device_get_request_version(dev) < ZRCP_VERSION_2_6)
        return KVO_ERR_VERSION;
    if (kvo_error_t err = core_new(dev, id, slots, zrm_device_num_interfaces(dev->model), 0, out))
        return err;
    (*out)->mode = ZRM_RXFLOW_MODE_MANUAL;
    (*out)->model.manual_flags = ZRM_RXFLOW_FIELD_FLAG_NUM_SLOTS | ZRM_RXFLOW_FIELD_FLAG_NUM_INTERFACES |
                                 ZRM_RXFLOW_FIELD_FLAG_CHANNELS | ZRM_RXFLOW_FIELD_FLAG_ADDRESSES;
    return KVO_SUCCESS;
}

// Gate for new templates: they need request version 2.7, while manual flows need 2.6. A device
// being deleted gets its own error, so a caller can tell it from one that is not active yet.
kvo_error_t template_checks(zr_device_t *dev)
{
    if (!dev)
        return KVO_ERR_INVALIDPARAMETER;
    if (zr_device_get_request_version(dev) < ZRCP_VERSION_2_7)
        return KVO_ERR_VERSION;
    if (dev->state == ZR_DEVICE_STATE_INTERNAL_DELETING)
        return KVO_ERR_CLOSING;
    if (dev->state != ZR_DEVICE_STATE_INTERNAL_ACTIVE || !dev->model)
        return KVO_ERR_INVALIDSTATE;
    return KVO_SUCCESS;
}

// True for a manual configuration that describes a whole flow. A remap carries only the slot
// mapping, so it must not accept a latency.
bool manual_unremapped(const zr_rxflow_config_t *c)
{
    return c->mode == ZRM_RXFLOW_MODE_MANUAL && c->modifying != ZR_RXFLOW_CONFIG_MODIFY_REMAP;
}

// The checks every manual setter shares; `remap_ok` for the channel setters, `interfaces` for
// the address, class and AES67 setters.
kvo_error_t manual_checks(const zr_rxflow_config_t *c, bool remap_ok, bool interfaces)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    // Both tests concern the kind of configuration, so a template, or a remap where remaps are not
    // allowed, fails here before its contents are looked at.
    if (c->mode != ZRM_RXFLOW_MODE_MANUAL || (!remap_ok && c->modifying == ZR_RXFLOW_CONFIG_MODIFY_REMAP))
        return KVO_ERR_INVALIDSTATE;
    if (c->num_associations || !c->model.rxchannels.num_slots || (interfaces && !c->model.num_interfaces))
        return KVO_ERR_INVALIDDATA;
    return KVO_SUCCESS;
}

// Converts a stored address to its wire form. Anything but IPv4 stays unspecified, which is how an
// unset interface below a set one is sent.
zrcp_sockaddr_t wire_address(const kvo_sockaddr_t &a)
{
    zrcp_sockaddr_t sa;
    zrcp_sockaddr_init_unspec(&sa, 2);
    if (a._.sa.sa_family == AF_INET) {
        uint16_t port = kvo_sockaddr_port(&a);
        if (port == 0 && is_multicast_host(a._.sin.sin_addr.s_addr))
            port = kMulticastDefaultPort;
        // The raw setter is given network order, hence htons. The address below is already in
        // network order and is copied byte for byte.
        zrcp_sockaddr_set_port_raw(&sa, htons(port));
        std::memcpy(sa._addr, &a._.sin.sin_addr.s_addr, 4);
    }
    return sa;
}

// A port alone counts as set, because a unicast receive address is stored as host 0 with a nonzero
// port; see zr_rxflow_config_set_address.
bool address_set(const kvo_sockaddr_t &a)
{
    return a._.sa.sa_family == AF_INET && (a._.sin.sin_addr.s_addr != 0 || a._.sin.sin_port != 0);
}

// All three fields are declared present whatever their values. The commit makes that true by
// refusing an AES67 flow whose session id or clock offset was never given.
zrcp_util_aes67_flow_info_t aes67_info(const zrm_rxflow_t &m)
{
    zrcp_util_aes67_flow_info_t info;
    zrcp_util_aes67_flow_info_init(&info);
    info.fields = kAes67InfoFields;
    info.sap_origin_addr_v4.addr = zrm_rxflow_get_rtp_transmitter_addr(&m);
    info.sdp_session_id = zrm_rxflow_get_rtp_sdp_session_id(&m);
    info.media_clock_offset = zrm_rxflow_get_media_clock_offset(&m);
    return info;
}

// Fills the packet with one bundle record. Both record layouts carry the same settings but turn
// the mapping round: the older one lists the channels of each slot, the newer one names the slot
// of each channel. A remap writes neither latency nor flow class. naddr is the number of leading
// interfaces to write.
kvo_error_t write_manual(zr_rxflow_config_t *c, zgcp_packet_buf_t *p, uint16_t naddr)
{
    const zrm_rxflow_t &m = c->model;
    zr_device_t *dev = c->device;
    const uint16_t channels = audio_channels(dev);
    const uint16_t slots = m.rxchannels.num_slots;
    zrcp_channel_format_t fmt;
    zrcp_channel_format_init(&fmt);
    if (const tarvo_format_t *af = zrm_rxflow_get_audio_format(&m)) {
        // A rate or encoding of 0 means unknown and leaves that part of the channel format as
        // initialised.
        if (af->samplerate)
            zrcp_channel_format_set_rate(&fmt, af->samplerate);
        if (af->encoding)
            zrcp_channel_format_set_encoding(&fmt, af->encoding);
    }
    uint16_t flags = 0;
    if (m.config_flags & ZRM_RXFLOW_CONFIG_FLAG_PERSIST)
        flags |= ZRCP_RX_BUNDLE_FLAG_SAVE;
    // Exactly one of the two flags is sent: subscription when flow subscription is on, auto
    // otherwise.
    flags |= (m.config_flags & ZRM_RXFLOW_CONFIG_FLAG_FLOWSUB) ? ZRCP_RX_BUNDLE_FLAG_SUBSCRIPTION
                                                               : ZRCP_RX_BUNDLE_FLAG_AUTO;
    const bool remap = c->modifying == ZR_RXFLOW_CONFIG_MODIFY_REMAP;
    const bool aes67 = flow_class(m) == TARVO_FLOW_CLASS__AES67_IP;
    if (!zgcp_array_msg_buffer_init(p, 1, 2))
        return KVO_ERR_NOMEMORY;

    // The layout depends on the protocol version of the device itself, not on the request version
    // that the constructors check.
    if (zr_device__own_version(dev) < ZRCP_VERSION_2_8_0) {
        // Width of each slot's channel bitmap in 16-bit words, rounded up: 64 channels need 4
        // words and 65 need 5.
        const uint16_t width = static_cast<uint16_t>((uint32_t{channels} + 15) / 16);
        zrcp_204_rx_bundle_t *r = zrcp_204_rx_bundles_alloc(p, m.r.identity.id, &fmt, naddr, slots, width);
        if (!r)
            return KVO_ERR_NOMEMORY;
        zrcp_204_rx_bundle_set_flags(r, flags);
        // A remap leaves this part out, as its configuration holds no latency taken from the flow.
        if (!remap && !zrcp_rx_bundle_set_status(r, p, 0, 0, m.latency_ns))
            return KVO_ERR_NOMEMORY;
        if (!remap && aes67) {
            const zrcp_util_aes67_flow_info_t info = aes67_info(m);
            if (!zrcp_rx_bundle_set_flow_class_aes67(r, p, &info))
                return KVO_ERR_NOMEMORY;
        }
        for (uint16_t s = 0; s < slots; ++s) {
            zrcp_rx_channel_map_t *map = zrcp_204_rx_bundle_chan_map_editable(r, p, s);
            const zrm_idset_t *ids = &m.rxchannels.slots[s]->channel_ids;
            // Channel ids start at 1, so 0 serves both to start the walk and to end it. The upper
            // bound matters because the id set is rounded up to whole bytes and can have room for
            // ids beyond the channel count.
            for (uint16_t id = zrm_idset_get_next_in_set(ids, 0); map && id && id <= channels;
                 id = zrm_idset_get_next_in_set(ids, id))
                zrcp_rx_channel_map_set_has_chan(map, width, id);
        }
        // naddr reaches up to the last interface that is set. If only interface 1 has an address,
        // naddr is 2 and interface 0 goes out as unspecified, which keeps the address of interface
        // 1 at its own index.
        for (uint16_t i = 0; i < naddr; ++i) {
            const zrcp_sockaddr_t sa = wire_address(m.interfaces[i]->address);
            if (!zrcp_204_rx_bundle_set_addr(r, p, i, &sa))
                return KVO_ERR_NOMEMORY;
        }
        return KVO_SUCCESS;
    }

    zrcp_280_rx_bundle_t *r = zrcp_280_rx_bundles_alloc(p, m.r.identity.id, &fmt, naddr, slots);
    if (!r)
        return KVO_ERR_NOMEMORY;
    // The map flag goes with the per-channel map built below, so it is added only for this layout.
    zrcp_280_rx_bundle_set_flags(r, static_cast<uint16_t>(flags | ZRCP_RX_BUNDLE_FLAG_MAP_28));
    if (!remap) {
        zrcp_280_rx_bundle_set_latency_ns(r, m.latency_ns);
        if (aes67) {
            const zrcp_util_aes67_flow_info_t info = aes67_info(m);
            if (!zrcp_280_rx_bundle_set_flow_class_aes67(r, p, &info))
                return KVO_ERR_NOMEMORY;
        }
    }
    // The map builder keeps pointers to this buffer, to the packet and to the record's channel
    // field, so all of them have to stay in place until finish has returned.
    uint8_t scratch[kSliceScratch] = {};
    zrcp_util_rx_add_channel_map_t map{};
    map.data = &r->channels;
    map.p = p;
    map.map.map = scratch;
    map.map.len = sizeof scratch;
    // Ids are offered in ascending order. The test for id being nonzero ends the loop if the
    // counter wraps, which would happen with 65535 channels, where id <= channels alone is true
    // for every value.
    for (uint16_t id = 1; id && id <= channels; ++id) {
        // Slots are numbered from 1 in the map and stored in one byte, so index 254 becomes 255,
        // the highest number that fits.
        for (uint16_t s = 0; s < slots && s < 255; ++s) {
            if (zrm_idset_contains(&m.rxchannels.slots[s]->channel_ids, id)) {
                if (!zrcp_util_rx_add_channel_map__add_chan(&map, id, static_cast<uint8_t>(s + 1)))
                    return KVO_ERR_NOMEMORY;
                // A channel has one slot in this map, so the first slot that contains it is the
                // one sent. zr_rxflow_config_add_manual_channel keeps a channel in a single slot
                // for the same reason.
                break;
            }
        }
    }
    // Completes the map after the last channel; add_chan alone does not end it.
    if (!zrcp_util_rx_add_channel_map__finish(&map))
        return KVO_ERR_NOMEMORY;
    for (uint16_t i = 0; i < naddr; ++i) {
        const zrcp_sockaddr_t sa = wire_address(m.interfaces[i]->address);
        if (!zrcp_280_rx_bundle_set_addr(r, p, i, &sa))
            return KVO_ERR_NOMEMORY;
    }
    return KVO_SUCCESS;
}

// Template channel list of the commit: one entry per associated rx channel. More entries or
// distinct names than one packet can carry are refused before anything is sent, so that the
// caller keeps the whole configuration instead of a device holding part of it.
alignas(zrcp_zrm_rx_chans_t) unsigned char g_commit_scratch[ZRCP_ZRM_RX_CHANS_SIZE(kTemplateChannels)];

// Flattens the associations into one entry per channel and repeats the name in each entry. For
// example, channels 1 and 2 on "L" and channel 3 on "R" give 3 entries and 2 distinct names. The
// entry count is stored only on success, so the list must not be read after an error.
kvo_error_t build_template_channels(const zr_rxflow_config_t *c, zrcp_zrm_rx_chans_t *chans)
{
    const uint16_t channels = audio_channels(c->device);
    unsigned n = 0;
    unsigned names = 0;
    for (uint16_t a = 0; a < c->num_associations; ++a) {
        const zr_rxflow_association_t &as = c->associations[a];
        // An association without a name or without channels is a free one and sends nothing.
        if (!as.subscribed_channel[0] || !as.channel_ids.num_ids)
            continue;
        bool new_name = true;
        for (uint16_t b = 0; b < a; ++b) {
            // Names are compared without regard to case, so "Left" and "LEFT" count as one label.
            // Earlier associations without channels are left out because the loop skipped them as
            // well.
            if (c->associations[b].channel_ids.num_ids &&
                strcasecmp(c->associations[b].subscribed_channel, as.subscribed_channel) == 0)
                new_name = false;
        }
        // The 64th distinct name still fits and the 65th is refused.
        if (new_name && ++names > kTemplateLabels)
            return KVO_ERR_NOBUFS;
        for (uint16_t id = zrm_idset_get_next_in_set(&as.channel_ids, 0); id && id <= channels;
             id = zrm_idset_get_next_in_set(&as.channel_ids, id)) {
            // Tested before the entry is taken, so entry 128 is the last one written and the index
            // never leaves the scratch list.
            if (n == kTemplateChannels)
                return KVO_ERR_NOBUFS;
            zrcp_zrm_rx_channel_t &e = chans->chan[n++];
            e = zrcp_zrm_rx_channel_t{};
            e.chan_id = id;
            zr_copy_name(e.sub, as.subscribed_channel);
        }
    }
    chans->n = n;
    chans->flow = c->model.r.identity.id;
    return KVO_SUCCESS;
}

kvo_error_t write_template(const zr_rxflow_config_t *c, zgcp_packet_buf_t *p)
{
    // This scratch is shared by all configurations in the process, so two template commits must
    // not run at the same time.
    auto *chans = reinterpret_cast<zrcp_zrm_rx_chans_t *>(g_commit_scratch);
    if (kvo_error_t err = build_template_channels(c, chans))
        return err;
    zrcp_util_label_t entries[kTemplateLabels];
    // The label table starts empty with room for kTemplateLabels names, the same limit the channel
    // list was just checked against.
    zrcp_util_labels_t labels{0, kTemplateLabels, entries};
    if (!zrcp_rx_templates_init(p))
        return KVO_ERR_NOMEMORY;
    zrcp_rx_template_channels_t *list = nullptr;
    // A new template sends the flow description together with its channels. A modification sends
    // only the channel list, which names the existing flow through chans->flow.
    if (c->modifying == ZR_RXFLOW_CONFIG_MODIFY_NEW) {
        zrcp_rx_template_flow_t *tmpl = nullptr;
        return zrcp_rx_template_alloc_flow_with_chans(p, &c->model, chans, &tmpl, &list, &labels);
    }
    return zrcp_rx_template_alloc_chans(p, chans, nullptr, &list, &labels);
}

// Common end of both kinds of commit: reserve a request, set its code, start the packet, let the
// writer fill it, send it. On success the configuration is destroyed here and the caller must not
// touch it again. On any error it stays intact with the caller, who may correct it and commit
// again.
kvo_error_t send_commit(zr_rxflow_config_t *c, zgcp_opcode_t op, uint32_t code, zr_device_response_fn *fn,
                        tarvo_request_id_t *request_id,
                        kvo_error_t (*write)(zr_rxflow_config_t *, zgcp_packet_buf_t *, uint16_t),
                        uint16_t naddr)
{
    zr_device_t *dev = c->device;
    tarvo_request_id_t id = nullptr;
    if (kvo_error_t err = zr_devices_allocate_request(dev->devices, dev, fn, &id))
        return err;
    zr_devices_set_request_code(dev->devices, id, code);
    zgcp_packet_buf_t *p = zr_devices_get_request_packet(dev->devices, id);
    kvo_error_t err = zr_device_init_packet(dev, p, op);
    if (!err)
        err = write(c, p, naddr);
    if (!err)
        err = zr_device_send_message_to_device(dev, id, p);
    if (err) {
        // The request was reserved before the packet was built, so every later failure has to give
        // it back.
        zr_devices_cancel_request(dev->devices, id);
        return err;
    }
    if (request_id)
        *request_id = id;
    // Reached only after the send succeeded, when nothing needs the configuration any more.
    zr_rxflow_config_discard(c);
    return KVO_SUCCESS;
}

// Adapter to the writer signature that send_commit expects; templates have no addresses, so the
// count is ignored.
kvo_error_t write_template_step(zr_rxflow_config_t *c, zgcp_packet_buf_t *p, uint16_t)
{
    return write_template(c, p);
}

} // namespace

extern "C" {

// Accepts null and configurations that core_new left unfinished: the model buffers are guarded by
// their flag, and delete[] ignores null arrays. A committed configuration must not be passed here,
// since the successful commit has already released it.
void zr_rxflow_config_discard(zr_rxflow_config_t *c)
{
    if (!c)
        return;
    if (c->buffers_alloced)
        zrm_rxflow_buffers_delete(&c->model_buffers);
    delete[] c->associations;
    delete[] c->association_channel_id_bytes;
    delete c;
}

kvo_error_t zr_rxflow_config_new_manual(zr_device_t *device, tarvo_id_t id, uint16_t slots,
                                        zr_rxflow_config_t **config)
{
    return manual_new(device, id, slots, config);
}

kvo_error_t zr_rxflow_config_new_aes67_multicast(zr_device_t *device, tarvo_id_t id, uint16_t slots,
                                                 zr_rxflow_config_t **config)
{
    if (kvo_error_t err = manual_new(device, id, slots, config))
        return err;
    set_flow_class((*config)->model, TARVO_FLOW_CLASS__AES67_IP);
    (*config)->model.config_flags = ZRM_RXFLOW_CONFIG_FLAG_PERSIST | ZRM_RXFLOW_CONFIG_FLAG_FLOWSUB;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_config_new_aes67_multicast_manual(zr_device_t *device, tarvo_id_t id, uint16_t slots,
                                                        zr_rxflow_config_t **config)
{
    if (kvo_error_t err = manual_new(device, id, slots, config))
        return err;
    set_flow_class((*config)->model, TARVO_FLOW_CLASS__AES67_IP);
    (*config)->model.config_flags = ZRM_RXFLOW_CONFIG_FLAG_PERSIST;
    return KVO_SUCCESS;
}

// Sets only the flow class. Persistence and flow subscription are left to their own setters.
kvo_error_t zr_rxflow_config_new_aes67_unicast(zr_device_t *device, tarvo_id_t id, uint16_t slots,
                                               zr_rxflow_config_t **config)
{
    if (kvo_error_t err = manual_new(device, id, slots, config))
        return err;
    set_flow_class((*config)->model, TARVO_FLOW_CLASS__AES67_IP);
    return KVO_SUCCESS;
}

// A unicast template names only the transmitting device. Each slot gets one association, which can
// gather several rx channels that subscribe to the same tx channel.
kvo_error_t zr_rxflow_config_new_unicast(zr_device_t *device, tarvo_id_t id, const char *tx_device,
                                         uint16_t slots, zr_rxflow_config_t **config)
{
    if (!config)
        return KVO_ERR_INVALIDPARAMETER;
    *config = nullptr;
    if (kvo_error_t err = template_checks(device))
        return err;
    if (!tx_device)
        return KVO_ERR_INVALIDPARAMETER;
    if (!zrcp_is_valid_label(tx_device))
        return KVO_ERR_INVALIDDATA;
    if (slots == 0 || slots > audio_max_slots(device))
        return KVO_ERR_INVALIDPARAMETER;
    // Zero slots and interfaces are requested here because the channels of a template live in
    // associations; the slot count becomes the association count.
    if (kvo_error_t err = core_new(device, id, 0, 0, slots, config))
        return err;
    zrm_rxflow_t &m = (*config)->model;
    (*config)->mode = ZRM_RXFLOW_MODE_TEMPLATE_DYNAMIC;
    m.manual_flags = 0x151;
    m.config_flags = ZRM_RXFLOW_CONFIG_FLAG_PERSIST;
    zr_copy_name(m.tx_device, tx_device);
    m.rxchannels.num_slots = slots;
    return KVO_SUCCESS;
}

// A multicast template names both the device and the flow it receives. The caller gives no slot
// count, so there are as many associations as the device allows slots.
kvo_error_t zr_rxflow_config_new_multicast(zr_device_t *device, tarvo_id_t id, const char *tx_device,
                                           const char *tx_flow, zr_rxflow_config_t **config)
{
    if (!config)
        return KVO_ERR_INVALIDPARAMETER;
    *config = nullptr;
    if (kvo_error_t err = template_checks(device))
        return err;
    if (!tx_device || !tx_flow)
        return KVO_ERR_INVALIDPARAMETER;
    if (!zrcp_is_valid_label(tx_device) || !zrcp_is_valid_label(tx_flow))
        return KVO_ERR_INVALIDDATA;
    if (kvo_error_t err = core_new(device, id, 0, 0, audio_max_slots(device), config))
        return err;
    zrm_rxflow_t &m = (*config)->model;
    (*config)->mode = ZRM_RXFLOW_MODE_TEMPLATE_STATIC;
    m.manual_flags = 0xC1;
    m.config_flags = ZRM_RXFLOW_CONFIG_FLAG_PERSIST;
    zr_copy_name(m.tx_device, tx_device);
    zr_copy_name(m.tx_flow, tx_flow);
    return KVO_SUCCESS;
}

// Starts an edit of the channel mapping of an existing manual flow. Only the slots are copied and
// no interfaces are allocated, so the address, flow class, latency and AES67 setters refuse this
// configuration and the commit sends the mapping alone.
kvo_error_t zr_rxflow_modify_manual_channels(const zr_rxflow_t *flow, zr_rxflow_config_t **config)
{
    if (!config)
        return KVO_ERR_INVALIDPARAMETER;
    *config = nullptr;
    const zr_rxflow_data_t *r = zr_rxflow__record(flow);
    if (!r)
        return ZR_ERR_INVALID_HANDLE;
    if (zr_device_get_request_version(r->device) < ZRCP_VERSION_2_6)
        return KVO_ERR_VERSION;
    const zrm_rxflow_t &f = r->flow.flow;
    if (zrm_rxflow_infer_mode(&f) != ZRM_RXFLOW_MODE_MANUAL)
        return KVO_ERR_INVALIDPARAMETER;
    if (kvo_error_t err = core_new(r->device, f.r.identity.id, f.rxchannels.num_slots, 0, 0, config))
        return err;
    zr_rxflow_config_t *c = *config;
    // Starting from the current mapping lets the caller change one channel without listing the
    // others again.
    for (uint16_t s = 0; s < f.rxchannels.num_slots; ++s)
        zrm_idset_copy(&c->model.rxchannels.slots[s]->channel_ids, &f.rxchannels.slots[s]->channel_ids);
    c->mode = ZRM_RXFLOW_MODE_MANUAL;
    c->modifying = ZR_RXFLOW_CONFIG_MODIFY_REMAP;
    // The flags and the class have to come along, because the commit tests an AES67 flow for its
    // session id and clock offset flags even when it is a remap.
    c->model.manual_flags = f.manual_flags;
    c->model.config_flags = f.config_flags;
    set_flow_class(c->model, flow_class(f));
    return KVO_SUCCESS;
}

// Starts a new channel list for an existing template. The associations begin empty and are not
// filled from the flow, so the caller has to add every channel the list is to contain.
kvo_error_t zr_rxflow_replace_associations(const zr_rxflow_t *flow, zr_rxflow_config_t **config)
{
    if (!config)
        return KVO_ERR_INVALIDPARAMETER;
    *config = nullptr;
    const zr_rxflow_data_t *r = zr_rxflow__record(flow);
    if (!r)
        return ZR_ERR_INVALID_HANDLE;
    const zrm_rxflow_t &f = r->flow.flow;
    if (!(f.manual_flags & ZRM_RXFLOW_FIELD_FLAGS_CONFIG))
        return KVO_ERR_INVALIDPARAMETER;
    if (zr_device_get_request_version(r->device) < ZRCP_VERSION_2_6)
        return KVO_ERR_VERSION;
    const zrm_rxflow_mode_t mode = zrm_rxflow_infer_mode(&f);
    if (mode != ZRM_RXFLOW_MODE_TEMPLATE_STATIC && mode != ZRM_RXFLOW_MODE_TEMPLATE_DYNAMIC)
        return KVO_ERR_INVALIDPARAMETER;
    // Same sizing as in the two template constructors: the device's slot limit for multicast, the
    // flow's own slot count for unicast.
    const uint16_t n =
        mode == ZRM_RXFLOW_MODE_TEMPLATE_STATIC ? audio_max_slots(r->device) : f.rxchannels.num_slots;
    if (kvo_error_t err = core_new(r->device, f.r.identity.id, 0, 0, n, config))
        return err;
    (*config)->mode = mode;
    (*config)->modifying = ZR_RXFLOW_CONFIG_MODIFY_FLOW;
    (*config)->model.manual_flags = f.manual_flags;
    return KVO_SUCCESS;
}

// The kind is inferred from the model, not read from the mode field that the setters test.
bool zr_rxflow_config_is_multicast_template(const zr_rxflow_config_t *c)
{
    return c && zrm_rxflow_infer_mode(&c->model) == ZRM_RXFLOW_MODE_TEMPLATE_STATIC;
}

bool zr_rxflow_config_is_unicast_template(const zr_rxflow_config_t *c)
{
    return c && zrm_rxflow_infer_mode(&c->model) == ZRM_RXFLOW_MODE_TEMPLATE_DYNAMIC;
}

// A multicast template reports 0, since its slot count is never set and its channels are held in
// associations.
uint16_t zr_rxflow_config_num_slots(const zr_rxflow_config_t *c)
{
    return c ? c->model.rxchannels.num_slots : 0;
}

// The result is 0 both for a null configuration and for one without an audio format.
tarvo_samplerate_t zr_rxflow_config_get_samplerate(const zr_rxflow_config_t *c)
{
    const tarvo_format_t *f = c ? zrm_rxflow_get_audio_format(&c->model) : nullptr;
    return f ? f->samplerate : 0;
}

tarvo_encoding_t zr_rxflow_config_get_encoding(const zr_rxflow_config_t *c)
{
    const tarvo_format_t *f = c ? zrm_rxflow_get_audio_format(&c->model) : nullptr;
    return f ? f->encoding : 0;
}

const char *zr_rxflow_config_get_tx_device_name(const zr_rxflow_config_t *c)
{
    return c && c->model.tx_device[0] ? c->model.tx_device : nullptr;
}

const char *zr_rxflow_config_get_tx_flow_name(const zr_rxflow_config_t *c)
{
    return c && c->model.tx_flow[0] ? c->model.tx_flow : nullptr;
}

tarvo_flow_class_t zr_rxflow_config_get_flow_class(const zr_rxflow_config_t *c)
{
    return c ? flow_class(c->model) : 0;
}

uint16_t zr_rxflow_config_num_slot_channels(const zr_rxflow_config_t *c, uint16_t slot)
{
    if (!c || slot >= c->model.rxchannels.num_slots)
        return 0;
    return c->model.rxchannels.slots[slot]->channel_ids.num_ids;
}

// Resolves the index within the slot to a channel id and then to the device's channel handle. An
// id of 0 means there is no such entry and gives null.
zr_rxchannel_t *zr_rxflow_config_slot_channel_at_index(const zr_rxflow_config_t *c, uint16_t slot,
                                                       uint16_t index)
{
    if (!c || slot >= c->model.rxchannels.num_slots)
        return nullptr;
    const uint16_t id = zrm_idset_get_nth_element(&c->model.rxchannels.slots[slot]->channel_ids, index);
    return id ? zr_device__rxchannel_with_id(c->device, id) : nullptr;
}

// Puts a channel into a slot and takes it out of every other slot. If channel 5 is in slot 0 and
// is added to slot 2, slot 0 loses it. A slot itself may feed several channels.
kvo_error_t zr_rxflow_config_add_manual_channel(zr_rxflow_config_t *c, const zr_rxchannel_t *channel,
                                                uint16_t slot)
{
    if (kvo_error_t err = manual_checks(c, true, false))
        return err;
    if (!channel || slot >= c->model.rxchannels.num_slots)
        return KVO_ERR_INVALIDPARAMETER;
    const tarvo_id_t id = zr_rxchannel_get_global_id(channel);
    if (id == 0 || id > c->model.rxchannels.slots[slot]->channel_ids.max_id)
        return KVO_ERR_INVALIDPARAMETER;
    const tarvo_encoding_t enc = zr_rxflow_config_get_encoding(c);
    // Support is checked only if an encoding is already set, so set the encoding before adding
    // channels; a later change does not test them again.
    if (enc) {
        const tarvo_formats_t *formats = zr_rxchannel_get_formats(channel);
        if (!formats || !tarvo_formats_has_encoding(formats, enc))
            return KVO_ERR_INVALIDDATA;
    }
    zrm_rxflow_remove_channel_from_slots_except(&c->model, id, slot);
    zrm_idset_add(&c->model.rxchannels.slots[slot]->channel_ids, id);
    return KVO_SUCCESS;
}

// Succeeds even if the channel was in no slot, so callers need not look it up first.
kvo_error_t zr_rxflow_config_remove_manual_channel(zr_rxflow_config_t *c, const zr_rxchannel_t *channel)
{
    if (kvo_error_t err = manual_checks(c, true, false))
        return err;
    if (!channel)
        return KVO_ERR_INVALIDPARAMETER;
    const tarvo_id_t id = zr_rxchannel_get_global_id(channel);
    for (uint16_t s = 0; s < c->model.rxchannels.num_slots; ++s)
        zrm_idset_remove(&c->model.rxchannels.slots[s]->channel_ids, id);
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_config_clear_slot(zr_rxflow_config_t *c, uint16_t slot)
{
    if (kvo_error_t err = manual_checks(c, true, false))
        return err;
    if (slot >= c->model.rxchannels.num_slots)
        return KVO_ERR_INVALIDPARAMETER;
    zrm_idset_clear(&c->model.rxchannels.slots[slot]->channel_ids);
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_config_set_address(zr_rxflow_config_t *c, uint16_t interface,
                                         const tarvo_ipv4_address_t *address)
{
    if (kvo_error_t err = manual_checks(c, false, true))
        return err;
    if (interface >= c->model.num_interfaces)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_sockaddr_t &out = c->model.interfaces[interface]->address;
    if (!address) {
        kvo_sockaddr_init_null(&out);
        return KVO_SUCCESS;
    }
    if (!is_multicast_host(address->host)) {
        const zr_device_t *d = c->device;
        const bool ok = address->host == 0 && address->port != 0 &&
                        (flow_class(c->model) == TARVO_FLOW_CLASS__AES67_IP
                             ? zr_device_is_valid_aes67_unicast_port(d, address->port)
                             : zr_device_is_valid_manual_unicast_port(d, address->port));
        if (!ok)
            return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_sockaddr_init_inet(&out, address->host, address->port);
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_config_set_latency_us(zr_rxflow_config_t *c, uint32_t latency_us)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    // Templates and whole manual flows take a latency; a remap does not.
    const bool templ =
        c->mode == ZRM_RXFLOW_MODE_TEMPLATE_STATIC || c->mode == ZRM_RXFLOW_MODE_TEMPLATE_DYNAMIC;
    if (!templ && !manual_unremapped(c))
        return KVO_ERR_INVALIDSTATE;
    // In 64 bits: microseconds times 1000 would wrap a 32-bit value back into range.
    const uint64_t ns = uint64_t{latency_us} * 1000;
    // Widest range as a starting point, narrowed by the device. 5000 us become 5000000 ns, and
    // 4294968 us become 4294968000 ns, above the 32-bit maximum and therefore out of range; in 32
    // bits that product would have wrapped to 704.
    uint32_t min = 0, max = UINT32_MAX;
    zr_device__rx_latency_range_ns(c->device, &min, &max);
    if (ns < min || ns > max)
        return KVO_ERR_RANGE;
    // The cast loses nothing, because ns has just been held against a 32-bit maximum.
    c->model.latency_ns = static_cast<tarvo_latency_ns_t>(ns);
    c->model.manual_flags |= ZRM_RXFLOW_FIELD_FLAG_LATENCY;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_config_set_flow_class(zr_rxflow_config_t *c, tarvo_flow_class_t cls)
{
    if (kvo_error_t err = manual_checks(c, false, true))
        return err;
    // An undefined class is taken as the ordinary transport, so the model never stores the
    // undefined value through this setter.
    if (cls == TARVO_FLOW_CLASS__UNDEF)
        cls = TARVO_FLOW_CLASS__TARVO_IP;
    if (cls != TARVO_FLOW_CLASS__TARVO_IP && cls != TARVO_FLOW_CLASS__AES67_IP &&
        cls != TARVO_FLOW_CLASS__TARVO_V3_IP)
        return KVO_ERR_INVALIDPARAMETER;
    set_flow_class(c->model, cls);
    return KVO_SUCCESS;
}

// Session id and origin address identify the stream together and share one flag. The commit of an
// AES67 flow requires this flag as well as the one for the clock offset.
kvo_error_t zr_rxflow_config_set_aes67_stream_id(zr_rxflow_config_t *c, uint64_t session_id,
                                                 uint32_t origin_addr)
{
    if (kvo_error_t err = manual_checks(c, false, true))
        return err;
    zrm_rxflow_set_rtp_sdp_session_id(&c->model, session_id);
    zrm_rxflow_set_rtp_transmitter_addr(&c->model, origin_addr);
    c->model.manual_flags |= ZRM_RXFLOW_FIELD_FLAG_AES67_SDP_ID;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_config_set_aes67_media_clock_offset(zr_rxflow_config_t *c, uint32_t offset)
{
    if (kvo_error_t err = manual_checks(c, false, true))
        return err;
    zrm_rxflow_set_media_clock_offset(&c->model, offset);
    // The flag records that an offset was given, so an offset of 0 counts as a real value and
    // satisfies the commit.
    c->model.manual_flags |= ZRM_RXFLOW_FIELD_FLAG_AES67_CLOCK_OFFSET;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_config_add_aes67_channel(zr_rxflow_config_t *c, const zr_rxchannel_t *channel,
                                               uint16_t slot)
{
    // Refuses a remap, which zr_rxflow_config_add_manual_channel would accept. The flow class
    // itself is not tested.
    if (kvo_error_t err = manual_checks(c, false, false))
        return err;
    return zr_rxflow_config_add_manual_channel(c, channel, slot);
}

kvo_error_t zr_rxflow_config_set_aes67_address(zr_rxflow_config_t *c, uint16_t interface,
                                               const tarvo_ipv4_address_t *address)
{
    if (kvo_error_t err = manual_checks(c, false, true))
        return err;
    // Stricter than the general setter: null does not clear the interface, and the host 0 form for
    // unicast is refused.
    if (!address || !is_multicast_host(address->host))
        return KVO_ERR_INVALIDPARAMETER;
    return zr_rxflow_config_set_address(c, interface, address);
}

// Copies the stream parameters of a description into a manual configuration whose slot count
// already matches the stream. It does not set the flow class, so the caller has to choose AES67 in
// the constructor or by the setter.
kvo_error_t zr_rxflow_config_set_aes67_params_from_sap(zr_rxflow_config_t *c,
                                                       const tarvo_sdp_descriptor_t *sdp)
{
    if (!c || !sdp)
        return KVO_ERR_INVALIDPARAMETER;
    // Descriptions announced by a Tarvo source are not taken as AES67 streams and get an error of
    // their own.
    if (tarvo_sdp_source_is_tarvo(sdp))
        return KVO_ERR_NOTSUPPORTED;
    if (tarvo_sdp_get_stream_num_chans(sdp) != c->model.rxchannels.num_slots ||
        tarvo_sdp_get_stream_sample_rate(sdp) != 48000)
        return KVO_ERR_INVALIDPARAMETER;
    const tarvo_encoding_t enc = tarvo_sdp_get_stream_encoding(sdp);
    // Clearing the bit of value 8 lets one comparison accept two encodings: 16 stays 16 and 24
    // becomes 16, while 32 stays 32 and is refused.
    if ((enc & ~tarvo_encoding_t{8}) != 16)
        return KVO_ERR_INVALIDPARAMETER;
    // The configuration is changed from here on. If a later step fails, the values already stored
    // remain, so the caller should not commit after an error.
    zr_rxflow_config_set_encoding(c, enc);
    if (zr_rxflow_config_set_aes67_media_clock_offset(c, tarvo_sdp_get_media_clock_offset(sdp)) ||
        zr_rxflow_config_set_aes67_stream_id(c, tarvo_sdp_get_session_id(sdp),
                                             tarvo_sdp_get_origin_addr(sdp)))
        return KVO_ERR_INVALIDPARAMETER;
    // The connection address of the session comes first and that of the first media description is
    // the fallback. Only interface 0 is filled, and a nonzero unicast address is refused by the
    // setter.
    tarvo_ipv4_address_t a{tarvo_sdp_get_session_conn_addr(sdp), tarvo_sdp_stream_get_port(sdp)};
    if (!a.host)
        a.host = tarvo_sdp_get_mdesc_conn_addr(sdp, 0);
    if (zr_rxflow_config_set_address(c, 0, &a))
        return KVO_ERR_INVALIDPARAMETER;
    return KVO_SUCCESS;
}

// A length of 0 means the text is null-terminated and is to be measured here. With any other
// length the terminator is not looked for in this function.
kvo_error_t zr_rxflow_config_set_aes67_params_from_sdp_txt(zr_rxflow_config_t *c, const char *text,
                                                           size_t length)
{
    if (!c || !text)
        return KVO_ERR_INVALIDPARAMETER;
    if (length == 0)
        length = std::strlen(text);
    sdp_parsed_buffer_t *parsed = nullptr;
    if (kvo_error_t err = sdp_parsed_buffer__new(text, length, &parsed))
        return err;
    kvo_error_t err = zr_rxflow_config_set_aes67_params_from_sap(c, sdp_parsed_buffer__get(parsed));
    // The parsed buffer is needed only during the call above, and it is released whether that call
    // succeeded or not.
    sdp_parsed_buffer__delete(parsed);
    return err;
}

// Accepts every kind of configuration and checks nothing against the channels already added.
kvo_error_t zr_rxflow_config_set_encoding(zr_rxflow_config_t *c, tarvo_encoding_t encoding)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    zrm_rxflow_set_audio_format_encoding(&c->model, encoding);
    return KVO_SUCCESS;
}

// On a manual commit this flag chooses between the subscription and auto flags of the bundle.
kvo_error_t zr_rxflow_config_set_flow_sub(zr_rxflow_config_t *c, bool on)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    if (on)
        c->model.config_flags |= ZRM_RXFLOW_CONFIG_FLAG_FLOWSUB;
    else
        c->model.config_flags &= static_cast<zrm_rxflow_config_flags_t>(~ZRM_RXFLOW_CONFIG_FLAG_FLOWSUB);
    return KVO_SUCCESS;
}

// On a manual commit this flag asks the device to save the flow.
kvo_error_t zr_rxflow_config_set_persistent(zr_rxflow_config_t *c, bool on)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    if (on)
        c->model.config_flags |= ZRM_RXFLOW_CONFIG_FLAG_PERSIST;
    else
        c->model.config_flags &= static_cast<zrm_rxflow_config_flags_t>(~ZRM_RXFLOW_CONFIG_FLAG_PERSIST);
    return KVO_SUCCESS;
}

// Subscribes an rx channel to a tx channel of the template. In a unicast template, channels with
// the same name share an association: with 2 slots, channels 1 and 2 on "L" and 3 on "R" fit, but
// 4 on "C" finds no free one. In a multicast template each added channel takes an association of
// its own, even for a repeated name.
kvo_error_t zr_rxflow_config_add_associated_channel(zr_rxflow_config_t *c, const zr_rxchannel_t *channel,
                                                    const char *tx_channel)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    const bool multicast = c->mode == ZRM_RXFLOW_MODE_TEMPLATE_STATIC;
    if (!multicast && c->mode != ZRM_RXFLOW_MODE_TEMPLATE_DYNAMIC)
        return KVO_ERR_INVALIDSTATE;
    if (!c->num_associations)
        return KVO_ERR_INVALIDDATA;
    if (!tx_channel || !channel)
        return KVO_ERR_INVALIDPARAMETER;
    if (!zrcp_is_valid_label(tx_channel))
        return KVO_ERR_INVALIDDATA;
    const tarvo_id_t id = zr_rxchannel_get_global_id(channel);
    // All sets were initialised with the same size, so the limit of the first one holds for the
    // rest.
    if (id == 0 || id > c->associations[0].channel_ids.max_id)
        return KVO_ERR_INVALIDPARAMETER;
    unsigned total = 0;
    for (uint16_t a = 0; a < c->num_associations; ++a) {
        // A channel may be in one association only. To change its subscription, remove it first.
        if (zrm_idset_contains(&c->associations[a].channel_ids, id))
            return KVO_ERR_ALREADY;
        total += c->associations[a].channel_ids.num_ids;
    }
    zr_rxflow_association_t *target = nullptr;
    if (!multicast) {
        // A unicast template holds at most 32 channels: with 31 present one more is accepted, with
        // 32 it is refused.
        if (total > 31)
            return KVO_ERR_NOBUFS;
        for (uint16_t a = 0; a < c->num_associations && !target; ++a) {
            if (std::strcmp(c->associations[a].subscribed_channel, tx_channel) == 0)
                target = &c->associations[a];
        }
    }
    for (uint16_t a = 0; a < c->num_associations && !target; ++a) {
        // An empty name marks a free association, which is why removing the last channel clears
        // the name.
        if (!c->associations[a].subscribed_channel[0])
            target = &c->associations[a];
    }
    if (!target)
        return KVO_ERR_NOBUFS;
    zr_copy_name(target->subscribed_channel, tx_channel);
    zrm_idset_add(&target->channel_ids, id);
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_config_remove_associated_channel(zr_rxflow_config_t *c, const zr_rxchannel_t *channel)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    if (c->mode != ZRM_RXFLOW_MODE_TEMPLATE_STATIC && c->mode != ZRM_RXFLOW_MODE_TEMPLATE_DYNAMIC)
        return KVO_ERR_INVALIDSTATE;
    if (!c->num_associations)
        return KVO_ERR_INVALIDDATA;
    if (!channel)
        return KVO_ERR_INVALIDPARAMETER;
    const tarvo_id_t id = zr_rxchannel_get_global_id(channel);
    for (uint16_t a = 0; a < c->num_associations; ++a) {
        zr_rxflow_association_t &as = c->associations[a];
        // The add function keeps a channel in one association at most, so the search can end at
        // the first hit.
        if (zrm_idset_remove(&as.channel_ids, id)) {
            if (!as.channel_ids.num_ids)
                as.subscribed_channel[0] = '\0';
            return KVO_SUCCESS;
        }
    }
    return KVO_ERR_NOTFOUND;
}

// The returned name lies inside the configuration. It must not be used after a commit or discard,
// and it changes if the association is emptied or reused.
const char *zr_rxflow_config_get_associated_channel_subscription(const zr_rxflow_config_t *c,
                                                                 const zr_rxchannel_t *channel)
{
    if (!c || !channel)
        return nullptr;
    const tarvo_id_t id = zr_rxchannel_get_global_id(channel);
    for (uint16_t a = 0; a < c->num_associations; ++a) {
        if (zrm_idset_contains(&c->associations[a].channel_ids, id))
            return c->associations[a].subscribed_channel;
    }
    return nullptr;
}

// Checks the configuration, picks the record type and hands over to send_commit, which takes
// ownership only on success. Errors found here leave the configuration unchanged.
kvo_error_t zr_rxflow_config_commit(zr_rxflow_config_t *c, zr_device_response_fn *fn,
                                    tarvo_request_id_t *request_id)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    if (c->mode == ZRM_RXFLOW_MODE_NONE)
        return KVO_ERR_INVALIDSTATE;
    // Cleared early so that the caller does not read an old id after one of the errors below.
    if (request_id)
        *request_id = nullptr;
    zr_device_t *dev = c->device;
    if (!dev || !dev->devices)
        return KVO_ERR_INVALIDSTATE;
    const bool templ =
        c->mode == ZRM_RXFLOW_MODE_TEMPLATE_STATIC || c->mode == ZRM_RXFLOW_MODE_TEMPLATE_DYNAMIC;
    const uint32_t code =
        c->modifying != ZR_RXFLOW_CONFIG_MODIFY_NEW ? ZR_DEVICE_CODE_MODIFY : ZR_DEVICE_CODE_CREATE;
    // A template on a device with a request version below 2.7 does not return here and is refused
    // by the next check with a version error.
    if (templ && zr_device_get_request_version(dev) >= ZRCP_VERSION_2_7)
        return send_commit(c, ZRCP_OP_RX_template_configure, code, fn, request_id, write_template_step, 0);
    if (c->mode != ZRM_RXFLOW_MODE_MANUAL)
        return KVO_ERR_VERSION;
    const zrm_rxflow_field_flags_t both =
        ZRM_RXFLOW_FIELD_FLAG_AES67_CLOCK_OFFSET | ZRM_RXFLOW_FIELD_FLAG_AES67_SDP_ID;
    // Both flags have to be present, since the AES67 record declares the session id and the clock
    // offset as valid.
    if (flow_class(c->model) == TARVO_FLOW_CLASS__AES67_IP && (c->model.manual_flags & both) != both)
        return KVO_ERR_INVALIDPARAMETER;
    uint16_t naddr = 0;
    for (uint16_t i = 0; i < c->model.num_interfaces; ++i) {
        // Keeps the highest set index plus one, not the number of set addresses, so gaps below it
        // are still written.
        if (address_set(c->model.interfaces[i]->address))
            naddr = static_cast<uint16_t>(i + 1);
    }
    // A whole manual flow needs at least one address to receive on. A remap has no interfaces and
    // is sent with an address count of 0.
    if (c->model.num_interfaces && !naddr && c->modifying != ZR_RXFLOW_CONFIG_MODIFY_REMAP)
        return KVO_ERR_INVALIDDATA;
    return send_commit(c, ZRCP_OP_RX_bundle_configure, code, fn, request_id, write_manual, naddr);
}

} // extern "C"
