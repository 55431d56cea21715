// The router advert reader over arbitrary TXT rdata.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarvo_advert_txt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> txt(data, data + size); // exact size, so ASan sees any over-read
    static const uint8_t none = 0;
    const uint8_t *p = size ? txt.data() : &none; // the reader refuses a null pointer
    tarvo_advert_txt_zrcp_t rec;
    if (tarvo_advert_txt_zrcp_read(&rec, p, size) != KVO_SUCCESS)
        abort();
    if (rec.valid_fields & ~0x7Fu)
        abort();
    if (strnlen(rec.router_info, sizeof rec.router_info) == sizeof rec.router_info ||
        strnlen(rec.router_debug, sizeof rec.router_debug) == sizeof rec.router_debug)
        abort();
    return 0;
}
