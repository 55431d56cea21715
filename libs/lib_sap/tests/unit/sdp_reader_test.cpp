// Unit tests of the SDP reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdp_reader.h"
#include "sdp_text.h"

using namespace saptest;

namespace {

// Stops before t=, so that a test can leave t= out or put a c= line in front of it.
const std::string kHead = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=S\r\n";

// The shortest accepted session followed by tail. Attributes in tail are at session level until
// its first m= line.
std::string session(const std::string &tail)
{
    return kHead + "t=0 0\r\n" + tail;
}

TEST(SdpReader, LineEnds)
{
    // "\n\r\n" leaves a blank line after each line, which must be passed over. Every other kind is
    // a single line end, including a lone "\r".
    for (const std::string eol : {"\r\n", "\n", "\r", "\n\r\n"}) {
        tarvo_sdp_descriptor_t d;
        const auto text = sdp({"v=0", "o=- 1 1 IN IP4 10.0.0.1", "s=S", "t=0 0", "m=audio 5004 RTP/AVP 96",
                               "a=rtpmap:96 L24/48000/2"},
                              eol);
        // The line end is printed in escaped form, as the raw characters would be invisible in a
        // failure message.
        EXPECT_EQ(read(text, d), KVO_SUCCESS) << testing::PrintToString(eol);
        EXPECT_EQ(d.media[0].num_chans, 2);
        EXPECT_STREQ(d.session_name, "S");
        // The last line without its line end.
        EXPECT_EQ(read(text.substr(0, text.size() - eol.size()), d), KVO_ERR_INVALIDDATA);
    }
}

// One description per row and the reader's result.
TEST(SdpReader, Results)
{
    // The row's name is printed on failure, since the texts are long and differ only in one
    // detail.
    struct Case {
        const char *what;
        std::string text;
        kvo_error_t rc;
    };
    // Only a readable but different version gives KVO_ERR_NOTSUPPORTED; "v=x" is malformed. The
    // two cut rows exceed the 127 characters a token buffer holds. In the c= row the part before
    // the blanks would pass as a valid address, so the excess must cause an error and not be
    // dropped. In the video row "a=ptime:x" and "c=bogus" would be refused in an audio block,
    // which shows that the block is not interpreted. The text after the second s= has neither a
    // key nor a line end, so reading it would fail.
    const Case cases[] = {
        {"v=1", "v=1\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=S\r\nt=0 0\r\n", KVO_ERR_NOTSUPPORTED},
        {"no v=", "o=- 1 1 IN IP4 10.0.0.1\r\ns=S\r\nt=0 0\r\n", KVO_ERR_INVALIDDATA},
        {"v=x", "v=x\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=S\r\nt=0 0\r\n", KVO_ERR_INVALIDDATA},
        {"no t=", kHead + "a=sendonly\r\n", KVO_ERR_INVALIDDATA},
        {"no s=", "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\nt=0 0\r\n", KVO_ERR_INVALIDDATA},
        {"empty s=", "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=\r\nt=0 0\r\n", KVO_ERR_INVALIDDATA},
        {"not a line", session("hello\r\n"), KVO_ERR_INVALIDDATA},
        {"o= with 5 words", "v=0\r\no=- 1 IN IP4 10.0.0.1\r\ns=S\r\nt=0 0\r\n", KVO_ERR_INVALIDDATA},
        {"o= cut (too long to read whole)",
         "v=0\r\no=" + std::string(120, 'u') + " 1 1 IN IP4 10.0.0.1\r\ns=S\r\nt=0 0\r\n",
         KVO_ERR_INVALIDDATA},
        {"o= bad address", "v=0\r\no=- 1 1 IN IP4 10.0.0.x\r\ns=S\r\nt=0 0\r\n", KVO_ERR_INVALIDDATA},
        {"o= bad session id", "v=0\r\no=- 1x 1 IN IP4 10.0.0.1\r\ns=S\r\nt=0 0\r\n", KVO_ERR_INVALIDDATA},
        {"o= IPv6 origin skipped", "v=0\r\no=- 1 1 IN IP6 ::1\r\ns=S\r\nt=0 0\r\n", KVO_SUCCESS},
        {"c= cut",
         session("m=audio 5004 RTP/AVP 96\r\nc=IN IP4 239.0.0.1/32" + std::string(120, ' ') + "x\r\n"),
         KVO_ERR_INVALIDDATA},
        {"c= ttl 256", session("m=audio 5004 RTP/AVP 96\r\nc=IN IP4 239.0.0.1/256\r\n"), KVO_ERR_INVALIDDATA},
        {"c= two words", session("m=audio 5004 RTP/AVP 96\r\nc=IN IP4\r\n"), KVO_ERR_INVALIDDATA},
        {"c= IP6 skipped", session("m=audio 5004 RTP/AVP 96\r\nc=IN IP6 ff02::1\r\n"), KVO_SUCCESS},
        {"m= 3 words", session("m=audio 5004 RTP/AVP\r\n"), KVO_ERR_INVALIDDATA},
        {"m= port 65536", session("m=audio 65536 RTP/AVP 96\r\n"), KVO_ERR_INVALIDDATA},
        {"ptime at session level", session("a=ptime:1\r\n"), KVO_ERR_INVALIDDATA},
        {"ptime without number", session("m=audio 5004 RTP/AVP 96\r\na=ptime:x\r\n"), KVO_ERR_INVALIDDATA},
        {"group inside media", session("m=audio 5004 RTP/AVP 96\r\na=group:DUP a b\r\n"),
         KVO_ERR_INVALIDDATA},
        {"group with one term", session("a=group:DUP\r\n"), KVO_ERR_INVALIDDATA},
        {"group LS skipped", session("a=group:LS a b\r\n"), KVO_SUCCESS},
        {"mediaclk without offset", session("a=mediaclk:direct=\r\n"), KVO_ERR_INVALIDDATA},
        {"ts-refclk without grandmaster", session("a=ts-refclk:ptp=IEEE1588-2008\r\n"), KVO_ERR_INVALIDDATA},
        {"ts-refclk malformed grandmaster", session("a=ts-refclk:ptp=IEEE1588-2008:00-11-22\r\n"),
         KVO_ERR_INVALIDDATA},
        {"rtpmap without value", session("m=audio 5004 RTP/AVP 96\r\na=rtpmap\r\n"), KVO_SUCCESS},
        {"ptime without value", session("m=audio 5004 RTP/AVP 96\r\na=ptime\r\n"), KVO_ERR_INVALIDDATA},
        {"mediaclk without value", session("a=mediaclk\r\n"), KVO_ERR_INVALIDDATA},
        {"ts-refclk without value", session("a=ts-refclk\r\n"), KVO_SUCCESS},
        {"second t= skipped", session("t=1 2\r\nr=x\r\n"), KVO_SUCCESS},
        {"unknown attribute", session("a=x-vendor:1\r\n"), KVO_SUCCESS},
        {"attribute that only begins with a known name", session("m=audio 5004 RTP/AVP 96\r\na=midi:3\r\n"),
         KVO_SUCCESS},
        {"second s= ends the read", session("m=audio 5004 RTP/AVP 96\r\ns=again\r\nthis is not read"),
         KVO_SUCCESS},
        {"m=video block skipped", session("m=video 5006 RTP/AVP 97\r\na=ptime:x\r\nc=bogus\r\n"),
         KVO_SUCCESS},
    };
    for (const auto &c : cases) {
        tarvo_sdp_descriptor_t d;
        EXPECT_EQ(read(c.text, d), c.rc) << c.what;
    }
}

// Skipping is not an error: both texts are read successfully, and only the counts and fields show
// what was left out.
TEST(SdpReader, VideoAndSecondMediaWithoutGroupAreSkipped)
{
    tarvo_sdp_descriptor_t d;
    ASSERT_EQ(read(session("m=video 5006 RTP/AVP 97\r\na=rtpmap:97 L24/48000/2\r\n"), d), KVO_SUCCESS);
    // The rtpmap here would be valid for audio, so a reader that ignored the media type would be
    // caught.
    EXPECT_EQ(d.num_media, 0);
    EXPECT_EQ(d.info.sdp_fields & TARVO_SDP_FIELD__M_RTPAUDIO, 0u);

    // The second block differs from the first in port, encoding and channels, so values leaking
    // from it would show in the checks below.
    ASSERT_EQ(read(session("m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\n"
                           "m=audio 5006 RTP/AVP 96\r\na=rtpmap:96 L16/48000/8\r\n"),
                   d),
              KVO_SUCCESS);
    EXPECT_EQ(d.num_media, 1);
    EXPECT_EQ(d.media[0].encoding, 24);
    // 0 means that nothing of the second block was stored, not even in the unused entry.
    EXPECT_EQ(d.media[1].encoding, 0);
}

// Two blocks joined by a=group:DUP with one session-level c= line: both carry its address.
TEST(SdpReader, DuplicatedStreamsShareTheSessionAddress)
{
    const auto text = session("a=group:DUP primary secondary\r\n"
                              "m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\na=mid:primary\r\n"
                              "m=audio 5006 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\na=mid:secondary\r\n");
    // Puts the c= line in front of t=. The 7 is the length of "t=0 0" with its CRLF, which
    // session() had added and which is written again here.
    const auto with_c = kHead + "c=IN IP4 239.69.1.1/32\r\nt=0 0\r\n" + text.substr(kHead.size() + 7);
    tarvo_sdp_descriptor_t d;
    ASSERT_EQ(read(with_c, d), KVO_SUCCESS);
    // Both entries are indexed below, so the count has to be right first.
    ASSERT_EQ(d.num_media, 2);
    // Counts the ids named in the group line, not the group lines: one line with "primary
    // secondary" gives 2.
    ASSERT_EQ(d.num_groups, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(d.media[i].connection_addr.addr.addr, ip("239.69.1.1")) << i;
        EXPECT_EQ(d.media[i].connection_addr.ttl, 32) << i;
        EXPECT_NE(d.media[i].info.sdp_fields & TARVO_SDP_FIELD__A_MID, 0u) << i;
    }
    // The ports differ in the text, which shows that sharing the address does not make one block
    // overwrite the other.
    EXPECT_EQ(d.media[0].ip_port.base, 5004);
    EXPECT_EQ(d.media[1].ip_port.base, 5006);
    EXPECT_STREQ(tarvo_sdp_get_mdesc_id(&d, 1), "secondary");

    std::string wrong_mid = with_c;
    // 13 is the length of "a=mid:primary". Afterwards both blocks are called "secondary" and no
    // block answers to "primary", so the group does not match its blocks and the text is refused.
    wrong_mid.replace(wrong_mid.find("a=mid:primary"), 13, "a=mid:secondary");
    EXPECT_EQ(read(wrong_mid, d), KVO_ERR_INVALIDDATA);
}

TEST(SdpReader, PacketTimeFromItsDigits)
{
    // Digits after the third decimal are dropped without rounding: "0.1239" gives 123, and
    // "0.0208" gives 20 although 20.8 is nearer to 21. Either side of the point may be empty, as
    // in "1." and ".5". The last row is the largest whole number of milliseconds that still fits:
    // 4294967000 is just below 2 to the power of 32.
    const std::pair<const char *, uint32_t> cases[] = {
        {"1", 1000},
        {"0.125", 125},
        {"0.25", 250},
        {"0.333", 333},
        {"0.5", 500},
        {"4", 4000},
        {"0.1239", 123},
        {"1.", 1000},
        {".5", 500},
        {"0.0208", 20},
        {"4294967", 4294967000u},
    };
    for (const auto &[text, us] : cases) {
        tarvo_sdp_descriptor_t d;
        ASSERT_EQ(read(session(std::string("m=audio 5004 RTP/AVP 96\r\na=ptime:") + text + "\r\n"), d),
                  KVO_SUCCESS)
            << text;
        EXPECT_EQ(d.media[0].packet_time_us, us) << text;
        EXPECT_NE(d.media[0].info.sdp_fields & TARVO_SDP_FIELD__A_PTIME, 0u);
    }
    tarvo_sdp_descriptor_t d;
    // One millisecond more than the last row above: 4294968000 no longer fits in 32 bits, and it
    // must be refused and not wrap.
    EXPECT_EQ(read(session("m=audio 5004 RTP/AVP 96\r\na=ptime:4294968\r\n"), d), KVO_ERR_INVALIDDATA);
    ASSERT_EQ(read(session("m=audio 5004 RTP/AVP 96\r\na=ptime:1\r\na=ptime:2\r\n"), d), KVO_SUCCESS);
    EXPECT_EQ(d.media[0].packet_time_us, 1000u); // the second one is ignored
}

// An rtpmap that is for another payload type or that the reader does not support is no error. The
// description is still accepted, and the block stays without a format.
TEST(SdpReader, RtpMap)
{
    struct Case {
        const char *line;
        uint16_t encoding;
        uint32_t rate;
        uint16_t chans;
    };
    // The m= line in front of each row offers payload type 96 only, so the line for 97 has nothing
    // to apply to. A count of 0 channels is treated like an unknown encoding, and none of the
    // three values is stored, not even the rate.
    const Case cases[] = {
        {"a=rtpmap:96 L24/48000/2", 24, 48000, 2}, {"a=rtpmap:96 L16/44100/8", 16, 44100, 8},
        {"a=rtpmap:96 L24/48000", 24, 48000, 1}, // the channel count may be left out for one
        {"a=rtpmap:97 L24/48000/2", 0, 0, 0},    // another payload type
        {"a=rtpmap:96 L20/48000/2", 0, 0, 0},      {"a=rtpmap:96 AM824/48000/2", 0, 0, 0},
        {"a=rtpmap:96 L24/48000/0", 0, 0, 0},
    };
    for (const auto &c : cases) {
        tarvo_sdp_descriptor_t d;
        ASSERT_EQ(read(session(std::string("m=audio 5004 RTP/AVP 96\r\n") + c.line + "\r\n"), d), KVO_SUCCESS)
            << c.line;
        EXPECT_EQ(d.media[0].encoding, c.encoding) << c.line;
        EXPECT_EQ(d.media[0].sample_rate, c.rate) << c.line;
        EXPECT_EQ(d.media[0].num_chans, c.chans) << c.line;
        // The expected encoding doubles as the expected flag: the bit may be set only when a
        // format was stored.
        EXPECT_EQ((d.media[0].info.sdp_fields & TARVO_SDP_FIELD__A_RTPMAP) != 0, c.encoding != 0) << c.line;
    }
}

// Valid RFC 7273 clock forms the reader cannot store lose only the attribute.
TEST(SdpReader, ClockAttributes)
{
    // refclk and mediaclk tell whether the flag of that attribute is set; domain and offset are
    // the stored values, empty and 0 when nothing is kept.
    struct Case {
        const char *line;
        bool refclk;
        const char *domain;
        bool mediaclk;
        uint32_t offset;
    };
    // Hex digits are accepted in either case. The row with 01-02 in place of FF-FE cannot be
    // shortened to six bytes, so its clock is not stored. The row without a domain still counts as
    // a clock, with an empty domain. "direct=0" stores the same offset as no line at all, so only
    // the flag shows that it was read.
    const Case cases[] = {
        {"a=ts-refclk:ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0:0", true, "0", false, 0},
        {"a=ts-refclk:ptp=IEEE1588-2008:39-a7-94-ff-fe-07-cb-d0:domain-nmbr=12", true, "12", false, 0},
        {"a=ts-refclk:ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0:domain-name=studio-b", true, "studio-b",
         false, 0},
        {"a=ts-refclk:ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0", true, "", false, 0},
        {"a=ts-refclk:ptp=IEEE1588-2008:traceable", false, "", false, 0},
        {"a=ts-refclk:ptp=IEEE1588-2019:39-A7-94-FF-FE-07-CB-D0:0", false, "", false, 0},
        {"a=ts-refclk:ptp=IEEE802.1AS-2011:39-A7-94-FF-FE-07-CB-D0", false, "", false, 0},
        {"a=ts-refclk:ptp=IEEE1588-2008:39-A7-94-01-02-07-CB-D0:0", false, "", false, 0}, // not an EUI-48
        {"a=ts-refclk:ntp=203.0.113.10", false, "", false, 0},
        {"a=ts-refclk:localmac=00-1D-C1-12-34-56", false, "", false, 0},
        {"a=mediaclk:direct=963214424", false, "", true, 963214424},
        {"a=mediaclk:direct=0 rate=48000/1", false, "", true, 0},
        {"a=mediaclk:sender", false, "", false, 0},
        {"a=mediaclk:IEEE1722=38-D6-6D-8E-D2-78-13-2F", false, "", false, 0},
    };
    for (const auto &c : cases) {
        // Every line is tried at both levels, as either place is allowed for a clock.
        for (bool media_level : {false, true}) {
            // The order decides the level: what comes after the m= line belongs to the block, what
            // comes before it to the session.
            const std::string text =
                media_level ? session(std::string("m=audio 5004 RTP/AVP 96\r\n") + c.line + "\r\n")
                            : session(std::string(c.line) + "\r\nm=audio 5004 RTP/AVP 96\r\n");
            tarvo_sdp_descriptor_t d;
            ASSERT_EQ(read(text, d), KVO_SUCCESS) << c.line;
            // The flag is looked up at the level where the line was written, while the clock
            // values below are read from the block in both cases. A session clock therefore has to
            // be passed on to the block.
            const uint32_t fields = media_level ? d.media[0].info.sdp_fields : d.info.sdp_fields;
            EXPECT_EQ((fields & TARVO_SDP_FIELD__A_TSREFCLK) != 0, c.refclk) << c.line;
            EXPECT_EQ((fields & TARVO_SDP_FIELD__A_MEDIACLK) != 0, c.mediaclk) << c.line;
            EXPECT_STREQ(d.media[0].clock.subdomain_name.data, c.domain) << c.line;
            EXPECT_EQ(d.media[0].clock.media_clock_offset, c.offset) << c.line;
            if (c.refclk) {
                // The bytes of the rows with FF-FE taken out. Only checked where a clock is
                // expected, and all of those rows name the same grandmaster.
                const uint8_t gm[6] = {0x39, 0xA7, 0x94, 0x07, 0xCB, 0xD0};
                EXPECT_EQ(std::memcmp(d.media[0].clock.grandmaster_uuid.data, gm, 6), 0) << c.line;
            }
        }
    }
}

TEST(SdpReader, KeywordsAndDirections)
{
    tarvo_sdp_descriptor_t d;
    // The session says recvonly and the block says sendonly; the block's own line wins.
    ASSERT_EQ(
        read(session("a=keywds:live Tarvo\r\na=recvonly\r\nm=audio 5004 RTP/AVP 96\r\na=sendonly\r\n"), d),
        KVO_SUCCESS);
    EXPECT_TRUE(d.keyword_tarvo);
    EXPECT_EQ(d.media[0].stream_dir, TARVO_SDP_DIR__SEND_ONLY);
    // The keyword has to match as a whole word: shorter beginnings and the longer "Tarvos" do not
    // count. There is no m= line here, yet the first entry already carries the session's
    // direction.
    ASSERT_EQ(read(session("a=keywds:T Tarv Tarvos\r\na=sendrecv\r\n"), d), KVO_SUCCESS);
    EXPECT_FALSE(d.keyword_tarvo);
    EXPECT_EQ(d.media[0].stream_dir, TARVO_SDP_DIR__SEND_RECV); // session default
    // Unlike an unknown word, a missing value is an error.
    EXPECT_EQ(read(session("a=keywds\r\n"), d), KVO_ERR_INVALIDDATA);
}

TEST(SdpReader, Texts)
{
    tarvo_sdp_descriptor_t d;
    // Longer than the name field, to show how excess text is handled.
    const std::string long_name(80, 'n');
    // The two i= lines differ only in position: the one before m= describes the session, the one
    // after it the block. "5004/2" is a first port and a number of ports.
    ASSERT_EQ(read("v=0\r\no=" + std::string(20, 'u') + " 18446744073709551615 2 IN IP4 10.0.0.1\r\ns=" +
                       long_name + "\r\ni=About\r\nt=0 0\r\nm=audio 5004/2 RTP/AVP 96\r\ni=Main\r\n",
                   d),
              KVO_SUCCESS);
    // Names are shortened to fit and not refused: 20 characters become 15 here, and 80 become 63
    // in the session name. Numbers get no such leniency, as the last check shows.
    EXPECT_EQ(std::strlen(d.user_name), 15u);
    EXPECT_EQ(d.stream_id.session_id, UINT64_MAX);
    EXPECT_EQ(d.stream_id.session_version, 2u);
    EXPECT_EQ(d.stream_id.addr_type, KVO_AF_INET);
    EXPECT_EQ(std::string(d.session_name), long_name.substr(0, 63));
    EXPECT_STREQ(d.session_info, "About");
    EXPECT_STREQ(d.media[0].media_title, "Main");
    EXPECT_EQ(d.media[0].ip_port.num, 2);
    // One above UINT64_MAX, so the id does not fit and the whole description is refused.
    EXPECT_EQ(read("v=0\r\no=- 18446744073709551616 2 IN IP4 10.0.0.1\r\ns=S\r\nt=0 0\r\n", d),
              KVO_ERR_INVALIDDATA);
}

// Each successful call hands out a buffer that the test has to delete again.
TEST(SdpReader, ParsedBuffer)
{
    const std::string text = session("m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\n");
    sdp_parsed_buffer_t *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(sdp_parsed_buffer__new(text.data(), text.size(), &a), KVO_SUCCESS);
    ASSERT_EQ(sdp_parsed_buffer__new(text.data(), text.size(), &b), KVO_SUCCESS);
    // Only the port differs from the first text, the smallest change the comparison has to notice.
    const std::string other = session("m=audio 5006 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\n");
    ASSERT_EQ(sdp_parsed_buffer__new(other.data(), other.size(), &c), KVO_SUCCESS);
    EXPECT_EQ(sdp_parsed_buffer__get(a)->media[0].num_chans, 2);
    EXPECT_EQ(a->descriptor_len, text.size());
    // a and b are separate buffers made from the same text, so the comparison must go by content
    // and not by address.
    EXPECT_EQ(sdp_parsed_buffer__compare(a, b), 0);
    EXPECT_NE(sdp_parsed_buffer__compare(a, c), 0);
    EXPECT_EQ(sdp_parsed_buffer__get(nullptr), nullptr);
    sdp_parsed_buffer__delete(a);
    sdp_parsed_buffer__delete(b);
    sdp_parsed_buffer__delete(c);
    // Deleting null has to be harmless, so callers need no test of their own.
    sdp_parsed_buffer__delete(nullptr);

    sdp_parsed_buffer_t *out = nullptr;
    // The reader's error comes through unchanged, and out stays null, so there is nothing to
    // delete after a failure.
    EXPECT_EQ(sdp_parsed_buffer__new("v=1\n", 4, &out), KVO_ERR_NOTSUPPORTED);
    EXPECT_EQ(out, nullptr);
    // Zero length, null text and a null output are caller errors and give a different code from a
    // text that cannot be read.
    EXPECT_EQ(sdp_parsed_buffer__new(text.data(), 0, &out), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(sdp_parsed_buffer__new(nullptr, 4, &out), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(sdp_parsed_buffer__new(text.data(), text.size(), nullptr), KVO_ERR_INVALIDPARAMETER);
}

TEST(SdpReader, NumbersAndTokens)
{
    uint32_t v = 7;
    EXPECT_TRUE(read_with_limit("255", &v, 255));
    EXPECT_EQ(v, 255u);
    // 256 is one above the limit, and the last value would become 0 if it were cut to 32 bits
    // before the comparison. Signs and blanks are refused at either end.
    for (const char *bad : {"256", "", "-1", "+1", " 1", "1 ", "4294967296"})
        EXPECT_FALSE(read_with_limit(bad, &v, 255)) << bad;
    EXPECT_TRUE(read_with_limit("4294967295", &v, UINT32_MAX));
    // A limit of 0 leaves only zero itself: the first digit, 1, is already above it.
    EXPECT_FALSE(read_with_limit("1", &v, 0));
    uint64_t u = 0;
    EXPECT_TRUE(read_u64("18446744073709551615", &u));
    EXPECT_FALSE(read_u64("18446744073709551616", &u));

    tokenise_t t;
    // The doubled colon yields an empty third term, so "c" is the fourth and not the third.
    ASSERT_EQ(tokenise_term(&t, "a:b::c", ':'), KVO_SUCCESS);
    ASSERT_EQ(t.num_terms, 4u);
    EXPECT_STREQ(t.terms[2], "");
    // Ten terms are the maximum; the eleventh in the next line is refused and not silently
    // dropped.
    EXPECT_EQ(tokenise_term(&t, "1:2:3:4:5:6:7:8:9:10", ':'), KVO_SUCCESS);
    EXPECT_EQ(tokenise_term(&t, "1:2:3:4:5:6:7:8:9:10:11", ':'), KVO_ERR_TRUNCATED);
    // 128 characters need 129 bytes with the NUL, one more than fits; 127 fill the buffer exactly.
    EXPECT_EQ(tokenise_term(&t, std::string(128, 'x').c_str(), ':'), KVO_ERR_TRUNCATED);
    EXPECT_EQ(tokenise_term(&t, std::string(127, 'x').c_str(), ':'), KVO_SUCCESS);
    // Two blanks, a tab and a trailing blank: runs of them separate words without producing empty
    // ones, unlike the separator of tokenise_term().
    ASSERT_EQ(tokenise_line(&t, "m=audio  5004\tRTP/AVP 96 ", "m=", 4), KVO_SUCCESS);
    EXPECT_STREQ(t.terms[2], "RTP/AVP");
    // The prefix is checked before the words are counted, so the 0 for any count does not help
    // here.
    EXPECT_EQ(tokenise_line(&t, "m=audio", "o=", 0), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(tokenise_line(&t, "m=a b", "m=", 3), KVO_ERR_INVALIDDATA);
    // Ten words followed by blanks still fit, as the blanks do not begin an eleventh word.
    EXPECT_EQ(tokenise_line(&t, "m=1 2 3 4 5 6 7 8 9 10   ", "m=", 0), KVO_SUCCESS);
    EXPECT_EQ(tokenise_line(&t, "m=1 2 3 4 5 6 7 8 9 10 11", "m=", 0), KVO_ERR_TRUNCATED);
}

TEST(SdpReader, LineSplitter)
{
    // An array and not a pointer to a literal, because the splitter writes terminators into the
    // text.
    char text[] = "v=0\r\n\r\nx=\nab";
    sdp_parse_context_t ctx;
    sdp_parse_init(&ctx, text, std::strlen(text));
    sdp_parse_entry_t e;
    ASSERT_EQ(sdp_parse_next_line(&ctx, &e), KVO_SUCCESS);
    EXPECT_EQ(e.key, 'v');
    EXPECT_STREQ(e.value, "0");
    ASSERT_EQ(sdp_parse_next_line(&ctx, &e), KVO_SUCCESS); // blank lines are skipped
    EXPECT_EQ(e.key, 'x');
    // Nothing after the '=' is still a line, with an empty value; whether that is acceptable is
    // for the code that reads the key.
    EXPECT_EQ(e.val_len, 0u);
    // The rest, "ab", has no '=' after its key and no line end.
    EXPECT_EQ(sdp_parse_next_line(&ctx, &e), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(ctx.line, 3u);
    sdp_parse_init(&ctx, text, 0);
    // No text left is reported as KVO_ERR_DONE, which lets a reading loop tell the regular end
    // from a malformed line.
    EXPECT_EQ(sdp_parse_next_line(&ctx, &e), KVO_ERR_DONE);
}

} // namespace
