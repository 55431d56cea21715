// Interface sets of DNS-SD records: a bit per low interface, a sorted array for the rest.
#include "dnssd_ifset.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps a set of interface indexes in two places: a bitmap for indexes that own a bit and a sorted
// heap array for the others. Each operation first asks own_bit which half is concerned. Bit 31 is
// only a summary of the array, recomputed after each change to it, so callers who read the map
// alone still learn of high interfaces.
constexpr uint32_t kLocalOnly = 0xffffffffu; // kDNSServiceInterfaceIndexLocalOnly
constexpr zt_ifmap_t kSharedBit = 0x80000000u;

bool own_bit(uint32_t intf)
{
    return intf == kLocalOnly || (intf >= 1 && intf <= 30);
}

// Position of intf in the sorted extra array, or where it would go.
uint32_t lower_bound(const dnssd_ifset *s, uint32_t intf)
{
    uint32_t i = 0;
    while (i < s->n_extra && s->extra[i] < intf)
        ++i;
    return i;
}

void refresh_shared_bit(dnssd_ifset *s)
{
    // The array is ascending, so its last entry decides: {0} leaves the bit clear, {0, 40} sets
    // it.
    bool any = s->n_extra > 0 && s->extra[s->n_extra - 1] >= 31;
    s->map = any ? (s->map | kSharedBit) : (s->map & ~kSharedBit);
}

} // namespace

zt_ifmap_t zt_ifindex_to_ifmask(uint32_t intf)
{
    // Tested first, because as a number this index would also pass the test for 31 and above.
    if (intf == kLocalOnly)
        return 1u;
    if (intf == 0)
        return 0;
    if (intf >= 31)
        return kSharedBit;
    return 1u << intf;
}

bool dnssd_ifset_add(dnssd_ifset *s, uint32_t intf, bool *added)
{
    *added = false;
    if (own_bit(intf)) {
        const zt_ifmap_t bit = zt_ifindex_to_ifmask(intf);
        *added = !(s->map & bit);
        s->map |= bit;
        return true;
    }
    const uint32_t pos = lower_bound(s, intf);
    if (pos < s->n_extra && s->extra[pos] == intf)
        return true;
    // On failure the old array stays valid and the set is unchanged.
    auto *grown = static_cast<uint32_t *>(std::realloc(s->extra, (s->n_extra + 1) * sizeof(uint32_t)));
    if (!grown)
        return false;
    s->extra = grown;
    // Adding 45 to {0, 40, 52} gives position 2: 52 moves up one place and the result is {0, 40,
    // 45, 52}.
    std::memmove(&s->extra[pos + 1], &s->extra[pos], (s->n_extra - pos) * sizeof(uint32_t));
    s->extra[pos] = intf;
    ++s->n_extra;
    refresh_shared_bit(s);
    *added = true;
    return true;
}

bool dnssd_ifset_remove(dnssd_ifset *s, uint32_t intf)
{
    if (own_bit(intf)) {
        const zt_ifmap_t bit = zt_ifindex_to_ifmask(intf);
        const bool was = (s->map & bit) != 0;
        s->map &= ~bit;
        return was;
    }
    const uint32_t pos = lower_bound(s, intf);
    if (pos >= s->n_extra || s->extra[pos] != intf)
        return false;
    std::memmove(&s->extra[pos], &s->extra[pos + 1], (s->n_extra - pos - 1) * sizeof(uint32_t));
    --s->n_extra;
    refresh_shared_bit(s);
    return true;
}

bool dnssd_ifset_has(const dnssd_ifset *s, uint32_t intf)
{
    if (own_bit(intf))
        return (s->map & zt_ifindex_to_ifmask(intf)) != 0;
    const uint32_t pos = lower_bound(s, intf);
    return pos < s->n_extra && s->extra[pos] == intf;
}

unsigned dnssd_ifset_count(const dnssd_ifset *s)
{
    // The shared bit is masked out because its members are already counted in n_extra.
    return static_cast<unsigned>(std::popcount(s->map & ~kSharedBit)) + s->n_extra;
}

// With bits 0 and 2 set and extra {0, 40}, positions 0 to 3 give 0, 2, 40 and local-only, and
// position 4 gives false.
bool dnssd_ifset_nth(const dnssd_ifset *s, unsigned i, uint32_t *intf)
{
    // Ascending: 0 (extra), 1..30 (bits), 31 and above (extra), local-only (bit 0).
    uint32_t e = 0;
    if (e < s->n_extra && s->extra[e] == 0) {
        if (i == 0) {
            *intf = 0;
            return true;
        }
        --i;
        ++e;
    }
    for (uint32_t b = 1; b <= 30; ++b) {
        if (s->map & (1u << b)) {
            if (i == 0) {
                *intf = b;
                return true;
            }
            --i;
        }
    }
    if (i < s->n_extra - e) {
        *intf = s->extra[e + i];
        return true;
    }
    i -= s->n_extra - e;
    if ((s->map & 1u) && i == 0) {
        *intf = kLocalOnly;
        return true;
    }
    return false;
}

// Leaves an empty set that can be filled or cleared again.
void dnssd_ifset_clear(dnssd_ifset *s)
{
    std::free(s->extra);
    s->extra = nullptr;
    s->n_extra = 0;
    s->map = 0;
}
