// Unit tests of versions and their text forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tarvo_version.h"

namespace {

TEST(Version, ParseTable)
{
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
        {"1.-2.3", false, {}}, // no signs
        {"1.+2.3", false, {}},
        {"1.2.4294967299", false, {}}, // does not wrap around to 3
        {"1.2.99999999999999999999999", false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        tarvo_version_t v = {9, 9, 9};
        EXPECT_EQ(tarvo_version_parse_checked(c.text, &v), c.ok ? 1u : 0u);
        const tarvo_version_t expected = c.ok ? c.v : tarvo_version_t{9, 9, 9};
        EXPECT_EQ(v.major, expected.major);
        EXPECT_EQ(v.minor, expected.minor);
        EXPECT_EQ(v.bugfix, expected.bugfix);
    }
}

TEST(Version, DiagnosticsGoToTheLogEscaped)
{
    tarvo_version_t v{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tarvo_version__log_interval_expire();
    EXPECT_FALSE(tarvo_version_parse_checked("1.x\n\x1b[2J"
                                             "Error: forged",
                                             &v));
    tarvo_version__log_interval_expire();
    EXPECT_FALSE(tarvo_version_parse_checked(nullptr, &v));
    tarvo_version__log_interval_expire();
    EXPECT_FALSE(tarvo_version_parse_checked(std::string(500, '7').c_str(), &v));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(err.find("1.x\\x0a\\x1b[2JError: forged"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3);
    EXPECT_NE(err.find("Warning: version"), std::string::npos) << err;
    EXPECT_LT(err.size(), 400u);
}

TEST(Version, RefusalsFromPeersCannotFloodTheLog)
{
    tarvo_version_t v{};
    testing::internal::CaptureStderr();
    tarvo_version__log_interval_expire();
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(tarvo_version_parse_checked("bad", &v));
    const std::string burst = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(burst.begin(), burst.end(), '\n'), 1) << burst;

    testing::internal::CaptureStderr();
    tarvo_version__log_interval_expire();
    EXPECT_FALSE(tarvo_version_parse_checked("1.2", &v));
    const std::string next = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(next.begin(), next.end(), '\n'), 1) << next;
    EXPECT_NE(next.find("(999 more refused since the last report)"), std::string::npos) << next;
}

} // namespace
