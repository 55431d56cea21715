// The receive address query response: one IPv4 address per interface.
#include "zrcp_internal.h"
#include "zrcp_node.h"

using namespace zrcp;

namespace {

// Byte 10 keeps how many slots were reserved and byte 11 how many are filled; the 2-byte offsets
// start at byte 12.
constexpr uint32_t kPad = 10;
constexpr uint32_t kCount = 11;
constexpr uint32_t kSlots = 12;

} // namespace

extern "C" {

zgcp_size_t zrcp_addr_query_resp_init(zgcp_packet_buf_t *buf, unsigned naddr)
{
    // All slots are part of the size from the start, so address records appended later land behind
    // them: two addresses give 12 + 2 * 2 = 16 bytes.
    if (naddr > ZRCP_ADDR_QUERY_MAX_ADDRS || !zgcp_set_msg_size(buf, kSlots + 2 * naddr))
        return 0;
    uint8_t *p = bytes(buf);
    p[kPad] = static_cast<uint8_t>(naddr);
    p[kCount] = 0;
    std::memset(p + kSlots, 0, 2 * naddr);
    return static_cast<zgcp_size_t>(kSlots + 2 * naddr);
}

zgcp_raw_offset_t zrcp_addr_query_resp_inaddr_add(zgcp_packet_buf_t *buf, const kvo_inaddr_t *addr,
                                                  uint16_t intf)
{
    if (!buf || !addr || packet_size(buf) < kSlots)
        return 0;
    uint8_t *p = bytes(buf);
    const unsigned n = p[kCount];
    // The slots must still be where init put them.
    if (n >= p[kPad] || n >= ZRCP_ADDR_QUERY_MAX_ADDRS || packet_size(buf) < kSlots + 2u * p[kPad])
        return 0;
    void *rec = nullptr;
    const zgcp_raw_offset_t off =
        zgcp_offset_allocate(buf, ZRCP_SOCKADDR_SIZE_INET, ZGCP_OFFSET_ALIGN_DWORD, &rec);
    if (!off)
        return 0;
    auto *sa = static_cast<zrcp_sockaddr_t *>(rec);
    sa->_size = ZRCP_SOCKADDR_SIZE_INET;
    sa->_family = ZRCP_ADDR_INET;
    // The port field carries the caller's intf value, stored big-endian.
    kvo_store_be16(sa->_port, intf);
    std::memcpy(sa->_addr, &addr->addr, 4);
    // Slot and count change only once the record exists, so a failed allocation leaves the list as
    // it was.
    zgcp_raw_offset_store(p + kSlots + 2 * n, off);
    p[kCount] = static_cast<uint8_t>(n + 1);
    return off;
}

unsigned zrcp_addr_query_resp_count(const zgcp_packet_t *packet)
{
    const uint32_t size = packet_size(packet);
    if (size < kSlots)
        return 0;
    // A received count may claim more slots than the packet holds. With 16 bytes there is room for
    // two, so a count of 5 yields 2.
    const unsigned held = (size - kSlots) / 2;
    const unsigned count = bytes(packet)[kCount];
    return count < held ? count : held;
}

const zrcp_sockaddr_t *zrcp_addr_query_resp_addr(const zgcp_packet_t *packet, unsigned i)
{
    const unsigned count = zrcp_addr_query_resp_count(packet);
    if (i >= count)
        return nullptr;
    const zgcp_raw_offset_t off = zgcp_raw_offset_load(bytes(packet) + kSlots + 2 * i);
    // Records must start behind the counted slots, at byte 16 or later for two of them, so an
    // offset cannot point back into the list.
    const zrcp_sockaddr_t *sa = zrcp_sockaddr_resolve(packet, off, kSlots + 2 * count);
    // An address the interface list can use: IPv4 or IPv6, not an unspecified record.
    return sa && sa->_family != ZRCP_ADDR_UNKNOWN ? sa : nullptr;
}

} // extern "C"
