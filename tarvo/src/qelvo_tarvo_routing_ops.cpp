// Routing operations behind the commands: each finds its device, checks the channel number against
// the cached channel arrays, sends one request and returns 0, or -1 when the request could not be
// made. Connection threads, network lock held by the handler's caller.
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qelvo_tarvo_dev.h"
#include "qelvo_tarvo_routing.h"
#include "qelvo_tarvo_routing_internal.h"
#include "tarvo_names.h"
#include "zapi_parse.h"

namespace {

// Upper bound for what the parsers accept from one command: slots of a tx flow, associations of a
// unicast template, slots of a multicast template and rx channels within one multicast slot. A
// longer list fails the command before a flow configuration is created; it is not cut short.
constexpr size_t kMaxSlots = QELVO_TARVO_MAX_SLOTS;
// Counted in bytes without the terminator: a name of 63 passes, one of 64 fails the whole command.
constexpr size_t kMaxTxChannelName = 63;

// Looks the device up in the table and also demands an open routing object, so callers use
// routing_device without testing it again. A device that is in the table but has no routing object
// gives the same null as an unknown one, and the command ends with -1.
tarvo_dev_t *find(const char *name, dev_find_e kind = QELVO_TARVO_DEV_FIND_BY_NAME)
{
    tarvo_dev_t *dev = qelvo_tarvo_dev_find(name, nullptr, kind);
    return dev != nullptr && dev->routing_device != nullptr ? dev : nullptr;
}

// Media 0 is audio and any other value is video. The reference is to the device's own cache, not a
// copy, so it is usable only while the network lock is held.
tarvo_routing_info_t &media_info(tarvo_dev_t *dev, int media)
{
    return media == 0 ? dev->routing_info_audio : dev->routing_info_video;
}

// Must split the values as media_info does. Otherwise a flow command would open the flow view of
// one media and fill it with channels of the other.
tarvo_media_type_t media_type(int media)
{
    return media == 0 ? TARVO_MEDIA__AUDIO : TARVO_MEDIA__VIDEO;
}

// Channel number n (1-based) of a cached array, or none.
zr_txchannel_t *tx_channel(const tarvo_routing_info_t &info, int n)
{
    // With num_txc 8, number 8 gives txc[7], while 0 and 9 give null. Number 0 relies on this too:
    // it stands for an empty slot in a slot list and has to resolve to no channel.
    if (info.txc == nullptr || n < 1 || n > info.num_txc) {
        return nullptr;
    }
    return info.txc[n - 1];
}

zr_rxchannel_t *rx_channel(const tarvo_routing_info_t &info, int n)
{
    // Rx numbers count in their own array, so rx channel 3 and tx channel 3 of a device are
    // unrelated. The array pointer is tested as well as the count, and callers must test the
    // result.
    if (info.rxc == nullptr || n < 1 || n > info.num_rxc) {
        return nullptr;
    }
    return info.rxc[n - 1];
}

// Rx channel number n of the media on the device found by key; none when either is missing.
zr_rxchannel_t *find_rx_channel(const char *key, dev_find_e kind, int media, int n,
                                tarvo_dev_t **found = nullptr)
{
    tarvo_dev_t *dev = find(key, kind);
    // Stored before the channel number is looked at, so the caller can still print which device
    // was found when the channel turns out to be missing.
    if (found != nullptr) {
        *found = dev;
    }
    return dev != nullptr ? rx_channel(media_info(dev, media), n) : nullptr;
}

// A refused request is printed with the operation's name. Nothing was sent, so the command fails,
// setters included.
int result(const char *operation, kvo_error_t rc)
{
    // Success means the library call accepted the request. Nothing here waits for the device's
    // answer, so a command that returned 0 may still be turned down later.
    if (rc == KVO_SUCCESS) {
        return 0;
    }
    kvo_errbuf_t errbuf;
    std::printf("%s: %s\n", operation, zr_error_message(rc, errbuf));
    return -1;
}

// Runs a device-wide request on the named device.
template <typename Send>
int on_device(const char *operation, const char *name, Send send)
{
    tarvo_dev_t *dev = find(name);
    if (dev == nullptr) {
        return -1;
    }
    // The request function runs before this returns, and the routing object it gets is never null
    // because find has ruled that out.
    return result(operation, send(dev->routing_device));
}

// Runs a request on channel number n of the media's cached array (lookup: tx_channel or rx_channel).
template <typename Lookup, typename Send>
int on_channel(const char *operation, const char *name, int media, int channel, Lookup lookup, Send send)
{
    tarvo_dev_t *dev = find(name);
    // The lookup decides the type: tx_channel yields a tx channel and rx_channel an rx channel,
    // and the request function has to take the same one. An unknown device and a number out of
    // range both end as null here.
    auto *c = dev != nullptr ? lookup(media_info(dev, media), channel) : nullptr;
    if (c == nullptr) {
        return -1;
    }
    return result(operation, send(c));
}

// Gate for new channel names and added labels. Null is turned away first because the rule check
// that follows reads the text.
bool valid_channel_name(const char *name)
{
    return name != nullptr && tarvo_name_is_valid_channel_or_label_name(name);
}

// A channel number of a slot list: digits only, an int. A piece that is not one fails the command
// rather than being read as another channel; a number beyond the channels is skipped by the caller.
bool slot_number(const std::string &piece, long &out)
{
    int64_t value = 0;
    // The upper bound keeps every accepted number within an int, so the later casts from long to
    // int cannot change it. Without the bound a huge number could wrap round to a valid channel.
    if (zapi_parse_decimal(piece.data(), piece.size(), 0, INT32_MAX, &value) != KVO_SUCCESS) {
        return false;
    }
    out = static_cast<long>(value);
    return true;
}

// Keeps empty pieces, because a piece's position is its slot: n separators give n + 1 pieces, and
// "1::3" gives "1", "" and "3". The result therefore holds at least one piece. The text must not
// be null.
std::vector<std::string> split(const char *text, char separator)
{
    std::vector<std::string> out;
    std::string piece;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == separator) {
            out.push_back(piece);
            piece.clear();
        } else {
            piece += *p;
        }
    }
    // The last piece has no separator behind it, so the loop never stores it; without this line
    // "1:2" would lose the 2.
    out.push_back(piece);
    return out;
}

// "c:c:c": the tx channel number of each slot, 0 for an empty one. False for a piece that is no
// number or more than the table.
bool parse_tx_slots(const char *slots, std::vector<long> &numbers)
{
    // Slots follow the order of the pieces: "4:0:7" gives 4, 0, 7, which later puts channel 4 in
    // slot 0, leaves slot 1 empty and puts channel 7 in slot 2. Whether the device has those
    // channels is not checked here.
    for (const std::string &piece : split(slots, ':')) {
        long n = 0;
        // On failure the numbers read so far stay in the vector, so a caller must not use it after
        // false.
        if (!slot_number(piece, n)) {
            return false;
        }
        numbers.push_back(n);
    }
    return numbers.size() <= kMaxSlots;
}

// One rx channel of a unicast template and the name of the tx channel it is to receive. The number
// is only known to be a number; associate checks it against the device's channels.
struct Association {
    long rx_channel;
    std::string tx_channel;
};

// "r:r@name": false for a piece that is no number or a tx channel name longer than the table takes.
bool parse_multicast_slot(const std::string &piece, std::vector<long> &channels, std::string &tx_channel)
{
    // The caller has made sure there is an "@". Without one, find returns npos, at + 1 wraps to 0
    // and the whole piece would be taken as the name. The first "@" divides the piece, so a
    // further one stays part of the name.
    const size_t at = piece.find('@');
    tx_channel = piece.substr(at + 1);
    if (tx_channel.size() > kMaxTxChannelName) {
        return false;
    }
    // Several rx channels may share the one tx channel: "1:2@Left" gives channels 1 and 2 with the
    // name "Left". One bad number fails the whole slot.
    for (const std::string &text : split(piece.substr(0, at).c_str(), ':')) {
        long n = 0;
        if (!slot_number(text, n)) {
            return false;
        }
        channels.push_back(n);
    }
    return true;
}

// "r@name:r@name"; pieces without "@" are ignored.
bool parse_unicast(const char *slots, std::vector<Association> &out)
{
    // The text is cut at ":" before "@" is looked for, so a tx channel name in this form cannot
    // hold a colon. "1@Left:2@Right" gives channel 1 with "Left" and channel 2 with "Right".
    for (const std::string &piece : split(slots, ':')) {
        if (piece.find('@') == std::string::npos) {
            continue;
        }
        const size_t at = piece.find('@');
        Association a{0, piece.substr(at + 1)};
        // The table limit is tested before the push, so the vector never grows past kMaxSlots.
        // Pieces skipped above do not count towards it.
        if (!slot_number(piece.substr(0, at), a.rx_channel) || a.tx_channel.size() > kMaxTxChannelName ||
            out.size() == kMaxSlots) {
            return false;
        }
        out.push_back(a);
    }
    return true;
}

// One tx channel and the rx channels that are to receive it. "1:2@Left;3@Right" makes two of
// these: channels 1 and 2 with "Left", then channel 3 with "Right".
struct MulticastSlot {
    std::vector<long> rx_channels;
    std::string tx_channel;
};

// "r:r@name;r@name"; slots without "@" are ignored.
bool parse_multicast(const char *slots, std::vector<MulticastSlot> &out)
{
    // Slots are parted by ";" here because ":" already parts the rx channels inside a slot.
    for (const std::string &piece : split(slots, ';')) {
        if (piece.find('@') == std::string::npos) {
            continue;
        }
        MulticastSlot slot;
        // Two separate limits apply: the rx channels within this slot, and the slots stored so
        // far. Either one fails the command, and so does a piece that cannot be read.
        if (!parse_multicast_slot(piece, slot.rx_channels, slot.tx_channel) ||
            slot.rx_channels.size() > kMaxSlots || out.size() == kMaxSlots) {
            return false;
        }
        out.push_back(slot);
    }
    return true;
}

// The device of a tx flow command and its slot numbers; none when the device, the flow id, the
// channel array or the slot string is unusable.
tarvo_dev_t *txflow_command(const char *operation, const char *name, int media, int flow_id,
                            const char *slots, std::vector<long> &numbers)
{
    tarvo_dev_t *dev = find(name);
    // Flow id 0 goes to the library too, which decides.
    if (dev == nullptr || slots == nullptr || flow_id < 0 || flow_id > 0xFFFF) {
        return nullptr;
    }
    const tarvo_routing_info_t &info = media_info(dev, media);
    // Tested apart from the number checks below so that a missing channel array leaves a message,
    // where a bad slot list only gives -1.
    if (info.txc == nullptr) {
        std::printf("%s: txc NULL\n", operation);
        return nullptr;
    }
    // The order of the tests matters: the parser fills the vector that the next two measure. Only
    // the number of slots is compared with the device, so with 4 tx channels "1:2:3:4:1" is
    // refused for its five slots, while "9" passes and later leaves its slot empty.
    if (!parse_tx_slots(slots, numbers) || numbers.empty() || numbers.size() > info.num_txc) {
        return nullptr;
    }
    return dev;
}

// Puts tx channel numbers[j] into slot j for the first count slots; numbers out of range leave
// the slot empty.
kvo_error_t add_tx_slots(zr_txflow_config_t *config, const tarvo_routing_info_t &info,
                         const std::vector<long> &numbers, size_t count)
{
    // Both bounds are needed because a replaced flow passes its own slot count, which may differ
    // from the length of the list. With 4 slots and two numbers only slots 0 and 1 are given a
    // channel; with more numbers than slots the rest are not used.
    for (size_t j = 0; j < count && j < numbers.size(); ++j) {
        zr_txchannel_t *c = tx_channel(info, static_cast<int>(numbers[j]));
        if (c != nullptr) {
            // The slot is the position in the list, not a count of channels added: "3:0:5" puts
            // channel 5 in slot 2. The first refusal ends the loop with the configuration partly
            // filled, and the caller must discard it.
            const kvo_error_t rc = zr_txflow_config_add_channel(config, c, static_cast<uint16_t>(j));
            if (rc != KVO_SUCCESS) {
                return rc;
            }
        }
    }
    return KVO_SUCCESS;
}

// The device of a template command, with its audio rx channel array; none otherwise.
tarvo_dev_t *template_command(const char *operation, const char *name, const char *slots)
{
    // Covers only what both templates share. The slot text is merely tested for null, since the
    // unicast and multicast forms are parsed differently by the callers.
    tarvo_dev_t *dev = find(name);
    if (dev == nullptr || slots == nullptr) {
        return nullptr;
    }
    if (dev->routing_info_audio.rxc == nullptr) {
        std::printf("%s: rxc NULL\n", operation);
        return nullptr;
    }
    return dev;
}

// Associates rx channel number n with a tx channel name; a number outside the array is not
// passed on, a refusal is printed and the next association follows.
void associate(zr_rxflow_config_t *config, const tarvo_routing_info_t &info, long n,
               const std::string &tx_channel)
{
    zr_rxchannel_t *c = rx_channel(info, static_cast<int>(n));
    if (c == nullptr) {
        return;
    }
    // A refusal is not handed back, so the command's result comes from the later commit alone. One
    // refused association does not stop the others from being sent.
    const kvo_error_t rc = zr_rxflow_config_add_associated_channel(config, c, tx_channel.c_str());
    if (rc != KVO_SUCCESS) {
        kvo_errbuf_t errbuf;
        std::printf("Error adding template association channel %d subscribed to %s@%s: %s\n",
                    static_cast<int>(n), tx_channel.c_str(), zr_rxflow_config_get_tx_device_name(config),
                    zr_error_message(rc, errbuf));
    }
}

// Ends the configuration's life for the caller: it is committed, or discarded here when the commit
// is refused, and must not be touched afterwards in either case. The format has to hold exactly
// one %s, for the error text.
int commit_template(zr_rxflow_config_t *config, const char *error_format)
{
    const kvo_error_t rc = zr_rxflow_config_commit(config, nullptr, nullptr);
    if (rc != KVO_SUCCESS) {
        kvo_errbuf_t errbuf;
        std::printf(error_format, zr_error_message(rc, errbuf));
        zr_rxflow_config_discard(config);
        return -1;
    }
    return 0;
}

// Completion callback of the batch commits, which pass a callback and a request id where the
// single requests pass null. The outcome is dropped, so a batch command reports only whether the
// request was accepted.
void done_nothing(zr_device_t *, tarvo_request_id_t, kvo_error_t) {}

// Renames a channel through a one-entry batch (video channels).
template <typename Channel, typename NewBatch, typename Set>
int rename_batch(zr_device_t *device, Channel *channel, int number, const char *new_name, const char *side,
                 NewBatch new_batch, Set set)
{
    zr_device_batch_config_t *batch = new_batch(device);
    if (batch == nullptr) {
        std::printf("Failed to allocate batch config for %s channel rename\n", side);
        return -1;
    }
    kvo_errbuf_t errbuf;
    // Failures are collected here instead of returning at once, so that every path after the batch
    // exists reaches its release at the end.
    int ret = 0;
    // A refused entry skips the commit, since the batch would have nothing to rename.
    kvo_error_t rc = set(batch, channel, new_name);
    if (rc != KVO_SUCCESS) {
        std::printf("Failed to add %s channel %u to batch config: %s\n", side, static_cast<unsigned>(number),
                    zr_error_message(rc, errbuf));
        ret = -1;
    } else {
        tarvo_request_id_t id = nullptr;
        rc = zr_batch_config_commit(batch, done_nothing, &id);
        if (rc != KVO_SUCCESS) {
            std::printf("Error committing batch configuration request: %s\n", zr_error_message(rc, errbuf));
            ret = -1;
        }
    }
    (void)zr_batch_config_release(batch);
    return ret;
}

// Audio channels are renamed by a request of their own (a setter), others through a batch.
template <typename Lookup, typename SetAudio, typename NewBatch, typename SetBatch>
int rename_channel(const char *operation, const char *name, int media, int channel, const char *new_name,
                   const char *side, Lookup lookup, SetAudio set_audio, NewBatch new_batch,
                   SetBatch set_batch)
{
    // The name is judged before the device is looked up, so a null or invalid name never reaches
    // the library.
    if (!valid_channel_name(new_name)) {
        return -1;
    }
    tarvo_dev_t *dev = find(name);
    auto *c = dev != nullptr ? lookup(media_info(dev, media), channel) : nullptr;
    if (c == nullptr) {
        return -1;
    }
    // The two routes take their arguments in different order: the audio request gets the channel
    // first and the name last, with null callback and context between them, while the batch setter
    // gets batch, channel and name. The channel number passed to the batch route serves its error
    // text only.
    if (media == 0) {
        return result(operation, set_audio(c, nullptr, nullptr, new_name));
    }
    return rename_batch(dev->routing_device, c, channel, new_name, side, new_batch, set_batch);
}

// The states in which an rx channel has to be unsubscribed before an AES67 flow is set up for it.
// Any other status goes straight to the flow.
bool subscribed(tarvo_rxstatus_t status)
{
    return status == TARVO_RXSTATUS_DYNAMIC || status == TARVO_RXSTATUS_STATIC ||
           status == TARVO_RXSTATUS_MANUAL;
}

// Null in place of both the tx device and the tx channel name is how a subscription is removed. A
// null channel counts as a failure, which lets callers pass a lookup result untested.
int unsubscribe(const char *operation, zr_rxchannel_t *channel)
{
    if (channel == nullptr) {
        return -1;
    }
    return result(operation, zr_rxchannel_subscribe(channel, nullptr, nullptr, nullptr, nullptr));
}

// Traces accepted and refused subscriptions alike, so it is called before result, which prints
// refusals only. The source is shown as an address, so callers may pass a channel record or a
// name. A null device is replaced by text because %s must not be given a null pointer.
void print_subscribe(const char *operation, const zr_rxchannel_t *channel, const char *device,
                     const void *source, kvo_error_t rc)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    std::printf("[%lds-%ldus] %s: rxc %p subscribe dst %s srcchn %p ret %d\n", static_cast<long>(now.tv_sec),
                static_cast<long>(now.tv_usec), operation, static_cast<const void *>(channel),
                device != nullptr ? device : "(null)", source, static_cast<int>(rc));
}

// Deletes a flow that is not audio: the library deletes those through the media batch only.
int delete_media_txflow(zr_device_t *device, zr_txflow_t **flow, int flow_id)
{
    kvo_errbuf_t errbuf;
    // This function takes over the caller's flow handle and releases it on every path, here as
    // well as after the commit. The caller must not use or release it again.
    zr_device_batch_config_t *batch = zr_device_batch_new_txflow_delete(device);
    if (batch == nullptr) {
        zr_txflow_release(flow);
        return -1;
    }
    // The commit below depends on this result. Whichever step fails, its code stays in rc and is
    // printed after the batch and the flow have been released.
    kvo_error_t rc = zr_batch_config_add_txflow(batch, *flow);
    tarvo_request_id_t id = nullptr;
    if (rc == KVO_SUCCESS) {
        rc = zr_batch_config_commit(batch, done_nothing, &id);
    }
    (void)zr_batch_config_release(batch);
    zr_txflow_release(flow);
    if (rc != KVO_SUCCESS) {
        std::printf("Error sending delete txflow request for flow %d: %s\n", flow_id,
                    zr_error_message(rc, errbuf));
        return -1;
    }
    return 0;
}

} // namespace

// ---- Device-wide setters ----

int qelvo_tarvo_routing_set_aud_rx_performance(const char *name, uint32_t latency_us, uint16_t fpp)
{
    tarvo_dev_t *dev = find(name);
    if (dev == nullptr) {
        return -1;
    }
    // The tx and unicast performance follow the rx performance; their refusals are only printed.
    const int ret = result(
        __func__, zr_device_set_rx_performance_us(dev->routing_device, latency_us, fpp, nullptr, nullptr));
    (void)result(__func__,
                 zr_device_set_tx_performance_us(dev->routing_device, latency_us, fpp, nullptr, nullptr));
    (void)result(__func__, zr_device_set_unicast_performance_us(dev->routing_device, latency_us, fpp, nullptr,
                                                                nullptr));
    // Only the rx request decides the result. It is also sent first, and the other two are sent
    // even when it is refused, so -1 does not mean that nothing was requested.
    return ret;
}

int qelvo_tarvo_routing_set_aes67_prefix(const char *name, int prefix)
{
    // Builds the multicast address 239.prefix.0.0 as a number: prefix 69 is 0x45 and gives
    // 0xEF450000, that is 239.69.0.0. The mask keeps the prefix inside its own octet, so a larger
    // number cannot spill into the leading 239.
    const uint32_t address = 0xEF000000u | ((static_cast<uint32_t>(prefix) & 0xFFu) << 16);
    return on_device(__func__, name, [address](zr_device_t *d) {
        return zr_device_set_aes67_mcast_prefix(d, nullptr, nullptr, address);
    });
}

int qelvo_tarvo_routing_set_aud_unicast_performance(const char *name, uint32_t latency_us, uint16_t fpp)
{
    return on_device(__func__, name, [=](zr_device_t *d) {
        return zr_device_set_unicast_performance_us(d, latency_us, fpp, nullptr, nullptr);
    });
}

int qelvo_tarvo_routing_set_aud_tx_delay(const char *name, uint32_t delay_us)
{
    return on_device(__func__, name, [=](zr_device_t *d) {
        return zr_device_set_tx_audio_delay(d, nullptr, nullptr, delay_us);
    });
}

int qelvo_tarvo_routing_set_aud_tx_performance(const char *name, uint32_t latency_us, uint16_t fpp)
{
    return on_device(__func__, name, [=](zr_device_t *d) {
        return zr_device_set_tx_performance_us(d, latency_us, fpp, nullptr, nullptr);
    });
}

int qelvo_tarvo_routing_store_config(const char *name)
{
    return on_device(__func__, name,
                     [](zr_device_t *d) { return zr_device_store_config(d, nullptr, nullptr); });
}

int qelvo_tarvo_routing_set_lock(const char *name, int lock)
{
    // The command's int becomes a bool by comparison with 0, so any nonzero value locks the
    // device. The other on/off operations convert the same way.
    return on_device(__func__, name,
                     [=](zr_device_t *d) { return zr_device_set_lockdown(d, lock != 0, nullptr, nullptr); });
}

int qelvo_tarvo_routing_set_network_loopback(const char *name, int on)
{
    return on_device(__func__, name, [=](zr_device_t *d) {
        return zr_device_set_network_loopback(d, on != 0, nullptr, nullptr);
    });
}

int qelvo_tarvo_routing_ping(const char *name)
{
    // A return of 0 says that the ping was accepted for sending, not that the device answered.
    return on_device(__func__, name, [](zr_device_t *d) { return zr_device_ping(d, nullptr, nullptr); });
}

int qelvo_tarvo_routing_set_name(const char *defname, const char *new_name)
{
    if (new_name == nullptr || !tarvo_name_is_valid_device_name(new_name)) {
        return -1;
    }
    // The default name is the key because the current name is what this request replaces. Nothing
    // here writes the new name into the device record.
    tarvo_dev_t *dev = find(defname, QELVO_TARVO_DEV_FIND_BY_DEFNAME);
    if (dev == nullptr) {
        return -1;
    }
    return result(__func__, zr_device_rename(dev->routing_device, nullptr, nullptr, new_name));
}

// ---- Tx channels ----

int qelvo_tarvo_routing_del_tx_chnlabel(const char *name, int media, int channel, const char *label)
{
    return on_channel(__func__, name, media, channel, tx_channel, [label](zr_txchannel_t *c) {
        return zr_txchannel_remove_txlabel(c, nullptr, nullptr, label);
    });
}

int qelvo_tarvo_routing_add_tx_chnlabel(const char *name, int media, int channel, const char *label)
{
    if (!valid_channel_name(label)) {
        return -1;
    }
    // A label that another channel of the device holds moves to this one.
    return on_channel(__func__, name, media, channel, tx_channel, [label](zr_txchannel_t *c) {
        return zr_txchannel_add_txlabel(c, nullptr, nullptr, label, ZR_MOVEFLAG_MOVE);
    });
}

int qelvo_tarvo_routing_set_tx_chnname(const char *name, int media, int channel, const char *new_name)
{
    // The lookup, the two setters and the batch constructor must all be the tx ones. The
    // constructor takes only the device, so the compiler would not notice the rx one in its place.
    return rename_channel(__func__, name, media, channel, new_name, "TX", tx_channel, zr_txchannel_set_name,
                          zr_device_batch_new_txchannel_rename, zr_batch_config_set_txchannel_name);
}

int qelvo_tarvo_routing_clear_aud_tx_chn_reflevel(const char *name, int channel)
{
    // Goes through the setter, so channel 0 clears the level of all tx channels here too.
    return qelvo_tarvo_routing_set_aud_tx_chn_reflevel(name, channel, TARVO_DBU_UNSET);
}

int qelvo_tarvo_routing_set_aud_tx_chn_reflevel(const char *name, int channel, int16_t dbu)
{
    tarvo_dev_t *dev = find(name);
    // Written out instead of using on_channel because 0 is a valid number here: with 8 tx channels
    // 0 to 8 pass, and -1 and 9 are refused.
    if (dev == nullptr || channel < 0 || channel > dev->routing_info_audio.num_txc) {
        return -1;
    }
    if (channel == 0) {
        // Every tx channel of the device.
        return result(__func__,
                      zr_device_set_txchannel_signal_reflevel(dev->routing_device, nullptr, nullptr, dbu));
    }
    // The count was checked above, but the lookup also covers an array that is null.
    zr_txchannel_t *c = tx_channel(dev->routing_info_audio, channel);
    if (c == nullptr) {
        return -1;
    }
    return result(__func__, zr_txchannel_set_signal_reflevel(c, nullptr, nullptr, dbu));
}

int qelvo_tarvo_routing_set_aud_tx_chn_enable(const char *name, int channel, int enable)
{
    // The fixed 0 is the media, so the number counts in the audio tx array whatever video channels
    // the device has.
    return on_channel(__func__, name, 0, channel, tx_channel, [enable](zr_txchannel_t *c) {
        return zr_txchannel_set_enabled(c, nullptr, nullptr, enable != 0);
    });
}

int qelvo_tarvo_routing_set_aud_tx_chn_mute(const char *name, int channel, int mute)
{
    return on_channel(__func__, name, 0, channel, tx_channel, [mute](zr_txchannel_t *c) {
        return zr_txchannel_set_muted(c, nullptr, nullptr, mute != 0);
    });
}

// ---- Rx channels ----

int qelvo_tarvo_routing_set_aud_rx_chn_mute(const char *name, int channel, int mute)
{
    return on_channel(__func__, name, 0, channel, rx_channel, [mute](zr_rxchannel_t *c) {
        return zr_rxchannel_set_muted(c, nullptr, nullptr, mute != 0);
    });
}

int qelvo_tarvo_routing_set_rx_chnname(const char *name, int media, int channel, const char *new_name)
{
    // The rx counterpart of the tx rename: each of the four functions passed must be the rx one.
    return rename_channel(__func__, name, media, channel, new_name, "RX", rx_channel, zr_rxchannel_set_name,
                          zr_device_batch_new_rxchannel_rename, zr_batch_config_set_rxchannel_name);
}

int qelvo_tarvo_routing_set_rx_chn_sub(const char *rx_name, int media, int rx_channel_number,
                                       const char *tx_device, int tx_channel)
{
    tarvo_dev_t *dev = nullptr;
    zr_rxchannel_t *c =
        find_rx_channel(rx_name, QELVO_TARVO_DEV_FIND_BY_NAME, media, rx_channel_number, &dev);
    // Printed before the channel is tested, so a command that fails on an unknown device or number
    // leaves a trace too.
    std::printf("%s: devname %s pDev %p\n", __func__, rx_name != nullptr ? rx_name : "(null)",
                static_cast<void *>(dev));
    if (c == nullptr) {
        return -1;
    }
    kvo_error_t rc;
    // Subscribing needs a nonzero tx channel and a device name other than "0"; everything else
    // falls through to removal. The null test has to stand before strcmp, which reads the text.
    if (tx_channel != 0 && tx_device != nullptr && std::strcmp(tx_device, "0") != 0) {
        // Looks in the table directly instead of through find: the transmitter needs no open
        // routing object, since only its name and cached channel names are read.
        const tarvo_dev_t *tx = qelvo_tarvo_dev_find(tx_device, nullptr, QELVO_TARVO_DEV_FIND_BY_NAME);
        if (tx == nullptr) {
            return -1;
        }
        const tarvo_routing_info_t &info = media == 0 ? tx->routing_info_audio : tx->routing_info_video;
        if (info.txcparams == nullptr) {
            std::printf("%s: %s txcparams NULL\n", __func__, media == 0 ? "audio" : "video");
            return -1;
        }
        // The parameter hides the helper function of the same name in this body, so the range
        // check is written out. A number out of range fails the command and leaves the present
        // subscription alone.
        if (tx_channel < 1 || tx_channel > info.num_txc) {
            return -1;
        }
        const tarvo_txchn_params_t &source = info.txcparams[tx_channel - 1];
        // The record found, also by its MAC text, names the device: what the command typed may not.
        rc = zr_rxchannel_subscribe(c, nullptr, nullptr, tx->name, source.name);
        print_subscribe(__func__, c, tx->name, &source, rc);
    } else {
        rc = zr_rxchannel_subscribe(c, nullptr, nullptr, nullptr, nullptr);
        print_subscribe(__func__, c, nullptr, nullptr, rc);
    }
    return result(__func__, rc);
}

int qelvo_tarvo_routing_set_rx_chn_sub_2(const char *rx_mac, int media, int rx_channel_number,
                                         const char *tx_device, const char *tx_channel_name)
{
    zr_rxchannel_t *c = find_rx_channel(rx_mac, QELVO_TARVO_DEV_FIND_BY_MAC, media, rx_channel_number);
    if (c == nullptr) {
        return -1;
    }
    kvo_error_t rc;
    // An empty tx channel name also means removal. Device and channel name go to the library as
    // typed, without a look in the table, so the transmitter need not be known to the daemon.
    if (tx_channel_name != nullptr && tx_channel_name[0] != '\0' && tx_device != nullptr &&
        std::strcmp(tx_device, "0") != 0) {
        rc = zr_rxchannel_subscribe(c, nullptr, nullptr, tx_device, tx_channel_name);
    } else {
        rc = zr_rxchannel_subscribe(c, nullptr, nullptr, nullptr, nullptr);
    }
    print_subscribe(__func__, c, tx_device, tx_channel_name, rc);
    return result(__func__, rc);
}

int qelvo_tarvo_routing_set_rx_chn_sub_aes67(const char *rx_name, int rx_channel_number, const char *session,
                                             int session_channel)
{
    tarvo_dev_t *dev = find(rx_name);
    if (dev == nullptr) {
        return -1;
    }
    tarvo_routing_info_t &info = dev->routing_info_audio;
    if (rx_channel_number < 1 || rx_channel_number > info.num_rxc) {
        return -1;
    }
    zr_rxchannel_t *c = rx_channel(info, rx_channel_number);
    // Removal is settled before the session is looked up, so it works for a session that is no
    // longer known. A null channel is turned into -1 by unsubscribe.
    if (session_channel == 0 || session == nullptr || std::strcmp(session, "0") == 0) {
        return unsubscribe(__func__, c);
    }
    const aes67_dev_t *s = qelvo_aes67_dev_find(session);
    // The stream channel's slot is 16-bit: a larger number would land in another slot.
    if (s == nullptr || session_channel < 0 || session_channel - 1 > 0xFFFF) {
        return -1;
    }
    // Without the cached parameters the status counts as none, and no unsubscribe is sent.
    const tarvo_rxstatus_t status = info.rxcparams != nullptr ? info.rxcparams[rx_channel_number - 1].enStatus
                                                              : tarvo_rxstatus_t{TARVO_RXSTATUS_NONE};
    // The old subscription goes first, and a refusal stops the command before a flow configuration
    // exists. When a later step fails, the removal has already been requested and is not undone.
    if (subscribed(status) && unsubscribe(__func__, c) != 0) {
        return -1;
    }
    kvo_errbuf_t errbuf;
    zr_rxflow_config_t *config = nullptr;
    std::printf("get flow id %d\n", rx_channel_number);
    // The rx channel number doubles as the flow id, so channel 5 uses flow 5 and each channel has
    // an AES67 flow id of its own. When creation fails there is no configuration to discard; from
    // here on every failing path discards it.
    kvo_error_t rc = zr_rxflow_config_new_aes67_multicast(
        dev->routing_device, static_cast<tarvo_id_t>(rx_channel_number), s->u16ChnNum, &config);
    if (rc != KVO_SUCCESS) {
        std::printf("Error creating flow config object: %s\n", zr_error_message(rc, errbuf));
        return -1;
    }
    const zr_rxchannel_t *channel =
        zr_device_rxchannel_with_id(dev->routing_device, static_cast<uint16_t>(rx_channel_number));
    if (channel != nullptr) {
        // Session channels count from 1 and slots from 0, so session channel 2 is slot 1. Session
        // channel 0 was handled above as removal, so the subtraction cannot go below zero.
        rc = zr_rxflow_config_add_aes67_channel(config, channel, static_cast<uint16_t>(session_channel - 1));
        if (rc != KVO_SUCCESS) {
            std::printf("Error setting rxflow config slot: %s\n", zr_error_message(rc, errbuf));
            zr_rxflow_config_discard(config);
            return -1;
        }
    }
    // The stream's parameters come from the session description kept in the session record, and
    // they have to be in the configuration before it is committed.
    rc = zr_rxflow_config_set_aes67_params_from_sap(config, s->sdp_desc);
    if (rc != KVO_SUCCESS) {
        std::printf("Error setting aes67 params: %s\n", zr_error_message(rc, errbuf));
        zr_rxflow_config_discard(config);
        return -1;
    }
    rc = zr_rxflow_config_commit(config, nullptr, nullptr);
    if (rc != KVO_SUCCESS) {
        std::printf("Error sending multicast aes67 flow  create request: %s\n", zr_error_message(rc, errbuf));
        zr_rxflow_config_discard(config);
        return -1;
    }
    return 0;
}

// ---- Tx flows ----

int qelvo_tarvo_routing_del_tx_flow(const char *name, int media, int flow_id)
{
    tarvo_dev_t *dev = find(name);
    // The id is narrowed to 16 bits below. Without this range check 65536 would become 0 and
    // address another flow.
    if (dev == nullptr || flow_id < 0 || flow_id > 0xFFFF) {
        return -1;
    }
    kvo_errbuf_t errbuf;
    zr_media_device_t *view = zr_media_device_for_media_type(dev->routing_device, media_type(media));
    zr_txflow_t *flow = nullptr;
    kvo_error_t rc = zr_media_device_txflow_by_id(view, static_cast<uint16_t>(flow_id), &flow);
    if (rc != KVO_SUCCESS) {
        std::printf("Error getting txflow %d: %s\n", flow_id, zr_error_message(rc, errbuf));
        return -1;
    }
    // Video flows take the batch route, which also takes over the release of the handle.
    if (media != 0) {
        return delete_media_txflow(dev->routing_device, &flow, flow_id);
    }
    // The handle is passed by address and is released here only when the delete is refused; after
    // success this function leaves it alone.
    rc = zr_txflow_delete(&flow, nullptr, nullptr);
    if (rc != KVO_SUCCESS) {
        std::printf("Error sending delete txflow request for flow %d: %s\n", flow_id,
                    zr_error_message(rc, errbuf));
        zr_txflow_release(&flow);
        return -1;
    }
    return 0;
}

int qelvo_tarvo_routing_add_tx_flow(const char *name, int media, const char *, int flow_id,
                                    uint32_t latency_us, uint16_t fpp, const char *slots)
{
    std::vector<long> numbers;
    tarvo_dev_t *dev = txflow_command(__func__, name, media, flow_id, slots, numbers);
    if (dev == nullptr) {
        return -1;
    }
    zr_media_device_t *view = zr_media_device_for_media_type(dev->routing_device, media_type(media));
    if (view == nullptr) {
        return -1;
    }
    kvo_errbuf_t errbuf;
    zr_txflow_config_t *config = nullptr;
    // The slot count includes the empty slots: "1:0:2" creates a flow of three slots with the
    // middle one unused.
    kvo_error_t rc = zr_media_txflow_config_new(view, static_cast<uint16_t>(flow_id),
                                                static_cast<uint16_t>(numbers.size()), &config);
    if (rc != KVO_SUCCESS) {
        std::printf("Error creating txflow config: %s\n", zr_error_message(rc, errbuf));
        return -1;
    }
    // Captures by reference, so it prints the value rc has when it is called. Each step below
    // therefore assigns rc before calling it. The configuration is discarded on the way out, and
    // each format needs exactly one %s.
    const auto fail = [&](const char *format) {
        std::printf(format, zr_error_message(rc, errbuf));
        zr_txflow_config_discard(config);
        return -1;
    };
    // The flow takes the device's default flow name, whatever name the command carries.
    if ((rc = zr_txflow_config_set_name(config, nullptr)) != KVO_SUCCESS) {
        return fail("Error setting txflow config name: %s\n");
    }
    // Latency and fpp are applied to audio flows only; for other media the command's values are
    // not used.
    if (media == 0) {
        if ((rc = zr_txflow_config_set_latency_us(config, latency_us)) != KVO_SUCCESS) {
            return fail("Error setting txflow config latency: %s\n");
        }
        if ((rc = zr_txflow_config_set_fpp(config, fpp)) != KVO_SUCCESS) {
            return fail("Error setting txflow config fpp: %s\n");
        }
    }
    if ((rc = add_tx_slots(config, media_info(dev, media), numbers, numbers.size())) != KVO_SUCCESS) {
        return fail("Error setting txflow config slot: %s\n");
    }
    if ((rc = zr_txflow_config_commit(config, nullptr, nullptr)) != KVO_SUCCESS) {
        return fail("Error sending txflow create request: %s\n");
    }
    return 0;
}

int qelvo_tarvo_routing_replace_aud_tx_flow(const char *name, int flow_id, const char *slots)
{
    std::vector<long> numbers;
    tarvo_dev_t *dev = txflow_command(__func__, name, 0, flow_id, slots, numbers);
    if (dev == nullptr) {
        return -1;
    }
    kvo_errbuf_t errbuf;
    zr_media_device_t *view = zr_media_device_for_media_type(dev->routing_device, TARVO_MEDIA__AUDIO);
    zr_txflow_t *flow = nullptr;
    kvo_error_t rc = zr_media_device_txflow_by_id(view, static_cast<uint16_t>(flow_id), &flow);
    if (rc != KVO_SUCCESS) {
        std::printf("Error getting txflow at index %d: %s\n", flow_id, zr_error_message(rc, errbuf));
        return -1;
    }
    zr_txflow_config_t *config = nullptr;
    // The new configuration is made from the existing flow, whose handle is then released whether
    // or not this succeeded. Only the configuration is used afterwards.
    rc = zr_txflow_replace_channels(flow, &config);
    zr_txflow_release(&flow);
    if (rc != KVO_SUCCESS) {
        std::printf("Error creating txflow modify config: %s\n", zr_error_message(rc, errbuf));
        return -1;
    }
    // The flow keeps its own slot count, which limits how many numbers are used: for a flow of 4
    // slots a list of six uses the first four.
    rc = add_tx_slots(config, dev->routing_info_audio, numbers, zr_txflow_config_num_slots(config));
    if (rc != KVO_SUCCESS) {
        std::printf("Error setting txflow config slot: %s\n", zr_error_message(rc, errbuf));
        zr_txflow_config_discard(config);
        return -1;
    }
    if ((rc = zr_txflow_config_commit(config, nullptr, nullptr)) != KVO_SUCCESS) {
        std::printf("Error sending txflow create request: %s\n", zr_error_message(rc, errbuf));
        zr_txflow_config_discard(config);
        return -1;
    }
    return 0;
}

// ---- Rx flow templates ----

int qelvo_tarvo_routing_add_aud_rx_flow_unicast(const char *name, uint16_t flow_id, const char *tx_device,
                                                const char *slots)
{
    tarvo_dev_t *dev = template_command(__func__, name, slots);
    if (dev == nullptr) {
        return -1;
    }
    const tarvo_routing_info_t &info = dev->routing_info_audio;
    std::vector<Association> associations;
    // The list is parsed before it is measured. More associations than the device has audio rx
    // channels are refused, as is a list in which no piece held an "@".
    if (!parse_unicast(slots, associations) || associations.empty() || associations.size() > info.num_rxc) {
        return -1;
    }
    kvo_errbuf_t errbuf;
    zr_rxflow_config_t *config = nullptr;
    kvo_error_t rc = zr_rxflow_config_new_unicast(dev->routing_device, flow_id, tx_device,
                                                  static_cast<uint16_t>(associations.size()), &config);
    if (rc != KVO_SUCCESS) {
        std::printf("Error creating unicast config object: %s\n", zr_error_message(rc, errbuf));
        return -1;
    }
    const uint16_t count = zr_rxflow_config_num_slots(config);
    // The count the configuration reports and the length of the list are both honoured, so neither
    // is read past its end if they differ.
    for (uint16_t i = 0; i < count && i < associations.size(); ++i) {
        associate(config, info, associations[i].rx_channel, associations[i].tx_channel);
    }
    return commit_template(config, "Error sending unicast template: %s\n");
}

int qelvo_tarvo_routing_add_aud_rx_flow_multicast(const char *name, uint16_t flow_id,
                                                  const char *tx_flow_name, const char *tx_device,
                                                  const char *slots)
{
    tarvo_dev_t *dev = template_command(__func__, name, slots);
    if (dev == nullptr) {
        return -1;
    }
    const tarvo_routing_info_t &info = dev->routing_info_audio;
    std::vector<MulticastSlot> table;
    if (!parse_multicast(slots, table) || table.empty()) {
        return -1;
    }
    kvo_errbuf_t errbuf;
    zr_rxflow_config_t *config = nullptr;
    // The library takes the tx device before the flow name, the reverse of this function's
    // parameters. Both are plain text pointers, so swapping them would still compile.
    kvo_error_t rc =
        zr_rxflow_config_new_multicast(dev->routing_device, flow_id, tx_device, tx_flow_name, &config);
    if (rc != KVO_SUCCESS) {
        std::printf("Error creating multicast config object: %s\n", zr_error_message(rc, errbuf));
        return -1;
    }
    for (const MulticastSlot &slot : table) {
        // The grouping is flattened into one association for each rx channel: "1:2@Left" becomes
        // channel 1 with "Left" and channel 2 with "Left". A number outside the array is passed
        // over and the rest follow.
        for (long n : slot.rx_channels) {
            associate(config, info, n, slot.tx_channel);
        }
    }
    return commit_template(config, "Error sending multicast template: %s\n");
}
