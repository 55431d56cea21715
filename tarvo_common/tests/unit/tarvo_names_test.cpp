// Unit tests of name rules, copies and comparisons.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tarvo_names.h"

namespace {

// These lengths straddle the limits: 31 characters is the longest ordinary name, 32 is the first
// too long, and 40 is one more than an advertised name can hold. At namespace scope they outlive
// the tables that keep their c_str().
const std::string n31(31, 'a');
const std::string n32(32, 'a');
const std::string n40(40, 'a');

// A device name has 1 to 31 letters, digits or hyphens and neither starts nor ends with a hyphen.
// The last row holds a two-byte UTF-8 letter, which is refused.
TEST(Names, DeviceNameRule)
{
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"a", true},
        {"Studio-Desk-1", true},
        {n31, true},
        {n32, false},
        {"", false},
        {"desk-", false},
        {"-desk", false},
        {"de sk", false},
        {"desk.local", false},
        {"desk_1", false},
        {"d\xc3\xa9sk", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tarvo_name_is_valid_device_name(c.name.c_str()), c.valid ? 1u : 0u) << c.name;
    EXPECT_FALSE(tarvo_name_is_valid_device_name(nullptr));
}

// Looser than the device rule: spaces, brackets and a lone hyphen are fine. '@', '.' and '=' are
// refused anywhere in the name; the first two are the separators of a subscription text.
TEST(Names, ChannelOrLabelNameRule)
{
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"Left", true},   {"Mic 1 (desk)", true}, {"-", true},     {n31, true},    {n32, false},  {"", false},
        {"@left", false}, {"left@desk", false},   {"ch.1", false}, {"a=b", false}, {"=a", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tarvo_name_is_valid_channel_or_label_name(c.name.c_str()), c.valid ? 1u : 0u) << c.name;
    EXPECT_FALSE(tarvo_name_is_valid_channel_or_label_name(nullptr));
}

// The comparison takes null on either side: two nulls are equal, and a null never equals a real
// name.
TEST(Names, EqualsIgnoresCaseAndHandlesNull)
{
    const char *a = "Desk";
    EXPECT_TRUE(tarvo_name_equals("desk", "DESK"));
    EXPECT_FALSE(tarvo_name_equals("desk", "desk2"));
    EXPECT_TRUE(tarvo_name_equals(a, a));
    EXPECT_TRUE(tarvo_name_equals(nullptr, nullptr));
    EXPECT_FALSE(tarvo_name_equals(a, nullptr));
    EXPECT_FALSE(tarvo_name_equals(nullptr, a));
}

// A plain copy always leaves a terminated name behind: null counts as empty, a forbidden character
// empties the destination, and a text that is too long is stored cut to 31 characters and reported
// as truncated.
TEST(Names, CopyTable)
{
    struct Case {
        const char *src;
        kvo_error_t result;
        std::string stored;
    } cases[] = {
        {"Left", KVO_SUCCESS, "Left"},
        {nullptr, KVO_SUCCESS, ""},
        {"", KVO_SUCCESS, ""},
        {n31.c_str(), KVO_SUCCESS, n31},
        {n40.c_str(), KVO_ERR_TRUNCATED, n31},
        {"left@desk", KVO_ERR_INVALIDDATA, ""},
        {"a.b", KVO_ERR_INVALIDDATA, ""},
        {"a=b", KVO_ERR_INVALIDDATA, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src ? c.src : "(null)");
        tarvo_name_t dst;
        // Filled with 'x' so that a copy that wrote nothing would show. The zero in the last byte
        // keeps the string built from dst inside the array.
        std::memset(dst, 'x', sizeof dst);
        dst[sizeof dst - 1] = '\0';
        EXPECT_EQ(tarvo_name_copy(dst, c.src), c.result);
        EXPECT_EQ(std::string(dst), c.stored);
    }
    EXPECT_EQ(tarvo_name_copy(nullptr, "a"), KVO_ERR_INVALIDPARAMETER);
}

// By default a failed copy leaves the destination as it was. ZERO_ON_INVALID empties it, and
// TRUNCATE stores the part that fits but still returns the truncation error. ADVERTISED raises the
// limit from 31 to 39 characters and lets '@' and '.' through.
TEST(Names, CopyWithOptionsTable)
{
    constexpr unsigned unchecked = TARVO_NAME_COPY__UNCHECKED, zero = TARVO_NAME_COPY__ZERO_ON_INVALID,
                       truncate = TARVO_NAME_COPY__TRUNCATE, advertised = TARVO_NAME_COPY__ADVERTISED;
    const std::string n39(39, 'a');
    struct Case {
        std::string src;
        unsigned options;
        kvo_error_t result;
        std::string stored; // "old" is the untouched destination
    } cases[] = {
        {"a@b", 0, KVO_ERR_INVALIDDATA, "old"},      {"a@b", zero, KVO_ERR_INVALIDDATA, ""},
        {"a@b", unchecked, KVO_SUCCESS, "a@b"},      {"a@b.c", advertised, KVO_SUCCESS, "a@b.c"},
        {n32, 0, KVO_ERR_TRUNCATED, "old"},          {n32, zero, KVO_ERR_TRUNCATED, ""},
        {n32, truncate, KVO_ERR_TRUNCATED, n31},     {n39, advertised, KVO_SUCCESS, n39},
        {n40, advertised, KVO_ERR_TRUNCATED, "old"}, {n40, advertised | truncate, KVO_ERR_TRUNCATED, n39},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src + " options " + std::to_string(c.options));
        // Has the advertised size in all rows because the longest stored name, 39 characters,
        // needs 40 bytes with its terminator. It is made anew for each row, so "old" proves that
        // nothing was written.
        char dst[TARVO_ADVERTISED_NAME_LENGTH] = "old";
        EXPECT_EQ(tarvo_name_copy_with_options(dst, c.src.c_str(), c.options), c.result);
        EXPECT_EQ(std::string(dst), c.stored);
    }
}

TEST(Names, AdvertisedCopy)
{
    tarvo_advertised_name_t dst = "old";
    // Made of 'b' while n40 is made of 'a', so the cut copy below can't be mistaken for what this
    // one left behind.
    const std::string n39(39, 'b');
    EXPECT_EQ(tarvo_advertised_name_copy(dst, n39.c_str()), KVO_SUCCESS);
    EXPECT_EQ(std::string(dst), n39);
    EXPECT_EQ(tarvo_advertised_name_copy(dst, n40.c_str()), KVO_ERR_TRUNCATED);
    EXPECT_EQ(std::string(dst), std::string(39, 'a'));
    EXPECT_EQ(tarvo_advertised_name_copy(dst, "x.y@z"), KVO_SUCCESS);
    EXPECT_STREQ(dst, "x.y@z");
    EXPECT_EQ(tarvo_advertised_name_copy(dst, nullptr), KVO_SUCCESS);
    EXPECT_STREQ(dst, "");
}

// The result tells whether the stored name changed. The steps build on each other, since each one
// compares with what the step before left in dst.
TEST(Names, UpdateReportsChanges)
{
    tarvo_name_t dst = "";
    EXPECT_FALSE(tarvo_name_update(dst, nullptr));
    EXPECT_FALSE(tarvo_name_update(dst, ""));
    EXPECT_TRUE(tarvo_name_update(dst, "Desk"));
    EXPECT_STREQ(dst, "Desk");
    // A change of case alone is no change, and the old spelling stays.
    EXPECT_FALSE(tarvo_name_update(dst, "DESK"));
    EXPECT_STREQ(dst, "Desk");
    EXPECT_TRUE(tarvo_name_update(dst, "Desk2"));
    EXPECT_STREQ(dst, "Desk2");
    // A long name is stored cut, and giving it again is not a change.
    EXPECT_TRUE(tarvo_name_update(dst, n40.c_str()));
    EXPECT_EQ(std::string(dst), n31);
    // The new name has to be compared in its cut form: the full 40 characters would differ from
    // the stored 31 and report a change on every call.
    EXPECT_FALSE(tarvo_name_update(dst, n40.c_str()));
    EXPECT_TRUE(tarvo_name_update(dst, nullptr));
    EXPECT_STREQ(dst, "");
}

TEST(Names, SplitSubscriptionTable)
{
    struct Case {
        std::string text;
        // When false, the device buffer is passed as null: the split ends after '@', and the rest
        // starts with the device, so "Left@Desk" gives "Desk". An empty device part is then
        // accepted.
        bool with_device;
        bool ok;
        std::string channel, device, rest;
    } cases[] = {
        {"Left@Desk", true, true, "Left", "Desk", ""},
        {"Left@Desk.local", true, true, "Left", "Desk", "local"},
        {"Left@Desk", false, true, "Left", "", "Desk"},
        {"Left@", false, true, "Left", "", ""},
        {"Left@", true, false, "", "", ""},                          // empty device part
        {n32 + "@" + n32 + ".local", true, true, n32, n32, "local"}, // labels hold 32 characters
        {n32 + "@" + n32, false, true, n32, "", n32},
        {n32 + "a@Desk", true, false, "", "", ""}, // a 33rd character
        {n32 + "a@Desk", false, false, "", "", ""},
        {"Left@" + n32 + "a", true, false, "", "", ""},
        {"Left@" + n32 + "a.local", true, false, "", "", ""},
        {"@Desk", true, false, "", "", ""},
        {".Left@Desk", true, false, "", "", ""},
        {"", true, false, "", "", ""},
        {"Left", true, false, "", "", ""},
        {"Le.ft@Desk", true, false, "", "", ""},
        {"Left@.Desk", true, false, "", "", ""},
        {"Left@@Desk", true, false, "", "", ""},
        {"Left@De@sk", true, false, "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Empty at the start, so that device still reads as "" in the rows where it isn't passed.
        zrm_subscription_label_t channel = "", device = "";
        const char *rest = zrm_split_subscription(c.text.c_str(), channel, c.with_device ? device : nullptr);
        // Has to stop the test on a mismatch, because a null rest would go into a std::string
        // below.
        ASSERT_EQ(rest != nullptr, c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(std::string(channel), c.channel);
        EXPECT_EQ(std::string(device), c.device);
        EXPECT_EQ(std::string(rest), c.rest);
        // The rest is a position inside the input, at most its terminator, and not a copy, so it
        // is valid only as long as the text is.
        EXPECT_GE(rest, c.text.c_str());
        EXPECT_LE(rest, c.text.c_str() + c.text.size());
    }
    zrm_subscription_label_t channel;
    EXPECT_EQ(zrm_split_subscription(nullptr, channel, nullptr), nullptr);
    // The device buffer may be null, but the text and the channel buffer may not.
    EXPECT_EQ(zrm_split_subscription("a@b", nullptr, nullptr), nullptr);
}

} // namespace

namespace {

// The result depends on the machine running the test, so it is checked against the device name
// rule and not against a fixed text.
TEST(Names, FromHostNameGivesAValidDeviceName)
{
    char name[64];
    size_t len = sizeof name;
    ASSERT_EQ(tarvo_name_from_host_name(name, &len), KVO_SUCCESS);
    EXPECT_TRUE(tarvo_name_is_valid_device_name(name)) << name;
    // len goes in as the buffer size and comes out as the size used, terminator included.
    EXPECT_EQ(len, std::strlen(name) + 1);

    // A buffer too small for the host's label: the label is not used cut, the default is.
    char small[3];
    // Set again because the first call replaced it with the length of the full name.
    len = sizeof small;
    tarvo_name_from_host_name(small, &len);
    EXPECT_LT(std::strlen(small), sizeof small);
    // A host label of one or two characters fits into 3 bytes and is used as it is, so the default
    // can be expected only for a longer one. Two of its characters and the terminator fill the
    // buffer.
    if (std::strlen(name) >= sizeof small) {
        EXPECT_STREQ(small, "Ta");
    }

    // Size 0 leaves no room even for a terminator. It is refused although the buffer is real, and
    // the next call shows that a null buffer is refused although the size is not 0.
    len = 0;
    EXPECT_EQ(tarvo_name_from_host_name(name, &len), KVO_ERR_INVALIDPARAMETER);
    len = 8;
    EXPECT_EQ(tarvo_name_from_host_name(nullptr, &len), KVO_ERR_INVALIDPARAMETER);
}

} // namespace
