// Interface lookups and comparisons on top of the platform's enumeration.
#include "kvo_interface.h"

#include <cstring>
#include <memory>
#include <span>

namespace {

// Answers questions about network interfaces by listing them all and scanning the result in
// memory. The single lookups hand a predicate to find, which copies out the first match, while the
// batch lookup lists once and resolves a whole array of identifiers against that one snapshot.
// ListFree ties each list to a unique_ptr, so every return path releases it and no pointer into it
// may outlive the call. The comparison functions at the end work on records the caller already
// holds and list nothing.
struct ListFree {
    void operator()(kvo_interface_t *p) const { kvo_interface_list_free(p); }
};

// Enumerates once and returns a copy of the first record that match() accepts.
template <typename Match>
kvo_error_t find(kvo_interface_t *iface, Match match)
{
    kvo_interface_t *raw = nullptr;
    uint32_t count = 0;
    kvo_error_t err = kvo_interface_list(&raw, &count);
    // Take ownership before looking at err, so that a list handed back together with an error is
    // released too.
    std::unique_ptr<kvo_interface_t, ListFree> list(raw);
    if (err != KVO_SUCCESS)
        return err;
    for (const kvo_interface_t &i : std::span(list.get(), count)) {
        if (match(i)) {
            // A null iface turns the lookup into a plain existence test; callers that need the
            // record reject null themselves.
            if (iface)
                *iface = i;
            return KVO_SUCCESS;
        }
    }
    return KVO_ERR_NOTFOUND;
}

bool same_name(const kvo_interface_t &i, const char *name)
{
    return std::strncmp(i.name, name, KVO_INTERFACE_NAME_LEN) == 0;
}

} // namespace

extern "C" kvo_error_t kvo_interface_get(kvo_interface_t *iface, const kvo_interface_identifier_t *id)
{
    if (!iface || !id || id->flags == 0)
        return KVO_ERR_INVALIDPARAMETER;
    // Work on a copy, because the caller's identifier is const and its name may fill the whole
    // array without a terminator.
    kvo_interface_identifier_t want = *id;
    want.name[KVO_INTERFACE_NAME_LEN - 1] = '\0';
    return find(iface, [&](const kvo_interface_t &i) {
        // Each flag adds a condition: with both NAME and INDEX set, a record must match on both.
        if ((want.flags & KVO_INTERFACE_IDENTIFIER_FLAG_NAME) && !same_name(i, want.name))
            return false;
        if ((want.flags & KVO_INTERFACE_IDENTIFIER_FLAG_INDEX) && i.index != want.index)
            return false;
        return true;
    });
}

extern "C" kvo_error_t kvo_interface_get_by_name(kvo_interface_t *iface, const char *name)
{
    if (!name)
        return KVO_ERR_INVALIDPARAMETER;
    return find(iface, [&](const kvo_interface_t &i) { return same_name(i, name); });
}

extern "C" kvo_error_t kvo_interface_get_by_index(kvo_interface_t *iface, uint32_t index)
{
    return find(iface, [&](const kvo_interface_t &i) { return i.index == index; });
}

extern "C" kvo_error_t kvo_interface_get_by_idref(kvo_interface_t *iface, const kvo_interface_idref_t *idref)
{
    if (!iface || !idref)
        return KVO_ERR_INVALIDPARAMETER;
    const bool by_name = idref->ifname != nullptr;
    const bool by_index = idref->ifindex != 0;
    // Exactly one key must be given. Equal flags mean neither or both: a name with index 0 is
    // accepted, a name with index 2 is rejected.
    if (by_name == by_index)
        return KVO_ERR_INVALIDPARAMETER;
    return by_index ? kvo_interface_get_by_index(iface, idref->ifindex)
                    : kvo_interface_get_by_name(iface, idref->ifname);
}

extern "C" kvo_error_t kvo_interface_get_by_etheraddr(kvo_interface_t *iface, const kvo_etheraddr_t *mac)
{
    if (!mac)
        return KVO_ERR_INVALIDPARAMETER;
    return find(iface, [&](const kvo_interface_t &i) {
        return std::memcmp(i.ether_address.addr, mac->addr, KVO_ETHER_LEN) == 0;
    });
}

extern "C" kvo_error_t kvo_interface_get_loopback(kvo_interface_t *iface)
{
    if (!iface)
        return KVO_ERR_INVALIDPARAMETER;
    return find(iface, [](const kvo_interface_t &i) { return i.is_loopback != 0; });
}

extern "C" kvo_error_t kvo_interface_get_identifiers(kvo_env_t *env, kvo_interface_identifier_t *ids,
                                                     uint32_t n)
{
    if (!ids || n == 0)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_interface_t *raw = nullptr;
    uint32_t count = 0;
    kvo_error_t err = kvo_interface_list_with_env(env, &raw, &count);
    std::unique_ptr<kvo_interface_t, ListFree> list(raw);
    if (err != KVO_SUCCESS)
        return err;
    // An empty enumeration fails the whole call and leaves the identifiers untouched, unlike a
    // single miss below.
    if (count == 0)
        return KVO_ERR_NOTFOUND;
    const std::span all(list.get(), count);
    for (kvo_interface_identifier_t &id : std::span(ids, n)) {
        const kvo_interface_t *hit = nullptr;
        for (const kvo_interface_t &i : all) {
            // The index wins when both flags are set, and the name is then ignored and later
            // overwritten. kvo_interface_get differs: it requires both to match.
            if (id.flags & KVO_INTERFACE_IDENTIFIER_FLAG_INDEX) {
                if (i.index == id.index)
                    hit = &i;
            } else if (id.flags & KVO_INTERFACE_IDENTIFIER_FLAG_NAME) {
                id.name[KVO_INTERFACE_NAME_LEN - 1] = '\0';
                if (same_name(i, id.name))
                    hit = &i;
            }
            if (hit)
                break;
        }
        // A miss does not fail the call. It is reported by zero flags in that entry, so callers
        // must check every entry even on KVO_SUCCESS.
        if (!hit) {
            id.flags = 0;
            continue;
        }
        // Complete the entry from the record found, so an identifier that came in with only an
        // index leaves with its name as well, and both flags set.
        std::memcpy(id.name, hit->name, KVO_INTERFACE_NAME_LEN);
        id.name[KVO_INTERFACE_NAME_LEN - 1] = '\0';
        id.index = hit->index;
        id.flags = KVO_INTERFACE_IDENTIFIER_FLAG_NAME | KVO_INTERFACE_IDENTIFIER_FLAG_INDEX;
    }
    return KVO_SUCCESS;
}

extern "C" kvo_bool_t kvo_etheraddr_is_zero(const kvo_etheraddr_t *mac)
{
    // Null counts as "not zero", so a 0 result does not prove that there is an address.
    if (!mac)
        return 0;
    for (uint8_t b : mac->addr) {
        if (b != 0)
            return 0;
    }
    return 1;
}

namespace {
// Unset addresses compare equal to each other (kvo_sockaddr_equal is false for UNSPEC).
bool same_addr(const kvo_sockaddr_t &a, const kvo_sockaddr_t &b)
{
    const bool a_unset = a._.sa.sa_family == KVO_AF_UNSPEC;
    const bool b_unset = b._.sa.sa_family == KVO_AF_UNSPEC;
    // With one side unset the answer is false; only two unset addresses match here.
    if (a_unset || b_unset)
        return a_unset && b_unset;
    return kvo_sockaddr_equal(&a, &b) != 0;
}
} // namespace

extern "C" kvo_bool_t kvo_interface_equals(const kvo_interface_t *a, const kvo_interface_t *b)
{
    // Two null pointers do not compare equal either.
    if (!a || !b)
        return 0;
    return std::strncmp(a->name, b->name, KVO_INTERFACE_NAME_LEN) == 0 && a->index == b->index &&
           a->flags == b->flags && a->type == b->type &&
           std::memcmp(a->ether_address.addr, b->ether_address.addr, KVO_ETHER_LEN) == 0 &&
           a->is_ip_address_static == b->is_ip_address_static && same_addr(a->ip_address, b->ip_address) &&
           same_addr(a->mask, b->mask) && a->speed == b->speed && a->is_link_up == b->is_link_up &&
           a->is_loopback == b->is_loopback && a->can_multicast == b->can_multicast;
}
