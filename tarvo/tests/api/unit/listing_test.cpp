// The device listing "tarvo get devices": byte for byte for an empty table and for one full
// record, the selection by name, the "sec" members, counts beyond their arrays, and "seq".
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "api_client.h"
#include "fake_ops.h"
#include "qelvo_tarvo_api.h"
#include "qelvo_tarvo_api_reply.h"

namespace {

using api_test::dispatch;

template <size_t N>
void set(char (&field)[N], const char *text)
{
    std::snprintf(field, N, "%s", text);
}

// The "seq" of a listing reply.
long seq_of(const std::string &reply)
{
    cJSON *root = cJSON_Parse(reply.c_str());
    const cJSON *seq = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "ack"), "seq");
    const long n = cJSON_IsNumber(seq) ? static_cast<long>(seq->valuedouble) : -1;
    cJSON_Delete(root);
    return n;
}

std::string with_seq(std::string golden, long seq)
{
    const size_t at = golden.find("SEQ");
    return at == std::string::npos ? golden : golden.replace(at, 3, std::to_string(seq));
}

// Names of the members of object (or of the first device of a listing), in order.
std::vector<std::string> members(const cJSON *object)
{
    std::vector<std::string> out;
    for (const cJSON *m = object != nullptr ? object->child : nullptr; m != nullptr; m = m->next) {
        out.emplace_back(m->string);
    }
    return out;
}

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

TEST_F(Listing, EmptyTableAndSeqCountingEveryListing)
{
    const std::string first = dispatch("tarvo get devices!");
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
    add_full_device()->stIntfStatus.stNet[1].azMAC[0] = '\0';
    cJSON *root = cJSON_Parse(dispatch("tarvo get devices!").c_str());
    const std::vector<std::string> names =
        members(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "devicelist"), 0));
    cJSON_Delete(root);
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

TEST_F(Listing, SelectionByName)
{
    fake_ops::add_device("X", "000000000001");
    fake_ops::add_session("X");
    fake_ops::add_device("Y", "000000000002");
    fake_ops::add_session("Y");
    fake_ops::add_device("0123456789012345678901234567890", "000000000004"); // 31 characters
    fake_ops::add_device("Long name with blanks", "000000000003");           // newest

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
              "d:Long name with blanks;d:0123456789012345678901234567890;d:Y;d:X;s:Y;s:X;");
    EXPECT_EQ(listed("tarvo get devices X!"), "d:X;s:X;");
    EXPECT_EQ(listed("tarvo get devices Long name with blanks!"), "d:Long name with blanks;");
    EXPECT_EQ(listed("tarvo get devices x!"), ""); // case matters
    // A name longer than any record's is not cut to one.
    EXPECT_EQ(listed("tarvo get devices 0123456789012345678901234567890X!"), "");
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
    Main_FUNC_TcpserverProc(0, line, reply.data(), 1000);
    EXPECT_STREQ(reply.data(),
                 "{\n\t\"ack\":\t{\n\t\t\"cmd\":\t\"tarvo get devices\",\n\t\t\"status\":\t\"fail\"\n\t}\n}");
}

TEST(ListingNumbers, IntegersPrintAsTheLibraryPrintsTheirDouble)
{
    const auto printed = [](cJSON *item) {
        char *text = cJSON_Print(item);
        std::string out = text != nullptr ? text : "";
        cJSON_free(text);
        cJSON_Delete(item);
        return out;
    };
    for (const int64_t v :
         {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{INT32_MAX}, int64_t{INT32_MIN}, int64_t{UINT32_MAX},
          int64_t{999999999999999}, int64_t{1000000000000000}, int64_t{-999999999999999},
          int64_t{-1000000000000001}, int64_t{1} << 53, (int64_t{1} << 53) + 1, INT64_MAX, INT64_MIN}) {
        EXPECT_EQ(printed(qelvo_api::create_integer(v)), printed(cJSON_CreateNumber(static_cast<double>(v))))
            << v;
    }
    for (const uint64_t v : {uint64_t{0}, uint64_t{999999999999999}, uint64_t{1} << 53,
                             (uint64_t{1} << 53) + 1, uint64_t{UINT64_MAX}}) {
        EXPECT_EQ(printed(qelvo_api::create_unsigned(v)), printed(cJSON_CreateNumber(static_cast<double>(v))))
            << v;
    }
}

} // namespace
