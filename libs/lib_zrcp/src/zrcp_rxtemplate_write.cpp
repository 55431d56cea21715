// Writing receive templates from the routing model: a template flow with its names, interface
// record and channel list, undone as a whole when any part does not fit.
#include "zrcp_internal.h"
#include "zrcp_rxtemplate.h"

using namespace zrcp;

namespace {

// These must equal the positions the reading side uses, or written lists will not be found.
constexpr size_t kFlowsField = 12;
constexpr size_t kChansField = 14;

zrcp_rx_template_checkpoint_t take_checkpoint(zgcp_packet_buf_t *buf, const zrcp_util_labels_t *labels)
{
    // Without labels the stored count is 0, and restore then leaves it unused.
    return {zgcp_pkt_buf_pkt_size(buf), labels ? labels->n : 0};
}

void restore(zgcp_packet_buf_t *buf, zrcp_util_labels_t *labels, const zrcp_rx_template_checkpoint_t &cp)
{
    // Cutting the size back drops everything appended since the checkpoint. The label count has to
    // go back with it, so that labels added since then do not outlive the strings written for
    // them.
    zgcp_set_msg_size(buf, cp.size);
    if (labels)
        labels->n = cp.labels;
}

bool add_label(zgcp_packet_buf_t *buf, zrcp_util_labels_t *labels, const char *name, uint8_t *field)
{
    zgcp_raw_offset_t off = 0;
    // On failure the field keeps its earlier value. The caller is the one that undoes the work, so
    // this function takes no checkpoint.
    if (!zrcp_util_add_label(buf, labels, name, &off))
        return false;
    zgcp_raw_offset_store(field, off);
    return true;
}

tarvo_format_t audio_format(const tarvo_media_format_t &f)
{
    // The is_set flag decides which member of formats is valid. For a set, its native encoding
    // stands in for the single encoding the template can carry.
    if (f.head.is_set)
        return {f.formats.audio_set.samplerate, f.formats.audio_set.native};
    return f.formats.audio;
}

bool ipv4_address(const kvo_sockaddr_t *a)
{
    // An all-zero IPv4 address counts as no address, so it is never written.
    return a && a->len != 0 && a->_.sa.sa_family == AF_INET && a->_.sin.sin_addr.s_addr != 0;
}

// The interface record and the addresses it points at; its offset, or 0 when there is no room.
zgcp_raw_offset_t write_interfaces(zgcp_packet_buf_t *buf, const zrm_rxflow_t *flow, unsigned n)
{
    void *p = nullptr;
    // Offset 0 can signal failure because the message head already occupies the start of the
    // packet.
    const zgcp_raw_offset_t off = append_zeroed(
        buf, ZRCP_RX_INTERFACES_HEAD_SIZE + ZRCP_RX_INTERFACE_SIZE * size_t{n}, ZGCP_OFFSET_ALIGN_WORD, &p);
    if (!off)
        return 0;
    auto *rec = static_cast<uint8_t *>(p);
    // The caller refuses more than 0xff interfaces, so the cast loses nothing; 256 would have been
    // stored as 0.
    rec[1] = static_cast<uint8_t>(n);
    for (unsigned i = 0; i < n; ++i) {
        uint8_t *e = rec + ZRCP_RX_INTERFACES_HEAD_SIZE + ZRCP_RX_INTERFACE_SIZE * i;
        e[0] = zrm_rxflow_status_on_interface(flow, static_cast<uint16_t>(i));
        const kvo_sockaddr_t *a = zrm_rxflow_address_on_interface(flow, static_cast<uint16_t>(i));
        // The record was zeroed, so a skipped interface keeps address offset 0, which the reader
        // turns into a null address.
        if (!ipv4_address(a))
            continue;
        uint8_t sa[ZRCP_SOCKADDR_SIZE_INET] = {ZRCP_SOCKADDR_SIZE_INET, ZRCP_ADDR_INET};
        // The port and address in a sockaddr_in are already in network byte order, so they are
        // copied without swapping.
        std::memcpy(sa + 2, &a->_.sin.sin_port, 2);
        std::memcpy(sa + 4, &a->_.sin.sin_addr.s_addr, 4);
        const zgcp_raw_offset_t a_off = append_copy(buf, sizeof sa, ZGCP_OFFSET_ALIGN_DWORD, sa);
        // The partly filled record stays in the packet here; the calling function restores its
        // checkpoint and so removes it.
        if (!a_off)
            return 0;
        zgcp_raw_offset_store(e + 2, a_off);
    }
    return off;
}

} // namespace

extern "C" {

kvo_error_t zrcp_rx_template_alloc_chans(zgcp_packet_buf_t *buf, const zrcp_zrm_rx_chans_t *chans,
                                         zrcp_rx_template_flow_t *tmpl, zrcp_rx_template_channels_t **chans_p,
                                         zrcp_util_labels_t *labels)
{
    // The buffer must already hold an initialised message, because the list head written further
    // down lies inside the message head.
    if (!buf || !chans || zgcp_pkt_buf_pkt_size(buf) < ZRCP_RX_TEMPLATES_MSG_SIZE)
        return KVO_ERR_INVALIDPARAMETER;
    // Room is taken for one record more than there are channels, to cover the list's own head. The
    // sum is done in 64 bits: in 32 bits a count of 0xffffffff plus 1 would wrap to 0 and pass the
    // limit check.
    const uint64_t list_size = (uint64_t{chans->n} + 1) * ZRCP_RX_TEMPLATE_CHANNEL_SIZE;
    if (list_size > ZGCP_PACKET_MAX_SIZE)
        return KVO_ERR_NOMEMORY;
    const zrcp_rx_template_checkpoint_t cp = take_checkpoint(buf, labels);
    void *p = nullptr;
    const zgcp_raw_offset_t off =
        append_zeroed(buf, static_cast<size_t>(list_size), ZGCP_OFFSET_ALIGN_WORD, &p);
    if (!off)
        return KVO_ERR_NOMEMORY;
    auto *list = static_cast<zrcp_rx_template_channels_t *>(p);
    auto *l = static_cast<uint8_t *>(p);
    kvo_store_be16(list->_id, chans->flow);
    kvo_store_be16(list->_nchan, static_cast<uint16_t>(chans->n));
    const zrcp_zrm_rx_channel_t *in = chans->chan;
    for (unsigned i = 0; i < chans->n; ++i) {
        uint8_t *e = l + ZRCP_RX_TEMPLATE_CHANNELS_HEAD_SIZE + ZRCP_RX_TEMPLATE_CHANNEL_SIZE * i;
        kvo_store_be16(e, in[i].chan_id);
        e[3] = in[i].status;
        kvo_store_be16(e + 4, in[i].slot_id);
        // Each label may be appended behind the list while list and e are still in use, so this
        // relies on appending without moving the buffer.
        if (!add_label(buf, labels, in[i].sub, e + 6)) {
            // Nothing links to the list yet, so cutting the packet back is enough and no offset
            // has to be repaired.
            restore(buf, labels, cp);
            return KVO_ERR_NOMEMORY;
        }
    }
    // With a template the list belongs to that flow alone and its next link stays 0. Without one
    // it goes to the front of the message's own channel lists.
    if (tmpl) {
        zgcp_raw_offset_store(tmpl->_chans, off);
    } else {
        uint8_t *head = bytes(buf) + kChansField;
        // The old head is saved in the new list before the head is overwritten; the other way
        // round the list would link to itself.
        zgcp_raw_offset_store(list->_next, zgcp_raw_offset_load(head));
        zgcp_raw_offset_store(head, off);
    }
    if (chans_p)
        *chans_p = list;
    return KVO_SUCCESS;
}

kvo_error_t zrcp_rx_template_alloc_flow_with_chans(zgcp_packet_buf_t *buf, const zrm_rxflow_t *rxflow,
                                                   const zrcp_zrm_rx_chans_t *chans,
                                                   zrcp_rx_template_flow_t **tmpl_p,
                                                   zrcp_rx_template_channels_t **chans_p,
                                                   zrcp_util_labels_t *labels)
{
    if (!buf || !rxflow || zgcp_pkt_buf_pkt_size(buf) < ZRCP_RX_TEMPLATES_MSG_SIZE)
        return KVO_ERR_INVALIDPARAMETER;
    // The record holds an 8-bit count: more interfaces cannot be described, only refused.
    if (rxflow->num_interfaces > 0xff)
        return KVO_ERR_INVALIDPARAMETER;
    const zrcp_rx_template_checkpoint_t cp = take_checkpoint(buf, labels);
    void *p = nullptr;
    const zgcp_raw_offset_t off = append_zeroed(buf, ZRCP_RX_TEMPLATE_FLOW_SIZE, ZGCP_OFFSET_ALIGN_DWORD, &p);
    if (!off)
        return KVO_ERR_NOMEMORY;
    auto *t = static_cast<zrcp_rx_template_flow_t *>(p);
    // The pointer t is kept across all the appends below, so it too depends on the buffer staying
    // in place.
    t->_head = ZRCP_RX_TEMPLATE_FLOW_SIZE;
    kvo_store_be16(t->_id, rxflow->r.identity.id);
    kvo_store_be32(t->_flags, rxflow->config_flags);
    kvo_store_be32(t->_manual_flags, rxflow->manual_flags);

    // A flow without a configured name is sent under its default name, and the reader will store
    // that as the configured name.
    const char *name = rxflow->r.identity.configured_name[0] ? rxflow->r.identity.configured_name
                                                             : rxflow->r.identity.default_name;
    // Preset for the labels and the interface record, which report failure only as false or 0. The
    // channel step replaces it with its own result.
    kvo_error_t err = KVO_ERR_NOMEMORY;
    // The chain stops at the first label that does not fit, and the steps below are then skipped.
    bool ok = add_label(buf, labels, name, t->_name) &&
              add_label(buf, labels, rxflow->tx_device, t->_tx_device) &&
              add_label(buf, labels, rxflow->tx_flow, t->_tx_flowname);
    if (ok) {
        kvo_store_be16(t->_fpp_goal, rxflow->audio.requested_fpp);
        kvo_store_be32(t->_latency_ns, rxflow->latency_ns);
        kvo_store_be16(t->_fpp, rxflow->audio.actual_fpp);
        kvo_store_be16(t->_nslots, rxflow->rxchannels.num_slots);
        zrcp_channel_format_init(&t->_format);
        const tarvo_format_t f = audio_format(rxflow->format);
        zrcp_channel_format_set_rate(&t->_format, f.samplerate);
        zrcp_channel_format_set_encoding(&t->_format, f.encoding);
        t->_status = rxflow->status;
        if (rxflow->num_interfaces > 0) {
            const zgcp_raw_offset_t intf = write_interfaces(buf, rxflow, rxflow->num_interfaces);
            ok = intf != 0;
            zgcp_raw_offset_store(t->_interfaces, intf);
        }
    }
    if (ok && chans) {
        // Nothing after this call can fail, so chans_p is never set to a list that is later
        // undone. It is not written at all when chans is null.
        err = zrcp_rx_template_alloc_chans(buf, chans, t, chans_p, labels);
        ok = err == KVO_SUCCESS;
    }
    if (!ok) {
        // This reaches back further than the channel list's own undo: the flow, its names and its
        // interface record go as well.
        restore(buf, labels, cp);
        return err;
    }
    // The flow is linked only once it is complete, so a failure above never leaves the message
    // pointing at a removed flow.
    uint8_t *head = bytes(buf) + kFlowsField;
    zgcp_raw_offset_store(t->_next, zgcp_raw_offset_load(head));
    zgcp_raw_offset_store(head, off);
    if (tmpl_p)
        *tmpl_p = t;
    return KVO_SUCCESS;
}

} // extern "C"
