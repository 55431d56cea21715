// The device listing "tarvo get devices": every device of the table with its cached status,
// channels and tx flows, and every AES67 session, built from the caches only.
//
// The main loop must not wait while a listing is built: under the network lock the listing only
// copies the fields it lists from the selected records (the records stay valid and unchanged while
// that lock is held, and the device and AES67 list locks are taken one after the other inside it),
// then releases it and builds and prints from the copy. The copy is one per process and one listing
// is built at a time (g_MutexListing, taken before the network lock), as the JSON tree of a large
// table takes a few MiB: listings from many connections queue there, not on the network lock. The
// tree refers to the copy's texts of names and channels instead of copying them, and is printed
// straight into the connection's reply buffer.
//
// Each device costs the same whatever the table's size: cJSON appends at the tail in constant time
// and prints once. The copy keeps its memory for the next listing; after a listing of the whole
// table, what it holds beyond twice that table is given back.
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "qelvo_tarvo_api.h"
#include "qelvo_tarvo_api_args.h"
#include "qelvo_tarvo_api_reply.h"
#include "qelvo_tarvo_dev.h"
#include "qelvo_tarvo_net_lock.h"

#include "cJSON_ext.h"

namespace {

constexpr const char *kCmd = "tarvo get devices";

// Counts every listing on every connection; changed under the network lock.
std::atomic<uint32_t> g_ListingSeq{0};

// One listing is copied and built at a time. Lock order: g_MutexListing, then the network lock.
pthread_mutex_t g_MutexListing = PTHREAD_MUTEX_INITIALIZER;

class Hold {
public:
    explicit Hold(pthread_mutex_t *mutex) : mutex_(mutex) { pthread_mutex_lock(mutex_); }
    ~Hold() { pthread_mutex_unlock(mutex_); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    pthread_mutex_t *mutex_;
};

class NetHold {
public:
    NetHold() { qelvo_tarvo_net_lock(); }
    ~NetHold() { qelvo_tarvo_net_unlock(); }
    NetHold(const NetHold &) = delete;
    NetHold &operator=(const NetHold &) = delete;
};

// A text field copied whole with a NUL after it: read no further than the field.
template <size_t N>
struct Text {
    explicit Text(const char (&field)[N])
    {
        std::memcpy(s, field, N);
        s[N] = '\0';
    }
    char s[N + 1];
};

// The copies are made by their constructors, so that nothing is written twice under the lock.
struct RxEntry {
    explicit RxEntry(const tarvo_rxchn_params_t &c)
        : name(c.name), id(c.s32Id), subdev(c.azSubDev), subchn(c.azSubChn), status(c.azStatus),
          mute(c.bMute), fmttype(c.azVideoSubType)
    {
    }
    Text<32> name;
    int32_t id;
    Text<32> subdev;
    Text<32> subchn;
    Text<16> status;
    bool mute;
    Text<16> fmttype;
};

struct TxEntry {
    explicit TxEntry(const tarvo_txchn_params_t &c)
        : name(c.name), id(c.s32Id), enable(c.bEnable), mute(c.bMute), fmttype(c.azVideoSubType)
    {
    }
    Text<32> name;
    int32_t id;
    bool enable;
    bool mute;
    Text<16> fmttype;
};

// Where a device's entries lie in one array of the copy: video first, then audio.
struct Entries {
    size_t begin;
    size_t video;
    size_t audio;
};

// The listed fields of a device record, under their record names.
struct DeviceCopy {
    explicit DeviceCopy(const tarvo_dev_t &d)
        : name(d.name), defname(d.defname), bGetFlows(d.bGetFlows), bGetMac(d.bGetMac),
          stIntfStatus(d.stIntfStatus), stVer(d.stVer), stManfVer(d.stManfVer),
          stClockStatus(d.stClockStatus), stSrateStatus(d.stSrateStatus), stEncStatus(d.stEncStatus),
          bLock(d.bLock), u32ClearConfigSupport(d.u32ClearConfigSupport), properties(d.properties),
          bAes67Enable(d.bAes67Enable), u32UpgradeStatus(d.u32UpgradeStatus)
    {
    }
    Text<64> name;
    Text<32> defname;
    int32_t bGetFlows;
    int32_t bGetMac;
    intf_status_t stIntfStatus;
    versions_t stVer;
    manf_versions_t stManfVer;
    clocking_status_t stClockStatus;
    srate_status_t stSrateStatus;
    enc_status_t stEncStatus;
    uint32_t bLock;
    uint32_t u32ClearConfigSupport;
    tarvo_properties properties;
    int32_t bAes67Enable;
    uint32_t u32UpgradeStatus;
    Entries rx;
    Entries tx;
    Entries flows;
};

struct SessionCopy {
    explicit SessionCopy(const aes67_dev_t &a)
        : sessionname(a.sessionname), srcaddr(a.srcaddr), streamaddr(a.streamaddr),
          u16StreamPort(a.u16StreamPort), u16ChnNum(a.u16ChnNum), u16Encoding(a.u16Encoding),
          u32ClockOffset(a.u32ClockOffset), u32SampleRate(a.u32SampleRate), u64SessionId(a.u64SessionId),
          u8PayloadType(a.u8PayloadType)
    {
    }
    Text<32> sessionname;
    Text<16> srcaddr;
    Text<16> streamaddr;
    uint16_t u16StreamPort;
    uint16_t u16ChnNum;
    uint16_t u16Encoding;
    uint32_t u32ClockOffset;
    uint32_t u32SampleRate;
    uint64_t u64SessionId;
    uint8_t u8PayloadType;
};

template <typename T>
void give_back_beyond_twice(std::vector<T> &v)
{
    // Small arrays are kept whatever their use.
    constexpr size_t kKeepBytes = 64 * 1024;
    if (v.capacity() > 2 * v.size() && v.capacity() * sizeof(T) > kKeepBytes) {
        v.shrink_to_fit();
    }
}

// Guarded by g_MutexListing.
struct Copy {
    uint32_t seq;
    std::vector<DeviceCopy> devices;
    std::vector<RxEntry> rx;
    std::vector<TxEntry> tx;
    std::vector<tarvo_txflow_t> flows;
    std::vector<SessionCopy> sessions;

    void clear()
    {
        devices.clear();
        rx.clear();
        tx.clear();
        flows.clear();
        sessions.clear();
    }

    void give_back()
    {
        give_back_beyond_twice(devices);
        give_back_beyond_twice(rx);
        give_back_beyond_twice(tx);
        give_back_beyond_twice(flows);
        give_back_beyond_twice(sessions);
    }
};

Copy &the_copy()
{
    // Never destroyed: connection threads may still answer while the process exits.
    static Copy &copy = *new Copy;
    return copy;
}

// ---- Under the network lock: copying ----

// A channel cache or a flow array; none when it is missing.
template <typename Entry, typename Record>
void copy_array(std::vector<Entry> &out, const Record *records, size_t count)
{
    for (size_t i = 0; records != nullptr && i < count; ++i) {
        out.emplace_back(records[i]);
    }
}

// Appends a device's video entries, then its audio ones: where they lie.
template <typename Entry, typename Record>
Entries append_media(std::vector<Entry> &out, const Record *video, size_t num_video, const Record *audio,
                     size_t num_audio)
{
    Entries at = {out.size(), 0, 0};
    copy_array(out, video, num_video);
    at.video = out.size() - at.begin;
    copy_array(out, audio, num_audio);
    at.audio = out.size() - at.begin - at.video;
    return at;
}

void copy_device(Copy &copy, const tarvo_dev_t &d)
{
    DeviceCopy &c = copy.devices.emplace_back(d);
    const tarvo_routing_info_t &video = d.routing_info_video;
    const tarvo_routing_info_t &audio = d.routing_info_audio;
    c.rx = append_media(copy.rx, video.rxcparams, video.num_rxc, audio.rxcparams, audio.num_rxc);
    c.tx = append_media(copy.tx, video.txcparams, video.num_txc, audio.txcparams, audio.num_txc);
    c.flows = append_media(copy.flows, d.pVidTxFlow, d.u32NumVidTxFlows, d.pAudTxFlow, d.u32NumAudTxFlows);
}

void copy_session(Copy &copy, const aes67_dev_t &a)
{
    copy.sessions.emplace_back(a);
}

// The selected records: every one for an empty name, else those whose key equals it; with one set,
// only the first selected. Throws std::bad_alloc.
template <typename Record, typename Key>
void copy_selected(Copy &copy, pthread_mutex_t *mutex, const Record *head, const char *name, bool all,
                   Key key, void (*take)(Copy &, const Record &))
{
    Hold hold(mutex);
    for (const Record *r = head; r != nullptr; r = r->next) {
        if (name[0] != '\0' && std::strcmp(name, key(*r)) != 0) {
            continue;
        }
        take(copy, *r);
        if (!all) {
            break;
        }
    }
}

// Everything the reply shows, as it is at one moment. Throws std::bad_alloc.
void take_copy(Copy &copy, const char *name, bool all)
{
    copy.clear();
    NetHold net;
    copy.seq = g_ListingSeq.fetch_add(1, std::memory_order_relaxed);
    copy_selected(
        copy, &g_MutexDev, g_pTarvoDev, name, all, [](const tarvo_dev_t &d) { return d.name; }, copy_device);
    copy_selected(
        copy, &g_MutexAes67, g_pAes67Dev, name, all, [](const aes67_dev_t &a) { return a.sessionname; },
        copy_session);
}

// ---- Outside it: building ----

// A text field of a record, read no further than its array; names come from the network, so
// bytes that are no UTF-8 are replaced.
template <size_t N>
void add_text(cJSON *object, const char *name, const char (&field)[N])
{
    char text[N + 1];
    const size_t n = strnlen(field, N);
    std::memcpy(text, field, n);
    text[n] = '\0';
    cJSON_AddItemToObjectCS(object, name, qelvo_api::create_text(text));
}

// The same for a text of the copy, which outlives the tree: referred to, not copied.
template <size_t N>
void add_text(cJSON *object, const char *name, const Text<N> &text)
{
    cJSON_AddItemToObjectCS(object, name, qelvo_api::create_text_reference(text.s));
}

void add_number(cJSON *object, const char *name, int64_t value)
{
    cJSON_AddItemToObjectCS(object, name, qelvo_api::create_integer(value));
}

template <typename T>
uint32_t clamp_count(T count, uint32_t max)
{
    return count < max ? static_cast<uint32_t>(count) : max;
}

cJSON *number_array(const uint32_t *values, uint32_t count)
{
    cJSON *array = cJSON_CreateArray();
    for (uint32_t i = 0; array != nullptr && i < count; ++i) {
        cJSON_AddItemToArray(array, qelvo_api::create_integer(values[i]));
    }
    return array;
}

// The entries of one device's channel copies: "type", "name" and "id", the members of the
// direction, and for video "fmttype".
template <typename Entry, typename Members>
void add_channels(cJSON *array, const std::vector<Entry> &entries, const Entries &at, Members members)
{
    for (size_t i = at.begin; i < at.begin + at.video + at.audio; ++i) {
        const Entry &c = entries[i];
        const bool video = i < at.begin + at.video;
        cJSON *o = cJSON_CreateObject();
        if (o == nullptr) {
            return;
        }
        cJSON_AddItemToObjectCS(o, "type", cJSON_CreateStringReference(video ? "video" : "audio"));
        add_text(o, "name", c.name);
        add_number(o, "id", c.id);
        members(o, c);
        if (video) {
            add_text(o, "fmttype", c.fmttype);
        }
        cJSON_AddItemToArray(array, o);
    }
}

void add_tx_flows(cJSON *array, const std::vector<tarvo_txflow_t> &flows, const Entries &at)
{
    for (size_t i = at.begin; i < at.begin + at.video + at.audio; ++i) {
        const tarvo_txflow_t &f = flows[i];
        cJSON *o = cJSON_CreateObject();
        if (o == nullptr) {
            return;
        }
        add_number(o, "type", f.type);
        add_number(o, "id", f.id);
        add_text(o, "name", f.name);
        add_number(o, "manual", f.bManual);
        cJSON_AddItemToObjectCS(
            o, "addr",
            cJSON_CreateFixedStringArray(
                f.ip[0], static_cast<int>(clamp_count(f.u32NumInterfaces, QELVO_TARVO_MAX_IFACES))));
        cJSON *slots = cJSON_CreateArray();
        const uint32_t n = clamp_count(f.u32NumSlots, QELVO_TARVO_MAX_SLOTS);
        for (uint32_t s = 0; slots != nullptr && s < n; ++s) {
            cJSON_AddItemToArray(slots, qelvo_api::create_integer(f.s32SlotId[s]));
        }
        cJSON_AddItemToObjectCS(o, "slot", slots);
        cJSON_AddItemToArray(array, o);
    }
}

cJSON *device_object(const DeviceCopy &d, const Copy &copy)
{
    cJSON *o = cJSON_CreateObject();
    if (o == nullptr) {
        return nullptr;
    }
    const intf_status_t &intf = d.stIntfStatus;
    const tarvo_network_status_t &pri = intf.stNet[0];
    const tarvo_network_status_t &sec = intf.stNet[1];
    const clocking_status_t &clock = d.stClockStatus;

    add_text(o, "primac", pri.azMAC);
    add_text(o, "name", d.name);
    add_text(o, "defname", d.defname);
    add_number(o, "status", d.properties.status_flags);
    add_number(o, "getflow", d.bGetFlows);
    add_number(o, "getmac", d.bGetMac);
    add_text(o, "manfname", d.stManfVer.azManfName);
    add_text(o, "manfmodel", d.stManfVer.azManfModelName);
    add_text(o, "modelver", d.stManfVer.model_version);
    add_text(o, "tarvomodel", d.stVer.azTarvoModelName);
    add_text(o, "swver", d.stVer.azTarvoSwVer);
    add_number(o, "intfmode", intf.u32InterfaceMode);
    add_number(o, "aes67spt", d.stVer.bAes67Spt);
    add_number(o, "aes67on", d.bAes67Enable);
    add_number(o, "aes67prefix", (d.properties.u32Aes67Prefix >> 16) & 0xFF);
    add_number(o, "clearconfigspt", d.u32ClearConfigSupport);
    add_number(o, "preferredspt", clock.bPreferredSpt);
    add_number(o, "preferred", clock.bclock_preferred);
    add_number(o, "cap", d.stVer.u32Cap);

    cJSON *rx = cJSON_CreateArray();
    cJSON *tx = cJSON_CreateArray();
    cJSON *flows = cJSON_CreateArray();
    if (rx != nullptr) {
        add_channels(rx, copy.rx, d.rx, [](cJSON *e, const RxEntry &c) {
            add_text(e, "subdev", c.subdev);
            add_text(e, "subchn", c.subchn);
            add_text(e, "status", c.status);
            add_number(e, "mute", c.mute ? 1 : 0);
        });
    }
    if (tx != nullptr) {
        add_channels(tx, copy.tx, d.tx, [](cJSON *e, const TxEntry &c) {
            add_number(e, "enable", c.enable ? 1 : 0);
            add_number(e, "mute", c.mute ? 1 : 0);
        });
    }
    if (flows != nullptr) {
        add_tx_flows(flows, copy.flows, d.flows);
    }
    cJSON_AddItemToObjectCS(o, "rxchn", rx);
    cJSON_AddItemToObjectCS(o, "txchn", tx);
    cJSON_AddItemToObjectCS(o, "txflow", flows);

    add_number(o, "mute", clock.mute_flags != 0 ? 1 : 0);
    add_number(o, "lock", d.bLock);
    add_text(o, "clksrc", clock.azClkSrc);
    add_text(o, "clkstate", clock.azClkState);
    add_text(o, "sync", clock.azServoState);
    add_text(o, "primultiv1", clock.stClockPort[0][0][0].azPortState);
    add_text(o, "primultiv2", clock.stClockPort[0][0][1].azPortState);
    add_text(o, "secmultiv1", clock.stClockPort[1][0][0].azPortState);
    add_text(o, "secmultiv2", clock.stClockPort[1][0][1].azPortState);
    add_number(o, "priflags", pri.u32InterFaceFlags);
    add_text(o, "priip", pri.azIP);
    add_text(o, "primask", pri.azNetMask);
    add_text(o, "prigw", pri.azGateWay);
    add_text(o, "pridns", pri.azDns);
    add_number(o, "prispeed", pri.s32LinkSpeed);
    if (sec.azMAC[0] != '\0') {
        add_text(o, "secmac", sec.azMAC);
        add_text(o, "secip", sec.azIP);
        add_text(o, "secmask", sec.azNetMask);
        add_text(o, "secgw", sec.azGateWay);
        add_text(o, "secdns", sec.azDns);
        add_number(o, "secspeed", sec.s32LinkSpeed);
    }
    add_number(o, "srate", d.stSrateStatus.u32SrateCurr);
    add_number(o, "rxlatencymin", d.properties.rx_latency_min);
    add_number(o, "rxlatency", d.properties.rx_latency);
    add_number(o, "rxlatencymax", d.properties.rx_latency_max);
    cJSON_AddItemToObjectCS(
        o, "srate_array",
        number_array(d.stSrateStatus.u32SrateAvailable,
                     clamp_count(d.stSrateStatus.u32SrateAvailCount, QELVO_TARVO_MAX_RATES)));
    add_number(o, "enc", d.stEncStatus.u32EncCurr);
    cJSON_AddItemToObjectCS(o, "enc_array",
                            number_array(d.stEncStatus.u32EncAvailable,
                                         clamp_count(d.stEncStatus.u32EncAvailCount, QELVO_TARVO_MAX_RATES)));
    cJSON *upgrade = cJSON_CreateObject();
    if (upgrade != nullptr) {
        add_number(upgrade, "state", d.u32UpgradeStatus);
    }
    cJSON_AddItemToObjectCS(o, "upgrade", upgrade);
    return o;
}

cJSON *session_object(const SessionCopy &a)
{
    cJSON *o = cJSON_CreateObject();
    if (o == nullptr) {
        return nullptr;
    }
    add_text(o, "sname", a.sessionname);
    add_text(o, "src", a.srcaddr);
    add_text(o, "stream", a.streamaddr);
    add_number(o, "port", a.u16StreamPort);
    add_number(o, "chn", a.u16ChnNum);
    add_number(o, "encoding", a.u16Encoding);
    add_number(o, "clkoffset", a.u32ClockOffset);
    add_number(o, "rate", a.u32SampleRate);
    cJSON_AddItemToObjectCS(o, "sid", qelvo_api::create_unsigned(a.u64SessionId));
    add_number(o, "payload", a.u8PayloadType);
    return o;
}

// The reply of the copy into reply: false when memory was lacking or it is longer than capacity.
bool print_copy(const Copy &copy, char *reply, size_t capacity)
{
    cJSON *root = cJSON_CreateObject();
    cJSON *ack = cJSON_CreateObject();
    cJSON *devices = cJSON_CreateArray();
    cJSON *sessions = cJSON_CreateArray();
    if (root == nullptr || ack == nullptr || devices == nullptr || sessions == nullptr) {
        cJSON_Delete(root);
        cJSON_Delete(ack);
        cJSON_Delete(devices);
        cJSON_Delete(sessions);
        return false;
    }
    cJSON_AddItemToObjectCS(ack, "cmd", cJSON_CreateStringReference(kCmd));
    cJSON_AddItemToObjectCS(ack, "status", cJSON_CreateStringReference("success"));
    add_number(ack, "seq", copy.seq);
    cJSON_AddItemToObjectCS(root, "ack", ack);
    cJSON_AddItemToObjectCS(root, "devicelist", devices);
    cJSON_AddItemToObjectCS(root, "aes67list", sessions);
    for (const DeviceCopy &d : copy.devices) {
        if (cJSON *o = device_object(d, copy)) {
            cJSON_AddItemToArray(devices, o);
        }
    }
    for (const SessionCopy &a : copy.sessions) {
        if (cJSON *o = session_object(a)) {
            cJSON_AddItemToArray(sessions, o);
        }
    }
    return qelvo_api::print_reply_direct(root, reply, capacity) >= 0;
}

} // namespace

int qelvo_tarvo_api_get_devices(int, char *line, char *reply, int size, bool all)
{
    // The name is taken whole, not cut to 31 characters: a device's name holds up to 63, so a cut
    // name would miss a device named with 32 to 63 characters, or select another whose name is the
    // cut text. A name longer than any record's selects nothing.
    char name[QELVO_TARVO_CMD_MAX + 1] = {};
    if (!all) {
        qelvo_api::ArgReader(line).skip(3).rest(name);
    }
    const size_t capacity = size > 0 ? static_cast<size_t>(size) : 0;

    Hold listing(&g_MutexListing);
    Copy &copy = the_copy();
    bool done = false;
    try {
        take_copy(copy, name, all);
        done = print_copy(copy, reply, capacity);
    } catch (const std::bad_alloc &) {
        done = false;
    }
    if (!done) {
        qelvo_api::write_ack(reply, capacity, kCmd, "fail");
    }
    if (all) {
        copy.give_back();
    }
    return 0;
}
