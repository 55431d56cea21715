// Receive channel entries, subscription, relabel and channel status entries.
#include <initializer_list>
#include <strings.h>

#include "zrcp_internal.h"
#include "zrcp_rxchannel.h"

using namespace zrcp;

namespace {

using Channel = zrcp_204_rx_channel_t;
using Sub = zrcp_204_rx_subscription_t;
using Status = zrcp_rx_channel_status_t;

// Takes the next entry of the array message and stamps the channel id into it. Works for entry
// types that have a _chan_id; the relabel entry names its id differently and is therefore
// allocated on its own. Gives null when no entry can be had.
template <typename T>
T *alloc_entry(zgcp_packet_buf_t *buf, zrcp_id_t id)
{
    auto *e = static_cast<T *>(zgcp_array_msg_buffer_alloc_entry(buf, sizeof(T)));
    if (e)
        kvo_store_be16(e->_chan_id, id);
    return e;
}

// A reserved entry is still free: checked before anything is appended for the entry, so that a
// full message gains no orphaned strings.
bool has_free_entry(zgcp_packet_buf_t *buf)
{
    return zgcp_array_msg_count(packet_of(buf)) < array_msg_capacity(buf);
}

// Lowest offset accepted for data that entries refer to. It depends on the size of one entry, so
// each kind of message must pass its own.
uint32_t heap_start(const zgcp_packet_t *p, size_t entry_size)
{
    return zgcp_array_msg_size(p, entry_size);
}

// Status of one connection, behind either kind of entry.
bool set_intf_status(void *status_off, uint8_t supported, zgcp_packet_buf_t *buf, zrcp_rx_status_t status,
                     unsigned intf)
{
    // supported has one bit per connection, and a status is taken only for a bit that is set. The
    // range check comes first so that the shift stays within bounds.
    if (!buf || intf >= ZRCP_RX_CHANNEL_MAX_CONNECTIONS || !(supported & (1u << intf)))
        return false;
    // One byte for each bit position up to the highest supported one, so that intf can index
    // directly: a mask of 5 (bits 0 and 2) needs three bytes, the middle one unused.
    const unsigned len = bit_length(supported);
    zgcp_raw_offset_t off = zgcp_raw_offset_load(status_off);
    uint8_t *array = nullptr;
    if (off) {
        // Ours, but checked: the entry may have been edited since.
        array = static_cast<uint8_t *>(const_cast<void *>(
            zgcp_offset_resolve(zgcp_packet_from_buf(buf), off, 0, ZGCP_OFFSET_ALIGN_BYTE, len)));
    } else {
        void *p = nullptr;
        // The first status set for an entry creates the array; later ones find it through the
        // stored offset and fill in their own byte.
        off = zgcp_offset_allocate(buf, len, ZGCP_OFFSET_ALIGN_BYTE, &p);
        if (off) {
            array = static_cast<uint8_t *>(p);
            zgcp_raw_offset_store(status_off, off);
        }
    }
    if (!array)
        return false;
    array[intf] = status;
    return true;
}

const zrcp_rx_status_t *intf_status_array(const zgcp_packet_t *p, size_t entry_size, zgcp_raw_offset_t off,
                                          uint8_t supported)
{
    const unsigned len = bit_length(supported);
    // Without an offset or without supported connections there is no array to look for.
    if (!off || len == 0)
        return nullptr;
    return static_cast<const zrcp_rx_status_t *>(
        zgcp_offset_resolve(p, off, heap_start(p, entry_size), ZGCP_OFFSET_ALIGN_BYTE, len));
}

zrcp_rx_status_t intf_status(const zgcp_packet_t *p, size_t entry_size, zgcp_raw_offset_t off,
                             uint8_t supported, unsigned intf)
{
    // A connection that is out of range or unsupported reads as no status. Past this check intf is
    // below the array's length, because its bit is set in the mask that gives the length.
    if (intf >= ZRCP_RX_CHANNEL_MAX_CONNECTIONS || !(supported & (1u << intf)))
        return ZRCP_RX_CHANNEL_CONNECTION_STATUS_NONE;
    const zrcp_rx_status_t *a = intf_status_array(p, entry_size, off, supported);
    return a ? a[intf] : ZRCP_RX_CHANNEL_CONNECTION_STATUS_NONE;
}

const char *entry_string(const zgcp_packet_t *p, zgcp_raw_offset_t off, size_t entry_size)
{
    return zgcp_array_msg_buffer_get_string(p, off, entry_size);
}

const zgcp_extensible_data_t *extra_of(const Channel *e, const zgcp_packet_t *p)
{
    if (!e)
        return nullptr;
    // The block is variable in length, so whoever wants a field must compare the field's position
    // with the size in words before reading it.
    return zgcp_extensible_data_resolve(p, zgcp_raw_offset_load(e->_extra), heap_start(p, sizeof(Channel)),
                                        ZGCP_OFFSET_ALIGN_DWORD, 0);
}

} // namespace

// The structs are written and read in place as packet entries, so their sizes must match the
// format. The extra block's constant counts 16-bit words, hence the factor of 2.
static_assert(sizeof(Channel) == ZRCP_RX_CHANNEL_SIZE);
static_assert(sizeof(Sub) == ZRCP_RX_SUBSCRIPTION_SIZE);
static_assert(sizeof(zrcp_channel_label_t) == ZRCP_CHANNEL_LABEL_SIZE);
static_assert(sizeof(Status) == ZRCP_RX_CHANNEL_STATUS_SIZE);
static_assert(sizeof(zrcp_rx_channel_extra_t) == 2 * ZRCP_RX_CHANNEL_EXTRA_SIZE);

extern "C" {

// Sets the id alone; the remaining fields are filled through the setters below.
zrcp_204_rx_channel_t *zrcp_204_rx_channels_alloc(zgcp_packet_buf_t *buf, zrcp_id_t chan_id)
{
    return alloc_entry<Channel>(buf, chan_id);
}

void zrcp_204_rx_channel_set_flags(Channel *entry, uint16_t flags)
{
    if (entry)
        kvo_store_be16(entry->_flags, flags);
}

void zrcp_204_rx_channel_set_status(Channel *entry, uint16_t status)
{
    if (entry)
        kvo_store_be16(entry->_status, status);
}

void zrcp_204_rx_channel_set_format(Channel *entry, zgcp_raw_offset_t format)
{
    if (entry)
        zgcp_raw_offset_store(entry->_format, format);
}

void zrcp_204_rx_channel_set_label(Channel *entry, zgcp_raw_offset_t label)
{
    if (entry)
        zgcp_raw_offset_store(entry->_label, label);
}

// Stores offsets and not text, so both strings must already be in the same message.
void zrcp_204_rx_channel_set_subscription(Channel *entry, zgcp_raw_offset_t channel, zgcp_raw_offset_t host)
{
    if (!entry)
        return;
    zgcp_raw_offset_store(entry->_channel, channel);
    zgcp_raw_offset_store(entry->_host, host);
}

void zrcp_204_rx_channel_set_connections(Channel *entry, uint8_t supported, uint8_t active)
{
    if (!entry)
        return;
    entry->_connections_supported = supported;
    entry->_connections_active = active;
    // The status array's length follows from the supported mask, so an array made for an earlier
    // mask may be too short. Dropping the offset forces a new one; call this function before
    // setting the status of single connections, not after.
    zgcp_raw_offset_store(entry->_connection_status, 0);
}

// Fails unless zrcp_204_rx_channel_set_connections has marked this connection as supported.
bool zrcp_204_rx_channel_set_connection_status_for_intf(Channel *entry, zgcp_packet_buf_t *buf,
                                                        zrcp_rx_status_t status, unsigned intf)
{
    return entry &&
           set_intf_status(entry->_connection_status, entry->_connections_supported, buf, status, intf);
}

// Requests at least the given number of words of extra data. The entry's own _extra field serves
// as the offset slot, the same field that extra_of reads. Zero words, or more than the format
// defines, are refused.
zrcp_rx_channel_extra_t *zrcp_rx_channel_alloc_extra(Channel *entry, zgcp_packet_buf_t *buf, unsigned words)
{
    if (!entry || words == 0 || words > ZRCP_RX_CHANNEL_EXTRA_SIZE)
        return nullptr;
    return reinterpret_cast<zrcp_rx_channel_extra_t *>(
        zgcp_extensible_data_allocate_get(buf, 2 * size_t{words}, 0, ZGCP_OFFSET_ALIGN_DWORD,
                                          reinterpret_cast<zgcp_raw_offset_t *>(entry->_extra)));
}

zrcp_rx_channel_extra_t *zrcp_rx_channel_set_dbu(Channel *entry, zgcp_packet_buf_t *buf, int16_t dbu)
{
    // The constant is the field's word index, so one more word is needed for the field to lie
    // inside the block.
    zrcp_rx_channel_extra_t *x =
        zrcp_rx_channel_alloc_extra(entry, buf, ZRCP_RX_CHANNEL_EXTRA_OFFSET_DBU + 1);
    // The sign survives the cast: -20 is stored as 0xffec, and zrcp_rx_channel_dbu casts it back.
    // A null result means no space was available or entry was null.
    if (x)
        kvo_store_be16(x->_dbu, static_cast<uint16_t>(dbu));
    return x;
}

// Like the dbu setter, but sized for the position of the physical id, so it can be called without
// the other one.
zrcp_rx_channel_extra_t *zrcp_rx_channel_set_physical_id(Channel *entry, zgcp_packet_buf_t *buf, zrcp_id_t id)
{
    zrcp_rx_channel_extra_t *x =
        zrcp_rx_channel_alloc_extra(entry, buf, ZRCP_RX_CHANNEL_EXTRA_OFFSET_PHYSICAL_ID + 1);
    if (x)
        kvo_store_be16(x->_physical_id, id);
    return x;
}

zrcp_204_rx_subscription_t *zrcp_204_rx_sub_req_alloc(zgcp_packet_buf_t *buf, zrcp_id_t chan_id,
                                                      zgcp_raw_offset_t sub_chan, zgcp_raw_offset_t sub_host)
{
    Sub *e = alloc_entry<Sub>(buf, chan_id);
    if (e) {
        zgcp_raw_offset_store(e->_channel, sub_chan);
        zgcp_raw_offset_store(e->_host, sub_host);
    }
    return e;
}

// Looks for a name that an earlier entry already uses, as channel or as host, and returns its
// offset so that the text is stored once. With alloc false it is a pure lookup that gives 0 when
// the name is not found.
zgcp_raw_offset_t zrcp_204_rx_sub_req_find_name(zgcp_packet_buf_t *buf, const char *name, bool alloc)
{
    if (!buf || !name)
        return 0;
    const zgcp_packet_t *p = zgcp_packet_from_buf(buf);
    const unsigned count = zgcp_array_msg_count(p);
    for (unsigned i = 0; i < count; ++i) {
        const auto *e = static_cast<const Sub *>(zgcp_array_msg_entry_at_index(p, i, sizeof(Sub)));
        if (!e)
            break;
        for (const zgcp_raw_offset_t off :
             {zgcp_raw_offset_load(e->_channel), zgcp_raw_offset_load(e->_host)}) {
            const char *s = entry_string(p, off, sizeof(Sub));
            // Case is ignored, so a request for "MIC" shares a stored "mic" and will be read back
            // in that first spelling.
            if (s && strcasecmp(s, name) == 0)
                return off;
        }
    }
    return alloc ? zgcp_store_string(buf, name) : 0;
}

// Builds a subscription entry from plain names. An empty string counts the same as null; leaving
// out both names gives an entry with zero offsets, while giving just one is refused.
zrcp_204_rx_subscription_t *zrcp_204_rx_sub_req_alloc_str(zgcp_packet_buf_t *buf, zrcp_id_t chan_id,
                                                          const char *channel_name, const char *device_name)
{
    const bool has_channel = channel_name && *channel_name;
    const bool has_device = device_name && *device_name;
    if (!has_channel && !has_device)
        return zrcp_204_rx_sub_req_alloc(buf, chan_id, 0, 0);
    // The free entry is checked before the names are stored, because strings and entry share the
    // message.
    if (has_channel != has_device || !has_free_entry(buf))
        return nullptr;
    const Checkpoint cp(buf);
    const zgcp_raw_offset_t chan = zrcp_204_rx_sub_req_find_name(buf, channel_name, true);
    // The search covers names that listed entries refer to, and the channel name just stored
    // belongs to none yet. Equal names are therefore compared directly, or the same text would be
    // stored twice.
    const zgcp_raw_offset_t host = chan && strcasecmp(channel_name, device_name) == 0
                                       ? chan
                                       : zrcp_204_rx_sub_req_find_name(buf, device_name, true);
    // The entry comes last, once both offsets are known, so no listed entry refers to a name that
    // failed to be stored.
    Sub *e = chan && host ? zrcp_204_rx_sub_req_alloc(buf, chan_id, chan, host) : nullptr;
    if (!e)
        cp.restore();
    return e;
}

// The caller supplies the offset of a label already stored in the message. An empty id names no
// channel and is refused before an entry is used up.
zrcp_channel_label_t *zrcp_204_rx_relabel_alloc(zgcp_packet_buf_t *buf, zrcp_id_t chan_id,
                                                zgcp_raw_offset_t label_offset)
{
    if (chan_id == ZRCP_ID_EMPTY)
        return nullptr;
    auto *e = static_cast<zrcp_channel_label_t *>(
        zgcp_array_msg_buffer_alloc_entry(buf, sizeof(zrcp_channel_label_t)));
    if (e) {
        kvo_store_be16(e->_id, chan_id);
        zgcp_raw_offset_store(e->_label, label_offset);
    }
    return e;
}

zrcp_channel_label_t *zrcp_204_rx_relabel_alloc_with_label(zgcp_packet_buf_t *buf, zrcp_id_t chan_id,
                                                           const char *label)
{
    if (chan_id == ZRCP_ID_EMPTY || !has_free_entry(buf))
        return nullptr;
    const Checkpoint cp(buf);
    const zgcp_raw_offset_t off = zgcp_store_string(buf, label);
    // An offset of 0 is a failure only if there was a label to store; a null label is allowed and
    // still gets its entry.
    zrcp_channel_label_t *e = (!label || off) ? zrcp_204_rx_relabel_alloc(buf, chan_id, off) : nullptr;
    if (!e)
        cp.restore();
    return e;
}

zrcp_rx_channel_status_t *zrcp_rx_channel_status_alloc(zgcp_packet_buf_t *buf, zrcp_id_t chan_id)
{
    return alloc_entry<Status>(buf, chan_id);
}

// As for channel entries, this clears the status offset, so it has to come before
// zrcp_rx_channel_status_set_connection_status_for_intf.
void zrcp_rx_channel_status_set_connections(Status *entry, uint8_t supported, uint8_t active)
{
    if (!entry)
        return;
    entry->_connections_supported = supported;
    entry->_connections_active = active;
    zgcp_raw_offset_store(entry->_connection_status, 0);
}

// Writes both fields at once; a caller that wants to change just one must pass the other's present
// value again.
void zrcp_rx_channel_status_set_status(Status *entry, uint16_t status, zrcp_id_t physical_id)
{
    if (!entry)
        return;
    kvo_store_be16(entry->_status, status);
    kvo_store_be16(entry->_physical_id, physical_id);
}

bool zrcp_rx_channel_status_set_connection_status_for_intf(Status *entry, zgcp_packet_buf_t *buf,
                                                           zrcp_rx_status_t status, unsigned intf)
{
    return entry &&
           set_intf_status(entry->_connection_status, entry->_connections_supported, buf, status, intf);
}

// Returns the array itself, indexed by connection. It reaches no further than the highest
// supported bit, so check the index against the mask or use the variant for one connection.
const zrcp_rx_status_t *zrcp_204_rx_channel_connection_status(const Channel *e, const zgcp_packet_t *p)
{
    return e ? intf_status_array(p, sizeof(Channel), zgcp_raw_offset_load(e->_connection_status),
                                 e->_connections_supported)
             : nullptr;
}

zrcp_rx_status_t zrcp_204_rx_channel_connection_status_for_intf(const Channel *e, const zgcp_packet_t *p,
                                                                unsigned intf)
{
    if (!e)
        return ZRCP_RX_CHANNEL_CONNECTION_STATUS_NONE;
    return intf_status(p, sizeof(Channel), zgcp_raw_offset_load(e->_connection_status),
                       e->_connections_supported, intf);
}

bool zrcp_rx_channel_dbu(const Channel *e, const zgcp_packet_t *p, int16_t *dbu)
{
    const zgcp_extensible_data_t *x = extra_of(e, p);
    // The size must exceed the field's word index: a field at index 1 needs two words. A shorter
    // block is valid and simply lacks the field, which is reported as false.
    if (!x || zgcp_extensible_data_size_words(x) <= ZRCP_RX_CHANNEL_EXTRA_OFFSET_DBU)
        return false;
    // dbu may be null when the caller just wants to know whether the value is present.
    if (dbu)
        *dbu = static_cast<int16_t>(zgcp_extensible_data_value(x, ZRCP_RX_CHANNEL_EXTRA_OFFSET_DBU));
    return true;
}

// Separate from the dbu test, since a block can be long enough for one field and too short for the
// other.
bool zrcp_rx_channel_physical_id(const Channel *e, const zgcp_packet_t *p, zrcp_id_t *id)
{
    const zgcp_extensible_data_t *x = extra_of(e, p);
    if (!x || zgcp_extensible_data_size_words(x) <= ZRCP_RX_CHANNEL_EXTRA_OFFSET_PHYSICAL_ID)
        return false;
    if (id)
        *id = zgcp_extensible_data_value(x, ZRCP_RX_CHANNEL_EXTRA_OFFSET_PHYSICAL_ID);
    return true;
}

// The entry returned points into the packet, so it can be used only as long as the packet exists.
const zrcp_204_rx_subscription_t *zrcp_204_rx_sub_req_at_index(const zgcp_packet_t *packet, unsigned i)
{
    return static_cast<const Sub *>(zgcp_array_msg_entry_at_index(packet, i, sizeof(Sub)));
}

zrcp_id_t zrcp_204_rx_subscription_id(const Sub *e)
{
    return e ? kvo_load_be16(e->_chan_id) : 0;
}

// Needs the packet as well as the entry, because the entry holds just the offset of the text. The
// entry size sets the lower bound, so an offset into the entries is not taken for a string.
const char *zrcp_204_rx_subscription_channel(const Sub *e, const zgcp_packet_t *p)
{
    return e ? entry_string(p, zgcp_raw_offset_load(e->_channel), sizeof(Sub)) : nullptr;
}

const char *zrcp_204_rx_subscription_host(const Sub *e, const zgcp_packet_t *p)
{
    return e ? entry_string(p, zgcp_raw_offset_load(e->_host), sizeof(Sub)) : nullptr;
}

const zrcp_channel_label_t *zrcp_204_rx_relabel_at_index(const zgcp_packet_t *packet, unsigned i)
{
    return static_cast<const zrcp_channel_label_t *>(
        zgcp_array_msg_entry_at_index(packet, i, sizeof(zrcp_channel_label_t)));
}

zrcp_id_t zrcp_channel_label_id(const zrcp_channel_label_t *e)
{
    return e ? kvo_load_be16(e->_id) : 0;
}

// Uses the size of a label entry as the bound; the size of a subscription entry would misplace the
// end of the list.
const char *zrcp_channel_label_label(const zrcp_channel_label_t *e, const zgcp_packet_t *p)
{
    return e ? entry_string(p, zgcp_raw_offset_load(e->_label), sizeof(zrcp_channel_label_t)) : nullptr;
}

const zrcp_rx_channel_status_t *zrcp_rx_channel_status_at_index(const zgcp_packet_t *packet, unsigned i)
{
    return static_cast<const Status *>(zgcp_array_msg_entry_at_index(packet, i, sizeof(Status)));
}

zrcp_id_t zrcp_rx_channel_status_id(const Status *e)
{
    return e ? kvo_load_be16(e->_chan_id) : 0;
}
uint16_t zrcp_rx_channel_status_status(const Status *e)
{
    return e ? kvo_load_be16(e->_status) : 0;
}
zrcp_id_t zrcp_rx_channel_status_physical_id(const Status *e)
{
    return e ? kvo_load_be16(e->_physical_id) : 0;
}

// Shares its rules with the channel entry's reader and differs in the entry size, which decides
// where the status arrays may begin.
zrcp_rx_status_t zrcp_rx_channel_status_connection_status_for_intf(const Status *e, const zgcp_packet_t *p,
                                                                   unsigned intf)
{
    if (!e)
        return ZRCP_RX_CHANNEL_CONNECTION_STATUS_NONE;
    return intf_status(p, sizeof(Status), zgcp_raw_offset_load(e->_connection_status),
                       e->_connections_supported, intf);
}

} // extern "C"
