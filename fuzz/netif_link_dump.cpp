// Route-netlink link dump answers: any datagram is read without leaving it, and never yields more
// link records than the lookup keeps.
#include "kvo_netif_netlink.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    // The first four bytes are the sequence number expected; the rest is the datagram, copied to
    // exactly its size so that any read past it is caught.
    uint32_t seq;
    std::memcpy(&seq, data, sizeof seq);
    std::vector<uint8_t> datagram(data + 4, data + size);
    uint32_t links = 0;
    kvo_bool_t done = false;
    kvo_netif__parse_link_dump(datagram.data(), datagram.size(), seq, &links, &done);
    if (links > 256)
        __builtin_trap();
    return 0;
}
