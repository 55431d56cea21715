// fd_set helpers with a highest-descriptor-plus-one counter.
#include "kvo_fdset.h"

namespace {

// Sets, clears and tests descriptors in an fd_set, held directly or reached through a reference,
// and keeps an exclusive upper bound beside it. in_range guards the FD_ macros, which index a
// fixed array of FD_SETSIZE bits, and null arguments make a call do nothing or report "not set".
// Clearing leaves the bound alone, so it can exceed the highest member plus one.
bool in_range(kvo_socket_t s)
{
    return s >= 0 && s < FD_SETSIZE;
}

} // namespace

extern "C" {

kvo_bool_t kvo_fdset_isset(const kvo_fdset_t *set, kvo_socket_t s)
{
    return set && in_range(s) && FD_ISSET(s, &set->fdset);
}

kvo_bool_t kvo_fdset_ref_isset(const kvo_fdset_ref_t *ref, kvo_socket_t s)
{
    return ref && ref->fdset && in_range(s) && FD_ISSET(s, ref->fdset);
}

kvo_bool_t kvo_fdset_const_ref_isset(const kvo_fdset_const_ref_t *ref, kvo_socket_t s)
{
    return ref && ref->fdset && in_range(s) && FD_ISSET(s, ref->fdset);
}

void kvo_fdset_set(kvo_fdset_t *set, kvo_socket_t s)
{
    if (!set || !in_range(s)) {
        return;
    }
    FD_SET(s, &set->fdset);
    // Adding 5 to a set whose limit is 3 makes the limit 6; adding 2 afterwards leaves it at 6.
    if (s >= set->limit) {
        set->limit = s + 1;
    }
}

void kvo_fdset_ref_set(kvo_fdset_ref_t *ref, kvo_socket_t s)
{
    if (!ref || !ref->fdset || !in_range(s)) {
        return;
    }
    FD_SET(s, ref->fdset);
    // The limit pointer is optional here; without it only the bit changes.
    if (ref->limit && s >= *ref->limit) {
        *ref->limit = s + 1;
    }
}

void kvo_fdset_clr(kvo_fdset_t *set, kvo_socket_t s)
{
    if (set && in_range(s)) {
        FD_CLR(s, &set->fdset);
    }
}

void kvo_fdset_ref_clr(kvo_fdset_ref_t *ref, kvo_socket_t s)
{
    if (ref && ref->fdset && in_range(s)) {
        FD_CLR(s, ref->fdset);
    }
}

void kvo_fdset_ref_merge(kvo_fdset_ref_t *dst, const kvo_fdset_ref_t *src)
{
    if (!dst || !src || !dst->fdset || !src->fdset || !src->limit) {
        return;
    }
    kvo_socket_t limit = *src->limit < FD_SETSIZE ? *src->limit : FD_SETSIZE;
    for (kvo_socket_t s = 0; s < limit; s++) {
        if (FD_ISSET(s, src->fdset)) {
            FD_SET(s, dst->fdset);
        }
    }
    if (dst->limit && *src->limit > *dst->limit) {
        *dst->limit = *src->limit;
    }
}

void kvo_fdset_merge(kvo_fdset_t *dst, const kvo_fdset_t *src)
{
    if (!dst || !src) {
        return;
    }
    kvo_socket_t src_limit = src->limit;
    kvo_fdset_ref_t d{&dst->limit, &dst->fdset};
    // The merge only reads through its source, so the const_cast leads to no write.
    kvo_fdset_ref_t s{&src_limit, const_cast<fd_set *>(&src->fdset)};
    kvo_fdset_ref_merge(&d, &s);
}
}
