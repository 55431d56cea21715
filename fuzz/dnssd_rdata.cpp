// Record data as the DNS-SD library hands it over: wire labels to text, SRV fields and the
// interface-keyed record list, fed with arbitrary bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "dnssd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char name[256];
    for (int len : {1, 16, static_cast<int>(sizeof name)}) {
        const int n = zt_dns_rdata_to_name(data, static_cast<int>(size), name, len);
        if (n >= len || std::memchr(name, '\0', static_cast<size_t>(len)) == nullptr)
            __builtin_trap();
    }

    // The same bytes as an SRV record, then as text appended to a label buffer.
    if (zt_dnssd_rdata_t *r = zt_dnssd_rdata_new(data, size, 2)) {
        zt_dnssd_srv_port(r);
        zt_dnssd_srv_host(r, name, sizeof name);
        zt_dnssd_rdata_free(r);
    }
    std::string text(reinterpret_cast<const char *>(data), size);
    unsigned char labels[64] = {3, 'a', 'b', 'c', 0};
    const int n = zt_dnsutil_rdata_add_labels(labels, sizeof labels, text.c_str(), 0);
    if (n >= static_cast<int>(sizeof labels))
        __builtin_trap();

    // Records keyed by the first bytes as interface indexes.
    zt_dnssd_rdata_list_t rl;
    zt_dnssd_rdata_list_init(&rl);
    for (size_t i = 0; i + 5 <= size && i < 64; i += 5) {
        uint32_t intf;
        std::memcpy(&intf, data + i + 1, 4);
        if (data[i] & 1) {
            const int at = zt_dnssd_rdata_list_find_match(&rl, data, data[i] % 4 + 1u, 0);
            if (at >= 0)
                zt_dnssd_rdata_list_remove_intf(&rl, static_cast<unsigned>(at), intf);
        } else if (zt_dnssd_rdata_list_find_match(&rl, data, data[i] % 4 + 1u, 0) < 0) {
            zt_dnssd_rdata_list_add(&rl, data, data[i] % 4 + 1u, intf);
        } else {
            zt_dnssd_rdata_list_add_intf(&rl, 0, intf);
        }
    }
    zt_dnssd_rdata_list_clear(&rl);
    return 0;
}
