// Records of the configuration client: wire forms against the simulator's golden payloads, record
// operations and wide-string conversions.
#include "vesk_client.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Checks the record writers byte for byte by turning each written payload into hex and comparing
// it with a reference file, then reads most of the records back. golden() loads that file as pairs
// of name and hex separated by white space, and gives an empty map if it cannot be opened. The
// other tests build payloads by hand to probe the readers' limits, and call the record helpers and
// string conversions directly.
std::map<std::string, std::string> golden()
{
    std::map<std::string, std::string> out;
    std::ifstream f(VESK_GOLDEN_PATH);
    std::string name, hex;
    while (f >> name >> hex) {
        out[name] = hex;
    }
    return out;
}

std::string payload_hex(zgcp2_message_t *m)
{
    std::ostringstream s;
    const uint8_t *p = zgcp2_message_payload(m);
    for (size_t i = 0; i < zgcp2_message_payload_size(m); ++i) {
        // Two lower-case digits per byte, high half first: 0x1d becomes "1d". The comparison with
        // the reference text is exact, so case and the lack of separators matter.
        static const char *digits = "0123456789abcdef";
        s << digits[p[i] >> 4] << digits[p[i] & 15];
    }
    return s.str();
}

vesk_interface_t iface(const wchar_t *name, uint8_t last)
{
    // Zeroing first, together with the limit of VESK_NAME_LEN - 1, keeps the name terminated even
    // when it is cut.
    vesk_interface_t i{};
    std::wcsncpy(i.name, name, VESK_NAME_LEN - 1);
    const uint8_t mac[6] = {0x00, 0x1d, 0xc1, 0x00, 0x00, last};
    std::memcpy(i.mac, mac, 6);
    return i;
}

// A message whose event head is already written, so that a record writer can append its payload at
// once. Every record under test gets its own, since payload_hex() dumps the whole payload and a
// second record would show up in it.
struct Message {
    std::unique_ptr<zgcp2_message_t> m{new zgcp2_message_t};
    Message()
    {
        zgcp2_message_init(m.get(), 2);
        zgcp2_head_init_event(m.get(), VESK_PROTOCOL_VERSION, VESK_OPCODE_STATE_EVENT);
    }
    zgcp2_message_t *get() { return m.get(); }
};

TEST(VeskRecords, WritersMatchTheSimulatorsGoldenPayloadsAndReadBack)
{
    auto g = golden();
    // One entry for each of the five names looked up below. Stopping here gives a clear message
    // when the file is absent; otherwise operator[] would insert empty strings and every
    // comparison would fail.
    ASSERT_EQ(g.size(), 5u) << "golden payloads missing: " << VESK_GOLDEN_PATH;

    vesk_options_t options{};
    options.count = 2;
    options.interfaces[0] = iface(L"eth0", 1);
    options.interfaces[1] = iface(L"eth1", 2);
    Message om;
    ASSERT_EQ(vesk_write_options(om.get(), &options, nullptr), KVO_SUCCESS);
    EXPECT_EQ(payload_hex(om.get()), g["options_eth0_eth1"]);
    vesk_options_t back;
    ASSERT_EQ(vesk_read_options(om.get(), 0, &back), KVO_SUCCESS);
    EXPECT_TRUE(vesk_options_equal(&back, &options));

    vesk_info_t info{1, 2, 3, 2};
    Message im;
    ASSERT_EQ(vesk_write_info(im.get(), &info, nullptr), KVO_SUCCESS);
    EXPECT_EQ(payload_hex(im.get()), g["info_1_2_3_net2"]);

    vesk_process_t hello{};
    std::strcpy(hello.name, "test");
    hello.pid = 4242;
    Message hm;
    ASSERT_EQ(vesk_write_process(hm.get(), &hello, nullptr), KVO_SUCCESS);
    EXPECT_EQ(payload_hex(hm.get()), g["hello_test_4242"]);

    vesk_state_t state{};
    state.status = VESK_SYSTEM_STATUS_CHANGING;
    std::strcpy(state.device_name, "module-1");
    state.current_config.count = 1;
    state.current_config.interfaces[0] = iface(L"eth0", 1);
    // Only the first of the two pending interfaces is filled in; the second stays zeroed and
    // stands for an empty interface.
    state.pending_config.count = 2;
    state.pending_config.interfaces[0] = iface(L"eth1", 2);
    state.process_count = 1;
    std::strcpy(state.processes[0].name, "test");
    state.processes[0].pid = 4242;
    state.processes[0].locked = true;
    Message sm;
    ASSERT_EQ(vesk_write_state(sm.get(), &state, nullptr), KVO_SUCCESS);
    EXPECT_EQ(payload_hex(sm.get()), g["state_changing"]);
    vesk_state_t sback;
    ASSERT_EQ(vesk_read_state(sm.get(), 0, &sback), KVO_SUCCESS);
    vesk_state_t zeroed;
    std::memset(&zeroed, 0, sizeof zeroed);
    zeroed = state; // field copy, then compare fields (padding is not part of the record)
    EXPECT_EQ(sback.status, state.status);
    EXPECT_TRUE(vesk_config_equal(&sback.pending_config, &state.pending_config));
    EXPECT_TRUE(vesk_process_equal(&sback.processes[0], &state.processes[0]));

    vesk_config_t cfg{};
    // Builds the request the way a switch to one name on a two-network system does: the entry
    // found in options, then an empty one, so count ends at 2.
    vesk_config_add_from_options_by_name(&cfg, &options, L"eth1");
    vesk_config_add_empty(&cfg);
    // Holds a pointer to cfg, not a copy, so cfg has to stay alive and unchanged until the write
    // is done.
    vesk_system_config_t req{VESK_SYSTEM_CONFIG_FLAG_CONFIG, &cfg, false};
    Message cm;
    ASSERT_EQ(vesk_write_system_config(cm.get(), &req, nullptr), KVO_SUCCESS);
    EXPECT_EQ(payload_hex(cm.get()), g["set_config_eth1_empty"]);
    vesk_system_config_t rback;
    vesk_config_t cback;
    ASSERT_EQ(vesk_read_system_config(cm.get(), 0, &rback, &cback), KVO_SUCCESS);
    ASSERT_NE(rback.config, nullptr);
    EXPECT_TRUE(vesk_config_equal(rback.config, &cfg));
}

TEST(VeskRecords, ReadRules)
{
    // Twenty interfaces in an options record read as sixteen.
    Message m;
    uint16_t top = 0, list = 0;
    uint8_t *top_el = nullptr, *list_el = nullptr;
    // The record is built by hand because it has to exceed what the reader accepts. A one-element
    // array holds the offset of the list, whose 20 elements each hold the offset of a pair: name
    // offset and address offset.
    ASSERT_EQ(zgcp2_payload_write_array(m.get(), 1, &top, &top_el), KVO_SUCCESS);
    ASSERT_EQ(zgcp2_payload_write_array(m.get(), 20, &list, &list_el), KVO_SUCCESS);
    zgcp2_payload_set_element(top_el, 0, list);
    for (uint16_t i = 0; i < 20; ++i) {
        uint16_t at = 0, name = 0, mac = 0;
        uint8_t *el = nullptr;
        zgcp2_payload_write_array(m.get(), 2, &at, &el);
        zgcp2_payload_write_wstring(m.get(), L"x", &name);
        const uint8_t addr[6] = {1, 2, 3, 4, 5, static_cast<uint8_t>(i)};
        zgcp2_payload_write_raw(m.get(), addr, 6, &mac);
        zgcp2_payload_set_element(el, 0, name);
        zgcp2_payload_set_element(el, 1, mac);
        // list_el is still used after later writes have added to the payload, which works because
        // the message keeps its bytes in a fixed buffer that does not move.
        zgcp2_payload_set_element(list_el, i, at);
    }
    vesk_options_t o;
    ASSERT_EQ(vesk_read_options(m.get(), 0, &o), KVO_SUCCESS);
    EXPECT_EQ(o.count, 16);

    // Records shorter than their fixed elements.
    Message shortm;
    uint16_t off = 0;
    // Three elements are too few for either record, so both readers have to report missing data
    // instead of reading past the array. top_el only receives the unused element pointer.
    zgcp2_payload_write_array(shortm.get(), 3, &off, &top_el);
    vesk_info_t info;
    EXPECT_EQ(vesk_read_info(shortm.get(), 0, &info), KVO_ERR_NODATA);
    vesk_state_t state;
    EXPECT_EQ(vesk_read_state(shortm.get(), 0, &state), KVO_ERR_NODATA);

    // A config for a peer below 0x1001 carries only the primary network.
    vesk_config_t two{};
    two.count = 2;
    two.interfaces[0] = iface(L"a", 1);
    two.interfaces[1] = iface(L"b", 2);
    Message old;
    // The version goes to the writer alone. 0x1000 is the last value below the limit, so two
    // interfaces go in and the reader finds one.
    ASSERT_EQ(vesk_write_config(old.get(), &two, 0x1000, nullptr), KVO_SUCCESS);
    vesk_config_t back;
    ASSERT_EQ(vesk_read_config(old.get(), 0, &back), KVO_SUCCESS);
    EXPECT_EQ(back.count, 1);
}

TEST(VeskRecords, RecordOperations)
{
    vesk_options_t options{};
    options.count = 2;
    options.interfaces[0] = iface(L"eth0", 1);
    options.interfaces[1] = iface(L"eth1", 2);
    vesk_config_t c{};
    // A failed lookup must not use up a place: the empty interface and eth1 still fit afterwards,
    // and only the third successful candidate meets the limit of two.
    EXPECT_EQ(vesk_config_add_from_options_by_name(&c, &options, L"nosuch"), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(vesk_config_add_empty(&c), KVO_SUCCESS);
    EXPECT_EQ(vesk_config_add_from_options_by_mac(&c, &options, options.interfaces[1].mac), KVO_SUCCESS);
    EXPECT_EQ(vesk_config_add_empty(&c), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(c.count, 2);
    // The last number is how many networks the system supports. The same two-entry configuration
    // is valid for 2 and invalid for 1.
    vesk_info_t redundant{1, 0, 0, 2}, single{1, 0, 0, 1};
    EXPECT_TRUE(vesk_config_is_valid(&c, &redundant, &options));
    EXPECT_FALSE(vesk_config_is_valid(&c, &single, &options));
    // The count fits the redundant system here, but a configuration without a single real
    // interface is still refused.
    vesk_config_t empties{};
    vesk_config_add_empty(&empties);
    vesk_config_add_empty(&empties);
    EXPECT_FALSE(vesk_config_is_valid(&empties, &redundant, &options));
    EXPECT_FALSE(vesk_interface_is_set(&empties.interfaces[0]));
    // A null pointer counts as set, unlike a zeroed interface, so the result cannot serve as a
    // null check.
    EXPECT_TRUE(vesk_interface_is_set(nullptr));
    EXPECT_TRUE(vesk_interface_equal(nullptr, nullptr));
    EXPECT_FALSE(vesk_interface_equal(&options.interfaces[0], nullptr));

    vesk_state_t s{};
    // The accessors go by status, not by content: UNKNOWN hides the current configuration, and
    // READY shows it but has no pending one.
    s.status = VESK_SYSTEM_STATUS_UNKNOWN;
    EXPECT_EQ(vesk_state_current_config(&s), nullptr);
    s.status = VESK_SYSTEM_STATUS_READY;
    EXPECT_NE(vesk_state_current_config(&s), nullptr);
    EXPECT_EQ(vesk_state_pending_config(&s), nullptr);
    EXPECT_STREQ(vesk_system_status_name(4), "Options Changed");
    EXPECT_STREQ(vesk_system_status_name(9), "???");
    EXPECT_STREQ(vesk_status_name(0x102), "Invalid State");
    EXPECT_STREQ(vesk_status_name(0x82), "Too many clients");
    EXPECT_EQ(vesk_status_to_error(0x102), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(vesk_status_to_error(0x82), KVO_ERR_NOBUFS);
    EXPECT_STREQ(vesk_basename("/a/b/vesk_tool"), "vesk_tool");
}

TEST(VeskRecords, WideStrings)
{
    // The non-ASCII conversions below need a UTF-8 locale. The setting is process-wide, so the end
    // of the test puts "C" back for the tests that follow.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    wchar_t w[4];
    // The result is the full length, 6, although only "abc" and the terminator fit into four wide
    // characters; a result not below the buffer size therefore tells of truncation.
    EXPECT_EQ(vesk_wcs_from_mbs(w, "abcdef", 4), 6u);
    EXPECT_EQ(std::wcscmp(w, L"abc"), 0);
    // The literal is split because "\xffb" would be read as one hexadecimal escape that takes in
    // the b.
    EXPECT_EQ(vesk_wcs_from_mbs(w,
                                "a\xff"
                                "b",
                                4),
              1u); // stops at an invalid sequence
    char mb[4];
    // In UTF-8 the text takes 1 + 2 + 3 = 6 bytes. The buffer of 4 holds h, both bytes of the
    // accented letter and the terminator, so no character is cut in half.
    EXPECT_EQ(vesk_wcs_to_mbs(mb, L"h\u00e9llo", sizeof mb), 6u);
    EXPECT_STREQ(mb, "h\xc3\xa9");
    char text[32];
    EXPECT_STREQ(vesk_wcs_to_text(L"eth0", text, sizeof text), "eth0");
    EXPECT_STREQ(vesk_wcs_to_text(L"a\u00e9", text, sizeof text), "0061 00e9");
    // Both codes would need 10 bytes with the terminator. With 7 only the first fits whole, and
    // the second is left out rather than cut to "00".
    EXPECT_STREQ(vesk_wcs_to_text(L"a\u00e9", text, 7), "0061");
    EXPECT_STREQ(vesk_wcs_to_text(L"", text, sizeof text), "");
    std::setlocale(LC_CTYPE, "C");
}

} // namespace
