// The status-message table and parsers on bodies of the simulator's encoder (its golden file):
// what each parser stores, the kinds marked as received, the limits of the caches, bodies cut
// short of what they declare, and the text functions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "conmon.h"
#include "conmon_sim_process.h"
#include "qelvo_tarvo_conmon_kvo_print_msg.h"
#include "qelvo_tarvo_state.h"

namespace {

struct Body {
    conmon_message_body_t data{};
    uint16_t size = 0;
};

// A golden body, cut to cut bytes when given; the rest of the buffer holds junk, as a reused
// receive buffer would.
Body golden(const std::string &name, size_t cut = 0)
{
    static const auto entries = conmon_sim::read_golden();
    Body b;
    std::memset(b.data.data, 0xA5, sizeof b.data.data);
    for (const auto &[n, bytes] : entries) {
        if (n == name) {
            const size_t size = cut != 0 && cut < bytes.size() ? cut : bytes.size();
            std::memcpy(b.data.data, bytes.data(), size);
            b.size = static_cast<uint16_t>(size);
        }
    }
    EXPECT_NE(b.size, 0) << "no golden body " << name;
    return b;
}

struct Device : tarvo_dev_t {
    Device() : tarvo_dev_t{}
    {
        std::strcpy(name, "Stage-Box");
        std::strcpy(defname, "Stage-Box");
    }
};

int parse(Device &dev, const Body &b)
{
    return conmon_kvo_print_msg(&dev, &b.data, b.size);
}

TEST(StatusTable, HasTheSixtySixTypesAndEndsWithoutAName)
{
    size_t rows = 0;
    while (k_print_table_static[rows].msgtypename != nullptr) {
        rows++;
    }
    EXPECT_EQ(rows, 66u);
    EXPECT_STREQ(k_print_table_static[0].name, "Interface_status");
    EXPECT_EQ(k_print_table_static[1].name, nullptr);
    ASSERT_NE(info_for_type(0x1009), nullptr);
    EXPECT_STREQ(info_for_type(0x1009)->msgtypename, "LOCK_STATUS");
    EXPECT_EQ(info_for_type(0x0101)->print, nullptr); // acted on by the handler, not parsed
    EXPECT_EQ(info_for_type(0x1234), nullptr);
}

// Each parsed kind, its received bit, and one thing it stores.
struct Case {
    const char *golden;
    int32_t done_bit;
    std::function<void(const Device &)> check;
};

TEST(StatusParsers, StoreTheirKindAndMarkItReceived)
{
    const std::vector<Case> cases = {
        {"status_srate_20", 1 << CONMON_MSG_SRATE,
         [](const Device &d) {
             EXPECT_EQ(d.stSrateStatus.u32SrateCurr, 48000u);
             ASSERT_EQ(d.stSrateStatus.u32SrateAvailCount, 16u);
             EXPECT_EQ(d.stSrateStatus.u32SrateAvailable[0], 8000u);
             EXPECT_EQ(d.stSrateStatus.u32SrateAvailable[15], 128000u);
         }},
        {"enc_status_0739", 1 << CONMON_MSG_ENC,
         [](const Device &d) {
             EXPECT_EQ(d.stEncStatus.u32EncCurr, 24u);
             ASSERT_EQ(d.stEncStatus.u32EncAvailCount, 3u);
             EXPECT_EQ(d.stEncStatus.u32EncAvailable[2], 32u);
         }},
        {"aes67_status_3", 1 << CONMON_MSG_AES67, [](const Device &d) { EXPECT_EQ(d.bAes67Enable, 1); }},
        {"lock_status_0724", 1 << CONMON_MSG_LOCK, [](const Device &d) { EXPECT_EQ(d.bLock, 1u); }},
        {"clear_config_status_3_2", 0, [](const Device &d) { EXPECT_EQ(d.u32ClearConfigSupport, 3u); }},
        {"upgrade_status_0739", 0, [](const Device &d) { EXPECT_EQ(d.u32UpgradeStatus, 4u); }},
        {"upgrade_status_0739_file", 0, [](const Device &d) { EXPECT_EQ(d.u32UpgradeStatus, 4u); }},
        {"sys_reset_status_1", 0, [](const Device &) {}},
        {"srate_pullup_status_0711", 0, [](const Device &) {}},
        {"id_set_v2_five", 0, [](const Device &) {}},
        {"status_versions_caps", 1 << CONMON_MSG_VERSION,
         [](const Device &d) {
             EXPECT_EQ(d.stVer.u32Cap, 0x0C401000u);
             EXPECT_EQ(d.stVer.bAes67Spt, 1);
             EXPECT_EQ(d.u32ClearConfigSupport, 1u);
             EXPECT_STREQ(d.stVer.azTarvoModelName, "Wall (e9)");
             EXPECT_STREQ(d.stVer.azTarvoSwVer, "4.9.42.77");
             EXPECT_STREQ(d.stVer.azTarvoFwVer, "1.2.3.78");
             EXPECT_STREQ(d.stVer.azAPIVer, "0.1.0");
             EXPECT_STREQ(d.stVer.azUbootVer, "2.1.0");
             EXPECT_STREQ(d.stVer.azModelId, "57454c360000000"); // 16 hex digits cut to the field
         }},
        {"status_manf_e9", 1 << CONMON_MSG_MANFVERSION,
         [](const Device &d) {
             EXPECT_STREQ(d.stManfVer.azManfName, "Caf(e9) Audio");
             EXPECT_STREQ(d.stManfVer.azManfModelName, "Amp (e9)(e9)");
             EXPECT_STREQ(d.stManfVer.azManfID, "41434d4500000000");
             EXPECT_STREQ(d.stManfVer.azManfSerialID, "001dc1fffe00beef");
             EXPECT_STREQ(d.stManfVer.model_version, "0.2.1");
             EXPECT_STREQ(d.stManfVer.azManfSwVer, "1.2.10.11");
             EXPECT_STREQ(d.stManfVer.azManfModelVerStr, "2.1 rev B");
             EXPECT_EQ(d.stManfVer.u32ManfCapabilities, 0x55u);
         }},
    };
    for (const Case &c : cases) {
        Device dev;
        const Body b = golden(c.golden);
        EXPECT_EQ(parse(dev, b), 1) << c.golden;
        EXPECT_EQ(dev.s32DoneConmonFlag, c.done_bit) << c.golden;
        c.check(dev);
        // A second message of the kind gives the same record: texts are replaced, never appended.
        const Device first = dev;
        parse(dev, b);
        EXPECT_EQ(std::memcmp(&first.stManfVer, &dev.stManfVer, sizeof dev.stManfVer), 0) << c.golden;
        EXPECT_EQ(std::memcmp(&first.stVer, &dev.stVer, sizeof dev.stVer), 0) << c.golden;
    }
}

TEST(StatusParsers, UnknownOrUnparsedTypesOnlyPrint)
{
    Device dev;
    Body b;
    conmon_morvessa_init_query_message(&b.data, 0x1234, 0);
    b.size = 8;
    EXPECT_EQ(parse(dev, b), 0);
    conmon_morvessa_init_query_message(&b.data, CONMON_MORVESSA_MESSAGE_TYPE_VERSIONS_QUERY, 0);
    EXPECT_EQ(parse(dev, b), 0);
    EXPECT_EQ(dev.s32DoneConmonFlag, 0);
    EXPECT_EQ(conmon_kvo_print_msg(nullptr, &b.data, b.size), 0);
    b.size = 7; // shorter than the vendor head
    EXPECT_EQ(parse(dev, b), 0);
}

// A parser changes the record only: a device that turns ready for routing is opened again by the
// status-message handler, not here (no routing object opened, nothing armed, the module's state as
// it was).
TEST(StatusParsers, RoutingReadyIsOnlyRecorded)
{
    test = app_global_t{};
    Device dev;
    EXPECT_EQ(parse(dev, golden("routing_ready_status_0714")), 1);
    EXPECT_EQ(dev.bRoutingReady, 1u);
    EXPECT_EQ(dev.routing_device, nullptr);
    EXPECT_EQ(dev.timer.connect_timer_op, CONNECT_TIMER_NONE);
    EXPECT_EQ(test.tarvo_state, LOCAL_TARVO_NOT_READY);
}

TEST(StatusParsers, InterfaceStatusFillsTwoNetworksOnly)
{
    Device dev;
    ASSERT_EQ(parse(dev, golden("status_interface_3nets")), 1);
    const intf_status_t &st = dev.stIntfStatus;
    EXPECT_EQ(st.u32InterfaceNum, 3u);
    EXPECT_EQ(st.u32InterfaceMode, 1u);
    EXPECT_EQ(dev.bGetMac, 1);
    EXPECT_STREQ(st.stNet[0].azMAC, "001dc1123456");
    EXPECT_STREQ(st.stNet[0].azIP, "169.254.10.1");
    EXPECT_STREQ(st.stNet[0].azNetMask, "255.255.0.0");
    EXPECT_STREQ(st.stNet[0].azGateWay, "169.254.0.1");
    EXPECT_STREQ(st.stNet[0].azDns, "169.254.0.2");
    EXPECT_EQ(st.stNet[0].s32LinkSpeed, 1000);
    EXPECT_STREQ(st.stNet[1].azMAC, "001dc1123457");
    EXPECT_EQ(st.stNet[1].u32InterFaceFlags, 0u);
    EXPECT_EQ(st.stNet[1].s32LinkSpeed, 0); // the link is down: no speed
    EXPECT_EQ(dev.s32DoneConmonFlag, 1 << CONMON_MSG_INTERFACE);
}

TEST(StatusParsers, ClockingStatusPortTableOnlyFromALongBody)
{
    Device dev;
    ASSERT_EQ(parse(dev, golden("clocking_status_0739")), 1);
    const clocking_status_t &c = dev.stClockStatus;
    EXPECT_EQ(c.total_ports, 2u);
    EXPECT_EQ(c.domain_number, 7u);
    // Port 0: PTPv2 unicast on the secondary network (from its ext3 record); port 1: PTPv2
    // multicast without an ext3 network, so on the primary.
    EXPECT_STREQ(c.stClockPort[1][1][1].azPortState, conmon_morvessa_port_state_string(6));
    EXPECT_EQ(c.stClockPort[1][1][1].port_id, 1u);
    EXPECT_STREQ(c.stClockPort[0][0][1].azPortState, conmon_morvessa_port_state_string(9));
    EXPECT_EQ(c.stClockPort[0][0][1].port_id, 2u);
    EXPECT_STREQ(c.stClockPort[0][0][0].azPortState, "N/A");
    EXPECT_STREQ(c.v2_uuid, "0x001dc1fffe100001");
    EXPECT_STREQ(c.muuid, "0x001dc1fffe00"); // no v2 master identity: the v1 one
    EXPECT_STREQ(c.v2_guuid, "0x001dc1fffe100003");
    EXPECT_STREQ(c.subdomain_name, "SubDomain-Name-1");
    EXPECT_STREQ(c.azClkSrc, conmon_morvessa_clock_source_string(10));
    EXPECT_EQ(c.bPreferredSpt, 0u); // capabilities 0x1c5 include DISALLOW_PREFERRED
    EXPECT_EQ(c.max_drift, 5000);

    // 88 bytes, and the long body cut to 89: the summary changes, the port table and its counts
    // stay.
    for (const Body &b : {golden("clocking_status_0739_noext2"), golden("clocking_status_0739", 89)}) {
        Device short_dev;
        std::strcpy(short_dev.stClockStatus.stClockPort[0][0][0].azPortState, "SLAVE");
        short_dev.stClockStatus.total_ports = 5;
        short_dev.stClockStatus.domain_number = 3;
        ASSERT_LE(b.size, 89);
        ASSERT_EQ(parse(short_dev, b), 1);
        EXPECT_STREQ(short_dev.stClockStatus.stClockPort[0][0][0].azPortState, "SLAVE") << b.size;
        EXPECT_EQ(short_dev.stClockStatus.total_ports, 5u) << b.size;
        EXPECT_EQ(short_dev.stClockStatus.domain_number, 3u) << b.size;
        EXPECT_EQ(short_dev.stClockStatus.drift, -1234) << b.size;
        EXPECT_STREQ(short_dev.stClockStatus.muuid, "0x001dc1fffe00") << b.size;
    }
}

// Bodies that declare more than arrived: only what arrived is stored.
TEST(StatusParsers, DeclaredRecordsAndCountsStopAtTheReceivedSize)
{
    Device rates;
    ASSERT_EQ(parse(rates, golden("status_srate_20", 24 + 4 * 5 + 2)), 1);
    EXPECT_EQ(rates.stSrateStatus.u32SrateAvailCount, 5u);
    EXPECT_EQ(rates.stSrateStatus.u32SrateAvailable[4], 40000u);

    Device nets;
    std::strcpy(nets.stIntfStatus.stNet[1].azMAC, "kept");
    ASSERT_EQ(parse(nets, golden("status_interface_3nets", 12 + 28 + 27)), 1);
    EXPECT_STREQ(nets.stIntfStatus.stNet[0].azMAC, "001dc1123456");
    EXPECT_STREQ(nets.stIntfStatus.stNet[1].azMAC, "kept");

    // The port records end inside the second one: one port.
    Device clock;
    ASSERT_EQ(parse(clock, golden("clocking_status_0739", 108 + 16 + 8)), 1);
    EXPECT_EQ(clock.stClockStatus.total_ports, 1u);
    EXPECT_STREQ(clock.stClockStatus.stClockPort[0][0][1].azPortState, "N/A");

    // A name cut short reads as far as it arrived, the one after it as empty.
    Device manf;
    ASSERT_EQ(parse(manf, golden("status_manf_e9", 60)), 1);
    EXPECT_STREQ(manf.stManfVer.azManfName, "Caf(e9) Aud");
    EXPECT_STREQ(manf.stManfVer.azManfModelName, "");
}

TEST(StatusTexts, Utf8VersionsAndNames)
{
    char buf[8] = "x";
    get_utf8("y\xe9z", buf, sizeof buf);
    EXPECT_STREQ(buf, "xy(e9)z");
    char small[6] = "";
    get_utf8("ab\xe9", small, sizeof small); // "(e9)" does not fit whole
    EXPECT_STREQ(small, "ab");
    get_utf8(nullptr, small, sizeof small);
    EXPECT_STREQ(small, "ab");

    const tarvo_version_t v = tarvo_version_from_uint32_8_8_16(0x0102ABCD);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 2);
    EXPECT_EQ(v.bugfix, 0xABCD);

    const std::vector<std::pair<uint32_t, const char *>> upgrade = {{0, "Unknown"},
                                                                    {0x100, "Unsupported"},
                                                                    {0x2FF, "Legacy"},
                                                                    {0x3FF, "Version 3"},
                                                                    {0x400, "Unknown code"}};
    for (const auto &[code, text] : upgrade) {
        EXPECT_STREQ(upgrade_version_to_string(code), text) << code;
    }
    char pullup[24];
    const std::vector<std::pair<uint32_t, const char *>> pullups = {
        {0, "None"}, {1, "4.1667%"}, {2, "0.1%"}, {3, "-0.1%"}, {4, "-4.0%"}, {5, "UNKNOWN(5)"}};
    for (const auto &[value, text] : pullups) {
        EXPECT_STREQ(srate_pullup_value_to_string(value, pullup, sizeof pullup), text) << value;
    }
    const uint8_t a[4] = {10, 0, 255, 1};
    char ip[16];
    EXPECT_STREQ(ip_address_to_string(a, ip, sizeof ip), "10.0.255.1");
    EXPECT_STREQ(safe_string(nullptr), "<null>");
}

// What the message-name line prints, read back from standard output.
std::string printed_name_line(const tarvo_dev_t *dev, const char *name)
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    FILE *capture = std::tmpfile();
    dup2(fileno(capture), STDOUT_FILENO);
    print_msg_name(dev, name, 0);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::rewind(capture);
    char buf[512] = "";
    const size_t n = std::fread(buf, 1, sizeof buf - 1, capture);
    std::fclose(capture);
    return std::string(buf, n);
}

TEST(StatusTexts, MessageNameLineHasThePrintedForm)
{
    Device dev;
    const std::string line = printed_name_line(&dev, "LOCK_STATUS");
    long long ms = 0;
    char defname[40] = "";
    ASSERT_EQ(std::sscanf(line.c_str(), "[%lldMS] message [%39[^]]", &ms, defname), 2) << line;
    char expected[256];
    std::snprintf(expected, sizeof expected, "[%lldMS] message [%s] %*s: %s\n", ms, dev.defname, -16,
                  dev.name, "LOCK_STATUS");
    EXPECT_EQ(line, expected);
    EXPECT_EQ(printed_name_line(nullptr, "LOCK_STATUS"), "message LOCK_STATUS\n");
}

} // namespace
