// The shared tx-flow reader: the reading ends at the first value that cannot be read, with its text.
#include <gtest/gtest.h>

#include <string>

#include "zapi_utils_txflow.h"

namespace {

TEST(TxflowReader, EndsAtTheFirstValueNotRead)
{
    zapi_utils_txflow_t v;
    v.id = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zapi_utils_read_txflow(nullptr, &v), ZAPI_UTILS_TXFLOW_ID);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Error getting flow id: ", 0), 0u) << printed;
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "one line: nothing after the id is read";
    EXPECT_EQ(v.id, 0) << "the values start cleared";
    EXPECT_EQ(v.name, nullptr);
}

} // namespace
