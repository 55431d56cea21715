// Every kind of packet the writer produces, decoded by dnspython.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dnspython.h"
#include "kvo_byteorder.h"
#include "zt_dns.h"

namespace {

// Builds packets with the plain and the compressed writers and compares the text dnspython decodes
// from them with the expected lines. SetUp runs before each test and checks for dnspython: without
// it a test is skipped, but fails where the environment variable CI is "true", so that a broken
// setup there cannot pass unnoticed. The packet helper hands over the bytes up to p.len, leaving
// out the unused end of the buffer.
class WriterDnspython : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = dnstest::dnspython_missing();
        if (missing.empty())
            return;
        const char *ci = std::getenv("CI");
        if (ci && std::strcmp(ci, "true") == 0)
            FAIL() << missing;
        GTEST_SKIP() << missing;
    }
    static std::vector<unsigned char> packet(const zt_dns_packet_write_t &p)
    {
        return {p.packet, p.packet + p.len};
    }
};

TEST_F(WriterDnspython, RediscoveryQuestions)
{
    std::array<uint8_t, 256> buf{};
    zt_dns_packet_write_t p;
    zt_dns_packet_write_init(&p, buf.data(), buf.size());
    // 14 + 5 + 6 bytes of labels, the end byte, and 4 bytes of type and class make 30.
    ASSERT_EQ(zt_dns_packet_write_query_names(&p, KVO_DNS_RR__PTR, "_davoruzi-zrc._udp", "local", nullptr),
              30u);
    // A single dotted part must give the same kind of name as separate parts do.
    const char *one[] = {"_davoruzi-cmc._udp.local"};
    ASSERT_GT(zt_dns_packet_write_query_namelist_n(&p, KVO_DNS_RR__PTR, one, 1), 0u);
    // After C++ unescaping, the first part holds "\." for a dot inside the label and "\040" for
    // byte 40, the opening parenthesis, followed by a plain 1. dnspython prints the space as \032
    // and escapes the parenthesis, hence the different spelling in the expected text.
    ASSERT_GT(zt_dns_packet_write_query_names(&p, KVO_DNS_RR__SRV, "Studio\\.A \\0401", "_davoruzi-zrc._udp",
                                              "local", nullptr),
              0u);
    EXPECT_EQ(dnstest::dnspython_decode(packet(p)),
              "H 0 0 3 0 0 0\n"
              "QD _davoruzi-zrc._udp.local. IN PTR\n"
              "QD _davoruzi-cmc._udp.local. IN PTR\n"
              "QD Studio\\.A\\032\\(1._davoruzi-zrc._udp.local. IN SRV\n");
}

TEST_F(WriterDnspython, CompressedRecords)
{
    std::array<uint8_t, 512> buf{};
    zt_dns_packet_write_t p;
    zt_dns_packet_write_name_compression_t table;
    zt_dns_packet_write_init(&p, buf.data(), buf.size());
    // Has to follow the init call, which sets name_table to null.
    zt_dns_packet_write_init_name_table(&p, &table);

    uint8_t svc_name[256], inst_name[256], host_name[256];
    zt_dns_labels_t svc, inst, host;
    size_t len;
    ASSERT_EQ(
        zt_dns_name_and_labels_from_dotted_string("_davoruzi-zrc._udp.local", svc_name, 256, &len, &svc), 0u);
    ASSERT_EQ(zt_dns_name_and_labels_from_dotted_string("dev1._davoruzi-zrc._udp.local", inst_name, 256, &len,
                                                        &inst),
              0u);
    ASSERT_EQ(zt_dns_name_and_labels_from_dotted_string("dev1.local.", host_name, 256, &len, &host), 0u);

    // Puts the service name at offset 12, right behind the header, and fills the table that the
    // later names draw on.
    ASSERT_GT(zt_dns_packet_write_compressed_query(&p, svc.labels, svc.n, KVO_DNS_RR__PTR), 0u);
    // The section is switched by setting the field, and the count that goes up follows from it.
    // Sections must be written in wire order, since records are appended.
    p.curr_section = ZT_DNS_PACKET_SECTION__AN;
    zt_dns_write_record_t rec;
    ASSERT_GT(
        zt_dns_packet_write_compressed_record_header(&p, &rec, svc.labels, svc.n, KVO_DNS_RR__PTR, 4500), 0u);
    // The instance name adds the label dev1 and points to the service name for the rest, so this
    // data is 5 + 2 = 7 bytes.
    ASSERT_GT(zt_dns_packet_write_compressed_rdata_name(&p, &rec, inst.labels, inst.n), 0u);
    EXPECT_EQ(kvo_load_be16(buf.data() + rec.start), 0xC000 | 12)
        << "repeated owner name is a 2-byte pointer";

    p.curr_section = ZT_DNS_PACKET_SECTION__AR;
    ASSERT_GT(
        zt_dns_packet_write_compressed_record_header(&p, &rec, inst.labels, inst.n, KVO_DNS_RR__SRV, 120),
        0u);
    // Weight 20 comes before priority 10 in the call, while the decoded text shows 10 20. The
    // target shares just local with the earlier names.
    ASSERT_GT(zt_dns_packet_write_compressed_rdata_srv(&p, &rec, host.labels, host.n, 20, 10, 4440), 0u);
    // Set after the SRV record, which therefore keeps the plain class IN. Of the records that
    // follow, AUTO marks TXT but not A.
    p.cache_flush_curr = ZT_DNS_PACKET_CACHE_FLUSH__AUTO;
    const uint8_t txt[] = {7, 'r', 'a', 't', 'e', '=', '4', '8'};
    ASSERT_GT(
        zt_dns_packet_write_compressed_record(&p, inst.labels, inst.n, KVO_DNS_RR__TXT, 120, sizeof txt, txt),
        0u);
    const uint8_t a[] = {192, 168, 1, 20};
    ASSERT_GT(zt_dns_packet_write_compressed_record(&p, host.labels, host.n, KVO_DNS_RR__A, 120, 4, a), 0u);
    // The same address record again: dnspython merges equal records into one set, so the expected
    // header line has 3 additional sets and the address appears once, although four records were
    // written.
    ASSERT_GT(zt_dns_packet_write_compressed_record(&p, host.labels, host.n, KVO_DNS_RR__A, 120, 4, a), 0u);

    // dnspython shows the cache-flush bit of the TXT record (AUTO) as part of the class number.
    EXPECT_EQ(dnstest::dnspython_decode(packet(p)),
              "H 0 0 1 1 0 3\n"
              "QD _davoruzi-zrc._udp.local. IN PTR\n"
              "AN _davoruzi-zrc._udp.local. 4500 IN PTR dev1._davoruzi-zrc._udp.local.\n"
              "AR dev1._davoruzi-zrc._udp.local. 120 IN SRV 10 20 4440 dev1.local.\n"
              "AR dev1._davoruzi-zrc._udp.local. 120 CLASS32769 TXT \"rate=48\"\n"
              "AR dev1.local. 120 IN A 192.168.1.20\n");
}

} // namespace
