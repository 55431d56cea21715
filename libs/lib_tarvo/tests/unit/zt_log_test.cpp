// The process-wide text log: gate, outputs, socket segments and the redirect into a kvo_log.
#include "zt_log.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// Every test starts from and returns to the initial settings.
class ZtLog : public testing::Test {
protected:
    // The log's settings are process-wide, so they would leak from one test into the next. The
    // redirect goes first, because changing the output bits under a redirect leaves the gate as it
    // was. Clearing the temporary buffer and the stream also drops pointers to objects that
    // belonged to a test.
    static void reset()
    {
        zt_log_set_redirect_log(nullptr);
        zt_log_set_tempbuf(0, nullptr);
        zt_log_set_stream(nullptr);
        zt_log_set_socket_interface(nullptr);
        zt_log_set_socket_addr(nullptr);
        zt_log_set_stream_threshold(ZT_LOG_WARN);
        zt_log_set_socket_threshold(ZT_LOG_INFO);
        zt_logto(ZT_LOGTO_STDERR);
    }
    void SetUp() override { reset(); }
    // Runs even when a fatal assertion has left the test body early.
    void TearDown() override { reset(); }
};

// A UDP socket on the loopback address that receives what the log sends; addr is the address to
// hand to the log.
struct Listener {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    kvo_sockaddr_t addr{};
    Listener()
    {
        // The port stays 0, so the system picks a free one and getsockname below has to find out
        // which. Parallel runs therefore don't collide.
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
        socklen_t len = sizeof sin;
        getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        kvo_sockaddr_init_loopback(&addr, KVO_AF_INET, ntohs(sin.sin_port));
    }
    ~Listener() { close(fd); }
    // Returns one datagram per call, so segment borders stay visible. The buffer must be larger
    // than the longest segment expected, since recv cuts off the rest of a datagram.
    std::string next()
    {
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
    }
    // Does not wait. If a datagram is there, this call consumes it.
    bool empty()
    {
        char c;
        return recv(fd, &c, 1, MSG_DONTWAIT) < 0;
    }
};

struct Seen {
    kvo_loglevel_t level;
    std::string text;
};

// Custom output function for a kvo_log. The log's custom context must point to a vector of Seen
// that outlives the logging.
void record(kvo_log_t *log, const char *, kvo_loglevel_t level, const char *text, size_t len)
{
    static_cast<std::vector<Seen> *>(kvo_log_get_custom_context(log))
        ->push_back({level, std::string(text, len)});
}

} // namespace

// With the gate at WARN the notice is dropped. The text that already ends in a newline must not
// get a second one, and the day of the month may be padded with a space.
TEST_F(ZtLog, InitialSettingsWriteWarningsAndAboveStampedToStderr)
{
    EXPECT_EQ(ZT_LOGTO_STDERR, zt_logto_get());
    EXPECT_EQ(ZT_LOG_WARN, zt_log_threshold());
    EXPECT_EQ(ZT_LOG_WARN, zt_log_get_stream_threshold());
    testing::internal::CaptureStderr();
    zt_log(ZT_LOG_NOTICE, "quiet %d", 1);
    zt_log(ZT_LOG_ERR, "no reply from %s", "peer");
    zt_log_str(ZT_LOG_WARN, "ends with newline\n");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::regex expected(
        "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} Error: no reply from peer\n"
        "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} Warning: ends with newline\n");
    EXPECT_TRUE(std::regex_match(err, expected)) << err;
}

// The gate is the lower threshold of the outputs switched on: stream ERR with socket INFO gives
// INFO, and the threshold of an output that is off has no say. Syslog opens the gate down to
// ZT_LOG_NONE whatever the thresholds are, and with no output it rises to ZT_LOG_UNDEF.
TEST_F(ZtLog, ThresholdFollowsOutputs)
{
    struct {
        unsigned bits;
        zt_loglevel_t stream, socket, gate;
    } cases[] = {
        {ZT_LOGTO_NONE, ZT_LOG_DEBUG, ZT_LOG_DEBUG, ZT_LOG_UNDEF},
        {ZT_LOGTO_SYSLOG, ZT_LOG_FATAL, ZT_LOG_FATAL, ZT_LOG_NONE},
        {ZT_LOGTO_STDOUT, ZT_LOG_NOTICE, ZT_LOG_DEBUG, ZT_LOG_NOTICE},
        {ZT_LOGTO_STREAM | ZT_LOGTO_SOCKET, ZT_LOG_ERR, ZT_LOG_INFO, ZT_LOG_INFO},
        {ZT_LOGTO_STDERR | ZT_LOGTO_SOCKET, ZT_LOG_INFO, ZT_LOG_ERR, ZT_LOG_INFO},
        {ZT_LOGTO_SOCKET, ZT_LOG_DEBUG, ZT_LOG_CRIT, ZT_LOG_CRIT},
        {ZT_LOGTO_STDERR, ZT_LOG_UNDEF, ZT_LOG_DEBUG, ZT_LOG_UNDEF},
    };
    for (const auto &c : cases) {
        zt_log_set_stream_threshold(c.stream);
        zt_log_set_socket_threshold(c.socket);
        zt_logto(c.bits);
        EXPECT_EQ(c.gate, zt_log_threshold()) << "bits " << c.bits;
    }
}

// A stream that was set wins if its bit is on. Without one the choice falls to stderr, which comes
// before stdout. Syslog alone has no active stream, even though one is set.
TEST_F(ZtLog, ActiveStream)
{
    FILE *fp = tmpfile();
    struct {
        unsigned bits;
        FILE *stream;
        FILE *active;
    } cases[] = {
        {ZT_LOGTO_STREAM | ZT_LOGTO_STDERR, nullptr, stderr},
        {ZT_LOGTO_STREAM | ZT_LOGTO_STDERR, fp, fp},
        {ZT_LOGTO_STDOUT | ZT_LOGTO_STDERR, fp, stderr},
        {ZT_LOGTO_STDOUT, nullptr, stdout},
        {ZT_LOGTO_SYSLOG, fp, nullptr},
    };
    for (const auto &c : cases) {
        zt_log_set_stream(c.stream);
        zt_logto(c.bits);
        EXPECT_EQ(c.active, zt_log_get_stream_active()) << "bits " << c.bits;
    }
    fclose(fp);
}

TEST_F(ZtLog, StreamAndTempbufCut)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&text, &size);
    zt_log_set_stream(fp);
    EXPECT_EQ(fp, zt_log_get_stream());
    zt_logto(ZT_LOGTO_STREAM);
    zt_log_set_stream_threshold(ZT_LOG_DEBUG);
    char tmp[6];
    // Six bytes hold five characters and the terminator, so "0123456789" comes out as "01234" and
    // the buffer text as "segme". Only the message is cut; the time stamp and level name stay
    // whole.
    zt_log_set_tempbuf(sizeof tmp, tmp);
    zt_log(ZT_LOG_DEBUG, "%s", "0123456789");
    zt_log(ZT_LOG_NONE, "below the stream threshold");
    zt_stringbuf_t *sb = nullptr;
    // A single append of 14 bytes exceeds the default of 4 and gets one segment of exactly 14
    // bytes. It is full, so the text has no spare byte for a terminator when it is logged.
    ASSERT_EQ(KVO_SUCCESS, zt_stringbuf_new(&sb, 4));
    zt_stringbuf_append_str(sb, "segmented text");
    zt_log_strbuf(ZT_LOG_FATAL, sb);
    zt_log_set_tempbuf(0, nullptr);
    // Without the temporary buffer the same text is logged whole. The null buffer after it must
    // add no line, as the expected output has just three.
    zt_log_strbuf(ZT_LOG_FATAL, sb);
    zt_log_strbuf(ZT_LOG_FATAL, nullptr);
    zt_stringbuf_free(sb);
    // Closing flushes the memory stream, after which text and size are final. The memory then
    // belongs to the test and is freed below.
    fclose(fp);
    std::string got(text, size);
    free(text);
    const std::string s = "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} ";
    EXPECT_TRUE(std::regex_match(got, std::regex(s + "Debug: 01234\n" + s + "Fatal error: segme\n" + s +
                                                 "Fatal error: segmented text\n")))
        << got;
}

// A fully buffered stream holds nothing back: every line, whatever its level, is written out by
// the call that logs it, so a reader of the stream (or a crash right after) sees it at once.
TEST_F(ZtLog, EveryStreamLineIsWrittenOutAtOnce)
{
    std::string sink;
    cookie_io_functions_t io{};
    // stdio calls this only when it writes its buffer out, so text found in sink proves that a
    // flush has happened.
    io.write = [](void *cookie, const char *buf, size_t n) -> ssize_t {
        static_cast<std::string *>(cookie)->append(buf, n);
        return static_cast<ssize_t>(n);
    };
    // 64 KiB is far more than the lines logged here, so a full buffer can't be what triggers a
    // write.
    std::vector<char> buffer(1 << 16);
    // Closed before the sink and the buffer go, whichever way the test ends.
    const std::unique_ptr<FILE, int (*)(FILE *)> fp(fopencookie(&sink, "w", io), fclose);
    ASSERT_NE(nullptr, fp);
    ASSERT_EQ(0, setvbuf(fp.get(), buffer.data(), _IOFBF, buffer.size()));
    zt_log_set_stream(fp.get());
    zt_logto(ZT_LOGTO_STREAM);
    zt_log_set_stream_threshold(ZT_LOG_DEBUG);
    const struct {
        zt_loglevel_t level;
        const char *line;
    } cases[] = {
        {ZT_LOG_DEBUG, "Debug: refused offset 1\n"},
        {ZT_LOG_INFO, "Info: refused offset 2\n"},
        {ZT_LOG_NOTICE, "Notice: refused offset 3\n"},
        {ZT_LOG_WARN, "Warning: refused offset 4\n"},
        {ZT_LOG_ERR, "Error: refused offset 5\n"},
        {ZT_LOG_CRIT, "Critical error: refused offset 6\n"},
        {ZT_LOG_FATAL, "Fatal error: refused offset 7\n"},
    };
    int n = 0;
    for (const auto &c : cases) {
        zt_log(c.level, "refused offset %d", ++n);
        const size_t len = std::strlen(c.line);
        // Keeps the subtraction below from wrapping around. Only the end of the sink is compared,
        // because the line starts with a time stamp that varies.
        ASSERT_GE(sink.size(), len) << c.line;
        EXPECT_EQ(sink.substr(sink.size() - len), c.line);
    }
    // fp is closed when the body returns, which is before TearDown runs, so the log has to let go
    // of it here.
    zt_log_set_stream(nullptr);
}

TEST_F(ZtLog, RedirectGoesOnlyToTheKvoLog)
{
    kvo_log_t *log = kvo_log_new();
    std::vector<Seen> seen;
    kvo_log_set_custom_fn(log, record);
    kvo_log_set_custom_context(log, &seen);
    // Opens the kvo_log for its detailed levels; with a narrower threshold some of the messages
    // would not reach record.
    kvo_log_set_threshold(log, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_VERBOSE);
    zt_log_set_redirect_log(log);
    EXPECT_EQ(log, zt_log_get_redirect_log());

    testing::internal::CaptureStderr();
    // The position in this list equals the numeric level, which the text comparison below relies
    // on.
    const zt_loglevel_t levels[] = {
        ZT_LOG_NONE, ZT_LOG_DEBUG, ZT_LOG_INFO,  ZT_LOG_NOTICE, ZT_LOG_WARN,
        ZT_LOG_ERR,  ZT_LOG_CRIT,  ZT_LOG_FATAL, ZT_LOG_UNDEF,  static_cast<zt_loglevel_t>(9)};
    for (zt_loglevel_t l : levels)
        zt_log(l, "level %d", static_cast<int>(l));
    zt_stringbuf_t *sb = nullptr;
    ASSERT_EQ(KVO_SUCCESS, zt_stringbuf_new(&sb, 0));
    zt_stringbuf_append_str(sb, "from a buffer");
    zt_log_strbuf(ZT_LOG_DEBUG, sb);
    zt_stringbuf_free(sb);
    // The outputs are still set to stderr, so an empty capture shows that the redirect replaces
    // them instead of adding to them.
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    // Level 9 maps to "None", which a kvo_log never writes.
    const kvo_loglevel_t mapped[] = {7, 6, 5, 4, 3, 2, 1, 1, 1};
    ASSERT_EQ(10u, seen.size());
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(mapped[i], seen[i].level) << i;
        EXPECT_EQ("level " + std::to_string(i), seen[i].text);
    }
    EXPECT_EQ(6u, seen[9].level);
    EXPECT_EQ("from a buffer", seen[9].text);
    // The log must drop its pointer before the kvo_log is deleted.
    zt_log_set_redirect_log(nullptr);
    kvo_log_delete(log);
}

// Without a redirect, syslog would lower the gate to ZT_LOG_NONE. Under one the bits are stored,
// but the gate stays at the ZT_LOG_WARN that reset left.
TEST_F(ZtLog, OutputBitsUnderARedirectLeaveTheGate)
{
    kvo_log_t *log = kvo_log_new();
    zt_log_set_redirect_log(log);
    ASSERT_EQ(KVO_SUCCESS, zt_logto(ZT_LOGTO_SYSLOG));
    EXPECT_EQ(ZT_LOGTO_SYSLOG, zt_logto_get());
    EXPECT_EQ(ZT_LOG_WARN, zt_log_threshold());
    zt_log_set_redirect_log(nullptr);
    kvo_log_delete(log);
}

TEST_F(ZtLog, SocketMessageGoesOutIn1458ByteSegmentsWithItsNul)
{
    Listener l;
    zt_log_set_socket_addr(&l.addr);
    ASSERT_EQ(KVO_SUCCESS, zt_logto(ZT_LOGTO_SOCKET));
    EXPECT_EQ(ZT_LOG_INFO, zt_log_threshold());
    // The level letter and a space come before the 3000 characters and a NUL after them, 3003
    // bytes in all, which are sent as 1458 + 1458 + 87.
    const std::string msg(3000, 'm');
    zt_log_str(ZT_LOG_ERR, msg.c_str());
    const std::string d1 = l.next(), d2 = l.next(), d3 = l.next();
    EXPECT_EQ(1458u, d1.size());
    EXPECT_EQ(1458u, d2.size());
    EXPECT_EQ(87u, d3.size());
    EXPECT_EQ("E " + msg + std::string(1, '\0'), d1 + d2 + d3);
    // Nothing may be sent for this one. The next datagram read being the short message proves it.
    zt_log(ZT_LOG_DEBUG, "below the socket threshold");
    zt_log(ZT_LOG_INFO, "%s", "short");
    EXPECT_EQ(std::string("I short") + '\0', l.next());
    EXPECT_TRUE(l.empty());
}

// The failure notice must go to the other outputs and not back to the socket. The stream threshold
// of NOTICE lets that notice through and holds back the INFO message itself, which passes the gate
// only because of the socket threshold.
TEST_F(ZtLog, SocketFailureIsReportedElsewhereOnly)
{
    kvo_sockaddr_t nowhere;
    kvo_sockaddr_init_loopback(&nowhere, KVO_AF_INET, 0); // port 0: every send fails
    zt_log_set_socket_addr(&nowhere);
    zt_logto(ZT_LOGTO_SOCKET | ZT_LOGTO_STDERR);
    zt_log_set_stream_threshold(ZT_LOG_NOTICE);
    testing::internal::CaptureStderr();
    zt_log(ZT_LOG_INFO, "to the socket only");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Notice: log_socket: network logging failed: ")) << err;
    EXPECT_EQ(std::string::npos, err.find("to the socket only")) << err;
}

TEST_F(ZtLog, SendtoSegmentsReportsBytesSentBeforeAFailure)
{
    Listener l;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::string data(10, 'd');
    // len goes in as the number of bytes to send and comes back as the number sent, so it must be
    // set again before the next call. Ten bytes in segments of 4 arrive as 4, 4 and 2.
    size_t len = data.size();
    ASSERT_EQ(KVO_SUCCESS, zt_sendto_segments(s, data.data(), &len, &l.addr, 4));
    EXPECT_EQ(10u, len);
    EXPECT_EQ("dddd", l.next());
    EXPECT_EQ("dddd", l.next());
    EXPECT_EQ("dd", l.next());

    kvo_sockaddr_t nowhere;
    kvo_sockaddr_init_loopback(&nowhere, KVO_AF_INET, 0);
    len = data.size();
    EXPECT_NE(KVO_SUCCESS, zt_sendto_segments(s, data.data(), &len, &nowhere, 4));
    // The very first segment fails, so no bytes are reported as sent.
    EXPECT_EQ(0u, len);
    // A segment size of 0 could never make progress and is refused as a bad parameter.
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zt_sendto_segments(s, data.data(), &len, &l.addr, 0));
    close(s);
}

// A value outside the enumeration shares the text of ZT_LOG_UNDEF, so the result is usable as a
// string for any level.
TEST_F(ZtLog, LevelTexts)
{
    EXPECT_STREQ("No error", zt_loglevel_to_str(ZT_LOG_NONE));
    EXPECT_STREQ("Critical error", zt_loglevel_to_str(ZT_LOG_CRITICAL));
    EXPECT_STREQ("Undefined error", zt_loglevel_to_str(ZT_LOG_UNDEF));
    EXPECT_STREQ("Undefined error", zt_loglevel_to_str(static_cast<zt_loglevel_t>(42)));
}
