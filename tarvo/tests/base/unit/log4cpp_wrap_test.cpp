// The log wrapper: message cutting, the optional prefix, configuration failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <log4cpp/Category.hh>
#include <log4cpp/StringQueueAppender.hh>

#include "log4cpp_wrap.h"

namespace {

// Captures what reaches the category "subcategory".
struct Logged : ::testing::Test {
    // addAppender takes a pointer and hands ownership to the category, so removeAllAppenders in
    // TearDown deletes this object. The pointer must not be used after that.
    log4cpp::StringQueueAppender *appender = new log4cpp::StringQueueAppender("test");
    void SetUp() override
    {
        log4cpp::Category &c = log4cpp::Category::getInstance("subcategory");
        c.removeAllAppenders();
        // The category has to let DEBUG through, or the debug message in the prefix test would be
        // dropped before it reached the appender.
        c.setPriority(log4cpp::Priority::DEBUG);
        c.addAppender(appender);
    }
    void TearDown() override { log4cpp::Category::getInstance("subcategory").removeAllAppenders(); }
    // Pops the oldest queued message, so it is the latest one only if each log call is followed by
    // one call of this.
    std::string last()
    {
        if (appender->queueSize() == 0) {
            return "<nothing>";
        }
        std::string s = appender->popMessage();
        // The appender's layout is "priority category : message"; keep the message.
        const size_t colon = s.find(" : ");
        // Cuts at the first " : " and skips its three characters, so a later " : " inside the
        // message survives.
        return colon == std::string::npos ? s : s.substr(colon + 3);
    }
};

TEST_F(Logged, MessagesLongerThanTheBufferEndWithTheMarker)
{
    // At 2048 characters just the final one is lost, and no marker is added.
    const std::string exact(2048, 'x');
    _log4cpp_logger(LOG4CPP_PRIO_INFO, 0, nullptr, nullptr, 0, "%s", exact.c_str());
    std::string got = last();
    EXPECT_EQ(got.size(), 2047u + 1) << "2047 characters and the layout's newline";
    EXPECT_EQ(got.substr(0, 2047), exact.substr(0, 2047));

    const std::string longer(2049, 'y');
    _log4cpp_logger(LOG4CPP_PRIO_INFO, 0, nullptr, nullptr, 0, "%s", longer.c_str());
    got = last();
    // Stops the test on a short message, because substr throws when its start lies past the end.
    ASSERT_GE(got.size(), 2047u);
    // One character more brings the marker: 2044 characters are kept, and "..\n" fills positions
    // 2044 to 2046, again 2047 in total.
    EXPECT_EQ(got.substr(2044, 3), "..\n");
    EXPECT_EQ(got.substr(0, 2044), longer.substr(0, 2044));
}

TEST_F(Logged, PrefixOnlyWithFileAndFunctionAndLongNamesShortened)
{
    _log4cpp_logger(LOG4CPP_PRIO_WARN, 0, "main.cpp", "start", 42, "hello %d", 1);
    // File and function are padded to 15 columns and the line number to four digits.
    EXPECT_EQ(last(), "[main.cpp        start           0042] hello 1\n");
    _log4cpp_logger(LOG4CPP_PRIO_WARN, 0, "a_very_long_file_name.cpp", "f", 7, "x");
    // A long file name keeps 13 characters and gets "..", which makes the same 15 columns.
    EXPECT_EQ(last(), "[a_very_long_f.. f               0007] x\n");
    // A null function drops the whole prefix, even though file and line are given.
    _log4cpp_logger(LOG4CPP_PRIO_WARN, 0, "main.cpp", nullptr, 42, "bare");
    EXPECT_EQ(last(), "bare\n");
    _log4cpp_logger(LOG4CPP_PRIO_DEBUG, 0, nullptr, nullptr, 0, "dbg");
    // Debug text is wrapped in terminal colour codes; the newline after the reset code comes from
    // the layout.
    EXPECT_EQ(last(), "\33[1;35mdbg\33[m\n");
}

TEST(LogConfig, MissingOrBrokenFileIsOneLineAndAFailure)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(_log4cpp_init("/nonexistent/tarvo.properties"), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("/nonexistent/tarvo.properties"), std::string::npos);
    // The first newline is also the last character, so the message is exactly one line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;

    char path[] = "/tmp/tarvo_props_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before _log4cpp_init reads it.
    std::ofstream(path)
        << "log4cpp.rootCategory=INFO, a\nlog4cpp.appender.a=org.apache.log4cpp.NoSuchAppender\n";
    ::testing::internal::CaptureStderr();
    // This file can be opened, so the failure comes from its unknown appender class and not from a
    // missing path.
    EXPECT_EQ(_log4cpp_init(path), -1);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    std::remove(path);
}

TEST(LogConfig, TheDaemonsPropertiesFileConfigures)
{
    EXPECT_EQ(_log4cpp_init(TARVO_PROPERTIES), 0);
}

} // namespace
