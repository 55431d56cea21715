// Vendor routing change messages and their id sets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "conmon.h"
#include "conmon_golden.h"
#include "kvo_byteorder.h"

using namespace conmon_test;

namespace {

// Starts a writer test from bytes that are neither zero nor a valid count, so the init calls have
// to clear what they rely on.
conmon_message_body_t stale()
{
    conmon_message_body_t b;
    std::memset(&b, 0xA5, sizeof b);
    return b;
}

// Bytes behind the golden data are zero, and golden data longer than the body is cut to fit. Tests
// that look just past the end of a set must put a nonzero byte there themselves.
conmon_message_body_t body_of(const std::vector<uint8_t> &g)
{
    conmon_message_body_t b{};
    std::memcpy(b.data, g.data(), std::min(g.size(), sizeof b.data));
    return b;
}

// Callers pass the size that the message functions report, so a wrong size fails the golden
// comparison as well as a wrong byte.
std::vector<uint8_t> first(const conmon_message_body_t &b, size_t n)
{
    return std::vector<uint8_t>(b.data, b.data + n);
}

/* The channel ids a received set names per media type, walked as the daemon walks them. */
struct Walked {
    uint16_t media_type;
    std::vector<uint32_t> ids;
};

// Turns the record bitmaps back into ids, so tests can compare sets without caring how the bytes
// were stored. It stops at the first error and returns it. Results are appended, and records read
// before the failure stay in out, so a caller that reuses the vector has to clear it.
kvo_error_t walk(const conmon_message_body_t &b, size_t len, std::vector<Walked> *out)
{
    // Records refer back to this reader through their parent pointer, so it has to outlive every
    // rec filled from it.
    conmon_morvessa_id_set_media_read_t media{};
    kvo_error_t e = conmon_morvessa_id_set__get_media(&b, len, &media);
    if (e != KVO_SUCCESS) {
        return e;
    }
    for (uint16_t r = 0; r < conmon_morvessa_id_set__num_media_records(&media); r++) {
        conmon_morvessa_id_set_media_record_read_t rec{};
        e = conmon_morvessa_id_set__media_record_at(&media, r, &rec);
        if (e != KVO_SUCCESS) {
            return e;
        }
        Walked w{conmon_morvessa_id_set_media_record__media_type(&rec), {}};
        // Kept in 32 bits because the first byte index and the byte count of a record are 16 bits
        // each and their sum can pass 65535.
        uint32_t n = conmon_morvessa_id_set_media_record__num_elements(&rec);
        for (uint32_t i = 0; i < n; i++) {
            uint8_t byte = conmon_morvessa_id_set_media_record__element_at_index(&rec, i);
            for (uint32_t bit = 0; bit < 8; bit++) {
                if ((byte >> bit) & 1) {
                    // Ids count from 1 and the lowest bit comes first. Byte 0 with 0xFC has bits 2
                    // to 7 set and gives ids 3 to 8; byte 1 with 0x03 gives 9 and 10.
                    w.ids.push_back(8 * i + bit + 1);
                }
            }
        }
        out->push_back(w);
    }
    return KVO_SUCCESS;
}

// Both ends are included, and from above to gives an empty vector. to must stay below the largest
// uint32_t, since i <= to would otherwise never become false.
std::vector<uint32_t> range(uint32_t from, uint32_t to)
{
    std::vector<uint32_t> v;
    for (uint32_t i = from; i <= to; i++) {
        v.push_back(i);
    }
    return v;
}

} // namespace

// Builds one set step by step, then starts afresh for the single-id form and for the limits of the
// body. Each id_set_msg_init empties the set, so the later counts do not depend on the earlier
// adds.
TEST(ConmonMorvessaIdSet, VersionOneWriterAndLimits)
{
    conmon_message_body_t b = stale();
    conmon_morvessa_init_query_message(&b, CONMON_MORVESSA_MESSAGE_TYPE_TX_CHANNEL_CHANGE, 0);
    conmon_morvessa_id_set_msg_init(&b);
    ASSERT_EQ(conmon_morvessa_id_set_msg_add(&b, 3, 10), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_set_num_elements(&b), 2);
    EXPECT_EQ(conmon_morvessa_id_set_element_at_index(&b, 0), 0xFC);
    EXPECT_EQ(conmon_morvessa_id_set_element_at_index(&b, 1), 0x03);
    // Id 17 is bit 0 of byte 2, so the set grows from two bytes to three. The message is then 13
    // bytes: 10 in front of the set and 3 in it.
    ASSERT_EQ(conmon_morvessa_id_set_msg_add_id(&b, 17), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_set_num_elements(&b), 3);
    EXPECT_EQ(conmon_morvessa_id_set_element_at_index(&b, 2), 0x01);
    EXPECT_EQ(conmon_morvessa_id_set_element_at_index(&b, 3), 0) << "past the count";
    EXPECT_EQ(first(b, conmon_morvessa_id_set_msg_size(&b)), golden("id_set_v1_3_10_17"));

    // A reversed range is refused, and so is one that ends at 0. Adding the single id 0 is
    // different: it succeeds and changes nothing, as the unchanged size of 13 shows.
    EXPECT_EQ(conmon_morvessa_id_set_msg_add(&b, 10, 3), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(conmon_morvessa_id_set_msg_add(&b, 3, 0), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(conmon_morvessa_id_set_msg_add(&b, 0, 0), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(conmon_morvessa_id_set_msg_add_id(&b, 0), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_set_msg_size(&b), 13u);

    conmon_morvessa_id_set_msg_init(&b);
    // A from of 0 does not mean a range starting at 0 but the single id in the last argument. Id 5
    // is bit 4 of byte 0, hence 0x10.
    ASSERT_EQ(conmon_morvessa_id_set_msg_add(&b, 0, 5), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_set_num_elements(&b), 1);
    EXPECT_EQ(conmon_morvessa_id_set_element_at_index(&b, 0), 0x10) << "id 5 alone";

    /* The body holds 1438 set bytes: ids up to 11504 and no further; nothing past the body. */
    conmon_morvessa_id_set_msg_init(&b);
    // 11504 is 8 × 1438, so the id is the top bit of the last set byte, index 1437. With the 10
    // bytes in front, the message is exactly 1448 bytes long.
    ASSERT_EQ(conmon_morvessa_id_set_msg_add_id(&b, 11504), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_set_msg_size(&b), CONMON_MESSAGE_MAX_BODY_SIZE);
    EXPECT_EQ(conmon_morvessa_id_set_element_at_index(&b, 1437), 0x80);
    EXPECT_EQ(conmon_morvessa_id_set_element_at_index(&b, 0), 0) << "grown bytes are zero";
    EXPECT_EQ(conmon_morvessa_id_set_msg_add_id(&b, 11505), KVO_ERR_NOMEMORY);
    EXPECT_EQ(conmon_morvessa_id_set_msg_add_id(&b, 65535), KVO_ERR_NOMEMORY);
    // One id too many refuses the range as a whole with KVO_ERR_NOMEMORY, while the same range
    // ending one id earlier fits.
    EXPECT_EQ(conmon_morvessa_id_set_msg_add(&b, 1, 11505), KVO_ERR_NOMEMORY);
    ASSERT_EQ(conmon_morvessa_id_set_msg_add(&b, 1, 11504), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_set_element_at_index(&b, 700), 0xFF);
}

TEST(ConmonMorvessaIdSet, FromWords)
{
    conmon_message_body_t b = stale();
    conmon_morvessa_id_set_msg_init(&b);
    // Bit 0 of a word is its first id and bit 31 its last, so this word names ids 1 and 32 and
    // takes four set bytes.
    const uint32_t one[] = {0x80000001u};
    ASSERT_EQ(conmon_morvessa_id_set_msg_set_from_uint32(&b, one, 1), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_set_num_elements(&b), 4);
    std::vector<Walked> w;
    ASSERT_EQ(walk(b, conmon_morvessa_id_set_msg_size(&b), &w), KVO_SUCCESS);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].ids, (std::vector<uint32_t>{1, 32}));

    /* A longer set keeps its count; len 0 changes nothing. */
    conmon_morvessa_id_set_msg_add_id(&b, 100);
    ASSERT_EQ(conmon_morvessa_id_set_msg_set_from_uint32(&b, one, 0), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_set_num_elements(&b), 13);

    // 360 words are 1440 bytes, two more than the 1438 a body can hold. 359 words are 1436 bytes
    // and fit, which leaves the last two set bytes unused.
    std::vector<uint32_t> words(360, 0xFFFFFFFFu);
    EXPECT_EQ(conmon_morvessa_id_set_msg_set_from_uint32(&b, words.data(), 360), KVO_ERR_NOMEMORY);
    ASSERT_EQ(conmon_morvessa_id_set_msg_set_from_uint32(&b, words.data(), 359), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_set_num_elements(&b), 1436);
}

TEST(ConmonMorvessaIdSet, VersionTwoWriterEqualsTheSimulatorsBodies)
{
    // The two bitmaps differ only in their last byte, and that decides the size. The leading zero
    // byte is left out of the record. 00 FF FF is then all ones and needs no stored bytes: the
    // record at 24 takes 14 and ends at 38. 00 FF 0F needs its two bytes, which start at 40 and
    // end at 42.
    const uint8_t ff_ff[] = {0x00, 0xFF, 0xFF};
    const uint8_t ff_0f[] = {0x00, 0xFF, 0x0F};
    struct Case {
        const char *golden;
        conmon_morvessa_id_set_init_v2_t item;
        size_t size;
    };
    const Case cases[] = {
        {"id_set_v2_video_00ffff", {4, 3, ff_ff}, 38},
        {"id_set_v2_video_00ff0f", {4, 3, ff_0f}, 42},
    };
    for (const Case &c : cases) {
        conmon_message_body_t b = stale();
        conmon_morvessa_init_query_message(&b, CONMON_MORVESSA_MESSAGE_TYPE_TX_CHANNEL_CHANGE, 0);
        // Without an audio item the version 1 part has to be empty, so it is cleared here before
        // the extension is written. The refusal test below shows the call failing when it is not.
        conmon_morvessa_id_set_msg_init(&b);
        // A zeroed size is accepted: max 0 is not treated as no room, and curr comes back as the
        // end of the message.
        conmon_message_size_info_t size{};
        ASSERT_EQ(conmon_morvessa_id_set_msg__init_v2(&b, &size, 1, &c.item), KVO_SUCCESS) << c.golden;
        EXPECT_EQ(size.curr, c.size) << c.golden;
        EXPECT_EQ(first(b, size.curr), golden(c.golden)) << c.golden;
        std::vector<Walked> w;
        ASSERT_EQ(walk(b, size.curr, &w), KVO_SUCCESS);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].media_type, 4);
    }

    /* Five items, the audio one first: the simulator's five-record set, walked back per media. */
    const uint8_t audio[] = {0x0F, 0x00, 0xFF, 0x01};
    const uint8_t v1[] = {0x00, 0xFF, 0xFF};
    const uint8_t v2[] = {0x00, 0x00, 0xF0, 0xFF, 0x0F};
    const uint8_t a1[] = {0x01};
    const uint8_t a2[] = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
    // Media types 4 and 5 each occur twice and are not merged: the walk finds five records in the
    // order given here.
    const conmon_morvessa_id_set_init_v2_t five[] = {
        {3, 4, audio}, {4, 3, v1}, {4, 5, v2}, {5, 1, a1}, {5, 6, a2}};
    conmon_message_body_t b = stale();
    conmon_morvessa_init_query_message(&b, CONMON_MORVESSA_MESSAGE_TYPE_RX_CHANNEL_CHANGE, 0);
    conmon_message_size_info_t size{};
    // No id_set_msg_init comes first in this case. The audio item supplies the version 1 part, so
    // the result still matches the golden bytes even though the body started out stale.
    ASSERT_EQ(conmon_morvessa_id_set_msg__init_v2(&b, &size, 5, five), KVO_SUCCESS);
    EXPECT_EQ(first(b, size.curr), golden("id_set_v2_five"));
    std::vector<Walked> w;
    ASSERT_EQ(walk(b, size.curr, &w), KVO_SUCCESS);
    ASSERT_EQ(w.size(), 5u);
    std::vector<uint32_t> audio_ids = range(1, 4);
    for (uint32_t id : range(17, 25)) {
        audio_ids.push_back(id);
    }
    EXPECT_EQ(w[0].ids, audio_ids);
    EXPECT_EQ(w[1].ids, range(9, 24));
    EXPECT_EQ(w[2].media_type, 4);
    EXPECT_EQ(w[3].ids, (std::vector<uint32_t>{1}));
    // Three zero bytes stand for ids 1 to 24, so the three full ones cover 25 to 48.
    EXPECT_EQ(w[4].ids, range(25, 48));
    /* A version 1 reader sees the audio ids. */
    EXPECT_EQ(conmon_morvessa_id_set_num_elements(&b), 4);
}

// Each refusal has its own error code, and the body is carried from one step to the next. The id
// added halfway through is needed for one check and has to be cleared before the last.
TEST(ConmonMorvessaIdSet, VersionTwoWriterRefusals)
{
    const uint8_t none[] = {0, 0};
    const uint8_t some[] = {0, 1};
    conmon_message_body_t b = stale();
    conmon_message_size_info_t size{};
    conmon_morvessa_id_set_msg_init(&b);
    // Neither item names an id: one has only zero bytes, the other has length 0 and a null
    // pointer.
    const conmon_morvessa_id_set_init_v2_t empty[] = {{4, 2, none}, {3, 0, nullptr}};
    EXPECT_EQ(conmon_morvessa_id_set_msg__init_v2(&b, &size, 2, empty), KVO_ERR_INVALIDPARAMETER);
    const conmon_morvessa_id_set_init_v2_t video[] = {{4, 2, some}};
    EXPECT_EQ(conmon_morvessa_id_set_msg__init_v2(&b, &size, 0, video), KVO_ERR_INVALIDPARAMETER);
    // The array holds one item, so the count of 6 has to be refused before the items are read.
    EXPECT_EQ(conmon_morvessa_id_set_msg__init_v2(&b, &size, 6, video), KVO_ERR_INVALIDPARAMETER);
    /* Without an audio item the version 1 part must be empty: its bytes would lie under the extension. */
    ASSERT_EQ(conmon_morvessa_id_set_msg_add_id(&b, 40), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_set_msg__init_v2(&b, &size, 1, video), KVO_ERR_INVALIDSTATE);
    /* An audio item too large for the body. */
    std::vector<uint8_t> big(1439, 0xFF);
    const conmon_morvessa_id_set_init_v2_t huge[] = {{3, 1439, big.data()}};
    EXPECT_EQ(conmon_morvessa_id_set_msg__init_v2(&b, &size, 1, huge), KVO_ERR_NOMEMORY);
    /* A room too small for the records. */
    conmon_morvessa_id_set_msg_init(&b);
    // max is 30 here, but the record starts at 24 and takes 14 bytes, so it would end at 38.
    conmon_message_size_info_t small{30, 0};
    EXPECT_EQ(conmon_morvessa_id_set_msg__init_v2(&b, &small, 1, video), KVO_ERR_NOMEMORY);
}

// Checks first that a plain set and a set with media records come out of the same reader calls,
// then breaks one good body in one field at a time to pin which error each kind of damage gives.
TEST(ConmonMorvessaIdSet, ReadersOfReceivedBodies)
{
    /* A plain set through get_media is one audio record; get_media_only says there is no media part. */
    conmon_message_body_t b = body_of(golden("id_set_v1_3_10_17"));
    conmon_morvessa_id_set_media_read_t media{};
    EXPECT_EQ(conmon_morvessa_id_set__get_media_only(&b, 13, &media), KVO_ERR_DONE);
    std::vector<Walked> w;
    ASSERT_EQ(walk(b, 13, &w), KVO_SUCCESS);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].media_type, 3);
    std::vector<uint32_t> ids = range(3, 10);
    ids.push_back(17);
    EXPECT_EQ(w[0].ids, ids);
    conmon_morvessa_id_set_media_record_read_t rec{};
    ASSERT_EQ(conmon_morvessa_id_set__get_media(&b, 13, &media), KVO_SUCCESS);
    // The plain set counts as exactly one record, so index 1 is already out of range.
    EXPECT_EQ(conmon_morvessa_id_set__media_record_at(&media, 1, &rec), KVO_ERR_INVALIDPARAMETER);

    // Each row writes one 16-bit value at byte at and walks the body with length len. The rest of
    // the golden body stays intact, so the expected error can only come from that change or from
    // the length.
    struct Bad {
        const char *what;
        size_t at;
        uint16_t value;
        size_t len;
        kvo_error_t expect;
    };
    std::vector<uint8_t> g = golden("id_set_v2_video_00ff0f");
    /* Extension at 12, table at 20, record at 24, bytes at 40. */
    const Bad cases[] = {
        {"short body", 0, 0x0739, 9, KVO_ERR_INVALIDDATA},
        {"count past len", 8, 200, 42, KVO_ERR_INVALIDDATA},
        {"table past len", 18, 41, 42, KVO_ERR_TRUNCATED},
        {"record past len", 20, 36, 42, KVO_ERR_TRUNCATED},
        {"record odd", 20, 25, 42, KVO_ERR_INVALIDDATA},
        {"zero entry", 20, 0, 42, KVO_ERR_NODATA},
        {"short rlen", 24, 0x0d00, 42, KVO_ERR_INVALIDDATA},
        {"bytes past len", 36, 41, 42, KVO_ERR_TRUNCATED},
        {"record count past len", 16, 100, 42, KVO_ERR_TRUNCATED},
    };
    for (const Bad &c : cases) {
        b = body_of(g);
        kvo_store_be16(b.data + c.at, c.value);
        // walk appends to the vector, so results of the row before must go first.
        w.clear();
        EXPECT_EQ(walk(b, c.len, &w), c.expect) << c.what;
    }
    /* Hostile counts and sizes never reach past the 1448-byte body. */
    b = body_of(g);
    // The two bytes become 65535. From byte 40 they would end at 65575, which the claimed length
    // of 100000 would allow, so only the limit of the body itself can stop the read.
    kvo_store_be16(b.data + 34, 0xFFFF);
    w.clear();
    EXPECT_EQ(walk(b, 100000, &w), KVO_ERR_TRUNCATED);
    b = body_of(g);
    // Flag 1 marks the record as all set, and a byte offset of 0 says that no bytes are stored.
    // The record then covers 0xFFFF bytes from index 0xFFF0, together 131055 elements, which a
    // 16-bit count could not hold. The walk finds 8 ids for each covered byte and none before
    // them.
    kvo_store_be16(b.data + 26, 1);
    kvo_store_be16(b.data + 32, 0xFFF0);
    kvo_store_be16(b.data + 34, 0xFFFF);
    kvo_store_be16(b.data + 36, 0);
    w.clear();
    ASSERT_EQ(walk(b, 42, &w), KVO_SUCCESS) << "an all-set record needs no bytes";
    EXPECT_EQ(w[0].ids.size(), 8u * 0xFFFF);
}

/* The per-byte reader of a record of two bytes from byte 2: 0 before and after them, 255 for both
 * when all set, 0 for both without bytes; a record reader never filled answers 0. A reader filled
 * with its three members by hand answers as the one the record reader filled, and so does the
 * plain set's. */
TEST(ConmonMorvessaIdSet, RecordBytesByIndex)
{
    const std::vector<uint8_t> g = golden("id_set_v2_video_00ff0f");
    struct Case {
        const char *what;
        uint16_t flags, bytes_at;
        std::vector<uint8_t> want; /* indexes 0 to 5 */
    } cases[] = {
        {"bytes", 0, 40, {0, 0, 0xFF, 0x0F, 0, 0}},
        {"all set", 1, 40, {0, 0, 0xFF, 0xFF, 0, 0}},
        {"all set without bytes", 1, 0, {0, 0, 0xFF, 0xFF, 0, 0}},
        {"no bytes", 0, 0, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        conmon_message_body_t b = body_of(g);
        // The golden record already has a count of two at byte 34. Patching the flags, the first
        // byte index and the offset of the bytes is enough to make all four rows.
        kvo_store_be16(b.data + 26, c.flags);
        kvo_store_be16(b.data + 32, 2);
        kvo_store_be16(b.data + 36, c.bytes_at);
        conmon_morvessa_id_set_media_read_t media{};
        conmon_morvessa_id_set_media_record_read_t rec{};
        ASSERT_EQ(conmon_morvessa_id_set__get_media(&b, 43, &media), KVO_SUCCESS) << c.what;
        ASSERT_EQ(conmon_morvessa_id_set__media_record_at(&media, 0, &rec), KVO_SUCCESS) << c.what;
        // A reader filled by hand needs only these three members. bytes is null when the record
        // has no stored bytes, so the all-set answer has to come from the flag and not from
        // memory.
        const conmon_morvessa_id_set_media_record_read_t by_hand{
            .parent = &media,
            .record = reinterpret_cast<const conmon_morvessa_id_set_media_record_t *>(b.data + 24),
            .bytes = c.bytes_at != 0 ? b.data + 40 : nullptr};
        std::vector<uint8_t> got, got_by_hand;
        // Six indexes cover two before the record's bytes, the two inside and two behind.
        for (uint32_t i = 0; i < 6; i++) {
            got.push_back(conmon_morvessa_id_set_media_record__element_at_index(&rec, i));
            got_by_hand.push_back(conmon_morvessa_id_set_media_record__element_at_index(&by_hand, i));
        }
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(got_by_hand, c.want) << c.what;
    }
    /* Ids 3 to 10 and 17: bytes FC 03 01; the count (3) bounds the plain set. */
    conmon_message_body_t plain = body_of(golden("id_set_v1_3_10_17"));
    // Null media and records mark a plain version 1 set, so the element reader has to go to the
    // message itself for its count and bytes.
    const conmon_morvessa_id_set_media_read_t plain_media{
        .kvo_msg = &plain, .len = 13, .media = nullptr, .records = nullptr};
    const conmon_morvessa_id_set_media_record_read_t plain_set{
        .parent = &plain_media, .record = nullptr, .bytes = nullptr};
    // Byte 13 lies right behind the three set bytes at 10 to 12. With the zero left by body_of, a
    // read past the count would go unnoticed; with 0x77 it would show at index 3.
    plain.data[13] = 0x77;
    std::vector<uint8_t> got;
    for (uint32_t i = 0; i < 5; i++) {
        got.push_back(conmon_morvessa_id_set_media_record__element_at_index(&plain_set, i));
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{0xFC, 0x03, 0x01, 0, 0}));
    const conmon_morvessa_id_set_media_record_read_t none{};
    EXPECT_EQ(conmon_morvessa_id_set_media_record__element_at_index(&none, 0), 0);
    EXPECT_EQ(conmon_morvessa_id_set_media_record__element_at_index(nullptr, 0), 0);
}

// The second argument of id_range_add is the largest number of ranges the list may hold. It
// matters only when a new range is needed, not when an existing one grows.
TEST(ConmonMorvessaIdRange, LittleEndianListAndExtension)
{
    conmon_message_body_t b = stale();
    conmon_morvessa_init_query_message(&b, CONMON_MORVESSA_MESSAGE_TYPE_ROUTING_DEVICE_CHANGE, 0);
    // The query init leaves these bytes stale, and the list has no init call of its own here. They
    // have to be 0 before the first range is added.
    b.data[8] = b.data[9] = 0;
    ASSERT_EQ(conmon_morvessa_id_range_add(&b, 2, 1, 4), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_range_add(&b, 2, 0, 0), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_range_add(&b, 2, 9, 3), KVO_ERR_INVALIDPARAMETER);
    // A limit of 1 is enough because 5 to 9 continues 1 to 4 and the range grows to 1 to 9. The
    // next call starts at 12, would need a second range, and gets KVO_ERR_NOTFOUND.
    ASSERT_EQ(conmon_morvessa_id_range_add(&b, 1, 5, 9), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_range_add(&b, 1, 12, 13), KVO_ERR_NOTFOUND);
    ASSERT_EQ(conmon_morvessa_id_range_add(&b, 2, 12, 12), KVO_SUCCESS) << "a single id is {0, n}";
    EXPECT_EQ(first(b, conmon_morvessa_id_range_msg_size(&b)), golden("id_range_list"));
    /* A single id followed by the next one keeps both. */
    ASSERT_EQ(conmon_morvessa_id_range_add(&b, 2, 0, 13), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_range_num_ranges(&b), 2);
    EXPECT_EQ(b.data[14], 12);
    EXPECT_EQ(b.data[16], 13);
}

// Follows one list through growing, appending and starting over, with size.curr kept in step by
// each call. An entry is 8 bytes and the first one starts at byte 12.
TEST(ConmonMorvessaIdValue, ListWidensAndAppends)
{
    conmon_message_body_t b = stale();
    conmon_morvessa_init_query_message(&b, CONMON_MORVESSA_MESSAGE_TYPE_TX_SIGNAL_REFLEVEL_CHANGE, 0);
    conmon_message_size_info_t size{};
    conmon_morvessa_id_value32_msg_init(&b, &size);
    // An empty list still has a message size of 20, the 12 bytes in front plus one entry, while
    // size.curr says 12, where the first entry will go.
    EXPECT_EQ(conmon_morvessa_id_value32_msg_size(&b), 20u);
    EXPECT_EQ(size.curr, 12u);
    EXPECT_EQ(conmon_morvessa_id_value32_msg_add(&b, &size, 5, 0, 1), KVO_ERR_INVALIDPARAMETER);
    ASSERT_EQ(conmon_morvessa_id_value32_msg_add(&b, &size, 5, 10, 0x11), KVO_SUCCESS);
    // 11 follows 10 directly and the value is the same, so the entry grows to 5 to 12. The next
    // call overlaps it from below and makes it 3 to 12, still one element.
    ASSERT_EQ(conmon_morvessa_id_value32_msg_add(&b, &size, 11, 12, 0x11), KVO_SUCCESS);
    ASSERT_EQ(conmon_morvessa_id_value32_msg_add(&b, &size, 3, 6, 0x11), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_value32_num_elements(&b), 1);
    EXPECT_EQ(conmon_morvessa_id_value32_msg_add(&b, &size, 9, 4, 0x11), KVO_ERR_INVALIDPARAMETER);
    // From 0 again means a single id. The value differs from the first entry's, so a second entry
    // is made, and 21 with the same value then extends it to 20 to 21. Two entries end at 12 + 2 ×
    // 8 = 28.
    ASSERT_EQ(conmon_morvessa_id_value32_msg_add(&b, &size, 0, 20, 0x22), KVO_SUCCESS);
    ASSERT_EQ(conmon_morvessa_id_value32_msg_add_next(&b, &size, 21, 0x22), KVO_SUCCESS);
    EXPECT_EQ(first(b, conmon_morvessa_id_value32_msg_size(&b)), golden("id_value32_3_12_20_21"));
    EXPECT_EQ(size.curr, 28u);
    conmon_morvessa_id_value32_t v{};
    ASSERT_EQ(conmon_morvessa_id_value32_element_at_index(&b, 1, &v), KVO_SUCCESS);
    EXPECT_EQ(v._from, 20);
    EXPECT_EQ(v._to, 21);
    EXPECT_EQ(v.value, 0x22u);
    EXPECT_EQ(conmon_morvessa_id_value32_element_at_index(&b, 2, &v), KVO_ERR_NOTFOUND);
    EXPECT_EQ(conmon_morvessa_id_value32_element_at_index(&b, 0, nullptr), KVO_ERR_INVALIDPARAMETER);
    // 22 is missing between the last entry and 23, so the equal value does not help and a third
    // entry is added.
    ASSERT_EQ(conmon_morvessa_id_value32_msg_add_next(&b, &size, 23, 0x22), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_value32_num_elements(&b), 3);

    conmon_morvessa_id_value32_msg_init(&b, &size);
    EXPECT_EQ(first(b, conmon_morvessa_id_value32_msg_size(&b)), golden("id_value32_empty"));
    /* The room runs out at max, and never past the body. */
    conmon_message_size_info_t small{28, 0};
    conmon_morvessa_id_value32_msg_init(&b, &small);
    ASSERT_EQ(conmon_morvessa_id_value32_msg_add_next(&b, &small, 1, 1), KVO_SUCCESS);
    ASSERT_EQ(conmon_morvessa_id_value32_msg_add_next(&b, &small, 3, 1), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_id_value32_msg_add_next(&b, &small, 5, 1), KVO_ERR_NOMEMORY);
    conmon_morvessa_id_value32_msg_init(&b, &size);
    kvo_error_t e = KVO_SUCCESS;
    uint16_t id = 1;
    // Odd ids never touch, so no call merges and each takes 8 bytes until the body is full. (1448
    // − 12) / 8 gives 179 entries, with 4 bytes left over. The loop ends long before id could wrap
    // around.
    for (; e == KVO_SUCCESS; id = static_cast<uint16_t>(id + 2)) {
        e = conmon_morvessa_id_value32_msg_add_next(&b, &size, id, 7);
    }
    EXPECT_EQ(e, KVO_ERR_NOMEMORY);
    EXPECT_EQ(conmon_morvessa_id_value32_num_elements(&b), (CONMON_MESSAGE_MAX_BODY_SIZE - 12) / 8);

    /* A received count past the body reads no entry outside it. */
    kvo_store_be16(b.data + 8, 0xFFFF);
    // Entry 200 would start at 12 + 200 × 8 = 1612, behind the end of the 1448-byte body, although
    // the patched count would allow it.
    EXPECT_EQ(conmon_morvessa_id_value32_element_at_index(&b, 200, &v), KVO_ERR_NOTFOUND);
}

// Fields that a version does not have read as 0: the channel counts appear in the 0609 body and
// the link in the 0714 one, with 0608 and 0713 as the bodies just before. The ready state can be
// read in all four.
TEST(ConmonMorvessaRoutingReady, CountsAndLinkByVersion)
{
    struct Case {
        const char *golden;
        uint16_t tx, rx;
        uint8_t link;
    };
    const Case cases[] = {
        {"routing_ready_status_0608", 0, 0, 0},
        {"routing_ready_status_0609", 16, 8, 0},
        {"routing_ready_status_0713", 16, 8, 0},
        {"routing_ready_status_0714", 16, 8, 3},
    };
    for (const Case &c : cases) {
        conmon_message_body_t b = body_of(golden(c.golden));
        EXPECT_TRUE(conmon_morvessa_routing_ready_status_is_ready(&b)) << c.golden;
        EXPECT_EQ(conmon_morvessa_routing_ready_status_num_txchannels(&b), c.tx) << c.golden;
        EXPECT_EQ(conmon_morvessa_routing_ready_status_num_rxchannels(&b), c.rx) << c.golden;
        EXPECT_EQ(conmon_morvessa_routing_ready_status_link(&b), c.link) << c.golden;
        // The general bool reader is given the same body and must agree with the ready check
        // above.
        EXPECT_TRUE(conmon_morvessa_bool_msg_get_value(&b)) << c.golden;
    }
}
