// The dispatcher: which row takes a line, the failure replies, the help reply byte for byte, and
// the cleaning and closing rules of a command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "api_client.h"
#include "fake_ops.h"
#include "qelvo_tarvo_api.h"

namespace {

using api_test::ack_of;
using api_test::dispatch;

// A test of this suite starts with one device in a freshly reset fake, so "dev" and "001dc1aabbcc"
// in the command lines name the same record.
struct Dispatch : ::testing::Test {
    void SetUp() override
    {
        fake_ops::reset();
        fake_ops::add_device("dev", "001dc1aabbcc");
    }
    void TearDown() override { fake_ops::reset(); }

    // The name of the one operation the line called, "" for none.
    static std::string called(const std::string &line)
    {
        (void)dispatch(line);
        const std::vector<std::string> calls = fake_ops::take_calls();
        // The cut at the first "(" drops the arguments and leaves the name. Two or more calls give
        // "" just like none, so a non-empty result proves exactly one call.
        return calls.size() == 1 ? calls[0].substr(0, calls[0].find('(')) : "";
    }
};

// Rows overlap: "tarvo upgrade query dev!" also begins with "tarvo upgrade", and the longer aes67
// lines also begin with "tarvo set aes67". The specific row has to win over the general one, or
// "query" and "prefix" would be taken for device names. An empty operation means that none may
// run.
TEST_F(Dispatch, FirstMatchingRowInTableOrder)
{
    struct Case {
        const char *line;
        const char *operation;
    } const cases[] = {
        {"tarvo set lockdown dev 1!", "set_lock"},
        {"tarvo upgrade query dev!", "upgrade_query"},
        {"tarvo upgrade dev 1.2.3.4 f 1!", "upgrade"},
        {"tarvo set aes67 prefix dev 1!", "set_aes67_prefix"},
        {"tarvo set aes67 rx chn sub dev 1 s 1!", "set_rx_chn_sub_aes67"},
        {"tarvo set aes67 dev 1!", "control_set_aes67_onoff"},
        {"tarvo set vid 2 rx chn sub 001dc1aabbcc 1 t c!", "set_rx_chn_sub_2"},
        {"tarvo set aud rx chn subscribe dev 1 t 1!", "set_rx_chn_sub"},
        {"tarvo pingdev x!", "ping"}, // a prefix needs no blank after it
        {"help !", ""},               // the two whole-line rows match only themselves
        {"HELP!", ""},
        {"Tarvo ping dev!", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(called(c.line), c.operation) << c.line;
    }
}

// A byte that is not part of well-formed UTF-8 is replaced on its own by U+FFFD, EF BF BD: the
// overlong pair C0 AF gives two replacements, and the cut E2 82 gives two as well. Well-formed
// sequences and escaped control characters come back unchanged once the reply is parsed.
TEST_F(Dispatch, UnmatchedLineEchoesItWholeAsValidJson)
{
    struct Case {
        std::string line;
        std::string cmd;
    } const cases[] = {
        {"foo!", "foo!"},
        {"HELP!", "HELP!"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5!", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5!"},
        {"\xFF\xFE x!", "\xEF\xBF\xBD\xEF\xBF\xBD x!"},
        {"\xC0\xAF!", "\xEF\xBF\xBD\xEF\xBF\xBD!"},                                 // overlong "/"
        {"\xED\xA0\x80!", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},                 // surrogate
        {"\xF4\x90\x80\x80!", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"}, // above U+10FFFF
        {"ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},                               // cut short
        {"tab\there \x01\x1F \"q\" \\!", "tab\there \x01\x1F \"q\" \\!"},
    };
    for (const auto &c : cases) {
        const std::string reply = dispatch(c.line);
        const api_test::Ack ack = ack_of(reply);
        EXPECT_EQ(ack.cmd, c.cmd) << reply;
        EXPECT_EQ(ack.status, "failure");
    }
    EXPECT_TRUE(fake_ops::take_calls().empty());

    // The longest line, every byte escaped, still fits the reply of an ordinary command.
    const std::string reply = dispatch(std::string(QELVO_TARVO_CMD_MAX, '\x01'));
    EXPECT_EQ(ack_of(reply).cmd, std::string(QELVO_TARVO_CMD_MAX, '\x01'));
}

TEST_F(Dispatch, HelpByteForByte)
{
    const std::string golden = api_test::read_file(TARVO_API_GOLDEN "/help.json");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(dispatch("help!"), golden);

    // Too long for the capacity: the short form.
    char line[] = "help!";
    // The capacity counts the text without its closing NUL, so 199 goes with a buffer of 200. The
    // short form says "fail", where a failed row says "failure".
    std::vector<char> reply(200);
    Main_FUNC_TcpserverProc(0, line, reply.data(), 199);
    EXPECT_STREQ(reply.data(),
                 "{\n\t\"ack\":\t{\n\t\t\"cmd\":\t\"help\",\n\t\t\"status\":\t\"fail\"\n\t}\n}");
}

// A failed operation answers with the text of its row, not with the received line: arguments and
// "!" are gone, and "lockdown" comes back as "lock".
TEST_F(Dispatch, FailureReplyOfARowUsesItsText)
{
    fake_ops::set_results(-1, KVO_SUCCESS);
    EXPECT_EQ(dispatch("tarvo set vid rx chn name dev 2 cam!"),
              "{\n\t\"ack\":\t{\n\t\t\"cmd\":\t\"tarvo set vid rx chn "
              "name\",\n\t\t\"status\":\t\"failure\"\n\t}\n}");
    EXPECT_EQ(dispatch("tarvo set lockdown dev 1!"),
              "{\n\t\"ack\":\t{\n\t\t\"cmd\":\t\"tarvo set lock\",\n\t\t\"status\":\t\"failure\"\n\t}\n}");
}

TEST_F(Dispatch, OnlyRowsThatMayUseTheLibraryWakeTheMainLoop)
{
    (void)dispatch("help!");
    (void)dispatch("tarvo get devices!");
    (void)dispatch("tarvo get devices dev!");
    (void)dispatch("nothing!");
    EXPECT_EQ(fake_ops::net_used_count(), 0);
    (void)dispatch("tarvo ping dev!");
    EXPECT_EQ(fake_ops::net_used_count(), 1);
}

// The size depends on the line alone, and a listing with a name counts as a listing. The bound of
// 65536 leaves the small size free to change, as long as it still holds the longest escaped echo.
TEST(ReplySize, ListingRowsGetTheFullCapacityAndOthersASmallOne)
{
    EXPECT_EQ(Main_FUNC_TcpserverReplySize("tarvo get devices!"), QELVO_TARVO_REPLY_CAPACITY);
    EXPECT_EQ(Main_FUNC_TcpserverReplySize("tarvo get devices X!"), QELVO_TARVO_REPLY_CAPACITY);
    EXPECT_LT(Main_FUNC_TcpserverReplySize("help!"), 65536);
    EXPECT_LT(Main_FUNC_TcpserverReplySize("tarvo ping x!"), 65536);
}

// cmd_analyze edits the line in place and returns its new length; cmd_closes is then asked about
// the cleaned line. So "ex\r\nit!" closes, being "exit!" by then, and so does a name that merely
// contains "exit". The five-byte sequence closes at the start of the cleaned line, while its first
// four bytes alone do not.
TEST(CommandLine, CleaningAndClosing)
{
    struct Case {
        std::string raw;
        std::string cleaned;
        bool closes;
    } const cases[] = {
        {"  help!", "help!", false},
        {"\r\nhelp!", "help!", false},
        {"\r\n  help!", "  help!", false}, // blanks are removed before CR and LF
        {"tar\r\nvo ping x\r!", "tarvo ping x!", false},
        {"\t help!", "\t help!", false}, // only 0x20 is a leading blank
        {"      ", "", false},
        {"tarvo set name exitroom x!", "tarvo set name exitroom x!", true},
        {"ex\r\nit!", "exit!", true},
        {std::string("\xFF\xF4\xFF\xFD\x06", 5), std::string("\xFF\xF4\xFF\xFD\x06", 5), true},
        {std::string(" \xFF\xF4\xFF\xFD\x06 help!", 12), std::string("\xFF\xF4\xFF\xFD\x06 help!", 11), true},
        {std::string("\xFF\xF4\xFF\xFD", 4), std::string("\xFF\xF4\xFF\xFD", 4), false},
    };
    for (const Case &c : cases) {
        std::vector<char> line(c.raw.begin(), c.raw.end());
        line.push_back('\0');
        const int n = cmd_analyze(line.data(), static_cast<int>(c.raw.size()));
        EXPECT_EQ(std::string(line.data(), static_cast<size_t>(n)), c.cleaned) << c.raw;
        EXPECT_EQ(cmd_closes(line.data(), n) != 0, c.closes) << c.raw;
    }
}

// tcpserver_reader_take copies out the next command with its "!" and returns its length, or 0
// while no whole command is buffered; the rest stays for later calls.
TEST(CommandLine, ReaderSplitsAtBangOrAfter2047Bytes)
{
    tcpserver_reader_t reader;
    tcpserver_reader_init(&reader, -1);
    // Puts bytes straight into the buffer, in place of a socket. The ASSERT_LE keeps the copy
    // within reader.data, but on failure it ends only this lambda, not the test.
    const auto feed = [&](const std::string &bytes) {
        ASSERT_LE(reader.len + bytes.size(), sizeof reader.data);
        std::memcpy(reader.data + reader.len, bytes.data(), bytes.size());
        reader.len += static_cast<int>(bytes.size());
    };
    char out[QELVO_TARVO_CMD_MAX + 1];

    feed("tarvo ping a!tarvo ping b!tarv");
    ASSERT_EQ(tcpserver_reader_take(&reader, out), 13);
    EXPECT_STREQ(out, "tarvo ping a!");
    ASSERT_EQ(tcpserver_reader_take(&reader, out), 13);
    EXPECT_STREQ(out, "tarvo ping b!");
    EXPECT_EQ(tcpserver_reader_take(&reader, out), 0);
    feed("o ping c!");
    ASSERT_EQ(tcpserver_reader_take(&reader, out), 13);
    EXPECT_STREQ(out, "tarvo ping c!");

    // A "!" just past the first 2,047 bytes belongs to the next command.
    feed(std::string(QELVO_TARVO_CMD_MAX, 'a') + "!");
    ASSERT_EQ(tcpserver_reader_take(&reader, out), QELVO_TARVO_CMD_MAX);
    ASSERT_EQ(tcpserver_reader_take(&reader, out), 1);
    EXPECT_STREQ(out, "!");
    EXPECT_EQ(reader.len, 0);
}

} // namespace
