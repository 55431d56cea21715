// Unit tests of the SAP header check and SDP payload.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sdp_text.h"
#include "tarvo_sap.h"
#include "zt_log.h"

using namespace saptest;

namespace {

// The session description most tests here send. AnnouncementToDescriptor reads values back from
// it: session id 7 from the o= line and 2 channels from the rtpmap line.
const std::string kSdp = sdp({"v=0", "o=- 7 1 IN IP4 192.168.1.10", "s=Stage", "c=IN IP4 239.69.1.1/32",
                              "t=0 0", "m=audio 5004 RTP/AVP 96", "a=rtpmap:96 L24/48000/2"});

// Builds packets with 0, 1 and 3 words of authentication data and checks that the parser steps
// over them. The payload pointer must point into the packet itself, so the caller's buffer has to
// outlive it.
TEST(SapHeader, PayloadBehindTheAuthenticationData)
{
    for (uint8_t words : {0, 1, 3}) {
        const auto p = sap_packet(0x20, words, 0x12, 0x34, "192.168.1.10", true, kSdp);
        sap_header_info_t h;
        const uint8_t *payload = nullptr;
        size_t len = 0;
        ASSERT_EQ(parse_sap_header(p.data(), p.size(), &h, &payload, &len), KVO_SUCCESS);
        // 8 header bytes plus 16 for the payload type with its NUL make 24, and each
        // authentication word adds 4. With 3 words the SDP starts at 36.
        EXPECT_EQ(payload, p.data() + 24 + 4 * words);
        EXPECT_EQ(len, kSdp.size());
        EXPECT_EQ(h.recv_sap_type, TARVO_SAP_SESSION_ANNOUNCE);
        EXPECT_EQ(h.announcer_sap_msg_id_hash, 0x3412); // byte 2 plus 256 times byte 3
        EXPECT_EQ(h.announcer_addr.s_addr, ip("192.168.1.10"));
    }
    // The payload type of a packet with L = 1 lies at 12: with the one at 8 it is refused.
    auto shifted = sap_packet(0x20, 0, 0x12, 0x34, "192.168.1.10", true, kSdp);
    // Claims one authentication word without inserting it, so everything behind the header lies 4
    // bytes too early for the parser.
    shifted[1] = 1;
    sap_header_info_t h;
    const uint8_t *payload = nullptr;
    size_t len = 0;
    EXPECT_EQ(parse_sap_header(shifted.data(), shifted.size(), &h, &payload, &len), KVO_ERR_INVALIDDATA);

    // 0x20 is version 1, 0x04 marks a deletion and 0x08 is the R bit. The payload "x" is no SDP,
    // which shows that the header check does not look into the text.
    const auto del = sap_packet(0x24 | 0x08, 0, 1, 0, "10.0.0.1", true, "x");
    ASSERT_EQ(parse_sap_header(del.data(), del.size(), &h, &payload, &len), KVO_SUCCESS);
    EXPECT_EQ(h.recv_sap_type, TARVO_SAP_SESSION_DELETE); // R bit ignored
    EXPECT_EQ(len, 1u);
}

TEST(SapHeader, RefusedPackets)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> packet;
    };
    // The built packets each depart from an acceptable one in a single respect, so a wrong result
    // points at one rule.
    const Case cases[] = {
        {"A bit", sap_packet(0x30, 0, 1, 2, "10.0.0.1", true, kSdp)},
        {"encrypted", sap_packet(0x22, 0, 1, 2, "10.0.0.1", true, kSdp)},
        {"compressed", sap_packet(0x21, 0, 1, 2, "10.0.0.1", true, kSdp)},
        {"version 0", sap_packet(0x00, 0, 1, 2, "10.0.0.1", true, kSdp)},
        {"version 2", sap_packet(0x40, 0, 1, 2, "10.0.0.1", true, kSdp)},
        {"zero hash", sap_packet(0x20, 0, 0, 0, "10.0.0.1", true, kSdp)},
        {"zero source", sap_packet(0x20, 0, 1, 2, "0.0.0.0", true, kSdp)},
        {"no payload type", sap_packet(0x20, 0, 1, 2, "10.0.0.1", false, kSdp)},
        {"no SDP byte", sap_packet(0x20, 0, 1, 2, "10.0.0.1", true, "")},
        {"auth data past the end",
         [] {
             auto p = sap_packet(0x20, 0, 1, 2, "10.0.0.1", true, kSdp);
             // 255 words are 1020 bytes, far more than the packet holds.
             p[1] = 255;
             return p;
         }()},
        {"header only", std::vector<uint8_t>{0x20, 0, 1, 2, 10, 0, 0, 1}},
        {"empty", std::vector<uint8_t>{0x20}},
    };
    for (const auto &c : cases) {
        auto packet = c.packet;
        // Asks for a heap block no larger than the packet, so that a memory checker can catch a
        // read beyond its end.
        packet.shrink_to_fit();
        sap_header_info_t h;
        const uint8_t *payload = nullptr;
        size_t len = 0;
        // The "empty" vector holds one byte to keep data() non-null; only the length passed is 0.
        // A null packet is a different error, checked below.
        const size_t size = std::string(c.what) == "empty" ? 0 : packet.size();
        EXPECT_EQ(parse_sap_header(packet.data(), size, &h, &payload, &len), KVO_ERR_INVALIDDATA) << c.what;
    }
    sap_header_info_t h;
    const uint8_t *payload = nullptr;
    size_t len = 0;
    EXPECT_EQ(parse_sap_header(nullptr, 10, &h, &payload, &len), KVO_ERR_INVALIDPARAMETER);
}

// Each refusal prints the sanity-check line; a flood of them prints one line per interval and
// nothing reaches the library log.
TEST(SapHeader, RefusalLineOnStandardOutputRateLimited)
{
    const std::string line = "parse_sap_header : sanity check error\n";
    sap_header_info_t h;
    const uint8_t *payload = nullptr;
    size_t len = 0;
    for (const auto &bad : {sap_packet(0x30, 0, 1, 2, "10.0.0.1", true, kSdp),
                            sap_packet(0x20, 0, 1, 2, "10.0.0.1", false, kSdp)}) {
        testing::internal::CaptureStdout();
        // Starts a fresh interval for each packet; otherwise the first refusal's line could
        // suppress the second's.
        tarvo_sap__log_interval_expire();
        EXPECT_EQ(parse_sap_header(bad.data(), bad.size(), &h, &payload, &len), KVO_ERR_INVALIDDATA);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    }

    FILE *log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    // The log settings belong to the whole process, so they are saved here and put back for later
    // tests.
    const unsigned old_bits = zt_logto_get();
    FILE *old_stream = zt_log_get_stream();
    const zt_loglevel_t old_threshold = zt_log_get_stream_threshold();
    zt_log_set_stream(log);
    zt_logto(ZT_LOGTO_STREAM);
    // Opens the gate down to debug level, so that a message of any real level would show up in the
    // file.
    zt_log_set_stream_threshold(ZT_LOG_DEBUG);

    testing::internal::CaptureStdout();
    tarvo_sap__log_interval_expire();
    const auto bad = sap_packet(0x30, 0, 1, 2, "10.0.0.1", true, kSdp);
    // The interval is not expired inside the loop: the expected single line relies on all 1000
    // refusals falling within one interval.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(parse_sap_header(bad.data(), bad.size(), &h, &payload, &len), KVO_ERR_INVALIDDATA);
    const std::string out = testing::internal::GetCapturedStdout();

    // Restored before fclose, so the log is never left pointing at a closed stream.
    zt_log_set_stream_threshold(old_threshold);
    zt_logto(old_bits);
    zt_log_set_stream(old_stream);
    std::fflush(log);
    // The temporary file starts empty, so its position is the number of bytes logged.
    const long logged = std::ftell(log);
    std::fclose(log);

    EXPECT_EQ(out, line);
    EXPECT_EQ(logged, 0);

    // The silent check used by browsing prints nothing.
    testing::internal::CaptureStdout();
    // Without this, the silence could come from the rate limit instead of from the check itself.
    tarvo_sap__log_interval_expire();
    const char *why = nullptr;
    EXPECT_EQ(tarvo_sap_header_check(bad.data(), bad.size(), TARVO_SAP_PAYLOAD_TYPE_REQUIRED, &h, &payload,
                                     &len, &why),
              KVO_ERR_INVALIDDATA);
    EXPECT_NE(why, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Covers the whole path from packet to descriptor, and that header and SDP failures keep distinct
// error codes.
TEST(SapHeader, AnnouncementToDescriptor)
{
    // Hash bytes 0xAB and 0xCD read low byte first give 0xCDAB; the one authentication word must
    // not disturb the SDP behind it.
    auto p = sap_packet(0x20, 1, 0xAB, 0xCD, "192.168.1.10", true, kSdp);
    sap_recv_t recv;
    ASSERT_EQ(get_sdp_parsed_structure(p.data(), p.size(), &recv), KVO_SUCCESS);
    EXPECT_EQ(recv.announcer_sap_msg_id_hash, 0xCDAB);
    EXPECT_EQ(recv.recv_aes67_sdp.stream_id.session_id, 7u);
    EXPECT_EQ(recv.recv_aes67_sdp.media[0].num_chans, 2);

    // The header is acceptable here, so the refusal comes from the SDP version.
    auto v1 = sap_packet(0x20, 0, 1, 1, "192.168.1.10", true, "v=1\r\n");
    EXPECT_EQ(get_sdp_parsed_structure(v1.data(), v1.size(), &recv), KVO_ERR_NOTSUPPORTED);
    auto bad = sap_packet(0x20, 0, 0, 0, "192.168.1.10", true, kSdp);
    EXPECT_EQ(get_sdp_parsed_structure(bad.data(), bad.size(), &recv), KVO_ERR_INVALIDDATA);
}

} // namespace
