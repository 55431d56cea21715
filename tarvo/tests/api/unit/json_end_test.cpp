// Where the test clients split the command server's replies: the end of the first whole JSON value.
#include <gtest/gtest.h>

#include <string>

#include "json_end.h"

namespace {

TEST(JsonEnd, FirstWholeValueOrNothingYet)
{
    struct Case {
        std::string text;
        size_t end;
    };
    const Case cases[] = {
        {R"({"ack": {"cmd": "help", "status": "success"}})", 45},
        {R"({"a": 1}{"b": 2})", 8},
        {R"([1, [2, {"c": []}]] tail)", 19},
        {R"({"text": "} ] { ["})", 19},
        {R"({"text": "say \"}\" "})", 22},
        {R"({"path": "C:\\"}{})", 16},
        {R"({"a": {"b": 1})", 0},
        {R"({"text": "open)", 0},
        {"", 0},
        {"no value", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tarvod_test::json_end(c.text), c.end) << c.text;
    }
}

} // namespace
