// TXT decoding of channel, safe-mode, upgrade-mode and via adverts, with their log lines.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvo_env.h"
#include "txt_builder.h"
#include "zb_adhoc_browse_txt.h"

namespace {

// An environment whose log collects every Error line.
struct LogCapture {
    kvo_env_t *env = nullptr;
    std::vector<std::string> lines;

    // Registers this object's address with the log, so a LogCapture must stay where it was made.
    // The threshold lets Error lines through, which is why an empty list means that no error was
    // logged. EXPECT is used because a fatal assertion cannot return from a constructor.
    LogCapture()
    {
        EXPECT_EQ(KVO_SUCCESS, kvo_env_new(KVO_ENV_ADOPT_LOG, &env));
        kvo_log_set_custom_fn(env->log, &LogCapture::on_log);
        kvo_log_set_custom_context(env->log, this);
        kvo_log_set_threshold(env->log, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_ERROR);
    }
    ~LogCapture() { kvo_env_delete(env); }

    // A plain function, as the C log interface needs; the context set in the constructor leads
    // back to the object. The text is copied with its given length, without relying on a
    // terminator.
    static void on_log(kvo_log_t *log, const char *, kvo_loglevel_t, const char *text, size_t len)
    {
        static_cast<LogCapture *>(kvo_log_get_custom_context(log))->lines.emplace_back(text, len);
    }
    // Joins the lines for searching. A match at position 0 means that the first logged line begins
    // with the text looked for.
    std::string all() const
    {
        std::string s;
        for (const auto &l : lines)
            s += l;
        return s;
    }
};

TEST(AdhocTxt, ValueLookup)
{
    // The last entry is 5 + 250 = 255 bytes long, the most that the one length byte of a TXT entry
    // can express.
    const auto t = txt({"ID=5", "flag", "empty=", "id=6", "long=" + std::string(250, 'v')});
    char v[256];
    // The result tells three cases apart: 1 for a key with a value, even an empty one, 0 for a
    // bare key without '=', and -1 for a key that is not there.
    EXPECT_EQ(1, zb_txt_record_get_value(t.data(), t.size(), "id", v, sizeof v));
    EXPECT_STREQ("5", v); // keys ignore case; the first entry counts
    EXPECT_EQ(0, zb_txt_record_get_value(t.data(), t.size(), "flag", v, sizeof v));
    EXPECT_EQ(1, zb_txt_record_get_value(t.data(), t.size(), "empty", v, sizeof v));
    EXPECT_STREQ("", v);
    EXPECT_EQ(-1, zb_txt_record_get_value(t.data(), t.size(), "missing", v, sizeof v));
    char small[4];
    // A value too long for the buffer still gives 1. It is cut to what fits with the terminator,
    // here three characters in four bytes, so the caller cannot tell from the result that
    // something is lacking.
    EXPECT_EQ(1, zb_txt_record_get_value(t.data(), t.size(), "long", small, sizeof small));
    EXPECT_STREQ("vvv", small);
    // An entry running past the end stops the walk.
    std::vector<uint8_t> broken = txt({"a=1"});
    broken.push_back(200);
    broken.push_back('b');
    // The length byte promises 200 bytes but one follows, so "b" counts as absent. Entries that
    // stand before the broken one, such as "a", can still be read.
    EXPECT_EQ(-1, zb_txt_record_get_value(broken.data(), broken.size(), "b", v, sizeof v));
    EXPECT_EQ(1, zb_txt_record_get_value(broken.data(), broken.size(), "a", v, sizeof v));
}

TEST(AdhocTxt, Versions)
{
    struct Case {
        const char *text;
        bool ok;
        tarvo_version_t v;
    };
    // Parts that are absent or not numeric become 0 as long as the first one is a number. Parts
    // too large are cut to their field, not refused: 70000 becomes 4464 in the 16-bit bugfix, and
    // 300 becomes 44 in the 8-bit major.
    const Case cases[] = {
        {"1.2.3", true, {1, 2, 3}},
        {"7", true, {7, 0, 0}},
        {"4.1", true, {4, 1, 0}},
        {"abc", false, {9, 9, 9}},
        {"", false, {9, 9, 9}},
        {"2.x", true, {2, 0, 0}},
        {"1.2.70000", true, {1, 2, 70000 & 0xFFFF}},
        {"300.1.1", true, {300 & 0xFF, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Preset to 9 so that both outcomes show: a failed parse must leave the values alone, and
        // a good one must overwrite the parts the text lacks with 0.
        tarvo_version_t v{9, 9, 9};
        EXPECT_EQ(c.ok, zb_adhoc_browse_parse_version(c.text, &v));
        EXPECT_EQ(c.v.major, v.major);
        EXPECT_EQ(c.v.minor, v.minor);
        EXPECT_EQ(c.v.bugfix, v.bugfix);
    }
}

TEST(AdhocTxt, ViaAdverts)
{
    const std::string id = "id=0011223344556677";
    struct Case {
        std::vector<std::string> entries;
        kvo_error_t rc;
        const char *message; // part of the logged line
    };
    // The first case is good; each later one spoils a single field. An id must have 16 hex digits:
    // a shorter one is reported as missing, one of full length with other characters in it as
    // insufficient data. A process of 65536 is one above the 16-bit range and is reported as
    // missing too.
    const Case cases[] = {
        {{id, "process=2", "vers_min=1.0.0", "vers_curr=1.2.3"}, KVO_SUCCESS, nullptr},
        {{"id=00112233", "process=2", "vers_min=1", "vers_curr=1"},
         KVO_ERR_INVALIDDATA,
         "'id' field missing or empty for via device \"v1\""},
        {{"id=00112233445566zz", "process=2", "vers_min=1", "vers_curr=1"},
         KVO_ERR_INVALIDDATA,
         "'id' field has insufficient data for via device \"v1\""},
        {{id, "vers_min=1", "vers_curr=1"}, KVO_ERR_INVALIDDATA, "'process' field missing or empty"},
        {{id, "process=65536", "vers_min=1", "vers_curr=1"},
         KVO_ERR_INVALIDDATA,
         "'process' field missing or empty"},
        {{id, "process=2", "vers_min=", "vers_curr=1"},
         KVO_ERR_INVALIDDATA,
         "'vers_min' field missing or empty"},
        {{id, "process=2", "vers_min=abc", "vers_curr=1"},
         KVO_ERR_INVALIDDATA,
         "'vers_min' has invalid data"},
        {{id, "process=2", "vers_min=7"}, KVO_ERR_INVALIDDATA, "'vcp_curr' field missing or empty"},
        {{id, "process=2", "vers_min=7", "vers_curr=x"}, KVO_ERR_INVALIDDATA, "'vcp_curr' has invalid data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message ? c.message : "good");
        // Made anew for each case, so the number of lines below belongs to this record alone.
        LogCapture log;
        const auto t = txt(c.entries);
        tarvo_instance_id_t iid{};
        tarvo_version_t vmin{}, vcur{};
        EXPECT_EQ(c.rc, parse_via_txt_record(log.env, "v1", t.data(), static_cast<uint16_t>(t.size()), &iid,
                                             &vmin, &vcur));
        if (!c.message) {
            EXPECT_TRUE(log.lines.empty());
            // The first and last of the eight id bytes, which shows that the digits are read in
            // pairs from left to right.
            EXPECT_EQ(0x00, iid.device_id.data[0]);
            EXPECT_EQ(0x77, iid.device_id.data[7]);
            EXPECT_EQ(2, iid.process_id);
            EXPECT_EQ(1, vmin.major);
            EXPECT_EQ(3, vcur.bugfix);
        } else {
            // One line per bad record: the parser gives up at the first field it rejects. The line
            // begins with the function's name, which the check for position 0 covers.
            ASSERT_EQ(1u, log.lines.size());
            EXPECT_NE(std::string::npos, log.all().find(c.message)) << log.all();
            EXPECT_EQ(0u, log.all().find("parse_via_txt_record: Resolve Error: txt record ")) << log.all();
        }
    }
}

TEST(AdhocTxt, ChannelAdverts)
{
    struct Case {
        std::vector<std::string> entries;
        kvo_error_t rc;
        const char *message;
    };
    // Numbers out of range are reported like missing fields: an id of 0, one above 65535 or one
    // too long for an integer, and a rate of 0 or of 4294967296, one above 32 bits. The encoding
    // list is strict, so a double space, a trailing letter or a 0 makes it invalid. Nine encodings
    // are more than the formats can hold, which gives a different error code.
    const Case cases[] = {
        {{"id=3", "rate=48000", "enc=24", "default"}, KVO_SUCCESS, nullptr},
        {{"rate=48000", "enc=24"}, KVO_ERR_INVALIDDATA, "'id' field missing or empty for channel \"c@d\""},
        {{"id=0", "rate=48000", "enc=24"}, KVO_ERR_INVALIDDATA, "'id' field missing or empty"},
        {{"id=70000", "rate=48000", "enc=24"}, KVO_ERR_INVALIDDATA, "'id' field missing or empty"},
        {{"id=99999999999999999999999", "rate=48000", "enc=24"},
         KVO_ERR_INVALIDDATA,
         "'id' field missing or empty"},
        {{"id=3", "enc=24"}, KVO_ERR_INVALIDDATA, "'rate' field missing or empty"},
        {{"id=3", "rate=0", "enc=24"}, KVO_ERR_INVALIDDATA, "'rate' field missing or empty"},
        {{"id=3", "rate=4294967296", "enc=24"}, KVO_ERR_INVALIDDATA, "'rate' field missing or empty"},
        {{"id=3", "rate=48000"}, KVO_ERR_INVALIDDATA, "'enc' field missing or empty"},
        {{"id=3", "rate=48000", "enc=1 2 3 4 5 6 7 8 9"},
         KVO_ERR_NOMEMORY,
         "out of memory while allocating encodings for channel \"c@d\""},
        {{"id=3", "rate=48000", "enc=24  16"}, KVO_ERR_INVALIDDATA, "'enc' has invalid data"},
        {{"id=3", "rate=48000", "enc=24x"}, KVO_ERR_INVALIDDATA, "'enc' has invalid data"},
        {{"id=3", "rate=48000", "enc=0"}, KVO_ERR_INVALIDDATA, "'enc' has invalid data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message ? c.message : "good");
        LogCapture log;
        const auto t = txt(c.entries);
        uint16_t id = 0;
        bool is_default = false;
        tarvo_formats_t f{};
        // The caller passes its own name, "resolved" here, and the log line begins with it; "c@d"
        // is the advert's name quoted in the message.
        EXPECT_EQ(c.rc, zb_adhoc_browse_parse_channel_txt_record(log.env, "resolved", "c@d", t.data(),
                                                                 static_cast<uint16_t>(t.size()), &id,
                                                                 &is_default, &f));
        if (c.message) {
            ASSERT_EQ(1u, log.lines.size());
            EXPECT_NE(std::string::npos, log.all().find(c.message)) << log.all();
            EXPECT_EQ(0u, log.all().find("resolved: Resolve ")) << log.all();
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
}

TEST(AdhocTxt, ChannelFormatsAndLabels)
{
    uint16_t id = 0;
    // Starts as true, so that the check below proves that the parser writes false when the record
    // has no "default" key.
    bool is_default = true;
    tarvo_formats_t f{};
    auto t = txt({"id=3", "rate=48000Hz", "enc=24"}); // trailing characters after the digits are ignored
    // A null environment is accepted here; the record is good, so there is nothing to log.
    ASSERT_EQ(KVO_SUCCESS, zb_adhoc_browse_parse_channel_txt_record(nullptr, "f", "n", t.data(),
                                                                    static_cast<uint16_t>(t.size()), &id,
                                                                    &is_default, &f));
    EXPECT_EQ(3, id);
    EXPECT_FALSE(is_default); // a label of channel 3
    EXPECT_EQ(48000u, f.samplerate);
    EXPECT_TRUE(tarvo_formats_has_encoding(&f, 24));
    // The key "default" counts with an empty value just as it does bare, as in the good case of
    // the previous test.
    t = txt({"id=4", "rate=96000", "enc=16 24 101 102 103 104 105 106", "default="});
    ASSERT_EQ(KVO_SUCCESS, zb_adhoc_browse_parse_channel_txt_record(nullptr, "f", "n", t.data(),
                                                                    static_cast<uint16_t>(t.size()), &id,
                                                                    &is_default, &f));
    EXPECT_TRUE(is_default);
    // The widths 16 and 24 count as PCM, with 16 taken as the native one. The remaining six
    // values, 101 to 106, are counted separately.
    EXPECT_EQ(TARVO_ENCODING_PCM16, tarvo_formats_get_native_pcm(&f));
    EXPECT_EQ(6u, tarvo_formats_num_non_pcm_encodings(&f));
}

TEST(AdhocTxt, SafeAndUpgradeModeAdvertsAreKeptWhatever)
{
    struct Case {
        bool upgrade;
        std::vector<std::string> entries;
        uint16_t version;
        uint8_t first_byte, last_byte;
        uint16_t process;
        const char *message;
    };
    // A bad field does not stop these parsers; what could be read is kept. In the third case the
    // short id stays zero while version 5 and process 9 come through. In the fourth the bytes
    // before "zz" are stored, so the first is 1 and the last 0. A record without a "safe" key is
    // good and has version 0.
    const Case cases[] = {
        {false, {"safe=3", "id=0102030405060708", "process=9"}, 3, 1, 8, 9, nullptr},
        {false, {"id=0102030405060708", "process=9"}, 0, 1, 8, 9, nullptr},
        {true,
         {"upgr=5", "id=01020304", "process=9"},
         5,
         0,
         0,
         9,
         "'id' field missing or empty for upgrade mode conmon device \"n\""},
        {false,
         {"id=01020304zz060708"},
         0,
         1,
         0,
         0,
         "'id' field has insufficient data for conmon device \"n\""},
        {false, {"id=0102030405060708", "process=70000"}, 0, 1, 8, 0, "'process' field missing or empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message ? c.message : "good");
        LogCapture log;
        const auto t = txt(c.entries);
        tarvo_instance_id_t iid{};
        // A value that no case expects, so that a version of 0 proves that the parser wrote it.
        uint16_t version = 77;
        const kvo_error_t rc =
            c.upgrade ? zb_adhoc_browse_parse_upgrade_mode_txt_record(
                            log.env, "h", "n", t.data(), static_cast<uint16_t>(t.size()), &iid, &version)
                      : zb_adhoc_browse_parse_safe_mode_txt_record(
                            log.env, "h", "n", t.data(), static_cast<uint16_t>(t.size()), &iid, &version);
        // The error is returned even though the values were filled in, so a caller that drops the
        // advert on this code would lose usable data.
        EXPECT_EQ(c.message ? KVO_ERR_INVALIDDATA : KVO_SUCCESS, rc);
        EXPECT_EQ(c.version, version);
        EXPECT_EQ(c.first_byte, iid.device_id.data[0]);
        EXPECT_EQ(c.last_byte, iid.device_id.data[7]);
        EXPECT_EQ(c.process, iid.process_id);
        // The number of lines is left unchecked, as one record can have two bad fields: the fourth
        // case has a damaged id and no process.
        if (c.message) {
            EXPECT_NE(std::string::npos, log.all().find(c.message)) << log.all();
        }
    }
}

} // namespace
