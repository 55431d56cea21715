// The pool of reference-counted flow handles the application holds tx and rx flows through.
#include <new>

#include "zr_private.h"

extern "C" {

// Returns nullptr for a size of 0 or when either allocation fails, freeing the pool if only its
// slot array could not be had. The caller owns the result and ends it with zr_handles_delete.
zr_handles_t *zr_handles_new(uint32_t n)
{
    if (n == 0)
        return nullptr;
    auto *pool = new (std::nothrow) zr_handles_t();
    if (!pool)
        return nullptr;
    pool->handles = new (std::nothrow) zr_handle_t[n]();
    if (!pool->handles) {
        delete pool;
        return nullptr;
    }
    pool->max = n;
    return pool;
}

void zr_handles_delete(zr_handles_t *pool)
{
    if (!pool)
        return;
    // Flow records may outlive the pool only if the caller leaked handles: unlink them so that
    // none points into freed memory.
    for (uint32_t i = 0; i < pool->max; ++i) {
        if (pool->handles[i].data)
            pool->handles[i].data->handle = nullptr;
    }
    delete[] pool->handles;
    delete pool;
}

kvo_error_t zr_handles_set_num_handles(zr_handles_t *pool, uint32_t n)
{
    if (!pool)
        return KVO_ERR_INVALIDPARAMETER;
    for (uint32_t i = 0; i < pool->max; ++i) {
        // Handles given out are pointers into this array, so it can be replaced only while none is
        // referenced.
        if (pool->handles[i].numrefs)
            return KVO_ERR_INVALIDSTATE;
    }
    // The pool can grow or keep its size but not shrink: with 16 slots, asking for 8 is refused.
    if (n < pool->max)
        return KVO_ERR_INVALIDPARAMETER;
    // Allocated before the old array is freed, so running out of memory leaves the pool as it was.
    auto *handles = new (std::nothrow) zr_handle_t[n]();
    if (!handles)
        return KVO_ERR_NOMEMORY;
    delete[] pool->handles;
    pool->handles = handles;
    pool->max = n;
    pool->curr = 0;
    return KVO_SUCCESS;
}

uint32_t zr_handles_get_num_handles(const zr_handles_t *pool)
{
    return pool ? pool->max : 0;
}

zr_handle_t *zr_handles_get_handle(zr_handles_t *pool, zr_handle_data_t *data, zr_handle_type_t type)
{
    if (!pool || !data || type == ZR_HANDLE_TYPE_NONE)
        return nullptr;
    if (zr_handle_t *h = data->handle) {
        // One more reference would wrap the 16-bit count to 0 and make a handle in use look
        // released.
        if (h->numrefs == UINT16_MAX)
            return nullptr;
        h->numrefs++;
        return h;
    }
    // Probing starts at curr, wraps at the end and visits each slot at most once. With 4 slots and
    // curr at 3, the order is 3, 0, 1, 2. A full pool gives nullptr.
    for (uint32_t probed = 0; probed < pool->max; ++probed) {
        zr_handle_t *h = &pool->handles[pool->curr];
        if (h->type == ZR_HANDLE_TYPE_NONE) {
            h->type = static_cast<uint16_t>(type);
            h->data = data;
            h->numrefs = 1;
            data->handle = h;
            return h;
        }
        if (h->data == data && h->type == type && h->numrefs < UINT16_MAX) {
            h->numrefs++;
            return h;
        }
        pool->curr = (pool->curr + 1) % pool->max;
    }
    return nullptr;
}

// The caller's pointer is cleared even if other references remain. The slot returns to the pool
// only when the last reference goes.
kvo_error_t zr_handle_release(zr_handle_t **handle)
{
    if (!handle || !*handle || (*handle)->numrefs == 0)
        return ZR_ERR_INVALID_HANDLE;
    zr_handle_t *h = *handle;
    *handle = nullptr;
    if (--h->numrefs == 0) {
        // The flow record forgets its handle, so a reused slot never serves the old flow.
        if (h->data && h->data->handle == h)
            h->data->handle = nullptr;
        h->type = ZR_HANDLE_TYPE_NONE;
        h->data = nullptr;
    }
    return KVO_SUCCESS;
}

kvo_error_t zr_devices_set_num_handles(zr_devices_t *devices, uint32_t n)
{
    return devices ? zr_handles_set_num_handles(devices->handles, n)
                   : static_cast<kvo_error_t>(KVO_ERR_INVALIDPARAMETER);
}

uint32_t zr_devices_get_num_handles(const zr_devices_t *devices)
{
    return devices ? zr_handles_get_num_handles(devices->handles) : 0;
}

} // extern "C"
