// The DNS label packer, question writer and dotted-name conversions on arbitrary texts; every
// question written must be a well-formed message that the parser reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "nssupport_message.h"
#include "zt_dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Parts separated by NUL bytes; the first byte chooses the buffer size.
    if (size == 0)
        return 0;
    const size_t bufsize = 12 + data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    std::vector<const char *> ptrs;
    for (const auto &p : parts)
        ptrs.push_back(p.c_str());

    std::vector<uint8_t> buf(bufsize);
    zt_dns_packet_write_t w;
    zt_dns_packet_write_init(&w, buf.data(), buf.size());
    const size_t n = zt_dns_packet_write_query_namelist_n(&w, KVO_DNS_RR__PTR, ptrs.data(), ptrs.size());
    if ((n == 0) != (w.len == 12) || w.len > bufsize)
        abort();
    if (n > 0) {
        zt_nssupport_message_t m{};
        const uint8_t *p = message_parse_head(&m, buf.data(), w.len);
        p = message_parse_next(&m, p, 0);
        if (!p || !m.qd || p != buf.data() + w.len)
            abort();
    }

    uint8_t name[ZT_DNS_NAME_STORAGE_SIZE];
    size_t len = 0;
    zt_dns_labels_t labels;
    if (zt_dns_name_and_labels_from_dotted_string(ptrs[0], name, sizeof name, &len, &labels) == KVO_SUCCESS) {
        if (zt_dns_name_length(name) != len)
            abort();
        char back[ZT_DNS_NAME_STORAGE_SIZE + 1];
        zt_dns_labels_to_string(&labels, back, sizeof back);
    }

    uint8_t mbuf[ZT_NSSUPPORT_BUF_SIZE];
    zt_nssupport_message_t m{};
    message_init_output(&m, mbuf, sizeof mbuf);
    message_qd(&m, ptrs[0], 1, 1);
    if (parts.size() > 1 && message_an(&m, ptrs[1], 33, 1, 1) == KVO_SUCCESS &&
        message_rdata_srv(&m, 1, 2, 3, ptrs[0]) != KVO_SUCCESS)
        return 0; // a record header without its data is no message
    const uint8_t *pkt = message_packet(&m);
    zt_nssupport_message_t r{};
    const uint8_t *p = message_parse_head(&r, pkt, message_packet_len(&m));
    while (p && (p = message_parse_next(&r, p, 0))) {
    }
    if (r.qd2parse || r.an2parse) // what the writer wrote, the parser reads
        abort();
    return 0;
}
