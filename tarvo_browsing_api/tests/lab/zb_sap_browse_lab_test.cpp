// SAP session browsing against a real announcer: a Python sender in peer1 of a lab, the browser
// in the board on eth0, driven in select mode with a controllable clock.
#include <net/if.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlab/testlab.h"
#include "tree_recorder.h"
#include "zb_sap_browse.h"

namespace {

using Events = std::vector<std::string>;

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string announcer(int link, const std::string &actions)
{
    return "/usr/bin/python3 " + quote(SAP_ANNOUNCER) + " " + testlab::peer_addr(1, link) + " " + actions;
}

struct Board {
    TreeRecorder r{1};
    zb_sap_browse_t *sap = nullptr;
    kvo_utime_t now{5000, 0};
    unsigned process_calls = 0;

    Board()
    {
        EXPECT_EQ(KVO_SUCCESS, zb_sap_browse_new(nullptr, r.tree, &sap));
        zb_sap_browse_set_clock(
            sap, [](void *ctx, kvo_utime_t *t) { *t = static_cast<Board *>(ctx)->now; }, this);
        EXPECT_EQ(KVO_SUCCESS, zb_sap_browse_open(sap, if_nametoindex("eth0"), "239.255.255.255"));
    }
    ~Board() { zb_sap_browse_delete(sap, false); }

    // True once a datagram waits, false when none came within ms.
    bool readable(long ms)
    {
        kvo_utime_t wait{ms / 1000, (ms % 1000) * 1000};
        return kvo_socket_wait_for_read(zb_sap_browse_get_socket(sap), &wait) == KVO_SUCCESS;
    }

    // Handles datagrams until none came for quiet_ms.
    void pump(long quiet_ms = 400)
    {
        while (readable(quiet_ms)) {
            ++process_calls;
            EXPECT_EQ(KVO_SUCCESS, zb_sap_browse_process(sap, nullptr));
        }
    }
};

TEST(SapLab, AnnounceRepeatModifyDeleteExpire)
{
    testlab::Options o;
    TESTLAB_RUN_IN_BOARD(o);
    Board b;
    ASSERT_NE(KVO_SOCKET_INVALID, zb_sap_browse_get_socket(b.sap));

    struct Step {
        const char *actions;
        Events events;
    };
    const Step steps[] = {
        {"announce,0x0101,100,1,Stage-Box", {"sdp 101 ADDED"}},
        {"announce,0x0101,100,1,Stage-Box", {}},
        {"announce,0x0202,100,2,Renamed", {"sdp 202 MODIFIED"}},
        {"delete,0x0202,100,2", {"sdp 202 REMOVED"}},
        {"delete,0x0404,400,1", {}},
        // A deletion sent under another hash names the session by its id and origin.
        {"announce,0x0606,600,1,Aux", {"sdp 606 ADDED"}},
        {"delete,0x0707,600,1", {"sdp 606 REMOVED"}},
        {"announce,0x0303,300,1,Talkback", {"sdp 303 ADDED"}},
        // Longer than a receive holds: dropped, not taken as its first bytes.
        {"oversize,0x0505,500,1,Too-Long", {}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.actions);
        ASSERT_EQ(0, testlab::on_node("peer1", announcer(1, s.actions)));
        b.pump();
        EXPECT_EQ(s.events, b.r.take());
    }
    const tarvo_sdp_descriptor_t *d = zb_browse_network_sdp_descriptor_at_index(b.r.tree, 0);
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("Talkback", d->session_name);
    EXPECT_EQ(8, d->media[0].num_chans);

    // An hour of silence later the session goes, at the next pass.
    b.now.tv_sec += 3599;
    ASSERT_EQ(KVO_SUCCESS, zb_sap_browse_process(b.sap, nullptr)); // nothing waiting: no block
    EXPECT_TRUE(b.r.take().empty());
    b.now.tv_sec += 2;
    kvo_utime_t next{};
    ASSERT_EQ(KVO_SUCCESS, zb_sap_browse_process(b.sap, &next));
    EXPECT_EQ((Events{"sdp 303 REMOVED"}), b.r.take());
    EXPECT_EQ(b.now.tv_sec + 3600, next.tv_sec);
}

TEST(SapLab, FloodStaysCapped)
{
    testlab::Options o;
    TESTLAB_RUN_IN_BOARD(o);
    Board b;
    // The sender starts in its own time, and under load the socket drops some of a paced flood
    // before it is read: the same sessions are sent again until the cap is reached.
    for (int round = 0;
         round < 4 && zb_sap_browse_get_num_sessions(b.sap) < ZB_SAP_BROWSE_DEFAULT_MAX_SESSIONS; ++round) {
        ASSERT_EQ(0, testlab::spawn_on_node("peer1", announcer(1, "flood,5000")));
        ASSERT_TRUE(b.readable(30000)) << "the flood did not start, round " << round;
        b.pump(1500);
    }
    EXPECT_EQ(ZB_SAP_BROWSE_DEFAULT_MAX_SESSIONS, zb_sap_browse_get_num_sessions(b.sap));
    EXPECT_EQ(ZB_SAP_BROWSE_DEFAULT_MAX_SESSIONS, zb_browse_network_get_num_sdp_descriptors(b.r.tree));
    EXPECT_GT(b.process_calls, ZB_SAP_BROWSE_DEFAULT_MAX_SESSIONS); // one datagram per call
    EXPECT_EQ(KVO_SUCCESS, zb_sap_browse_process(b.sap, nullptr));  // drained: returns at once
}

TEST(SapLab, OtherInterfacesAreNotTaken)
{
    testlab::Options o;
    o.eth1_addresses = true;
    TESTLAB_RUN_IN_BOARD(o);
    Board b;
    // The board also listens on eth1 for the same group with another socket, so the group's
    // packets do reach the host there.
    kvo_socket_t other = KVO_SOCKET_INVALID;
    ASSERT_EQ(KVO_SUCCESS, kvo_socket_init_datagram(&other, KVO_AF_INET));
    kvo_interface_t eth1{};
    ASSERT_EQ(KVO_SUCCESS, kvo_interface_get_by_name(&eth1, "eth1"));
    uint32_t group = 0;
    ASSERT_EQ(KVO_SUCCESS, kvo_inet_aton("239.255.255.255", &group));
    ASSERT_EQ(KVO_SUCCESS, kvo_socket_add_membership(other, group, &eth1));

    ASSERT_EQ(0, testlab::on_node("peer1", announcer(2, "announce,0x0101,100,1,Wrong-Net")));
    b.pump();
    EXPECT_TRUE(b.r.take().empty());
    ASSERT_EQ(0, testlab::on_node("peer1", announcer(1, "announce,0x0202,200,1,Right-Net")));
    b.pump();
    EXPECT_EQ((Events{"sdp 202 ADDED"}), b.r.take());
    kvo_socket_close(&other);
}

} // namespace

namespace {

TEST(SapLab, DrivenByTheEventLoop)
{
    testlab::Options o;
    TESTLAB_RUN_IN_BOARD(o);
    kvo_env_t *env = nullptr;
    ASSERT_EQ(KVO_SUCCESS, kvo_env_new(KVO_ENV_ADOPT_ALL, &env));
    {
        TreeRecorder r(1);
        zb_sap_browse_t *sap = nullptr;
        ASSERT_EQ(KVO_SUCCESS, zb_sap_browse_new(env, r.tree, &sap));
        ASSERT_EQ(KVO_SUCCESS, zb_sap_browse_open(sap, if_nametoindex("eth0"), "239.255.255.255"));
        ASSERT_EQ(0, testlab::spawn_on_node("peer1", announcer(1, "announce,0x0101,100,1,Looped")));
        for (int i = 0; i < 100 && r.events.empty(); ++i) {
            const kvo_utime_t step{0, 100000};
            ASSERT_EQ(KVO_SUCCESS, kvo_event_loop_process(env->events, &step, nullptr));
        }
        EXPECT_EQ((Events{"sdp 101 ADDED"}), r.take());
        zb_sap_browse_delete(sap, true);
        EXPECT_EQ((Events{"sdp 101 REMOVED"}), r.take());
    }
    kvo_env_delete(env);
}

} // namespace
