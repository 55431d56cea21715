// The library log: gates, sink formats, UDP splitting and failure reports.
#include "kvo_log.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// Drives the library log through its sinks and checks what comes out of each. Recorder attaches a
// custom sink that stores every message, Listener receives the datagrams of the network sink on
// loopback, and the remaining tests capture stderr or a memory stream. Thresholds decide which
// sink sees a message, so a test first sets those of the sinks it watches, then logs, then
// compares. LogPtr deletes the log at the end of each test.
struct LogDeleter {
    void operator()(kvo_log_t *l) const { kvo_log_delete(l); }
};
using LogPtr = std::unique_ptr<kvo_log_t, LogDeleter>;

// has_stamp tells a missing stamp from an empty one, since both leave the string empty.
struct Captured {
    std::string stamp;
    bool has_stamp = false;
    kvo_loglevel_t level = 0;
    std::string text;
};

void capture(kvo_log_t *log, const char *stamp, kvo_loglevel_t level, const char *text, size_t len)
{
    // The sink is a plain function and finds its vector only through the log's custom context,
    // which therefore must point to a vector of Captured.
    auto *out = static_cast<std::vector<Captured> *>(kvo_log_get_custom_context(log));
    out->push_back({stamp ? stamp : "", stamp != nullptr, level, std::string(text, len)});
}

// A custom-sink log that records every message.
struct Recorder {
    LogPtr log{kvo_log_new()};
    std::vector<Captured> got;
    Recorder()
    {
        kvo_log_set_custom_fn(log.get(), capture);
        // The log keeps the address of got, so a Recorder has to stay where it was built.
        kvo_log_set_custom_context(log.get(), &got);
    }
};

// A UDP listener on 127.0.0.1 with a port chosen by the system.
struct Listener {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    kvo_sockaddr_t addr{};
    Listener()
    {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed port asks the system for a free one, and getsockname then reads back which it
        // chose.
        bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
        socklen_t len = sizeof sin;
        getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
        // A datagram that never comes ends the wait after 2 seconds, so the test fails instead of
        // hanging.
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        kvo_sockaddr_init_loopback(&addr, KVO_AF_INET, ntohs(sin.sin_port));
    }
    ~Listener() { close(fd); }
    std::string next()
    {
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
    }
    // Does not wait. If a datagram is there, the call consumes it, so this belongs after the
    // expected ones have been read.
    bool empty()
    {
        char c;
        return recv(fd, &c, 1, MSG_DONTWAIT) < 0;
    }
};

// The day is padded with a space, as in "Jan  1 00:00:00".
const std::regex kStamp("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}");

} // namespace

TEST(Log, NewLogWritesNothingAtAnyLevel)
{
    Recorder r;
    Listener l;
    // With a working address set, only the default threshold can keep the network sink quiet.
    ASSERT_EQ(KVO_SUCCESS, kvo_log_set_sockaddr(r.log.get(), &l.addr));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Levels 8 and 9 lie beyond verbose, which is 7, and must not slip through either.
    for (kvo_loglevel_t level = 0; level <= 9; ++level)
        kvo_log(r.log.get(), level, "message %u", level);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(r.got.empty());
    EXPECT_TRUE(l.empty());
}

TEST(Log, LevelNoneIsNeverWritten)
{
    Recorder r;
    kvo_log_set_all_thresholds(r.log.get(), KVO_LOGLEVEL_VERBOSE);
    kvo_log(r.log.get(), KVO_LOGLEVEL_NONE, "none");
    kvo_log_str(r.log.get(), KVO_LOGLEVEL_NONE, "none");
    EXPECT_TRUE(r.got.empty());
    // A plain "level <= threshold" test would pass here, 0 against 0, so level none needs a check
    // of its own.
    kvo_log_set_all_thresholds(r.log.get(), KVO_LOGLEVEL_NONE);
    kvo_log(r.log.get(), KVO_LOGLEVEL_NONE, "none");
    EXPECT_TRUE(r.got.empty());
}

TEST(Log, StderrThresholdAndStamp)
{
    LogPtr log(kvo_log_new());
    // Lower numbers are more severe: error (2) passes a threshold of warning (3), and notice does
    // not.
    kvo_log_set_threshold(log.get(), KVO_LOGTYPE_STDERR, KVO_LOGLEVEL_WARNING);
    EXPECT_EQ(KVO_LOGLEVEL_WARNING, kvo_log_threshold(log.get(), KVO_LOGTYPE_STDERR));
    testing::internal::CaptureStderr();
    kvo_log(log.get(), KVO_LOGLEVEL_WARNING, "link %s", "down");
    kvo_log(log.get(), KVO_LOGLEVEL_NOTICE, "not shown");
    kvo_log(log.get(), KVO_LOGLEVEL_ERROR, "ends with newline\n");
    const std::string err = testing::internal::GetCapturedStderr();
    // The pattern has to match the whole output, so a shown notice or a doubled newline would
    // fail. The first message gets a newline added, the second already ends in one.
    const std::regex expected(
        "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} Warning link down\n"
        "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} Error ends with newline\n");
    EXPECT_TRUE(std::regex_match(err, expected)) << err;
}

TEST(Log, StreamWithoutStampAndGivenTime)
{
    LogPtr log(kvo_log_new());
    char *text = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&text, &size);
    ASSERT_NE(nullptr, fp);
    kvo_log_set_stream(log.get(), fp);
    EXPECT_EQ(fp, kvo_log_stream(log.get()));
    kvo_log_set_threshold(log.get(), KVO_LOGTYPE_STREAM, KVO_LOGLEVEL_DEBUG);
    kvo_log_set_timestamping(log.get(), KVO_LOGTYPE_STREAM, 0);
    kvo_log(log.get(), KVO_LOGLEVEL_DEBUG, "plain");
    kvo_log_set_timestamping(log.get(), KVO_LOGTYPE_STREAM, 1);
    // This is 365 days after the epoch, midnight UTC on 1 January 1971. Time zones west of UTC
    // still show 31 December, so the pattern accepts both days.
    const kvo_utime_t at{86400 * 365, 0};
    kvo_log_timestamp(log.get(), KVO_LOGLEVEL_INFO, &at, "then");
    kvo_log_str(log.get(), KVO_LOGLEVEL_INFO, ""); // empty texts are dropped
    // The text and size of a memory stream are valid only after a flush or close, so the stream is
    // closed before they are read. The buffer is then released with free.
    fclose(fp);
    const std::string got(text, size);
    free(text);
    EXPECT_TRUE(std::regex_match(
        got, std::regex("Debug plain\n(Dec 31|Jan  1) [0-9]{2}:[0-9]{2}:[0-9]{2} Info then\n")))
        << got;
}

TEST(Log, CustomSinkGetsStampOnlyWhenAsked)
{
    Recorder r;
    kvo_log_set_threshold(r.log.get(), KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_NOTICE);
    kvo_log(r.log.get(), KVO_LOGLEVEL_NOTICE, "%d items", 3);
    kvo_log_set_timestamping(r.log.get(), KVO_LOGTYPE_CUSTOM, 1);
    kvo_log(r.log.get(), KVO_LOGLEVEL_CRITICAL, "stamped");
    kvo_log(r.log.get(), KVO_LOGLEVEL_INFO, "above the threshold");
    ASSERT_EQ(2u, r.got.size());
    EXPECT_FALSE(r.got[0].has_stamp);
    EXPECT_EQ("3 items", r.got[0].text);
    EXPECT_EQ(KVO_LOGLEVEL_NOTICE, r.got[0].level);
    EXPECT_TRUE(r.got[1].has_stamp);
    EXPECT_TRUE(std::regex_match(r.got[1].stamp, kStamp)) << r.got[1].stamp;
}

TEST(Log, FormattingBufferCutsLongMessages)
{
    Recorder r;
    kvo_log_set_threshold(r.log.get(), KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_INFO);
    // Eight bytes include the terminating null, so 7 characters remain. The external buffer of 5
    // keeps 4 in the same way.
    ASSERT_EQ(KVO_SUCCESS, kvo_log_set_bufsize(r.log.get(), 8));
    kvo_log(r.log.get(), KVO_LOGLEVEL_INFO, "%s", "0123456789");
    char external[5];
    kvo_log_set_external_buf(r.log.get(), external, sizeof external);
    // The log's own buffer cannot be resized while an external one is in use.
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, kvo_log_set_bufsize(r.log.get(), 64));
    kvo_log(r.log.get(), KVO_LOGLEVEL_INFO, "abcdefgh");
    // A null buffer returns the log to its own. The 18 characters that follow arrive whole, so the
    // size of 8 set earlier no longer applies.
    kvo_log_set_external_buf(r.log.get(), nullptr, 0);
    kvo_log(r.log.get(), KVO_LOGLEVEL_INFO, "back to %s", "own buffer");
    ASSERT_EQ(3u, r.got.size());
    EXPECT_EQ("0123456", r.got[0].text);
    EXPECT_EQ("abcd", r.got[1].text);
    EXPECT_EQ("back to own buffer", r.got[2].text);
}

// Names match in any case and digits count from 0 to 7. Everything else gives 8, the undefined
// level: "12" is not read as 1, and a number too large for 32 bits does not wrap.
TEST(Log, LevelNames)
{
    struct {
        const char *text;
        kvo_loglevel_t level;
    } cases[] = {{"warning", 3}, {"WARNING", 3}, {"None", 0},        {"verbose", 7}, {"7", 7}, {"0", 0},
                 {"12", 8},      {"8", 8},       {"99999999999", 8}, {"loud", 8},    {"", 8},  {"Undef", 8}};
    for (const auto &c : cases)
        EXPECT_EQ(c.level, kvo_loglevel_from_string(c.text)) << c.text;
    EXPECT_EQ(8u, kvo_loglevel_from_string(nullptr));
    EXPECT_STREQ("Error", kvo_loglevel_to_string(2));
    EXPECT_STREQ("Undef", kvo_loglevel_to_string(8));
    EXPECT_STREQ("Undef", kvo_loglevel_to_string(0xffffffffu));
}

TEST(Log, UdpSplitsLongMessagesInto1458ByteDatagrams)
{
    LogPtr log(kvo_log_new());
    Listener l;
    ASSERT_EQ(KVO_SUCCESS, kvo_log_set_sockaddr(log.get(), &l.addr));
    EXPECT_TRUE(kvo_sockaddr_equal(&l.addr, kvo_log_sockaddr(log.get())));
    kvo_log_set_threshold(log.get(), KVO_LOGTYPE_SOCKET, KVO_LOGLEVEL_ERROR);
    std::string msg(4000, 'x');
    // The repeating alphabet makes lost or shifted bytes visible: the three pieces begin with a, z
    // and b.
    for (size_t i = 0; i < msg.size(); ++i)
        msg[i] = static_cast<char>('a' + i % 26);
    kvo_log_str(log.get(), KVO_LOGLEVEL_ERROR, msg.c_str());
    const std::string d1 = l.next(), d2 = l.next(), d3 = l.next();
    EXPECT_EQ(1458u, d1.size());
    EXPECT_EQ(1458u, d2.size());
    EXPECT_EQ(1087u, d3.size());
    // The 3-byte prefix uses up part of the first datagram only. The message splits into 1455 +
    // 1458 + 1087 = 4000 characters.
    EXPECT_EQ(" E " + msg.substr(0, 1455), d1);
    EXPECT_EQ(msg.substr(1455, 1458), d2);
    EXPECT_EQ(msg.substr(2913), d3);
    EXPECT_TRUE(l.empty());
}

TEST(Log, UdpStampAndBothEndpoints)
{
    LogPtr log(kvo_log_new());
    Listener a, b;
    ASSERT_EQ(KVO_SUCCESS, kvo_log_set_sockaddr_by_endpoint(log.get(), &a.addr, 0));
    ASSERT_EQ(KVO_SUCCESS, kvo_log_set_sockaddr_by_endpoint(log.get(), &b.addr, 1));
    // There are two endpoints, 0 and 1, and the next index is refused.
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_log_set_sockaddr_by_endpoint(log.get(), &b.addr, 2));
    kvo_log_set_threshold(log.get(), KVO_LOGTYPE_SOCKET, KVO_LOGLEVEL_VERBOSE);
    kvo_log_set_timestamping(log.get(), KVO_LOGTYPE_SOCKET, 1);
    kvo_log(log.get(), KVO_LOGLEVEL_NOTICE, "hello %d", 7);
    const std::regex stamped("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} N hello 7");
    std::string ga = a.next(), gb = b.next();
    EXPECT_TRUE(std::regex_match(ga, stamped)) << ga;
    EXPECT_TRUE(std::regex_match(gb, stamped)) << gb;

    // A cleared endpoint closes its socket; the other one keeps working.
    ASSERT_EQ(KVO_SUCCESS, kvo_log_set_sockaddr_by_endpoint(log.get(), nullptr, 0));
    kvo_log_set_timestamping(log.get(), KVO_LOGTYPE_SOCKET, 0);
    kvo_log(log.get(), KVO_LOGLEVEL_VERBOSE, "only b");
    EXPECT_EQ(" V only b", b.next());
    EXPECT_TRUE(a.empty());
}

TEST(Log, UdpFailureIsReportedToTheOtherSinksOnce)
{
    Recorder r;
    kvo_sockaddr_t bad;
    // Port 0 is no destination: every send fails.
    kvo_sockaddr_init_loopback(&bad, KVO_AF_INET, 0);
    ASSERT_EQ(KVO_SUCCESS, kvo_log_set_sockaddr(r.log.get(), &bad));
    // All thresholds go up first, then the console and system sinks are silenced, so that the
    // report shows up in the custom sink and not in the test's output.
    kvo_log_set_all_thresholds(r.log.get(), KVO_LOGLEVEL_NOTICE);
    kvo_log_set_threshold(r.log.get(), KVO_LOGTYPE_STDOUT, KVO_LOGLEVEL_NONE);
    kvo_log_set_threshold(r.log.get(), KVO_LOGTYPE_STDERR, KVO_LOGLEVEL_NONE);
    kvo_log_set_threshold(r.log.get(), KVO_LOGTYPE_SYSTEM, KVO_LOGLEVEL_NONE);
    // With its prefix this is 3003 bytes, enough for three datagrams, so a report for every failed
    // send would give more than the two records expected.
    kvo_log(r.log.get(), KVO_LOGLEVEL_ERROR, "%s", std::string(3000, 'y').c_str());
    ASSERT_EQ(2u, r.got.size());
    EXPECT_EQ(KVO_LOGLEVEL_NOTICE, r.got[0].level);
    // The descriptor number and the system's error text vary, so only the fixed parts around them
    // are compared.
    EXPECT_NE(std::string::npos, r.got[0].text.find("kvo_log: network logging to 127.0.0.1:0 (len=16) (fd "))
        << r.got[0].text;
    EXPECT_NE(std::string::npos, r.got[0].text.find(") failed: ")) << r.got[0].text;
    EXPECT_EQ(std::string(3000, 'y'), r.got[1].text); // the message itself is intact
}
