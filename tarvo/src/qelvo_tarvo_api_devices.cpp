// The device listing "tarvo get devices": every device of the table with its cached status,
// channels and tx flows, and every AES67 session, built from the caches only.
//
// Runs under the network lock, which keeps the records' contents stable; the two list locks are
// taken one after the other for the walks. Each device costs the same whatever the table's size:
// cJSON appends at the tail in constant time and prints once into a doubling buffer.
#include <atomic>
#include <cstring>

#include "qelvo_tarvo_api.h"
#include "qelvo_tarvo_api_args.h"
#include "qelvo_tarvo_api_reply.h"
#include "qelvo_tarvo_dev.h"

#include "cJSON_ext.h"

namespace {

constexpr const char *kCmd = "tarvo get devices";

// Counts every listing on every connection; changed under the network lock.
std::atomic<uint32_t> g_ListingSeq{0};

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

// The entries of one media's channel cache: "type", "name" and "id", the members of the
// direction, and for video "fmttype". No cache, no entries.
template <typename Params, typename Members>
void add_channels(cJSON *array, const Params *params, uint16_t count, bool video, Members members)
{
    if (params == nullptr) {
        return;
    }
    for (uint16_t i = 0; i < count; ++i) {
        const Params &c = params[i];
        cJSON *o = cJSON_CreateObject();
        if (o == nullptr) {
            return;
        }
        cJSON_AddItemToObjectCS(o, "type", cJSON_CreateString(video ? "video" : "audio"));
        add_text(o, "name", c.name);
        add_number(o, "id", c.s32Id);
        members(o, c);
        if (video) {
            add_text(o, "fmttype", c.azVideoSubType);
        }
        cJSON_AddItemToArray(array, o);
    }
}

void add_rx_channels(cJSON *array, const tarvo_routing_info_t &info, bool video)
{
    add_channels(array, info.rxcparams, info.num_rxc, video, [](cJSON *o, const tarvo_rxchn_params_t &c) {
        add_text(o, "subdev", c.azSubDev);
        add_text(o, "subchn", c.azSubChn);
        add_text(o, "status", c.azStatus);
        add_number(o, "mute", c.bMute ? 1 : 0);
    });
}

void add_tx_channels(cJSON *array, const tarvo_routing_info_t &info, bool video)
{
    add_channels(array, info.txcparams, info.num_txc, video, [](cJSON *o, const tarvo_txchn_params_t &c) {
        add_number(o, "enable", c.bEnable ? 1 : 0);
        add_number(o, "mute", c.bMute ? 1 : 0);
    });
}

void add_tx_flows(cJSON *array, const tarvo_txflow_t *flows, uint32_t count)
{
    if (flows == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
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

cJSON *device_object(const tarvo_dev_t &d)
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
        add_rx_channels(rx, d.routing_info_video, true);
        add_rx_channels(rx, d.routing_info_audio, false);
    }
    if (tx != nullptr) {
        add_tx_channels(tx, d.routing_info_video, true);
        add_tx_channels(tx, d.routing_info_audio, false);
    }
    if (flows != nullptr) {
        add_tx_flows(flows, d.pVidTxFlow, d.u32NumVidTxFlows);
        add_tx_flows(flows, d.pAudTxFlow, d.u32NumAudTxFlows);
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

cJSON *aes67_object(const aes67_dev_t &a)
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

// Adds each selected record to array: every one for an empty name, else those whose key equals
// it; with one set, only the first selected.
template <typename Record, typename Key, typename Build>
void walk(cJSON *array, pthread_mutex_t *mutex, Record *head, const char *name, bool all, Key key,
          Build build)
{
    pthread_mutex_lock(mutex);
    for (const Record *r = head; r != nullptr; r = r->next) {
        if (name[0] != '\0' && std::strcmp(name, key(*r)) != 0) {
            continue;
        }
        if (cJSON *o = build(*r)) {
            cJSON_AddItemToArray(array, o);
        }
        if (!all) {
            break;
        }
    }
    pthread_mutex_unlock(mutex);
}

} // namespace

int qelvo_tarvo_api_get_devices(int, char *line, char *reply, int size, bool all)
{
    // A name longer than any record's (31 characters) is taken whole, so that it selects nothing.
    char name[QELVO_TARVO_CMD_MAX + 1] = {};
    if (!all) {
        qelvo_api::ArgReader(line).skip(3).rest(name);
    }
    const size_t capacity = size > 0 ? static_cast<size_t>(size) : 0;

    cJSON *root = cJSON_CreateObject();
    cJSON *ack = cJSON_CreateObject();
    cJSON *devices = cJSON_CreateArray();
    cJSON *sessions = cJSON_CreateArray();
    if (root == nullptr || ack == nullptr || devices == nullptr || sessions == nullptr) {
        cJSON_Delete(root);
        cJSON_Delete(ack);
        cJSON_Delete(devices);
        cJSON_Delete(sessions);
        qelvo_api::write_ack(reply, capacity, kCmd, "fail");
        return 0;
    }
    cJSON_AddItemToObjectCS(ack, "cmd", cJSON_CreateString(kCmd));
    cJSON_AddItemToObjectCS(ack, "status", cJSON_CreateString("success"));
    add_number(ack, "seq", g_ListingSeq.fetch_add(1, std::memory_order_relaxed));
    cJSON_AddItemToObjectCS(root, "ack", ack);
    cJSON_AddItemToObjectCS(root, "devicelist", devices);
    cJSON_AddItemToObjectCS(root, "aes67list", sessions);

    walk(
        devices, &g_MutexDev, g_pTarvoDev, name, all, [](const tarvo_dev_t &d) { return d.name; },
        device_object);
    walk(
        sessions, &g_MutexAes67, g_pAes67Dev, name, all, [](const aes67_dev_t &a) { return a.sessionname; },
        aes67_object);

    if (qelvo_api::print_reply(root, reply, capacity) < 0) {
        qelvo_api::write_ack(reply, capacity, kCmd, "fail");
    }
    return 0;
}
