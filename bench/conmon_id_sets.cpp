// The daemon's id-set walk through the checked readers (media part, record readers, one byte per
// call, eight bits per byte) beside an unchecked loop over the same bytes: a full version 1 set
// (1438 bytes, ids 1 to 11504) and a version 2 set of five media records. The ratios are what
// counts (target: within 2x); neither side may touch the heap.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "conmon.h"
#include "kvo_byteorder.h"

namespace {

std::atomic<unsigned long> g_allocations{0};

conmon_message_body_t g_full;
size_t g_full_len = 0;
conmon_message_body_t g_five;
size_t g_five_len = 0;

/* Mixed bits, so that the bit loop cannot be skipped byte by byte. */
uint8_t pattern(size_t i)
{
    return static_cast<uint8_t>(0xA5u ^ (i * 7u));
}

void make_sets()
{
    conmon_morvessa_init_query_message(&g_full, CONMON_MORVESSA_MESSAGE_TYPE_TX_CHANNEL_CHANGE, 0);
    conmon_morvessa_id_set_msg_init(&g_full);
    conmon_morvessa_id_set_msg_add_id(&g_full, CONMON_MORVESSA_ID_SET_MAX_ID);
    for (size_t i = 0; i < CONMON_MORVESSA_ID_SET_MAX_BYTES; i++) {
        g_full.data[10 + i] = pattern(i);
    }
    g_full_len = conmon_morvessa_id_set_msg_size(&g_full);

    static uint8_t elems[5][200];
    conmon_morvessa_id_set_init_v2_t items[5];
    const uint16_t types[5] = {3, 4, 4, 5, 5};
    for (size_t k = 0; k < 5; k++) {
        for (size_t i = 0; i < sizeof elems[k]; i++) {
            elems[k][i] = pattern(i + 31 * k) | 1u;
        }
        items[k] = {types[k], sizeof elems[k], elems[k]};
    }
    conmon_morvessa_init_query_message(&g_five, CONMON_MORVESSA_MESSAGE_TYPE_RX_CHANNEL_CHANGE, 0);
    conmon_morvessa_id_set_msg_init(&g_five);
    conmon_message_size_info_t size{};
    if (conmon_morvessa_id_set_msg__init_v2(&g_five, &size, 5, items) != KVO_SUCCESS) {
        std::abort();
    }
    g_five_len = size.curr;
}

unsigned bits(uint8_t byte, unsigned base)
{
    unsigned sum = 0;
    for (unsigned b = 0; b < 8; b++) {
        if ((byte >> b) & 1u) {
            sum += base + b + 1;
        }
    }
    return sum;
}

unsigned checked_walk(const conmon_message_body_t *body, size_t len)
{
    conmon_morvessa_id_set_media_read_t media{};
    if (conmon_morvessa_id_set__get_media(body, len, &media) != KVO_SUCCESS) {
        return 0;
    }
    unsigned sum = 0;
    uint16_t records = conmon_morvessa_id_set__num_media_records(&media);
    for (uint16_t r = 0; r < records; r++) {
        conmon_morvessa_id_set_media_record_read_t rec{};
        if (conmon_morvessa_id_set__media_record_at(&media, r, &rec) != KVO_SUCCESS) {
            return sum;
        }
        uint32_t n = conmon_morvessa_id_set_media_record__num_elements(&rec);
        for (uint32_t e = 0; e < n; e++) {
            sum += bits(conmon_morvessa_id_set_media_record__element_at_index(&rec, e), 8 * e);
        }
    }
    return sum;
}

/* The same bytes found from the same fields with no count, offset or length checks. */
unsigned unchecked_v1(const conmon_message_body_t *body)
{
    const uint8_t *p = body->data;
    uint16_t count = kvo_load_be16(p + 8);
    unsigned sum = 0;
    for (uint32_t e = 0; e < count; e++) {
        sum += bits(p[10 + e], 8 * e);
    }
    return sum;
}

unsigned unchecked_v2(const conmon_message_body_t *body)
{
    const uint8_t *p = body->data;
    size_t ext = (kvo_load_be16(p + 8) + 13u) & ~3u;
    uint16_t records = kvo_load_be16(p + ext + 4);
    const uint8_t *table = p + kvo_load_be16(p + ext + 6);
    unsigned sum = 0;
    for (uint16_t r = 0; r < records; r++) {
        const uint8_t *rec = p + kvo_load_be16(table + 2 * r);
        uint16_t first = kvo_load_be16(rec + 8);
        uint16_t n = kvo_load_be16(rec + 10);
        const uint8_t *bytes = p + kvo_load_be16(rec + 12);
        for (uint32_t e = 0; e < n; e++) {
            sum += bits(bytes[e], 8 * (first + e));
        }
    }
    return sum;
}

void run(benchmark::State &state, unsigned (*walk)(const conmon_message_body_t *, size_t),
         const conmon_message_body_t *body, size_t len)
{
    const unsigned long before = g_allocations.load();
    for (auto _ : state) {
        unsigned sum = walk(body, len);
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
    if (g_allocations.load() != before) {
        state.SkipWithError("the walk allocated");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void BM_IdSetFullChecked(benchmark::State &state)
{
    run(state, checked_walk, &g_full, g_full_len);
}
BENCHMARK(BM_IdSetFullChecked);

void BM_IdSetFullUnchecked(benchmark::State &state)
{
    run(
        state, [](const conmon_message_body_t *b, size_t) { return unchecked_v1(b); }, &g_full, g_full_len);
}
BENCHMARK(BM_IdSetFullUnchecked);

void BM_IdSetFiveRecordsChecked(benchmark::State &state)
{
    run(state, checked_walk, &g_five, g_five_len);
}
BENCHMARK(BM_IdSetFiveRecordsChecked);

void BM_IdSetFiveRecordsUnchecked(benchmark::State &state)
{
    run(
        state, [](const conmon_message_body_t *b, size_t) { return unchecked_v2(b); }, &g_five, g_five_len);
}
BENCHMARK(BM_IdSetFiveRecordsUnchecked);

struct Setup {
    Setup()
    {
        make_sets();
        /* Both walks must name the same ids. */
        if (checked_walk(&g_full, g_full_len) != unchecked_v1(&g_full) ||
            checked_walk(&g_five, g_five_len) != unchecked_v2(&g_five)) {
            std::abort();
        }
    }
} g_setup;

} // namespace

// Counting replacement of the global allocator: any allocation inside the timed loop is a failure.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

BENCHMARK_MAIN();
