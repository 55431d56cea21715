// Unit tests of versions and their text forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tarvo_version.h"

namespace {

// Feeds accepted and refused texts to the parser. The first two numbers must fit 8 bits and the
// third 16, so 255.255.1 and 4.2.65535 pass while 256.0.0 and 1.2.65536 do not.
TEST(Version, ParseTable)
{
    // The version of a refused row is not used, which is why those rows leave it empty.
    struct Case {
        const char *text;
        bool ok;
        tarvo_version_t v;
    } cases[] = {
        {"4.2.65535", true, {4, 2, 65535}},
        {"4.256.1", false, {}},
        {"256.0.0", false, {}},
        {"1.2.65536", false, {}},
        {"0.0.0", true, {0, 0, 0}},
        {"255.255.1", true, {255, 255, 1}},
        {"1.2.3-beta", true, {1, 2, 3}}, // text may follow, as before
        {" 1. 2. 3", true, {1, 2, 3}},
        {"1.2", false, {}},
        {"1..3", false, {}},
        {"1.2.", false, {}},
        {"", false, {}},
        {"v1.2.3", false, {}},
        {"1.+2.+3", true, {1, 2, 3}}, // "%u" takes a plus sign
        {"1.-2.3", false, {}},        // but a negative number is no version number
        {"-0.2.3", true, {0, 2, 3}},
        {"1.2.x", false, {}},
        {"1.2.4294967299", false, {}}, // does not wrap around to 3
        {"1.2.99999999999999999999999", false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from 9.9.9 shows whether a refused text touched the output. A zeroed start
        // could not be told from a parsed "0.0.0".
        tarvo_version_t v = {9, 9, 9};
        EXPECT_EQ(tarvo_version_parse_checked(c.text, &v), c.ok ? 1u : 0u);
        // A refusal must leave all three numbers as they were, so the starting value is then the
        // expected one.
        const tarvo_version_t expected = c.ok ? c.v : tarvo_version_t{9, 9, 9};
        EXPECT_EQ(v.major, expected.major);
        EXPECT_EQ(v.minor, expected.minor);
        EXPECT_EQ(v.bugfix, expected.bugfix);
    }
}

// The three refusal lines, with peer text escaped and cut.
TEST(Version, RefusalLinesOnStandardOutput)
{
    struct Case {
        const char *text;
        std::string line; // behind "tarvo_version.cpp:<line> - "
    } cases[] = {
        {nullptr, "No buffer.\n"},
        {"1.x\n\x1b[2J"
         "Error: forged",
         "sscanf(1.x\\x0a\\x1b[2JError: forged) failed.\n"},
        {"4.256.1", "not 8-8-16 bits.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        tarvo_version_t v{};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Refusal lines are limited to one per interval. Without ending the interval here, the
        // rows after the first could print nothing.
        tarvo_version__log_interval_expire();
        EXPECT_FALSE(tarvo_version_parse_checked(c.text, &v));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const std::string prefix = "tarvo_version.cpp:";
        // The substr() calls below rely on this prefix and on the dash, so a mismatch ends the
        // test at once.
        ASSERT_EQ(out.compare(0, prefix.size(), prefix), 0) << out;
        const size_t dash = out.find(" - ");
        ASSERT_NE(dash, std::string::npos) << out;
        // What lies between prefix and dash is the source line number. It is checked for digits
        // and not for a value, so moving code in the parser's source does not break the test.
        const std::string line_no = out.substr(prefix.size(), dash - prefix.size());
        EXPECT_FALSE(line_no.empty());
        EXPECT_EQ(line_no.find_first_not_of("0123456789"), std::string::npos) << out;
        // Adding 3 skips the separator " - " and leaves the message itself.
        EXPECT_EQ(out.substr(dash + 3), c.line);
    }

    testing::internal::CaptureStdout();
    tarvo_version__log_interval_expire();
    tarvo_version_t v{};
    // 500 digits overflow any integer type, yet the text is refused as out of range and not as a
    // failed scan.
    EXPECT_FALSE(tarvo_version_parse_checked((std::string(500, '7') + ".1.1").c_str(), &v));
    // This second refusal falls into the same interval, so it prints nothing and the newline count
    // below stays at 1.
    EXPECT_FALSE(tarvo_version_parse_checked(std::string(500, 'x').c_str(), &v));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" - not 8-8-16 bits.\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;

    testing::internal::CaptureStdout();
    tarvo_version__log_interval_expire();
    // With a fresh interval the same text is reported, cut to its first 64 characters and followed
    // by "...".
    EXPECT_FALSE(tarvo_version_parse_checked(std::string(500, 'x').c_str(), &v));
    const std::string cut = testing::internal::GetCapturedStdout();
    EXPECT_NE(cut.find("sscanf(" + std::string(64, 'x') + "...) failed.\n"), std::string::npos) << cut;
}

TEST(Version, RefusalsFromPeersCannotFloodTheOutput)
{
    tarvo_version_t v{};
    testing::internal::CaptureStdout();
    tarvo_version__log_interval_expire();
    // The limit applies to the output, not to the result: all 1000 calls must still refuse the
    // text, but they leave a single line.
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(tarvo_version_parse_checked("bad", &v));
    const std::string burst = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(burst.begin(), burst.end(), '\n'), 1) << burst;

    testing::internal::CaptureStdout();
    // Once the interval has ended the next refusal is printed again, so the limit does not silence
    // the log for good.
    tarvo_version__log_interval_expire();
    EXPECT_FALSE(tarvo_version_parse_checked("1.2", &v));
    const std::string next = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(next.begin(), next.end(), '\n'), 1) << next;
}

} // namespace
