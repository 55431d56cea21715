// Route-netlink change notices: any datagram adds to a mask without reading outside it, and never
// takes away a bit that earlier datagrams set.
#include "kvo_netif_netlink.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input size, so that any read past it is caught.
    std::vector<uint8_t> datagram(data, data + size);
    constexpr uint32_t kEarlier = 0x80000001u;
    uint32_t mask = kEarlier;
    kvo_netif__parse_notification(datagram.data(), datagram.size(), &mask);
    if ((mask & kEarlier) != kEarlier)
        __builtin_trap();
    return 0;
}
