// Transmit bundles in the 2.0.4 layout and their status segment.
#include "zrcp_internal.h"
#include "zrcp_txbundle.h"

using namespace zrcp;

namespace {

using Tx = zrcp_204_tx_bundle_t;

// Word indexes of the status segment's fields (the head is word 0).
enum : unsigned {
    kActive = 1,
    kDestRouter = 2,
    kDestBundle = 3,
    kFpp = 4,
    kFlowLabel = 5,
    kLatencyHi = 6,
    kLatencyLo = 7,
    kFlowClass = 8,
    kFlowInfo = 9
};
// Segment size counted in 16-bit words, the unit of the head's _size: 10 words, with the info
// offset in the last one.
constexpr unsigned kStatusWords = ZRCP_TX_BUNDLE_STATUS_SIZE / 2;
static_assert(sizeof(zrcp_tx_bundle_status_t) == ZRCP_TX_BUNDLE_STATUS_SIZE);
static_assert(sizeof(zrcp_204_tx_bundle_t) == ZRCP_204_TX_BUNDLE_MIN_SIZE);
static_assert(kFlowInfo + 1 == kStatusWords);

// A field present in the segment: its _size exceeds the field's word index.
bool has(const zrcp_tx_bundle_status_t *s, unsigned word)
{
    return s && s->_head._size > word;
}

zrcp_tx_bundle_status_t *status_for_write(Tx *r, zgcp_packet_buf_t *buf)
{
    // The zrcp:: qualifier selects the shared helper; the bare name would find this wrapper. The
    // helper also creates the segment if the bundle has none yet, so the setters below need no
    // separate allocation step.
    return reinterpret_cast<zrcp_tx_bundle_status_t *>(zrcp::status_for_write(
        r, buf, ZRCP_TX_BUNDLE_STATUS_SIZE, offsetof(zgcp_extensible_data_t, _size), kStatusWords));
}

const char *status_string(const zrcp_tx_bundle_status_t *s, const zgcp_packet_t *packet, unsigned word,
                          const uint8_t *field)
{
    // Test the declared length before loading the offset: in a shorter segment those bytes belong
    // to something else.
    if (!has(s, word) || !packet)
        return nullptr;
    // The 2 is the size of one array entry: bundles are listed through 2-byte offsets, not stored
    // in the array itself.
    return zgcp_array_msg_buffer_get_string(packet, zgcp_raw_offset_load(field), 2);
}

} // namespace

extern "C" {

zrcp_204_tx_bundle_t *zrcp_204_tx_bundles_alloc(zgcp_packet_buf_t *buf, zrcp_id_t bund_id,
                                                const zrcp_channel_format_t *format, uint16_t n_addr,
                                                uint16_t n_chan)
{
    // The record is sized for its address and channel slots here, so both counts must be final at
    // this call; the slot setters only fill what was reserved.
    uint8_t *r = append_listed_record(buf, record_size<Tx>(n_addr, n_chan), ZGCP_OFFSET_ALIGN_DWORD);
    if (!r)
        return nullptr;
    auto *b = reinterpret_cast<zrcp_204_tx_bundle_t *>(r);
    kvo_store_be16(b->_id, bund_id);
    // With no slots at all only the id is stored, and a format passed by the caller is ignored.
    if (n_addr == 0 && n_chan == 0)
        return b;
    // The counts have to be in the record before any slot setter runs: they bound the index, and
    // the address count also fixes where the channel slots begin.
    kvo_store_be16(b->_naddr, n_addr);
    kvo_store_be16(b->_nchan, n_chan);
    if (format)
        std::memcpy(&b->_format, format, ZRCP_CHANNEL_FORMAT_SIZE);
    return b;
}

const zrcp_204_tx_bundle_t *zrcp_204_tx_bundles_at_index(const zgcp_packet_t *packet, unsigned i)
{
    // Two steps: the lookup asks for the minimum size, so that the counts can be read, and then
    // the counts give the full record size, which must fit in the packet as well.
    const auto *r = static_cast<const zrcp_204_tx_bundle_t *>(
        zgcp_array_msg_offset_at_index(packet, i, ZRCP_204_TX_BUNDLE_MIN_SIZE));
    return r && packet_holds(packet, r, record_size<Tx>(naddr(r), nchan(r))) ? r : nullptr;
}

zrcp_id_t zrcp_204_tx_bundle_id(const zrcp_204_tx_bundle_t *r)
{
    return r ? kvo_load_be16(r->_id) : 0;
}
uint16_t zrcp_204_tx_bundle_flags(const zrcp_204_tx_bundle_t *r)
{
    return r ? kvo_load_be16(r->_flags) : 0;
}
void zrcp_204_tx_bundle_set_flags(zrcp_204_tx_bundle_t *r, uint16_t flags)
{
    if (r)
        kvo_store_be16(r->_flags, flags);
}
uint16_t zrcp_204_tx_bundle_naddr(const zrcp_204_tx_bundle_t *r)
{
    return r ? naddr(r) : 0;
}
uint16_t zrcp_204_tx_bundle_nchan(const zrcp_204_tx_bundle_t *r)
{
    return r ? nchan(r) : 0;
}

zrcp_id_t zrcp_204_tx_bundle_channel(const zrcp_204_tx_bundle_t *r, const zgcp_packet_t *packet, unsigned i)
{
    if (!r || i >= nchan(r))
        return 0;
    // Channel slots follow the address slots: with 2 addresses, channel 1 is in slot 3.
    const uint8_t *p = rec(r) + slot_at<Tx>(size_t{naddr(r)} + i);
    return packet_holds(packet, p, 2) ? kvo_load_be16(p) : 0;
}

bool zrcp_204_tx_bundle_set_channel(zrcp_204_tx_bundle_t *r, unsigned i, zrcp_id_t chan_id)
{
    // There is no packet argument to check against, so only the record's own count bounds the
    // write. The record must therefore be complete in the buffer, as the alloc function returns
    // it.
    if (!r || i >= nchan(r))
        return false;
    kvo_store_be16(rec(r) + slot_at<Tx>(size_t{naddr(r)} + i), chan_id);
    return true;
}

const zrcp_sockaddr_t *zrcp_204_tx_bundle_addr(const zrcp_204_tx_bundle_t *r, const zgcp_packet_t *packet,
                                               unsigned i)
{
    if (!r || !packet || i >= naddr(r))
        return nullptr;
    // The slot holds an offset, not the address itself. The end of the entry list is passed as the
    // lower limit for where the address may lie.
    return zrcp_sockaddr_resolve(packet, slot_of(r, packet, i), entries_end(packet));
}

bool zrcp_204_tx_bundle_set_addr(zrcp_204_tx_bundle_t *r, zgcp_packet_buf_t *buf, unsigned i,
                                 const zrcp_sockaddr_t *addr)
{
    if (!r || !buf || i >= naddr(r))
        return false;
    return set_sockaddr_slot(buf, rec(r) + slot_at<Tx>(i), addr);
}

const zrcp_tx_bundle_status_t *zrcp_tx_bundle_status(const zrcp_204_tx_bundle_t *r,
                                                     const zgcp_packet_t *packet)
{
    // Packets below the gate version are treated as having no status, and their slot is not even
    // read.
    if (!r || !packet || zgcp_pkt_version(packet) < ZRCP_VERSION_GATE_TXFLOW_STATUS)
        return nullptr;
    // The segment's declared words must be inside the packet: fields are read up to its _size.
    return reinterpret_cast<const zrcp_tx_bundle_status_t *>(zgcp_extensible_data_resolve(
        packet, slot_of(r, packet, status_slot(r)), entries_end(packet), ZGCP_OFFSET_ALIGN_DWORD, 2));
}

uint16_t zrcp_tx_bundle_status_active(const zrcp_tx_bundle_status_t *s)
{
    return has(s, kActive) ? kvo_load_be16(s->_active) : 0;
}
uint16_t zrcp_tx_bundle_status_fpp(const zrcp_tx_bundle_status_t *s)
{
    return has(s, kFpp) ? kvo_load_be16(s->_fpp) : 0;
}
uint32_t zrcp_tx_bundle_status_latency_ns(const zrcp_tx_bundle_status_t *s)
{
    // The latency spans words 6 and 7, so the test is on the low half: a _size of 7 yields 0, a
    // _size of 8 yields the value.
    return has(s, kLatencyLo) ? kvo_load_be32(s->_latency_ns) : 0;
}
zrcp_flow_class_t zrcp_tx_bundle_status_flow_class(const zrcp_tx_bundle_status_t *s)
{
    // An absent class is reported as the undefined class, so callers need not tell a short segment
    // from an undefined flow.
    return has(s, kFlowClass) ? kvo_load_be16(s->_flow_class.flow_class)
                              : zrcp_flow_class_t{ZRCP_FLOW_CLASS_UNDEF};
}
const char *zrcp_tx_bundle_status_dest_router(const zrcp_tx_bundle_status_t *s, const zgcp_packet_t *packet)
{
    // The null test has to be here, because the field's address is formed from s before
    // status_string can check anything.
    return s ? status_string(s, packet, kDestRouter, s->_dest_router) : nullptr;
}
const char *zrcp_tx_bundle_status_dest_bundle(const zrcp_tx_bundle_status_t *s, const zgcp_packet_t *packet)
{
    return s ? status_string(s, packet, kDestBundle, s->_dest_bundle) : nullptr;
}
const char *zrcp_tx_bundle_status_flow_label(const zrcp_tx_bundle_status_t *s, const zgcp_packet_t *packet)
{
    return s ? status_string(s, packet, kFlowLabel, s->_flow_label) : nullptr;
}

// Fails unless the segment reaches the info offset and its class is AES67. Since word 9 lies
// behind word 8, the one length test covers the class too, and the class decides whether the
// offset may be read as AES67 information.
bool zrcp_tx_bundle_status_aes67(const zrcp_tx_bundle_status_t *s, const zgcp_packet_t *packet,
                                 zrcp_util_aes67_flow_info_t *info)
{
    // The info offset is word 9: a 9-word segment ends before it.
    if (!info || !has(s, kFlowInfo) || kvo_load_be16(s->_flow_class.flow_class) != ZRCP_FLOW_CLASS_AES67)
        return false;
    return zrcp_aes67_flow_info_read(packet, zgcp_raw_offset_load(s->_flow_class.info), info);
}

bool zrcp_tx_bundle_set_status(zrcp_204_tx_bundle_t *r, zgcp_packet_buf_t *buf, uint16_t is_active_bitmap)
{
    // The setters share this first step: whichever runs first brings the segment into being, and
    // later ones fill in the same segment.
    zrcp_tx_bundle_status_t *s = status_for_write(r, buf);
    if (!s)
        return false;
    kvo_store_be16(s->_active, is_active_bitmap);
    return true;
}

bool zrcp_tx_bundle_set_fpp(zrcp_204_tx_bundle_t *r, zgcp_packet_buf_t *buf, uint16_t fpp)
{
    zrcp_tx_bundle_status_t *s = status_for_write(r, buf);
    if (!s)
        return false;
    kvo_store_be16(s->_fpp, fpp);
    return true;
}

bool zrcp_tx_bundle_set_latency(zrcp_204_tx_bundle_t *r, zgcp_packet_buf_t *buf, uint32_t latency_ns)
{
    zrcp_tx_bundle_status_t *s = status_for_write(r, buf);
    if (!s)
        return false;
    kvo_store_be32(s->_latency_ns, latency_ns);
    return true;
}

bool zrcp_tx_bundle_set_flow_label(zrcp_204_tx_bundle_t *r, zgcp_packet_buf_t *buf, const char *label)
{
    zrcp_tx_bundle_status_t *s = status_for_write(r, buf);
    if (!s)
        return false;
    // A null or empty label removes the label by zeroing its offset; no text is stored.
    if (!label || !*label) {
        zgcp_raw_offset_store(s->_flow_label, 0);
        return true;
    }
    // The field changes only after the text is in the buffer, so a failed store leaves an earlier
    // label in place.
    const zgcp_raw_offset_t off = zgcp_store_string(buf, label);
    if (!off)
        return false;
    zgcp_raw_offset_store(s->_flow_label, off);
    return true;
}

bool zrcp_tx_bundle_set_dest(zrcp_204_tx_bundle_t *r, zgcp_packet_buf_t *buf, const char *router_name,
                             const char *bundle_name)
{
    if (!r || !buf)
        return false;
    // Remember the slot and whether it was in use before status_for_write can fill it; the failure
    // path below depends on both.
    uint8_t *slot = rec(r) + slot_at<Tx>(status_slot(r));
    const bool had_segment = zgcp_raw_offset_load(slot) != 0;
    // Two checkpoints for two depths of undo: this one lies before a possible new segment,
    // before_names lies behind it and covers only the strings.
    const Checkpoint before_call(buf);
    zrcp_tx_bundle_status_t *s = status_for_write(r, buf);
    if (!s)
        return false;
    const Checkpoint before_names(buf);
    const zgcp_raw_offset_t router = router_name ? zgcp_store_string(buf, router_name) : 0;
    // Once the router name has failed, the bundle name is not tried. A null router name does not
    // hold it back.
    const zgcp_raw_offset_t bundle =
        bundle_name && (router || !router_name) ? zgcp_store_string(buf, bundle_name) : 0;
    // Offset 0 means both "not given" and "did not fit", so each result is compared with its
    // argument to tell the two apart.
    if ((router_name && !router) || (bundle_name && !bundle)) {
        if (had_segment) {
            // A segment that was there before stays with its other fields, but both destination
            // names are cleared, including names set by an earlier call.
            before_names.restore();
            zgcp_raw_offset_store(s->_dest_router, 0);
            zgcp_raw_offset_store(s->_dest_bundle, 0);
        } else {
            // The segment came with this call: the packet goes back to what it was.
            before_call.restore();
            // The slot is part of the bundle record, which is older than the checkpoint, so it is
            // zeroed by hand; otherwise it would still point at the dropped segment.
            zgcp_raw_offset_store(slot, 0);
        }
        return false;
    }
    // Both offsets are written together: a null name stores 0 and so clears the earlier one.
    zgcp_raw_offset_store(s->_dest_router, router);
    zgcp_raw_offset_store(s->_dest_bundle, bundle);
    return true;
}

bool zrcp_tx_bundle_set_flow_class(zrcp_204_tx_bundle_t *r, zgcp_packet_buf_t *buf,
                                   zrcp_flow_class_t flow_class)
{
    zrcp_tx_bundle_status_t *s = status_for_write(r, buf);
    if (!s)
        return false;
    kvo_store_be16(s->_flow_class.flow_class, flow_class);
    // Information stored for the former class must not be read under the new one.
    zgcp_raw_offset_store(s->_flow_class.info, 0);
    return true;
}

bool zrcp_tx_bundle_set_flow_class_aes67(zrcp_204_tx_bundle_t *r, zgcp_packet_buf_t *buf,
                                         const zrcp_util_aes67_flow_info_t *info)
{
    zrcp_tx_bundle_status_t *s = status_for_write(r, buf);
    if (!s)
        return false;
    // The class is set before the information is tried and stays AES67 even if that fails; a null
    // info sets the class alone.
    kvo_store_be16(s->_flow_class.flow_class, ZRCP_FLOW_CLASS_AES67);
    if (!info) {
        zgcp_raw_offset_store(s->_flow_class.info, 0);
        return true;
    }
    // The offset goes in with its current value and comes back as the position of the written
    // information.
    zgcp_raw_offset_t off = zgcp_raw_offset_load(s->_flow_class.info);
    const Checkpoint cp(buf);
    const bool ok = zrcp_aes67_flow_info_write(buf, &off, info) != nullptr;
    if (!ok)
        cp.restore();
    // On failure the field must not keep an offset into the part just rolled back. With 0, the
    // reader reports no flow information.
    zgcp_raw_offset_store(s->_flow_class.info, ok ? off : 0);
    return ok;
}

} // extern "C"
