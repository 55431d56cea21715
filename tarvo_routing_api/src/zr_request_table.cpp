// The session's request table: one table of slots taken round robin, allocated zero-filled so that
// a large table costs resident memory only for the slots requests have used (each slot holds a
// whole packet buffer: 2,048 slots are about 3 MB).
#include <cstdint>
#include <cstdlib>

#include "zr_private.h"

kvo_error_t zr_request_table_reset(zr_devices_t *d, uint32_t n)
{
    // calloc leaves fresh pages of a large block untouched, where new[]() would write every byte.
    auto *requests = static_cast<zr_request_t *>(std::calloc(n, sizeof(zr_request_t)));
    auto *keys = static_cast<uint32_t *>(std::calloc(n, sizeof(uint32_t)));
    if (!requests || !keys) {
        std::free(requests);
        std::free(keys);
        return KVO_ERR_NOMEMORY;
    }
    zr_request_table_free(d);
    d->requests = requests;
    d->request_keys = keys;
    d->request_limit = n;
    return KVO_SUCCESS;
}

void zr_request_table_free(zr_devices_t *d)
{
    std::free(d->requests);
    std::free(d->request_keys);
    d->requests = nullptr;
    d->request_keys = nullptr;
    d->request_limit = d->request_count = d->request_next = 0;
}

kvo_error_t zr_request_table_take(zr_devices_t *d, zr_request_t **out)
{
    if (d->request_count >= d->request_limit)
        return KVO_ERR_NOBUFS;
    // The count check leaves a free slot, so the probe ends before it comes round again.
    uint32_t i = d->request_next % d->request_limit;
    while (d->requests[i].active)
        i = (i + 1) % d->request_limit;
    d->request_next = (i + 1) % d->request_limit;
    zr_request_t *r = &d->requests[i];
    r->active = true;
    d->request_keys[i] = 0;
    d->request_count++;
    *out = r;
    return KVO_SUCCESS;
}

void zr_request_table_release(zr_devices_t *d, zr_request_t *r)
{
    r->active = false;
    d->request_keys[r - d->requests] = 0;
    d->request_count--;
}

bool zr_request_table_holds(const zr_devices_t *d, const zr_request_t *id)
{
    // Compared as addresses: an id from outside the table is no pointer into it.
    const auto p = reinterpret_cast<uintptr_t>(id);
    const auto base = reinterpret_cast<uintptr_t>(d->requests);
    if (!id || !d->requests || p < base)
        return false;
    const uintptr_t offset = p - base;
    return offset / sizeof(zr_request_t) < d->request_limit && offset % sizeof(zr_request_t) == 0;
}

void zr_request_table_set_key(zr_devices_t *d, zr_request_t *r, uint32_t key)
{
    d->request_keys[r - d->requests] = key;
}

zr_request_t *zr_request_table_find_key(const zr_devices_t *d, uint32_t key)
{
    for (uint32_t i = 0; i < d->request_limit; ++i) {
        if (d->request_keys[i] == key)
            return &d->requests[i];
    }
    return nullptr;
}
