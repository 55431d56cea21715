// The rx flow list of a device: records described by the device's rx flow answers (2.0.4 and
// 2.8.0 bundle records, media flow records, templates), the reference-counted handles the
// application reads them through, flow deletion and SDP synthesis for AES67 flows.
#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <new>

#include "kvo_byteorder.h"
#include "zgcp_body.h"
#include "zr_rx.h"
#include "zrcp_media_flow.h"
#include "zrcp_media_format.h"

namespace {

// The bits set_flags puts into manual_flags for a flow whose wire flags lack the AUTO bit.
// finish() tests the same mask to decide whether the receive channels have to be reported as
// changed.
constexpr zrm_rxflow_field_flags_t kManualFields = 0xF00;

// The texts are picked by the ACT_ values below, so this table and the template table must keep
// the order of that enum and hold an entry for each of its values.
const char *const kActionsFlow[] = {"AddRxFlow: Allocating Memory For Flows",
                                    "AddRxFlow: Allocating Memory For Flow", "AddRxFlow: NumSlots > MaxSlots",
                                    "AddRxFlow: NumInterfaces > MaxInterfaces"};
const char *const kActionsTemplate[] = {
    "AddRxTemplate: Allocating Memory for flows", "AddRxTemplate: Allocating Memory for flow",
    "AddRxTemplate: NumSlots > MaxSlots", "AddRxTemplate: NumInterfaces > MaxInterfaces"};
enum {
    ACT_FLOWS,
    ACT_FLOW,
    ACT_SLOTS,
    ACT_INTERFACES
};

// Puts the device into the internal error state and hands the error back unchanged, so a caller
// can record the failure and return it, or pass it on to finish(), in one expression.
kvo_error_t fail_device(zr_rxflows_t *l, kvo_error_t err, const char *action)
{
    zr_device_set_state(l->device, ZR_DEVICE_STATE_INTERNAL_ERROR, ZR_ERR_CAPABILITIES_CHANGED, action);
    return err;
}

// Gives 0 while the device has no model. grow() raises that to one record, while error_index()
// then rejects every flow id.
uint16_t flow_limit(const zr_device_t *dev)
{
    return dev && dev->model ? dev->model->limits.all.rx.num_flows : 0;
}

uint16_t interface_limit(const zr_device_t *dev)
{
    return dev && dev->model ? zrm_device_num_interfaces(dev->model) : 0;
}

// A channel count given for the media type wins over the device total. The device's num_rx stands
// in when the capabilities are missing or give 0 channels.
uint16_t channels_of(const zr_device_t *dev, tarvo_media_type_t media)
{
    if (!dev || !dev->model)
        return 0;
    const zrm_settings_t *s = zrm_device_media_capabilities(dev->model, media);
    if (s && s->rx.num_channels)
        return s->rx.num_channels;
    return dev->num_rx;
}

// The slot capacity for new records of this media type. The capabilities of the model come first,
// and the max_slots given to zr_rxflows_new is the fallback when they name no limit.
uint16_t slots_of(const zr_rxflows_t *l, tarvo_media_type_t media)
{
    if (l->device && l->device->model) {
        const zrm_settings_t *s = zrm_device_media_capabilities(l->device->model, media);
        if (s && s->rx.max_flow_slots)
            return s->rx.max_flow_slots;
    }
    return l->max_slots;
}

// The alloced flag makes this harmless on a record without buffers, which lets zr_rxflows_clear
// call it on every record of the array, counted or not.
void free_buffers(zr_rxflow_data_t *r)
{
    if (r->alloced) {
        zrm_rxflow_buffers_delete(&r->flow.buffers);
        r->alloced = false;
    }
}

// Grows the pointer array by one block of fresh records; the old records never move.
kvo_error_t grow(zr_rxflows_t *l, const char *const *actions)
{
    // At least one record is allowed even without a model. The capacity starts at 4 and doubles up
    // to the limit: with a limit of 6 it goes from 0 to 4 to 6, and the next call fails with
    // KVO_ERR_NOBUFS.
    const size_t limit = std::max<size_t>(flow_limit(l->device), 1);
    const size_t old = l->max_flows;
    size_t next = old < 2 ? 4 : old * 2;
    next = std::min(next, limit);
    if (next <= old)
        return fail_device(l, KVO_ERR_NOBUFS, actions[ACT_FLOWS]);
    // Both allocations are made before the list is touched, so a failure of either one frees the
    // other and leaves the old array in use.
    auto **array = new (std::nothrow) zr_rxflow_data_t *[next]();
    auto *block = new (std::nothrow) zr_rxflow_data_t[next - old]();
    if (!array || !block) {
        delete[] array;
        delete[] block;
        return fail_device(l, KVO_ERR_NOMEMORY, actions[ACT_FLOWS]);
    }
    std::copy(l->flows, l->flows + old, array);
    // The first record of a block carries the length of the block. zr_rxflows_clear reads it to
    // find the next block and to delete each block through its head.
    block[0].num_alloc_elems = next - old;
    for (size_t i = old; i < next; ++i)
        array[i] = &block[i - old];
    // Only the array of pointers is replaced. The records stay where they are, so handles and
    // record pointers given out earlier remain valid.
    delete[] l->flows;
    l->flows = array;
    l->max_flows = static_cast<uint16_t>(next);
    return KVO_SUCCESS;
}

// ---- lookups by identity and media runs ----

bool has_id(const zr_rxflow_data_t *r, tarvo_id_t id)
{
    return r->flow.flow.r.identity.id == id;
}

bool has_media_id(const zr_rxflow_data_t *r, tarvo_media_type_t media, tarvo_id_t media_id)
{
    return r->flow.flow.r.identity.media_id == media_id && r->flow.flow.r.identity.media_type == media;
}

// The media type goes above the low 16 bits and the id is mixed in below, so equal ids of
// different media types give different hashes. Media value 1 with id 5 gives 0x10005.
uint32_t media_hash(tarvo_media_type_t media, tarvo_id_t media_id)
{
    return static_cast<uint32_t>(media) << 16 ^ media_id;
}

// The table entry of a key: the one naming its record, or the empty one where it would go. The
// tables are kept at most half full, so a probe ends.
template <class Same>
uint16_t &entry_for(std::vector<uint16_t> &table, zr_rxflow_data_t *const *flows, uint32_t hash, Same same)
{
    // The mask works as a modulo only for a power of two, and the table must not be empty. sync()
    // allocates sizes of 16, 32 and so on, and callers check for an empty table first.
    const size_t mask = table.size() - 1;
    uint32_t h = hash * 0x9E3779B1u;
    // The slot is taken from the low bits, so the high bits of the product are folded down to let
    // them count as well.
    h ^= h >> 16;
    for (size_t s = h & mask;; s = (s + 1) & mask) {
        // An entry holds the record index plus one, which leaves 0 free to mean empty. The
        // reference lets sync() store into the empty entry that a search for a new key ends at.
        uint16_t &v = table[s];
        if (v == 0 || same(flows[v - 1]))
            return v;
    }
}

// The table must be non-empty and in step with the records, which callers get from sync(). The
// comparison reads the ids in the records themselves, so a record whose id changed sits under its
// old hash until the tables are refilled.
uint16_t &id_entry(const zr_rxflows_t *l, tarvo_id_t id)
{
    return entry_for(l->lookup.by_id, l->flows, id,
                     [id](const zr_rxflow_data_t *r) { return has_id(r, id); });
}

uint16_t &media_entry(const zr_rxflows_t *l, tarvo_media_type_t media, tarvo_id_t media_id)
{
    return entry_for(l->lookup.by_media, l->flows, media_hash(media, media_id),
                     [=](const zr_rxflow_data_t *r) { return has_media_id(r, media, media_id); });
}

// Brings the lookups up to the records the list counts: the ones appended since are added (the
// first record of a key keeps it), after a change of identity all of them again.
void sync(const zr_rxflows_t *l)
{
    // The lookup is a cache that can be written through a const list, which is why plain queries
    // may bring it up to date.
    zr_rxflow_lookup &x = l->lookup;
    const uint16_t n = l->num_flows;
    // An indexed count above n means that records were dropped. Their entries would point past the
    // counted records, so everything is emptied before any entry is followed.
    if (x.stale || x.indexed > n) {
        std::fill(x.by_id.begin(), x.by_id.end(), uint16_t{0});
        std::fill(x.by_media.begin(), x.by_media.end(), uint16_t{0});
        std::fill(std::begin(x.run_len), std::end(x.run_len), uint16_t{0});
        x.indexed = 0;
        x.stale = false;
    }
    if (x.indexed == n)
        return;
    for (uint16_t i = x.indexed; i < n; ++i) {
        const auto m = static_cast<unsigned>(l->flows[i]->flow.flow.r.identity.media_type);
        // Types outside the run arrays are left out here. media_run() finds them by walking the
        // list instead.
        if (m >= TARVO_MEDIA_TYPE_COUNT)
            continue;
        // Only the first run of a type is tracked. For the types A A B A, the run of A starts at 0
        // with length 2; the record at index 3 does not extend it because 0 + 2 is not 3.
        if (x.run_len[m] == 0) {
            x.run_first[m] = i;
            x.run_len[m] = 1;
        } else if (x.run_first[m] + x.run_len[m] == i) {
            ++x.run_len[m];
        }
    }
    uint16_t from = x.indexed;
    // Twice the record count, rounded up to a power of two, keeps the tables at most half full: 8
    // records need 16 entries and 9 records need 32.
    const size_t want = std::max<size_t>(16, std::bit_ceil(2 * size_t{n}));
    if (x.by_id.size() < want) {
        try {
            x.by_id.assign(want, 0);
            x.by_media.assign(want, 0);
            // Resized tables start out empty, so every record has to be entered again and not just
            // the appended ones.
            from = 0;
        } catch (const std::bad_alloc &) {
            // Both tables are dropped together even if only the second allocation failed. Empty
            // tables send the find functions to their linear search, and a later sync with more
            // records tries the allocation again.
            x.by_id.clear();
            x.by_media.clear();
        }
    }
    for (uint16_t i = from; i < n && !x.by_id.empty(); ++i) {
        const zrm_resource_identity_t &ident = l->flows[i]->flow.flow.r.identity;
        // An entry that is already taken belongs to an earlier record with the same key and is
        // left alone, so the lookup gives the same record as the linear search.
        if (uint16_t &v = id_entry(l, ident.id); v == 0)
            v = static_cast<uint16_t>(i + 1);
        if (uint16_t &v = media_entry(l, ident.media_type, ident.media_id); v == 0)
            v = static_cast<uint16_t>(i + 1);
    }
    x.indexed = n;
}

// The first record with this global id, or none.
zr_rxflow_data_t *find_id(const zr_rxflows_t *l, tarvo_id_t id)
{
    // The tables have to catch up before they are read, because appending a record or changing its
    // id does not update them at that moment.
    sync(l);
    if (!l->lookup.by_id.empty()) {
        const uint16_t v = id_entry(l, id);
        return v ? l->flows[v - 1] : nullptr;
    }
    // Reached when the tables hold nothing, either because no record was indexed yet or because
    // there was no memory for them.
    for (uint16_t i = 0; i < l->num_flows; ++i) {
        if (has_id(l->flows[i], id))
            return l->flows[i];
    }
    return nullptr;
}

// The first record of this media type with this per-media id, or none.
zr_rxflow_data_t *find_media(const zr_rxflows_t *l, tarvo_id_t media_id, tarvo_media_type_t media)
{
    sync(l);
    if (!l->lookup.by_media.empty()) {
        const uint16_t v = media_entry(l, media, media_id);
        return v ? l->flows[v - 1] : nullptr;
    }
    for (uint16_t i = 0; i < l->num_flows; ++i) {
        if (has_media_id(l->flows[i], media, media_id))
            return l->flows[i];
    }
    return nullptr;
}

// A stretch of the flows array. A len of 0 means there is no such record, and first has no meaning
// then, since sync() resets the lengths but not the starts.
struct MediaRun {
    uint16_t first, len;
};

// The first run of consecutive records of a media type (of every record for ALL).
MediaRun media_run(const zr_rxflows_t *l, tarvo_media_type_t media)
{
    if (media == TARVO_MEDIA__ALL)
        return MediaRun{0, l->num_flows};
    const auto m = static_cast<unsigned>(media);
    if (m < TARVO_MEDIA_TYPE_COUNT) {
        sync(l);
        return MediaRun{l->lookup.run_first[m], l->lookup.run_len[m]};
    }
    // A type outside the lookup arrays is searched directly: skip to its first record, then count
    // until the type changes.
    uint16_t i = 0;
    while (i < l->num_flows && l->flows[i]->flow.flow.r.identity.media_type != media)
        ++i;
    uint16_t n = 0;
    while (i + n < l->num_flows && l->flows[i + n]->flow.flow.r.identity.media_type == media)
        ++n;
    return MediaRun{i, n};
}

// The record with the same identity, or a fresh one at the end of the list (not yet counted).
kvo_error_t find_or_make(zr_rxflows_t *l, tarvo_id_t id, tarvo_id_t media_id, tarvo_media_type_t media,
                         bool by_media, const char *const *actions, zr_rxflow_data_t **out, bool *fresh)
{
    // Marked before anything else because both outcomes lead to new slot contents, and the channel
    // index must be rebuilt before its next use.
    l->channel_flow_dirty = true;
    if (zr_rxflow_data_t *same = by_media ? find_media(l, media_id, media) : find_id(l, id)) {
        *out = same;
        // The caller is about to rewrite the slots, so the cached member listing of the record
        // would be out of date.
        same->slot_listing.clear();
        *fresh = false;
        return KVO_SUCCESS;
    }
    // The new record is the one right behind the counted ones. It joins the list when finish()
    // raises num_flows, so until then lookups and counts do not see it.
    if (l->num_flows == l->max_flows) {
        if (kvo_error_t err = grow(l, actions))
            return err;
    }
    zr_rxflow_data_t *r = l->flows[l->num_flows];
    r->data.handle = nullptr;
    r->device = l->device;
    r->slot_listing.clear();
    // Records behind the counted ones must own no buffers, as finish() frees them after a failed
    // read. Resetting the flow while it still had some would lose them.
    if (r->alloced)
        return fail_device(l, KVO_ERR_ALREADY, actions[ACT_FLOW]);
    zrm_rxflow_t &f = r->flow.flow;
    // The block length in a head record must survive the reuse of the record, because
    // zr_rxflows_clear walks the blocks by it.
    const size_t keep = r->num_alloc_elems;
    f = zrm_rxflow_t{};
    r->num_alloc_elems = keep;
    f.r.identity.id = id;
    f.r.identity.media_id = media_id;
    f.r.identity.media_type = media;
    // The media type is stored in the format head as well as in the identity. read_slices() takes
    // it from there when it decides whether a flow is AES67 audio.
    f.format.head.media_type = media;
    const uint16_t slots = slots_of(l, media);
    const uint16_t channels = channels_of(l->device, media);
    // These capacities bound the later reads: slot and interface counts from the device are
    // compared with them before they are stored. Without any channels no slots are requested.
    kvo_error_t err = zrm_rxflow_buffers_alloc(&f, &r->flow.buffers, channels ? slots : 0,
                                               interface_limit(l->device), channels);
    if (err)
        return fail_device(l, err, actions[ACT_FLOW]);
    // Set only after the allocation succeeded, so a failed one leaves a record that can be tried
    // again for the next answer.
    r->alloced = true;
    *out = r;
    *fresh = true;
    return KVO_SUCCESS;
}

// A record that was made for this answer and did not read is given back whole.
kvo_error_t finish(zr_rxflows_t *l, zr_rxflow_data_t *r, bool fresh, kvo_error_t err)
{
    if (fresh) {
        if (err)
            free_buffers(r);
        else
            l->num_flows++;
    }
    // Reads manual_flags, so the flags of the record must be in place before this call. Flows with
    // manual fields announce a change of the receive channels.
    if (!err && (r->flow.flow.manual_flags & kManualFields))
        zr_device_fire_changes(l->device, ZR_DEVICE_CHANGE_FLAG_RXCHANNELS);
    return err;
}

// Rebuilds both flag words from the wire flags. The AUTO bit works in reverse: when it is absent,
// all bits of kManualFields are set, and when it is present, none are.
void set_flags(zrm_rxflow_t &f, uint32_t wire)
{
    f.config_flags = 0;
    if (wire & ZRCP_RX_BUNDLE_FLAG_SAVE)
        f.config_flags |= ZRM_RXFLOW_CONFIG_FLAG_PERSIST;
    if (wire & ZRCP_RX_BUNDLE_FLAG_SUBSCRIPTION)
        f.config_flags |= ZRM_RXFLOW_CONFIG_FLAG_FLOWSUB;
    f.manual_flags = (wire & ZRCP_RX_BUNDLE_FLAG_AUTO) ? 0 : kManualFields;
}

// Stores the address of interface i. A missing entry, another address family or an entry that is
// too short gives a null address, so an address from an earlier answer does not linger. An index
// without a buffer is ignored.
void set_address(zrm_rxflow_t &f, uint16_t i, const zrcp_sockaddr_t *a)
{
    if (!f.interfaces || i >= f.max_interfaces || !f.interfaces[i])
        return;
    kvo_sockaddr_t &out = f.interfaces[i]->address;
    const zrcp_sockaddr_inaddr_t host = a ? zrcp_sockaddr_inaddr_raw(a) : 0xffffffffu;
    // The host part is passed on as it came from the wire, while the port is converted to host
    // order.
    if (a && a->_family == 2 && a->_size >= 8)
        kvo_sockaddr_init_inet(&out, host, ntohs(zrcp_sockaddr_port_raw(a)));
    else
        kvo_sockaddr_init_null(&out);
}

// Bit i of the mask belongs to interface i, so with two interfaces the value 2 marks the first as
// NONE and the second as ACTIVE. num_interfaces has to be set before the call, since it bounds the
// loop.
void set_interface_status(zrm_rxflow_t &f, uint32_t receiving)
{
    for (uint16_t i = 0; f.interfaces && i < f.num_interfaces && i < f.max_interfaces; ++i)
        f.interfaces[i]->status =
            (receiving & (1u << i)) ? ZRM_INTERFACE_STATUS_ACTIVE : ZRM_INTERFACE_STATUS_NONE;
}

// Every channel a 2.8.0 slice chain maps goes to its slot; an odd slice count is malformed. The
// chain walker stops at a slice that does not lie behind the previous one.
kvo_error_t read_slices(zr_device_t *dev, zrm_rxflow_t &f, const zrcp_280_rx_channel_map_t *slice,
                        const zgcp_packet_t *p)
{
    // A known record still holds the channels of its last answer, and the slices only add, so the
    // sets are emptied first.
    for (uint16_t s = 0; s < f.rxchannels.num_slots; ++s)
        zrm_idset_clear(&f.rxchannels.slots[s]->channel_ids);
    // Callers must have mapped the flow class by now. For AES67 audio each channel is also told
    // which slot feeds it.
    const bool aes67 = f.format.head.media_type == TARVO_MEDIA__AUDIO &&
                       zrm_rxflow_get_flow_class(&f) == TARVO_FLOW_CLASS__AES67_IP;
    for (; slice; slice = zrcp_280_rx_next_channel_map(slice, p)) {
        const zrcp_id_t start = zrcp_280_rx_channel_map_start_id(slice);
        const uint16_t n = zrcp_280_rx_channel_map_nchan(slice);
        // A slice with neither a start id nor channels ends the chain.
        if (start == 0 && n == 0)
            break;
        if (n & 1)
            return KVO_ERR_INVALIDDATA;
        for (unsigned k = 0; k < n; ++k) {
            // Entry k names the slot of channel start + k, counted from 1, and 0 means unmapped. A
            // start of 5 with the entries 1, 2, 0, 1 puts channels 5 and 8 into slots[0] and
            // channel 6 into slots[1], and leaves channel 7 out.
            const uint8_t b = zrcp_280_rx_channel_map_slot(slice, k);
            // The sum is made in 32 bits so that it cannot wrap: start 65535 with k = 1 gives
            // 65536, which the range check below drops, where a 16-bit sum would give channel 0.
            const uint32_t chan = uint32_t{start} + k;
            if (b == 0 || b > f.rxchannels.num_slots || chan > UINT16_MAX)
                continue;
            zrm_idset_add(&f.rxchannels.slots[b - 1]->channel_ids, static_cast<uint16_t>(chan));
            if (aes67)
                zr_rxchannel_set_flow_slot_id(
                    zr_device__rxchannel_with_id(dev, static_cast<tarvo_id_t>(chan)), b);
        }
    }
    return KVO_SUCCESS;
}

void clear_aes67(zrm_rxflow_t &f)
{
    zrm_rxflow_set_media_clock_offset(&f, 0);
    zrm_rxflow_set_rtp_sdp_session_id(&f, 0);
    zrm_rxflow_set_rtp_sdp_session_version(&f, 0);
    zrm_rxflow_set_rtp_transmitter_addr(&f, 0);
}

// Gives the record behind a handle, or null when the handle is null, of another type or detached
// by zr_rxflows_clear. The cast relies on `data` being the first member of the record, because
// handle_for passes the address of that member.
zr_rxflow_data_t *record_of(const zr_handle_t *h)
{
    if (!h || h->type != ZR_HANDLE_TYPE_RXFLOW || !h->data)
        return nullptr;
    return reinterpret_cast<zr_rxflow_data_t *>(h->data);
}

// Finds or makes the application's handle for a record. The output is written only on success;
// when the handle table gives none, the result is ZR_ERR_NO_MORE_HANDLES.
kvo_error_t handle_for(const zr_rxflows_t *l, zr_rxflow_data_t *r, zr_rxflow_t **out)
{
    zr_handle_t *h = zr_handles_get_handle(l->handles, &r->data, ZR_HANDLE_TYPE_RXFLOW);
    if (!h)
        return ZR_ERR_NO_MORE_HANDLES;
    *out = h;
    return KVO_SUCCESS;
}

// Builds the channel index in one pass over every slot's bitmap.
void index_channels(const zr_rxflows_t *l)
{
    // One entry for each channel id from 0 to num_rx, where entry 0 stays unused. The array is
    // allocated again only when the channel count of the device changed.
    const size_t len = (l->device ? size_t{l->device->num_rx} : size_t{0}) + 1;
    if (len != l->channel_flow_len) {
        delete[] l->channel_flow;
        l->channel_flow = new (std::nothrow) uint16_t[len];
        l->channel_flow_len = l->channel_flow ? len : 0;
    }
    // Without memory the dirty mark stays set, so the next lookup tries again. Until then no flow
    // is found for any channel.
    if (!l->channel_flow)
        return;
    std::fill(l->channel_flow, l->channel_flow + len, uint16_t{0});
    for (uint16_t i = 0; i < l->num_flows; ++i) {
        const zrm_rxflow_t &f = l->flows[i]->flow.flow;
        for (uint16_t s = 0; s < f.rxchannels.num_slots; ++s) {
            const zrm_idset_t &ids = f.rxchannels.slots[s]->channel_ids;
            for (size_t b = 0; ids.bytes && b < ids.num_bytes; ++b) {
                // Shifting ends the loop as soon as no higher bit is left in the byte, so empty
                // bytes cost a single test.
                for (unsigned bit = 0; ids.bytes[b] >> bit; ++bit) {
                    // Ids start at 1: bit 2 of byte 1 is channel 1 * 8 + 2 + 1 = 11. The first
                    // flow that holds a channel keeps the entry, and ids beyond the device's
                    // channels are skipped.
                    const size_t id = b * 8 + bit + 1;
                    if (((ids.bytes[b] >> bit) & 1) && id < len && !l->channel_flow[id])
                        l->channel_flow[id] = static_cast<uint16_t>(i + 1);
                }
            }
        }
    }
    l->channel_flow_dirty = false;
}

// The flow that receives a channel, or null. The index is rebuilt here on demand, so a series of
// added flows costs one rebuild at the next query. Entries are the flow index plus one, with 0 for
// none.
zr_rxflow_data_t *first_flow_with(const zr_rxflows_t *l, tarvo_id_t id)
{
    if (!l || id == 0)
        return nullptr;
    if (l->channel_flow_dirty || !l->channel_flow)
        index_channels(l);
    if (!l->channel_flow || id >= l->channel_flow_len || !l->channel_flow[id])
        return nullptr;
    return l->flows[l->channel_flow[id] - 1];
}

// Member `index` of a slot's channel set, through the record's slot listing (built here when
// missing; without memory for it, the set is walked from its start).
uint16_t slot_channel_id(const zr_rxflow_data_t &r, uint16_t slot, uint16_t index)
{
    // The caller must have checked slot against num_slots, since the offsets are read without a
    // further test. An index past the end of the slot gives 0, which is not a valid channel id.
    const zrm_rxflow_t &f = r.flow.flow;
    std::vector<uint32_t> &listing = r.slot_listing;
    if (listing.empty()) {
        try {
            size_t members = 0;
            for (uint16_t s = 0; s < f.rxchannels.num_slots; ++s)
                members += f.rxchannels.slots[s]->channel_ids.num_ids;
            // The listing starts with num_slots + 1 offsets, followed by the members of all slots.
            // Two slots holding {3, 7} and {4} give 3, 5, 6, 3, 7, 4. The extra offset marks the
            // end of the last slot.
            listing.reserve(f.rxchannels.num_slots + 1u + members);
            size_t start = f.rxchannels.num_slots + 1u;
            for (uint16_t s = 0; s <= f.rxchannels.num_slots; ++s) {
                listing.push_back(static_cast<uint32_t>(start));
                if (s < f.rxchannels.num_slots)
                    start += f.rxchannels.slots[s]->channel_ids.num_ids;
            }
            for (uint16_t s = 0; s < f.rxchannels.num_slots; ++s) {
                const zrm_idset_t *ids = &f.rxchannels.slots[s]->channel_ids;
                for (uint16_t id = zrm_idset_get_next_in_set(ids, 0); id;
                     id = zrm_idset_get_next_in_set(ids, id))
                    listing.push_back(id);
            }
        } catch (const std::bad_alloc &) {
            // An empty listing counts as not built, so the next call tries again instead of
            // reading a partial one.
            listing.clear();
            return zrm_idset_get_nth_element(&f.rxchannels.slots[slot]->channel_ids, index);
        }
    }
    const size_t at = size_t{listing[slot]} + index;
    // With the example above, slot 1 and index 0 read position 5, which is below 6 and gives 4.
    // Slot 0 and index 2 also reach position 5, but that slot ends there, so the result is 0. The
    // size test covers a set that yields fewer members than it counts.
    return at < listing[slot + 1u] && at < listing.size() ? static_cast<uint16_t>(listing[at]) : 0;
}

// Media values 0 and 2 are kept out of counting and access by index: the count is then 0 and the
// indexed getter refuses the call.
bool media_counts(tarvo_media_type_t m)
{
    return m != 0 && m != 2;
}

} // namespace

// Translates the wire class, stores the result in the flow and returns it. An undefined wire class
// counts as the TARVO_IP class. AES67 needs its info block; without one, as with an unknown class,
// the result is UNDEF and the AES67 fields are zeroed.
tarvo_flow_class_t zr_rxflow__map_class(zrm_rxflow_t *f, zrcp_flow_class_t wire,
                                        const zrcp_util_aes67_flow_info_t *info)
{
    tarvo_flow_class_t cls = TARVO_FLOW_CLASS__UNDEF;
    switch (wire) {
    case ZRCP_FLOW_CLASS_UNDEF:
    case ZRCP_FLOW_CLASS_TARVO_QTP:
        cls = TARVO_FLOW_CLASS__TARVO_IP;
        break;
    case ZRCP_FLOW_CLASS_AES67:
        if (info) {
            cls = TARVO_FLOW_CLASS__AES67_IP;
            zrm_rxflow_set_media_clock_offset(f, info->media_clock_offset);
            zrm_rxflow_set_rtp_sdp_session_id(f, info->sdp_session_id);
            zrm_rxflow_set_rtp_sdp_session_version(f, info->sdp_session_version);
            zrm_rxflow_set_rtp_transmitter_addr(f, info->sap_origin_addr_v4.addr);
        } else {
            clear_aes67(*f);
        }
        break;
    case ZRCP_FLOW_CLASS_TARVO_QTPV3:
        cls = TARVO_FLOW_CLASS__TARVO_V3_IP;
        break;
    default:
        clear_aes67(*f);
        break;
    }
    f->audio.tarvo_transport.flow_class = cls;
    return cls;
}

// The list keeps the device and the handle table as plain pointers. They are not freed with the
// list and must outlive it. No record is allocated until the first flow arrives.
zr_rxflows_t *zr_rxflows_new(zr_device_t *device, zr_handles_t *handles, uint16_t max_slots)
{
    auto *l = new (std::nothrow) zr_rxflows_t();
    if (!l)
        return nullptr;
    l->device = device;
    l->handles = handles;
    l->max_slots = max_slots;
    return l;
}

void zr_rxflows_delete(zr_rxflows_t *l)
{
    if (!l)
        return;
    // This frees the records but keeps the channel index for reuse, so the index has to be freed
    // separately.
    zr_rxflows_clear(l);
    delete[] l->channel_flow;
    delete l;
}

// Empties the list but leaves it usable: the next flow makes grow() start again from nothing.
// Pointers to records are dead afterwards, while handles still held by the application stay
// allocated and report ZR_ERR_INVALID_HANDLE.
void zr_rxflows_clear(zr_rxflows_t *l)
{
    if (!l)
        return;
    bool marked = false;
    // This pass must run before the buffers go, because it reads the slot sets to find the
    // channels fed by AES67 flows and schedules the removal of their subscriptions.
    for (uint16_t i = 0; i < l->num_flows; ++i) {
        const zrm_rxflow_t &f = l->flows[i]->flow.flow;
        if (zrm_rxflow_get_flow_class(&f) != TARVO_FLOW_CLASS__AES67_IP)
            continue;
        for (uint16_t s = 0; s < f.rxchannels.num_slots; ++s) {
            const zrm_idset_t *ids = &f.rxchannels.slots[s]->channel_ids;
            for (uint16_t id = zrm_idset_get_next_in_set(ids, 0); id;
                 id = zrm_idset_get_next_in_set(ids, id)) {
                zr_rxchannel_set_flowsub_schedule_remove(zr_device__rxchannel_with_id(l->device, id), true);
                marked = true;
            }
        }
    }
    (void)marked;
    // Runs to max_flows rather than num_flows, so that records behind the counted ones are covered
    // too.
    for (uint16_t i = 0; i < l->max_flows; ++i) {
        zr_rxflow_data_t *r = l->flows[i];
        if (r->data.handle) {
            // The link is cut on both sides, so a handle the application still holds cannot lead
            // to the freed record.
            r->data.handle->data = nullptr;
            r->data.handle = nullptr;
        }
        free_buffers(r);
    }
    // Blocks lie at consecutive indexes, each starting with its head record.
    for (size_t i = 0; i < l->max_flows;) {
        zr_rxflow_data_t *head = l->flows[i];
        // The length is read before the block is deleted. With capacities of 4 and then 8, the
        // heads are at index 0 and 4, each with a length of 4.
        const size_t n = head->num_alloc_elems;
        delete[] head;
        i += n ? n : 1;
    }
    delete[] l->flows;
    l->flows = nullptr;
    l->num_flows = 0;
    l->max_flows = 0;
    l->channel_flow_dirty = true;
    // Both caches refer to records by index, so they are marked for a rebuild before the list is
    // filled again.
    l->lookup.stale = true;
}

zr_rxflow_data_t *zr_rxflows__find(const zr_rxflows_t *l, tarvo_id_t id)
{
    return l ? find_id(l, id) : nullptr;
}

// Adds or refreshes an audio flow from a bundle record. The common part is required, and the
// versioned pointers select the layout of the rest: with v2_8 set the 2.8.0 fields are read,
// otherwise the older ones. The bundle id serves as both the global and the per-media id.
kvo_error_t zr_rxflows_add_flow_internal(zr_rxflows_t *l, const zrcp_rx_bundle_compat_t *rec,
                                         const zgcp_packet_t *p)
{
    if (!l || !rec || !rec->common || !p)
        return KVO_ERR_INVALIDPARAMETER;
    const zrcp_id_t id = zrcp_204_rx_bundle_id(rec->common);
    zr_rxflow_data_t *r = nullptr;
    bool fresh = false;
    if (kvo_error_t err = find_or_make(l, id, id, TARVO_MEDIA__AUDIO, false, kActionsFlow, &r, &fresh))
        return err;
    zrm_rxflow_t &f = r->flow.flow;
    zrm_rxflow_clear_config(&f);
    zrm_rxflow_clear_status(&f);

    const uint16_t nslots =
        rec->v2_8 ? zrcp_280_rx_bundle_nslots(rec->v2_8) : zrcp_204_rx_bundle_nchan(rec->common);
    // The slot array was sized from the capabilities at creation. A larger count means these no
    // longer fit the device, so the answer is refused and the device marked instead of writing
    // past the array.
    if (nslots > f.rxchannels.max_slots)
        return finish(l, r, fresh, fail_device(l, ZR_ERR_CAPABILITIES_CHANGED, kActionsFlow[ACT_SLOTS]));
    f.rxchannels.num_slots = nslots;
    const uint16_t naddr = zrcp_204_rx_bundle_naddr(rec->common);
    if (naddr > f.max_interfaces)
        return finish(l, r, fresh, fail_device(l, ZR_ERR_CAPABILITIES_CHANGED, kActionsFlow[ACT_INTERFACES]));
    f.num_interfaces = naddr;

    // Format and flags come from the common part, so they are read once for both layouts.
    const zrcp_channel_format_t *fmt = &rec->common->_format;
    zrm_rxflow_set_audio_format_samplerate(&f, zrcp_channel_format_rate(fmt));
    zrm_rxflow_set_audio_format_encoding(&f, zrcp_channel_format_encoding(fmt));
    set_flags(f, zrcp_204_rx_bundle_flags(rec->common));

    const zr_device_t *dev = l->device;
    if (rec->v2_8) {
        const zrcp_280_rx_bundle_t *b = rec->v2_8;
        f.latency_ns = zrcp_280_rx_bundle_latency_ns(b);
        f.status = static_cast<tarvo_rxstatus_t>(zrcp_280_rx_bundle_sub(b) & 0xFF);
        set_interface_status(f, zrcp_280_rx_bundle_receiving(b));
        zrcp_util_aes67_flow_info_t info;
        const zrcp_flow_class_t cls = zrcp_280_rx_bundle_flow_class(b);
        const bool has_info = cls == ZRCP_FLOW_CLASS_AES67 && zrcp_280_rx_bundle_aes67(b, p, &info);
        // The class has to be known before the slices are read, since read_slices() sets the
        // channels' slot ids only for AES67.
        zr_rxflow__map_class(&f, cls, has_info ? &info : nullptr);
        if (kvo_error_t err = read_slices(l->device, f, zrcp_280_rx_bundle_channel_map(b, p), p))
            return finish(l, r, fresh, err);
        for (uint16_t i = 0; i < naddr; ++i)
            set_address(f, i, zrcp_280_rx_bundle_addr(b, p, i));
        return finish(l, r, fresh, KVO_SUCCESS);
    }

    const zrcp_204_rx_bundle_t *b = rec->v2_0 ? rec->v2_0 : rec->common;
    // From request version 2.6 on the status block is mandatory, and a record without it is
    // rejected as invalid.
    if (zr_device_get_request_version(dev) >= ZRCP_VERSION_2_6) {
        const zrcp_rx_bundle_status_t *st = zrcp_rx_bundle_status(b, p);
        if (!st)
            return finish(l, r, fresh, KVO_ERR_INVALIDDATA);
        f.latency_ns = zrcp_rx_bundle_status_latency_ns(st);
        f.status = static_cast<tarvo_rxstatus_t>(zrcp_rx_bundle_status_sub(st) & 0xFF);
        set_interface_status(f, zrcp_rx_bundle_status_receiving(st));
        // A shorter status block carries no flow class, so the flow is treated as the native
        // class.
        if (st->_size >= 8) {
            zrcp_util_aes67_flow_info_t info;
            const zrcp_flow_class_t cls = zrcp_rx_bundle_status_flow_class(st, p);
            const bool has_info = cls == ZRCP_FLOW_CLASS_AES67 && zrcp_rx_bundle_status_aes67(st, p, &info);
            zr_rxflow__map_class(&f, cls, has_info ? &info : nullptr);
        } else {
            zr_rxflow__map_class(&f, ZRCP_FLOW_CLASS_TARVO_QTP, nullptr);
        }
    } else {
        // Before 2.6 there is no status to read. Clearing manual_flags overrides what set_flags
        // stored above, so finish() announces no channel change and zr_rxflow_delete refuses such
        // a flow.
        f.manual_flags = 0;
        f.status = 0;
        f.latency_ns = 0;
    }
    const uint16_t channels = channels_of(dev, TARVO_MEDIA__AUDIO);
    // Each unit of the map width covers 16 channels, so a width of 2 reaches channel 32 even if
    // the device has 64. The product is made in 32 bits so a large width cannot wrap.
    const uint16_t width = zrcp_204_rx_bundle_map_width(b);
    const bool aes67 = zrm_rxflow_get_flow_class(&f) == TARVO_FLOW_CLASS__AES67_IP;
    for (uint16_t s = 0; s < nslots; ++s) {
        zrm_idset_t *ids = &f.rxchannels.slots[s]->channel_ids;
        // Cleared before the map is looked up, so a slot without a map ends up empty and does not
        // keep its old channels.
        zrm_idset_clear(ids);
        const zrcp_rx_channel_map_t *map = zrcp_204_rx_bundle_chan_map(b, p, s);
        if (!map)
            continue;
        for (uint16_t c = 1; c <= channels && c <= uint32_t{width} * 16; ++c) {
            if (!zrcp_rx_channel_map_has_chan(map, width, c))
                continue;
            zrm_idset_add(ids, c);
            if (aes67)
                zr_rxchannel_set_flow_slot_id(zr_device__rxchannel_with_id(dev, c),
                                              static_cast<uint16_t>(s + 1));
        }
    }
    for (uint16_t i = 0; i < naddr; ++i)
        set_address(f, i, zrcp_204_rx_bundle_addr(b, p, i));
    return finish(l, r, fresh, KVO_SUCCESS);
}

// Adds or refreshes a flow of any media type from a resource record. It is matched by media type
// and per-media id, unlike the bundle records, and a known record takes over a changed global id.
// The segments with slots and addresses are optional.
kvo_error_t zr_rxflows_add_media_flow_internal(zr_rxflows_t *l, const zrcp_raw_resource_t *record,
                                               const zgcp_packet_t *p)
{
    if (!l || !record || !p)
        return KVO_ERR_INVALIDPARAMETER;
    zrcp_resource_alloc_t fields{};
    zgcp_raw_offset_t data_status = 0;
    if (zrcp_resource_read_fields(record, &fields, &data_status) != KVO_SUCCESS)
        return KVO_ERR_INVALIDDATA;
    const tarvo_media_type_t media = zr_media_type_from_wire(fields.ident.mtype);
    if (media == TARVO_MEDIA__UNDEF)
        return KVO_ERR_INVALIDDATA;
    zr_rxflow_data_t *r = nullptr;
    bool fresh = false;
    if (kvo_error_t err = find_or_make(l, fields.ident.res_id, fields.ident.media_id, media, true,
                                       kActionsFlow, &r, &fresh))
        return err;
    zrm_rxflow_t &f = r->flow.flow;
    if (f.r.identity.id != fields.ident.res_id) {
        f.r.identity.id = fields.ident.res_id;
        // The id table still files the record under its old global id, so the lookups must be
        // refilled before the next search.
        l->lookup.stale = true;
    }
    zrm_rxflow_clear_config(&f);
    zrm_rxflow_clear_status(&f);
    const unsigned words = zgcp_extensible_data_size_words(&record->head);
    f.media_status = zrm_media_status_t{};
    f.encryption_scheme = TARVO_ENCRYPTION__NONE;
    // Shorter records do not reach as far as the encryption fields, so the values set above stand.
    // Scheme 1 is noted in the media status and in the flow, scheme 2 in the flow alone.
    if (words >= 18) {
        if (fields.encrypt.scheme == 1) {
            f.media_status.encrypt = TARVO_ENCRYPTION__HDCP;
            f.encryption_scheme = TARVO_ENCRYPTION__HDCP;
        } else if (fields.encrypt.scheme == 2) {
            f.encryption_scheme = TARVO_ENCRYPTION__AES_CTR256;
        }
    }
    zrcp_util_rx_media_flow_segments_t seg{};
    zrcp_util_get_rx_media_flow_segments(record, &seg);

    if (media != TARVO_MEDIA__AUDIO) {
        const zgcp_extensible_data_t *chain[4];
        const unsigned n = fields.format ? zrcp_get_media_format(p, fields.format, chain, 4) : 0;
        // Other media need a readable format, while an audio flow without one is accepted and
        // simply gets no rate or encoding here.
        if (n == 0)
            return finish(l, r, fresh, KVO_ERR_INVALIDDATA);
        // Video needs at least two format records in the chain. Anything else that is not audio is
        // read as ancillary. If the extraction fails, the format stays unset and the flow is still
        // accepted.
        if (media == TARVO_MEDIA__VIDEO && n >= 2) {
            tarvo_video_format_t v;
            if (zrcp_extract_video_format(chain, n, &v) == KVO_SUCCESS)
                zrm_rxflow_set_video_format(&f, &v);
        } else {
            tarvo_ancillary_format_t a{};
            if (zrcp_get_ancil_format(p, fields.format, &a) == KVO_SUCCESS)
                zrm_rxflow_set_ancil_format(&f, &a);
        }
    } else if (const zrcp_channel_format_t *fmt =
                   fields.format ? zrcp_channel_format_resolve(p, fields.format, 0) : nullptr) {
        zrm_rxflow_set_audio_format_samplerate(&f, zrcp_channel_format_rate(fmt));
        zrm_rxflow_set_audio_format_encoding(&f, zrcp_channel_format_encoding(fmt));
    }
    zr_copy_name(f.r.identity.configured_name,
                 fields.label ? zgcp_get_string(p, fields.label, 0, 0, nullptr) : nullptr);

    const zrcp_raw_rx_flow_data_t *rx = seg.rxdata;
    if (media == TARVO_MEDIA__AUDIO) {
        // Segments under 6 words have no flow class, and neither does a missing one, so both fall
        // back to the native class.
        if (rx && zgcp_extensible_data_size_words(&rx->head) >= 6) {
            zrcp_util_aes67_flow_info_t info;
            const zrcp_flow_class_t cls = kvo_load_be16(rx->flow_class.flow_class);
            const bool has_info =
                cls == ZRCP_FLOW_CLASS_AES67 &&
                zrcp_aes67_flow_info_read(p, zgcp_raw_offset_load(rx->flow_class.info), &info);
            zr_rxflow__map_class(&f, cls, has_info ? &info : nullptr);
        } else {
            zr_rxflow__map_class(&f, ZRCP_FLOW_CLASS_TARVO_QTP, nullptr);
        }
        zrcp_util_rx_media_flow__group_name(&seg, p, f.flow_group_name);
    }
    // Without a receive segment the count is 0. That also hides the old slot sets of a known
    // record, because readers stop at num_slots.
    const uint16_t nslots = rx ? kvo_load_be16(rx->map.nslots) : 0;
    if (nslots > f.rxchannels.max_slots)
        return finish(l, r, fresh, fail_device(l, ZR_ERR_CAPABILITIES_CHANGED, kActionsFlow[ACT_SLOTS]));
    f.rxchannels.num_slots = nslots;
    if (rx) {
        const zrcp_280_rx_channel_map_t *first =
            zrcp_280_rx_first_channel_map(reinterpret_cast<const zrcp_raw_rx_flow_channels_t *>(&rx->map), p);
        // The class was mapped above, as read_slices() needs it. An invalid slice chain drops a
        // fresh record again.
        if (kvo_error_t err = read_slices(l->device, f, first, p))
            return finish(l, r, fresh, err);
    }
    set_flags(f, fields.flags);
    f.latency_ns = fields.latency_ns;
    f.status = rx ? static_cast<tarvo_rxstatus_t>(kvo_load_be16(rx->status.status) & 0xFF) : 0;
    const uint16_t naddr = seg.addr ? seg.addr->n_addr : 0;
    if (naddr > f.max_interfaces)
        return finish(l, r, fresh, fail_device(l, ZR_ERR_CAPABILITIES_CHANGED, kActionsFlow[ACT_INTERFACES]));
    f.num_interfaces = naddr;
    // Follows the store to num_interfaces, which bounds the loop inside. Without an address
    // segment there are no interfaces and nothing is marked.
    set_interface_status(f, seg.addr ? seg.addr->active : 0);
    // The per-interface data status needs a record of at least 22 words and an offset to the
    // block. A summary is requested for two interfaces at most.
    if (words >= 22 && data_status && naddr) {
        if (const zrcp_raw_data_status_t *ds = zrcp_raw_data_status_get(p, data_status)) {
            zrcp_data_status_t summary[ZRCP_DATA_STATUS_MAX_INTF] = {};
            const unsigned n = zrcp_raw_data_status__summary(p, ds, summary, std::min<unsigned>(naddr, 2));
            for (unsigned i = 0; i < n; ++i)
                f.interfaces[i]->data_status = static_cast<tarvo_flow_data_status_t>(summary[i]);
        }
    }
    for (uint16_t i = 0; i < naddr; ++i)
        set_address(f, i, zrcp_addr_data_get_addr(seg.addr, p, i));
    return finish(l, r, fresh, KVO_SUCCESS);
}

// Copies a flow description from the application's side into the list, matched by global id. A
// media id of 0 is replaced by the global id and a media type of 0 by audio.
kvo_error_t zr_rxflows_add_template_internal(zr_rxflows_t *l, const zrm_rxflow_t *from, zrm_rxflow_t **out)
{
    if (!l || !from)
        return KVO_ERR_INVALIDPARAMETER;
    const tarvo_id_t id = from->r.identity.id;
    zr_rxflow_data_t *r = nullptr;
    bool fresh = false;
    if (kvo_error_t err =
            find_or_make(l, id, from->r.identity.media_id ? from->r.identity.media_id : id,
                         from->r.identity.media_type ? from->r.identity.media_type : TARVO_MEDIA__AUDIO,
                         false, kActionsTemplate, &r, &fresh))
        return err;
    zrm_rxflow_t &f = r->flow.flow;
    zrm_rxflow_clear_config(&f);
    zrm_rxflow_clear_status(&f);
    // Checked before the copy, because the buffers of the target were sized from the device's
    // limits and not from the source.
    if (from->rxchannels.num_slots > f.rxchannels.max_slots)
        return finish(l, r, fresh, fail_device(l, ZR_ERR_CAPABILITIES_CHANGED, kActionsTemplate[ACT_SLOTS]));
    if (from->num_interfaces > f.max_interfaces)
        return finish(l, r, fresh,
                      fail_device(l, ZR_ERR_CAPABILITIES_CHANGED, kActionsTemplate[ACT_INTERFACES]));
    zrm_rxflow_copy_config(&f, from, nullptr, nullptr);
    zrm_rxflow_copy_status(&f, from, nullptr);
    f.num_interfaces = from->num_interfaces;
    f.rxchannels.num_slots = from->rxchannels.num_slots;
    finish(l, r, fresh, KVO_SUCCESS);
    // Points into the list's own record. It survives later growth, since records do not move, but
    // not zr_rxflows_clear.
    if (out)
        *out = &f;
    return KVO_SUCCESS;
}

// Latency of the flow that feeds the channel, cut to whole microseconds, so 1999 ns gives 1. The
// result is also 0 when there is no channel or no flow for it.
uint32_t zr_rxflows_latency_us_for_channel(const zr_rxflows_t *l, const zr_rxchannel_t *c)
{
    const zr_rxflow_data_t *r = c ? first_flow_with(l, c->model.r.identity.id) : nullptr;
    return r ? r->flow.flow.latency_ns / 1000 : 0;
}

zr_rxflow_data_t *zr_rxflow__record(const zr_handle_t *h)
{
    return record_of(h);
}

bool zr_device__rx_latency_range_ns(const zr_device_t *dev, uint32_t *min, uint32_t *max)
{
    // A maximum of 0 means the properties were not read yet.
    const uint32_t hi = zr_device_get_rx_latency_max_ns(dev);
    // The outputs are left untouched here, so callers have to test the result before using them.
    if (!hi)
        return false;
    *min = zr_device_get_rx_latency_min_ns(dev);
    *max = hi;
    return true;
}

extern "C" {

// Counts the records of every media type. For a loop over one type, zr_rxflows_num_media_flows
// gives the matching bound.
uint16_t zr_rxflows_num_flows(const zr_rxflows_t *l)
{
    return l ? l->num_flows : 0;
}

uint16_t zr_rxflows_num_media_flows(const zr_rxflows_t *l, tarvo_media_type_t media)
{
    if (!l || !media_counts(media))
        return 0;
    return media_run(l, media).len;
}

kvo_error_t zr_rxflows_media_flow_at_index(const zr_rxflows_t *l, tarvo_media_type_t media, uint16_t index,
                                           zr_rxflow_t **out)
{
    if (!l || !out || !media_counts(media))
        return KVO_ERR_INVALIDPARAMETER;
    const MediaRun run = media_run(l, media);
    if (index >= run.len)
        return KVO_ERR_INVALIDPARAMETER;
    // The index is relative to the run: with a run starting at 3, index 1 is the record at
    // position 4 of the list.
    return handle_for(l, l->flows[run.first + index], out);
}

// The index runs over the audio flows alone, so its bound is the audio count and not
// zr_rxflows_num_flows.
kvo_error_t zr_rxflows_flow_at_index(const zr_rxflows_t *l, uint16_t index, zr_rxflow_t **out)
{
    return zr_rxflows_media_flow_at_index(l, TARVO_MEDIA__AUDIO, index, out);
}

// Takes the per-media id, the one zr_rxflow_get_id returns. The global id has no handle lookup
// here; zr_rxflows__find searches by it.
kvo_error_t zr_rxflows_media_flow_with_id(const zr_rxflows_t *l, tarvo_id_t id, tarvo_media_type_t media,
                                          zr_rxflow_t **out)
{
    if (!l || !out)
        return KVO_ERR_INVALIDPARAMETER;
    zr_rxflow_data_t *r = find_media(l, id, media);
    if (!r)
        return KVO_ERR_NOTFOUND;
    return handle_for(l, r, out);
}

kvo_error_t zr_rxflows_flow_with_id(const zr_rxflows_t *l, tarvo_id_t id, zr_rxflow_t **out)
{
    return zr_rxflows_media_flow_with_id(l, id, TARVO_MEDIA__AUDIO, out);
}

// When several flows carry the channel, the one that comes first in the list is returned.
kvo_error_t zr_rxflows_flow_with_channel(const zr_rxflows_t *l, const zr_rxchannel_t *c, zr_rxflow_t **out)
{
    if (!l || !c || !out)
        return KVO_ERR_INVALIDPARAMETER;
    zr_rxflow_data_t *r = first_flow_with(l, c->model.r.identity.id);
    if (!r)
        return KVO_ERR_NOTFOUND;
    return handle_for(l, r, out);
}

// ---- handle accessors ----

#define RXFLOW_OR_RETURN(h, var)                                                                             \
    const zr_rxflow_data_t *var##_rec = record_of(h);                                                        \
    if (!var##_rec)                                                                                          \
        return ZR_ERR_INVALID_HANDLE;                                                                        \
    const zrm_rxflow_t &var = var##_rec->flow.flow

// The macro used in these accessors declares f as the flow and f_rec as its record, and returns
// early for a dead handle. Output pointers may be null, which turns a call into a check of the
// handle.
kvo_error_t zr_rxflow_get_global_id(const zr_rxflow_t *h, tarvo_id_t *id)
{
    RXFLOW_OR_RETURN(h, f);
    if (id)
        *id = f.r.identity.id;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_get_id(const zr_rxflow_t *h, tarvo_id_t *id)
{
    RXFLOW_OR_RETURN(h, f);
    if (id)
        *id = f.r.identity.media_id;
    return KVO_SUCCESS;
}

// The configured name wins over the default one, and null means that both are empty. The text
// lives in the record, so a caller that keeps it beyond the next update of the flow has to copy
// it.
kvo_error_t zr_rxflow_get_name(const zr_rxflow_t *h, const char **name)
{
    RXFLOW_OR_RETURN(h, f);
    if (name) {
        const char *n =
            f.r.identity.configured_name[0] ? f.r.identity.configured_name : f.r.identity.default_name;
        *name = n[0] ? n : nullptr;
    }
    return KVO_SUCCESS;
}

// The mode is worked out from the flow on each call and not stored, so the three queries below
// follow every update of the record.
static kvo_error_t mode_is(const zr_rxflow_t *h, zrm_rxflow_mode_t mode, bool *out)
{
    RXFLOW_OR_RETURN(h, f);
    if (out)
        *out = zrm_rxflow_infer_mode(&f) == mode;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_is_manual(const zr_rxflow_t *h, bool *out)
{
    return mode_is(h, ZRM_RXFLOW_MODE_MANUAL, out);
}
kvo_error_t zr_rxflow_is_multicast_template(const zr_rxflow_t *h, bool *out)
{
    return mode_is(h, ZRM_RXFLOW_MODE_TEMPLATE_STATIC, out);
}
kvo_error_t zr_rxflow_is_unicast_template(const zr_rxflow_t *h, bool *out)
{
    return mode_is(h, ZRM_RXFLOW_MODE_TEMPLATE_DYNAMIC, out);
}

kvo_error_t zr_rxflow_is_persistent(const zr_rxflow_t *h, bool *out)
{
    RXFLOW_OR_RETURN(h, f);
    if (out)
        *out = f.config_flags & ZRM_RXFLOW_CONFIG_FLAG_PERSIST;
    return KVO_SUCCESS;
}

// Judged by the first interface alone. A flow without interfaces gives KVO_ERR_NODATA, and an
// address that is not IPv4 counts as not multicast.
kvo_error_t zr_rxflow_is_multicast(const zr_rxflow_t *h, bool *out)
{
    RXFLOW_OR_RETURN(h, f);
    if (!f.num_interfaces || !f.interfaces)
        return KVO_ERR_NODATA;
    const kvo_sockaddr_t &a = f.interfaces[0]->address;
    // The stored address is in network order, while the class test expects host order.
    if (out)
        *out = a._.sa.sa_family == AF_INET && IN_MULTICAST(ntohl(a._.sin.sin_addr.s_addr));
    return KVO_SUCCESS;
}

// Flows of other media types give KVO_ERR_INVALIDDATA, as their format is not a rate and encoding
// pair.
kvo_error_t zr_rxflow_get_format(const zr_rxflow_t *h, tarvo_samplerate_t *rate, tarvo_encoding_t *encoding)
{
    RXFLOW_OR_RETURN(h, f);
    const tarvo_format_t *fmt =
        f.r.identity.media_type == TARVO_MEDIA__AUDIO ? zrm_rxflow_get_audio_format(&f) : nullptr;
    if (!fmt)
        return KVO_ERR_INVALIDDATA;
    if (rate)
        *rate = fmt->samplerate;
    if (encoding)
        *encoding = fmt->encoding;
    return KVO_SUCCESS;
}

// Returns null both for a dead handle and for a flow that is not video, so the two cases cannot be
// told apart here.
const tarvo_video_format_t *zr_rxflow_get_video_format(const zr_rxflow_t *h)
{
    const zr_rxflow_data_t *r = record_of(h);
    if (!r || r->flow.flow.r.identity.media_type != TARVO_MEDIA__VIDEO)
        return nullptr;
    return zrm_rxflow_get_video_format(&r->flow.flow);
}

kvo_error_t zr_rxflow_get_ancil_format(const zr_rxflow_t *h, uint32_t *type)
{
    RXFLOW_OR_RETURN(h, f);
    const tarvo_ancillary_format_t *fmt =
        f.r.identity.media_type == TARVO_MEDIA__ANCIL ? zrm_rxflow_get_ancillary_format(&f) : nullptr;
    if (!fmt)
        return KVO_ERR_INVALIDDATA;
    if (type)
        *type = fmt->type;
    return KVO_SUCCESS;
}

// Null stands for an unknown transmitter. As with the flow's own name, the text belongs to the
// record.
kvo_error_t zr_rxflow_get_tx_device_name(const zr_rxflow_t *h, const char **name)
{
    RXFLOW_OR_RETURN(h, f);
    if (name)
        *name = f.tx_device[0] ? f.tx_device : nullptr;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_get_tx_flow_name(const zr_rxflow_t *h, const char **name)
{
    RXFLOW_OR_RETURN(h, f);
    if (name)
        *name = f.tx_flow[0] ? f.tx_flow : nullptr;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_get_latency_us(const zr_rxflow_t *h, uint32_t *us)
{
    RXFLOW_OR_RETURN(h, f);
    if (us)
        *us = f.latency_ns / 1000;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_get_connections_active(const zr_rxflow_t *h, uint16_t *bitmap)
{
    RXFLOW_OR_RETURN(h, f);
    // Bundle answers from older versions carry no interface status, so the call fails instead of
    // reporting that nothing is connected.
    if (zr_device_get_request_version(f_rec->device) < ZRCP_VERSION_2_6)
        return KVO_ERR_VERSION;
    if (bitmap)
        *bitmap = zrm_rxflow_active_interface_map(&f);
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_num_slots(const zr_rxflow_t *h, uint16_t *n)
{
    RXFLOW_OR_RETURN(h, f);
    if (n)
        *n = f.rxchannels.num_slots;
    return KVO_SUCCESS;
}

// Slots are numbered from 0 here, whereas the slot ids given to the channels start at 1.
kvo_error_t zr_rxflow_num_slot_channels(const zr_rxflow_t *h, uint16_t slot, uint16_t *n)
{
    RXFLOW_OR_RETURN(h, f);
    if (slot >= f.rxchannels.num_slots)
        return KVO_ERR_INVALIDPARAMETER;
    if (n)
        *n = f.rxchannels.slots[slot]->channel_ids.num_ids;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_slot_channel_at_index(const zr_rxflow_t *h, uint16_t slot, uint16_t index,
                                            zr_rxchannel_t **channel)
{
    RXFLOW_OR_RETURN(h, f);
    if (slot >= f.rxchannels.num_slots)
        return KVO_ERR_INVALIDPARAMETER;
    const uint16_t id = slot_channel_id(*f_rec, slot, index);
    zr_rxchannel_t *c = id ? zr_device__rxchannel_with_id(f_rec->device, id) : nullptr;
    // Covers an index past the slot's members, for which the id is 0, as well as an id the device
    // has no channel for.
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    if (channel)
        *channel = c;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_num_interfaces(const zr_rxflow_t *h, uint16_t *n)
{
    RXFLOW_OR_RETURN(h, f);
    if (n)
        *n = f.num_interfaces;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_address_at_index(const zr_rxflow_t *h, uint16_t i, tarvo_ipv4_address_t *address)
{
    RXFLOW_OR_RETURN(h, f);
    if (i >= f.num_interfaces || i >= f.max_interfaces)
        return KVO_ERR_INVALIDPARAMETER;
    if (address) {
        const kvo_sockaddr_t &a = f.interfaces[i]->address;
        // The host is handed out in network order, just as it is stored. Without an IPv4 address
        // both fields are 0 and the call still succeeds.
        address->host = a._.sa.sa_family == AF_INET ? a._.sin.sin_addr.s_addr : 0;
        address->port = a._.sa.sa_family == AF_INET ? kvo_sockaddr_port(&a) : 0;
    }
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_get_flow_data_status(const zr_rxflow_t *h, uint16_t i, tarvo_flow_data_status_t *status)
{
    RXFLOW_OR_RETURN(h, f);
    // Both bounds are needed: num_interfaces says how many interfaces the flow uses,
    // max_interfaces how many were allocated.
    if (i >= f.num_interfaces || i >= f.max_interfaces)
        return KVO_ERR_INVALIDPARAMETER;
    // The value is filled in from media flow records that carry a data status block. Bundle
    // records do not supply it.
    if (status)
        *status = f.interfaces[i]->data_status;
    return KVO_SUCCESS;
}

// Error tables are interface-major: entry [interface x flows + id - 1]; both bounds are checked
// against what the table holds.
static kvo_error_t error_index(const zr_rxflow_data_t *r, uint16_t i, size_t *index)
{
    const zr_device_t *dev = r->device;
    const uint16_t flows = flow_limit(dev);
    const uint16_t intfs = interface_limit(dev);
    const tarvo_id_t id = r->flow.flow.r.identity.id;
    // The device's interface count bounds the table and the flow's own count tells which entries
    // concern it. With 32 flows per interface, flow id 5 on interface 1 is entry 1 * 32 + 5 - 1 =
    // 36.
    if (i >= intfs || i >= r->flow.flow.num_interfaces)
        return KVO_ERR_INVALIDPARAMETER;
    // The row position comes from the global id, which starts at 1. An id above the flow limit
    // would land in the row of the next interface.
    if (id == 0 || id > flows)
        return KVO_ERR_NODATA;
    *index = size_t{i} * flows + id - 1;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_get_error_flags(const zr_rxflow_t *h, uint16_t i, uint16_t *flags,
                                      tarvo_rxflow_error_timestamp_t *timestamp)
{
    const zr_rxflow_data_t *r = record_of(h);
    if (!r)
        return ZR_ERR_INVALID_HANDLE;
    size_t index = 0;
    if (kvo_error_t err = error_index(r, i, &index))
        return err;
    const zr_device_t *dev = r->device;
    // Without a table the device has reported no error flags, which differs from flags that are 0.
    if (!dev->error_reporting.flags.values)
        return KVO_ERR_NODATA;
    if (flags)
        *flags = dev->error_reporting.flags.values[index];
    if (timestamp)
        *timestamp = dev->error_reporting.flags.timestamp;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_get_error_field_uint32(const zr_rxflow_t *h, tarvo_rxflow_error_type_t type, uint16_t i,
                                             uint32_t *value, tarvo_rxflow_error_timestamp_t *timestamp)
{
    const zr_rxflow_data_t *r = record_of(h);
    if (!r)
        return ZR_ERR_INVALID_HANDLE;
    // The type indexes the fields array directly. The unsigned cast makes a negative value fail
    // the same test.
    if (static_cast<unsigned>(type) >= TARVO_NUM_RXFLOW_ERROR_TYPES)
        return KVO_ERR_INVALIDPARAMETER;
    size_t index = 0;
    if (kvo_error_t err = error_index(r, i, &index))
        return err;
    const auto &field = r->device->error_reporting.fields[type];
    if (!field.values)
        return KVO_ERR_NODATA;
    if (value)
        *value = field.values[index];
    if (timestamp)
        *timestamp = field.timestamp;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_get_flow_class(const zr_rxflow_t *h, tarvo_flow_class_t *cls)
{
    RXFLOW_OR_RETURN(h, f);
    if (cls)
        *cls = zrm_rxflow_get_flow_class(&f);
    return KVO_SUCCESS;
}

static bool is_aes67(const zrm_rxflow_t &f)
{
    return zrm_rxflow_get_flow_class(&f) == TARVO_FLOW_CLASS__AES67_IP;
}

// For other flow classes this and the next two getters succeed with 0, so a caller that must tell
// a real 0 apart has to ask for the flow class first.
kvo_error_t zr_rxflow_get_aes67_media_clock_offset(const zr_rxflow_t *h, uint32_t *offset)
{
    RXFLOW_OR_RETURN(h, f);
    if (offset)
        *offset = is_aes67(f) ? zrm_rxflow_get_media_clock_offset(&f) : 0;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_get_aes67_sdp_session_id(const zr_rxflow_t *h, uint64_t *id)
{
    RXFLOW_OR_RETURN(h, f);
    if (id)
        *id = is_aes67(f) ? zrm_rxflow_get_rtp_sdp_session_id(&f) : 0;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_get_aes67_sdp_origin_addr(const zr_rxflow_t *h, uint32_t *addr)
{
    RXFLOW_OR_RETURN(h, f);
    if (addr)
        *addr = is_aes67(f) ? zrm_rxflow_get_rtp_transmitter_addr(&f) : 0;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_get_media_type(const zr_rxflow_t *h, tarvo_media_type_t *type)
{
    RXFLOW_OR_RETURN(h, f);
    if (type)
        *type = f.r.identity.media_type;
    return KVO_SUCCESS;
}

kvo_error_t zr_rxflow_release(zr_rxflow_t **h)
{
    return zr_handle_release(h);
}

// Asks the device to drop the flow. Success means that the request was sent; the outcome is
// reported through fn. The record stays in the list, but the caller's handle is released.
kvo_error_t zr_rxflow_delete(zr_rxflow_t **h, zr_device_response_fn *fn, tarvo_request_id_t *request_id)
{
    if (!h)
        return ZR_ERR_INVALID_HANDLE;
    const zr_rxflow_data_t *r = record_of(*h);
    if (!r)
        return ZR_ERR_INVALID_HANDLE;
    const zrm_rxflow_t &f = r->flow.flow;
    // Only flows with manual configuration may be deleted this way. Flows with none of these bits
    // are refused before anything is sent.
    if (!(f.manual_flags & ZRM_RXFLOW_FIELD_FLAGS_CONFIG))
        return KVO_ERR_INVALIDPARAMETER;
    // Cleared before the first step that can fail, so after such an error the caller holds no id
    // of a cancelled request.
    if (request_id)
        *request_id = nullptr;
    zr_device_t *dev = r->device;
    tarvo_request_id_t id = nullptr;
    if (kvo_error_t err = zr_devices_allocate_request(dev->devices, dev, fn, &id))
        return err;
    zr_devices_set_request_code(dev->devices, id, ZR_DEVICE_CODE_DELETE);
    zgcp_packet_buf_t *packet = zr_devices_get_request_packet(dev->devices, id);
    kvo_error_t err = zr_device_init_packet(dev, packet, ZRCP_OP_RX_bundle_configure);
    zrcp_channel_format_t none;
    zrcp_channel_format_init(&none);
    // The deletion is a configure message with a single bundle: the id of the flow, an initial
    // format and zeros for the rest. If the packet has no room for it, the error is handled below.
    if (!err && !(zgcp_array_msg_buffer_init(packet, 1, 2) &&
                  zrcp_204_rx_bundles_alloc(packet, f.r.identity.id, &none, 0, 0, 0)))
        err = KVO_ERR_NOMEMORY;
    if (!err)
        err = zr_device_send_message_to_device(dev, id, packet);
    if (err) {
        // From the allocation on, each failure passes through here, so the request is given back.
        // The handle is kept, which lets the caller try again.
        zr_devices_cancel_request(dev->devices, id);
        return err;
    }
    // The handle goes last, after the flow was read for the message, and the request id is handed
    // out only once sending succeeded.
    zr_handle_release(h);
    if (request_id)
        *request_id = id;
    return KVO_SUCCESS;
}

// Builds a session description from what the flow record holds, without asking the device. It
// works for AES67 flows only, and ref must already be a real descriptor reference.
kvo_error_t zr_rxflow_synthesise_sdp_descriptor(const zr_rxflow_t *h, tarvo_sdp_descriptor_ref_t *ref)
{
    RXFLOW_OR_RETURN(h, f);
    if (!ref || !tarvo_sdp_descriptor_ref__is_real(ref))
        return KVO_ERR_INVALIDPARAMETER;
    if (!is_aes67(f))
        return KVO_ERR_NOTFOUND;
    ref->d = tarvo_sdp_descriptor_t{};
    // The reference is marked empty while it is being filled and valid as the last step.
    ref->valid = TARVO_SDP_DESCRIPTOR_REF_STATUS__EMPTY;
    tarvo_sdp_descriptor_t &d = ref->d;
    d.stream_id.session_id = zrm_rxflow_get_rtp_sdp_session_id(&f);
    d.stream_id.session_version = zrm_rxflow_get_rtp_sdp_session_version(&f);
    d.stream_id.addr_type = KVO_AF_INET;
    d.stream_id.origin_addr.addr = zrm_rxflow_get_rtp_transmitter_addr(&f);
    d.num_media = 1;
    tarvo_sdp_descriptor_media_rtpavp_t &m = d.media[0];
    m.clock.media_clock_offset = zrm_rxflow_get_media_clock_offset(&f);
    // Each slot of the flow counts as one channel of the stream, whether or not a receive channel
    // is mapped to it.
    m.num_chans = f.rxchannels.num_slots;
    if (const tarvo_format_t *fmt = zrm_rxflow_get_audio_format(&f)) {
        m.sample_rate = fmt->samplerate;
        m.encoding = fmt->encoding;
    }
    // The first interface supplies the connection address and port. Without an IPv4 address there,
    // both are left as the reset above made them and the descriptor still becomes valid.
    if (f.num_interfaces && f.interfaces && f.interfaces[0]->address._.sa.sa_family == AF_INET) {
        const kvo_sockaddr_t &a = f.interfaces[0]->address;
        m.connection_addr.addr.addr = a._.sin.sin_addr.s_addr;
        m.connection_addr.n_addr = 1;
        m.ip_port.base = kvo_sockaddr_port(&a);
        m.ip_port.num = 1;
    }
    ref->valid = TARVO_SDP_DESCRIPTOR_REF_STATUS__VALID;
    return KVO_SUCCESS;
}

} // extern "C"
