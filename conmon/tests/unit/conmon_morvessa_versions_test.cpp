// Vendor versions and manufacturer-versions bodies across their format versions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conmon.h"
#include "conmon_golden.h"
#include "kvo_byteorder.h"

using namespace conmon_test;

namespace {

// Bytes past the golden stay zero. The versions readers take no length, so a field beyond a short
// golden reads as zero and not as stack contents.
conmon_message_body_t body_of(const std::string &name)
{
    conmon_message_body_t b;
    std::memset(&b, 0, sizeof b);
    std::vector<uint8_t> g = golden(name);
    std::memcpy(b.data, g.data(), std::min(g.size(), sizeof b.data));
    return b;
}

// Builds the smallest body the inference needs: version at 0, model at 20 and capabilities at 28.
// Everything else is zero.
conmon_message_body_t versions(uint16_t v, const char *model, uint32_t caps)
{
    conmon_message_body_t b;
    std::memset(&b, 0, sizeof b);
    kvo_store_be16(b.data, v);
    kvo_store_be16(b.data + 2, 0x0060);
    // The model field is exactly 8 bytes and is followed directly by the capabilities at 28.
    // strncpy pads short names with zeros, while an 8 character name would have no terminator, so
    // the field is not a C string.
    std::strncpy(reinterpret_cast<char *>(b.data + 20), model, 8);
    kvo_store_be32(b.data + 28, caps);
    return b;
}

} // namespace

// The inference may add 0x00080000 to the stored flags, depending on model and version: 5 becomes
// 0x00080005. Models are matched whole and not by prefix, as "Orvik" gains the bit at 0x0605 while
// "Orvik2" does not. For QV28 the range also has an upper end, since 0x0706 adds the bit and
// 0x0707 does not. At 0x0100 even the stored 5 is dropped, because capability flags are read only
// from 0x0200.
TEST(ConmonMorvessaVersions, AudioInterfaceInference)
{
    struct Case {
        uint16_t version;
        const char *model;
        uint32_t caps;
        uint32_t expect;
    } cases[] = {
        {0x0603, "WEL6", 5, 5},
        {0x0604, "WEL6", 5, 0x00080005},
        {0x0605, "Orvik", 5, 0x00080005},
        {0x0605, "Orvik2", 5, 5},
        {0x0609, "Orvik2", 5, 0x00080005},
        {0x0605, "TRXe", 0, 0x00080000},
        {0x0604, "TRXe", 0, 0},
        {0x0706, "QV28", 1, 0x00080001},
        {0x0703, "QV28", 1, 1},
        {0x0706, "NWP", 0, 0x00080000},
        {0x0707, "QV28", 5, 5},
        {0x0706, "Other", 5, 5},
        {0x0100, "WEL6", 5, 0},
    };
    for (const Case &c : cases) {
        // A fresh body for each row keeps one case from affecting the next.
        conmon_message_body_t b = versions(c.version, c.model, c.caps);
        EXPECT_EQ(conmon_morvessa_versions_status_infer_all_capability_flags(&b), c.expect)
            << c.model << " at " << std::hex << c.version;
    }
    EXPECT_EQ(conmon_morvessa_versions_status_infer_all_capability_flags(nullptr), 0u);
}

TEST(ConmonMorvessaVersions, VersionGatingTable)
{
    /* Each gated reader just below and at the version that added its field. */
    struct Gate {
        const char *what;
        uint16_t from;
        // Only readers with this signature fit in the table. Those that return a struct or a text
        // are checked one by one after the loop.
        uint32_t (*read)(const conmon_message_body_t *);
        // Usually 0, but clock protocols fall back to 1 below their version, so the fallback has
        // to be stated per reader.
        uint32_t below;
        uint32_t at;
    } gates[] = {
        {"capabilities", 0x0200, conmon_morvessa_versions_status_get_capability_flags, 0, 5},
        {"link speed", 0x0200, conmon_morvessa_versions_status_get_preferred_link_speed, 0, 1000},
        {"device status", 0x0704, conmon_morvessa_versions_status_get_device_status, 0, 0x14},
        {"uboot", 0x0704, conmon_morvessa_versions_status_get_uboot_version, 0, 0x02010000},
        {"clock protocols", 0x0707, conmon_morvessa_versions_status_get_clock_protocols, 1, 3},
        {"readonly", 0x070A, conmon_morvessa_versions_status_get_readonly_capability_flags, 0, 0x10},
        {"pello", 0x0717, conmon_morvessa_versions_status_get_pello_monitoring_flags, 0, 9},
        {"caps1", 0x071E, conmon_morvessa_versions_status_get_capability1_flags, 0, 0x28000},
        {"hints", 0x0734, conmon_morvessa_versions_status_get_rendering_hint_flags, 0, 3},
    };
    // One body of the newest version holds a value in each tested field. Only its version word is
    // rewritten, so a changed result can come from the version gate alone.
    conmon_message_body_t b = body_of("versions_status_0739");
    for (const Gate &g : gates) {
        // The subtraction is done in int and needs the cast back. For 0x0200 the version just
        // below is 0x01FF.
        kvo_store_be16(b.data, static_cast<uint16_t>(g.from - 1));
        EXPECT_EQ(g.read(&b), g.below) << g.what;
        kvo_store_be16(b.data, g.from);
        EXPECT_EQ(g.read(&b), g.at) << g.what;
        // A null body gives 0 even for clock protocols, whose fallback for an old version is 1.
        EXPECT_EQ(g.read(nullptr), 0u) << g.what;
    }
    kvo_store_be16(b.data, 0x0708);
    EXPECT_EQ(conmon_morvessa_versions_status_get_upgrade_version(&b), 0);
    kvo_store_be16(b.data, 0x0709);
    EXPECT_EQ(conmon_morvessa_versions_status_get_upgrade_version(&b), 2);
    kvo_store_be16(b.data, 0x0722);
    // Below the gate only the mask is checked to be 0. From 0x0723 on, the same stored bytes give
    // mask 7 and value 5.
    EXPECT_EQ(conmon_morvessa_versions_status_get_domain_capability_flags(&b).mask, 0u);
    kvo_store_be16(b.data, 0x0723);
    EXPECT_EQ(conmon_morvessa_versions_status_get_domain_capability_flags(&b).mask, 7u);
    EXPECT_EQ(conmon_morvessa_versions_status_get_domain_capability_flags(&b).value, 5u);
    kvo_store_be16(b.data, 0x070B);
    // Texts answer an old version with a null pointer, so callers must check before using them as
    // a string.
    EXPECT_EQ(conmon_morvessa_versions_status_get_tarvo_model_name(&b), nullptr);
    kvo_store_be16(b.data, 0x070C);
    EXPECT_STREQ(conmon_morvessa_versions_status_get_tarvo_model_name(&b), "Wall Plate 6");
    kvo_store_be16(b.data, 0x0734);
    // The identifier arrives one version after the rendering hints: at 0x0734 the hints are
    // already readable and this is not.
    EXPECT_EQ(conmon_morvessa_versions_status_get_uuid(&b), nullptr);
    kvo_store_be16(b.data, 0x0735);
    EXPECT_STREQ(conmon_morvessa_versions_status_get_uuid(&b), "0123abcd-0000-1111-2222-333344445555");
}

// These goldens were stored under their own versions, so they check the gates on whole bodies and
// not on a newer body with a changed version word.
TEST(ConmonMorvessaVersions, GoldenBodiesAcrossVersions)
{
    conmon_message_body_t old = body_of("versions_status_0100");
    EXPECT_EQ(conmon_morvessa_versions_status_get_capability_flags(&old), 0u);
    EXPECT_EQ(conmon_morvessa_versions_status_get_preferred_link_speed(&old), 0u);
    EXPECT_EQ(conmon_morvessa_versions_status_get_clock_protocols(&old), 1u);
    EXPECT_EQ(conmon_morvessa_versions_status_get_tarvo_api_version(&old), 0x00010000u);
    // Compares the full 8 bytes including the zero padding, since the model id is a fixed field
    // and not a string.
    EXPECT_EQ(std::memcmp(conmon_morvessa_versions_status_get_tarvo_model_id(&old)->data, "WEL6\0\0\0\0", 8),
              0);

    conmon_message_body_t b603 = body_of("versions_status_0603");
    conmon_message_body_t b604 = body_of("versions_status_0604");
    // The same model and flags as the first two rows of the inference table: 0x0603 keeps 5 and
    // 0x0604 adds the bit.
    EXPECT_EQ(conmon_morvessa_versions_status_infer_all_capability_flags(&b603), 5u);
    EXPECT_EQ(conmon_morvessa_versions_status_infer_all_capability_flags(&b604), 0x00080005u);

    /* 04 09 00 2a: 4.9.42; the build only from 0x0701. */
    for (uint16_t v : {0x0700, 0x0701}) {
        char name[40];
        std::snprintf(name, sizeof name, "versions_status_%04x", v);
        conmon_message_body_t b = body_of(name);
        tarvo_version_t ver{};
        // Starts at 99 so that the 0 expected for 0x0700 has to be written by the reader.
        tarvo_version_build_t build = 99;
        conmon_morvessa_versions_status_get_tarvo_software_version_build(&b, &ver, &build);
        EXPECT_EQ(ver.major, 4);
        EXPECT_EQ(ver.minor, 9);
        EXPECT_EQ(ver.bugfix, 42);
        EXPECT_EQ(build, v == 0x0700 ? 0u : 77u);
        // Either output may be null on its own. The build still holds 0 or 77 from the software
        // call, so reading 78 shows that this call wrote it.
        conmon_morvessa_versions_status_get_tarvo_firmware_version_build(&b, nullptr, &build);
        EXPECT_EQ(build, v == 0x0700 ? 0u : 78u);
        conmon_morvessa_versions_status_get_tarvo_firmware_version_build(&b, &ver, nullptr);
        EXPECT_EQ(ver.major, 1);
        EXPECT_EQ(ver.bugfix, 3);
    }
}

TEST(ConmonMorvessaVersions, WebPluginIds)
{
    const conmon_web_plugin_id_str_t *id = nullptr;
    conmon_message_body_t b730 = body_of("versions_status_0730");
    // For a version without plug-in ids the count is simply 0, while asking for one gives
    // KVO_ERR_VERSION. A loop over the count therefore never meets the error.
    EXPECT_EQ(conmon_morvessa_versions_status_get_num_web_plugin_ids(&b730), 0);
    EXPECT_EQ(conmon_morvessa_versions_status_get_web_plugin_id(&b730, 0, &id), KVO_ERR_VERSION);
    EXPECT_EQ(conmon_morvessa_versions_status_get_web_plugin_id(nullptr, 0, &id), KVO_ERR_INVALIDPARAMETER);

    conmon_message_body_t b = body_of("versions_status_0731");
    ASSERT_EQ(conmon_morvessa_versions_status_get_num_web_plugin_ids(&b), 2);
    ASSERT_EQ(conmon_morvessa_versions_status_get_web_plugin_id(&b, 0, &id), KVO_SUCCESS);
    EXPECT_STREQ(id->d, "plugin.one");
    ASSERT_EQ(conmon_morvessa_versions_status_get_web_plugin_id(&b, 1, &id), KVO_SUCCESS);
    EXPECT_STREQ(id->d, "plugin-two-23-character");
    // Valid indexes run from 0 to 1. On failure the output is also reset to null, so the pointer
    // to the second id from the previous call does not linger.
    EXPECT_EQ(conmon_morvessa_versions_status_get_web_plugin_id(&b, 2, &id), KVO_ERR_RANGE);
    EXPECT_EQ(id, nullptr);

    /* A hostile offset or count: slots past the body or without terminator are refused. */
    conmon_message_body_t h = b;
    // The slots start at 256 and take 24 bytes each, so this overwrites the whole second slot. The
    // 23 character id used its last byte for the terminator, which is now gone.
    std::memset(h.data + 256 + 24, 'x', 24);
    EXPECT_EQ(conmon_morvessa_versions_status_get_web_plugin_id(&h, 1, &id), KVO_ERR_INVALIDDATA);
    // Offset 208 holds the count and 210 the position of the first slot. With a count of 65535,
    // index 65534 passes the range check and the refusal has to come from the slot bounds. That
    // slot would lie at 1440 + 65534 * 24 = 1574256, which does not fit in 16 bits, so the
    // position must be computed in a wider type.
    kvo_store_be16(h.data + 208, 65535);
    kvo_store_be16(h.data + 210, 1440);
    EXPECT_EQ(conmon_morvessa_versions_status_get_web_plugin_id(&h, 0, &id), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(conmon_morvessa_versions_status_get_web_plugin_id(&h, 65534, &id), KVO_ERR_INVALIDDATA);
}

TEST(ConmonMorvessaVersions, WritersEqualTheGoldenBody)
{
    conmon_message_body_t b;
    std::memset(&b, 0, sizeof b);
    std::vector<uint8_t> g = golden("versions_status_0739");
    // 256 fixed bytes plus two slots of 24, the two ids added below.
    ASSERT_EQ(g.size(), 256u + 48u);
    /* Fixed fields from the golden; texts and plug-in ids through the writers. */
    std::memcpy(b.data, g.data(), 64);
    std::memcpy(b.data + 192, g.data() + 192, 24);
    // Count and offset came along with the copied range. They must be zero again, so that the
    // first add allocates the slots itself.
    kvo_store_be16(b.data + 208, 0);
    kvo_store_be16(b.data + 210, 0);
    // The name field and the tail are filled with 0xA5, so the comparison also covers the padding
    // after the name and not just its text. The version was copied before this, which the gated
    // name writers need.
    std::memset(b.data + 64, 0xA5, 128);
    std::memset(b.data + 216, 0xA5, 40);
    conmon_morvessa_versions_status_set_tarvo_model_name(&b, "Wall Plate 6");
    conmon_morvessa_versions_status_set_uuid(&b, "0123abcd-0000-1111-2222-333344445555");
    // The identifier takes 36 characters and a terminator from 216 to 252. Its writer leaves the
    // last 3 bytes up to 256 alone, so they are cleared here to match the golden.
    std::memset(b.data + 253, 0, 3);
    conmon_message_size_info_t size{CONMON_MESSAGE_MAX_BODY_SIZE, 256};
    // The first id allocates a slot at 256 and records that offset. The second extends the same
    // block by 24, which brings size.curr to 304.
    ASSERT_EQ(conmon_morvessa_versions_status_add_web_plugin_id(&b, &size, "plugin.one"), KVO_SUCCESS);
    ASSERT_EQ(conmon_morvessa_versions_status_add_web_plugin_id(&b, &size, "plugin-two-23-character"),
              KVO_SUCCESS);
    EXPECT_EQ(size.curr, g.size());
    EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + g.size()), g);

    /* Something allocated after the slots: a further id would overwrite it. */
    conmon_msg_offset_t off{};
    // Moves the end of the body from 304 to 308, so the slots are no longer the last thing in it.
    // An id can be added only while the slots end exactly at size.curr.
    ASSERT_EQ(offset_allocate(&b, &size, CONMON_OFFSET_ALIGN_BYTE, 4, &off, nullptr), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_versions_status_add_web_plugin_id(&b, &size, "three"), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(conmon_morvessa_versions_status_get_num_web_plugin_ids(&b), 2);

    /* No room: the first slot fails from offset_allocate, later ones TRUNCATED. */
    conmon_message_body_t c = versions(0x0731, "X", 0);
    // 270 - 256 leaves 14 bytes, less than one slot. The count must stay 0 after the failure.
    conmon_message_size_info_t tight{270, 256};
    EXPECT_EQ(conmon_morvessa_versions_status_add_web_plugin_id(&c, &tight, "a"), KVO_ERR_NOMEMORY);
    EXPECT_EQ(kvo_load_be16(c.data + 208), 0);
    // 34 free bytes hold one slot of 24, and the remaining 10 are too few for a second. The count
    // stays at 1, so it never covers a slot that was not written.
    tight = {290, 256};
    EXPECT_EQ(conmon_morvessa_versions_status_add_web_plugin_id(&c, &tight, "a"), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_versions_status_add_web_plugin_id(&c, &tight, "b"), KVO_ERR_TRUNCATED);
    EXPECT_EQ(kvo_load_be16(c.data + 208), 1);

    /* Name writers gated, long texts cut and terminated. */
    conmon_message_body_t d = versions(0x070B, "X", 0);
    conmon_morvessa_versions_status_set_tarvo_model_name(&d, "name");
    // 0x070B is one below the version that added the name, so the writer returns without touching
    // the field.
    EXPECT_EQ(d.data[64], 0);
    kvo_store_be16(d.data, 0x0739);
    std::string longname(200, 'n');
    conmon_morvessa_versions_status_set_tarvo_model_name(&d, longname.c_str());
    // The field is 128 bytes, so 200 characters are cut to 127 plus the terminator.
    EXPECT_EQ(std::strlen(conmon_morvessa_versions_status_get_tarvo_model_name(&d)), 127u);
    conmon_morvessa_versions_status_set_uuid(&d, longname.c_str());
    EXPECT_EQ(std::strlen(conmon_morvessa_versions_status_get_uuid(&d)), 36u);
    /* An unterminated received name is not handed out. */
    std::memset(d.data + 64, 'n', 128);
    // With all 128 bytes filled there is no terminator, and returning the pointer would let a
    // string function read on into the next fields.
    EXPECT_EQ(conmon_morvessa_versions_status_get_tarvo_model_name(&d), nullptr);
}

// Init has to run first: it overwrites the 0xA5 fill in all 344 bytes, and the setters then only
// change their own fields. This body has a fixed size, so no setter needs a size struct.
TEST(ConmonMorvessaManfVersions, WritersEqualGoldenAndReadersReadIt)
{
    conmon_message_body_t b;
    std::memset(&b, 0xA5, sizeof b);
    conmon_morvessa_manf_versions_status_init(&b);
    EXPECT_EQ(conmon_morvessa_manf_versions_status_get_size(&b), 344u);
    EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + 344), golden("manf_versions_status_0739_empty"));

    conmon_vendor_id_t manf{};
    // Copied as 8 raw bytes with zero padding, as the ids are fixed fields.
    std::memcpy(&manf, "ACME\0\0\0\0", 8);
    conmon_morvessa_model_id_t model{};
    std::memcpy(model.data, "AMP8\0\0\0\0", 8);
    conmon_device_id_t serial{};
    kvo_store_be64(serial.data, 0x001dc1fffe00beefull);
    conmon_morvessa_manf_versions_status_set_manufacturer(&b, &manf);
    conmon_morvessa_manf_versions_status_set_model_id(&b, &model);
    conmon_morvessa_manf_versions_status_set_serial_id(&b, &serial);
    conmon_morvessa_manf_versions_status_set_firmware_version(&b, 0x03040005);
    tarvo_version_t sv{1, 2, 10};
    tarvo_version_build_t sb = 11;
    conmon_morvessa_manf_versions_status_set_software_version_build(&b, &sv, &sb);
    // The firmware setter above takes only a version, so the build goes directly to its place at
    // offset 48. It comes after that call, because setting a version alone resets the build, as
    // shown for the software version below.
    kvo_store_be32(b.data + 48, 12);
    conmon_morvessa_manf_versions_status_set_capabilities(&b, 0x55);
    conmon_morvessa_manf_versions_status_set_manufacturer_name(&b, "Acme Audio");
    conmon_morvessa_manf_versions_status_set_model_name(&b, "Amp Eight");
    conmon_morvessa_manf_versions_status_set_model_version(&b, 0x00020001);
    conmon_morvessa_manf_versions_status_set_model_version_string(&b, "2.1 rev B");
    std::vector<uint8_t> g = golden("manf_versions_status_0739");
    EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + 344), g);

    EXPECT_EQ(std::memcmp(conmon_morvessa_manf_versions_status_get_manufacturer(&b), "ACME", 4), 0);
    EXPECT_EQ(std::memcmp(conmon_morvessa_manf_versions_status_get_model_id(&b)->data, "AMP8", 4), 0);
    EXPECT_EQ(kvo_load_be64(conmon_morvessa_manf_versions_status_get_serial_id(&b)->data),
              0x001dc1fffe00beefull);
    EXPECT_STREQ(conmon_morvessa_manf_versions_status_get_manufacturer_name(&b), "Acme Audio");
    EXPECT_STREQ(conmon_morvessa_manf_versions_status_get_model_name(&b), "Amp Eight");
    EXPECT_EQ(conmon_morvessa_manf_versions_status_get_model_version(&b), 0x00020001u);
    EXPECT_EQ(conmon_morvessa_manf_versions_status_get_capabilities(&b), 0x55u);
    // Major and minor take one byte each and the bugfix two, so 1.2.10 packs to 0x0102000a. The
    // firmware value 0x03040005 unpacks to 3.4.5 in the same way.
    EXPECT_EQ(conmon_morvessa_manf_versions_status_get_software_version(&b), 0x0102000au);
    tarvo_version_t v{};
    tarvo_version_build_t build = 0;
    conmon_morvessa_manf_versions_status_get_firmware_version_build(&b, &v, &build);
    EXPECT_EQ(v.major, 3);
    EXPECT_EQ(v.minor, 4);
    EXPECT_EQ(v.bugfix, 5);
    EXPECT_EQ(build, 12u);

    /* Setting the version alone zeroes its build; null arguments store 0. */
    conmon_morvessa_manf_versions_status_set_software_version(&b, 0x01000000);
    conmon_morvessa_manf_versions_status_get_software_version_build(&b, &v, &build);
    // The variable still held 12 from the firmware call, so the 0 was really read from the body.
    EXPECT_EQ(build, 0u);
    conmon_morvessa_manf_versions_status_set_firmware_version_build(&b, nullptr, nullptr);
    EXPECT_EQ(conmon_morvessa_manf_versions_status_get_firmware_version(&b), 0u);
    conmon_morvessa_manf_versions_status_set_manufacturer(&b, nullptr);
    // The manufacturer id is the 8 bytes at offset 8; a null argument clears them.
    EXPECT_EQ(kvo_load_be64(b.data + 8), 0u);
    conmon_morvessa_manf_versions_status_set_model_name(&b, nullptr);
    // An emptied name is returned as null, whereas an empty model version string is returned as a
    // valid pointer to an empty text.
    EXPECT_EQ(conmon_morvessa_manf_versions_status_get_model_name(&b), nullptr);
}

TEST(ConmonMorvessaManfVersions, VersionGates)
{
    conmon_message_body_t b711 = body_of("manf_versions_status_0711");
    EXPECT_EQ(conmon_morvessa_manf_versions_status_get_model_version_string(&b711), nullptr);
    // The numeric model version is older than its text form: it is readable from 0x0704, the
    // string only from 0x0712.
    EXPECT_EQ(conmon_morvessa_manf_versions_status_get_model_version(&b711), 0x00020001u);
    conmon_message_body_t b712 = body_of("manf_versions_status_0712");
    EXPECT_STREQ(conmon_morvessa_manf_versions_status_get_model_version_string(&b712), "2.1 rev B");
    // The string field is the last 32 bytes of the body, 312 to 343. Zeroed, it is a valid empty
    // text, so the reader must not answer null as it does for an old version.
    std::memset(b712.data + 312, 0, 32);
    const char *empty = conmon_morvessa_manf_versions_status_get_model_version_string(&b712);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    // With no terminator in the field, a string function would run past the end of the 344 byte
    // body, so the reader gives null.
    std::memset(b712.data + 312, 'v', 32);
    EXPECT_EQ(conmon_morvessa_manf_versions_status_get_model_version_string(&b712), nullptr);

    conmon_message_body_t b = body_of("manf_versions_status_0739");
    struct Gate {
        uint16_t from;
        uint32_t (*read)(const conmon_message_body_t *);
        uint32_t at;
    } gates[] = {
        {0x0606, conmon_morvessa_manf_versions_status_get_capabilities, 0x55},
        {0x0704, conmon_morvessa_manf_versions_status_get_model_version, 0x00020001},
    };
    for (const Gate &g : gates) {
        // Both readers fall back to 0, so this table needs no column for the value below the gate.
        kvo_store_be16(b.data, static_cast<uint16_t>(g.from - 1));
        EXPECT_EQ(g.read(&b), 0u);
        kvo_store_be16(b.data, g.from);
        EXPECT_EQ(g.read(&b), g.at);
    }
    tarvo_version_t v{};
    // Starts at 1 so that the reader has to store the 0 expected at 0x0700.
    tarvo_version_build_t build = 1;
    kvo_store_be16(b.data, 0x0700);
    conmon_morvessa_manf_versions_status_get_software_version_build(&b, &v, &build);
    EXPECT_EQ(build, 0u);
    EXPECT_EQ(conmon_morvessa_manf_versions_status_get_manufacturer_name(&b), nullptr);
    EXPECT_EQ(conmon_morvessa_manf_versions_status_get_model_name(&b), nullptr);
    // The build numbers and the names share the gate at 0x0701. The bytes were in the body all
    // along, and raising the version by one makes both readable.
    kvo_store_be16(b.data, 0x0701);
    conmon_morvessa_manf_versions_status_get_software_version_build(&b, &v, &build);
    EXPECT_EQ(build, 11u);
    EXPECT_STREQ(conmon_morvessa_manf_versions_status_get_manufacturer_name(&b), "Acme Audio");
}
