// The DNS label packer, every message writer and dotted-name conversions on arbitrary texts;
// every message written must be a well-formed message that the parser reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "nssupport_message.h"
#include "zt_dns_rr.h"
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

    // Every writer, in the area of the chosen size: each text part becomes a question or a record
    // whose data writer is chosen by the part's first byte. A failed writer must leave the
    // message as it was; what was written, the parser reads back whole.
    std::vector<uint8_t> mbuf(bufsize);
    zt_nssupport_message_t m{};
    message_init_output(&m, mbuf.data(), mbuf.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        const char *name = ptrs[i];
        const char *other = ptrs[(i + 1) % ptrs.size()];
        const uint8_t kind = parts[i].empty() ? 0 : static_cast<uint8_t>(parts[i][0]);
        const size_t before = message_packet_len(&m);
        if (kind % 8 == 0 && m.ancount == 0 && m.nscount == 0 && m.arcount == 0) {
            if (message_qd(&m, name, 1, 1) != KVO_SUCCESS && message_packet_len(&m) != before)
                abort();
            continue;
        }
        kvo_error_t (*const section[])(zt_nssupport_message_t *, const char *, uint16_t, uint16_t,
                                       uint32_t) = {message_an, message_ns, message_ar};
        // The record type that matches its data, so that the parser decodes what was written.
        const uint16_t types[] = {KVO_DNS_RR__A,   KVO_DNS_RR__A,   KVO_DNS_RR__PTR,
                                  KVO_DNS_RR__SRV, KVO_DNS_RR__TXT, KVO_DNS_RR__TXT};
        if (section[kind % 3](&m, name, types[(kind / 8) % 6], 1, kind) != KVO_SUCCESS) {
            if (message_packet_len(&m) != before)
                abort();
            continue;
        }
        const size_t header_end = message_packet_len(&m);
        kvo_error_t err;
        switch ((kind / 8) % 6) {
        case 0:
            err = message_rdata_long(&m, kind);
            break;
        case 1:
            err = message_rdata_ip(&m, 0x0100007Fu);
            break;
        case 2:
            err = message_rdata_name(&m, other);
            break;
        case 3:
            err = message_rdata_srv(&m, 1, 2, 3, other);
            break;
        case 4:
            err = message_rdata_raw(&m, parts[i].data(), parts[i].size());
            break;
        default:
            err = message_rdata_raw(&m, nullptr, 0);
            break;
        }
        if (err != KVO_SUCCESS) {
            if (message_packet_len(&m) != header_end)
                abort();
            return 0; // a record header without its data is no message
        }
    }
    const uint8_t *pkt = message_packet(&m);
    zt_nssupport_message_t r{};
    const uint8_t *p = message_parse_head(&r, pkt, message_packet_len(&m));
    const uint8_t *last = p;
    while (p && (p = message_parse_next(&r, p, 0)))
        last = p;
    // What the writer wrote, the parser reads, to the last byte.
    if (r.qd2parse || r.an2parse || r.ns2parse || r.ar2parse || last != pkt + message_packet_len(&m))
        abort();
    return 0;
}
