// SAP session browsing without a network: packet reading, the session life cycle in the tree
// with a controllable clock, the session cap.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvo_env.h"
#include "kvo_log.h"
#include "kvo_utime_math.h"

#include "sap_packets.h"
#include "tree_recorder.h"
#include "zb_sap_browse.h"

namespace {

using Events = std::vector<std::string>;

struct SapFixture : ::testing::Test {
    TreeRecorder r{1};
    kvo_env_t *env = nullptr; // a log, no loop
    std::string logged;
    zb_sap_browse_t *sap = nullptr;
    kvo_utime_t now{1000, 0};
    int network_changes = 0;

    void SetUp() override
    {
        ASSERT_EQ(KVO_SUCCESS, kvo_env_new(KVO_ENV_ADOPT_LOG, &env));
        kvo_log_set_custom_context(env->log, &logged);
        kvo_log_set_custom_fn(
            env->log, [](kvo_log_t *log, const char *, kvo_loglevel_t, const char *t, size_t n) {
                static_cast<std::string *>(kvo_log_get_custom_context(log))->append(t, n).append("\n");
            });
        kvo_log_set_threshold(env->log, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_ERROR);
        ASSERT_EQ(KVO_SUCCESS, zb_sap_browse_new(env, r.tree, &sap));
        zb_sap_browse_set_clock(
            sap, [](void *ctx, kvo_utime_t *t) { *t = static_cast<SapFixture *>(ctx)->now; }, this);
        zb_browse_network_set_network_changed_callback(r.tree, [](zb_browse_t *b) {
            // The recorder is the tree's context; count through it.
            reinterpret_cast<TreeRecorder *>(b)->events.emplace_back("network changed");
        });
    }
    void TearDown() override
    {
        zb_sap_browse_delete(sap, false);
        kvo_env_delete(env);
    }

    kvo_error_t feed(const std::vector<uint8_t> &p, kvo_utime_t *next = nullptr)
    {
        return zb_sap_browse_process_datagram(sap, p.data(), p.size(), next);
    }
};

TEST(SapPacket, Reading)
{
    zb_sap_packet_t p{};
    const auto good = sap_packet(0x1234, aes67_sdp(1, 1), false, true, 2);
    ASSERT_EQ(KVO_SUCCESS, zb_sap_packet_read(good.data(), good.size(), &p));
    EXPECT_FALSE(p.is_delete);
    EXPECT_EQ(0x3412, p.msg_id_hash); // byte 2 plus 256 times byte 3
    EXPECT_EQ(aes67_sdp(1, 1), std::string(reinterpret_cast<const char *>(p.payload), p.payload_len));
    const auto bare = sap_packet(0x1234, "o=- 7 9 IN IP4 10.0.0.1\r\n", true, false);
    ASSERT_EQ(KVO_SUCCESS, zb_sap_packet_read(bare.data(), bare.size(), &p));
    EXPECT_TRUE(p.is_delete);
    tarvo_sdp_stream_id_t id{};
    ASSERT_EQ(KVO_SUCCESS, zb_sap_read_origin(p.payload, p.payload_len, &id));
    EXPECT_EQ(7u, id.session_id);
    EXPECT_EQ(9u, id.session_version);
    EXPECT_EQ(0x0100000Au, id.origin_addr.addr);

    struct Bad {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    auto with = [&](size_t at, uint8_t v) {
        auto b = good;
        b[at] = v;
        return b;
    };
    const Bad bad[] = {
        {"version 2", with(0, 0x40)},
        {"IPv6 source", with(0, 0x30)},
        {"encrypted", with(0, 0x22)},
        {"compressed", with(0, 0x21)},
        {"zero hash",
         [&] {
             auto b = with(2, 0);
             b[3] = 0;
             return b;
         }()},
        {"auth longer than the packet", with(1, 200)},
        {"other payload type",
         [&] {
             auto b = good;
             b[16] = 'X';
             return b;
         }()},
        {"no payload", sap_packet(1, "")},
        {"head only", std::vector<uint8_t>(good.begin(), good.begin() + 7)},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(KVO_ERR_INVALIDDATA, zb_sap_packet_read(b.bytes.data(), b.bytes.size(), &p));
    }
    // Another address type reads as not supported, as the SDP reader has it.
    const char ip6[] = "o=- 1 1 IN IP6 ::1\r\n";
    EXPECT_EQ(KVO_ERR_NOTSUPPORTED,
              zb_sap_read_origin(reinterpret_cast<const uint8_t *>(ip6), sizeof ip6 - 1, &id));
    for (const char *o : {"o=- x 1 IN IP4 1.2.3.4\r\n", "o=- 1 1 IN IP4\r\n", "s=no origin\r\n",
                          "o=- 99999999999999999999999 1 IN IP4 1.2.3.4\r\n"}) {
        SCOPED_TRACE(o);
        EXPECT_EQ(KVO_ERR_INVALIDDATA,
                  zb_sap_read_origin(reinterpret_cast<const uint8_t *>(o), std::string(o).size(), &id));
    }
}

TEST_F(SapFixture, SessionLifeCycle)
{
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, aes67_sdp(100, 1))));
    EXPECT_EQ((Events{"sdp 101 ADDED", "network changed"}), r.take());
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, aes67_sdp(100, 1)))); // repeat
    EXPECT_TRUE(r.take().empty());
    // A new version under a new hash replaces the session in place.
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0202, aes67_sdp(100, 2, "192.168.1.20", "Renamed"))));
    EXPECT_EQ((Events{"sdp 202 MODIFIED", "network changed"}), r.take());
    // A new version under the same hash too.
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0202, aes67_sdp(100, 3, "192.168.1.20", "Again"))));
    EXPECT_EQ((Events{"sdp 202 MODIFIED", "network changed"}), r.take());
    // An older version under the same hash is ignored.
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0202, aes67_sdp(100, 1))));
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(1u, zb_sap_browse_get_num_sessions(sap));
    EXPECT_STREQ("Again", zb_browse_network_sdp_descriptor_at_index(r.tree, 0)->session_name);
    // Deletion of an unknown session changes nothing; deletion with the known hash removes it.
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0909, "o=- 555 1 IN IP4 192.168.1.20\r\n", true, false)));
    EXPECT_TRUE(r.take().empty());
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0202, "o=- 100 3 IN IP4 192.168.1.20\r\n", true, false)));
    EXPECT_EQ((Events{"sdp 202 REMOVED", "network changed"}), r.take());
    EXPECT_EQ(0u, zb_sap_browse_get_num_sessions(sap));
}

// A deletion names its session by hash and origin, or by session id and origin with a version
// at least the stored one, whatever its hash.
TEST_F(SapFixture, DeletionsNameTheSessionByHashOrBySessionAndVersion)
{
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, aes67_sdp(100, 5))));
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0202, aes67_sdp(200, 1))));
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0303, aes67_sdp(300, 7))));
    r.take();
    struct Case {
        const char *what;
        uint16_t hash;
        std::string payload;
        Events events;
    };
    const Case cases[] = {
        {"other hash, older version", 0x0707, "o=- 100 4 IN IP4 192.168.1.20\r\n", {}},
        {"other hash, other origin", 0x0707, "o=- 100 5 IN IP4 192.168.1.21\r\n", {}},
        {"other hash, same version",
         0x0707,
         "o=- 100 5 IN IP4 192.168.1.20\r\n",
         {"sdp 101 REMOVED", "network changed"}},
        {"stored hash, full text", 0x0202, aes67_sdp(200, 1), {"sdp 202 REMOVED", "network changed"}},
        {"stored hash, older version",
         0x0303,
         "o=- 300 1 IN IP4 192.168.1.20\r\n",
         {"sdp 303 REMOVED", "network changed"}},
        {"unknown session", 0x0909, "o=- 555 1 IN IP4 192.168.1.20\r\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(c.hash, c.payload, true, false)));
        EXPECT_EQ(c.events, r.take());
    }
    EXPECT_EQ(0u, zb_sap_browse_get_num_sessions(sap));

    // A newer version under another hash, as a sender sends when it ends the session.
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, aes67_sdp(100, 5))));
    r.take();
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0808, aes67_sdp(100, 6), true, true)));
    EXPECT_EQ((Events{"sdp 101 REMOVED", "network changed"}), r.take());
    EXPECT_EQ(0u, zb_browse_network_get_num_sdp_descriptors(r.tree));
}

// Two sessions of one origin whose 16-bit hashes collide stay apart.
TEST_F(SapFixture, CollidingHashesOfOneOriginAreTwoSessions)
{
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, aes67_sdp(100, 1, "192.168.1.20", "One"))));
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, aes67_sdp(200, 1, "192.168.1.20", "Two"))));
    EXPECT_EQ((Events{"sdp 101 ADDED", "network changed", "sdp 101 ADDED", "network changed"}), r.take());
    ASSERT_EQ(2u, zb_sap_browse_get_num_sessions(sap));
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, "o=- 200 1 IN IP4 192.168.1.20\r\n", true, false)));
    EXPECT_EQ((Events{"sdp 101 REMOVED", "network changed"}), r.take());
    ASSERT_EQ(1u, zb_browse_network_get_num_sdp_descriptors(r.tree));
    EXPECT_STREQ("One", zb_browse_network_sdp_descriptor_at_index(r.tree, 0)->session_name);
    // Announcements of the one left do not bring the other back, nor keep it.
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, aes67_sdp(100, 1, "192.168.1.20", "One"))));
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(1u, zb_sap_browse_get_num_sessions(sap));
}

std::string ip6_origin(std::string sdp, const std::string &session)
{
    const size_t o = sdp.find("o=");
    const size_t end = sdp.find("\r\n", o);
    return sdp.replace(o, end - o, "o=- " + session + " 1 IN IP6 fe80::1");
}

// Sessions whose origin cannot be read are known by SAP source and hash, never by a zero id.
TEST_F(SapFixture, SessionsWithAnIpv6OriginAreKeptApart)
{
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0a0a, ip6_origin(aes67_sdp(1, 1, "1.1.1.1", "A"), "11"))));
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0b0b, ip6_origin(aes67_sdp(1, 1, "1.1.1.1", "B"), "22"))));
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0a0a, ip6_origin(aes67_sdp(1, 1, "1.1.1.1", "A"), "11"))));
    EXPECT_EQ((Events{"sdp a0a ADDED", "network changed", "sdp b0b ADDED", "network changed"}), r.take());
    ASSERT_EQ(2u, zb_browse_network_get_num_sdp_descriptors(r.tree));
    const tarvo_sdp_descriptor_t *a = zb_browse_network_sdp_descriptor_at_index(r.tree, 0);
    EXPECT_EQ(0, a->stream_id.addr_type);
    EXPECT_EQ(0x1401A8C0u, a->stream_id.origin_addr.addr); // the SAP source 192.168.1.20
    // A deletion with an IPv6 origin too; one without an origin line names nothing.
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0a0a, "o=- 11 1 IN IP6 fe80::1\r\n", true, false)));
    EXPECT_EQ((Events{"sdp a0a REMOVED", "network changed"}), r.take());
    EXPECT_EQ(KVO_ERR_INVALIDDATA, feed(sap_packet(0x0b0b, "v=0\r\n", true, false)));
    EXPECT_TRUE(r.take().empty());
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0b0b, ip6_origin(aes67_sdp(1, 1, "1.1.1.1", "B"), "22"), true)));
    EXPECT_EQ((Events{"sdp b0b REMOVED", "network changed"}), r.take());
    EXPECT_EQ(0u, zb_sap_browse_get_num_sessions(sap));
}

// A sender that restarted its version counter sends a new hash: the new description wins.
TEST_F(SapFixture, ANewHashReplacesTheSessionWhateverItsVersion)
{
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, aes67_sdp(100, 50, "192.168.1.20", "Before"))));
    r.take();
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0202, aes67_sdp(100, 1, "192.168.1.20", "After"))));
    EXPECT_EQ((Events{"sdp 202 MODIFIED", "network changed"}), r.take());
    EXPECT_STREQ("After", zb_browse_network_sdp_descriptor_at_index(r.tree, 0)->session_name);
    // A deletion of the restarted count's older version leaves it alone; one under the new hash
    // removes it.
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0303, "o=- 100 0 IN IP4 192.168.1.20\r\n", true, false)));
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(1u, zb_sap_browse_get_num_sessions(sap));
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0202, "o=- 100 1 IN IP4 192.168.1.20\r\n", true, false)));
    EXPECT_EQ((Events{"sdp 202 REMOVED", "network changed"}), r.take());
}

TEST_F(SapFixture, TextsEndingInNulOrWithoutTheLastLineEndAreTaken)
{
    const std::string full = aes67_sdp(100, 1);
    const std::string texts[] = {full + std::string(1, '\0'), full + std::string(3, '\0'),
                                 full.substr(0, full.size() - 2), full.substr(0, full.size() - 2) + '\0'};
    for (const std::string &t : texts) {
        ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, t)));
        EXPECT_EQ((Events{"sdp 101 ADDED", "network changed"}), r.take());
        ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, "o=- 100 1 IN IP4 192.168.1.20" + std::string(1, '\0'),
                                               true, false)));
        EXPECT_EQ((Events{"sdp 101 REMOVED", "network changed"}), r.take());
    }
}

TEST_F(SapFixture, ExpiryAfterAnHourWithoutAnnouncement)
{
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, aes67_sdp(100, 1))));
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0202, aes67_sdp(200, 1))));
    r.take();
    // Session 100 is announced every 30 s, session 200 never again.
    for (int i = 0; i < 121; ++i) {
        now.tv_sec += 30;
        kvo_utime_t next{};
        ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, aes67_sdp(100, 1)), &next));
        if (i < 119) {
            EXPECT_EQ(1000 + 3600, next.tv_sec) << i; // the silent session's expiry
        }
    }
    EXPECT_EQ((Events{"sdp 202 REMOVED", "network changed"}), r.take());
    ASSERT_EQ(1u, zb_sap_browse_get_num_sessions(sap));
    now.tv_sec += 3599;
    zb_sap_browse_node_timeout_process(sap, nullptr);
    EXPECT_TRUE(r.take().empty());
    now.tv_sec += 2;
    kvo_utime_t next{};
    zb_sap_browse_node_timeout_process(sap, &next);
    EXPECT_EQ((Events{"sdp 101 REMOVED", "network changed"}), r.take());
    EXPECT_EQ(now.tv_sec + 3600, next.tv_sec);
}

// A clock near the end of time_t (32 bits on the board): the session's expiry saturates instead of
// wrapping into the past, so the session is kept and the next action is the latest time there is.
TEST_F(SapFixture, ExpiryNearTheEndOfTimeSaturates)
{
    now.tv_sec = KVO_UTIME__SEC_MAX - 10;
    kvo_utime_t next{};
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, aes67_sdp(100, 1)), &next));
    EXPECT_EQ(KVO_UTIME__SEC_MAX, next.tv_sec);
    now.tv_sec += 5;
    zb_sap_browse_node_timeout_process(sap, nullptr);
    EXPECT_EQ(1u, zb_sap_browse_get_num_sessions(sap));
}

TEST_F(SapFixture, SessionsAreCapped)
{
    zb_sap_browse_set_max_sessions(sap, 3);
    for (uint16_t i = 1; i <= 5; ++i)
        ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(i, aes67_sdp(i, 1))));
    EXPECT_EQ(3u, zb_sap_browse_get_num_sessions(sap));
    EXPECT_EQ(3u, zb_browse_network_get_num_sdp_descriptors(r.tree));
    // Known sessions still update at the cap.
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(1, aes67_sdp(1, 2, "192.168.1.20", "New"))));
    EXPECT_STREQ("New", zb_browse_network_sdp_descriptor_at_index(r.tree, 0)->session_name);
}

TEST_F(SapFixture, BadDatagramsKeepTheSessions)
{
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, aes67_sdp(100, 1))));
    r.take();
    EXPECT_EQ(KVO_ERR_INVALIDDATA, feed(sap_packet(0x0101, "v=0\r\nthis is not sdp\r\n")));
    EXPECT_EQ(KVO_ERR_INVALIDDATA, feed(std::vector<uint8_t>{0x20, 0, 1}));
    EXPECT_EQ(KVO_ERR_INVALIDDATA, feed(sap_packet(0x0101, std::string(4, '\0'))));
    // A deletion whose origin cannot be read is refused too, each one logged.
    logged.clear();
    for (const char *o : {"o=- nonsense\r\n", "o=- x 1 IN IP4 192.168.1.20\r\n", "s=no origin\r\n"}) {
        SCOPED_TRACE(o);
        EXPECT_EQ(KVO_ERR_INVALIDDATA, feed(sap_packet(0x0101, o, true)));
    }
    const std::string line = "zb_sap_browse_process: failed to parse SAP + SDP packet\n";
    EXPECT_EQ(line + line + line, logged);
    EXPECT_EQ(1u, zb_sap_browse_get_num_sessions(sap));
    EXPECT_TRUE(r.take().empty());
}

TEST_F(SapFixture, DeleteAllFreesRecordsEvenAfterASilentClear)
{
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, aes67_sdp(100, 1))));
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0202, aes67_sdp(200, 1))));
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_clear_sdp_descriptors(r.tree, false));
    r.take();
    ASSERT_EQ(KVO_SUCCESS, zb_sap_browse_delete_all(sap, true));
    EXPECT_EQ(0u, zb_sap_browse_get_num_sessions(sap));
    EXPECT_TRUE(r.take().empty()); // nothing left in the tree to report
    // Expiry of records whose sessions were cleared also comes to an end.
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0303, aes67_sdp(300, 1))));
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_clear_sdp_descriptors(r.tree, false));
    now.tv_sec += 7200;
    zb_sap_browse_node_timeout_process(sap, nullptr);
    EXPECT_EQ(0u, zb_sap_browse_get_num_sessions(sap));
}

TEST_F(SapFixture, StopRemovesEverySessionOnceReportedOnlyWhenAsked)
{
    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0101, aes67_sdp(100, 1))));
    r.take();
    ASSERT_EQ(KVO_SUCCESS, zb_sap_browse_stop(sap, true));
    EXPECT_EQ((Events{"sdp 101 REMOVED", "network changed"}), r.take());
    ASSERT_EQ(KVO_SUCCESS, zb_sap_browse_stop(sap, true));
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(KVO_SOCKET_INVALID, zb_sap_browse_get_socket(sap));

    ASSERT_EQ(KVO_SUCCESS, feed(sap_packet(0x0202, aes67_sdp(200, 1))));
    r.take();
    ASSERT_EQ(KVO_SUCCESS, zb_sap_browse_stop(sap, false));
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(0u, zb_browse_network_get_num_sdp_descriptors(r.tree));
    EXPECT_EQ(0u, zb_sap_browse_get_num_sessions(sap));
}

TEST_F(SapFixture, OpeningOnIndexZeroMakesNoSocket)
{
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zb_sap_browse_open(sap, 0, "239.255.255.255"));
    EXPECT_EQ(KVO_SOCKET_INVALID, zb_sap_browse_get_socket(sap));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zb_sap_browse_open(sap, 1, "not an address"));
    EXPECT_EQ(KVO_SOCKET_INVALID, zb_sap_browse_get_socket(sap));
    // Without a socket, processing only runs the expiry pass.
    EXPECT_EQ(KVO_SUCCESS, zb_sap_browse_process(sap, nullptr));
}

} // namespace
