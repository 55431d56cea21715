// The command language against the device simulator: each single-request command sends its request
// (the opcode in the simulator's log, its arguments in what the simulator made of it) on a console
// slot with its description; the checks before a request, the open forms, the request table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_fixture.h"
#include "zr_test.h"

using routecon_test::ConsoleSim;
using routecon_test::mask_pointers;

namespace {

// Feeds command lines to the console and compares the printed text, the requests that reached the
// simulator and the device state that resulted there. Each test calls start with a JSON device,
// and kDevice serves most of them. Completions can arrive after run has returned, so settle
// collects the remaining output, and mask_pointers makes the text comparable between runs. Lines
// within a test act on the same device one after the other, so a later line can depend on what an
// earlier one changed.
const char *const kDevice = R"({"devices": [{"name": "amp-1", "node_flags": "0x03fd",
  "tx_channel_count": 4, "rx_channel_count": 4, "max_labels": 8, "error_flag_support": 15,
  "error_field_support": 31,
  "tx_channels": {"1": {"name": "Left", "dbu": -10}, "2": {"name": "Right"}},
  "rx_channels": {"1": {"name": "In-A", "sub": {"channel": "Out-1", "device": "mixer"}}},
  "tx_labels": {"1": {"channel": 1, "name": "Main-L"}},
  "tx_flows": {"1": {"flags": 2, "slots": [1, 2], "addrs": [{"addr": "239.1.2.3", "port": 5004}], "name": "f1"}},
  "rx_flows": {"1": {"flags": "0x2", "slots": [[1], [2]], "addrs": [{"addr": "239.1.2.4", "port": 5004}]}},
  "max_display_group_id": 2, "display_groups": {"1": {"name": "Stage"}, "2": {"name": "Booth"}}}]})";

// One row of the command table. The path is followed key by key into the simulator's state, and
// the value is compared as JSON text: a string keeps its quotes, and an entry that is gone reads
// as absent. With an empty path the value is not used.
struct Command {
    const char *line;
    const char *result;            // of the completion
    const char *description;       // of the console slot, as the completion line shows it
    int opcode;                    // of the first request the simulator received
    std::vector<std::string> path; // into the simulator's device state, empty: nothing to look at
    const char *value;             // the JSON text expected there
};

// Adds the shared check to the simulator fixture. A test must call start before check, because
// check runs a line at once and then reads the simulator's state.
class Commands : public ConsoleSim {
protected:
    // Runs the line, waits for its completion and checks the request and its effect.
    void check(const Command &c)
    {
        SCOPED_TRACE(c.line);
        // Sets the point from which received() reports, so that in[0] below belongs to this line
        // and not to an earlier row.
        mark();
        std::string out = run(c.line);
        // The completion may be printed during run or during settle, so both outputs are joined
        // before the search.
        out = mask_pointers(out + settle());
        EXPECT_NE(out.find(std::string("EVENT: completed request PTR (") + c.description + ") with result " +
                           c.result),
                  std::string::npos)
            << out;
        const auto in = received();
        // Guards the in[0] access. A failure leaves check only, and the loop of the caller goes on
        // with the next row.
        ASSERT_FALSE(in.empty());
        EXPECT_EQ(in[0].opcode, c.opcode);
        if (!c.path.empty()) {
            EXPECT_EQ(state(c.path), c.value);
        }
    }
};

TEST_F(Commands, EachSingleRequestCommandSendsItsRequest)
{
    start(kDevice);
    // The rows run in order on one device: label 2 is added by one row and removed by the next.
    // The latency values are stored multiplied by 1000, so 2000 becomes 2000000, and the prefix
    // 0xef450000 is 4014276608 in decimal. "d t" with a second number writes property 0x8204,
    // without one 0x8218. For "b 0 -" channel 1 is looked at, whose level of -10 from kDevice must
    // become null.
    const Command commands[] = {
        {"d p", "success", "Ping", 0x0000, {}, ""},
        {"c +", "success", "StoreConfig", 0x1F01, {}, ""},
        {"c -", "success", "ClearConfig", 0x1F12, {}, ""},
        {"d t 2000 32", "success", "tx", 0x1101, {"properties", "0x8204", "value"}, "2000000"},
        {"d r 3000 16", "success", "rx", 0x1101, {"properties", "0x8301", "value"}, "3000000"},
        {"d u 4000 24", "success", "unicast", 0x1101, {"properties", "0x8205", "value"}, "4000000"},
        {"o +", "success", "SetNetworkLoopback", 0x1101, {"properties", "0x00f0", "value"}, "1"},
        {"d A 0xef450000",
         "success",
         "SetAES67Prefix",
         0x1101,
         {"properties", "0x8060", "value"},
         "4014276608"},
        {"d t 500", "success", "SetTXAudioDelay", 0x1101, {"properties", "0x8218", "value"}, "500000"},
        {"e 2 -", "success", "SetTxChannelEnabled", 0x2021, {"tx_channels", "2", "flags"}, "5"},
        {"b 2 4", "success", "SetTxChannelSignalRefLevel", 0x2033, {"tx_channels", "2", "dbu"}, "4"},
        {"b 0 -", "success", "SetTxChannelSignalRefLevel", 0x2033, {"tx_channels", "1", "dbu"}, "null"},
        {"t 3 m +", "success", "SetTxChannelMuted", 0x2031, {"tx_channels", "3", "flags"}, "15"},
        {"r 2 m +", "success", "SetRxChannelMuted", 0x3031, {"rx_channels", "2", "flags"}, "22"},
        {"r au 3 \"Vox\"", "success", "SetRxChannelName", 0x3001, {"rx_channels", "3", "name"}, "\"Vox\""},
        {"t 4 \"Gtr\"", "success", "SetTxChannelName", 0x2013, {"tx_channels", "4", "name"}, "\"Gtr\""},
        {"s 2 \"Out-2@mixer\"",
         "success",
         "Subscribe",
         0x3010,
         {"rx_channels", "2", "sub", "device"},
         "\"mixer\""},
        {"s au 1", "success", "Subscribe", 0x3014, {"rx_channels", "1", "sub"}, "null"},
        {"l 2 \"Bass\" +", "success", "AddTxLabel", 0x2011, {"tx_labels", "2", "name"}, "\"Bass\""},
        {"l 2 \"Bass\" -", "success", "RemoveTxLabelFromChannel", 0x2011, {"tx_labels", "2"}, "absent"},
        {"L 1 -", "success", "RemoveTxLabel", 0x2011, {"tx_labels", "1"}, "absent"},
        {"U 0 +", "success", "Update rx flow EARLY_PACKETS", 0x4010, {}, ""},
        {"U 6 -", "success", "Update rxflow error flags", 0x4000, {}, ""},
        {"U +", "success", "Update rxflow error flags", 0x4000, {}, ""},
        {"u q", "success", "QueryCapabilities", 0x1000, {}, ""},
        {"f - 1", "success", "DeleteTxFlow", 0x2201, {"tx_flows", "1"}, "absent"},
        {"g - 1", "success", "DeleteRxFlow", 0x3201, {"rx_flows", "1"}, "absent"},
        // Last: a remote device ends in ERROR once renamed.
        {"n + amp-2", "operation done", "RenameDevice", 0x1001, {"name"}, "\"amp-2\""},
    };
    for (const Command &c : commands)
        check(c);
}

TEST_F(Commands, LockdownOfTheLocalEngine)
{
    start(kDevice, true);
    // Both lines complete with the same description, so the opcode alone tells switching on
    // (0x1601) from switching off (0x1602).
    check({"x +", "success", "SetLockdown", 0x1601, {}, ""});
    check({"x -", "success", "SetLockdown", 0x1602, {}, ""});
}

TEST_F(Commands, ChecksBeforeARequestSendNothing)
{
    start(kDevice);
    // The channel numbers 0, 5, 7 and 9 lie outside 1..4, the range that the channel counts of
    // kDevice give. The output is compared in full, including whether it ends in a newline, and
    // the last two rows expect no output at all.
    const struct {
        const char *line;
        const char *out;
    } refused[] = {
        {"e 5 +", "ACTION: Set TxChannel Enabled\nInvalid TX channel (must be in range 1..4)\n"},
        {"b 5 3", "ACTION: Set TxChannel SignalRefLevel\nInvalid TX channel (must be in range 1..4)\n"},
        {"t 0 m +", "ACTION: Set Tx Channel Muted\nInvalid TX channel (must be in range 1..4)\n"},
        {"r 9 m -", "ACTION: Set Rx Channel Muted\nInvalid RX channel for audio (must be in range 1..4)\n"},
        {"r vi 1 \"A\"", "ACTION: Set Rx Channel Name\nError renaming RX channel. Invalid media type."},
        {"r 1 \"a.b\"", "ACTION: Set Rx Channel Name\nInvalid channel name 'a.b'\n"},
        {"t au 7 \"A\"",
         "ACTION: Set TX Channel Name\nInvalid TX channel for audio (must be in range 1..4)\n"},
        {"s 1 \"Out-1\"",
         "ACTION: Subscribe\nInvalid subscription name (NAME must be in the form \"channel@device\")\n"},
        {"s 1 Out-1@mixer", "NAME must be of the form \"channel@device\"\n"},
        {"s vi 1", "ACTION: Subscribe\nError subscribing RX channel. Invalid media type."},
        {"n bad_name", "ACTION: rename\nError: 'bad_name' is not a valid tarvo device name\n"},
        {"L 99 -", "ACTION: Remove Tx Label\nInvalid TX label\n"},
        {"f vi 4", "ACTION: Replace Tx Flow Channels\nError modifying txflow. Invalid media type.\n"},
        {"f vi x", ""},
        {"g au x", ""},
    };
    for (const auto &r : refused) {
        mark();
        EXPECT_EQ(run(r.line), r.out) << r.line;
        EXPECT_TRUE(received().empty()) << r.line;
    }
    // A refused line must not leave a slot occupied either; a null id marks a free one.
    for (const zr_test_request_t &slot : console.requests)
        EXPECT_EQ(slot.id, nullptr);
}

// The device report and "U" name the error types up to MAX_LATENCY; MAX_INTERVAL (5) is "?".
TEST_F(Commands, ErrorTypesBeyondMaxLatencyHaveNoName)
{
    // 63 sets bits 0 to 5 and 31 sets bits 0 to 4. The sixth line, the one without a name, is
    // therefore true among the flags and false among the fields.
    start(R"({"devices": [{"name": "amp-3", "tx_channel_count": 1, "error_flag_support": 63,
      "error_field_support": 31}]})");
    const std::string report = run("d");
    // Cuts the two error lists out of the report, so that the text around them does not affect the
    // comparison.
    const size_t from = report.find("  RxFlow Error Flags:");
    const size_t to = report.find("  RxFlow Error Subsecond Range:");
    ASSERT_NE(to, std::string::npos) << report;
    EXPECT_EQ(report.substr(from, to - from), "  RxFlow Error Flags: 0x003f\n"
                                              "    EARLY_PACKETS: true\n"
                                              "    LATE_PACKETS: true\n"
                                              "    OUT_OF_ORDER_PACKETS: true\n"
                                              "    DROPPED_PACKETS: true\n"
                                              "    MAX_LATENCY: true\n"
                                              "    ?: true\n"
                                              "  RxFlow Error Fields: 0x001f\n"
                                              "    EARLY_PACKETS: true\n"
                                              "    LATE_PACKETS: true\n"
                                              "    OUT_OF_ORDER_PACKETS: true\n"
                                              "    DROPPED_PACKETS: true\n"
                                              "    MAX_LATENCY: true\n"
                                              "    ?: false\n");
    // rfind with position 0 matches at the start of the text only, so whatever follows this first
    // line is left open.
    EXPECT_EQ(run("U 5 +").rfind("Updating rxflow error field ?\n", 0), 0u);
}

TEST_F(Commands, StaleMarksAndUpdates)
{
    start(kDevice);
    EXPECT_EQ(run("t 2 !"), "Invalidating audio txchannel 2\n");
    EXPECT_EQ(run("r au 9 !"), "Invalid audio rxchannel 9\n");
    EXPECT_NE(run("l 1 !").find("Invalidating txlabel 1\n"), std::string::npos);
    EXPECT_EQ(run("g !"), "Invalidating component: RXFLOWS\n");
    // No line above names the transmit channels as a whole, yet the component must report itself
    // stale, since "u" works by component.
    EXPECT_TRUE(zr_device_is_component_stale(console.device, ZR_DEVICE_COMPONENT_TXCHANNELS));
    EXPECT_TRUE(zr_device_is_component_stale(console.device, ZR_DEVICE_COMPONENT_RXFLOWS));
    // The stale transmit channel shows as "?" until "u" refreshes what is stale.
    const std::string table = run("t");
    // The leading newline ties the match to the start of a row, and the spacing checks that each
    // unknown cell keeps its column width.
    EXPECT_NE(table.find("\n  au.2   ?                    ?      ?                    ?        ?"),
              std::string::npos)
        << table;
    mark();
    std::string out = run("u");
    // The refresh finishes when its replies have been handled, so settle has to run before the
    // component is checked for being stale.
    out = mask_pointers(out + settle());
    EXPECT_NE(out.find("Updating stale component TXCHANNELS\n"), std::string::npos) << out;
    EXPECT_NE(out.find("(Update RXFLOWS) with result success"), std::string::npos) << out;
    EXPECT_FALSE(zr_device_is_component_stale(console.device, ZR_DEVICE_COMPONENT_TXCHANNELS));
    // The whole transmit table must be free of question marks again, not just the row of channel
    // 2.
    EXPECT_EQ(run("t").find("?"), std::string::npos);
}

TEST_F(Commands, OpenAndCloseForms)
{
    start(kDevice);
    // kDevice is already open after start, so it has to be closed before the open forms can be
    // tried.
    EXPECT_EQ(run("C"), "");
    EXPECT_EQ(console.device, nullptr);
    // One explicit address with the console's port.
    std::string out = run("O 127.0.0.1");
    out += settle();
    EXPECT_NE(out.find("Opening connection using 1 explicit addresses\n"), std::string::npos) << out;
    // "O" returns before the connection is up; the address is read once the device has become
    // active.
    ASSERT_TRUE(run_until([&] { return zr_device_get_state(console.device) == ZR_DEVICE_STATE_ACTIVE; }));
    tarvo_ipv4_address_t a{};
    ASSERT_EQ(zr_device_get_address(console.device, &a), KVO_SUCCESS);
    // The line gave no port, so the one stored in the console must have been filled in.
    EXPECT_EQ(a.port, console.local_port);
    // A second open while one is open changes nothing.
    zr_device_t *open = console.device;
    // Comparing the pointer shows that the open device was neither replaced nor closed.
    run("O");
    EXPECT_EQ(console.device, open);
    // A routing id in hexadecimal; the name and addresses are cleared.
    run("C");
    run("O 0x1F");
    // 0x1F is 31. The address count was 1 after the earlier open and must be back at 0, or the old
    // address would still be in use next to the id.
    EXPECT_EQ(console.domain_routing_id, 31u);
    EXPECT_EQ(console.num_addresses, 0);
    ASSERT_NE(console.device, nullptr);
    tarvo_domain_routing_id_t id{};
    EXPECT_EQ(zr_device_get_domain_routing_id(console.device, &id), KVO_SUCCESS);
    EXPECT_EQ(id.endpoint_id, 31u);
    // An address part above 255 is no address: the help of "O".
    run("C");
    EXPECT_NE(run("O 10.0.0.300").find("O A.B.C.D    Open connection"), std::string::npos);
    EXPECT_EQ(console.device, nullptr);
    // "q" closes and ends the loop.
    EXPECT_EQ(run("q"), "\n");
    EXPECT_TRUE(g_test_quit);
}

TEST_F(Commands, RequestTable)
{
    // With a limit of 200 the 128 slots of the console run out first, so the refusal tested below
    // comes from the slot table.
    console.request_limit = 200; // more than the console's table
    start(kDevice);
    std::string out;
    // Nothing settles inside the loop, so each ping keeps its slot: 128 fill the table and the
    // 129th is refused. Only the output of that last one is kept.
    for (int i = 0; i < 129; ++i)
        out = run("d p");
    EXPECT_EQ(out, "ACTION: Ping device\nerror allocating request 'Ping': no more requests\n");
    // Settling completes the pings and frees their slots. The count of 128 shows that the refused
    // ping was not sent.
    out = mask_pointers(settle());
    EXPECT_EQ(received().size(), 128u);

    // Outstanding requests are cancelled in slot order.
    run("d p");
    run("c +");
    EXPECT_EQ(run("X"), "Cancelling #0: Ping\nCancelling #1: StoreConfig\n");
    for (const zr_test_request_t &slot : console.requests)
        EXPECT_EQ(slot.id, nullptr);

    // A completion that is in no slot does not start the dump.
    g_bStartGetInfo = 0;
    // The address of a local variable serves as a request id that no slot holds. It is never used
    // as a real request.
    int other = 0;
    out = routecon_test::captured([&] {
        zr_test_on_response(console.device, reinterpret_cast<tarvo_request_id_t>(&other), KVO_SUCCESS);
    });
    // The expected text is 34 characters long, counting the newline and the final space; the id
    // and the rest of the line are cut off.
    EXPECT_EQ(mask_pointers(out).substr(0, 34), "\nEVENT: completed unknown request ");
    EXPECT_EQ(g_bStartGetInfo, 0);
}

} // namespace
