// Unit tests of the advert TXT record readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tarvo_advert_txt.h"
#include "txt_bytes.h"

using txttest::txt;

namespace {

// Packs the strings with txt() and reads them back through the record reader. Success is expected
// even for rows with bad values, so a refused value has to show in valid_fields. EXPECT is used
// because a gtest ASSERT cannot return from a function that has a result.
tarvo_advert_txt_cmcp_t cmcp(const std::vector<std::string> &strings)
{
    const auto data = txt(strings);
    tarvo_advert_txt_cmcp_t rec;
    // The 0xA5 fill makes a field that the reader leaves unwritten differ from zero, so the tests
    // can tell a cleared record from an untouched one.
    std::memset(&rec, 0xA5, sizeof rec);
    EXPECT_EQ(tarvo_advert_txt_cmcp_read(&rec, data.data(), data.size()), KVO_SUCCESS);
    return rec;
}

// Same scheme as cmcp() for the other record type: dirty record, packed strings, success expected,
// refusals visible in the flags.
tarvo_advert_txt_zrcp_t zrcp(const std::vector<std::string> &strings)
{
    const auto data = txt(strings);
    tarvo_advert_txt_zrcp_t rec;
    std::memset(&rec, 0xA5, sizeof rec);
    EXPECT_EQ(tarvo_advert_txt_zrcp_read(&rec, data.data(), data.size()), KVO_SUCCESS);
    return rec;
}

// Copies raw memory into a vector so that fixed arrays inside the records compare by content with
// a literal list.
std::vector<uint8_t> bytes(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    return {b, b + n};
}

TEST(AdvertTxt, ConmonAdvertWithIdProcessAndChannels)
{
    const auto rec = cmcp({"cmcp_vers=1.2.3", "id=0011AABBccddeeff", "process=3", "channels=10",
                           "vba=192.168.1.5", "vid=_0102", "unknown=1"});
    // One flag per accepted key, 0x23D together; "unknown=1" adds no bit and does not make the
    // read fail.
    EXPECT_EQ(rec.valid_fields, 0x1u | 0x4u | 0x8u | 0x10u | 0x20u | 0x200u);
    EXPECT_EQ(bytes(rec.instance_id.device_id.data, 8),
              (std::vector<uint8_t>{0x00, 0x11, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    EXPECT_EQ(rec.instance_id.process_id, 3);
    // The channel count is read as hexadecimal, so "10" is 16, while the process number is
    // decimal.
    EXPECT_EQ(rec.channels, 16u);
    EXPECT_EQ(bytes(rec.vendor_broadcast_address.addr8, 4), (std::vector<uint8_t>{192, 168, 1, 5}));
    // The underscore introduces hex digits: "_0102" gives the bytes 1 and 2, and the rest of the
    // eight is zero filled.
    EXPECT_EQ(bytes(rec.vendor_id.data, 8), (std::vector<uint8_t>{1, 2, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rec.cmcp_version.major, 1);
    EXPECT_EQ(rec.cmcp_version.minor, 2);
    EXPECT_EQ(rec.cmcp_version.bugfix, 3);
    EXPECT_EQ(rec.server_version.major, 0); // zeroed, not left as it was
}

// One value per row: whether its flag is set.
TEST(AdvertTxt, ConmonValueTable)
{
    struct Case {
        const char *entry;
        uint32_t flag;
        bool valid;
    };
    // A key without "=" and a key with an empty value differ: "process=" and "channels=" are
    // accepted, "process" and "channels" are not, yet "id" passes both ways. An id with text needs
    // 16 hex digits, so 14 fail. After an underscore the digits must come in pairs, so "_abc"
    // fails. A model text must fit eight bytes.
    const Case cases[] = {
        {"vba=192.168.1.256", 0x20, false},
        {"vba=192.168.1", 0x20, false},
        {"vba", 0x20, false},
        {"vba=", 0x20, false},
        {"vba=1.2.3.4 (eth0)", 0x20, true},
        {"vba= 1.+2.3.4", 0x20, true},
        {"vba=1.2.3.-4", 0x20, false},
        {"vba=1.2.3.4294967300", 0x20, false}, // would wrap to 4 on a 64-bit target
        {"process=65535", 0x8, true},
        {"process=65536", 0x8, false},
        {"process=-1", 0x8, false},
        {"process=", 0x8, true},
        {"process", 0x8, false},
        {"channels=ffffffff", 0x200, true},
        {"channels=100000000", 0x200, false},
        {"channels=-1", 0x200, false},
        {"channels=", 0x200, true},
        {"channels", 0x200, false},
        {"id=0011aabbccddee", 0x4, false},
        {"id=0011aabbccddeeff0", 0x4, true}, // text behind the eighth byte is not read
        {"id=0011aabbccddee-f", 0x4, false},
        {"id=", 0x4, true},
        {"id", 0x4, true},
        {"mf=_abc", 0x40, false},
        {"mf=_0a1b", 0x40, true},
        {"model=short", 0x80, true},
        {"model=muchtoolong", 0x80, false},
        {"cmcp_min=x", 0x2, false},
        {"CMCP_VERS=1", 0x1, false}, // keys are case-sensitive
    };
    for (const auto &c : cases) {
        const auto rec = cmcp({c.entry});
        // Each record holds a single entry, so the whole flag word is compared: a refused value
        // must leave 0, and an accepted one may set no other bit.
        EXPECT_EQ(rec.valid_fields, c.valid ? c.flag : 0u) << c.entry;
    }
}

// "process" and "channels" take what the checked conversion takes: the device stays whole.
TEST(AdvertTxt, ProcessAndChannelsAsTheConversionReadsThem)
{
    struct Case {
        const char *process, *channels;
        uint16_t pid;
        uint32_t count;
    } cases[] = {
        {"process=3x", "channels=10 outputs", 3, 16}, // text behind the number
        {"process= +7", "channels= 0x20", 7, 32},     // blanks, a sign, a 0x prefix
        {"process=abc", "channels=zz", 0, 0},         // no digits: 0, as for an empty value
    };
    for (const auto &c : cases) {
        // Names the row in the failure output, since the checks below are the same for each one.
        SCOPED_TRACE(c.process);
        const auto rec = cmcp({"id=0011aabbccddeeff", c.process, c.channels});
        // The id is in the record to show that odd process or channel text costs neither the id
        // nor their own flags: 0x4, 0x8 and 0x200 stay set.
        EXPECT_EQ(rec.valid_fields, 0x4u | 0x8u | 0x200u);
        EXPECT_EQ(rec.instance_id.process_id, c.pid);
        EXPECT_EQ(rec.channels, c.count);
    }
}

TEST(AdvertTxt, RouterAdvertVersionsAndTexts)
{
    // 12 bytes of key and "=" plus 243 make 255, the largest length byte. With 244 txt() would cut
    // the length 256 to 0 and the record would fall apart.
    const std::string info(243, 'i'); // "router_info=" and the text fill one whole string
    // The explicit length 11 keeps the embedded NUL and the "cd" behind it; built from a plain
    // literal, the string would end after "ab".
    const auto rec = zrcp({"zrcp_vers=2", "zrcp_min=", "router_vers=300.2.70000", "router_info=" + info,
                           "router_debug", "mf=_0102", std::string("model=ab\0cd", 11)});
    // Seven keys, seven low bits: the empty "zrcp_min=" and the bare "router_debug" count as
    // present too.
    EXPECT_EQ(rec.valid_fields, 0x7Fu);
    EXPECT_EQ(rec.zrcp_version.major, 2);
    EXPECT_EQ(rec.zrcp_version.minor, 0);
    EXPECT_EQ(rec.zrcp_version.bugfix, 0);
    EXPECT_EQ(rec.zrcp_min_version.major, 0);
    // 300 becomes 44 here and 70000 becomes 4464 below; an oversized version part is cut, not
    // refused.
    EXPECT_EQ(rec.router_version.major, 300 % 256); // cut to 8, 8 and 16 bits
    EXPECT_EQ(rec.router_version.minor, 2);
    EXPECT_EQ(rec.router_version.bugfix, 70000 % 65536);
    EXPECT_EQ(std::string(rec.router_info), info);
    EXPECT_STREQ(rec.router_debug, "");
    // The value is a terminated text: bytes after an embedded NUL are not part of it.
    EXPECT_EQ(bytes(rec.model_id.data, 8), (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0, 0, 0}));

    // Four ways to get no flag: an unknown key, a version without digits, a single hex digit after
    // the underscore, and a minus sign in a later version part, which refuses the whole version.
    const auto none = zrcp({"foo=bar", "zrcp_vers=x", "model=_1", "router_vers=1.-2.3"});
    EXPECT_EQ(none.valid_fields, 0u);

    // Blanks and a plus sign before a part are accepted. In "1.x" the missing number ends the
    // version, which keeps major 1 and zeroes the rest.
    const auto spaced = zrcp({"zrcp_vers= 2. +8.13", "zrcp_min=1.x"});
    EXPECT_EQ(spaced.valid_fields, 0x3u);
    EXPECT_EQ(spaced.zrcp_version.minor, 8);
    EXPECT_EQ(spaced.zrcp_version.bugfix, 13);
    EXPECT_EQ(spaced.zrcp_min_version.major, 1);
    EXPECT_EQ(spaced.zrcp_min_version.minor, 0);
}

// A later value that fails leaves the earlier one and its flag whole.
TEST(AdvertTxt, DuplicateKeyWhoseSecondValueFails)
{
    // Each key comes first with a good value and then with a bad one, so a reader that clears the
    // field or flag before checking the new value would fail here.
    const auto rec = cmcp({"vba=10.0.0.1", "vba=10.0.0.999", "process=7", "process=70000", "mf=_0102",
                           "mf=_abc", "channels=8", "channels=-1", "cmcp_vers=1.2", "cmcp_vers=x"});
    EXPECT_EQ(rec.valid_fields, 0x20u | 0x8u | 0x40u | 0x200u | 0x1u);
    EXPECT_EQ(bytes(rec.vendor_broadcast_address.addr8, 4), (std::vector<uint8_t>{10, 0, 0, 1}));
    EXPECT_EQ(rec.instance_id.process_id, 7);
    EXPECT_EQ(bytes(rec.manufacturer_id.data, 8), (std::vector<uint8_t>{1, 2, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rec.channels, 8u);
    EXPECT_EQ(rec.cmcp_version.minor, 2);

    // Among good values the last one wins. A refused first "channels" does not block the second,
    // whose hex 20 is 32.
    const auto later = cmcp({"process=7", "process=9", "channels", "channels=20"});
    EXPECT_EQ(later.instance_id.process_id, 9);
    EXPECT_EQ(later.channels, 32u);
}

TEST(AdvertTxt, BadArgumentsAndBrokenRecords)
{
    tarvo_advert_txt_cmcp_t rec;
    std::memset(&rec, 0xA5, sizeof rec);
    const uint8_t one = 0;
    EXPECT_EQ(tarvo_advert_txt_cmcp_read(&rec, nullptr, 4), KVO_ERR_INVALIDPARAMETER);
    // The fill is still there, so the null data was refused before the record was touched.
    EXPECT_EQ(rec.valid_fields, 0xA5A5A5A5u);
    EXPECT_EQ(tarvo_advert_txt_cmcp_read(nullptr, &one, 1), KVO_ERR_INVALIDPARAMETER);
    tarvo_advert_txt_zrcp_t z;
    // Zero bytes are a valid record without entries, and the uninitialised record must still get
    // its flags cleared.
    EXPECT_EQ(tarvo_advert_txt_zrcp_read(&z, &one, 0), KVO_SUCCESS);
    EXPECT_EQ(z.valid_fields, 0u);

    // A string running past the end stops the walk; what came before stays.
    auto data = txt({"process=3", "channels=4"});
    // The second string claims 10 bytes and 8 remain. The read still succeeds, and the flags hold
    // "process" alone.
    data.resize(data.size() - 2);
    EXPECT_EQ(tarvo_advert_txt_cmcp_read(&rec, data.data(), data.size()), KVO_SUCCESS);
    EXPECT_EQ(rec.valid_fields, 0x8u);
}

TEST(AdvertTxt, ValueParsers)
{
    // The nines show whether a failed parse wrote anything: ".1" has no leading number and must
    // leave them, while a null text is a valid version 0.0.0.
    tarvo_version_t v{9, 9, 9};
    EXPECT_FALSE(tarvo_advert_txt_parse_version(&v, ".1"));
    EXPECT_EQ(v.major, 9);
    EXPECT_TRUE(tarvo_advert_txt_parse_version(&v, nullptr));
    EXPECT_EQ(v.major + v.minor + v.bugfix, 0);
    EXPECT_TRUE(tarvo_advert_txt_parse_version(&v, "4.5.6-beta"));
    EXPECT_EQ(v.bugfix, 6);

    tarvo_advert_txt_string_t s;
    EXPECT_TRUE(tarvo_advert_txt_parse_string(s, std::string(300, 'x').c_str()));
    // A longer text is cut to 254 characters and terminated, and the parser still reports success.
    EXPECT_EQ(std::strlen(s), 254u);

    tarvo_id64_t id;
    std::memset(&id, 0xFF, sizeof id);
    EXPECT_TRUE(tarvo_advert_txt_parse_id64_hex(&id, ""));
    EXPECT_EQ(bytes(id.data, 8), std::vector<uint8_t>(8, 0));
    std::memset(&id, 0xFF, sizeof id);
    // One digit is half a byte, so the text is refused and the 0xFF fill must survive; the empty
    // text above was accepted as an all-zero id.
    EXPECT_FALSE(tarvo_advert_txt_parse_id64(&id, "_0"));
    EXPECT_EQ(bytes(id.data, 8), std::vector<uint8_t>(8, 0xFF));

    tarvo_ipv4_addr_t a;
    a.addr32 = 0x01020304;
    EXPECT_FALSE(tarvo_advert_txt_parse_ipv4_addr(&a, nullptr));
    // The first three parts are good, yet none may reach the output when the fourth is out of
    // range: the address is written whole or not at all.
    EXPECT_FALSE(tarvo_advert_txt_parse_ipv4_addr(&a, "1.2.3.4444444444444"));
    EXPECT_EQ(a.addr32, 0x01020304u);
}

TEST(AdvertTxt, RecordEntries)
{
    // The data is 2 a b 0 1 c, six bytes, with entries at offsets 0, 3 and 4.
    const auto data = txt({"ab", "", "c"});
    size_t off = 0;
    const uint8_t *entry = nullptr;
    uint8_t len = 0;
    ASSERT_EQ(tarvo_advert_txt_parse_record_entry(data.data(), &off, data.size(), &entry, &len), KVO_SUCCESS);
    EXPECT_EQ(len, 2);
    // The entry points into the caller's data, just behind the length byte, so it lives no longer
    // than that data.
    EXPECT_EQ(entry, data.data() + 1);
    EXPECT_EQ(off, 3u);
    ASSERT_EQ(tarvo_advert_txt_parse_record_entry(data.data(), &off, data.size(), &entry, &len), KVO_SUCCESS);
    // An empty string is an entry of its own here; it neither ends the walk nor is skipped.
    EXPECT_EQ(len, 0);
    ASSERT_EQ(tarvo_advert_txt_parse_record_entry(data.data(), &off, data.size(), &entry, &len), KVO_SUCCESS);
    EXPECT_EQ(off, data.size());
    // At the end of the data the call reports truncation, so a caller that must tell a clean end
    // from a cut string has to compare the offset with the size.
    EXPECT_EQ(tarvo_advert_txt_parse_record_entry(data.data(), &off, data.size(), &entry, &len),
              KVO_ERR_TRUNCATED);
    off = 0;
    // The first string needs three bytes and two are given; the offset stays put, so a failed call
    // does not lose the position.
    EXPECT_EQ(tarvo_advert_txt_parse_record_entry(data.data(), &off, 2, &entry, &len), KVO_ERR_TRUNCATED);
    EXPECT_EQ(off, 0u);
}

} // namespace
