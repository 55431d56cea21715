// Unit tests of the DNS message writer, checked with dnspython.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kvo_byteorder.h"
#include "zt_dns.h"

namespace {

// Checks the exact bytes, return values and refusals of the DNS message writer and its label
// packer. The question tests set up a writer over a zeroed local buffer, add questions, then
// compare the returned size, p.len and the raw bytes. The compression tests share a fixture that
// also attaches a name table, so that later names can point back at earlier ones. Offsets start at
// 12 because the DNS header is counted in p.len as soon as the writer is initialised. A refused
// write returns 0, and several tests then check that earlier content is untouched.
std::vector<uint8_t> bytes(const zt_dns_packet_write_t &p)
{
    // Copies only the used part of the buffer, so a snapshot stays valid as a reference after
    // further writes.
    return {p.packet, p.packet + p.len};
}

// The name takes 1+13 + 1+4 + 1+5 + 1 = 26 bytes; type 12 (PTR) and class 1 (IN) add 4, giving the
// 30 bytes expected below.
const std::vector<uint8_t> kZrcQuestion = {13,  '_', 'd', 'a', 'v', 'o', 'r',  'u',  'z',  'i',
                                           '-', 'z', 'r', 'c', 4,   '_', 'u',  'd',  'p',  5,
                                           'l', 'o', 'c', 'a', 'l', 0,   0x00, 0x0C, 0x00, 0x01};

TEST(DnsPacketWrite, PtrQuestionFromPartsAndFromOneDottedPart)
{
    std::array<uint8_t, 256> buf{};
    zt_dns_packet_write_t p;
    ASSERT_EQ(zt_dns_packet_write_init(&p, buf.data(), buf.size()), KVO_SUCCESS);
    ASSERT_EQ(zt_dns_packet_write_query_names(&p, KVO_DNS_RR__PTR, "_davoruzi-zrc._udp", "local", nullptr),
              30u);
    // 12 header bytes plus the 30-byte question; the data length leaves the header out.
    EXPECT_EQ(p.len, 42u);
    EXPECT_EQ(zt_dns_packet_write_data_length(&p), 30u);
    // Parsing the header back from the buffer proves that the question count reached the message
    // itself and not just the writer's state.
    zt_dns_header_t h;
    ASSERT_EQ(zt_dns_header_load(buf.data(), p.len, &h), KVO_SUCCESS);
    EXPECT_EQ(h.xid, 0);
    EXPECT_EQ(h.flags, 0);
    EXPECT_EQ(h.count.qd, 1);
    EXPECT_EQ(h.count.an + h.count.ns + h.count.ar, 0);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 12, buf.begin() + 42), kZrcQuestion);

    std::array<uint8_t, 256> one{};
    zt_dns_packet_write_t q;
    zt_dns_packet_write_init(&q, one.data(), one.size());
    // Dots inside one part separate labels just as part boundaries do, and the trailing dot adds
    // no extra label, so both messages must be identical.
    const char *parts[] = {"_davoruzi-zrc._udp.local."};
    ASSERT_EQ(zt_dns_packet_write_query_namelist_n(&q, KVO_DNS_RR__PTR, parts, 1), 30u);
    EXPECT_EQ(bytes(q), bytes(p));
}

TEST(DnsPacketWrite, RefusedQuestionsLeaveTheWriterUnchanged)
{
    const std::string l63(63, 'a'), l64(64, 'a');
    // Each case must fail for its own reason. The over-long name, for example, needs 4 * 64 + 1 =
    // 257 bytes, and its 512-byte buffer has room for that, so only the 255-byte name limit can
    // refuse it.
    struct Case {
        const char *what;
        std::vector<const char *> parts;
        size_t bufsize;
    } cases[] = {
        {"64-character label", {l64.c_str(), "local"}, 256},
        {"buffer too small for the whole question", {"_davoruzi-zrc._udp", "local"}, 12 + 29},
        {"buffer ends inside a label", {"_davoruzi-zrc._udp", "local"}, 12 + 10},
        {"empty label inside a part", {"a..b"}, 256},
        {"first part begins with a dot", {".a"}, 256},
        {"empty first part", {""}, 256},
        {"escape of a letter", {"a\\x"}, 256},
        {"single-digit escape", {"a\\1"}, 256},
        {"decimal escape above 255", {"a\\256"}, 256},
        {"text ending in an escape", {"a\\"}, 256},
        {"name over 255 bytes", {l63.c_str(), l63.c_str(), l63.c_str(), l63.c_str()}, 512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buf(c.bufsize);
        zt_dns_packet_write_t p;
        zt_dns_packet_write_init(&p, buf.data(), buf.size());
        // One good question first, so that a failure must not disturb what is already there.
        const char *ok[] = {"x"};
        // Takes 1+1+1 name bytes plus 4, so the next question starts at offset 19. The 41-byte
        // buffer then has 22 bytes left for a 30-byte question, and the 22-byte buffer has 3,
        // which end inside the first label.
        ASSERT_EQ(zt_dns_packet_write_query_namelist_n(&p, KVO_DNS_RR__A, ok, 1), 7u);
        const auto before = bytes(p);
        std::vector<const char *> parts = c.parts;
        EXPECT_EQ(zt_dns_packet_write_query_namelist_n(&p, KVO_DNS_RR__PTR, parts.data(), parts.size()), 0u);
        EXPECT_EQ(bytes(p), before);
        // The buffer started zeroed, so a non-zero byte past p.len would be a leftover of the
        // refused question.
        EXPECT_TRUE(std::all_of(buf.begin() + p.len, buf.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST(DnsPacketWrite, QuestionOnlyInQuestionSection)
{
    std::array<uint8_t, 64> buf{};
    zt_dns_packet_write_t p;
    zt_dns_packet_write_init(&p, buf.data(), buf.size());
    // Sets the section directly, without writing a record, so the section alone causes the
    // refusal.
    p.curr_section = ZT_DNS_PACKET_SECTION__AN;
    EXPECT_EQ(zt_dns_packet_write_query_names(&p, KVO_DNS_RR__PTR, "a", nullptr), 0u);
    EXPECT_EQ(p.len, 12u);
}

TEST(DnsPacketWrite, NameEndsAtAPartBeginningWithADot)
{
    std::array<uint8_t, 64> buf{};
    zt_dns_packet_write_t p;
    zt_dns_packet_write_init(&p, buf.data(), buf.size());
    // The part ".b" ends the name without an error, and "c" after it is ignored too. A leading dot
    // in the first part is refused instead.
    ASSERT_EQ(zt_dns_packet_write_query_names(&p, KVO_DNS_RR__TXT, "a", ".b", "c", nullptr), 7u);
    const std::vector<uint8_t> want = {1, 'a', 0, 0, 16, 0, 1};
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 12, buf.begin() + 19), want);
}

TEST(DnsPackLabel, EscapesAndLimits)
{
    const std::string l63(63, 'z'), l64(64, 'z');
    // size includes the length byte: "abc" fits in 4, while "abcd" stops at 'd'. A three-digit
    // escape is decimal, so \046 is byte 46, a literal dot that does not end the label. After a
    // bad escape, next points at its backslash.
    struct Case {
        const char *text;
        size_t size;
        size_t result;
        std::string label; // bytes behind the length byte on success
        char stop;         // character *next points at
    } cases[] = {
        {"", 64, 1, "", '\0'},
        {"a\\.b.c", 64, 4, "a.b", '.'},
        {"a\\046b", 64, 4, "a.b", '\0'},
        {"a\\\\b", 64, 4, "a\\b", '\0'},
        {"\\000", 64, 2, std::string(1, '\0'), '\0'},
        {l63.c_str(), 256, 64, l63, '\0'},
        {l64.c_str(), 256, 0, "", 'z'},
        {"abcd", 4, 0, "", 'd'},
        {"abc", 4, 4, "abc", '\0'},
        {".abc", 64, 0, "", '.'},
        {"a\\4", 64, 0, "", '\\'},
        {"a\\256", 64, 0, "", '\\'},
        {"a\\q", 64, 0, "", '\\'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::array<uint8_t, 256> out{};
        // Starts as null so that the check below proves next is set on failure as well as on
        // success.
        const char *next = nullptr;
        EXPECT_EQ(zt_dns_pack_label(c.text, &next, out.data(), c.size), c.result);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(*next, c.stop);
        if (c.result > 0) {
            EXPECT_EQ(out[0], c.label.size());
            // Built from a range rather than a C string, because the \000 case holds a NUL byte
            // that would cut the text short.
            EXPECT_EQ(std::string(out.begin() + 1, out.begin() + 1 + out[0]), c.label);
        }
    }
    std::array<uint8_t, 256> out{};
    EXPECT_EQ(zt_dns_pack_label(l64.c_str(), nullptr, out.data(), out.size()), 0u);
    EXPECT_EQ(out[0], 63) << "the length byte holds the count reached";
}

// Fixture for compressed names. The writer is initialised before the name table is attached to it,
// and the table then already counts one entry.
struct Compressed : ::testing::Test {
    std::array<uint8_t, 1024> buf{};
    zt_dns_packet_write_t p{};
    zt_dns_packet_write_name_compression_t table{};
    uint8_t name[ZT_DNS_NAME_STORAGE_SIZE]{};
    zt_dns_labels_t labels{};

    void SetUp() override
    {
        ASSERT_EQ(zt_dns_packet_write_init(&p, buf.data(), buf.size()), KVO_SUCCESS);
        zt_dns_packet_write_init_name_table(&p, &table);
    }
    // Returns a reference to the fixture's single labels member, so the next call overwrites the
    // result; copy it when two names are needed together. Failures use EXPECT because gtest's
    // ASSERT macros only work in functions returning void.
    const zt_dns_labels_t &name_of(const char *text, uint8_t *storage)
    {
        size_t len = 0;
        EXPECT_EQ(
            zt_dns_name_and_labels_from_dotted_string(text, storage, ZT_DNS_NAME_STORAGE_SIZE, &len, &labels),
            KVO_SUCCESS);
        return labels;
    }
};

TEST_F(Compressed, RepeatedOwnerBecomesAPointer)
{
    const auto &l = name_of("host._davoruzi-zrc._udp.local.", name);
    p.curr_section = ZT_DNS_PACKET_SECTION__AN;
    const uint8_t a[4] = {10, 0, 0, 1};
    const size_t first = zt_dns_packet_write_compressed_record(&p, l.labels, l.n, KVO_DNS_RR__A, 120, 4, a);
    // Owner name 31 bytes, then 10 for type, class, TTL and data length, then 4 of address: 45 in
    // all.
    ASSERT_EQ(first, 1 + 4 + 1 + 13 + 1 + 4 + 1 + 5 + 1 + 10 + 4u);
    const size_t second = zt_dns_packet_write_compressed_record(&p, l.labels, l.n, KVO_DNS_RR__A, 120, 4, a);
    ASSERT_EQ(second, 2 + 10 + 4u);
    // The two top bits mark a compression pointer; the rest is an offset from the start of the
    // message. 12 is where the first owner name begins, right after the header.
    EXPECT_EQ(kvo_load_be16(buf.data() + 12 + first), 0xC000 | 12);
    zt_dns_header_t h;
    zt_dns_header_load(buf.data(), p.len, &h);
    EXPECT_EQ(h.count.an, 2);
}

TEST_F(Compressed, SuffixSharingAndSrvData)
{
    uint8_t target[ZT_DNS_NAME_STORAGE_SIZE];
    // Both label sets are copied by value and use separate storage, since the second name_of call
    // overwrites the shared member.
    zt_dns_labels_t owner = name_of("dev._davoruzi-zrc._udp.local", name);
    zt_dns_labels_t tgt = name_of("dev.local", target);
    p.curr_section = ZT_DNS_PACKET_SECTION__AN;
    p.cache_flush_curr = ZT_DNS_PACKET_CACHE_FLUSH__AUTO;
    zt_dns_write_record_t rec;
    const size_t hdr =
        zt_dns_packet_write_compressed_record_header(&p, &rec, owner.labels, owner.n, KVO_DNS_RR__SRV, 4500);
    ASSERT_GT(hdr, 0u);
    // Weight comes before priority in the arguments (5, then 1), but the wire order checked below
    // is priority, weight, port. The return value covers the whole record, header included.
    const size_t total = zt_dns_packet_write_compressed_rdata_srv(&p, &rec, tgt.labels, tgt.n, 5, 1, 4440);
    // "dev" is new, "local" is a pointer: 6 fixed bytes + 4 + 2.
    ASSERT_EQ(total, hdr + 12);
    const uint8_t *rd = buf.data() + rec.rdstart;
    // The fixed fields are read backwards from the data: length at -2, TTL at -6, class at -8. The
    // length depends on how far the target compresses, so it is known only once the data is
    // written.
    EXPECT_EQ(kvo_load_be16(rd - 2), 12);
    EXPECT_EQ(kvo_load_be16(rd), 1);     // priority
    EXPECT_EQ(kvo_load_be16(rd + 2), 5); // weight
    EXPECT_EQ(kvo_load_be16(rd + 4), 4440);
    EXPECT_EQ(kvo_load_be16(rd - 8), KVO_DNS_CLASS__IN | ZT_DNS_CLASS_CACHE_FLUSH);
    // Depth 2 means both labels of "dev.local" match, so names inside record data also become
    // targets for later pointers.
    const auto *entry = zt_dns_packet_write_longest_matching_compressed_suffix(&table, tgt.labels, tgt.n);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->depth, 2);
}

TEST_F(Compressed, RefusedRecordsRevertPacketAndTable)
{
    const auto &l = name_of("a.b.c", name);
    // A question is refused outside QD, a record inside it.
    const uint8_t data[2] = {1, 2};
    // The writer is still in the question section here, which is what refuses the record.
    EXPECT_EQ(zt_dns_packet_write_compressed_record(&p, l.labels, l.n, KVO_DNS_RR__TXT, 1, 2, data), 0u);
    p.curr_section = ZT_DNS_PACKET_SECTION__AN;
    EXPECT_EQ(zt_dns_packet_write_compressed_query(&p, l.labels, l.n, KVO_DNS_RR__A), 0u);

    // Data that does not fit: nothing stays behind, neither bytes nor table entries.
    std::vector<uint8_t> big(1100);
    EXPECT_EQ(zt_dns_packet_write_compressed_record(&p, l.labels, l.n, KVO_DNS_RR__TXT, 1, 1100, big.data()),
              0u);
    EXPECT_EQ(p.len, 12u);
    EXPECT_EQ(table.n, 1u);
    // An entry left behind would let a later name point at bytes that are no longer part of the
    // message.
    EXPECT_EQ(zt_dns_packet_write_longest_matching_compressed_suffix(&table, l.labels, l.n), nullptr);
    EXPECT_TRUE(std::all_of(buf.begin() + 12, buf.end(), [](uint8_t b) { return b == 0; }));

    // An empty label inside the array is refused.
    const uint8_t x[] = {1, 'x'}, root[] = {0};
    const uint8_t *bad[] = {x, root, x};
    EXPECT_EQ(zt_dns_packet_write_compressed_name(&p, bad, 3), 0u);
    EXPECT_EQ(p.len, 12u);
}

TEST_F(Compressed, TableLimitAndRevertToSize)
{
    p.curr_section = ZT_DNS_PACKET_SECTION__AN;
    std::vector<std::array<uint8_t, 3>> store(130);
    size_t written = 0;
    for (size_t i = 0; i < store.size(); ++i) {
        // Two letters make every label distinct (i = 27 gives "bb"), so no name can reuse an
        // earlier entry.
        store[i] = {2, static_cast<uint8_t>('a' + i / 26), static_cast<uint8_t>('a' + i % 26)};
        const uint8_t *one[] = {store[i].data()};
        if (zt_dns_packet_write_compressed_name(&p, one, 1) == 0)
            break;
        ++written;
    }
    // The table is what runs out: 127 names plus the initial entry make 128, while at 4 bytes each
    // they use only 508 of the 1012 bytes after the header.
    EXPECT_EQ(written, 127u);
    EXPECT_EQ(table.n, 128u);
    // Five entries are the initial one plus names 0 to 3, so store[3] is the last name still found
    // and store[10] is gone.
    zt_dns_packet_write_compressed_names_revert_to_size(&table, 5);
    EXPECT_EQ(table.n, 5u);
    const uint8_t *gone[] = {store[10].data()};
    EXPECT_EQ(zt_dns_packet_write_longest_matching_compressed_suffix(&table, gone, 1), nullptr);
    const uint8_t *kept[] = {store[3].data()};
    EXPECT_NE(zt_dns_packet_write_longest_matching_compressed_suffix(&table, kept, 1), nullptr);
}

} // namespace
