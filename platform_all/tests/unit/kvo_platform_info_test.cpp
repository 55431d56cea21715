// Unit tests of the platform start-up hooks and system identity.
#include "kvo_platform_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/utsname.h>

namespace {

// Checks the answers of the system identity queries against known or uname-supplied text, and that
// start-up and shutdown both report success. Vendor and version are also asked for with too little
// room, where they leave a cut, terminated text and still return an error.
TEST(KvoPlatformInfo, VendorNeedsRoomForItsTerminator)
{
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    // The name has five characters, so 5 bytes hold "Linu" plus the terminator and 6 is the
    // smallest size that succeeds.
    EXPECT_EQ(kvo_os_get_vendor(buf, 5), KVO_ERR_INVALIDPARAMETER);
    EXPECT_STREQ(buf, "Linu");
    EXPECT_EQ(kvo_os_get_vendor(buf, 6), KVO_SUCCESS);
    EXPECT_STREQ(buf, "Linux");
    // The marker shows that size 0 writes nothing, not even a terminator.
    buf[0] = 'x';
    EXPECT_EQ(kvo_os_get_vendor(buf, 0), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(kvo_os_get_vendor(nullptr, 6), KVO_ERR_INVALIDPARAMETER);
}

TEST(KvoPlatformInfo, NameAndVersionComeFromUname)
{
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    char buf[sizeof u.release];
    ASSERT_EQ(kvo_os_get_name(buf, sizeof buf), KVO_SUCCESS);
    EXPECT_STREQ(buf, u.sysname);
    ASSERT_EQ(kvo_os_get_version(buf, sizeof buf), KVO_SUCCESS);
    EXPECT_STREQ(buf, u.release);
    EXPECT_EQ(kvo_os_get_version(buf, 2), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(std::strlen(buf), 1u);
    EXPECT_EQ(kvo_os_get_name(nullptr, 8), KVO_ERR_INVALIDPARAMETER);
}

TEST(KvoPlatformInfo, StartupAndShutdown)
{
    EXPECT_EQ(kvo_platform_startup(), KVO_SUCCESS);
    EXPECT_EQ(kvo_platform_shutdown(), KVO_SUCCESS);
}

} // namespace
