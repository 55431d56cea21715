// Unit tests of DNS label conversions and comparisons.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zt_dns_labels.h"

namespace {

// Checks label comparison, walking of wire names, conversion from dotted text, and label arrays,
// mostly at their limits. This helper builds the expected wire form, a length byte before each
// label and a zero at the end, so wire({"dev", "local"}) is 11 bytes. It does not check label
// lengths, so a test must pass labels of at most 63 characters to get a valid name.
std::vector<uint8_t> wire(std::initializer_list<const char *> labels)
{
    std::vector<uint8_t> w;
    for (const char *l : labels) {
        w.push_back(static_cast<uint8_t>(strlen(l)));
        w.insert(w.end(), l, l + strlen(l));
    }
    w.push_back(0);
    return w;
}

TEST(DnsLabels, CaseInsensitiveComparisons)
{
    EXPECT_EQ(zt_memcasecmp("LoCal", "local", 5), 0);
    // Unfolded, 'a' (97) would sort after 'B' (66), so this shows that the order is also taken
    // after case folding.
    EXPECT_LT(zt_memcasecmp("a", "B", 1), 0);
    const uint8_t a[] = {5, 'L', 'o', 'c', 'a', 'l'}, b[] = {5, 'l', 'O', 'C', 'A', 'L'},
                  c[] = {4, 'l', 'o', 'c', 'a'};
    EXPECT_TRUE(zt_dns_labels_labels_match(a, b));
    EXPECT_FALSE(zt_dns_labels_labels_match(a, c));
    EXPECT_TRUE(zt_dns_label_matches_string(a, "LOCAL"));
    EXPECT_FALSE(zt_dns_label_matches_string(a, "locals"));
    EXPECT_TRUE(zt_dns_label_matches_data(c, "LOCA", 4));

    const auto n1 = wire({"Dev", "Local"}), n2 = wire({"dev", "local"}), n3 = wire({"dev", "locals"});
    EXPECT_TRUE(zt_dns_labels_names_match(n1.data(), n2.data()));
    EXPECT_FALSE(zt_dns_labels_names_match(n1.data(), n3.data()));
}

TEST(DnsLabels, WireNamesAreWalkedWithBounds)
{
    const auto name = wire({"a", "bc", "local"});
    // 2 + 3 + 6 bytes of labels and the end byte: the length includes the final zero.
    EXPECT_EQ(zt_dns_name_length(name.data()), name.size());

    // A length byte above 63 (a compression pointer) and a name with no end within 256 bytes.
    const uint8_t ptr[] = {1, 'a', 0xC0, 0x0C, 0};
    EXPECT_EQ(zt_dns_name_length(ptr), 0u);
    // Read as a name, this is a run of one-byte labels without a zero byte, so a bound has to stop
    // the walk.
    std::vector<uint8_t> endless(300, 1);
    EXPECT_EQ(zt_dns_name_length(endless.data()), 0u);
    // An invalid name does not match even itself.
    EXPECT_FALSE(zt_dns_labels_names_match(endless.data(), endless.data()));
    zt_dns_labels_t labels;
    EXPECT_EQ(zt_dns_labels_from_name(&labels, endless.data()), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(zt_dns_labels_from_name(&labels, ptr), KVO_ERR_INVALIDDATA);

    const uint8_t *arr[2];
    size_t num = 0;
    // With a null array the call just counts, and the root label is not included.
    EXPECT_EQ(zt_dns_name_to_label_array(name.data(), nullptr, &num), KVO_SUCCESS);
    EXPECT_EQ(num, 3u);
    num = 2;
    // Room for two of three labels: the call reports truncation but has filled the entries that
    // fit. The second label starts at offset 2, behind the length byte and "a".
    EXPECT_EQ(zt_dns_name_to_label_array(name.data(), arr, &num), KVO_ERR_TRUNCATED);
    EXPECT_EQ(arr[1], name.data() + 2);

    ASSERT_EQ(zt_dns_labels_from_name(&labels, name.data()), KVO_SUCCESS);
    // Unlike the array function above, this one keeps the root as a label, so three labels give 4.
    ASSERT_EQ(labels.n, 4u);
    EXPECT_EQ(labels.labels[3][0], 0);

    // 41 one-character labels: the array keeps 40.
    std::vector<uint8_t> many;
    for (int i = 0; i < 41; ++i)
        many.insert(many.end(), {1, 'x'});
    many.push_back(0);
    EXPECT_EQ(zt_dns_labels_from_name(&labels, many.data()), KVO_ERR_TRUNCATED);
    EXPECT_EQ(labels.n, 40u);
    const uint8_t extra[] = {1, 'y'};
    EXPECT_EQ(zt_dns_labels_apend_label(&labels, extra), KVO_ERR_TRUNCATED);
    // Makes room again, so that the next error comes from the label and not from a full array.
    labels.n = 1;
    // A length byte of 64 is one above the limit for a label.
    const uint8_t toolong[] = {64};
    EXPECT_EQ(zt_dns_labels_apend_label(&labels, toolong), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(zt_dns_labels_apend_label(&labels, extra), KVO_SUCCESS);
    EXPECT_EQ(labels.n, 2u);
}

TEST(DnsLabels, DottedTextToWireName)
{
    struct Case {
        const char *text;
        // Capacity of the name buffer in bytes. "dev.local" needs 4 + 6 + 1 = 11, so 10 is too
        // small and 11 just fits.
        size_t max_len;
        kvo_error_t err;
        std::vector<uint8_t> name;
    } cases[] = {
        {"dev.local", 256, KVO_SUCCESS, wire({"dev", "local"})},
        {"dev.local.", 256, KVO_SUCCESS, wire({"dev", "local"})},
        {".dev", 256, KVO_SUCCESS, wire({"dev"})},
        {"", 256, KVO_SUCCESS, {0}},
        {".", 256, KVO_SUCCESS, {0}},
        {"a..b", 256, KVO_ERR_INVALIDDATA, {}},
        {"..a", 256, KVO_ERR_INVALIDDATA, {}},
        {"dev.local", 10, KVO_ERR_TRUNCATED, {}},
        {"dev.local", 11, KVO_SUCCESS, wire({"dev", "local"})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t name[ZT_DNS_NAME_STORAGE_SIZE];
        // A value that no case expects, so the check for 0 after an error proves that the call has
        // set it.
        size_t len = 99;
        zt_dns_labels_t labels;
        EXPECT_EQ(zt_dns_name_and_labels_from_dotted_string(c.text, name, c.max_len, &len, &labels), c.err);
        if (c.err == KVO_SUCCESS) {
            EXPECT_EQ(std::vector<uint8_t>(name, name + len), c.name);
            // Text with a leading dot is converted, but left out of the comparison with the
            // original string.
            if (c.text[0] != '.') {
                EXPECT_TRUE(zt_dns_labels_name_matches_string(&labels, c.text));
            }
        } else {
            EXPECT_EQ(len, 0u);
        }
    }
    // One character more than a label may hold. The null argument shows that the label list is
    // optional.
    const std::string l64(64, 'q');
    uint8_t name[ZT_DNS_NAME_STORAGE_SIZE];
    size_t len;
    EXPECT_EQ(zt_dns_name_and_labels_from_dotted_string(l64.c_str(), name, sizeof name, &len, nullptr),
              KVO_ERR_TRUNCATED);
}

TEST(DnsLabels, NextLabelOfDottedText)
{
    uint8_t storage[ZT_DNS_LABEL_STORAGE_SIZE];
    const char *next = nullptr;
    // One leading dot is skipped, and next stops on the dot after the label, so it can be passed
    // in again for the following label.
    EXPECT_EQ(zt_dns_label_from_dotted_string(".abc.d", &next, storage, sizeof storage), KVO_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(storage + 1), storage[0]), "abc");
    EXPECT_STREQ(next, ".d");
    // Two dots in a row mean an empty label; next is left on the second dot.
    EXPECT_EQ(zt_dns_label_from_dotted_string("..d", &next, storage, sizeof storage), KVO_ERR_INVALIDDATA);
    EXPECT_STREQ(next, ".d");
    // Four bytes hold the length and three characters. The label is cut to "abc", yet next still
    // moves past the rest of it to the following dot.
    EXPECT_EQ(zt_dns_label_from_dotted_string("abcdef.g", &next, storage, 4), KVO_ERR_TRUNCATED);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(storage + 1), storage[0]), "abc");
    EXPECT_STREQ(next, ".g");

    zt_dns_label_storage_t raw;
    const std::string l70(70, 'r');
    // Raw text that is too long is cut to 63 bytes and reported as truncated.
    EXPECT_EQ(zt_dns_label_encode_raw_string(l70.data(), l70.size(), raw), KVO_ERR_TRUNCATED);
    EXPECT_EQ(raw[0], 63);
}

TEST(DnsLabels, ArraysAndText)
{
    const uint8_t a[] = {3, 'd', 'e', 'v'}, l[] = {5, 'l', 'o', 'c', 'a', 'l'},
                  L[] = {5, 'L', 'O', 'C', 'A', 'L'}, x[] = {1, 'x'};
    // Arrays of labels end with a null pointer here, except where a call is given the lengths.
    const uint8_t *n1[] = {a, l, nullptr}, *n2[] = {a, L, nullptr}, *n3[] = {x, L, nullptr},
                  *n4[] = {a, nullptr};
    EXPECT_TRUE(zt_dns_label_arrays_match(n1, n2));
    EXPECT_FALSE(zt_dns_label_arrays_match(n1, n4));
    EXPECT_TRUE(zt_dns_label_arrays_match_prefix(n1, n4, 1));
    // The second array ends after one label, so a prefix of two cannot match.
    EXPECT_FALSE(zt_dns_label_arrays_match_prefix(n1, n4, 2));
    // Counted from the end: local matches in spite of its case, then dev and x differ, which
    // leaves 1.
    EXPECT_EQ(zt_dns_label_arrays_common_suffix_length(n1, 2, n3, 2), 1u);
    EXPECT_EQ(zt_dns_label_arrays_common_suffix_length(n1, 2, n2, 2), 2u);

    // A zeroed list has no labels and stands for the root, which matches the empty string.
    zt_dns_labels_t labels{};
    EXPECT_TRUE(zt_dns_labels_name_matches_string(&labels, ""));
    EXPECT_TRUE(zt_dns_labels_name_matches_string(nullptr, nullptr));
    EXPECT_FALSE(zt_dns_labels_name_matches_string(&labels, "dev"));
    // With no buffer the call still returns the size needed, here one byte for the terminator.
    EXPECT_EQ(zt_dns_labels_to_string(&labels, nullptr, 0), 1u);
    zt_dns_labels_apend_label(&labels, a);
    zt_dns_labels_apend_label(&labels, l);
    // One final dot is accepted; the next check shows that two are not.
    EXPECT_TRUE(zt_dns_labels_name_matches_string(&labels, "DEV.local."));
    EXPECT_FALSE(zt_dns_labels_name_matches_string(&labels, "dev.local.."));
    EXPECT_FALSE(zt_dns_labels_name_matches_string(&labels, "dev"));
    EXPECT_FALSE(zt_dns_labels_name_matches_string(&labels, ""));

    char buf[16];
    // "dev.local." is 10 characters, and the terminator makes 11.
    EXPECT_EQ(zt_dns_labels_to_string(&labels, buf, sizeof buf), 11u);
    EXPECT_STREQ(buf, "dev.local.");
    // With one byte too few, local is dropped as a whole instead of being cut, while the return
    // value remains the full size needed.
    EXPECT_EQ(zt_dns_labels_to_string(&labels, buf, 10), 11u);
    EXPECT_STREQ(buf, "dev.");
}

} // namespace
