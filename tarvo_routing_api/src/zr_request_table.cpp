// The session's request table: slots taken round robin, in memory only in the chunks that hold
// requests in flight (a table of 2,048 slots is 3 MB of packet buffers if all were kept).
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>

#include "zr_private.h"

namespace {

// A chunk brought into memory holds fresh slots: their fields zeroed (a slot's fields keep their
// values until a caller sets them), their packet buffers untouched until a request is built.
void clear_slots(zr_request_chunk *c, uint32_t first)
{
    c->first = first;
    c->active = 0;
    std::fill(std::begin(c->keys), std::end(c->keys), 0u);
    for (uint32_t i = 0; i < kRequestChunkSlots; ++i) {
        zr_request_t &r = c->slots[i];
        std::memset(static_cast<void *>(&r), 0, offsetof(zr_request_t, packet));
        std::memset(&r.packet, 0, sizeof r.packet.prefix + sizeof(zgcp_head_t));
        r.index = first + i;
    }
}

void forget(zr_request_table &t, zr_request_chunk *c)
{
    auto at = std::lower_bound(t.present.begin(), t.present.end(), c, std::less<>());
    if (at != t.present.end() && *at == c)
        t.present.erase(at);
}

zr_request_chunk *bring_in(zr_request_table &t, uint32_t chunk_index)
{
    zr_request_chunk *c = t.spare;
    if (c) {
        t.spare = nullptr;
    } else {
        c = static_cast<zr_request_chunk *>(std::malloc(sizeof(zr_request_chunk)));
        if (!c)
            return nullptr;
        try {
            t.present.insert(std::upper_bound(t.present.begin(), t.present.end(), c, std::less<>()), c);
        } catch (const std::bad_alloc &) {
            std::free(c);
            return nullptr;
        }
    }
    clear_slots(c, chunk_index * kRequestChunkSlots);
    t.chunks[chunk_index] = c;
    return c;
}

} // namespace

kvo_error_t zr_request_table_reset(zr_request_table &t, uint32_t n)
{
    const size_t chunks = (size_t{n} + kRequestChunkSlots - 1) / kRequestChunkSlots;
    std::vector<zr_request_chunk *> directory;
    try {
        directory.assign(chunks, nullptr);
    } catch (const std::bad_alloc &) {
        return KVO_ERR_NOMEMORY;
    }
    zr_request_table_free(t);
    t.chunks = std::move(directory);
    t.limit = n;
    return KVO_SUCCESS;
}

void zr_request_table_free(zr_request_table &t)
{
    for (zr_request_chunk *c : t.present)
        std::free(c);
    t.present.clear();
    t.chunks.clear();
    t.spare = nullptr;
    t.count = t.next = t.limit = 0;
}

kvo_error_t zr_request_table_take(zr_request_table &t, zr_request_t **out)
{
    if (t.count >= t.limit)
        return KVO_ERR_NOBUFS;
    // Round robin from where the last search ended: a slot not in memory is free too.
    uint32_t i = t.next % t.limit;
    for (;;) {
        const zr_request_chunk *c = t.chunks[i / kRequestChunkSlots];
        if (!c || !c->slots[i % kRequestChunkSlots].active)
            break;
        i = (i + 1) % t.limit;
    }
    zr_request_chunk *c = t.chunks[i / kRequestChunkSlots];
    if (!c && !(c = bring_in(t, i / kRequestChunkSlots)))
        return KVO_ERR_NOMEMORY;
    t.next = (i + 1) % t.limit;
    zr_request_t *r = &c->slots[i % kRequestChunkSlots];
    r->active = true;
    c->keys[i % kRequestChunkSlots] = 0;
    c->active++;
    t.count++;
    *out = r;
    return KVO_SUCCESS;
}

void zr_request_table_release(zr_request_table &t, zr_request_t *r)
{
    zr_request_chunk *c = t.chunks[r->index / kRequestChunkSlots];
    r->active = false;
    c->keys[r->index % kRequestChunkSlots] = 0;
    c->active--;
    t.count--;
}

bool zr_request_table_holds(const zr_request_table &t, const zr_request_t *id)
{
    if (!id)
        return false;
    // The last chunk starting at or below the id: the id is one of its slots, or no slot at all.
    auto at = std::upper_bound(
        t.present.begin(), t.present.end(), id,
        [](const zr_request_t *p, const zr_request_chunk *c) { return std::less<const void *>()(p, c); });
    if (at == t.present.begin())
        return false;
    const zr_request_chunk *c = *(at - 1);
    const auto *base = reinterpret_cast<const char *>(&c->slots[0]);
    const auto *p = reinterpret_cast<const char *>(id);
    if (p < base || p >= reinterpret_cast<const char *>(&c->slots[kRequestChunkSlots]))
        return false;
    return (p - base) % sizeof(zr_request_t) == 0;
}

void zr_request_table_set_key(zr_request_table &t, zr_request_t *r, uint32_t key)
{
    if (zr_request_chunk *c = t.chunks[r->index / kRequestChunkSlots])
        c->keys[r->index % kRequestChunkSlots] = key;
}

zr_request_t *zr_request_table_find_key(const zr_request_table &t, uint32_t key)
{
    // In table order, as a table kept whole would be searched: the first slot with the key wins.
    for (zr_request_chunk *c : t.chunks) {
        if (!c || !c->active)
            continue;
        for (uint32_t i = 0; i < kRequestChunkSlots; ++i) {
            if (c->keys[i] == key)
                return &c->slots[i];
        }
    }
    return nullptr;
}

void zr_request_table_trim(zr_request_table &t)
{
    for (size_t i = 0; i < t.chunks.size(); ++i) {
        zr_request_chunk *c = t.chunks[i];
        // The chunk the next search starts in is about to be used again.
        if (!c || c->active || i == (t.limit ? t.next % t.limit : 0) / kRequestChunkSlots)
            continue;
        t.chunks[i] = nullptr;
        if (!t.spare) {
            t.spare = c;
            continue;
        }
        forget(t, c);
        std::free(c);
    }
}
