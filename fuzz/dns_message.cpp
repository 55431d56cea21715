// The DNS message parser on arbitrary bytes: every record walked, with and without the filter,
// and every text it hands out read to its end.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nssupport_message.h"

namespace {

size_t touch(const char *s)
{
    return s ? strlen(s) : 0;
}

void parse(const uint8_t *data, size_t size, int filter)
{
    zt_nssupport_message_t m{};
    const uint8_t *p = message_parse_head(&m, data, size);
    volatile size_t sink = 0;
    while (p && (p = message_parse_next(&m, p, filter))) {
        if (m.qd)
            sink = sink + touch(m.qd->name);
        const zt_nslookup_resource_t *r = m.an ? m.an : m.ns ? m.ns : m.ar;
        if (!r)
            continue;
        sink = sink + touch(r->name);
        if (r->rdata)
            for (size_t i = 0; i < r->rdlen; ++i)
                sink = sink + r->rdata[i];
        if (r->rrtype == 12 || r->rrtype == 2 || r->rrtype == 5)
            sink = sink + touch(r->known.ptr.name);
        if (r->rrtype == 33)
            sink = sink + touch(r->known.srv.name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    parse(data, size, 0);
    parse(data, size, 1);
    return 0;
}
