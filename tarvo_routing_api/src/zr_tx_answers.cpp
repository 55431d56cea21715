// Answers to the transmit side's queries and configure requests: channel, label and flow walks
// with their more-records pages on the same slot, channel flags, alias configures and flow
// configures. Every more-records page must add a record and move the walk on: one that does
// neither ends the walk with KVO_ERR_INVALIDDATA, so a device repeating itself cannot keep a
// slot forever.
#include <algorithm>
#include <vector>

#include "zrcp_label.h"

#include "zr_answer.h"
#include "zr_tx_util.h"

namespace {

// Device capability bit tested in finish_txchannels. Without it a channel walk completes at once,
// with it a dbu query follows on the same request.
constexpr uint32_t kCapabilityDbu = 0x200;

// Ends the answer with KVO_ERR_INVALIDDATA after reporting what earlier records already altered.
// Those updates are not rolled back, so the changed flags must go out before the request
// completes.
void fail_invalid(zr_answer &a, zr_device_change_flags_t changed)
{
    zr_device_fire_changes(a.device, changed);
    zr_answer_complete(a, KVO_ERR_INVALIDDATA);
}

// Gives the walks their cursor: the lowest-indexed channel still marked stale, or null when none
// is left. Empty slots in d->tx are skipped, and TARVO_MEDIA__ALL matches a channel of any type.
zr_txchannel_t *first_stale(const zr_device_t *d, tarvo_media_type_t media)
{
    for (uint16_t i = 0; i < d->num_tx; ++i) {
        zr_txchannel_t *c = d->tx[i];
        if (c && c->stale && (media == TARVO_MEDIA__ALL || c->model.r.identity.media_type == media))
            return c;
    }
    return nullptr;
}

// Turns a stale channel into the first id to ask for. Ids on the wire start at 1, so an identity
// that still holds 0 asks from 1.
uint16_t stale_start(const zr_txchannel_t *c)
{
    const uint16_t id = c->model.r.identity.id;
    return id ? id : 1;
}

// ---- tx channels ----

void finish_txchannels(zr_answer &a)
{
    zr_device_t *d = a.device;
    // Every channel record is fresh now; the level answer that follows only adds the levels.
    zr_device_clear_component_stale(d, ZR_DEVICE_COMPONENT_TXCHANNELS);
    // A device without dbu support has nothing more to send, so the request ends here. Otherwise
    // the slot stays open: on a successful requery nothing is completed here, and the levels
    // answer has to finish it.
    if (!(d->capability_flags & kCapabilityDbu)) {
        zr_answer_complete(a, KVO_SUCCESS);
        return;
    }
    if (kvo_error_t err =
            zr_tx_requery(d, a.id, ZRCP_OP_TX_channel_dbu_query,
                          [](zgcp_packet_buf_t *p) -> kvo_error_t { return zr_tx_write_from(p, 1); }))
        zr_answer_complete(a, err);
}

// Applies one page of channel records, then asks for the next page or finishes. Records are
// applied as they are read, so a bad record in the middle leaves the earlier ones in place, and
// each failure path reports them through changed before completing.
void handle_txchannels_204(zr_answer &a)
{
    zr_device_t *d = a.device;
    const unsigned n = zgcp_array_msg_count(a.packet);
    bool changed = false;
    for (unsigned i = 0; i < n; ++i) {
        const zrcp_204_tx_channel_t *e = zrcp_204_tx_channels_at_index(a.packet, i);
        const uint16_t id = e ? zrcp_204_tx_channel_id(e) : 0;
        // A missing record and an id of 0 are handled alike. The test has to come before d->tx[id
        // - 1] below, where 0 would index in front of the array.
        if (id == 0) {
            fail_invalid(a, changed ? ZR_DEVICE_CHANGE_FLAG_TXCHANNELS : 0);
            return;
        }
        // The device names a channel beyond the count known here, so the answer fails as changed
        // capabilities rather than as malformed data.
        if (id > d->num_tx) {
            zr_device_fire_changes(d, changed ? ZR_DEVICE_CHANGE_FLAG_TXCHANNELS : 0);
            zr_answer_fail(a, ZR_ERR_CAPABILITIES_CHANGED, "TxChannelQuery: invalid ID");
            return;
        }
        if (kvo_error_t err = zr_txchannel_update(d->tx[id - 1], e, a.packet, &changed)) {
            zr_device_fire_changes(d, changed ? ZR_DEVICE_CHANGE_FLAG_TXCHANNELS : 0);
            zr_answer_complete(a, err);
            return;
        }
    }
    if (changed)
        zr_device_fire_changes(d, ZR_DEVICE_CHANGE_FLAG_TXCHANNELS);
    if (zr_answer_more_records(a)) {
        if (n == 0) {
            fail_invalid(a, 0);
            return;
        }
        // The next page starts at the first channel that is still stale. With 64 channels of which
        // 1 to 32 are now fresh, it asks from 33. If no channel is stale, the walk finishes even
        // though the device flagged more records.
        if (const zr_txchannel_t *c = first_stale(d, TARVO_MEDIA__ALL)) {
            const uint16_t from = stale_start(c);
            if (kvo_error_t err = zr_tx_next_page(
                    d, a.id, ZRCP_OP_TX_query, zr_walk_ids::plain,
                    [from](zgcp_packet_buf_t *p) -> kvo_error_t { return zr_tx_write_from(p, from); }))
                zr_answer_complete(a, err);
            return;
        }
    }
    finish_txchannels(a);
}

// The first id asked for each media type of a media query.
using MediaRanges = std::vector<std::pair<zrcp_media_type_t, uint16_t>>;

kvo_error_t next_media_page(zr_device_t *d, tarvo_request_id_t id, zgcp_opcode_t opcode,
                            const MediaRanges &ranges)
{
    // The writer holds ranges by reference, so it has to run before the caller's list goes out of
    // scope. A range that does not fit the packet gives KVO_ERR_NOMEMORY, and the caller then
    // completes the request with that error.
    return zr_tx_next_page(d, id, opcode, zr_walk_ids::per_media,
                           [&ranges](zgcp_packet_buf_t *p) -> kvo_error_t {
                               if (!zrcp_media_query_range_init(p))
                                   return KVO_ERR_NOMEMORY;
                               for (const auto &r : ranges) {
                                   if (!zrcp_media_query_range_add_range(p, r.first, r.second, 0))
                                       return KVO_ERR_NOMEMORY;
                               }
                               return KVO_SUCCESS;
                           });
}

// Counts the records of a media answer. A packet without an offset array counts as 0, so the
// record loops are skipped, and if it also claims more records the callers reject it.
unsigned offset_array_count(const zgcp_packet_t *p)
{
    const zgcp_offset_array_t *arr = zgcp_offset_array_msg_array(p);
    return arr ? arr->_count : 0;
}

// Media counterpart of handle_txchannels_204. Two kinds of id are in play: res_id numbers channels
// across the whole device and selects the slot in d->tx, while media_id numbers them within one
// media type and drives the next page.
void handle_txchannels_media(zr_answer &a)
{
    zr_device_t *d = a.device;
    const unsigned n = offset_array_count(a.packet);
    bool changed = false;
    for (unsigned i = 0; i < n; ++i) {
        const zrcp_raw_resource_t *r = zrcp_resource_at_index(a.packet, i);
        // Zero-initialised so that a missing record reads as res_id 0, and so that the media type
        // computed before the null check works on defined data.
        zrcp_resource_alloc_t f{};
        if (r)
            zrcp_resource_read_fields(r, &f, nullptr);
        const auto media = zr_media_type_from_wire(f.ident.mtype);
        if (!r || f.ident.res_id == 0) {
            fail_invalid(a, changed ? ZR_DEVICE_CHANGE_FLAG_TXCHANNELS : 0);
            return;
        }
        if (f.ident.res_id > d->num_tx) {
            if (changed)
                zr_device_fire_media_changes(d, media, ZR_DEVICE_CHANGE_FLAG_TXCHANNELS);
            zr_answer_fail(a, ZR_ERR_CAPABILITIES_CHANGED, "TxChannelQuery: invalid ID");
            return;
        }
        if (kvo_error_t err = zr_txchannel_media_update(d->tx[f.ident.res_id - 1], r, a.packet, &changed)) {
            if (changed)
                zr_device_fire_media_changes(d, media, ZR_DEVICE_CHANGE_FLAG_TXCHANNELS);
            zr_answer_complete(a, err);
            return;
        }
    }
    if (changed)
        zr_device_fire_changes(d, ZR_DEVICE_CHANGE_FLAG_TXCHANNELS);
    if (zr_answer_more_records(a)) {
        if (n == 0) {
            fail_invalid(a, 0);
            return;
        }
        MediaRanges ranges;
        // Each supported type gets its own cursor because media ids are counted per type. If audio
        // is stale from media id 9 and video from 1, the next query carries two ranges, audio from
        // 9 and video from 1. A type with no stale channel adds no range.
        for (tarvo_media_type_t t : {TARVO_MEDIA__AUDIO, TARVO_MEDIA__VIDEO, TARVO_MEDIA__ANCIL}) {
            if (!zr_device_is_media_type_supported(d, t))
                continue;
            if (const zr_txchannel_t *c = first_stale(d, t)) {
                const uint16_t id = c->model.r.identity.media_id;
                ranges.emplace_back(static_cast<zrcp_media_type_t>(t), id ? id : 1);
            }
        }
        // With no range to ask for there is no next page to send, so control falls through to
        // finish_txchannels.
        if (!ranges.empty()) {
            const kvo_error_t err = next_media_page(d, a.id, ZRCP_OP_TX_media_query, ranges);
            if (err)
                zr_answer_complete(a, err);
            return;
        }
    }
    finish_txchannels(a);
}

// ---- tx channel flags ----

void handle_channel_flags(zr_answer &a)
{
    zr_device_t *d = a.device;
    const zgcp_packet_t *req = zgcp_packet_from_buf(zr_devices_get_request_packet(d->devices, a.id));
    // The four opcodes split into two independent choices, the value to set and the flag to set it
    // on. ZRCP_OP_TX_channel_advert_disable, for example, gives enable false and the ADVERTISE
    // flag.
    const bool enable = a.opcode == ZRCP_OP_TX_channel_enable || a.opcode == ZRCP_OP_TX_channel_advert_enable;
    const uint16_t flag = (a.opcode == ZRCP_OP_TX_channel_enable || a.opcode == ZRCP_OP_TX_channel_disable)
                              ? ZRM_TXCHANNEL_CONFIG_FLAG_ENABLED
                              : ZRM_TXCHANNEL_CONFIG_FLAG_ADVERTISE;
    const unsigned n = req ? zrcp_query_range_count(req) : 0;
    for (unsigned i = 0; i < n; ++i) {
        const zrcp_range_t *r = zrcp_query_range_at_index(req, i);
        uint16_t start = zrcp_range_start(r), end = zrcp_range_end(r);
        // The check receives pointers because it may adjust both bounds to the channel count. A
        // range it refuses is skipped and the remaining ones are still applied.
        if (!zr_check_zrcp_range(&start, &end, d->num_tx))
            continue;
        // The counter is wider than the ids on purpose: with end at 65535 a 16-bit id would wrap
        // to 0 and the loop would not stop.
        for (uint32_t id = start; id <= end; ++id)
            zr_txchannel_set_flag_internal(zr_device__txchannel_with_global_id(d, static_cast<uint16_t>(id)),
                                           flag, enable);
    }
    zr_device_fire_changes(d, ZR_DEVICE_CHANGE_FLAG_TXCHANNELS);
    zr_answer_complete(a, KVO_SUCCESS);
}

// ---- tx labels ----

struct IdRange {
    uint16_t start, end;
};

// Merges one page of labels into the table by walking the ids that were asked for beside the
// records that came back. An asked id without a record is a label the device does not have, so it
// is set to null rather than left alone. Only ids beyond the last record of an unfinished page
// stay open, and these go into the next query.
void handle_txlabels(zr_answer &a)
{
    zr_device_t *d = a.device;
    const uint16_t limit = d->num_txlabel;
    // The walk follows what was asked; the slot's packet is rewritten by a follow-up query.
    std::vector<IdRange> asked;
    if (const zgcp_packet_t *req = zgcp_packet_from_buf(zr_devices_get_request_packet(d->devices, a.id))) {
        const unsigned n = zrcp_query_range_count(req);
        for (unsigned i = 0; i < n; ++i) {
            const zrcp_range_t *r = zrcp_query_range_at_index(req, i);
            asked.push_back({zrcp_range_start(r), zrcp_range_end(r)});
        }
    }
    const unsigned n = zgcp_array_msg_count(a.packet);
    std::vector<const zrcp_tx_alias_t *> entries(n);
    // This pass checks each id before the table is touched, so a bad record anywhere in the page
    // leaves the labels of this page unapplied.
    for (unsigned i = 0; i < n; ++i) {
        entries[i] = zrcp_tx_aliases_at_index(a.packet, i);
        const uint16_t id = entries[i] ? zrcp_tx_alias_id(entries[i]) : 0;
        if (id == 0) {
            fail_invalid(a, 0);
            return;
        }
        if (id > limit) {
            zr_answer_fail(a, ZR_ERR_CAPABILITIES_CHANGED,
                           i == 0 ? "TxLabelQuery: invalid ID in response"
                                  : "TxChannelQuery: invalid ID in request");
            return;
        }
    }
    zr_track_changes_t changes{false, false};
    // Index of the next record not yet matched. It advances only when the walked id equals that
    // record's id, so the records must come in the same order as the asked ids.
    unsigned k = 0;
    for (const IdRange &r : asked) {
        uint16_t start = r.start, end = r.end;
        // A zero bound has a meaning of its own. With a limit of 128, (0, 5) means id 5 alone, (5,
        // 0) means 5 to 128, and (0, 0) is skipped below. This line must run before end is
        // widened, or (0, 0) would become the single id 128.
        if (start == 0)
            start = end;
        if (end == 0 || end > limit)
            end = limit;
        if (start == 0 || end < start)
            continue;
        for (uint32_t id = start; id <= end; ++id) {
            // The records are used up but the device has more, so this id is unknown rather than
            // absent and must not be cleared. Asked for 1 to 10 and given 2 and 5: ids 1, 3 and 4
            // are cleared, 2 and 5 are set, and the next page starts at 6. Without the
            // more-records flag, 6 to 10 would be cleared too.
            if (k == n && zr_answer_more_records(a)) {
                if (changes.changes)
                    zr_device_fire_media_changes(d, TARVO_MEDIA__AUDIO, ZR_DEVICE_CHANGE_FLAG_TXLABELS);
                // An unfinished page without records cannot move the walk on, so it ends here on
                // the first asked id.
                if (n == 0) {
                    zr_answer_complete(a, KVO_ERR_INVALIDDATA);
                    return;
                }
                const auto from = static_cast<uint16_t>(id);
                const kvo_error_t err = zr_tx_next_page(d, a.id, ZRCP_OP_TX_alias_query, zr_walk_ids::plain,
                                                        [d, from](zgcp_packet_buf_t *p) -> kvo_error_t {
                                                            if (!zrcp_query_range_init(p))
                                                                return KVO_ERR_NOMEMORY;
                                                            // The ids written here become the request packet of
                                                            // the slot, and the next answer's walk reads them
                                                            // back as its asked ranges.
                                                            zr_txlabels__add_stale_ids(d, p, from);
                                                            return KVO_SUCCESS;
                                                        });
                if (err)
                    zr_answer_complete(a, err);
                return;
            }
            const auto lid = static_cast<uint16_t>(id);
            if (k < n && zrcp_tx_alias_id(entries[k]) == lid) {
                const zrcp_tx_alias_t *e = entries[k++];
                zr_txlabel_set(d, lid, zrcp_tx_alias_channel_id(e), zrcp_tx_alias_label(e, a.packet),
                               &changes);
            } else {
                // No record matches this id, so the label is set with neither channel nor name.
                zr_txlabel_set_inner(d, lid, nullptr, nullptr, &changes);
            }
        }
    }
    zr_device_clear_component_stale(d, ZR_DEVICE_COMPONENT_TXLABELS);
    zr_device_fire_media_changes(d, TARVO_MEDIA__AUDIO, ZR_DEVICE_CHANGE_FLAG_TXLABELS);
    zr_answer_complete(a, KVO_SUCCESS);
}

// Brings the label table in line with a configure the device has accepted. The request supplies
// the channel, the label id and the name, and for a named label the answer supplies the id
// actually used. An empty name in the request means removal.
void handle_alias_configure(zr_answer &a)
{
    zr_device_t *d = a.device;
    const zgcp_packet_t *req = zgcp_packet_from_buf(zr_devices_get_request_packet(d->devices, a.id));
    const zrcp_tx_alias_t *e = req ? zrcp_tx_aliases_at_index(req, 0) : nullptr;
    if (!e) {
        zr_answer_complete(a, KVO_ERR_INVALIDDATA);
        return;
    }
    const uint16_t chan = zrcp_tx_alias_channel_id(e);
    const uint16_t label_id = zrcp_tx_alias_id(e);
    char name[ZRCP_LABEL_SIZE] = "";
    zr_copy_name(name, zrcp_tx_alias_label(e, req));
    zr_track_changes_t changes{false, true};
    kvo_error_t result = KVO_SUCCESS;
    if (name[0]) {
        const unsigned n = zrcp_query_range_count(a.packet);
        const zrcp_range_t *r = n == 1 ? zrcp_query_range_at_index(a.packet, 0) : nullptr;
        const uint16_t start = r ? zrcp_range_start(r) : 0, end = r ? zrcp_range_end(r) : 0;
        // The answer must name exactly one label id, as (0, 7) or (7, 7); (6, 7) or an end of 0 is
        // refused. A request that chose its own id must get that same id back, while a label_id of
        // 0 lets the device pick one.
        if (!r || end == 0 || (start != 0 && start != end) || (label_id && end != label_id)) {
            zr_device_fire_media_changes(d, TARVO_MEDIA__AUDIO, ZR_DEVICE_CHANGE_FLAG_TXLABELS);
            zr_answer_complete(a, KVO_ERR_INVALIDDATA);
            return;
        }
        uint16_t other = 0;
        // If another label already holds this name, it is deleted first so that the name ends up
        // on one label only. The value in other is a label id here, as it is compared with end and
        // passed to the delete.
        if (zr_txlabels_channel_for_name(d, name, &other) && other != end)
            zr_txlabel_delete(d, other, &changes);
        result = zr_txlabel_set(d, end, chan, name, &changes);
    } else {
        // A removal is identified by its label id alone, so it must carry a nonzero label_id and
        // no channel.
        if (chan != 0 || label_id == 0) {
            zr_device_fire_media_changes(d, TARVO_MEDIA__AUDIO, ZR_DEVICE_CHANGE_FLAG_TXLABELS);
            zr_answer_complete(a, KVO_ERR_INVALIDDATA);
            return;
        }
        // The device removed it: a label already gone from the table (a rename cleared the
        // channel's labels) is no failure.
        result = zr_txlabel_delete(d, label_id, &changes);
        if (result == KVO_ERR_NOTFOUND)
            result = KVO_SUCCESS;
    }
    if (changes.changes)
        zr_device_fire_media_changes(d, TARVO_MEDIA__AUDIO, ZR_DEVICE_CHANGE_FLAG_TXLABELS);
    zr_answer_complete(a, result);
}

// ---- tx flows ----

void finish_txflows(zr_answer &a)
{
    zr_device_clear_component_stale(a.device, ZR_DEVICE_COMPONENT_TXFLOWS);
    zr_device_fire_changes(a.device, ZR_DEVICE_CHANGE_FLAG_TXFLOWS);
    zr_answer_complete(a, KVO_SUCCESS);
}

// Ends a flow walk with an error. The change is reported as well, because flows added by earlier
// records or pages stay in the list.
void flows_fail(zr_answer &a, kvo_error_t err)
{
    zr_device_fire_changes(a.device, ZR_DEVICE_CHANGE_FLAG_TXFLOWS);
    zr_answer_complete(a, err);
}

// Returns the largest media id listed for media type index k, or 0 when the list is empty, so
// adding 1 gives the next id to ask for. It takes the maximum instead of the last entry, so the
// order of the list does not matter: ids 7, 1 and 2 still give 7.
uint16_t highest_listed(const zr_device_t *d, unsigned k)
{
    uint16_t high = 0;
    for (uint16_t i = 0; i < d->txside.num_flows[k]; ++i)
        high = std::max(high, d->txside.flows[k][i]->model.r.identity.media_id);
    return high;
}

// Adds one page of flows in the 204 format, which are all checked against the audio flow count.
// Missing flows need no handling, since only flows the device reports are added to the list.
void handle_txflows_204(zr_answer &a)
{
    zr_device_t *d = a.device;
    const uint16_t count = zrm_tx_num_media_flows(d->model->tx, TARVO_MEDIA__AUDIO);
    const unsigned n = zgcp_array_msg_count(a.packet);
    for (unsigned i = 0; i < n; ++i) {
        const zrcp_204_tx_bundle_t *rec = zrcp_204_tx_bundles_at_index(a.packet, i);
        const uint16_t id = rec ? zrcp_204_tx_bundle_id(rec) : 0;
        if (id == 0) {
            flows_fail(a, KVO_ERR_INVALIDDATA);
            return;
        }
        if (id > count) {
            zr_device_fire_changes(d, ZR_DEVICE_CHANGE_FLAG_TXFLOWS);
            zr_answer_fail(a, ZR_ERR_CAPABILITIES_CHANGED, "TxFlowQuery: Invalid ID");
            return;
        }
        if (kvo_error_t err = zr_txflows_add_flow_internal(d, rec, a.packet)) {
            flows_fail(a, err);
            return;
        }
    }
    if (zr_answer_more_records(a)) {
        if (n == 0) {
            flows_fail(a, KVO_ERR_INVALIDDATA);
            return;
        }
        // Flow ids may have gaps, so the cursor follows the highest id listed and not the number
        // of records. Flows 1, 2 and 7 lead to a query from 8. Index 0 is the audio list.
        const auto from = static_cast<uint16_t>(highest_listed(d, 0) + 1);
        if (kvo_error_t err = zr_tx_next_page(
                d, a.id, ZRCP_OP_TX_bundle_query, zr_walk_ids::plain,
                [from](zgcp_packet_buf_t *p) -> kvo_error_t { return zr_tx_write_from(p, from); }))
            flows_fail(a, err);
        return;
    }
    finish_txflows(a);
}

// Media counterpart of handle_txflows_204. A record's media_id is checked against the flow count
// of its own type, so the same id can be valid for audio and out of range for video.
void handle_txflows_media(zr_answer &a)
{
    zr_device_t *d = a.device;
    const unsigned n = offset_array_count(a.packet);
    for (unsigned i = 0; i < n; ++i) {
        const zrcp_raw_resource_t *r = zrcp_resource_at_index(a.packet, i);
        zrcp_resource_alloc_t f{};
        if (r)
            zrcp_resource_read_fields(r, &f, nullptr);
        // An unknown media type is refused before it is used to look up a flow count.
        if (!r || f.ident.media_id == 0 || zr_media_type_from_wire(f.ident.mtype) == TARVO_MEDIA__UNDEF) {
            flows_fail(a, KVO_ERR_INVALIDDATA);
            return;
        }
        if (f.ident.media_id > zrm_tx_num_media_flows(d->model->tx, zr_media_type_from_wire(f.ident.mtype))) {
            zr_device_fire_changes(d, ZR_DEVICE_CHANGE_FLAG_TXFLOWS);
            zr_answer_fail(a, ZR_ERR_CAPABILITIES_CHANGED, "TxFlowQuery: Invalid ID");
            return;
        }
        if (kvo_error_t err = zr_txflows_add_media_flow_internal(d, r, a.packet)) {
            flows_fail(a, err);
            return;
        }
    }
    if (zr_answer_more_records(a)) {
        if (n == 0) {
            flows_fail(a, KVO_ERR_INVALIDDATA);
            return;
        }
        // One cursor per media type: every supported type is asked again from past its highest
        // id, so a page that held no video flow does not lose the video flows.
        MediaRanges ranges;
        // Indexed by the same k as the txside flow lists, so the order here has to match theirs,
        // and the table must hold at least ZRM_NUM_MEDIA_TYPES entries.
        const tarvo_media_type_t types[] = {TARVO_MEDIA__AUDIO, TARVO_MEDIA__VIDEO, TARVO_MEDIA__ANCIL};
        for (unsigned k = 0; k < ZRM_NUM_MEDIA_TYPES; ++k) {
            const uint16_t count = zrm_tx_num_media_flows(d->model->tx, types[k]);
            const uint16_t high = highest_listed(d, k);
            // A type whose highest possible id is already listed is left out. With 32 audio flows
            // possible and 20 the highest listed, and 8 video flows possible and none listed, the
            // query asks for audio from 21 and video from 1. When no type is left, the walk
            // finishes despite the more-records flag.
            if (zr_device_is_media_type_supported(d, types[k]) && count && high < count)
                ranges.emplace_back(static_cast<zrcp_media_type_t>(types[k]),
                                    static_cast<uint16_t>(high + 1));
        }
        if (!ranges.empty()) {
            const kvo_error_t err = next_media_page(d, a.id, ZRCP_OP_TX_media_bundle_query, ranges);
            if (err)
                flows_fail(a, err);
            return;
        }
    }
    finish_txflows(a);
}

// Handles the answer to a flow configure, failed or not, by reading the whole flow list again on
// the same request. The outcome is stored with the request instead of completing it, because the
// slot is still needed for the query. Batch requests are handed back to the caller with false.
bool handle_flow_configure(zr_answer &a)
{
    zr_device_t *d = a.device;
    const uint32_t code = zr_devices_get_request_code(d->devices, a.id);
    if (code == ZR_DEVICE_CODE_BATCH_TXFLOW)
        return false;
    if (kvo_error_t err = zgcp_status_to_kvo_error(a.status_all))
        zr_devices_set_request_result(d->devices, a.id, err);
    else if (code == ZR_DEVICE_CODE_CREATE) {
        // A create that succeeds must return at least one entry. An empty answer is recorded as
        // KVO_ERR_INVALIDDATA, but the list is still read again.
        const unsigned entries = a.opcode == ZRCP_OP_TX_media_bundle_configure
                                     ? offset_array_count(a.packet)
                                     : zgcp_array_msg_count(a.packet);
        if (entries == 0)
            zr_devices_set_request_result(d->devices, a.id, KVO_ERR_INVALIDDATA);
    }
    zr_device_mark_component_and_children_stale(d, ZR_DEVICE_COMPONENT_TXFLOWS, MARK_STALE__DEFAULT);
    // The list has to be emptied before the query because highest_listed supplies the page cursor.
    // If an old flow 30 stayed listed and the first page held 1 to 10, the next page would start
    // at 31 and skip 11 to 29.
    zr_txflows_clear(d);
    if (kvo_error_t err = zr_txflows__send_query(d, a.id))
        zr_answer_complete(a, err);
    return true;
}

} // namespace

// Routes an answer to its handler. True means it was taken here, and false leaves it to the
// caller. A device without a model is turned away first, since the flow handlers read their limits
// through d->model.
bool zr_tx__handle_answer(zr_answer &a)
{
    if (!a.device->model)
        return false;
    // Tested before a.success because a failed flow configure must also store its result and
    // refresh the list. The other handlers run only on success.
    if (a.opcode == ZRCP_OP_TX_bundle_configure || a.opcode == ZRCP_OP_TX_media_bundle_configure)
        return handle_flow_configure(a);
    if (!a.success)
        return false;
    switch (a.opcode) {
    case ZRCP_OP_TX_query:
        handle_txchannels_204(a);
        return true;
    case ZRCP_OP_TX_media_query:
        handle_txchannels_media(a);
        return true;
    case ZRCP_OP_TX_channel_enable:
    case ZRCP_OP_TX_channel_disable:
    case ZRCP_OP_TX_channel_advert_enable:
    case ZRCP_OP_TX_channel_advert_disable:
        handle_channel_flags(a);
        return true;
    case ZRCP_OP_TX_alias_query:
        handle_txlabels(a);
        return true;
    case ZRCP_OP_TX_alias_configure:
        // Part of a batch, so the answer is left to the caller and the label table is not touched
        // here.
        if (zr_devices_get_request_code(a.device->devices, a.id) == ZR_DEVICE_CODE_BATCH_CONFIG)
            return false;
        handle_alias_configure(a);
        return true;
    case ZRCP_OP_TX_bundle_query:
        handle_txflows_204(a);
        return true;
    case ZRCP_OP_TX_media_bundle_query:
        handle_txflows_media(a);
        return true;
    default:
        return false;
    }
}

// Starts the channel walk that the handlers above continue page by page. It sends a request only
// if a channel is stale. Otherwise it returns KVO_SUCCESS with a null request id, which tells the
// caller that no request was started.
extern "C" kvo_error_t zr_device_update_txchannels(zr_device_t *d, zr_device_response_fn *fn,
                                                   tarvo_request_id_t *request_id)
{
    if (request_id)
        *request_id = nullptr;
    if (!d)
        return KVO_ERR_INVALIDPARAMETER;
    const zr_txchannel_t *c = first_stale(d, TARVO_MEDIA__ALL);
    if (!c) {
        zr_device_clear_component_stale(d, ZR_DEVICE_COMPONENT_TXCHANNELS);
        return KVO_SUCCESS;
    }
    const uint16_t from = stale_start(c);
    // The first media query spans all types, so it starts from the device-wide channel id. The
    // per-type media ids come into use only when handle_txchannels_media builds a follow-up page.
    if (zr_device_is_media_supported(d)) {
        return zr_tx_send_request(
            d, fn, request_id, ZRCP_OP_TX_media_query, ZR_DEVICE_CODE_NULL,
            [from](zgcp_packet_buf_t *p) -> kvo_error_t {
                if (!zrcp_media_query_range_init(p) ||
                    !zrcp_media_query_range_add_range(p, ZRCP_MEDIA_TYPE__ALL, from, 0))
                    return KVO_ERR_NOMEMORY;
                return KVO_SUCCESS;
            },
            [] {});
    }
    return zr_tx_send_request(
        d, fn, request_id, ZRCP_OP_TX_query, ZR_DEVICE_CODE_NULL,
        [from](zgcp_packet_buf_t *p) -> kvo_error_t { return zr_tx_write_from(p, from); }, [] {});
}
