// Route-netlink change notices: any datagram gives a mask without reading outside it.
#include "kvo_netif_netlink.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input size, so that any read past it is caught.
    std::vector<uint8_t> datagram(data, data + size);
    kvo_netif_changes_t changes{};
    kvo_netif__parse_notification(datagram.data(), datagram.size(), &changes);
    const uint32_t mask = kvo_netif__changes_mask(&changes);
    if (changes.reenumerate && mask != 0)
        __builtin_trap();
    return 0;
}
