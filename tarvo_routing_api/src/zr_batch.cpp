// Batch configuration: many changes of one kind for one device gathered into as few packets as
// possible and sent as one request, one packet per answer; and the transmit-flow batch that sends
// flow records in packets of 32.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "tarvo_names.h"
#include "zgcp_body.h"
#include "zr_answer.h"
#include "zr_properties.h"
#include "zrcp_head.h"
#include "zrcp_label.h"
#include "zrcp_media_resource.h"
#include "zrcp_rxchannel.h"
#include "zrcp_txbundle.h"
#include "zrcp_txchannel.h"

namespace {

// The kind is fixed when the batch is made. It picks the opcode and the components marked stale at
// the end, and the add functions compare against it, so a batch takes one sort of change and
// refuses the others.
enum class Kind {
    RxflowDelete,
    TxflowDelete,
    RxRename,
    TxRename,
    TxRelabel,
    Subscribe
};

// Limit on entries in one packet. It caps the array capacity set up in new_batch and the number of
// flow records fill_txflows takes at a time.
constexpr unsigned kMaxEntries = 32;
// Size of the caller's fixed name arrays. bounded() takes its argument by array reference, so a
// field of another length does not compile.
constexpr unsigned kNameBytes = 32;

// Storage for one prepared packet together with its buffer view. The batch keeps packets behind
// unique_ptr, so a packet's address stays the same when the list grows.
struct Packet {
    zgcp_packet_buf_default_t buf;
    zgcp_packet_buf_t *get() { return zgcp_packet_buf_default_buf(&buf); }
};

} // namespace

// A batch is filled while its state is PREPARING, then commit sends the first packet and
// handle_config_answer sends the rest, one per answer. It lives as long as ref_map has a bit set:
// one for the client that created it, one for the request that carries it. Whoever clears the last
// bit deletes it.
struct zr_device_batch_config {
    zr_device_t *device = nullptr;
    Kind kind = Kind::RxRename;
    uint16_t state = ZR_BATCH_CONFIG_STATE_PREPARING;
    // A set of holder bits, not a count: a holder has its bit or does not, so taking the same hold
    // twice still needs just one release.
    uint16_t ref_map = 0;
    // One bit per device component, at position `1u << component`. The marks are applied when the
    // whole batch has been answered with success.
    uint16_t stale_map = 0;
    struct {
        uint16_t op = 0;
        // Set when the device has fewer than 32 channels in the batch's direction. A full packet
        // then ends in an error instead of opening another one.
        bool no_multi_pkt = false;
        // Counts entries in the last packet of the list, not in the whole batch: append_packet
        // sets it back to 0 for each new packet.
        uint16_t n_added = 0;
        size_t node = 0; // index of the next packet to send
        // Holds at least one packet once new_batch has succeeded, which is why front() and back()
        // are called elsewhere without an empty check.
        std::vector<std::unique_ptr<Packet>> pkt_list;
    } config_vars;
    // Entries per packet: the channel count in the batch's direction, capped at 32. A device with
    // 8 channels gives 8, one with 64 gives 32.
    uint16_t capacity = 0;
    bool media = false;
    // Default names of the device's transmit channels, built when a rename first needs them.
    std::unique_ptr<std::unordered_set<std::string>> canonical;
};

namespace {

using Config = zr_device_batch_config;

// Clears the given holder bit and deletes the batch when no bit is left. Callers must not touch
// `c` afterwards unless they know another holder remains.
void unref(Config *c, uint16_t ref)
{
    c->ref_map &= static_cast<uint16_t>(~ref);
    if (!c->ref_map)
        delete c;
}

// Writes the header, then lays out the body that belongs to the opcode. The functions that add
// entries rely on this layout, so an opcode and its entry writer have to change together.
bool init_packet(const Config *c, zgcp_packet_buf_t *buf)
{
    zr_device_init_packet(c->device, buf, c->config_vars.op);
    switch (c->config_vars.op) {
    case ZRCP_OP_TX_alias_configure:
    case ZRCP_OP_TX_alias_configure_channel:
    case ZRCP_OP_RX_subscribe_unchecked:
        return zgcp_array_msg_buffer_init(buf, c->capacity, 6) != 0;
    case ZRCP_OP_RX_relabel:
        return zgcp_array_msg_buffer_init(buf, c->capacity, 4) != 0;
    case ZRCP_OP_TX_media_relabel:
    case ZRCP_OP_RX_media_relabel:
        return zgcp_static_array_msg_init(buf, c->capacity, 6) != 0;
    case ZRCP_OP_RX_media_subscribe:
        return zgcp_static_array_msg_init(buf, c->capacity, 8) != 0;
    case ZRCP_OP_TX_bundle_delete:
    case ZRCP_OP_RX_bundle_delete:
        return zrcp_query_range_init(buf) != 0;
    // Reached by the two media flow-delete opcodes, the ones new_batch can choose that have no
    // case above. A new opcode with another body needs its own case, or it would get this layout.
    default:
        return zrcp_media_query_range_init(buf) != 0;
    }
}

// Builds the packet completely before putting it on the list. If allocation or body setup fails,
// the unique_ptr frees it, and the list and n_added stay as they were.
bool append_packet(Config *c)
{
    auto p = std::unique_ptr<Packet>(new (std::nothrow) Packet());
    if (!p)
        return false;
    zgcp_packet_buf_init(p->get(), sizeof p->buf.packet);
    if (!init_packet(c, p->get()))
        return false;
    c->config_vars.pkt_list.push_back(std::move(p));
    // The count now describes the new last packet. add_entry uses the 0 to tell a packet that is
    // full from one too small for the entry.
    c->config_vars.n_added = 0;
    return true;
}

// Returns a batch with one empty packet ready and the client's reference held, or null. Null
// covers a null or inactive device as well as a failed allocation or packet setup, so callers
// cannot tell these apart from the result alone.
Config *new_batch(zr_device_t *device, Kind kind)
{
    if (!device || device->state != ZR_DEVICE_STATE_INTERNAL_ACTIVE)
        return nullptr;
    auto *c = new (std::nothrow) Config();
    if (!c)
        return nullptr;
    c->device = device;
    c->kind = kind;
    c->media = zr_device_is_media_supported(device);
    // The direction decides which channel count sizes the packets. The three transmit kinds use
    // num_tx.
    const bool rx = kind == Kind::RxflowDelete || kind == Kind::RxRename || kind == Kind::Subscribe;
    const unsigned channels = rx ? device->num_rx : device->num_tx;
    c->capacity = static_cast<uint16_t>(channels >= kMaxEntries ? kMaxEntries : channels);
    // With 8 channels the batch stays in one packet of capacity 8. With exactly 32 this is false,
    // so further entries may open a second packet.
    c->config_vars.no_multi_pkt = channels < kMaxEntries;
    auto bit = [](zr_device_component_t comp) { return static_cast<uint16_t>(1u << comp); };
    switch (kind) {
    case Kind::RxflowDelete:
        c->config_vars.op = c->media ? ZRCP_OP_RX_media_bundle_delete : ZRCP_OP_RX_bundle_delete;
        c->stale_map = bit(ZR_DEVICE_COMPONENT_RXFLOWS);
        break;
    case Kind::TxflowDelete:
        c->config_vars.op = c->media ? ZRCP_OP_TX_media_bundle_delete : ZRCP_OP_TX_bundle_delete;
        c->stale_map = bit(ZR_DEVICE_COMPONENT_TXFLOWS);
        break;
    case Kind::RxRename:
        c->config_vars.op = c->media ? ZRCP_OP_RX_media_relabel : ZRCP_OP_RX_relabel;
        c->stale_map = bit(ZR_DEVICE_COMPONENT_RXCHANNELS);
        break;
    case Kind::TxRename:
        c->config_vars.op = c->media ? ZRCP_OP_TX_media_relabel : ZRCP_OP_TX_alias_configure_channel;
        // A transmit rename touches both the channel and the label component, so both are marked
        // stale at the end.
        c->stale_map = bit(ZR_DEVICE_COMPONENT_TXCHANNELS) | bit(ZR_DEVICE_COMPONENT_TXLABELS);
        break;
    case Kind::TxRelabel:
        // Unlike the other kinds, relabelling uses the same opcode whether or not the device
        // supports media. add_tx_label therefore takes its alias path for this kind.
        c->config_vars.op = ZRCP_OP_TX_alias_configure;
        c->stale_map = bit(ZR_DEVICE_COMPONENT_TXCHANNELS) | bit(ZR_DEVICE_COMPONENT_TXLABELS);
        break;
    case Kind::Subscribe:
        c->config_vars.op = c->media ? ZRCP_OP_RX_media_subscribe : ZRCP_OP_RX_subscribe_unchecked;
        c->stale_map = bit(ZR_DEVICE_COMPONENT_RXCHANNELS) | bit(ZR_DEVICE_COMPONENT_RXFLOWS);
        break;
    }
    // No reference has been handed out yet, so the batch is deleted directly rather than through
    // unref.
    if (!append_packet(c)) {
        delete c;
        return nullptr;
    }
    c->ref_map = ZR_BATCH_CONFIG_REFS_CLIENT;
    return c;
}

// Adds one entry through `write`, growing a packet when the last one is full and the batch may.
template <class Write>
kvo_error_t add_entry(Config *c, Write write)
{
    if (c->state != ZR_BATCH_CONFIG_STATE_PREPARING)
        return KVO_ERR_INVALIDSTATE;
    // Runs at most twice. If the last packet holds entries and refuses one more, a fresh packet is
    // appended and the write is tried again. Should a packet with 32 entries refuse the 33rd, that
    // entry becomes the first of the next packet and n_added goes from 32 to 0 to 1.
    for (;;) {
        zgcp_packet_buf_t *buf = c->config_vars.pkt_list.back()->get();
        // Remembers the packet's size before the write, so a failed attempt can be cut back to
        // exactly the entries that were there before.
        const zgcp_packet_buf_size_cache_t mark{zgcp_pkt_buf_pkt_size(buf), 0};
        if (write(buf)) {
            c->config_vars.n_added++;
            return KVO_SUCCESS;
        }
        // Whatever a failed write left behind (a stored name) goes.
        zgcp_packet_buf_size__restore(buf, &mark);
        // The packet is empty and still refused the entry, so another empty packet would not help.
        // When this happens on the second pass, the appended packet stays at the end of the list
        // with no entries; handle_config_answer knows to leave it unsent.
        if (c->config_vars.n_added == 0)
            return KVO_ERR_NOBUFS;
        if (c->config_vars.no_multi_pkt)
            return KVO_ERR_INVALIDDATA;
        if (!append_packet(c))
            return KVO_ERR_NOMEMORY;
    }
}

// Shared by both flow-delete kinds. The checks run from wrong arguments (null batch, other kind,
// id 0) through wrong state to wrong media, so the error code tells which rule was broken.
kvo_error_t add_flow(Config *c, Kind kind, tarvo_media_type_t media, uint16_t id)
{
    if (!c || c->kind != kind || id == 0)
        return KVO_ERR_INVALIDPARAMETER;
    if (c->state != ZR_BATCH_CONFIG_STATE_PREPARING)
        return KVO_ERR_INVALIDSTATE;
    // The plain range body used for such a device is given just an id and has no place for a media
    // type, so anything but audio is refused.
    if (!c->media && media != TARVO_MEDIA__AUDIO)
        return KVO_ERR_INVALIDDATA;
    // Deletions go into the first packet and this function never appends another. When the query
    // range takes no more ids the caller gets KVO_ERR_NOBUFS and has to commit what fits.
    zgcp_packet_buf_t *buf = c->config_vars.pkt_list.front()->get();
    const bool added = c->media
                           ? zrcp_media_query_range_add_id(buf, static_cast<zrcp_media_type_t>(media), id)
                           : zrcp_query_range_add_id(buf, id);
    if (!added)
        return KVO_ERR_NOBUFS;
    c->config_vars.n_added++;
    return KVO_SUCCESS;
}

// Looks a name up among the default names of the device's transmit channels. The set is built on
// the first call and kept for the life of the batch, so later renames cost one hash lookup instead
// of a walk over the channels.
bool is_canonical_tx_name(Config *c, const char *name)
{
    if (!c->canonical) {
        c->canonical.reset(new (std::nothrow) std::unordered_set<std::string>());
        // Without memory for the set the name counts as not canonical, and the label is sent as
        // the caller gave it.
        if (!c->canonical)
            return false;
        for (uint16_t i = 0; i < c->device->num_tx; ++i)
            c->canonical->insert(c->device->tx[i]->model.r.identity.default_name);
    }
    return c->canonical->count(name) != 0;
}

// Common end of transmit renames and relabels. The opcode chosen in new_batch decides the entry
// format, since the packet body was laid out for that opcode.
kvo_error_t add_tx_label(Config *c, uint16_t label_id, uint16_t channel_id, tarvo_media_type_t media,
                         const char *label)
{
    // On a media device, a label equal to one of the device's default channel names is replaced by
    // null, so the entry is written with no label.
    if (c->media && label && is_canonical_tx_name(c, label))
        label = nullptr;
    // The media entry carries no label id. Nothing is lost by that, because this opcode belongs to
    // renames, whose caller passes label id 0.
    if (c->config_vars.op == ZRCP_OP_TX_media_relabel)
        return add_entry(c, [&](zgcp_packet_buf_t *buf) {
            return zrcp_resource_label_alloc_entry(buf, channel_id, static_cast<zrcp_media_type_t>(media),
                                                   label) != nullptr;
        });
    // The alias entry written below has no media type either, so a type other than audio is
    // refused rather than dropped.
    if (media != TARVO_MEDIA__AUDIO)
        return KVO_ERR_INVALIDDATA;
    return add_entry(c, [&](zgcp_packet_buf_t *buf) {
        return zrcp_tx_aliases_alloc_with_label(buf, label_id, channel_id, label) != nullptr;
    });
}

// Folds null and "" into null, so the entry writers see a single form of "no name".
const char *non_empty(const char *text)
{
    return text && *text ? text : nullptr;
}

// A name field of an entry: terminated within its 32 bytes.
bool bounded(const char (&text)[kNameBytes])
{
    // A name of up to 31 characters plus its terminator passes; 32 bytes without a zero fail.
    // Callers check this before using the field as a C string.
    return std::memchr(text, 0, kNameBytes) != nullptr;
}

// ---- transmit-flow batches ----

// Writes the next records from num_processed; false when not even one fits.
bool fill_txflows(zr_device_t *d, zr_batch_data_t &data, zgcp_packet_buf_t *buf)
{
    const auto *entries = static_cast<const zr_batch_txflow_t *>(data.entries);
    // Takes the next slice of at most 32 records. If each packet holds its full slice, 70 entries
    // go out as 32, 32 and 6.
    const unsigned remaining = data.num_entries - data.num_processed;
    const unsigned n = remaining < kMaxEntries ? remaining : kMaxEntries;
    zr_device_init_packet(d, buf, ZRCP_OP_TX_bundle_configure);
    if (!zgcp_array_msg_buffer_init(buf, n, 2))
        return false;
    unsigned written = 0;
    for (; written < n; ++written) {
        const zr_batch_txflow_t &e = entries[data.num_processed + written];
        // A record that no longer fits ends the loop, not the batch. The records before it are
        // sent, and the next packet starts with the one that was refused.
        zrcp_204_tx_bundle_t *rec = zrcp_204_tx_bundles_alloc(buf, e.txflow_id, nullptr, 0, e.num_slots);
        if (!rec)
            break;
        zrcp_204_tx_bundle_set_flags(rec, ZRCP_TX_BUNDLE_FLAG_SAVE);
        for (unsigned s = 0; s < e.num_slots; ++s)
            zrcp_204_tx_bundle_set_channel(rec, s, e.channels[s]);
    }
    // Advances by what was written, not by `n`, so records left out for lack of room are picked up
    // after the next answer.
    data.num_processed = static_cast<uint16_t>(data.num_processed + written);
    // Marked as each packet is filled, before the batch is known to succeed. A batch that stops
    // halfway has then already marked the flows its earlier packets may have changed.
    if (d->state == ZR_DEVICE_STATE_INTERNAL_ACTIVE)
        zr_device_mark_component_stale(d, ZR_DEVICE_COMPONENT_TXFLOWS);
    // Zero records is reported as failure. Otherwise a record too large for an empty packet would
    // be sent as an empty request again and again without num_processed moving.
    return written > 0;
}

// Runs for each successful answer: it finishes the request once num_processed has reached
// num_entries, otherwise refills the request's packet with the next slice and sends it under the
// same request id.
void handle_txflow_answer(zr_answer &a)
{
    zr_device_t *d = a.device;
    zr_batch_data_t &data = a.id->batch_data;
    if (data.num_processed >= data.num_entries) {
        zr_device_mark_component_stale(d, ZR_DEVICE_COMPONENT_TXFLOWS);
        zr_answer_complete(a, KVO_SUCCESS);
        return;
    }
    zgcp_packet_buf_t *buf = zr_devices_get_request_packet(d->devices, a.id);
    if (!fill_txflows(d, data, buf)) {
        zr_answer_complete(a, KVO_ERR_NOBUFS);
        return;
    }
    if (kvo_error_t err = zr_device_send_message_to_device(d, a.id, buf))
        zr_answer_complete(a, err);
}

// Sends the next prepared packet or finishes the batch. With three packets, commit sends index 0
// and sets node to 1; the first answer sends index 1, the second index 2, and the third finds node
// equal to 3 and completes.
void handle_config_answer(zr_answer &a)
{
    zr_device_t *d = a.device;
    auto *c = static_cast<Config *>(a.id->batch_config);
    auto &v = c->config_vars;
    const size_t total = v.pkt_list.size();
    // The last packet can be empty when add_entry opened it for an entry that then did not fit.
    // Sending it would be a request with no entries, so the batch counts as finished.
    const bool last_empty = v.node + 1 == total && v.n_added == 0;
    if (v.node >= total || last_empty) {
        // The marks come before the completion call, while the request's hold still keeps `c` and
        // its stale_map alive.
        for (unsigned comp = 0; comp < ZR_DEVICE_COMPONENT_COUNT; ++comp) {
            if (c->stale_map & (1u << comp))
                zr_device_mark_component_and_children_stale(d, static_cast<zr_device_component_t>(comp),
                                                            MARK_STALE__NO_EVENTS);
        }
        zr_answer_complete(a, KVO_SUCCESS);
        return;
    }
    zgcp_packet_buf_t *buf = zr_devices_get_request_packet(d->devices, a.id);
    zgcp_packet_buf_t *next = v.pkt_list[v.node]->get();
    // The prepared packet is copied into the request's own buffer. Its header dates from when the
    // packet was built, so version and opcode are written again from the device and the answered
    // request.
    std::memcpy(zgcp_packet_from_buf(buf), zgcp_packet_from_buf(next), zgcp_pkt_buf_pkt_size(next));
    zgcp_head_t *head = zgcp_head_from_buf(buf);
    zgcp_set_version(head, zr_device_get_request_version(d));
    zgcp_set_opcode(head, a.opcode);
    // Moves on before sending, so the next answer finds the packet after this one.
    v.node++;
    if (kvo_error_t err = zr_device_send_message_to_device(d, a.id, buf))
        zr_answer_complete(a, err);
}

// Entry check shared by the one-call batch functions. They need `id` to be non-null, while
// zr_batch_config_commit treats its request_id as optional. A device that is not active gives a
// state error rather than a parameter error.
kvo_error_t check_one_step(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                           unsigned num, const void *entries)
{
    if (!device || !fn || !id || !num || !entries)
        return KVO_ERR_INVALIDPARAMETER;
    return zr_device_check_state_equals(device, ZR_DEVICE_STATE_INTERNAL_ACTIVE);
}

// Commits and drops the creator's reference whatever the outcome.
kvo_error_t commit_and_release(Config *c, kvo_error_t err, zr_device_response_fn *fn, tarvo_request_id_t *id)
{
    // An error from filling the batch skips the commit, so a partly filled batch is never sent.
    if (!err)
        err = zr_batch_config_commit(c, fn, id);
    // After a successful commit the request has its own hold and the batch survives this release.
    // After a failure the client's hold was the last one, and the batch is deleted here.
    zr_batch_config_release(c);
    return err;
}

} // namespace

// Replaces the configuration a request holds; null just drops it. When the new one is already
// carried by another request, the error returns before anything changes.
kvo_error_t zr_batch__set_request_config(zr_request_t *r, zr_device_batch_config_t *config)
{
    auto *held = static_cast<Config *>(r->batch_config);
    if (held == config)
        return KVO_SUCCESS;
    // One request at a time carries a configuration: its hold is a single mark.
    if (config && (config->ref_map & ZR_BATCH_CONFIG_REFS_REQUEST))
        return KVO_ERR_INVALIDSTATE;
    if (config)
        config->ref_map |= ZR_BATCH_CONFIG_REFS_REQUEST;
    // The new pointer is stored before the old hold is dropped, because unref may delete the old
    // batch and the request must not be left pointing at it.
    r->batch_config = config;
    if (held)
        unref(held, ZR_BATCH_CONFIG_REFS_REQUEST);
    return KVO_SUCCESS;
}

// Drops whatever batch data a request still owns: its hold on a configuration, or its private
// array of flow records. Clearing batch_data at the end makes a second call find nothing to free.
void zr_batch__request_ended(zr_request_t *r)
{
    zr_batch__set_request_config(r, nullptr);
    // For this request code the entries are the array allocated with new[] in
    // zr_device_batch_txflow, hence delete[] on the same element type.
    if (r->code == ZR_DEVICE_CODE_BATCH_TXFLOW && r->batch_data.entries)
        delete[] static_cast<const zr_batch_txflow_t *>(r->batch_data.entries);
    r->batch_data = zr_batch_data_t{};
}

// Returns true when the answer belonged to a batch and has been dealt with, false when the caller
// should treat it as an ordinary answer. The request code alone is not enough: the matching batch
// data must be there too.
bool zr_batch__handle_answer(zr_answer &a)
{
    const uint32_t code = zr_devices_get_request_code(a.device->devices, a.id);
    const bool config = code == ZR_DEVICE_CODE_BATCH_CONFIG && a.id->batch_config;
    const bool txflow = code == ZR_DEVICE_CODE_BATCH_TXFLOW && a.id->batch_data.entries;
    if (!config && !txflow)
        return false;
    if (!a.success) {
        // The batch ends here; packets not yet sent go with the configuration.
        zr_answer_complete(a, zgcp_status_to_kvo_error(a.status_all));
        return true;
    }
    if (config)
        handle_config_answer(a);
    else
        handle_txflow_answer(a);
    return true;
}

extern "C" {

zr_device_batch_config_t *zr_device_batch_new_rxflow_delete(zr_device_t *device)
{
    return new_batch(device, Kind::RxflowDelete);
}

zr_device_batch_config_t *zr_device_batch_new_txflow_delete(zr_device_t *device)
{
    return new_batch(device, Kind::TxflowDelete);
}

zr_device_batch_config_t *zr_device_batch_new_rxchannel_rename(zr_device_t *device)
{
    return new_batch(device, Kind::RxRename);
}

zr_device_batch_config_t *zr_device_batch_new_txchannel_rename(zr_device_t *device)
{
    return new_batch(device, Kind::TxRename);
}

// Entries for this kind go in through zr_batch_config_set_txlabel_from_legacy; the rename
// functions refuse it because they check for TxRename.
zr_device_batch_config_t *zr_device_batch_new_txchannel_relabel(zr_device_t *device)
{
    return new_batch(device, Kind::TxRelabel);
}

zr_device_batch_config_t *zr_device_batch_new_rxchannel_subscribe(zr_device_t *device)
{
    return new_batch(device, Kind::Subscribe);
}

// Gives up the client's hold. If a committed request still carries the batch, it lives on until
// that request lets go; otherwise it is deleted here, and the pointer must not be used again.
kvo_error_t zr_batch_config_release(zr_device_batch_config_t *config)
{
    // The bit test turns down a second release while a request still keeps the batch alive.
    if (!config || !config->device || !(config->ref_map & ZR_BATCH_CONFIG_REFS_CLIENT))
        return KVO_ERR_INVALIDPARAMETER;
    unref(config, ZR_BATCH_CONFIG_REFS_CLIENT);
    return KVO_SUCCESS;
}

bool zr_batch_config_is_preparing(const zr_device_batch_config_t *config)
{
    return config && config->state == ZR_BATCH_CONFIG_STATE_PREPARING;
}

zr_device_t *zr_batch_config_get_device(const zr_device_batch_config_t *config)
{
    return config ? config->device : nullptr;
}

// Packets not yet sent. A batch of three reports 3 before commit and 2 right after it, as commit
// sends the first and sets node to 1.
uint16_t zr_batch_config_num_pending_msgs(const zr_device_batch_config_t *config)
{
    if (!config)
        return 0;
    const size_t total = config->config_vars.pkt_list.size();
    return static_cast<uint16_t>(config->config_vars.node < total ? total - config->config_vars.node : 0);
}

kvo_error_t zr_batch_config_add_rxflow(zr_device_batch_config_t *config, const zr_rxflow_t *rxflow)
{
    tarvo_id_t id = 0;
    tarvo_media_type_t media = TARVO_MEDIA__UNDEF;
    // The getters return non-zero on failure, so a handle whose id or media type cannot be read
    // gives the same error as a null batch.
    if (!config || zr_rxflow_get_id(rxflow, &id) || zr_rxflow_get_media_type(rxflow, &media))
        return KVO_ERR_INVALIDPARAMETER;
    return add_flow(config, Kind::RxflowDelete, media, id);
}

kvo_error_t zr_batch_config_add_txflow(zr_device_batch_config_t *config, const zr_txflow_t *txflow)
{
    uint16_t id = 0;
    tarvo_media_type_t media = TARVO_MEDIA__UNDEF;
    if (!config || zr_txflow_get_id(txflow, &id) || zr_txflow_get_media_type(txflow, &media))
        return KVO_ERR_INVALIDPARAMETER;
    return add_flow(config, Kind::TxflowDelete, media, id);
}

kvo_error_t zr_batch_config_add_rxflow_by_id(zr_device_batch_config_t *config, tarvo_media_type_t media_type,
                                             uint16_t flow_id)
{
    return add_flow(config, Kind::RxflowDelete, media_type, flow_id);
}

kvo_error_t zr_batch_config_add_txflow_by_id(zr_device_batch_config_t *config, tarvo_media_type_t media_type,
                                             uint16_t flow_id)
{
    return add_flow(config, Kind::TxflowDelete, media_type, flow_id);
}

// A null or empty name writes an entry without a label. Channel id 0 is refused, as in the other
// by-id functions.
kvo_error_t zr_batch_config_set_rxchannel_name_by_id(zr_device_batch_config_t *config,
                                                     tarvo_media_type_t media_type, uint16_t channel_id,
                                                     const char *name)
{
    if (!config || config->kind != Kind::RxRename || channel_id == 0)
        return KVO_ERR_INVALIDPARAMETER;
    name = non_empty(name);
    // Tests the same `media` flag that chose the opcode in new_batch, so the entry matches the
    // body the packet was laid out with.
    if (config->media)
        return add_entry(config, [&](zgcp_packet_buf_t *buf) {
            return zrcp_resource_label_alloc_entry(
                       buf, channel_id, static_cast<zrcp_media_type_t>(media_type), name) != nullptr;
        });
    return add_entry(config, [&](zgcp_packet_buf_t *buf) {
        return zrcp_204_rx_relabel_alloc_with_label(buf, channel_id, name) != nullptr;
    });
}

kvo_error_t zr_batch_config_set_rxchannel_name(zr_device_batch_config_t *config,
                                               const zr_rxchannel_t *rxchannel, const char *name)
{
    if (!rxchannel)
        return KVO_ERR_INVALIDPARAMETER;
    return zr_batch_config_set_rxchannel_name_by_id(config, zrm_rxchannel_get_media_type(&rxchannel->model),
                                                    zrm_rxchannel_get_media_id(&rxchannel->model), name);
}

kvo_error_t zr_batch_config_set_txchannel_name_by_id(zr_device_batch_config_t *config,
                                                     tarvo_media_type_t media_type, uint16_t channel_id,
                                                     const char *name)
{
    if (!config || config->kind != Kind::TxRename || channel_id == 0 ||
        !zr_device_is_media_type_supported(config->device, media_type))
        return KVO_ERR_INVALIDPARAMETER;
    // add_entry checks the state as well, but add_tx_label may first build the set of default
    // names. Checking here keeps a committed batch from doing that work.
    if (config->state != ZR_BATCH_CONFIG_STATE_PREPARING)
        return KVO_ERR_INVALIDSTATE;
    return add_tx_label(config, 0, channel_id, media_type, non_empty(name));
}

kvo_error_t zr_batch_config_set_txchannel_name(zr_device_batch_config_t *config,
                                               const zr_txchannel_t *txchannel, const char *name)
{
    if (!txchannel)
        return KVO_ERR_INVALIDPARAMETER;
    return zr_batch_config_set_txchannel_name_by_id(config, zrm_txchannel_get_media_type(&txchannel->model),
                                                    zrm_txchannel_get_media_id(&txchannel->model), name);
}

// An entry needs both names or neither. A device without a channel is refused; a channel without a
// device is dropped, and the entry is written with no source.
kvo_error_t zr_batch_config_set_rxchannel_subscription_by_id(zr_device_batch_config_t *config,
                                                             tarvo_media_type_t media_type,
                                                             uint16_t channel_id, const char *tx_device,
                                                             const char *tx_channel)
{
    if (!config || config->kind != Kind::Subscribe || channel_id == 0)
        return KVO_ERR_INVALIDPARAMETER;
    tx_device = non_empty(tx_device);
    tx_channel = non_empty(tx_channel);
    if (tx_device && !tx_channel)
        return KVO_ERR_INVALIDPARAMETER;
    if (!tx_device)
        tx_channel = nullptr;
    if (config->media)
        return add_entry(config, [&](zgcp_packet_buf_t *buf) {
            // Both strings go into the packet before the entry that refers to them by offset, and
            // offset 0 stands for no string. If either store or the entry fails, false makes
            // add_entry cut the packet back, taking the stored strings with it.
            const zgcp_raw_offset_t chan = tx_channel ? zgcp_store_string(buf, tx_channel) : 0;
            const zgcp_raw_offset_t dev = tx_device ? zgcp_store_string(buf, tx_device) : 0;
            if (tx_device && (!chan || !dev))
                return false;
            return zrcp_rx_media_sub_alloc_entry(buf, channel_id, static_cast<zrcp_media_type_t>(media_type),
                                                 chan, dev) != nullptr;
        });
    return add_entry(config, [&](zgcp_packet_buf_t *buf) {
        return zrcp_204_rx_sub_req_alloc_str(buf, channel_id, tx_channel, tx_device) != nullptr;
    });
}

kvo_error_t zr_batch_config_set_rxchannel_subscription(zr_device_batch_config_t *config,
                                                       const zr_rxchannel_t *rxchannel, const char *tx_device,
                                                       const char *tx_channel)
{
    if (!rxchannel)
        return KVO_ERR_INVALIDPARAMETER;
    return zr_batch_config_set_rxchannel_subscription_by_id(
        config, zrm_rxchannel_get_media_type(&rxchannel->model),
        zrm_rxchannel_get_media_id(&rxchannel->model), tx_device, tx_channel);
}

// Adds entries in order and stops at the first error. Entries before the failing one remain in the
// batch, so after an error the caller decides whether to commit them or release the batch.
kvo_error_t zr_batch_config_set_txlabel_from_legacy(zr_device_batch_config_t *config, unsigned num_labels,
                                                    const zr_batch_txlabel_t *labels)
{
    if (!config || !num_labels || !labels)
        return KVO_ERR_INVALIDPARAMETER;
    if (config->kind != Kind::TxRelabel)
        return KVO_ERR_INVALIDDATA;
    for (unsigned i = 0; i < num_labels; ++i) {
        const zr_batch_txlabel_t &e = labels[i];
        // An entry with neither a label id nor a channel id is skipped, not treated as an error.
        if (!e.txlabel_id && !e.txchannel_id)
            continue;
        if (!bounded(e.label))
            return KVO_ERR_INVALIDPARAMETER;
        if (kvo_error_t err =
                add_tx_label(config, e.txlabel_id, e.txchannel_id, TARVO_MEDIA__AUDIO, non_empty(e.label)))
            return err;
    }
    return KVO_SUCCESS;
}

// Sends the first packet and hands the batch to the request, which keeps it alive until the later
// packets have gone out. The client still has its own reference to release afterwards.
kvo_error_t zr_batch_config_commit(zr_device_batch_config_t *config, zr_device_response_fn *response_fn,
                                   tarvo_request_id_t *request_id)
{
    if (!config || !response_fn)
        return KVO_ERR_INVALIDPARAMETER;
    zr_device_t *d = config->device;
    if (config->state != ZR_BATCH_CONFIG_STATE_PREPARING || !d || d->state != ZR_DEVICE_STATE_INTERNAL_ACTIVE)
        return KVO_ERR_INVALIDSTATE;
    tarvo_request_id_t req = nullptr;
    if (kvo_error_t err = zr_devices_allocate_request(d->devices, d, response_fn, &req))
        return err;
    zgcp_packet_buf_t *buf = zr_devices_get_request_packet(d->devices, req);
    zgcp_packet_buf_t *first = config->config_vars.pkt_list.front()->get();
    // Each request sends from its own buffer, so the packet is copied there and the prepared one
    // stays in the list.
    std::memcpy(zgcp_packet_from_buf(buf), zgcp_packet_from_buf(first), zgcp_pkt_buf_pkt_size(first));
    // zr_batch__handle_answer recognises the batch by this code, so it is set before the message
    // goes out.
    zr_devices_set_request_code(d->devices, req, ZR_DEVICE_CODE_BATCH_CONFIG);
    // State and node are untouched at this point. After a failed send the batch is still PREPARING
    // and can be committed again.
    if (kvo_error_t err = zr_device_send_message_to_device(d, req, buf)) {
        zr_devices_cancel_request(d->devices, req);
        return err;
    }
    if (request_id)
        *request_id = req;
    config->state = ZR_BATCH_CONFIG_STATE_COMMITTING;
    // Index 0 has just been sent; the first answer continues with index 1.
    config->config_vars.node = 1;
    zr_batch__set_request_config(req, config);
    return KVO_SUCCESS;
}

kvo_error_t zr_device_batch_subscribe(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                      unsigned num, const zr_batch_subscription_t *subscriptions)
{
    if (kvo_error_t err = check_one_step(device, fn, id, num, subscriptions))
        return err;
    // The whole list is checked before a batch is made, so one bad entry means nothing is sent,
    // not even the good entries before it.
    for (unsigned i = 0; i < num; ++i) {
        const zr_batch_subscription_t &e = subscriptions[i];
        if (!e.rxchannel_id || !bounded(e.channel) || !bounded(e.device))
            return KVO_ERR_INVALIDPARAMETER;
        // The names matter only when a device is given, as a channel without a device is dropped
        // later. "." is accepted as a device name besides valid labels.
        if (e.device[0] && (!zrcp_is_valid_label(e.channel) ||
                            (!zrcp_is_valid_label(e.device) && std::strcmp(e.device, ".") != 0)))
            return KVO_ERR_INVALIDPARAMETER;
    }
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s: batch subscribing (%d items)\n", __func__,
                    static_cast<int>(num));
    Config *c = new_batch(device, Kind::Subscribe);
    if (!c)
        return KVO_ERR_NOMEMORY;
    kvo_error_t err = KVO_SUCCESS;
    for (unsigned i = 0; i < num && !err; ++i) {
        const zr_batch_subscription_t &e = subscriptions[i];
        err = zr_batch_config_set_rxchannel_subscription_by_id(c, TARVO_MEDIA__AUDIO, e.rxchannel_id,
                                                               e.device, e.channel);
    }
    return commit_and_release(c, err, fn, id);
}

kvo_error_t zr_device_batch_txlabel(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                    unsigned num, const zr_batch_txlabel_t *labels)
{
    if (kvo_error_t err = check_one_step(device, fn, id, num, labels))
        return err;
    for (unsigned i = 0; i < num; ++i) {
        const zr_batch_txlabel_t &e = labels[i];
        if (!bounded(e.label))
            return KVO_ERR_INVALIDPARAMETER;
        // A label id with an empty label asks for removal and skips the name check. An empty label
        // without a label id goes through the check like any other name.
        const bool removal = e.txlabel_id && !e.label[0];
        if (!removal && !zrcp_is_valid_label(e.label))
            return KVO_ERR_INVALIDPARAMETER;
    }
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s: batch labelling (%d items)\n", __func__,
                    static_cast<int>(num));
    Config *c = new_batch(device, Kind::TxRelabel);
    if (!c)
        return KVO_ERR_NOMEMORY;
    return commit_and_release(c, zr_batch_config_set_txlabel_from_legacy(c, num, labels), fn, id);
}

kvo_error_t zr_device_batch_rxlabel(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                    unsigned num, const zr_batch_rxlabel_t *labels)
{
    if (kvo_error_t err = check_one_step(device, fn, id, num, labels))
        return err;
    for (unsigned i = 0; i < num; ++i) {
        const zr_batch_rxlabel_t &e = labels[i];
        if (!e.rxchannel_id || !bounded(e.label))
            return KVO_ERR_INVALIDPARAMETER;
        // An empty label is let through unchecked and becomes an entry without a label.
        if (e.label[0] && !tarvo_name_is_valid_channel_or_label_name(e.label))
            return KVO_ERR_INVALIDDATA;
    }
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s: batch labelling (%d items)\n", __func__,
                    static_cast<int>(num));
    Config *c = new_batch(device, Kind::RxRename);
    if (!c)
        return KVO_ERR_NOMEMORY;
    kvo_error_t err = KVO_SUCCESS;
    for (unsigned i = 0; i < num && !err; ++i)
        err = zr_batch_config_set_rxchannel_name_by_id(c, TARVO_MEDIA__AUDIO, labels[i].rxchannel_id,
                                                       labels[i].label);
    return commit_and_release(c, err, fn, id);
}

// Works without a configuration object: the request itself carries the records and its progress.
// The first packet is filled here, and handle_txflow_answer fills the later ones.
kvo_error_t zr_device_batch_txflow(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                   unsigned num, const zr_batch_txflow_t *flows)
{
    if (kvo_error_t err = check_one_step(device, fn, id, num, flows))
        return err;
    // The request counts entries in 16 bits. Without this limit 65536 would be stored as 0, and
    // the batch would look finished from the start.
    if (num > UINT16_MAX)
        return KVO_ERR_INVALIDPARAMETER;
    for (unsigned i = 0; i < num; ++i) {
        const zr_batch_txflow_t &e = flows[i];
        // A flow needs an id or at least one slot. The upper limit matters because fill_txflows
        // reads num_slots elements of `channels`.
        if ((!e.txflow_id && !e.num_slots) || e.num_slots > ZR_BATCH_TXFLOW_MAX_SLOTS)
            return KVO_ERR_INVALIDPARAMETER;
    }
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s: batch flows (%d items)\n", __func__,
                    static_cast<int>(num));
    auto *copy = new (std::nothrow) zr_batch_txflow_t[num];
    if (!copy)
        return KVO_ERR_NOMEMORY;
    // Later packets are built when answers arrive, after this function has returned, so the
    // records are copied rather than read from the caller's array.
    std::memcpy(copy, flows, sizeof(zr_batch_txflow_t) * num);
    tarvo_request_id_t req = nullptr;
    if (kvo_error_t err = zr_devices_allocate_request(device->devices, device, fn, &req)) {
        delete[] copy;
        return err;
    }
    zr_devices_set_request_code(device->devices, req, ZR_DEVICE_CODE_BATCH_TXFLOW);
    // From here the request owns the copy, and zr_batch__request_ended deletes it. That is why the
    // error path below has no delete[], unlike the one above.
    req->batch_data = {static_cast<uint16_t>(num), 0, copy};
    zgcp_packet_buf_t *buf = zr_devices_get_request_packet(device->devices, req);
    kvo_error_t err = fill_txflows(device, req->batch_data, buf) ? KVO_SUCCESS : KVO_ERR_NOBUFS;
    if (!err)
        err = zr_device_send_message_to_device(device, req, buf);
    if (err) {
        zr_devices_cancel_request(device->devices, req);
        return err;
    }
    *id = req;
    return KVO_SUCCESS;
}

} // extern "C"
