// Batch files and the interactive modes against the device simulator: the files' line forms and
// limits, flow deletion by ranges, channel renames and subscriptions typed at the prompt, and the
// interactive flow commands, each answered through a pipe.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "console_fixture.h"
#include "zr_test.h"

using routecon_test::ConsoleSim;
using routecon_test::mask_pointers;

namespace {

// Receive flows 5 and 6 are left out, so a range can be seen to stop at 4 and start again at 7.
// The 40 receive channels give room to go past the 32 entries a batch file sends.
const char *const kDevice = R"({"devices": [{"name": "amp-1", "node_flags": "0x03fd", "interfaces": 2,
  "tx_channel_count": 4, "rx_channel_count": 40, "max_labels": 8, "max_rx_flows": 8, "max_tx_flows": 8,
  "rx_flows": {"1": {"slots": [[1]]}, "2": {"slots": [[2]]}, "3": {"slots": [[3]]}, "4": {"slots": [[4]]},
               "7": {"slots": [[7]]}, "8": {"slots": [[8]]}},
  "tx_flows": {"1": {"flags": 2, "slots": [1, 2], "addrs": [{"addr": "239.1.2.3", "port": 5004},
                                                            {"addr": "239.1.2.3", "port": 5004}],
                     "name": "f1"}}}]})";

class Batch : public ConsoleSim {
protected:
    // GTEST_SKIP in the base class returns only from the base SetUp, so the skip has to be checked
    // here before a simulator is started.
    void SetUp() override
    {
        ConsoleSim::SetUp();
        if (!IsSkipped())
            start(kDevice);
    }
    // A file in the test's temporary directory with the given text.
    std::string file(const std::string &name, const std::string &text)
    {
        // File names are one word on the command line.
        const std::string path = ::testing::TempDir() + "routecon-" + name;
        // The unnamed stream is closed at the end of this statement, so the text is in the file
        // before the path is handed out.
        std::ofstream(path) << text;
        return path;
    }
    // The command, its answers and the completion of what it sent.
    std::string exchange(const std::string &line, const std::string &input = "")
    {
        // The mark comes first, so received() afterwards covers this exchange alone. The output of
        // settle() is appended because completions are printed while the runtime steps, after the
        // command itself has returned.
        mark();
        std::string out = run(line, input);
        return mask_pointers(out + settle());
    }
};

TEST_F(Batch, SubscriptionFileStopsAtItsFirstInvalidLine)
{
    // A lone channel number is a valid line. The third line fails because its subscription is not
    // quoted, and the valid first line is not sent either.
    const std::string path = file("subs", "1 \"Out-1@mixer\"\n2\n3 Out-3@mixer\n");
    EXPECT_EQ(exchange("S " + path),
              "ACTION: Batch Subscribe\nInvalid line in file \"" + path + "\": \"3 Out-3@mixer\"\n");
    EXPECT_TRUE(received().empty());
}

TEST_F(Batch, FilesSendAtMostThirtyTwoEntries)
{
    std::string lines;
    // Forty lines are offered: channel 32 gets its subscription and channel 33 stays without one.
    for (int i = 1; i <= 40; ++i)
        lines += std::to_string(i) + " \"ch" + std::to_string(i) + "@mixer\"\n";
    const std::string out = exchange("S " + file("subs40", lines));
    EXPECT_NE(out.find("Setting 32 RX subscriptions\n"), std::string::npos) << out;
    EXPECT_NE(out.find("(BatchSubscribe) with result success"), std::string::npos) << out;
    EXPECT_EQ(state({"rx_channels", "32", "sub", "channel"}), "\"ch32\"");
    EXPECT_EQ(state({"rx_channels", "33", "sub"}), "absent");

    EXPECT_NE(exchange("R " + file("names", "1 Vox\n2\n")).find("Setting 2 RX channel names\n"),
              std::string::npos);
    EXPECT_EQ(state({"rx_channels", "1", "name"}), "\"Vox\"");
    // A label line holds the label, the channel and the name. The line with only "3" counts as an
    // entry too, hence 2.
    EXPECT_NE(exchange("T " + file("labels", "1 2 Bass\n3\n")).find("Setting 2 TX channel names\n"),
              std::string::npos);
    EXPECT_EQ(state({"tx_labels", "1", "name"}), "\"Bass\"");

    EXPECT_EQ(exchange("S"), "ACTION: Batch Subscribe\nInvalid filename\n");
    EXPECT_EQ(exchange("R " + file("empty", "")),
              "ACTION: Batch Set Rx Channel Names\nNo valid configuration in file \"" + ::testing::TempDir() +
                  "routecon-empty\"\n");
    EXPECT_EQ(exchange("T /nonexistent/labels"),
              "ACTION: Batch Set Tx Channel Names\nError opening filename '/nonexistent/labels'\n");
    // exchange() sets a new mark each time, so this looks at the last command only, the one whose
    // file cannot be opened.
    EXPECT_TRUE(received().empty());
}

TEST_F(Batch, FlowDeletionByRanges)
{
    // Eight receive flows: the limit is 9, "7-" runs to it, 12 is beyond it.
    const std::string out = exchange("g b -", "au 1-3,7-\nau 12\nvi 1\nau x\nxx 1\nc\n");
    // Cutting at the first event leaves the dialogue alone. Each refused line prints its reason
    // and prompts again, and the ranges accepted earlier stay in the batch.
    EXPECT_EQ(out.substr(0, out.find("\nEVENT")),
              "Batch: RX flow delete\n"
              "Enter flows: media_type n,n-m\n"
              "'c' to commit, 'q' to abort (quit)\n"
              "Add RX flow delete to config: "
              "Add RX flow delete to config: Skipping range 12-12: out of range (max 9)\n"
              "Add RX flow delete to config: Media type video not supported on device\n"
              "Add RX flow delete to config: Failed to parse ranges from 'x'\n"
              "Add RX flow delete to config: Invalid media type 'xx'\n"
              "Add RX flow delete to config: Committing RX flow delete batch config.\n"
              "Pending messages to send: 0\n");
    const auto in = received();
    ASSERT_EQ(in.size(), 1u);
    // The delete carries two ranges, {1, 3} and {7, 9}: ids 1, 2, 3, 7, 8, 9.
    EXPECT_EQ(in[0].opcode, 0x3202);
    // After the first ten bytes come 16-bit numbers, high byte first: the count 2, then 1 to 3 and
    // 7 to 9. The open range "7-" was filled in with the limit 9, although the device has no flow
    // 9.
    EXPECT_EQ(std::vector<uint8_t>(in[0].bytes.begin() + 10, in[0].bytes.end()),
              (std::vector<uint8_t>{0, 2, 0, 1, 0, 3, 0, 7, 0, 9}));
    // Flow 4 lies between the two ranges and must survive, while flow 8 is inside the second.
    EXPECT_EQ(state({"rx_flows", "4"}), "{\"slots\":[[4]]}");
    EXPECT_EQ(state({"rx_flows", "8"}), "absent");
}

TEST_F(Batch, QuitAndEndOfInputSendNothing)
{
    const std::string out = exchange("f b -", "au 1\nq\n");
    EXPECT_EQ(out.find("Committing"), std::string::npos);
    exchange("t b \"\"", "au 2 \"Gtr\"\n"); // input ends before "c"
    // This covers the second command; the first is judged by its output above. The loop then
    // checks that neither way of leaving a batch keeps a request slot occupied.
    EXPECT_TRUE(received().empty());
    for (const zr_test_request_t &slot : console.requests)
        EXPECT_EQ(slot.id, nullptr);
}

TEST_F(Batch, ChannelRenamesAndSubscriptions)
{
    // An empty name in quotes raises no complaint here, but a name without quotes and one of 64
    // characters are refused. The refusals do not spoil the batch: channel 5 is still renamed at
    // the commit.
    std::string out = exchange("r b \"\"", "au 4 \"\"\nau 4 Main\nau 5 \"Lead\"\nau 6 \"" +
                                               std::string(64, 'n') + "\"\nc\n");
    EXPECT_NE(out.find("Invalid name: Main\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid name: \"" + std::string(64, 'n') + "\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Committing RX channel rename batch config.\n"), std::string::npos) << out;
    EXPECT_EQ(state({"rx_channels", "5", "name"}), "\"Lead\"");

    // In the subscription batch the empty quoted text is refused, since it lacks the
    // channel@device form, and channel 2 stays unsubscribed.
    out = exchange("r b s", "au 2 \"\"\nau 3 \"Out-3@mixer\"\nc\n");
    EXPECT_NE(out.find("Add RX subs to config: Invalid subscription name (NAME must be in the form "
                       "\"channel@device\")\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(state({"rx_channels", "3", "sub", "device"}), "\"mixer\"");
    EXPECT_EQ(state({"rx_channels", "2", "sub"}), "absent");

    // By resource: the channel is looked up first.
    EXPECT_EQ(run("Z br +"), "Enabling batch resource mode.\n");
    // Channel 41 is one past the device's 40, so the lookup finds nothing, and the batch goes on
    // to rename channel 6.
    out = exchange("r b \"\"", "au 41 \"X\"\nau 6 \"Six\"\nc\n");
    EXPECT_NE(out.find("No RX channel 41\n"), std::string::npos) << out;
    EXPECT_EQ(state({"rx_channels", "6", "name"}), "\"Six\"");
}

TEST_F(Batch, InteractiveTransmitFlows)
{
    // Id, name, latency, fpp, and a channel per slot.
    std::string out = exchange("f + 2", "5\nout-5\n2000\n16\n1\n2\n");
    EXPECT_NE(out.find("(AddTxFlow) with result success"), std::string::npos) << out;
    EXPECT_EQ(state({"tx_flows", "5", "slots"}), "[1,2]");
    EXPECT_EQ(state({"tx_flows", "5", "name"}), "\"out-5\"");
    // The latency is typed in microseconds and kept in nanoseconds: 2000 becomes 2000000.
    EXPECT_EQ(state({"tx_flows", "5", "latency_ns"}), "2000000");

    // Slots numbered from 0, an encoding, an address per interface; an empty answer after an
    // address asks again.
    out = exchange("f e + 2", "6\n3\n4\npcm24\n239.1.1.1:5004\n\n239.1.1.300:5004\n239.1.1.2:5004\n");
    EXPECT_NE(out.find("The encoding:24\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Must specify a manual address for each interface if an address has been set on any "
                       "interface!\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Invalid address, must use the format IP:PORT, eg. 239.200.50.20:24000\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Successfully created txflow\n"), std::string::npos) << out;
    EXPECT_EQ(state({"tx_flows", "6", "slots"}), "[3,4]");
    // The comparison is on compact JSON text, so the order of the keys matters. Family 2 is
    // AF_INET.
    EXPECT_EQ(
        state({"tx_flows", "6", "addrs"}),
        "[{\"family\":2,\"addr\":\"239.1.1.1\",\"port\":5004},{\"family\":2,\"addr\":\"239.1.1.2\",\"port\":"
        "5004}]");

    // Input that ends while an address is still owed cancels the flow (it used to ask for ever).
    mark();
    // The blank third answer passes over the encoding. The device has two interfaces, so after one
    // address a second is still owed when the input ends.
    out = exchange("f e + 1", "7\n1\n\n239.1.1.1:5004\n");
    EXPECT_NE(out.find("Input error\n"), std::string::npos) << out;
    EXPECT_TRUE(received().empty());

    // New channels for flow 1, an empty answer leaving its slot empty.
    out = exchange("f 1", "3\n\n");
    EXPECT_NE(out.find("(ReplaceTxFlowChannels) with result success"), std::string::npos) << out;
    // Flow 1 had channels 1 and 2; the first slot now carries 3, and 0 stands for the empty one.
    EXPECT_EQ(state({"tx_flows", "1", "slots"}), "[3,0]");
}

TEST_F(Batch, ReceiveTemplates)
{
    // The answers are the transmitting device, then pairs of a receive channel and the channel it
    // takes. 50 is beyond the 40 receive channels, so the same slot is asked for again and gets 2.
    std::string out = exchange("g u 5 2", "mixer\n1\nOut-1\n50\n2\nOut-2\n");
    EXPECT_NE(out.find("Invalid rx channel id 50\n"), std::string::npos) << out;
    EXPECT_NE(out.find("(AddUnicastRxFlowTemplate) with result success"), std::string::npos) << out;
    EXPECT_EQ(state({"templates", "5", "tx_device"}), "\"mixer\"");

    out = exchange("g m 6", "\"flow-1@mixer\"\nOut-1\n1\n2\n\n\n");
    EXPECT_NE(out.find("(AddMulticastRxFlowTemplate) with result success"), std::string::npos) << out;
    EXPECT_EQ(state({"templates", "6", "tx_flow"}), "\"flow-1\"");

    // The flow name must be quoted, as the template 6 dialogue did. Without quotes the command
    // ends before anything is sent.
    EXPECT_NE(exchange("g m 7", "flow-1@mixer\n").find("Invalid flow name.\n"), std::string::npos);
    EXPECT_TRUE(received().empty());
}

} // namespace
