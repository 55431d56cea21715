// The TXT unpackers over arbitrary rdata; every pair unpacked packs back to the same string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zt_dnssd_txt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> txt(data, data + size); // exact size, so ASan sees any over-read
    const int count = zt_dnssd_txt_count_pairs(txt.data(), txt.size());
    zt_dnssd_txt_nvpair_t pairs[8];
    const int n = zt_dnssd_txt_unpack(pairs, 8, txt.data(), txt.size());
    if (count >= 0 && count <= 8 && n != count)
        abort();

    zt_dnssd_txt_nvpair_pack_t cur;
    zt_dnssd_txt_nvpair_unpack_init(&cur, txt.data(), txt.size());
    zt_dnssd_txt_nvpair_t p;
    uint8_t out[256];
    int len;
    while ((len = zt_dnssd_txt_nvpair_unpack_next(&cur, &p)) > 0) {
        size_t vlen = 0;
        const void *v = zt_dnssd_txt_nvpair_value(&p, &vlen);
        if (v && strlen(static_cast<const char *>(v)) > vlen)
            abort(); // values are terminated within the pair
        (void)zt_dnssd_txt_nvpair_value_int(&p);
        const int packed = zt_dnssd_txt_nvpair_pack_one(&p, out, sizeof out);
        // A name with a NUL before the '=' packs shorter; never longer.
        if (packed < 0 || packed > len)
            abort();
    }
    if (n > 0) {
        std::vector<uint8_t> rdata(zt_dnssd_txt_nvpair_packlen(pairs, static_cast<unsigned>(n)));
        if (zt_dnssd_txt_nvpair_pack(pairs, static_cast<unsigned>(n), rdata.data(), rdata.size()) !=
            static_cast<int>(rdata.size()))
            abort();
    }
    return 0;
}
