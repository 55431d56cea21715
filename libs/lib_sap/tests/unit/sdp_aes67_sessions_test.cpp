// Session descriptions of the kinds AES67 senders announce: 48 kHz L24 and L16, 1 to 8
// channels, packet times of 1 ms and 125 us, multicast addresses with a TTL, PTP reference
// clocks and media clocks at session or media level, redundant pairs.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "sdp_reader.h"
#include "sdp_text.h"

using namespace saptest;

namespace {

// What one audio block must hold once the whole text has been read. A TTL, direction or clock
// given only at session level is therefore listed here as well.
struct Media {
    const char *addr;
    uint8_t ttl;
    uint16_t port;
    // The first format of the m= line. "RTP/AVP 97 98" expects 97, together with the encoding and
    // channel count of the rtpmap for 97.
    uint8_t pt;
    uint16_t encoding;
    // 1 when the rtpmap stops after the rate, as in "L24/48000".
    uint16_t chans;
    // Microseconds, while a=ptime is written in milliseconds: "1" becomes 1000 and "0.125" becomes
    // 125.
    uint32_t ptime_us;
    tarvo_sdp_stream_dir_t dir;
    // The text has eight bytes and this has six, because the FF-FE in the middle is dropped:
    // 39-A7-94-FF-FE-07-CB-D0 becomes 39 A7 94 07 CB D0.
    std::array<uint8_t, 6> gm; // all zero: no reference clock kept
    // The domain as text, however the line spells it: ":0" and ":domain-nmbr=0" both give "0", and
    // ":domain-name=studio" gives "studio". It is empty in the rows where no reference clock is
    // kept.
    const char *domain;
    // 0 stands both for "direct=0" and for no stored offset, so this value alone cannot tell the
    // two apart. The mono L24 row uses 4294967295, the largest value that fits.
    uint32_t offset;
};

// One description and the result expected from it. sdp() ends the lines with CRLF unless a row
// passes something else, as the row with two formats does with "\n".
struct Session {
    const char *what;
    std::string text;
    // Needs 64 bits: the six-channel row has the id 987654321012, which is beyond 32 bits.
    uint64_t id;
    uint64_t version;
    const char *origin;
    const char *name;
    bool tarvo;
    // Zero when the clock lines stand in the media block. It is also zero for the session-level
    // "traceable" and "sender" lines, which are accepted but not stored.
    uint32_t session_fields; // clock bits at session level
    // How many entries of media are filled in; only the redundant pair uses both.
    uint8_t num_media;
    Media media[2];
};

// Masks the flags down to the two clock attributes, so that bits such as the ones for o= and t= do
// not disturb the comparison with session_fields.
constexpr uint32_t kClockBits = TARVO_SDP_FIELD__A_TSREFCLK | TARVO_SDP_FIELD__A_MEDIACLK;

// Between them the rows put c=, the direction and the clocks at session level in some texts and at
// media level in others. A new row has to list the values that apply to the block, wherever its
// text states them.
const Session kSessions[] = {
    {"8 channels L24, 1 ms, clocks in the media description",
     sdp({"v=0", "o=- 1311738121 1311738121 IN IP4 192.168.1.1", "s=Stage Box 1", "c=IN IP4 239.0.0.1/32",
          "t=0 0", "m=audio 5004 RTP/AVP 96", "i=Channels 1-8", "a=rtpmap:96 L24/48000/8", "a=sendonly",
          "a=ptime:1", "a=ts-refclk:ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0:0",
          "a=mediaclk:direct=963214424"}),
     1311738121,
     1311738121,
     "192.168.1.1",
     "Stage Box 1",
     false,
     0,
     1,
     {{"239.0.0.1",
       32,
       5004,
       96,
       24,
       8,
       1000,
       TARVO_SDP_DIR__SEND_ONLY,
       {0x39, 0xA7, 0x94, 0x07, 0xCB, 0xD0},
       "0",
       963214424}}},
    {"stereo L24 at 125 us, clocks at session level, media c= with TTL 15",
     sdp({"v=0", "o=audio 4021 4023 IN IP4 10.10.1.20", "s=Console Mix L/R", "i=Low latency mix bus", "t=0 0",
          "a=sendonly", "a=ts-refclk:ptp=IEEE1588-2008:00-1D-C1-FF-FE-0A-0B-0C:domain-nmbr=0",
          "a=mediaclk:direct=0", "m=audio 5004 RTP/AVP 97", "c=IN IP4 239.69.10.20/15",
          "a=rtpmap:97 L24/48000/2", "a=ptime:0.125", "a=framecount:6"}),
     4021,
     4023,
     "10.10.1.20",
     "Console Mix L/R",
     false,
     kClockBits,
     1,
     {{"239.69.10.20",
       15,
       5004,
       97,
       24,
       2,
       125,
       TARVO_SDP_DIR__SEND_ONLY,
       {0x00, 0x1D, 0xC1, 0x0A, 0x0B, 0x0C},
       "0",
       0}}},
    {"mono L16, 1 ms, Tarvo keyword",
     sdp({"v=0", "o=- 3842 3842 IN IP4 172.16.0.5", "s=Talkback", "c=IN IP4 239.255.3.1/64", "t=0 0",
          "a=keywds:Tarvo intercom", "m=audio 5006 RTP/AVP 98", "a=rtpmap:98 L16/48000/1", "a=ptime:1",
          "a=sendonly", "a=ts-refclk:ptp=IEEE1588-2008:AC-DE-48-FF-FE-23-45-67:0",
          "a=mediaclk:direct=1558247168"}),
     3842,
     3842,
     "172.16.0.5",
     "Talkback",
     true,
     0,
     1,
     {{"239.255.3.1",
       64,
       5006,
       98,
       16,
       1,
       1000,
       TARVO_SDP_DIR__SEND_ONLY,
       {0xAC, 0xDE, 0x48, 0x23, 0x45, 0x67},
       "0",
       1558247168}}},
    {"4 channels L24 with a traceable reference clock and the sender's media clock",
     sdp({"v=0", "o=- 55 56 IN IP4 192.168.10.40", "s=Ambience 4.0", "c=IN IP4 239.192.4.40/32", "t=0 0",
          "a=ts-refclk:ptp=IEEE1588-2008:traceable", "a=mediaclk:sender", "m=audio 5004 RTP/AVP 96",
          "a=rtpmap:96 L24/48000/4", "a=ptime:1"}),
     55,
     56,
     "192.168.10.40",
     "Ambience 4.0",
     false,
     0,
     1,
     {{"239.192.4.40", 32, 5004, 96, 24, 4, 1000, TARVO_SDP_DIR__UNDEF, {}, "", 0}}},
    {"6 channels L24 at 125 us with bandwidth lines, a named PTP domain and a media clock rate",
     sdp({"v=0", "o=- 987654321012 3 IN IP4 10.0.20.6", "s=Surround 5.1", "c=IN IP4 239.69.20.6/16",
          "b=AS:1728", "t=0 0", "a=tool:console-export 2.1", "m=audio 5010 RTP/AVP 100", "b=AS:1728",
          "a=rtpmap:100 L24/48000/6", "a=ptime:0.125",
          "a=ts-refclk:ptp=IEEE1588-2008:00-0E-53-FF-FE-11-22-33:domain-name=studio",
          "a=mediaclk:direct=2017 rate=48000/1", "a=sendonly"}),
     987654321012,
     3,
     "10.0.20.6",
     "Surround 5.1",
     false,
     0,
     1,
     {{"239.69.20.6",
       16,
       5010,
       100,
       24,
       6,
       125,
       TARVO_SDP_DIR__SEND_ONLY,
       {0x00, 0x0E, 0x53, 0x11, 0x22, 0x33},
       "studio",
       2017}}},
    {"stereo L16 redundant pair on two networks",
     sdp({"v=0", "o=- 1200 1201 IN IP4 192.168.50.12", "s=Program Feed", "t=0 0", "a=group:DUP pri sec",
          "a=ts-refclk:ptp=IEEE1588-2008:00-11-22-FF-FE-33-44-55:0", "a=mediaclk:direct=0",
          "m=audio 5004 RTP/AVP 96", "c=IN IP4 239.1.50.12/32", "a=rtpmap:96 L16/48000/2", "a=ptime:1",
          "a=mid:pri", "m=audio 5004 RTP/AVP 96", "c=IN IP4 239.2.50.12/32", "a=rtpmap:96 L16/48000/2",
          "a=ptime:1", "a=mid:sec"}),
     1200,
     1201,
     "192.168.50.12",
     "Program Feed",
     false,
     kClockBits,
     2,
     {{"239.1.50.12",
       32,
       5004,
       96,
       16,
       2,
       1000,
       TARVO_SDP_DIR__UNDEF,
       {0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
       "0",
       0},
      {"239.2.50.12",
       32,
       5004,
       96,
       16,
       2,
       1000,
       TARVO_SDP_DIR__UNDEF,
       {0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
       "0",
       0}}},
    {"mono L24 whose rtpmap leaves out the channel count",
     sdp({"v=0", "o=- 77 77 IN IP4 10.1.1.7", "s=Mic 7", "c=IN IP4 239.10.1.7/8", "t=0 0",
          "m=audio 5004 RTP/AVP 96", "a=rtpmap:96 L24/48000", "a=ptime:1",
          "a=ts-refclk:ptp=IEEE1588-2008:00-1B-21-FF-FE-AB-CD-EF:0", "a=mediaclk:direct=4294967295"}),
     77,
     77,
     "10.1.1.7",
     "Mic 7",
     false,
     0,
     1,
     {{"239.10.1.7",
       8,
       5004,
       96,
       24,
       1,
       1000,
       TARVO_SDP_DIR__UNDEF,
       {0x00, 0x1B, 0x21, 0xAB, 0xCD, 0xEF},
       "0",
       4294967295u}}},
    {"stereo L24 offering two formats, with a source filter",
     sdp({"v=0", "o=- 1500000000 1500000001 IN IP4 192.168.2.30", "s=Wireless Rx 3-4",
          "c=IN IP4 239.69.2.30/32", "t=0 0", "m=audio 5004 RTP/AVP 97 98", "a=rtpmap:97 L24/48000/2",
          "a=rtpmap:98 L16/48000/2", "a=source-filter: incl IN IP4 239.69.2.30 192.168.2.30", "a=ptime:1",
          "a=ts-refclk:ptp=IEEE1588-2008:00-1D-C1-FF-FE-00-00-30:0", "a=mediaclk:direct=12345"},
         "\n"),
     1500000000,
     1500000001,
     "192.168.2.30",
     "Wireless Rx 3-4",
     false,
     0,
     1,
     {{"239.69.2.30",
       32,
       5004,
       97,
       24,
       2,
       1000,
       TARVO_SDP_DIR__UNDEF,
       {0x00, 0x1D, 0xC1, 0x00, 0x00, 0x30},
       "0",
       12345}}},
    {"3 channels L16 at 125 us",
     sdp({"v=0", "o=- 9 9 IN IP4 10.2.0.9", "s=Booth", "c=IN IP4 239.69.0.9/32", "t=0 0",
          "m=audio 5004 RTP/AVP 96", "a=rtpmap:96 L16/48000/3", "a=ptime:0.125", "a=recvonly"}),
     9,
     9,
     "10.2.0.9",
     "Booth",
     false,
     0,
     1,
     {{"239.69.0.9", 32, 5004, 96, 16, 3, 125, TARVO_SDP_DIR__RECV_ONLY, {}, "", 0}}},
};

TEST(SdpAes67Sessions, ParseToTheExpectedDescriptors)
{
    for (const auto &s : kSessions) {
        SCOPED_TRACE(s.what);
        tarvo_sdp_descriptor_t d;
        // Stops the test at the first text that is refused, since the checks below would otherwise
        // look at a descriptor that was not completely read.
        ASSERT_EQ(read(s.text, d), KVO_SUCCESS);
        EXPECT_EQ(d.stream_id.session_id, s.id);
        EXPECT_EQ(d.stream_id.session_version, s.version);
        // ip() returns network byte order, so this also fixes the byte order in which the
        // descriptor holds its addresses.
        EXPECT_EQ(d.stream_id.origin_addr.addr, ip(s.origin));
        EXPECT_STREQ(d.session_name, s.name);
        EXPECT_EQ(d.keyword_tarvo != 0, s.tarvo);
        EXPECT_EQ(d.info.sdp_fields & kClockBits, s.session_fields);
        // Compared with the full mask, so one missing bit of the three is enough to fail.
        EXPECT_EQ(d.info.sdp_fields & (TARVO_SDP_FIELD__O | TARVO_SDP_FIELD__T | TARVO_SDP_FIELD__M_RTPAUDIO),
                  TARVO_SDP_FIELD__O | TARVO_SDP_FIELD__T | TARVO_SDP_FIELD__M_RTPAUDIO);
        // Must hold before the loop, which indexes the parsed and the expected blocks with the
        // same count.
        ASSERT_EQ(d.num_media, s.num_media);
        for (uint8_t i = 0; i < s.num_media; ++i) {
            SCOPED_TRACE(i);
            const auto &m = d.media[i];
            const auto &e = s.media[i];
            EXPECT_EQ(m.connection_addr.addr.addr, ip(e.addr));
            // The stereo 125 us row has its c= line inside the block with TTL 15; the mono L16 row
            // has it at session level with 64. Both must end up in the block.
            EXPECT_EQ(m.connection_addr.ttl, e.ttl);
            // No c= line in the table has an address count after the TTL, so each stands for one
            // address.
            EXPECT_EQ(m.connection_addr.n_addr, 1);
            EXPECT_EQ(m.ip_port.base, e.port);
            EXPECT_EQ(m.rtp_payload_type, e.pt);
            EXPECT_EQ(m.encoding, e.encoding);
            // A constant because all rtpmap lines in the table use 48000; a row with another rate
            // would need its own field in Media.
            EXPECT_EQ(m.sample_rate, 48000u);
            EXPECT_EQ(m.num_chans, e.chans);
            EXPECT_EQ(m.packet_time_us, e.ptime_us);
            // The stereo 125 us row states a=sendonly before its m= line, so the block has to take
            // over the session's direction. The rows with UNDEF have no direction line at either
            // level.
            EXPECT_EQ(m.stream_dir, e.dir);
            // The clock is read from the block even where the text gives it once for the session.
            // In the redundant pair both blocks must show the same grandmaster, domain and offset.
            EXPECT_EQ(std::memcmp(m.clock.grandmaster_uuid.data, e.gm.data(), 6), 0);
            EXPECT_STREQ(m.clock.subdomain_name.data, e.domain);
            EXPECT_EQ(m.clock.media_clock_offset, e.offset);
            // The accessor has to agree with the field checked above, for a c= line at either
            // level.
            EXPECT_EQ(tarvo_sdp_get_mdesc_conn_addr(&d, i), ip(e.addr));
        }
    }
}

// The same descriptions through a parsed buffer, as SAP and domain browsing keep them.
TEST(SdpAes67Sessions, ParsedBuffersKeepTheText)
{
    for (const auto &s : kSessions) {
        sdp_parsed_buffer_t *buf = nullptr;
        // An assertion, because buf is used right below and is still null if the text was refused.
        ASSERT_EQ(sdp_parsed_buffer__new(s.text.data(), s.text.size(), &buf), KVO_SUCCESS) << s.what;
        // Asks for the channels of the stream as a whole and compares with the first block; in the
        // redundant pair both blocks have two.
        EXPECT_EQ(tarvo_sdp_get_stream_num_chans(sdp_parsed_buffer__get(buf)), s.media[0].chans) << s.what;
        // The length of the original text with its line ends, not of anything derived from it.
        EXPECT_EQ(buf->descriptor_len, s.text.size());
        // Reached even when one of the two checks above fails, since EXPECT does not leave the
        // loop body, so no buffer outlives its row.
        sdp_parsed_buffer__delete(buf);
    }
}

} // namespace
