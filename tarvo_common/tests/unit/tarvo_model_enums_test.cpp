// Unit tests of the shared model's enumeration texts.
#include <gtest/gtest.h>

#include <string>

#include "tarvo_model_enums.h"
#include "tarvo_sockets.h"

namespace {

// Printing and parsing aren't exact inverses: "qtp" and "qt2" both parse to the same class, which
// prints as "qt2".
TEST(FlowClass, Texts)
{
    EXPECT_STREQ(tarvo_flow_class_to_string(TARVO_FLOW_CLASS__TARVO_IP), "qt2");
    EXPECT_STREQ(tarvo_flow_class_to_string(TARVO_FLOW_CLASS__AES67_IP), "rtp");
    EXPECT_STREQ(tarvo_flow_class_to_string(TARVO_FLOW_CLASS__TARVO_V3_IP), "qt3");
    // This class has a constant but no text, so it prints like the unknown value 999.
    EXPECT_STREQ(tarvo_flow_class_to_string(TARVO_FLOW_CLASS__TARVO_RTP_VIDEO_IP), "?");
    EXPECT_STREQ(tarvo_flow_class_to_string(999), "?");

    struct Case {
        const char *text;
        tarvo_flow_class_t c;
    } cases[] = {
        {"qtp", TARVO_FLOW_CLASS__TARVO_IP},    {"QT2", TARVO_FLOW_CLASS__TARVO_IP},
        {"qt3", TARVO_FLOW_CLASS__TARVO_V3_IP}, {"RTP", TARVO_FLOW_CLASS__AES67_IP},
        {"r", TARVO_FLOW_CLASS__UNDEF},         {"", TARVO_FLOW_CLASS__UNDEF},
        {"rt", TARVO_FLOW_CLASS__UNDEF},        {"rtpx", TARVO_FLOW_CLASS__UNDEF},
        {nullptr, TARVO_FLOW_CLASS__UNDEF},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tarvo_flow_class_from_string(c.text), c.c) << (c.text ? c.text : "(null)");
}

TEST(ModelEnums, StateAndResourceTexts)
{
    EXPECT_STREQ(tarvo_client_state_to_string(TARVO_CLIENT_STATE_NONE), "NONE");
    EXPECT_STREQ(tarvo_client_state_to_string(TARVO_CLIENT_STATE_DISCONNECTING), "DISCONNECTING");
    EXPECT_STREQ(tarvo_client_state_to_string(TARVO_CLIENT_STATE_ERROR), "ERROR");
    // The casts check both sides of the known states, so a value outside them has to give the
    // fallback text.
    EXPECT_STREQ(tarvo_client_state_to_string(static_cast<tarvo_client_state_t>(7)), "?");
    EXPECT_STREQ(tarvo_client_state_to_string(static_cast<tarvo_client_state_t>(-1)), "?");
    EXPECT_STREQ(tarvo_routing_resource_type_to_string(TARVO_ROUTING_RESOURCE_TYPE__CHANNEL), "Channel");
    EXPECT_STREQ(tarvo_routing_resource_type_to_string(TARVO_ROUTING_RESOURCE_TYPE__FLOW), "Flow");
    EXPECT_STREQ(tarvo_routing_resource_type_to_string(TARVO_ROUTING_RESOURCE_TYPE__UNDEF), "???");
}

// Listing covers the descriptors below n in the chosen set, in rising order. The text form shows
// the read set.
TEST(Sockets, ListAndText)
{
    tarvo_sockets_t s;
    s.n = 8;
    FD_ZERO(&s.read_fds);
    FD_ZERO(&s.write_fds);
    FD_ZERO(&s.except_fds);
    FD_SET(3, &s.read_fds);
    FD_SET(7, &s.read_fds);
    FD_SET(9, &s.read_fds); // at or above n: not listed
    FD_SET(5, &s.write_fds);

    unsigned int len = 0;
    // Without an array the call only counts, which lets a caller size the array first.
    tarvo_sockets_list_sockets(&s, TARVO_SOCKETS_TYPE_READ, &len, nullptr);
    EXPECT_EQ(len, 2u);
    int fds[4] = {-1, -1, -1, -1};
    // len goes in as the capacity and comes out as the number found: with room for 1 only fds[0]
    // is written, yet len becomes 2.
    len = 1;
    tarvo_sockets_list_sockets(&s, TARVO_SOCKETS_TYPE_READ, &len, fds);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(fds[0], 3);
    EXPECT_EQ(fds[1], -1);
    // Set again before each call because the previous one replaced the capacity with its count.
    len = 4;
    tarvo_sockets_list_sockets(&s, TARVO_SOCKETS_TYPE_WRITE, &len, fds);
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(fds[0], 5);
    len = 4;
    // COUNT is not a real set, so nothing is found.
    tarvo_sockets_list_sockets(&s, TARVO_SOCKETS_TYPE_COUNT, &len, fds);
    EXPECT_EQ(len, 0u);
    // Passes if a null length is tolerated; there is no result to check.
    tarvo_sockets_list_sockets(&s, TARVO_SOCKETS_TYPE_READ, nullptr, fds);

    char buf[32];
    EXPECT_STREQ(tarvo_sockets_to_string(&s, buf, sizeof buf), "[ 3 7]");
    // Four bytes hold "[ 3" and the terminator, so the closing bracket is lost too.
    EXPECT_STREQ(tarvo_sockets_to_string(&s, buf, 4), "[ 3");
    // Raising n also brings descriptor 9 into the text, which n = 8 had hidden.
    s.n = 1 << 30; // never reads past the set
    EXPECT_STREQ(tarvo_sockets_to_string(&s, buf, sizeof buf), "[ 3 7 9]");
}

} // namespace
