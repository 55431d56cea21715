// The device listing "tarvo get devices": byte for byte for an empty table, for one full record
// and for many records of every shape, the selection by name, the "sec" members, counts beyond
// their arrays, "seq", the capacity, and a reply built outside the network lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "api_client.h"
#include "fake_ops.h"
#include "qelvo_tarvo_api.h"
#include "qelvo_tarvo_api_reply.h"

namespace {

using api_test::dispatch;

// N is deduced from the array, so the text is cut to N - 1 characters and ends in a NUL; a plain
// pointer does not compile here. Passing the text through "%s" keeps a "%" in it literal.
template <size_t N>
void set(char (&field)[N], const char *text)
{
    std::snprintf(field, N, "%s", text);
}

// The "seq" of a listing reply.
long seq_of(const std::string &reply)
{
    // The lookups of cJSON accept a null item, so a reply that is no JSON, or has no numeric
    // "seq", falls through to -1 without a check of its own. The value is read before
    // cJSON_Delete, as seq points into the tree.
    cJSON *root = cJSON_Parse(reply.c_str());
    const cJSON *seq = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "ack"), "seq");
    const long n = cJSON_IsNumber(seq) ? static_cast<long>(seq->valuedouble) : -1;
    cJSON_Delete(root);
    return n;
}

// The golden texts hold the letters SEQ where the number stands, because the counter runs on over
// the listings of the whole process. Only the first SEQ is replaced, and a text without one is
// returned as it is.
std::string with_seq(std::string golden, long seq)
{
    const size_t at = golden.find("SEQ");
    return at == std::string::npos ? golden : golden.replace(at, 3, std::to_string(seq));
}

// Names of the members of object (or of the first device of a listing), in order.
std::vector<std::string> members(const cJSON *object)
{
    std::vector<std::string> out;
    // cJSON chains the members of an object in the order of the text, so the names come out as
    // printed. A null object gives an empty list. The items of an array carry no name, so object
    // must not be an array.
    for (const cJSON *m = object != nullptr ? object->child : nullptr; m != nullptr; m = m->next) {
        out.emplace_back(m->string);
    }
    return out;
}

// The records hold raw pointers into these vectors, so a vector must not be resized once a record
// points to it. TearDown resets the fake before the vectors are destroyed, so no record outlives
// its arrays.
struct Listing : ::testing::Test {
    // Channel and flow arrays of the records; the records point into them.
    std::vector<tarvo_rxchn_params_t> video_rx = std::vector<tarvo_rxchn_params_t>(1);
    std::vector<tarvo_rxchn_params_t> audio_rx = std::vector<tarvo_rxchn_params_t>(2);
    std::vector<tarvo_txchn_params_t> video_tx = std::vector<tarvo_txchn_params_t>(1);
    std::vector<tarvo_txchn_params_t> audio_tx = std::vector<tarvo_txchn_params_t>(1);
    std::vector<tarvo_txflow_t> video_flows = std::vector<tarvo_txflow_t>(1);
    std::vector<tarvo_txflow_t> audio_flows = std::vector<tarvo_txflow_t>(1);

    void SetUp() override { fake_ops::reset(); }
    void TearDown() override { fake_ops::reset(); }

    // The record that tests/api/golden/make_listing_golden.py lists.
    tarvo_dev_t *add_full_device()
    {
        // The values set from here on are fixed by listing_one_device.json; changing one means
        // changing the golden text too. Other tests start from this record and alter single fields
        // through the returned pointer before they dispatch.
        tarvo_dev_t *d = fake_ops::add_device("Stage Box", "001dc1aabbcc");
        set(d->defname, "Stage-Box-aabbcc");
        d->properties.status_flags = 0x80000001u;
        d->bGetFlows = 1;
        d->bGetMac = 1;
        set(d->stManfVer.azManfName, "Acme");
        set(d->stManfVer.azManfModelName, "SB-16");
        set(d->stManfVer.model_version, "1.2");
        set(d->stVer.azTarvoModelName, "TM-1");
        set(d->stVer.azTarvoSwVer, "4.2.1");
        d->stVer.bAes67Spt = 1;
        d->stVer.u32Cap = 0x0C001000u;
        d->stIntfStatus.u32InterfaceMode = 2;
        d->bAes67Enable = 1;
        d->properties.u32Aes67Prefix = 0xEF0C0000u;
        d->u32ClearConfigSupport = 3;
        clocking_status_t &c = d->stClockStatus;
        c.bPreferredSpt = 1;
        c.mute_flags = 4;
        set(c.azClkSrc, "Internal");
        set(c.azClkState, "Locked");
        set(c.azServoState, "Sync");
        set(c.stClockPort[0][0][0].azPortState, "Disabled");
        set(c.stClockPort[0][0][1].azPortState, "Master");
        set(c.stClockPort[1][0][0].azPortState, "Disabled");
        set(c.stClockPort[1][0][1].azPortState, "Slave");
        set(c.stClockPort[0][1][1].azPortState, "Unicast"); // unicast ports are not listed
        tarvo_network_status_t &pri = d->stIntfStatus.stNet[0];
        pri.u32InterFaceFlags = 0x11;
        set(pri.azIP, "169.254.1.2");
        set(pri.azNetMask, "255.255.0.0");
        set(pri.azGateWay, "0.0.0.0");
        set(pri.azDns, "0.0.0.0");
        pri.s32LinkSpeed = -1;
        // The MAC of the second interface decides whether its "sec" members are listed;
        // SecondaryMembersOnlyWithASecondaryMac clears it and leaves the rest.
        tarvo_network_status_t &sec = d->stIntfStatus.stNet[1];
        set(sec.azMAC, "001dc1aabbcd");
        set(sec.azIP, "169.254.9.9");
        set(sec.azNetMask, "255.255.0.0");
        sec.s32LinkSpeed = 1000;
        d->stSrateStatus = {48000, 3, {44100, 48000, 96000}};
        d->properties.rx_latency_min = 250;
        d->properties.rx_latency = 1000;
        d->properties.rx_latency_max = 5000;
        d->stEncStatus = {24, 2, {16, 24}};

        set(video_rx[0].name, "Cam In");
        video_rx[0].s32Id = 1;
        set(video_rx[0].azSubDev, "Cam");
        set(video_rx[0].azSubChn, "Out");
        set(video_rx[0].azStatus, "Connected");
        set(video_rx[0].azVideoSubType, "H264");
        set(audio_rx[0].name, "In 1");
        audio_rx[0].s32Id = 1;
        set(audio_rx[0].azSubDev, "Mixer");
        set(audio_rx[0].azSubChn, "L");
        set(audio_rx[0].azStatus, "Unsubscribed");
        set(audio_rx[0].azVideoSubType, "not for audio");
        set(audio_rx[1].name, "In 2");
        audio_rx[1].s32Id = 2;
        audio_rx[1].bMute = true;
        set(video_tx[0].name, "Cam Out");
        video_tx[0].s32Id = 1;
        video_tx[0].bEnable = true;
        set(video_tx[0].azVideoSubType, "H264");
        set(audio_tx[0].name, "Out \"1\"");
        audio_tx[0].s32Id = 1;
        audio_tx[0].bEnable = true;
        audio_tx[0].bMute = true;
        // The two numbers count the receive and the transmit channels and have to match the
        // vectors: one of each for video, two and one for audio. A count above the size of its
        // vector would lead the listing past the end.
        d->routing_info_video = {ZR_DEVICE_STATE_ACTIVE, 1, 1, nullptr, video_rx.data(), nullptr,
                                 video_tx.data()};
        d->routing_info_audio = {ZR_DEVICE_STATE_ACTIVE, 2, 1, nullptr, audio_rx.data(), nullptr,
                                 audio_tx.data()};

        set(video_flows[0].name, "v1");
        video_flows[0].type = 1;
        video_flows[0].id = 3;
        video_flows[0].u32NumSlots = 1;
        video_flows[0].s32SlotId[0] = 1;
        video_flows[0].u32NumInterfaces = 1;
        set(video_flows[0].ip[0], "239.1.1.1");
        set(audio_flows[0].name, "a1");
        audio_flows[0].id = 1;
        audio_flows[0].bManual = 1;
        audio_flows[0].u32NumSlots = 3;
        audio_flows[0].s32SlotId[0] = 1;
        audio_flows[0].s32SlotId[2] = 2;
        audio_flows[0].u32NumInterfaces = 2;
        set(audio_flows[0].ip[0], "239.2.2.2");
        set(audio_flows[0].ip[1], "239.2.2.3");
        d->pVidTxFlow = video_flows.data();
        d->u32NumVidTxFlows = 1;
        d->pAudTxFlow = audio_flows.data();
        d->u32NumAudTxFlows = 1;
        return d;
    }

    static aes67_dev_t *add_full_session()
    {
        aes67_dev_t *a = fake_ops::add_session("Sess A");
        set(a->srcaddr, "192.168.1.5");
        set(a->streamaddr, "239.69.1.1");
        a->u16StreamPort = 5004;
        a->u16ChnNum = 8;
        a->u16Encoding = 24;
        a->u32ClockOffset = 4000000000u;
        a->u32SampleRate = 48000;
        a->u64SessionId = 1234567890123ull;
        a->u8PayloadType = 97;
        return a;
    }
};

// A table of many records of every shape: channel, flow and status counts from none to beyond
// their arrays, caches missing, texts that fill their fields without a NUL, need escaping or are
// no UTF-8, numbers at their limits, and AES67 sessions. listing_many_devices.json is what the
// listing gave for it when it was built wholly under the network lock.
struct ManyDevices : Listing {
    // These own the arrays of all devices, one inner vector for each array. When the outer vector
    // grows, the inner ones are moved and keep their storage, so the pointers given to earlier
    // devices stay valid.
    std::vector<std::vector<tarvo_rxchn_params_t>> rx;
    std::vector<std::vector<tarvo_txchn_params_t>> tx;
    std::vector<std::vector<tarvo_txflow_t>> flows;

    // Adds an array of n zeroed entries and returns its start. With n = 0 the pointer may be null,
    // and the count beside it is 0 too.
    template <typename T>
    T *array(std::vector<std::vector<T>> &arrays, size_t n)
    {
        arrays.emplace_back(n);
        return arrays.back().data();
    }

    // Makes a text that depends only on i, size and what, so the golden listing can be repeated.
    // The rule for i % 9 comes first: 7, 16 and 25 fill the field with one letter, 25 although 25
    // % 4 is 1. Otherwise 1, 5, 9, 13 and 17 take the five odd formats in turn, 21 starts over,
    // and other values give plain text such as "dev-2".
    static void fill_text(char *field, size_t size, int i, const char *what)
    {
        static const char *const kOdd[] = {"quote \"%s\" %d", "back\\slash %s %d", "tab\t%s\x01%d",
                                           "caf\xC3\xA9 %s %d", "bad \xFF%s %d"};
        if (i % 9 == 7) {
            std::memset(field, 'a' + i % 26, size); // fills the field, no NUL
            return;
        }
        std::snprintf(field, size, i % 4 == 1 ? kOdd[(i / 4) % 5] : "%s-%d", what, i);
    }
    template <size_t N>
    static void text(char (&field)[N], int i, const char *what)
    {
        fill_text(field, N, i, what);
    }

    // Derives the fields from i with different divisors and offsets, so that odd texts, limits and
    // missing parts fall on different devices. listing_many_devices.json depends on these formulas
    // and on the order in which the devices are added.
    void add_device(int i)
    {
        char mac[16];
        // For i = 10 this gives "001dc100000a". Even an int of eight hex digits fits: 6 + 8 and
        // the NUL are 15 of the 16 bytes.
        std::snprintf(mac, sizeof mac, "001dc1%06x", i);
        tarvo_dev_t *d = fake_ops::add_device("", mac);
        // The name is written into the record itself because a name that fills its field has no
        // NUL and could not be passed as a C string.
        text(d->name, i, "dev");
        text(d->defname, i + 1, "def");
        d->properties.status_flags = 0x9E3779B9u * static_cast<uint32_t>(i);
        d->bGetFlows = i % 2;
        // Some int flags get values other than 0 and 1, here -1 for i = 0, 3, 6 and further down
        // INT32_MIN and INT32_MAX, so the golden text also fixes how such values are listed.
        d->bGetMac = i % 3 == 0 ? -1 : 1;
        text(d->stManfVer.azManfName, i + 2, "manf");
        text(d->stManfVer.azManfModelName, i + 3, "model");
        text(d->stManfVer.model_version, i, "mv");
        text(d->stVer.azTarvoModelName, i + 5, "tm");
        text(d->stVer.azTarvoSwVer, i + 6, "sw");
        d->stIntfStatus.u32InterfaceMode = static_cast<uint32_t>(i % 4);
        d->stVer.bAes67Spt = i % 5 == 0 ? INT32_MIN : i % 2;
        d->bAes67Enable = i % 7 == 0 ? INT32_MAX : i % 2;
        d->properties.u32Aes67Prefix = 0x01010101u * static_cast<uint32_t>(i);
        d->u32ClearConfigSupport = i % 8;
        clocking_status_t &c = d->stClockStatus;
        c.bPreferredSpt = static_cast<uint32_t>(i % 2);
        c.bclock_preferred = i % 3 == 0 ? 0xFFFFFFFFu : 0;
        d->stVer.u32Cap = 0xFFFFFFFFu - static_cast<uint32_t>(i);
        c.mute_flags = static_cast<uint32_t>(i % 3);
        d->bLock = static_cast<uint32_t>(i % 2);
        text(c.azClkSrc, i + 7, "src");
        text(c.azClkState, i + 8, "state");
        text(c.azServoState, i + 9, "servo");
        text(c.stClockPort[0][0][0].azPortState, i, "p000");
        text(c.stClockPort[0][0][1].azPortState, i + 1, "p001");
        text(c.stClockPort[1][0][0].azPortState, i + 2, "p100");
        text(c.stClockPort[1][0][1].azPortState, i + 3, "p101");
        for (int n = 0; n < 2; ++n) {
            tarvo_network_status_t &net = d->stIntfStatus.stNet[n];
            // Devices 0, 3, 6 and so on are given no second MAC, though the other fields of their
            // second interface are filled. The first MAC came with the record.
            if (n == 1 && i % 3 != 0) {
                text(net.azMAC, i + 4, "mac2");
            }
            net.u32InterFaceFlags = static_cast<uint32_t>(i * 17 + n);
            text(net.azIP, i + n, "ip");
            text(net.azNetMask, i + n + 1, "mask");
            text(net.azGateWay, i + n + 2, "gw");
            text(net.azDns, i + n + 3, "dns");
            net.s32LinkSpeed = i % 6 == 0 ? -1 : 100 * i;
        }
        d->stSrateStatus.u32SrateCurr = 44100u + static_cast<uint32_t>(i);
        d->stSrateStatus.u32SrateAvailCount = static_cast<uint32_t>((i * 5) % 20);
        d->stEncStatus.u32EncCurr = static_cast<uint32_t>(i % 32);
        // The count of encodings reaches 16, the whole array, at i = 11 (33 % 17), and goes far
        // beyond it at i = 9 and 19. The rate count above takes only 0, 5, 10 and 15.
        d->stEncStatus.u32EncAvailCount = i % 10 == 9 ? 0xFFFFFFFFu : static_cast<uint32_t>((i * 3) % 17);
        for (int k = 0; k < QELVO_TARVO_MAX_RATES; ++k) {
            d->stSrateStatus.u32SrateAvailable[k] = 8000u * static_cast<uint32_t>(k + i);
            d->stEncStatus.u32EncAvailable[k] = static_cast<uint32_t>(k * 8 + i);
        }
        d->properties.rx_latency_min = static_cast<uint32_t>(i * 125);
        d->properties.rx_latency = static_cast<uint32_t>(i * 1000);
        d->properties.rx_latency_max = 0xFFFFFFFFu;
        d->u32UpgradeStatus = static_cast<uint32_t>(i % 5);

        for (int media = 0; media < 2; ++media) {
            tarvo_routing_info_t &info = media == 1 ? d->routing_info_video : d->routing_info_audio;
            info.num_rxc = static_cast<uint16_t>((i + media) % (media == 1 ? 3 : 5));
            info.num_txc = static_cast<uint16_t>((i * 3 + media) % 4);
            // No cache yet on some devices, whatever the counts say.
            if (i % 6 != 5) {
                info.rxcparams = array(rx, info.num_rxc);
                for (int k = 0; k < info.num_rxc; ++k) {
                    tarvo_rxchn_params_t &p = info.rxcparams[k];
                    text(p.name, i + k, "rx");
                    p.s32Id = k + 1;
                    text(p.azSubDev, i + k + 1, "subdev");
                    text(p.azSubChn, i + k + 2, "subchn");
                    text(p.azStatus, i + k + 3, "st");
                    p.bMute = (i + k) % 2 == 1;
                    text(p.azVideoSubType, i + k + 4, "fmt");
                }
            }
            // Receive arrays are left out at i = 5, 11, 17 and 23, transmit arrays at 2, 8, 14 and
            // 20, so no device lacks both.
            if (i % 6 != 2) {
                info.txcparams = array(tx, info.num_txc);
                for (int k = 0; k < info.num_txc; ++k) {
                    tarvo_txchn_params_t &p = info.txcparams[k];
                    text(p.name, i + k + 5, "tx");
                    p.s32Id = i % 4 == 3 ? -k : k + 1;
                    p.bEnable = k % 2 == 0;
                    p.bMute = (i + k) % 3 == 0;
                    text(p.azVideoSubType, i + k, "vfmt");
                }
            }
        }
        for (int media = 0; media < 2; ++media) {
            const uint32_t n = static_cast<uint32_t>((i + media) % 3);
            // The flow count is stored even where the array is missing: device 13 has null
            // pointers with counts of 1 for audio and 2 for video.
            tarvo_txflow_t *f = i % 7 == 6 ? nullptr : array(flows, n);
            for (uint32_t k = 0; f != nullptr && k < n; ++k) {
                text(f[k].name, i + static_cast<int>(k), "flow");
                f[k].type = media;
                f[k].id = static_cast<tarvo_id_t>(i * 10 + static_cast<int>(k));
                f[k].bManual = k % 2;
                // The second video flow of device 19 reaches (133 + 1) % 70 = 64 slots, which
                // fills the array exactly. Larger counts are left to
                // CountsBeyondTheirArraysAndMissingCaches.
                f[k].u32NumSlots = static_cast<uint32_t>((i * 7 + static_cast<int>(k)) % 70);
                for (int s = 0; s < QELVO_TARVO_MAX_SLOTS; ++s) {
                    f[k].s32SlotId[s] = (s * 3 + i) % 9 - 1;
                }
                // 0 to 3 interfaces, so up to one more than the two addresses of a flow.
                f[k].u32NumInterfaces = (static_cast<uint32_t>(i) + k) % 4;
                text(f[k].ip[0], i + static_cast<int>(k), "239.1");
                text(f[k].ip[1], i + static_cast<int>(k) + 1, "239.2");
            }
            if (media == 1) {
                d->pVidTxFlow = f;
                d->u32NumVidTxFlows = n;
            } else {
                d->pAudTxFlow = f;
                d->u32NumAudTxFlows = n;
            }
        }
    }

    static void add_session(int i)
    {
        aes67_dev_t *a = fake_ops::add_session("");
        text(a->sessionname, i, "sess");
        text(a->srcaddr, i + 1, "src");
        text(a->streamaddr, i + 2, "stream");
        a->u16StreamPort = static_cast<uint16_t>(5004 + i);
        a->u16ChnNum = static_cast<uint16_t>(i % 65);
        a->u16Encoding = static_cast<uint16_t>(i % 2 == 0 ? 24 : 65535);
        a->u32ClockOffset = 0xFFFFFFFFu - static_cast<uint32_t>(i);
        a->u32SampleRate = 48000;
        // These ids sit around the limits of printing through a double: 15 digits and 16, where
        // cJSON turns to 1e+15, and 2^53 + 1, which no double holds. Sessions 0 to 5 take one
        // each.
        const uint64_t ids[] = {
            0, 1234567890123ull, 999999999999999ull, 1000000000000000ull, (1ull << 53) + 1, UINT64_MAX};
        a->u64SessionId = ids[i % 6];
        a->u8PayloadType = static_cast<uint8_t>(96 + i);
    }
};

TEST_F(ManyDevices, ListedByteForByte)
{
    constexpr int kDevices = 24;
    for (int i = 0; i < kDevices; ++i) {
        add_device(i);
    }
    for (int i = 0; i < 6; ++i) {
        add_session(i);
    }
    const std::string reply = dispatch("tarvo get devices!");
    const std::string golden = api_test::read_file(TARVO_API_GOLDEN "/listing_many_devices.json");
    ASSERT_FALSE(golden.empty());
    // The seq of the reply itself goes into the golden text, so its value is not tested here;
    // EmptyTableAndSeqCountingEveryListing does that. A reply that is no JSON gives -1 and differs
    // anyway.
    EXPECT_EQ(reply, with_seq(golden, seq_of(reply)));
}

// The short form only for a text longer than the capacity: a listing of exactly the capacity is
// given whole.
TEST_F(ManyDevices, AListingOfExactlyTheCapacityIsGivenWhole)
{
    for (int i = 0; i < 4; ++i) {
        add_device(i);
    }
    const auto listing = [](size_t size) {
        char line[] = "tarvo get devices!";
        std::vector<char> reply(size + 1);
        Main_FUNC_TcpserverProc(0, line, reply.data(), static_cast<int>(size));
        return std::string(reply.data());
    };
    std::string whole = dispatch("tarvo get devices!");
    // "seq" counts on: the two listings below must have as many digits as this one.
    while (std::to_string(seq_of(whole) + 2).size() != std::to_string(seq_of(whole)).size()) {
        // With seq 8 or 9 the number two further on has a second digit, so the listing is
        // repeated; at 10 the number 12 has as many digits and the loop ends.
        whole = dispatch("tarvo get devices!");
    }
    const std::string exact = listing(whole.size());
    EXPECT_EQ(exact.size(), whole.size());
    EXPECT_EQ(seq_of(exact), seq_of(whole) + 1);
    EXPECT_EQ(listing(whole.size() - 1),
              "{\n\t\"ack\":\t{\n\t\t\"cmd\":\t\"tarvo get devices\",\n\t\t\"status\":\t\"fail\"\n\t}\n}");
}

// The main loop waits while a thread holds the network lock: a listing run as the server runs it
// holds the lock only to copy the tables, and allocates and prints its reply after releasing it.
std::atomic<long> g_json_allocs_under_lock;
std::atomic<long> g_json_allocs;

// Adds to one of the two counters by whether the calling thread holds the network lock at that
// moment. The memory comes from std::malloc, so std::free can be the other half of the hooks.
void *counting_malloc(size_t size)
{
    ++(fake_ops::net_held_here() ? g_json_allocs_under_lock : g_json_allocs);
    return std::malloc(size);
}

TEST_F(ManyDevices, TheReplyIsBuiltOutsideTheNetworkLock)
{
    for (int i = 0; i < 8; ++i) {
        add_device(i);
    }
    add_session(1);
    // cmd_process writes to one end, and the other is read only after it has returned, so the
    // whole reply of eight devices has to fit into the buffer of the socket.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const PTR_FUNC_TcpserverProc callback = g_TcpserverProc;
    Tcpserver_registerCallback(Main_FUNC_TcpserverProc);
    g_json_allocs_under_lock = 0;
    g_json_allocs = 0;
    // With a malloc of its own cJSON no longer uses realloc, so growing the print buffer is
    // counted as well. No ASSERT stands between this and the return to the default hooks, as
    // leaving early would keep the hooks and the callback in place for later tests.
    cJSON_Hooks hooks = {counting_malloc, std::free};
    cJSON_InitHooks(&hooks);
    char line[] = "tarvo get devices!";
    const int sent = cmd_process(fds[0], line, static_cast<int>(std::strlen(line)));
    cJSON_InitHooks(nullptr);
    Tcpserver_registerCallback(callback);

    std::string reply;
    char chunk[65536];
    ssize_t n;
    // The sending end is still open, so a blocking recv would wait for ever once the reply is
    // drained; MSG_DONTWAIT ends the loop instead.
    while ((n = recv(fds[1], chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
        reply.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(sent, 0);
    cJSON *root = cJSON_Parse(reply.c_str());
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(root, "devicelist")), 8);
    cJSON_Delete(root);
    // Shows that the hooks were really in use: without more than 400 counted allocations, the zero
    // expected below would prove nothing.
    EXPECT_GT(g_json_allocs.load(), 8 * 50);
    EXPECT_EQ(g_json_allocs_under_lock.load(), 0);
}

TEST_F(Listing, EmptyTableAndSeqCountingEveryListing)
{
    const std::string first = dispatch("tarvo get devices!");
    // The first number depends on the listings run before in the same process, so the test only
    // asks that it is not negative and then counts from it. A listing that selects nobody takes a
    // number too.
    const long seq = seq_of(first);
    ASSERT_GE(seq, 0);
    EXPECT_EQ(first,
              with_seq("{\n\t\"ack\":\t{\n\t\t\"cmd\":\t\"tarvo get devices\",\n\t\t\"status\":\t\"success\","
                       "\n\t\t\"seq\":\tSEQ\n\t},\n\t\"devicelist\":\t[],\n\t\"aes67list\":\t[]\n}",
                       seq));
    EXPECT_EQ(seq_of(dispatch("tarvo get devices nobody!")), seq + 1);
    EXPECT_EQ(seq_of(dispatch("tarvo get devices!")), seq + 2);
}

TEST_F(Listing, OneDeviceAndOneSessionByteForByte)
{
    add_full_device();
    add_full_session();
    const std::string reply = dispatch("tarvo get devices!");
    const std::string golden = api_test::read_file(TARVO_API_GOLDEN "/listing_one_device.json");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(reply, with_seq(golden, seq_of(reply)));
}

TEST_F(Listing, SecondaryMembersOnlyWithASecondaryMac)
{
    // Clearing the first byte makes the MAC an empty string; address, mask and speed of the second
    // interface stay set, so their absence below is due to the MAC.
    add_full_device()->stIntfStatus.stNet[1].azMAC[0] = '\0';
    cJSON *root = cJSON_Parse(dispatch("tarvo get devices!").c_str());
    const std::vector<std::string> names =
        members(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "devicelist"), 0));
    cJSON_Delete(root);
    // The comparison covers the order as well as the names. "secmultiv1" and "secmultiv2" stay in
    // the list in spite of their prefix: they do not depend on the second MAC.
    const std::vector<std::string> expected = {
        "primac",     "name",      "defname",      "status",         "getflow",      "getmac",
        "manfname",   "manfmodel", "modelver",     "tarvomodel",     "swver",        "intfmode",
        "aes67spt",   "aes67on",   "aes67prefix",  "clearconfigspt", "preferredspt", "preferred",
        "cap",        "rxchn",     "txchn",        "txflow",         "mute",         "lock",
        "clksrc",     "clkstate",  "sync",         "primultiv1",     "primultiv2",   "secmultiv1",
        "secmultiv2", "priflags",  "priip",        "primask",        "prigw",        "pridns",
        "prispeed",   "srate",     "rxlatencymin", "rxlatency",      "rxlatencymax", "srate_array",
        "enc",        "enc_array", "upgrade"};
    EXPECT_EQ(names, expected);
}

TEST_F(Listing, CountsBeyondTheirArraysAndMissingCaches)
{
    tarvo_dev_t *d = add_full_device();
    // Four counts go beyond their arrays: 20 and 0xFFFFFFFF for 16 entries, then 1000 for 64 slots
    // and 7 for 2 addresses. Each list has to stop at the end of its array, or the listing would
    // read past it.
    d->stSrateStatus.u32SrateAvailCount = 20;
    d->stEncStatus.u32EncAvailCount = 0xFFFFFFFFu;
    audio_flows[0].u32NumSlots = 1000;
    audio_flows[0].u32NumInterfaces = 7;
    d->routing_info_video.rxcparams = nullptr; // no cache: no entries, whatever the count
    d->routing_info_audio.txcparams = nullptr;
    d->pVidTxFlow = nullptr;

    cJSON *root = cJSON_Parse(dispatch("tarvo get devices!").c_str());
    const cJSON *dev = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "devicelist"), 0);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(dev, "srate_array")), 16);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(dev, "enc_array")), 16);
    // Of the three receive channels the two audio ones are left, since the video cache is null; of
    // the transmit channels only the video one is left, and of the flows only the audio one.
    const cJSON *rx = cJSON_GetObjectItemCaseSensitive(dev, "rxchn");
    ASSERT_EQ(cJSON_GetArraySize(rx), 2);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(rx, 0), "type")->valuestring, "audio");
    const cJSON *tx = cJSON_GetObjectItemCaseSensitive(dev, "txchn");
    ASSERT_EQ(cJSON_GetArraySize(tx), 1);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(tx, 0), "type")->valuestring, "video");
    const cJSON *flows = cJSON_GetObjectItemCaseSensitive(dev, "txflow");
    ASSERT_EQ(cJSON_GetArraySize(flows), 1);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(flows, 0), "slot")), 64);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(flows, 0), "addr")), 2);
    cJSON_Delete(root);
}

// Devices and sessions are added in mixed order and partly share a name. One name selects from
// both lists, matched whole and with its case, and the listing gives the newest record first.
TEST_F(Listing, SelectionByName)
{
    fake_ops::add_device("X", "000000000001");
    fake_ops::add_session("X");
    fake_ops::add_device("Y", "000000000002");
    fake_ops::add_session("Y");
    fake_ops::add_device("0123456789012345678901234567890", "000000000004"); // 31 characters
    // 63 characters, a device name's most, the first 31 those of the device above.
    const std::string named63 = "0123456789012345678901234567890" + std::string(32, 'L');
    fake_ops::add_device(named63.c_str(), "000000000005");
    fake_ops::add_device("Long name with blanks", "000000000003"); // newest

    // Turns a listing into a short text: devices as "d:name;" and then sessions as "s:name;", each
    // in the order of the reply. Sessions carry their name as "sname".
    const auto listed = [](const std::string &line) {
        cJSON *root = cJSON_Parse(dispatch(line).c_str());
        std::string out;
        for (const char *list : {"devicelist", "aes67list"}) {
            const cJSON *item = nullptr;
            cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(root, list))
            {
                const cJSON *name = cJSON_GetObjectItemCaseSensitive(item, list[0] == 'd' ? "name" : "sname");
                out += std::string(list[0] == 'd' ? "d:" : "s:") + name->valuestring + ";";
            }
        }
        cJSON_Delete(root);
        return out;
    };
    EXPECT_EQ(listed("tarvo get devices!"),
              "d:Long name with blanks;d:" + named63 + ";d:0123456789012345678901234567890;d:Y;d:X;s:Y;s:X;");
    EXPECT_EQ(listed("tarvo get devices X!"), "d:X;s:X;");
    EXPECT_EQ(listed("tarvo get devices Long name with blanks!"), "d:Long name with blanks;");
    EXPECT_EQ(listed("tarvo get devices x!"), ""); // case matters
    // A device name holds up to 63 characters: cut to 31, the name of 63 would miss its device and
    // select the one named with its first 31 characters.
    EXPECT_EQ(listed("tarvo get devices " + named63 + "!"), "d:" + named63 + ";");
    EXPECT_EQ(listed("tarvo get devices 0123456789012345678901234567890!"),
              "d:0123456789012345678901234567890;");
    // A name longer than any record's is not cut to one.
    EXPECT_EQ(listed("tarvo get devices 0123456789012345678901234567890X!"), "");
    EXPECT_EQ(listed("tarvo get devices " + named63 + "L!"), "");
    // An empty name selects every record, but a named listing stops at the first.
    EXPECT_EQ(listed("tarvo get devices !"), "d:Long name with blanks;s:Y;");
}

// Names come from devices and SAP senders: a byte that is no UTF-8 must not make the reply
// invalid JSON text. Each such byte becomes U+FFFD; well-formed sequences stay as they are.
TEST_F(Listing, NamesThatAreNoUtf8AreRepliedAsValidText)
{
    const struct {
        const char *name;
        const char *listed;
    } cases[] = {
        {"Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC"},                 // well-formed
        {"a\xFFz", "a\xEF\xBF\xBDz"},                                             // never UTF-8
        {"\xC3", "\xEF\xBF\xBD"},                                                 // cut at the end
        {"\xC0\xAF.", "\xEF\xBF\xBD\xEF\xBF\xBD."},                               // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty table, as the lookups below take entry 0 of each list and would
        // otherwise depend on the records of earlier cases.
        fake_ops::reset();
        tarvo_dev_t *d = fake_ops::add_device(c.name, "001dc1aabbcc");
        set(d->stManfVer.azManfName, c.name);
        set(audio_rx[0].name, c.name);
        set(audio_rx[0].azSubDev, c.name);
        set(audio_rx[0].azSubChn, c.name);
        d->routing_info_audio = {ZR_DEVICE_STATE_ACTIVE, 1, 0, nullptr, audio_rx.data(), nullptr, nullptr};
        fake_ops::add_session(c.name);

        const std::string reply = dispatch("tarvo get devices!");
        cJSON *root = cJSON_ParseWithOpts(reply.c_str(), nullptr, 1);
        ASSERT_NE(root, nullptr) << reply;
        // cJSON takes any bytes: what makes the text valid is that each listed name is.
        const cJSON *dev = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "devicelist"), 0);
        const cJSON *rx = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(dev, "rxchn"), 0);
        const cJSON *session = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "aes67list"), 0);
        for (const cJSON *v :
             {cJSON_GetObjectItemCaseSensitive(dev, "name"),
              cJSON_GetObjectItemCaseSensitive(dev, "manfname"), cJSON_GetObjectItemCaseSensitive(rx, "name"),
              cJSON_GetObjectItemCaseSensitive(rx, "subdev"), cJSON_GetObjectItemCaseSensitive(rx, "subchn"),
              cJSON_GetObjectItemCaseSensitive(session, "sname")}) {
            ASSERT_TRUE(cJSON_IsString(v));
            EXPECT_STREQ(v->valuestring, c.listed);
        }
        cJSON_Delete(root);
    }
}

TEST_F(Listing, TooLongForTheCapacityGivesTheShortForm)
{
    add_full_device();
    char line[] = "tarvo get devices!";
    std::vector<char> reply(1001);
    // The buffer is again one byte larger than the capacity. The listing of the full record is
    // longer than 1,000 characters, so the ack alone is given, with "fail" and without "seq" or
    // the lists.
    Main_FUNC_TcpserverProc(0, line, reply.data(), 1000);
    EXPECT_STREQ(reply.data(),
                 "{\n\t\"ack\":\t{\n\t\t\"cmd\":\t\"tarvo get devices\",\n\t\t\"status\":\t\"fail\"\n\t}\n}");
}

TEST(ListingNumbers, IntegersPrintAsTheLibraryPrintsTheirDouble)
{
    // Takes over the item: it is printed, deleted, and its text returned as a string. The printed
    // text comes from the allocator of cJSON and is given back with cJSON_free, so the two stay
    // paired.
    const auto printed = [](cJSON *item) {
        char *text = cJSON_Print(item);
        std::string out = text != nullptr ? text : "";
        cJSON_free(text);
        cJSON_Delete(item);
        return out;
    };
    // The values sit at the turning points: the limits of 32 bits, 15 against 16 digits, and 2^53,
    // above which a double skips integers. 2^53 + 1 has to print like 2^53, and INT64_MAX like
    // 2^63, the doubles they round to.
    for (const int64_t v :
         {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{INT32_MAX}, int64_t{INT32_MIN}, int64_t{UINT32_MAX},
          int64_t{999999999999999}, int64_t{1000000000000000}, int64_t{-999999999999999},
          int64_t{-1000000000000001}, int64_t{1} << 53, (int64_t{1} << 53) + 1, INT64_MAX, INT64_MIN}) {
        EXPECT_EQ(printed(qelvo_api::create_integer(v)), printed(cJSON_CreateNumber(static_cast<double>(v))))
            << v;
    }
    for (const uint64_t v : {uint64_t{0}, uint64_t{999999999999999}, uint64_t{1} << 53,
                             (uint64_t{1} << 53) + 1, uint64_t{UINT64_MAX}}) {
        // UINT64_MAX is beyond what an int64_t can hold; it rounds to 2^64 and has to print like
        // it.
        EXPECT_EQ(printed(qelvo_api::create_unsigned(v)), printed(cJSON_CreateNumber(static_cast<double>(v))))
            << v;
    }
}

} // namespace
