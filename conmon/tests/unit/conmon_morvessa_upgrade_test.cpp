// Vendor upgrade status and control bodies.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "conmon.h"
#include "conmon_golden.h"
#include "kvo_byteorder.h"

using namespace conmon_test;

namespace {

// Filling with 0xA5 means that a byte a writer forgets to set shows up as 0xA5 in the comparison
// with the golden body, where a zeroed buffer would hide it.
conmon_message_body_t stale()
{
    conmon_message_body_t b;
    std::memset(&b, 0xA5, sizeof b);
    return b;
}

// Copies a golden body into a zeroed message body. The result does not carry the received length,
// so each test passes that to the readers separately.
conmon_message_body_t body_of(const std::vector<uint8_t> &g)
{
    conmon_message_body_t b{};
    // The copy is capped at the size of the data array, so a golden longer than a body cannot
    // overrun it.
    std::memcpy(b.data, g.data(), std::min(g.size(), sizeof b.data));
    return b;
}

std::vector<uint8_t> first(const conmon_message_body_t &b, size_t n)
{
    return std::vector<uint8_t>(b.data, b.data + n);
}

// inet_pton stores the address in network byte order, so the result compares directly with the
// addr_inet fields. Code that wants a host order number has to apply ntohl.
uint32_t addr(const char *text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1);
    return a.s_addr;
}

// Stores the high word first and then the low word, both big-endian, so the bytes do not depend on
// the host. 0x001dc10000000001 becomes 00 1d c1 00 00 00 00 01.
tarvo_id64_t id64(uint64_t v)
{
    tarvo_id64_t id{};
    kvo_store_be32(id.data, static_cast<uint32_t>(v >> 32));
    kvo_store_be32(id.data + 4, static_cast<uint32_t>(v));
    return id;
}

const tarvo_id64_t kMf = id64(0x001dc10000000001ull);
const tarvo_id64_t kModel = id64(0x001dc100000000aaull);

conmon_morvessa_upgrade_source_file_t tftp()
{
    // The file name is a string literal, so the pointer in the returned struct stays valid after
    // the function ends.
    return {CONMON_MORVESSA_UPGRADE_PROTOCOL_TFTP_GET, 69, addr("192.168.1.2"), 4096, "fw/image.bin"};
}

} // namespace

// The init call has to come first, since it fixes the size at 44 bytes. The plain setters then
// fill that fixed part, and only the source file setter takes the size, because it appends data
// and moves size.curr.
TEST(ConmonMorvessaUpgradeStatus, WriterEqualsTheSimulatorsBody)
{
    conmon_message_body_t b = stale();
    conmon_message_size_info_t size{};
    conmon_morvessa_init_upgrade_status(&b, &size);
    EXPECT_EQ(size.curr, 44u);
    conmon_morvessa_upgrade_status_set_status(&b, CONMON_MORVESSA_UPGRADE_STATE_WRITE,
                                              CONMON_MORVESSA_UPGRADE_ERROR__ZWQ_VERSION_UNSUPPORTED);
    conmon_morvessa_upgrade_status_set_progress(&b, 300, 1200);
    conmon_morvessa_upgrade_status_set_manufacturer_id(&b, &kMf);
    conmon_morvessa_upgrade_status_set_model_id(&b, &kModel);
    // Compared before the source file is added, because adding it also stores the record's offset
    // inside the first 44 bytes and they would no longer match this golden.
    EXPECT_EQ(first(b, 44), golden("upgrade_status_0739"));
    conmon_morvessa_upgrade_source_file_t fi = tftp();
    ASSERT_EQ(conmon_morvessa_upgrade_status_set_source_file(&b, &size, &fi), KVO_SUCCESS);
    EXPECT_EQ(first(b, size.curr), golden("upgrade_status_0739_file"));
}

// The readers take the version from the body and the received length from the caller, so the two
// are varied independently here.
TEST(ConmonMorvessaUpgradeStatus, DecodingByVersionAndLength)
{
    conmon_morvessa_upgrade_status_t st{};
    conmon_message_body_t b = body_of(golden("upgrade_status_0708"));
    ASSERT_EQ(conmon_morvessa_upgrade_status_get_upgrade_status(&b, 44, &st), KVO_SUCCESS);
    EXPECT_EQ(st.status, 4);
    EXPECT_EQ(st.last_error, 0) << "0x0708 carries the state only";
    EXPECT_EQ(st.progress.total, 0u);
    conmon_morvessa_upgrade_source_file_t fi{};
    // A version too old for source files is reported as KVO_ERR_VERSION, which callers can tell
    // apart from a newer body that has no file.
    EXPECT_EQ(conmon_morvessa_upgrade_status_get_source_file_info(&b, 44, &fi), KVO_ERR_VERSION);

    b = body_of(golden("upgrade_status_0709"));
    ASSERT_EQ(conmon_morvessa_upgrade_status_get_upgrade_status(&b, 44, &st), KVO_SUCCESS);
    EXPECT_EQ(st.last_error, 0x113);
    EXPECT_EQ(st.progress.curr, 300u);
    EXPECT_EQ(st.progress.total, 1200u);
    EXPECT_EQ(std::memcmp(st.manufacturer.data, kMf.data, 8), 0);
    EXPECT_EQ(std::memcmp(st.model.data, kModel.data, 8), 0);
    // This version knows source files but the body has none, hence KVO_ERR_NOTFOUND.
    EXPECT_EQ(conmon_morvessa_upgrade_status_get_source_file_info(&b, 44, &fi), KVO_ERR_NOTFOUND);
    struct Short {
        size_t len;
        kvo_error_t expect;
    };
    // This version needs the whole 44 byte fixed part: 43 is still truncated and 44 is the first
    // length accepted. The buffer holds the full golden throughout, so only the length argument
    // can cause the error.
    for (Short c : {Short{15, KVO_ERR_TRUNCATED}, Short{20, KVO_ERR_TRUNCATED}, Short{35, KVO_ERR_TRUNCATED},
                    Short{43, KVO_ERR_TRUNCATED}, Short{44, KVO_SUCCESS}}) {
        EXPECT_EQ(conmon_morvessa_upgrade_status_get_upgrade_status(&b, c.len, &st), c.expect) << c.len;
    }
    EXPECT_EQ(conmon_morvessa_upgrade_status_get_upgrade_status(nullptr, 44, &st), KVO_ERR_INVALIDPARAMETER);

    std::vector<uint8_t> g = golden("upgrade_status_0739_file");
    b = body_of(g);
    ASSERT_EQ(conmon_morvessa_upgrade_status_get_source_file_info(&b, g.size(), &fi), KVO_SUCCESS);
    EXPECT_EQ(fi.protocol, 2);
    EXPECT_EQ(fi.port, 69);
    EXPECT_EQ(fi.addr_inet, addr("192.168.1.2"));
    EXPECT_EQ(fi.file_len, 4096u);
    EXPECT_STREQ(fi.filename, "fw/image.bin");
    /* A path that runs to the end of the received bytes, a record past them, a record off alignment. */
    EXPECT_EQ(conmon_morvessa_upgrade_status_get_source_file_info(&b, g.size() - 1, &fi), KVO_ERR_TRUNCATED);
    // The earlier successful call left a file name in fi. A failed call has to clear it, so that a
    // caller who ignores the error does not keep using the old pointer.
    EXPECT_EQ(fi.filename, nullptr);
    // 60 bytes cover the fixed 44 but cut off what follows them.
    EXPECT_EQ(conmon_morvessa_upgrade_status_get_source_file_info(&b, 60, &fi), KVO_ERR_TRUNCATED);
    // Offset 24 holds the position of the source file record. 46 lies inside the received bytes
    // but is not a multiple of four, so the refusal comes from the alignment and not from the
    // length.
    kvo_store_be16(b.data + 24, 46);
    EXPECT_EQ(conmon_morvessa_upgrade_status_get_source_file_info(&b, g.size(), &fi), KVO_ERR_INVALIDDATA);
}

TEST(ConmonMorvessaUpgradeStatus, Texts)
{
    // 0x113 and state 4 are also the values the status decoding test reads from its golden bodies,
    // which ties these texts to the numbers on the wire.
    EXPECT_STREQ(conmon_morvessa_upgrade_error_to_string(0x113), "ZWQ version unsupported");
    EXPECT_STREQ(conmon_morvessa_upgrade_error_to_string(0x114), "");
    EXPECT_STREQ(conmon_morvessa_upgrade_error_to_string(0x30f), "reboot required before starting upgrade");
    EXPECT_STREQ(conmon_morvessa_upgrade_state_to_string(4), "write");
    EXPECT_STREQ(conmon_morvessa_upgrade_state_to_string(5), "");
}

TEST(ConmonMorvessaUpgradeControl, WritersEqualTheSimulatorsBodies)
{
    /* The daemon's firmware upgrade: a TFTP source on port 69. */
    conmon_message_body_t b = stale();
    conmon_message_size_info_t size{};
    ASSERT_EQ(conmon_morvessa_init_upgrade_control_v3(&b, &size, 0), KVO_SUCCESS);
    // A body that has only been initialised serves as the query, so nothing may be set before this
    // comparison.
    EXPECT_EQ(first(b, size.curr), golden("upgrade_v3_query"));
    conmon_morvessa_upgrade_source_file_t fi = tftp();
    ASSERT_EQ(conmon_morvessa_upgrade_control_set_source_file(&b, &size, &fi), KVO_SUCCESS);
    EXPECT_EQ(first(b, size.curr), golden("upgrade_v3_tftp"));
    // 3 is bits 1 and 2 together, both set by the source file writer itself, since no action has
    // been set explicitly. The LOCAL source further down gets bit 1 alone.
    EXPECT_EQ(conmon_morvessa_upgrade_control_message_get_actions(&b), 3u);
    EXPECT_EQ(conmon_morvessa_upgrade_control_message_get_actions_valid(&b), 3u);

    b = stale();
    // The same size struct is used again. Init sets it back to the fixed part, otherwise the new
    // records would be placed after the length of the previous message.
    ASSERT_EQ(conmon_morvessa_init_upgrade_control_v3(&b, &size, 9), KVO_SUCCESS);
    conmon_morvessa_upgrade_xmodem_params_t x{};
    x.port = XMODEM_PORT_UARTA;
    x.baud_rate = 115200;
    x.s_params.uart.parity = 1;
    x.s_params.uart.flow_control = 2;
    ASSERT_EQ(conmon_morvessa_upgrade_control_set_xmodem_params(&b, &size, &x), KVO_SUCCESS);
    // The flags go in as 0, yet the reader test gets 1 back from the same golden body: the writer
    // derives the flag from the presence of an address.
    conmon_morvessa_upgrade_additional_target_t t{0, 4000, addr("10.1.2.3")};
    ASSERT_EQ(conmon_morvessa_upgrade_control_set_additional_target(&b, &size, &t), KVO_SUCCESS);
    // The override takes no size argument, so it can only write into the fixed part. The XMODEM
    // and target records are appended, and their order decides the offsets in the golden.
    ASSERT_EQ(conmon_morvessa_upgrade_control_set_override(&b, &kMf, &kModel), KVO_SUCCESS);
    EXPECT_EQ(first(b, size.curr), golden("upgrade_v3_xmodem_target_override"));

    /* Another protocol enables download only; a target without an address marks the part only. */
    b = stale();
    ASSERT_EQ(conmon_morvessa_init_upgrade_control_v3(&b, &size, 0), KVO_SUCCESS);
    conmon_morvessa_upgrade_source_file_t local{CONMON_MORVESSA_UPGRADE_PROTOCOL_LOCAL, 0, 0, 0, "local.bin"};
    ASSERT_EQ(conmon_morvessa_upgrade_control_set_source_file(&b, &size, &local), KVO_SUCCESS);
    conmon_morvessa_upgrade_additional_target_t none{0, 4000, 0};
    ASSERT_EQ(conmon_morvessa_upgrade_control_set_additional_target(&b, &size, &none), KVO_SUCCESS);
    EXPECT_EQ(first(b, size.curr), golden("upgrade_v3_local_target_none"));

    // Clearing bit 1 leaves 0, which proves that the LOCAL source had set no other action.
    conmon_morvessa_upgrade_control_message_set_actions_enable(&b, 1, false);
    EXPECT_EQ(conmon_morvessa_upgrade_control_message_get_actions(&b), 0u);
    conmon_morvessa_upgrade_control_message_set_actions(&b, 2);
    EXPECT_EQ(conmon_morvessa_upgrade_control_message_get_actions(&b), 2u);
    EXPECT_EQ(conmon_morvessa_upgrade_control_set_source_file(&b, &size, nullptr), KVO_ERR_INVALIDPARAMETER);
    // Only 20 bytes are left. The name "fw/image.bin" takes 13 with its terminator, and the rest
    // is too small for the record, so the writer must refuse.
    conmon_message_size_info_t full{CONMON_MESSAGE_MAX_BODY_SIZE, CONMON_MESSAGE_MAX_BODY_SIZE - 20};
    EXPECT_EQ(conmon_morvessa_upgrade_control_set_source_file(&b, &full, &fi), KVO_ERR_NOMEMORY);

    b = stale();
    // This older writer takes the address in host order, so ntohl turns it into 0xC0A80102. The
    // size is then asked from the body, as no size struct is involved.
    conmon_morvessa_init_upgrade_control(&b, 3, ntohl(addr("192.168.1.2")), 69, "fw/image.bin");
    EXPECT_EQ(first(b, conmon_morvessa_upgrade_control_get_size(&b)), golden("upgrade_control_old"));
    std::string long_path(100, 'p');
    conmon_morvessa_init_upgrade_control(&b, 3, 1, 69, long_path.c_str());
    // The path starts at offset 16 and is cut to 63 characters plus a terminator, so the 100
    // character path does not run on.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(b.data + 16)), 63u);
}

// The body is edited in place from step to step, so the order matters: each check relies on the
// version, port and flags left by the lines before it.
TEST(ConmonMorvessaUpgradeControl, ReadersOfAReceivedBody)
{
    std::vector<uint8_t> g = golden("upgrade_v3_xmodem_target_override");
    conmon_message_body_t b = body_of(g);
    conmon_morvessa_upgrade_xmodem_params_t x{};
    ASSERT_EQ(conmon_morvessa_upgrade_control_get_xmodem_params(&b, g.size(), &x), KVO_SUCCESS);
    EXPECT_EQ(x.port, 1u);
    EXPECT_EQ(x.baud_rate, 115200u);
    EXPECT_EQ(x.s_params.uart.parity, 1);
    EXPECT_EQ(x.s_params.uart.flow_control, 2);
    conmon_morvessa_upgrade_additional_target_t t{};
    ASSERT_EQ(conmon_morvessa_upgrade_control_get_additional_target(&b, g.size(), &t), KVO_SUCCESS);
    EXPECT_EQ(t.fields, 1);
    EXPECT_EQ(t.port, 4000);
    EXPECT_EQ(t.addr_inet, addr("10.1.2.3"));
    tarvo_id64_t mf{}, model{};
    ASSERT_EQ(conmon_morvessa_upgrade_control_get_override(&b, &mf, &model), KVO_SUCCESS);
    EXPECT_EQ(std::memcmp(mf.data, kMf.data, 8), 0);
    EXPECT_EQ(std::memcmp(model.data, kModel.data, 8), 0);
    // Both output pointers are required; one alone is refused.
    EXPECT_EQ(conmon_morvessa_upgrade_control_get_override(&b, &mf, nullptr), KVO_ERR_INVALIDPARAMETER);
    kvo_bool_t has_mf = false, has_model = false;
    ASSERT_EQ(conmon_morvessa_upgrade_control_get_override_flags(&b, &has_mf, &has_model), KVO_SUCCESS);
    EXPECT_TRUE(has_mf);
    EXPECT_TRUE(has_model);
    conmon_morvessa_upgrade_source_file_t fi{};
    EXPECT_EQ(conmon_morvessa_upgrade_control_get_source_file_info(&b, g.size(), &fi), KVO_ERR_NOTFOUND);

    /* XMODEM: port 0 and ports past SPI are refused, SPI reads its four words, versions are gated. */
    const size_t xo = kvo_load_be16(b.data + 42);
    struct Port {
        uint32_t port;
        kvo_error_t expect;
    };
    // The accepted port comes last on purpose, because the SPI checks after the loop read what
    // that call left in x.
    for (Port c : {Port{0, KVO_ERR_INVALIDDATA}, Port{4, KVO_ERR_INVALIDDATA}, Port{3, KVO_SUCCESS}}) {
        kvo_store_be32(b.data + xo, c.port);
        EXPECT_EQ(conmon_morvessa_upgrade_control_get_xmodem_params(&b, g.size(), &x), c.expect) << c.port;
    }
    // Only the port word was changed, so the SPI words are read from the bytes written for the
    // UART: polarity 1 and phase 2 come from parity 1 and flow control 2.
    EXPECT_EQ(x.s_params.spi[0].polarity, 1);
    EXPECT_EQ(x.s_params.spi[0].phase, 2);
    EXPECT_EQ(conmon_morvessa_upgrade_control_get_xmodem_params(&b, xo + 15, &x), KVO_ERR_TRUNCATED);
    // The record is still intact, so the error comes from the version word alone.
    kvo_store_be16(b.data, 0x0719);
    EXPECT_EQ(conmon_morvessa_upgrade_control_get_xmodem_params(&b, g.size(), &x), KVO_ERR_VERSION);
    kvo_store_be16(b.data, 0x0724);
    EXPECT_EQ(conmon_morvessa_upgrade_control_get_additional_target(&b, g.size(), &t), KVO_ERR_VERSION);

    /* A target with IP_PORT but no address is refused; without IP_PORT it is read as none. */
    kvo_store_be16(b.data, 0x0739);
    const size_t to = kvo_load_be16(b.data + 44);
    // Offset 4 of the target record is the address. The flag in the first two bytes still says
    // IP_PORT, so the record contradicts itself.
    kvo_store_be32(b.data + to + 4, 0);
    EXPECT_EQ(conmon_morvessa_upgrade_control_get_additional_target(&b, g.size(), &t), KVO_ERR_INVALIDDATA);
    kvo_store_be16(b.data + to, 0);
    ASSERT_EQ(conmon_morvessa_upgrade_control_get_additional_target(&b, g.size(), &t), KVO_SUCCESS);
    // The stored port was never cleared, but without the flag the reader reports 0 instead of
    // 4000.
    EXPECT_EQ(t.port, 0);

    g = golden("upgrade_v3_tftp");
    // Loading a fresh golden drops the edits made above.
    b = body_of(g);
    ASSERT_EQ(conmon_morvessa_upgrade_control_get_source_file_info(&b, g.size(), &fi), KVO_SUCCESS);
    EXPECT_EQ(fi.protocol, 2);
    EXPECT_EQ(fi.port, 69);
    EXPECT_STREQ(fi.filename, "fw/image.bin");
    EXPECT_EQ(conmon_morvessa_upgrade_control_get_xmodem_params(&b, g.size(), &x), KVO_ERR_NOTFOUND);
}
