// A whole transmit flow: written from a flow description, read back into one.
#include <algorithm>
#include <cstring>

#include "zrcp_media_flow.h"
#include "zrcp_internal.h"

using namespace zrcp;

namespace {

// Converts a transmit flow between a host description and its packet form. Writing checks the
// description, stores the label and format, allocates the record with its segments, and then fills
// addresses, slots, destination labels and the optional audio and status parts through the segment
// pointers. Reading resolves the segments first and then lets small helpers fill the description,
// each limited by the segment's size and by the caller's arrays. The caller owns the slot, address
// and format storage that a read description points to.
constexpr size_t kSlotsAt = offsetof(zrcp_raw_txmap_data_t, chan_id);
// Segment sizes are in 16-bit words and a slot id takes one word, so the words beyond this head
// are the number of slots a segment can hold.
constexpr size_t kTxmapHeadWords = kSlotsAt / 2;
// The two encrypt bytes are read together, so the record has to reach past both of them.
constexpr unsigned kEncryptWords = (offsetof(zrcp_raw_resource_t, encrypt) + 2) / 2;
// The status offsets are word indexes, so a segment must be one word longer than the index to
// contain that word.
constexpr unsigned kDestRouterWords = ZRCP3_TX_FLOW_STATUS_OFFSET_DEST_ROUTER + 1;
constexpr unsigned kDestFlowWords = ZRCP3_TX_FLOW_STATUS_OFFSET_DEST_FLOW + 1;
constexpr unsigned kFlowClassWords = ZRCP3_TX_FLOW_STATUS_OFFSET_FLOW_CLASS + 1;

bool known_format_type(const tarvo_media_format_t *format)
{
    // A flow without a format is allowed; only a format with another media type is refused.
    if (!format)
        return true;
    const tarvo_media_type_t t = format->head.media_type;
    return t == TARVO_MEDIA__AUDIO || t == TARVO_MEDIA__VIDEO || t == TARVO_MEDIA__ANCIL;
}

const char *string_at(const zgcp_packet_t *packet, const zgcp_extensible_data_t *d, size_t at)
{
    const zgcp_raw_offset_t off = field_offset(d, at);
    return off ? zgcp_get_string(packet, off, 0, 0, nullptr) : nullptr;
}

// Slot ids: no more than n_slots, the segment holds, or the caller's array takes.
void read_slots(const zrcp_raw_txmap_data_t *txmap, const zrcp_util_txflow_bufs_t *bufs,
                zrcp_util_tx_flow_desc_t *out)
{
    const zgcp_extensible_data_t *d = seg(txmap);
    const unsigned n_slots = field16(d, offsetof(zrcp_raw_txmap_data_t, n_slots));
    // The size test keeps the unsigned subtraction from wrapping when the segment is shorter than
    // its head.
    const unsigned held = d->_size > kTxmapHeadWords ? d->_size - kTxmapHeadWords : 0;
    const unsigned avail = std::min(n_slots, held);
    // With no array the count alone is reported, so a caller can learn how much room it needs and
    // read again.
    if (!bufs || !bufs->slots.array) {
        out->chan.n = static_cast<uint16_t>(avail);
        return;
    }
    // With n_slots 8, room for 6 in the segment and a caller's array of 4, four ids are copied and
    // chan.n is 4.
    const unsigned n = std::min<unsigned>(avail, bufs->slots.max);
    for (unsigned i = 0; i < n; ++i)
        bufs->slots.array[i] = kvo_load_be16(bytes(txmap) + kSlotsAt + 2 * size_t{i});
    out->chan.slots = bufs->slots.array;
    out->chan.n = static_cast<uint16_t>(n);
}

void read_addrs(const zgcp_packet_t *packet, const zrcp_raw_addr_data_t *addr,
                const zrcp_util_txflow_bufs_t *bufs, zrcp_util_tx_flow_desc_t *out)
{
    const zgcp_extensible_data_t *d = seg(addr);
    const unsigned n_addr = field8(d, offsetof(zrcp_raw_addr_data_t, n_addr));
    // The interface part keeps the zeros set by zrcp_util_txflow_from_packet.
    if (n_addr == 0)
        return;
    // Only the address count is clipped here; active_map is passed on as received.
    const unsigned n_intf = std::min<unsigned>(n_addr, ZRCP_MEDIA_FLOW_MAX_INTF);
    out->intf.active_map = field8(d, offsetof(zrcp_raw_addr_data_t, active));
    if (!bufs || !bufs->addrs.array) {
        out->intf.n = static_cast<uint16_t>(n_intf);
        return;
    }
    const unsigned n = std::min<unsigned>(n_intf, bufs->addrs.max);
    for (unsigned i = 0; i < n; ++i) {
        zrcp_sockaddr_t &slot = bufs->addrs.array[i];
        if (const zrcp_sockaddr_t *sa = zrcp_addr_data_get_addr(addr, packet, i)) {
            // The record was resolved whole: exactly _size bytes of it are in the packet.
            std::memset(&slot, 0, sizeof slot);
            std::memcpy(&slot, sa, sa->_size);
        } else {
            // An address that cannot be resolved still takes its place, so the array index stays
            // equal to the interface index.
            zrcp_sockaddr_init_unspec(&slot, ZRCP_ADDR_UNKNOWN);
        }
    }
    out->intf.addrs = bufs->addrs.array;
    out->intf.n = static_cast<uint16_t>(n);
}

void read_data_status(const zgcp_packet_t *packet, const zrcp_raw_resource_t *record,
                      zrcp_util_tx_flow_desc_t *out)
{
    const zgcp_raw_offset_t off = field_offset(seg(record), offsetof(zrcp_raw_resource_t, data_status));
    const zrcp_raw_data_status_t *s = off ? zrcp_raw_data_status_get(packet, off) : nullptr;
    // data_status.n stays 0 when there is no status, and the summary is limited to the size of the
    // fixed status array.
    if (s)
        out->data_status.n = static_cast<uint8_t>(
            zrcp_raw_data_status__summary(packet, s, out->data_status.status, ZRCP_DATA_STATUS_MAX_INTF));
}

} // namespace

extern "C" {

kvo_error_t zrcp_util_add_txflow_to_packet(zgcp_packet_buf_t *buf, const zrcp_util_tx_flow_desc_t *flow,
                                           const zrcp_util_media_offset_tables_t *offsets)
{
    if (!buf || !flow)
        return KVO_ERR_INVALIDPARAMETER;
    // Refused before anything is appended.
    if (flow->intf.n > ZRCP_MEDIA_FLOW_MAX_INTF || flow->data_status.n > ZRCP_DATA_STATUS_MAX_INTF ||
        !known_format_type(flow->format))
        return KVO_ERR_INVALIDPARAMETER;

    // The string and format are stored before the record is allocated because their offsets are
    // passed in with it. From here on a failure returns with whatever was already appended still
    // in buf.
    zrcp_tx_media_flow_resource_alloc_t res{};
    res.res.ident = flow->ident;
    res.res.flags = flow->flags.value;
    res.res.flags_valid = flow->flags.valid;
    res.res.encrypt.scheme = flow->encrypt.scheme;
    res.res.encrypt.info = flow->encrypt.info;
    res.n_intf = flow->intf.n;
    res.n_chan = flow->chan.n;
    // An empty label is treated like a missing one and leaves the offset at 0.
    if (flow->label && *flow->label) {
        res.res.label = zgcp_store_string(buf, flow->label);
        if (!res.res.label)
            return KVO_ERR_NOMEMORY;
    }
    if (!zrcp_util_media_write_media_format(buf, offsets, flow->format, &res.res.format))
        return KVO_ERR_NOMEMORY;

    const bool audio = flow->ident.mtype == ZRCP_MEDIA_TYPE__AUDIO;
    zrcp_tx_flow_audio_segments_t s{};
    kvo_error_t err;
    if (audio) {
        err = zrcp_tx_flows_alloc_audio(buf, &res, &s);
    } else {
        zrcp_tx_media_flow_segments_t v{};
        err = zrcp_tx_media_flows_alloc(buf, &res, &v, nullptr);
        // Other media types use the general allocator. Its segments are moved into the audio
        // layout so the steps below can be shared; the audio pointer is null and is used only when
        // audio is true.
        s = zrcp_tx_flow_audio_segments_t{v.res, v.txdata, v.addr, v.txmap, nullptr};
    }
    if (err != KVO_SUCCESS)
        return err;

    for (unsigned i = 0; flow->intf.addrs && i < flow->intf.n; ++i) {
        // A family of 0 marks an interface without an address: its entry is skipped, but the index
        // still advances.
        if (flow->intf.addrs[i]._family != 0 && !zrcp_write_addr(s.addr, buf, i, &flow->intf.addrs[i]))
            return KVO_ERR_NOMEMORY;
    }
    s.addr->active = flow->intf.active_map;

    if (flow->chan.slots) {
        for (unsigned i = 0; i < flow->chan.n; ++i)
            kvo_store_be16(bytes(s.txmap) + kSlotsAt + 2 * size_t{i}, flow->chan.slots[i]);
    }

    // The segment pointers obtained above stay in use after these appends, so this code depends on
    // the buffer not moving as it grows.
    zgcp_raw_offset_t off = 0;
    if (!zrcp_util_media_write_label(buf, offsets, flow->dest.router, &off))
        return KVO_ERR_NOMEMORY;
    zgcp_raw_offset_store(s.txdata->dest_router, off);
    if (!zrcp_util_media_write_label(buf, offsets, flow->dest.flow_name, &off))
        return KVO_ERR_NOMEMORY;
    zgcp_raw_offset_store(s.txdata->dest_flow, off);

    // Latency was not set in the allocation request, so it is written straight into the record.
    kvo_store_be32(s.res->latency_ns, flow->latency_ns);

    if (audio) {
        kvo_store_be16(s.audio->fpp, flow->audio.fpp);
        kvo_store_be16(s.txdata->flow_class.flow_class, static_cast<uint16_t>(flow->audio.flow_class));
        // Writing the info depends on this flag alone, but reading it back depends on the flow
        // class being ZRCP_FLOW_CLASS_AES67. A flow that should survive both directions needs both
        // set.
        if (flow->audio.aes67.fields & ZRCP_AES67_FLOW_INFO_FIELDS_VALID) {
            zgcp_raw_offset_t info = 0;
            if (!zrcp_aes67_flow_info_write(buf, &info, &flow->audio.aes67))
                return KVO_ERR_NOMEMORY;
            zgcp_raw_offset_store(s.txdata->flow_class.info, info);
        }
    }

    if (flow->data_status.n) {
        const zrcp_data_status_alloc_result_t ds = zrcp_raw_data_status_alloc(buf, &off, flow->data_status.n);
        if (!ds.s)
            return KVO_ERR_NOMEMORY;
        // The offset goes into the resource record, where read_data_status looks for it.
        zgcp_raw_offset_store(s.res->data_status, off);
        for (unsigned i = 0; i < ds.n_status; ++i)
            kvo_store_be16(ds.status_summary + 2 * size_t{i}, flow->data_status.status[i]);
    }
    return KVO_SUCCESS;
}

kvo_error_t zrcp_util_txflow_from_packet(const zgcp_packet_t *packet, const zrcp_raw_resource_t *flow,
                                         zrcp_util_tx_flow_desc_t *out_flow,
                                         const zrcp_util_txflow_bufs_t *bufs)
{
    if (!packet || !out_flow)
        return KVO_ERR_INVALIDPARAMETER;
    zrcp_util_tx_media_flow_segments_t info;
    // The segments are resolved before out_flow is cleared, so when this fails the caller's
    // description is untouched.
    const kvo_error_t err = zrcp_util_get_tx_media_flow_segments(flow, &info);
    if (err != KVO_SUCCESS)
        return err;

    std::memset(out_flow, 0, sizeof *out_flow);
    zrcp_util_resource_desc_t desc;
    zrcp_util_resource_from_packet(packet, flow, &desc);
    const zgcp_extensible_data_t *record = seg(flow);
    out_flow->ident = desc.ident;
    out_flow->label = desc.label;
    out_flow->latency_ns = desc.latency_ns;
    out_flow->flags.value = field32(record, offsetof(zrcp_raw_resource_t, flags));

    if (info.txmap)
        read_slots(info.txmap, bufs, out_flow);
    if (info.addr)
        read_addrs(packet, info.addr, bufs, out_flow);
    out_flow->audio.fpp = zrcp_util_tx_media_flow__fpp(&info);

    const bool audio = info.media_type == ZRCP_MEDIA_TYPE__AUDIO;
    if (const zgcp_extensible_data_t *d = seg(info.txdata)) {
        // Each txdata field has its own length test, so a shorter segment still yields the fields
        // it does contain and leaves the later ones zero.
        if (d->_size >= kDestRouterWords)
            out_flow->dest.router = string_at(packet, d, offsetof(zrcp_raw_tx_flow_data_t, dest_router));
        if (d->_size >= kDestFlowWords)
            out_flow->dest.flow_name = string_at(packet, d, offsetof(zrcp_raw_tx_flow_data_t, dest_flow));
        if (audio && d->_size >= kFlowClassWords) {
            out_flow->audio.flow_class = field16(d, offsetof(zrcp_raw_tx_flow_data_t, flow_class.flow_class));
            // The AES67 details are looked up only for this class; for other classes they stay
            // cleared.
            if (out_flow->audio.flow_class == ZRCP_FLOW_CLASS_AES67)
                zrcp_util_tx_media_flow__aes67(&info, packet, &out_flow->audio.aes67);
        }
    }
    if (record->_size >= kEncryptWords) {
        out_flow->encrypt.scheme = field8(record, offsetof(zrcp_raw_resource_t, encrypt.scheme));
        out_flow->encrypt.info = field8(record, offsetof(zrcp_raw_resource_t, encrypt.info));
    }

    out_flow->video.hdcp_token = zrcp_util_tx_media_flow__hdcp_token(&info);
    zrcp_util_tx_media_flow__group_name(&info, packet, out_flow->flow_group_name);
    // The format is decoded only into storage supplied by the caller. If there is none, or
    // decoding fails, out_flow->format stays null and the call still succeeds.
    if (bufs && bufs->format) {
        const zgcp_raw_offset_t fmt = field_offset(record, offsetof(zrcp_raw_resource_t, format));
        if (fmt && zrcp_get_media_format_record(packet, fmt, info.media_type, bufs->format) == KVO_SUCCESS)
            out_flow->format = bufs->format;
    }
    read_data_status(packet, flow, out_flow);
    return KVO_SUCCESS;
}

} // extern "C"
