// Each command row's argument reading, through a fake operation layer: which operation gets which
// arguments, and the reply it earns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_client.h"
#include "fake_ops.h"
#include "qelvo_tarvo_api.h"

namespace {

using api_test::ack_of;
using api_test::dispatch;

// Runs command lines through the in-process dispatcher and checks both ends: the operation call
// that the fake layer recorded and the ack in the reply. A Row holds one line with its expected
// outcome, and the Rows fixture gives each row a fresh fake layer with one known device. The
// instantiated tables supply accepted lines, values passed on untouched, trailing blanks, device
// texts handed over as typed and refused lines. Results reuses the fixture for operations that are
// called but answer with something other than success.
struct Row {
    // Sent exactly as written, including the closing "!". Blanks count: "tarvo ping dev !" is
    // expected to ping the device text "dev " with its blank, while "tarvo set srate dev 48000 !"
    // gives the plain number 48000.
    std::string line;
    // Must match the fake's text character for character: strings in quotes, a null pointer as
    // bare NULL, IPv4 addresses as 0x and eight hex digits, other numbers in decimal. In a plain
    // raw string a closing parenthesis followed by a quote ends the literal, so texts such as "Foo
    // (2)" need the R"~( )~" form. Rows that build a long argument use that same ending on
    // purpose: they stop the raw part right after an opening quote and add the closing quote and
    // parenthesis at the end.
    std::string call; // the one operation call expected, "" for none
    // The name the ack must carry, without arguments. It need not be the beginning of the line as
    // typed: "tarvo set lockdown dev 1!" calls set_lock and is acknowledged as "tarvo set lock".
    std::string cmd;
    // In these tables a row with a call expects "success", since the fake layer answers success
    // after a reset, and a row without a call expects "failure". Other answers of an operation
    // belong in a Results test.
    std::string status;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Row. The rows of a table are told apart only by an index in the test name, and without this
// function the parameter would be shown as raw bytes; with it, a failing row shows the command
// line that was sent.
void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.line;
}

// Shared by all the tables below. GoogleTest builds a new fixture object for each row, but the
// fake layer's state is global to the process, so it is SetUp and TearDown, not the object, that
// keep one row from seeing another's calls, devices or results. Rows can therefore be added,
// removed or reordered freely. Do not run two of them at once in one process.
class Rows : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        // Clears first instead of relying on the previous test's TearDown, so calls or results
        // left by any other test in the same program cannot reach this row. It also sets both
        // results to success, which the accepted rows depend on.
        fake_ops::reset();
        // The refused rows name this device too, so a failure there comes from the argument under
        // test and not from an unknown device. The MAC text is the twelve-digit form that the "2
        // rx chn sub" rows use to address a receiver. Accepted rows may name others: "rx", "nodev"
        // and "Foo (2)" are not in the table, and their operations are still expected to be
        // called.
        fake_ops::add_device("dev", "001dc1aabbcc");
    }
    // Frees the device record that SetUp allocated, so that it does not outlive the row, and drops
    // results a test has set.
    void TearDown() override { fake_ops::reset(); }
};

// Judges one row from two sides. The ack alone would not show that an argument was read wrongly,
// because the fake operations accept everything; the recorded call alone would not show what the
// client is told. Both are needed for a row to prove that the line was split into the right
// arguments and that the outcome was reported under the right command.
TEST_P(Rows, CallAndReply)
{
    const Row &row = GetParam();
    // The line runs to its end inside this call, on this thread and without a socket, so the
    // recorded calls can be read right after it.
    const api_test::Ack ack = ack_of(dispatch(row.line));
    // EXPECT and not ASSERT, so that a wrong command name does not hide a wrong status or call of
    // the same row. A reply that is not JSON, or has no ack, gives two empty strings and fails
    // both of these checks.
    EXPECT_EQ(ack.cmd, row.cmd);
    EXPECT_EQ(ack.status, row.status);
    // Taken once into a local variable because taking also empties the list: a second take in one
    // of the branches below would see no calls and compare the wrong thing.
    const std::vector<std::string> calls = fake_ops::take_calls();
    // An empty expectation is a demand and not a gap: the line must be refused before any
    // operation runs.
    if (row.call.empty()) {
        // GoogleTest evaluates the streamed text only when the check fails, which is just when
        // calls has an element, so front() is not reached on an empty vector. It names the call
        // that should not have happened.
        EXPECT_TRUE(calls.empty()) << calls.front();
    } else {
        // Compares the whole list with a list of one, so a missing call, a second call or a
        // repeated one fails as surely as a wrong argument does.
        EXPECT_EQ(calls, std::vector<std::string>{row.call});
    }
}

// Builds slot lists that sit on either side of a limit. times("0:", 63) followed by "0" is a tx
// flow list of 64 slots and is accepted; with 64 repeats it has 65 and is refused. In the same way
// 64 repeats of "1@:" are accepted for a unicast rx flow and 65 are not. When such a limit
// changes, the accepted and the refused row have to move together. An n of zero or less gives an
// empty string.
std::string times(const std::string &piece, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += piece;
    }
    return out;
}

// Forty characters, well past the 31 that the ping row in TrailingBlanks shows to be accepted as a
// device text. It stands where a line expects the device, for instance in "tarvo ping " + k40 +
// "!", which must fail without a call: a handler that cut the text to fit would address some other
// device, and the recorded call would show it.
const std::string k40 = "0123456789012345678901234567890123456789";

// Every row with its argument widths, rest-of-line arguments and number conversions.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Rows,
    ::testing::Values(
        Row{"tarvo set name dev Bar!", R"(set_name("dev", "Bar"))", "tarvo set name", "success"},
        Row{"tarvo set name Foo (2) Bar!", R"~(set_name("Foo (2)", "Bar"))~", "tarvo set name", "success"},
        Row{"tarvo set name Foo Bar (x)!", R"~(set_name("Foo Bar", "(x)"))~", "tarvo set name", "success"},
        Row{"tarvo ping Foo (2)!", R"~(ping("Foo (2)"))~", "tarvo ping", "success"},
        Row{"tarvo set aud tx performance dev 1000 48!", R"(set_aud_tx_performance("dev", 1000, 48))",
            "tarvo set aud tx performance", "success"},
        Row{"tarvo set aud tx performance dev 9999999 65535!",
            R"(set_aud_tx_performance("dev", 9999999, 65535))", "tarvo set aud tx performance", "success"},
        Row{"tarvo set aud tx delay dev 500!", R"(set_aud_tx_delay("dev", 500))", "tarvo set aud tx delay",
            "success"},
        Row{"tarvo set aud tx chn name dev 2 Left Front!", R"(set_tx_chnname("dev", 0, 2, "Left Front"))",
            "tarvo set aud tx chn name", "success"},
        Row{"tarvo set vid tx chn name dev 123 x y!", R"(set_tx_chnname("dev", 1, 123, "x y"))",
            "tarvo set vid tx chn name", "success"},
        Row{"tarvo add aud tx chn label dev 3 Mic!", R"(add_tx_chnlabel("dev", 0, 3, "Mic"))",
            "tarvo add aud tx chn label", "success"},
        Row{"tarvo add vid tx chn label dev 1 Cam!", R"(add_tx_chnlabel("dev", 1, 1, "Cam"))",
            "tarvo add vid tx chn label", "success"},
        Row{"tarvo del aud tx chn label dev 3 Mic!", R"(del_tx_chnlabel("dev", 0, 3, "Mic"))",
            "tarvo del aud tx chn label", "success"},
        Row{"tarvo del vid tx chn label dev 3 Cam!", R"(del_tx_chnlabel("dev", 1, 3, "Cam"))",
            "tarvo del vid tx chn label", "success"},
        Row{"tarvo set aud tx chn mute dev 3 1!", R"(set_aud_tx_chn_mute("dev", 3, 1))",
            "tarvo set aud tx chn mute", "success"},
        Row{"tarvo set aud tx chn enable dev 4 1!", R"(set_aud_tx_chn_enable("dev", 4, 1))",
            "tarvo set aud tx chn enable", "success"},
        Row{"tarvo set aud tx chn reflevel dev 0 -10!", R"(set_aud_tx_chn_reflevel("dev", 0, -10))",
            "tarvo set aud tx chn reflevel", "success"},
        Row{"tarvo set aud tx chn reflevel dev 2 -99!", R"(set_aud_tx_chn_reflevel("dev", 2, -99))",
            "tarvo set aud tx chn reflevel", "success"},
        Row{"tarvo clear aud tx chn reflevel dev 2!", R"(clear_aud_tx_chn_reflevel("dev", 2))",
            "tarvo clear aud tx chn reflevel", "success"},
        Row{"tarvo add aud tx flow dev myflow 5 1000 16 1:2:0:4!",
            R"(add_tx_flow("dev", 0, "myflow", 5, 1000, 16, "1:2:0:4"))", "tarvo add aud tx flow", "success"},
        Row{"tarvo add vid tx flow dev f 1 0 0 1!", R"(add_tx_flow("dev", 1, "f", 1, 0, 0, "1"))",
            "tarvo add vid tx flow", "success"},
        Row{"tarvo add aud tx flow dev f 1 0 0 " + times("0:", 63) + "0!",
            R"(add_tx_flow("dev", 0, "f", 1, 0, 0, ")" + times("0:", 63) + "0\")", "tarvo add aud tx flow",
            "success"},
        // Flow id 0 is the routing library's to judge.
        Row{"tarvo add aud tx flow dev f 0 1000 16 1!", R"(add_tx_flow("dev", 0, "f", 0, 1000, 16, "1"))",
            "tarvo add aud tx flow", "success"},
        Row{"tarvo replace aud tx flow dev 0 1!", R"(replace_aud_tx_flow("dev", 0, "1"))",
            "tarvo replace aud tx flow", "success"},
        Row{"tarvo del aud tx flow dev 0!", R"(del_tx_flow("dev", 0, 0))", "tarvo del aud tx flow",
            "success"},
        Row{"tarvo add aud rx flow unicast dev 0 tx 1@Left!",
            R"(add_aud_rx_flow_unicast("dev", 0, "tx", "1@Left"))", "tarvo add aud rx flow unicast",
            "success"},
        Row{"tarvo replace aud tx flow dev 5 3:4!", R"(replace_aud_tx_flow("dev", 5, "3:4"))",
            "tarvo replace aud tx flow", "success"},
        Row{"tarvo del aud tx flow dev 5!", R"(del_tx_flow("dev", 0, 5))", "tarvo del aud tx flow",
            "success"},
        Row{"tarvo del vid tx flow dev 6!", R"(del_tx_flow("dev", 1, 6))", "tarvo del vid tx flow",
            "success"},
        Row{"tarvo set aud rx performance dev 2000 32!", R"(set_aud_rx_performance("dev", 2000, 32))",
            "tarvo set aud rx performance", "success"},
        Row{"tarvo set vid 2 rx chn sub 001dc1aabbcc 2 txdev Cam 1!",
            R"(set_rx_chn_sub_2("001dc1aabbcc", 1, 2, "txdev", "Cam 1"))", "tarvo set vid 2 rx chn sub",
            "success"},
        Row{"tarvo set aud 2 rx chn sub 001dc1aabbcc 1 txdev Left!",
            R"(set_rx_chn_sub_2("001dc1aabbcc", 0, 1, "txdev", "Left"))", "tarvo set aud 2 rx chn sub",
            "success"},
        Row{"tarvo set vid rx chn sub rx 1 tx 2!", R"(set_rx_chn_sub("rx", 1, 1, "tx", 2))",
            "tarvo set vid rx chn sub", "success"},
        // A tx device or tx channel written 0 removes the subscription.
        Row{"tarvo set aud rx chn sub rx 1 0 0!", R"(set_rx_chn_sub("rx", 0, 1, "0", 0))",
            "tarvo set aud rx chn sub", "success"},
        Row{"tarvo set aud rx chn sub rx 1 tx 0!", R"(set_rx_chn_sub("rx", 0, 1, "tx", 0))",
            "tarvo set aud rx chn sub", "success"},
        Row{"tarvo set aes67 rx chn sub rx 5 stream1 2!", R"(set_rx_chn_sub_aes67("rx", 5, "stream1", 2))",
            "tarvo set aes67 rx chn sub", "success"},
        Row{"tarvo set vid rx chn name dev 2 cam!", R"(set_rx_chnname("dev", 1, 2, "cam"))",
            "tarvo set vid rx chn name", "success"},
        Row{"tarvo set aud rx chn name dev 2 In 2!", R"(set_rx_chnname("dev", 0, 2, "In 2"))",
            "tarvo set aud rx chn name", "success"},
        Row{"tarvo set aud rx chn mute dev 2 1!", R"(set_aud_rx_chn_mute("dev", 2, 1))",
            "tarvo set aud rx chn mute", "success"},
        Row{"tarvo add aud rx flow unicast dev 7 tx 1@Left:2@Right!",
            R"(add_aud_rx_flow_unicast("dev", 7, "tx", "1@Left:2@Right"))", "tarvo add aud rx flow unicast",
            "success"},
        Row{"tarvo add aud rx flow unicast dev 7 tx " + times("1@:", 64) + "!",
            R"(add_aud_rx_flow_unicast("dev", 7, "tx", ")" + times("1@:", 64) + "\")",
            "tarvo add aud rx flow unicast", "success"},
        // The tx flow name comes before the tx device.
        Row{"tarvo add aud rx flow multicast dev 7 flowA tx 1:2@Left;3@Right!",
            R"(add_aud_rx_flow_multicast("dev", 7, "flowA", "tx", "1:2@Left;3@Right"))",
            "tarvo add aud rx flow multicast", "success"},
        Row{"tarvo set aud unicast performance dev 1000 16!",
            R"(set_aud_unicast_performance("dev", 1000, 16))", "tarvo set aud unicast performance",
            "success"},
        Row{"tarvo set aes67 prefix dev 12!", R"(set_aes67_prefix("dev", 12))", "tarvo set aes67 prefix",
            "success"},
        Row{"tarvo store config dev!", R"(store_config("dev"))", "tarvo store config", "success"},
        Row{"tarvo set network loopback dev 1!", R"(set_network_loopback("dev", 1))",
            "tarvo set network loopback", "success"},
        Row{"tarvo set lock dev 1!", R"(set_lock("dev", 1))", "tarvo set lock", "success"},
        Row{"tarvo set lockdown dev 1!", R"(set_lock("dev", 1))", "tarvo set lock", "success"},
        Row{"tarvo set preferred dev 1!", R"(control_set_preferred("dev", 1))", "tarvo set preferred",
            "success"},
        Row{"tarvo set srate dev 48000!", R"(control_set_srate("dev", 48000))", "tarvo set srate", "success"},
        Row{"tarvo upgrade query dev!", R"(upgrade_query("dev"))", "tarvo upgrade query", "success"},
        Row{"tarvo upgrade dev 10.0.0.1 /fw/image.bin 1024!",
            R"(upgrade("dev", "10.0.0.1", "/fw/image.bin", 1024))", "tarvo upgrade", "success"},
        Row{"tarvo set enc dev 24!", R"(control_set_enc("dev", 24))", "tarvo set enc", "success"},
        Row{"tarvo set aes67 dev 1!", R"(control_set_aes67_onoff("dev", 1))", "tarvo set aes67", "success"},
        Row{"tarvo set reboot dev 1!", R"(control_set_reboot("dev", 1))", "tarvo set reboot", "success"},
        Row{"tarvo clear config dev 0!", R"(control_clear_config("dev", 0))", "tarvo clear config",
            "success"},
        Row{"tarvo set dynamic dev 1!", R"(control_set_dynamic("dev", 1))", "tarvo set dynamic", "success"},
        Row{"tarvo set static dev 0 192.168.1.10 255.255.255.0 0 0 0!",
            R"(control_set_static("dev", 0, 0xc0a8010a, 0xffffff00, 0x00000000, 0x00000000, NULL))",
            "tarvo set static", "success"},
        Row{"tarvo set static dev 1 10.0.0.5 255.0.0.0 10.0.0.1 10.0.0.2 lab.local!",
            R"(control_set_static("dev", 1, 0x0a000005, 0xff000000, 0x0a000001, 0x0a000002, "lab.local"))",
            "tarvo set static", "success"},
        Row{"tarvo set static dev 0 0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0 0!",
            R"(control_set_static("dev", 0, 0x00000000, 0x00000000, 0x00000000, 0x00000000, NULL))",
            "tarvo set static", "success"}));

// A whole number within the type the operation takes is passed on as it is: the operation gives it
// its meaning (any non-zero reboot mode is a factory reset, any non-zero clear-config mode keeps the
// IP settings, any non-zero mute mutes) and judges channel numbers against the device's channels.
// The fake operations accept everything.
INSTANTIATE_TEST_SUITE_P(
    PassedOn, Rows,
    ::testing::Values(
        Row{"tarvo set reboot dev 2!", R"(control_set_reboot("dev", 2))", "tarvo set reboot", "success"},
        Row{"tarvo set reboot dev -2147483648!", R"(control_set_reboot("dev", -2147483648))",
            "tarvo set reboot", "success"},
        Row{"tarvo clear config dev 2!", R"(control_clear_config("dev", 2))", "tarvo clear config",
            "success"},
        Row{"tarvo set preferred dev 2!", R"(control_set_preferred("dev", 2))", "tarvo set preferred",
            "success"},
        Row{"tarvo set aes67 dev 2147483647!", R"(control_set_aes67_onoff("dev", 2147483647))",
            "tarvo set aes67", "success"},
        Row{"tarvo set aud tx chn mute dev 3 2!", R"(set_aud_tx_chn_mute("dev", 3, 2))",
            "tarvo set aud tx chn mute", "success"},
        Row{"tarvo set aud tx chn enable dev 4 -1!", R"(set_aud_tx_chn_enable("dev", 4, -1))",
            "tarvo set aud tx chn enable", "success"},
        Row{"tarvo set aud rx chn mute dev 2 999!", R"(set_aud_rx_chn_mute("dev", 2, 999))",
            "tarvo set aud rx chn mute", "success"},
        Row{"tarvo set network loopback dev 2!", R"(set_network_loopback("dev", 2))",
            "tarvo set network loopback", "success"},
        Row{"tarvo set lock dev 10!", R"(set_lock("dev", 10))", "tarvo set lock", "success"},
        Row{"tarvo set aud tx chn mute dev 0 1!", R"(set_aud_tx_chn_mute("dev", 0, 1))",
            "tarvo set aud tx chn mute", "success"},
        Row{"tarvo set aud tx chn mute dev 70000 1!", R"(set_aud_tx_chn_mute("dev", 70000, 1))",
            "tarvo set aud tx chn mute", "success"},
        Row{"tarvo set aud tx chn name dev 0 x!", R"(set_tx_chnname("dev", 0, 0, "x"))",
            "tarvo set aud tx chn name", "success"},
        Row{"tarvo del aud tx chn label dev -1 Mic!", R"(del_tx_chnlabel("dev", 0, -1, "Mic"))",
            "tarvo del aud tx chn label", "success"},
        Row{"tarvo set aud tx chn reflevel dev -2 5!", R"(set_aud_tx_chn_reflevel("dev", -2, 5))",
            "tarvo set aud tx chn reflevel", "success"},
        Row{"tarvo clear aud tx chn reflevel dev 2147483647!",
            R"(clear_aud_tx_chn_reflevel("dev", 2147483647))", "tarvo clear aud tx chn reflevel", "success"},
        Row{"tarvo set aud rx chn sub dev -1 tx -2!", R"(set_rx_chn_sub("dev", 0, -1, "tx", -2))",
            "tarvo set aud rx chn sub", "success"},
        Row{"tarvo set aud 2 rx chn sub 001dc1aabbcc 0 tx Left!",
            R"(set_rx_chn_sub_2("001dc1aabbcc", 0, 0, "tx", "Left"))", "tarvo set aud 2 rx chn sub",
            "success"},
        Row{"tarvo set aes67 rx chn sub dev 0 s 70000!", R"(set_rx_chn_sub_aes67("dev", 0, "s", 70000))",
            "tarvo set aes67 rx chn sub", "success"},
        Row{"tarvo set vid rx chn name dev -2 x!", R"(set_rx_chnname("dev", 1, -2, "x"))",
            "tarvo set vid rx chn name", "success"},
        // A sign is part of a whole decimal: "+1" is 1, and "-0" is 0 also where the type is unsigned.
        Row{"tarvo set reboot dev +1!", R"(control_set_reboot("dev", 1))", "tarvo set reboot", "success"},
        Row{"tarvo set srate dev +48000 !", R"(control_set_srate("dev", 48000))", "tarvo set srate",
            "success"},
        Row{"tarvo set aud tx chn reflevel dev +2 +5!", R"(set_aud_tx_chn_reflevel("dev", 2, 5))",
            "tarvo set aud tx chn reflevel", "success"},
        Row{"tarvo set aes67 prefix dev +255!", R"(set_aes67_prefix("dev", 255))", "tarvo set aes67 prefix",
            "success"},
        Row{"tarvo set enc dev -0!", R"(control_set_enc("dev", 0))", "tarvo set enc", "success"},
        // Slot numbers beyond the channels leave a slot empty; rx channel 0 is not associated.
        Row{"tarvo add aud tx flow dev f 1 0 0 1:70000!", R"(add_tx_flow("dev", 0, "f", 1, 0, 0, "1:70000"))",
            "tarvo add aud tx flow", "success"},
        Row{"tarvo add aud rx flow unicast dev 7 tx 0@Left!",
            R"(add_aud_rx_flow_unicast("dev", 7, "tx", "0@Left"))", "tarvo add aud rx flow unicast",
            "success"},
        Row{"tarvo add aud rx flow multicast dev 7 f tx 1:0@a!",
            R"(add_aud_rx_flow_multicast("dev", 7, "f", "tx", "1:0@a"))", "tarvo add aud rx flow multicast",
            "success"}));

// Blanks between the last argument and "!": a number or a tx flow's slot list ends before them; a
// text keeps them, as far as its width reaches, and blanks beyond its width are not part of it.
INSTANTIATE_TEST_SUITE_P(
    TrailingBlanks, Rows,
    ::testing::Values(
        Row{"tarvo set srate dev 48000 !", R"(control_set_srate("dev", 48000))", "tarvo set srate",
            "success"},
        Row{"tarvo set reboot dev 2   !", R"(control_set_reboot("dev", 2))", "tarvo set reboot", "success"},
        Row{"tarvo set aud tx chn mute dev 3 1      !", R"(set_aud_tx_chn_mute("dev", 3, 1))",
            "tarvo set aud tx chn mute", "success"},
        Row{"tarvo del aud tx flow dev 5 !", R"(del_tx_flow("dev", 0, 5))", "tarvo del aud tx flow",
            "success"},
        Row{"tarvo add aud tx flow dev f 1 0 0 1:2 !", R"(add_tx_flow("dev", 0, "f", 1, 0, 0, "1:2"))",
            "tarvo add aud tx flow", "success"},
        Row{"tarvo ping dev !", R"(ping("dev "))", "tarvo ping", "success"},
        Row{"tarvo ping " + std::string(31, 'n') + "  !", R"(ping(")" + std::string(31, 'n') + "\")",
            "tarvo ping", "success"},
        Row{"tarvo add aud tx chn label dev 3 Mic !", R"(add_tx_chnlabel("dev", 0, 3, "Mic "))",
            "tarvo add aud tx chn label", "success"}));

// Each of the ten conmon rows hands the device text to the conmon client as typed, which judges it:
// a name the table does not hold (not browsed yet, or dropped after its subscription was refused),
// and a record's primary MAC text, which is not turned into the record's name.
INSTANTIATE_TEST_SUITE_P(
    AsTyped, Rows,
    ::testing::Values(
        Row{"tarvo set reboot nodev 0!", R"(control_set_reboot("nodev", 0))", "tarvo set reboot", "success"},
        Row{"tarvo set aes67 nodev 1!", R"(control_set_aes67_onoff("nodev", 1))", "tarvo set aes67",
            "success"},
        Row{"tarvo set enc nodev 24!", R"(control_set_enc("nodev", 24))", "tarvo set enc", "success"},
        Row{"tarvo set srate nodev 96000!", R"(control_set_srate("nodev", 96000))", "tarvo set srate",
            "success"},
        Row{"tarvo set preferred nodev 1!", R"(control_set_preferred("nodev", 1))", "tarvo set preferred",
            "success"},
        Row{"tarvo set dynamic nodev 0!", R"(control_set_dynamic("nodev", 0))", "tarvo set dynamic",
            "success"},
        Row{"tarvo set static nodev 0 1.2.3.4 255.0.0.0 0 0 0!",
            R"(control_set_static("nodev", 0, 0x01020304, 0xff000000, 0x00000000, 0x00000000, NULL))",
            "tarvo set static", "success"},
        Row{"tarvo clear config nodev 1!", R"(control_clear_config("nodev", 1))", "tarvo clear config",
            "success"},
        Row{"tarvo upgrade nodev 10.0.0.1 /fw.bin 1!", R"(upgrade("nodev", "10.0.0.1", "/fw.bin", 1))",
            "tarvo upgrade", "success"},
        Row{"tarvo upgrade query nodev!", R"(upgrade_query("nodev"))", "tarvo upgrade query", "success"},
        Row{"tarvo set enc 001DC1AABBCC 24!", R"(control_set_enc("001DC1AABBCC", 24))", "tarvo set enc",
            "success"},
        Row{"tarvo set reboot 001dc1aabbcc 0!", R"(control_set_reboot("001dc1aabbcc", 0))",
            "tarvo set reboot", "success"}));

// What fails before any operation is called on the conmon rows: no device at all.
INSTANTIATE_TEST_SUITE_P(Refused, Rows,
                         ::testing::Values(Row{"tarvo upgrade query!", "", "tarvo upgrade query",
                                               "failure"}));

// Every row with arguments that are not wholly what their fields expect: a number with other
// characters or out of its field's range, a text longer than its field, an address or MAC text that
// does not parse whole, a missing or an extra argument. Each fails without calling an operation, so
// nothing is sent. The device "dev" exists.
Row malformed(const std::string &line, const std::string &cmd)
{
    // Fills in the two fields that all refused lines share, so an entry gives only the line and
    // the command name its ack must carry. malformed("tarvo set lockdown dev yes!", "tarvo set
    // lock") becomes a row with no call and the status "failure". The name is still checked
    // because a refusal has to say which command it refuses, even when the arguments make no
    // sense.
    return Row{line, "", cmd, "failure"};
}

// One character more than the 31 accepted by the ping row above, so it catches a limit that is off
// by one, which k40 would miss. It is used for device names, channel names, labels and flow names.
// A text that is cut to fit would reach the operation as 31 characters and fail the row, since no
// call is allowed.
const std::string k32 = std::string(32, 'n');

// Many entries sit next to a value that another table accepts, and the pair fixes the limit:
// prefix 255 is passed on and 256 refused, video channel 123 is passed on and 1234 refused, reboot
// mode -2147483648 is passed on and 2147483648 refused. Others guard against reading only the
// start of an argument: "2x" taken as 2 would call control_set_reboot("dev", 2), and "48 000"
// taken as 48 would set a rate nobody typed. To widen a field, move its entry here and its
// accepted neighbour together.
INSTANTIATE_TEST_SUITE_P(
    Malformed, Rows,
    ::testing::Values(
        malformed("tarvo set name dev " + k32 + "!", "tarvo set name"),
        malformed("tarvo set name " + k40 + " Bar!", "tarvo set name"),
        malformed("tarvo set name Foo (1234567890) x!", "tarvo set name"),
        malformed("tarvo set name dev!", "tarvo set name"),
        malformed("tarvo ping " + k40 + "!", "tarvo ping"), malformed("tarvo ping!", "tarvo ping"),
        malformed("tarvo set preferred dev yes!", "tarvo set preferred"),
        malformed("tarvo set srate dev -1!", "tarvo set srate"),
        malformed("tarvo set srate dev 48k!", "tarvo set srate"),
        malformed("tarvo set srate dev 4294967296!", "tarvo set srate"),
        malformed("tarvo set srate dev 48000 1!", "tarvo set srate"),
        malformed("tarvo upgrade query " + k40 + "!", "tarvo upgrade query"),
        malformed("tarvo upgrade dev 10.0.0.1 /" + std::string(127, 'p') + " 1024!", "tarvo upgrade"),
        malformed("tarvo upgrade dev fw.example /x 1024!", "tarvo upgrade"),
        malformed("tarvo upgrade dev 10.0.0 /x 1024!", "tarvo upgrade"),
        malformed("tarvo upgrade dev 10.0.0.1 /x -1!", "tarvo upgrade"),
        malformed("tarvo upgrade dev 10.0.0.1 /x 1kB!", "tarvo upgrade"),
        malformed("tarvo upgrade dev 10.0.0.1 /x!", "tarvo upgrade"),
        malformed("tarvo set enc dev abc!", "tarvo set enc"),
        malformed("tarvo set enc dev 65536!", "tarvo set enc"),
        malformed("tarvo set enc dev!", "tarvo set enc"),
        malformed("tarvo set aud tx performance dev 123456789 70000!", "tarvo set aud tx performance"),
        malformed("tarvo set aud tx performance dev 1000 70000!", "tarvo set aud tx performance"),
        malformed("tarvo set aud tx performance dev 1000!", "tarvo set aud tx performance"),
        malformed("tarvo set aud tx delay dev 5ms!", "tarvo set aud tx delay"),
        malformed("tarvo set aud tx delay dev -1!", "tarvo set aud tx delay"),
        malformed("tarvo set aud tx chn name dev x Main!", "tarvo set aud tx chn name"),
        malformed("tarvo set aud tx chn name dev 1 " + k32 + "!", "tarvo set aud tx chn name"),
        malformed("tarvo set aud tx chn name dev 1!", "tarvo set aud tx chn name"),
        malformed("tarvo set vid tx chn name dev 1234 x!", "tarvo set vid tx chn name"),
        malformed("tarvo add aud tx chn label dev 1x Mic!", "tarvo add aud tx chn label"),
        malformed("tarvo del vid tx chn label dev 1 " + k32 + "!", "tarvo del vid tx chn label"),
        malformed("tarvo set aud tx chn mute dev 3!", "tarvo set aud tx chn mute"),
        malformed("tarvo set aud tx chn mute dev 3 on!", "tarvo set aud tx chn mute"),
        malformed("tarvo set aud tx chn mute dev three 1!", "tarvo set aud tx chn mute"),
        malformed("tarvo set aud tx chn enable dev 4 yes!", "tarvo set aud tx chn enable"),
        malformed("tarvo set aud tx chn reflevel dev 2 40000!", "tarvo set aud tx chn reflevel"),
        malformed("tarvo set aud tx chn reflevel dev 2 -4x!", "tarvo set aud tx chn reflevel"),
        malformed("tarvo clear aud tx chn reflevel dev all!", "tarvo clear aud tx chn reflevel"),
        malformed("tarvo add aud tx flow dev f x 1000 16 1!", "tarvo add aud tx flow"),
        malformed("tarvo add aud tx flow dev f -1 0 0 1!", "tarvo add aud tx flow"),
        malformed("tarvo add aud tx flow dev f 1000 0 0 1!", "tarvo add aud tx flow"),
        malformed("tarvo add aud tx flow dev f 1 1ms 16 1!", "tarvo add aud tx flow"),
        malformed("tarvo add aud tx flow dev " + k32 + " 1 0 0 1!", "tarvo add aud tx flow"),
        malformed("tarvo add aud tx flow dev f 1 0 0 1:ch2!", "tarvo add aud tx flow"),
        malformed("tarvo add aud tx flow dev f 1 0 0 1::2!", "tarvo add aud tx flow"),
        malformed("tarvo add aud tx flow dev f 1 0 0 1:-2!", "tarvo add aud tx flow"),
        malformed("tarvo add aud tx flow dev f 1 0 0 " + times("0:", 64) + "0!", "tarvo add aud tx flow"),
        malformed("tarvo add aud tx flow dev f 1 0 0!", "tarvo add aud tx flow"),
        malformed("tarvo add vid tx flow dev f 1 0 70000 1!", "tarvo add vid tx flow"),
        malformed("tarvo replace aud tx flow dev x 1!", "tarvo replace aud tx flow"),
        malformed("tarvo replace aud tx flow dev 1 1:x!", "tarvo replace aud tx flow"),
        malformed("tarvo del aud tx flow dev x!", "tarvo del aud tx flow"),
        malformed("tarvo del aud tx flow dev 5 6!", "tarvo del aud tx flow"),
        malformed("tarvo del vid tx flow dev -5!", "tarvo del vid tx flow"),
        malformed("tarvo set aud rx performance dev 2000 fast!", "tarvo set aud rx performance"),
        malformed("tarvo set vid 2 rx chn sub dev 1 tx Cam!", "tarvo set vid 2 rx chn sub"),
        malformed("tarvo set aud 2 rx chn sub 00:1d:c1:aa:bb:cc 1 tx Left!", "tarvo set aud 2 rx chn sub"),
        malformed("tarvo set aud 2 rx chn sub 001dc1aabbcc x tx Left!", "tarvo set aud 2 rx chn sub"),
        malformed("tarvo set aud 2 rx chn sub 001dc1aabbcc 1 tx " + k32 + "!", "tarvo set aud 2 rx chn sub"),
        malformed("tarvo set aud rx chn sub dev 1 tx ch2!", "tarvo set aud rx chn sub"),
        malformed("tarvo set aud rx chn sub dev 1 tx 2 3!", "tarvo set aud rx chn sub"),
        malformed("tarvo set aud rx chn sub dev 1 tx!", "tarvo set aud rx chn sub"),
        malformed("tarvo set vid rx chn sub dev one tx 2!", "tarvo set vid rx chn sub"),
        malformed("tarvo set aes67 rx chn sub dev 1 stream1 x!", "tarvo set aes67 rx chn sub"),
        malformed("tarvo set aud rx chn name dev 2x In!", "tarvo set aud rx chn name"),
        malformed("tarvo set vid rx chn name dev 2 " + k32 + "!", "tarvo set vid rx chn name"),
        malformed("tarvo add aud rx flow unicast dev x tx 1@Left!", "tarvo add aud rx flow unicast"),
        malformed("tarvo add aud rx flow unicast dev 7 tx x@Left!", "tarvo add aud rx flow unicast"),
        malformed("tarvo add aud rx flow unicast dev 7 tx -1@Left!", "tarvo add aud rx flow unicast"),
        malformed("tarvo add aud rx flow unicast dev 7 tx " + times("1@:", 65) + "!",
                  "tarvo add aud rx flow unicast"),
        malformed("tarvo add aud rx flow unicast dev 7 tx 1@" + times("x", 64) + "!",
                  "tarvo add aud rx flow unicast"),
        malformed("tarvo add aud rx flow unicast dev 5 tx!", "tarvo add aud rx flow unicast"),
        malformed("tarvo add aud rx flow multicast dev 7 f tx 1:x@a!", "tarvo add aud rx flow multicast"),
        malformed("tarvo add aud rx flow multicast dev 7 f tx " + times("1:", 64) + "1@a!",
                  "tarvo add aud rx flow multicast"),
        malformed("tarvo add aud rx flow multicast dev 1234 f tx 1@a!", "tarvo add aud rx flow multicast"),
        malformed("tarvo set aud unicast performance dev 1000 -16!", "tarvo set aud unicast performance"),
        malformed("tarvo set aes67 prefix dev 256!", "tarvo set aes67 prefix"),
        malformed("tarvo set aes67 prefix dev 0x10!", "tarvo set aes67 prefix"),
        malformed("tarvo set aes67 dev on!", "tarvo set aes67"),
        malformed("tarvo set reboot dev!", "tarvo set reboot"),
        malformed("tarvo store config " + k40 + "!", "tarvo store config"),
        malformed("tarvo clear config dev keep!", "tarvo clear config"),
        malformed("tarvo set dynamic dev eth0!", "tarvo set dynamic"),
        malformed("tarvo set dynamic dev 65536!", "tarvo set dynamic"),
        malformed("tarvo set static dev 0 999.1.1 a.b.c.d 1.2.3.4.5 0 0!", "tarvo set static"),
        malformed("tarvo set static dev 0 300.1.1.1 255.255.255.0 0 0 0!", "tarvo set static"),
        malformed("tarvo set static dev 0 10.0.0.5 255.0.0.0 gw 0 0!", "tarvo set static"),
        malformed("tarvo set static dev 0 10.0.0.5 255.0.0.0 0 1.2.3 0!", "tarvo set static"),
        malformed("tarvo set static dev x 10.0.0.5 255.0.0.0 0 0 0!", "tarvo set static"),
        malformed("tarvo set static dev 0 10.0.0.5 255.0.0.0 0 0 studio.example.org!", "tarvo set static"),
        malformed("tarvo set static dev 0 10.0.0.5 255.0.0.0 0 0!", "tarvo set static"),
        malformed("tarvo set lock dev 1 2!", "tarvo set lock"),
        malformed("tarvo set lock " + k40 + " 1!", "tarvo set lock"),
        malformed("tarvo set reboot dev 2x!", "tarvo set reboot"),
        malformed("tarvo set reboot dev 2147483648!", "tarvo set reboot"),
        malformed("tarvo set reboot dev +!", "tarvo set reboot"),
        malformed("tarvo set reboot dev ++1!", "tarvo set reboot"),
        malformed("tarvo set reboot dev + 1!", "tarvo set reboot"),
        malformed("tarvo set aud tx chn reflevel dev 2 +-1!", "tarvo set aud tx chn reflevel"),
        malformed("tarvo set aud tx chn reflevel dev 2 -+1!", "tarvo set aud tx chn reflevel"),
        malformed("tarvo set enc dev +65536!", "tarvo set enc"),
        malformed("tarvo set srate dev -0x1!", "tarvo set srate"),
        malformed("tarvo set reboot dev !", "tarvo set reboot"),
        malformed("tarvo clear config dev 0x10!", "tarvo clear config"),
        malformed("tarvo clear config dev 1 0!", "tarvo clear config"),
        malformed("tarvo set srate dev 2147483648!", "tarvo set srate"),
        malformed("tarvo set srate dev 48 000!", "tarvo set srate"),
        malformed("tarvo set aud tx chn mute dev 2147483648 1!", "tarvo set aud tx chn mute"),
        malformed("tarvo set aud tx chn mute dev 3 1 x!", "tarvo set aud tx chn mute"),
        malformed("tarvo ping " + std::string(31, 'n') + " x!", "tarvo ping"),
        malformed("tarvo add aud tx flow dev f 1 0 0 1:2147483648!", "tarvo add aud tx flow"),
        malformed("tarvo set lockdown dev yes!", "tarvo set lock")));

// Takes over SetUp and TearDown, and with them the device "dev" and the success results, for tests
// that send several lines. It is used with TEST_F and so has no parameter: GetParam must not be
// called in its tests, as GoogleTest aborts when no row is set.
class Results : public Rows {};

// Covers lines that are well formed and reach their operation, which then does not answer success.
// The tables cannot show this, since each of their rows starts with both results at success. The
// steps depend on their order: results stay set until the next set_results, and each take_calls
// empties the list for the check that follows.
TEST_F(Results, ARefusalOfTheOperationIsAFailure)
{
    // Both families refuse from here on, each in its own way: routing operations with a negative
    // number, control messages with an error code. The handlers have to turn both into the same
    // word in the ack.
    fake_ops::set_results(-1, KVO_ERR_INVALIDPARAMETER);
    // The routing side: the operation returns -1.
    EXPECT_EQ(ack_of(dispatch("tarvo ping dev!")).status, "failure");
    // An upgrade belongs to the control side, although its recorded name has no control_ prefix,
    // so the error code decides here.
    EXPECT_EQ(ack_of(dispatch("tarvo upgrade dev 10.0.0.9 /x 1!")).status, "failure");
    // Mode 0 is a valid argument, so the failure can only come from the result that was set.
    EXPECT_EQ(ack_of(dispatch("tarvo set reboot dev 0!")).status, "failure");
    // Three calls prove that each line got as far as its operation. Without this check, a handler
    // that refused the arguments would give the same "failure" and pass. Taking the calls also
    // clears them, so the next comparison sees one call only.
    EXPECT_EQ(fake_ops::take_calls().size(), 3u);
    // A device the table does not hold: the conmon client's refusal is the answer.
    EXPECT_EQ(ack_of(dispatch("tarvo set enc nodev 24!")).status, "failure");
    // The call is there and holds the device text as typed, so the "failure" was not decided by a
    // lookup in the device table. A handler that checked the table first would leave this list
    // empty.
    EXPECT_EQ(fake_ops::take_calls(), std::vector<std::string>{R"(control_set_enc("nodev", 24))"});

    // The unicast row tells a positive result apart as "fail".
    fake_ops::set_results(1, KVO_SUCCESS);
    // The routing result is 1 here, neither the 0 of success nor the -1 used above. The control
    // result is back to success but plays no part, because the fake answers this operation with
    // the routing result.
    const api_test::Ack ack = ack_of(dispatch("tarvo add aud rx flow unicast dev 7 tx 1@Left!"));
    // The command name stays the same whatever the operation answers; only the status changes.
    EXPECT_EQ(ack.cmd, "tarvo add aud rx flow unicast");
    // An exact comparison, so "failure" would not pass here. Code that shares the mapping of
    // results to words between commands has to keep this one apart.
    EXPECT_EQ(ack.status, "fail");
}

} // namespace
