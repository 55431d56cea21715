// Building and reading back a typical control packet (an array message of 64 channel entries
// with their names in the heap) side by side with a memcpy of the same bytes: one memcpy of the
// finished packet, and the same bytes copied piece by piece without any checks. The ratios are
// what counts; the build and read-back must not touch the heap.
#include <benchmark/benchmark.h>

#include "alloc_count.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvo_byteorder.h"
#include "zgcp.h"

namespace {

constexpr unsigned kEntries = 64;
constexpr size_t kEntrySize = 8; // id, flags, name offset, format offset

struct Names {
    std::array<std::array<char, 16>, kEntries> text{};
    Names()
    {
        for (unsigned i = 0; i < kEntries; ++i)
            std::snprintf(text[i].data(), text[i].size(), "Channel %02u", i + 1);
    }
};

const Names g_names;

void build(zgcp_packet_buf_t *buf)
{
    zgcp_init(zgcp_head_from_buf(buf), 0x280d, 7, 0x3000);
    zgcp_array_msg_buffer_init(buf, kEntries, kEntrySize);
    for (unsigned i = 0; i < kEntries; ++i) {
        auto *e = static_cast<uint8_t *>(zgcp_array_msg_buffer_alloc_entry(buf, kEntrySize));
        kvo_store_be16(e, static_cast<uint16_t>(i + 1));
        kvo_store_be16(e + 2, 0x0003);
        zgcp_raw_offset_store(e + 4, zgcp_store_string(buf, g_names.text[i].data()));
    }
}

// Reads every entry and its name back; returns a checksum so nothing is optimised away.
unsigned read_back(const zgcp_packet_t *packet)
{
    unsigned sum = 0;
    const unsigned n = zgcp_array_msg_count(packet);
    for (unsigned i = 0; i < n; ++i) {
        const auto *e = static_cast<const uint8_t *>(zgcp_array_msg_entry_at_index(packet, i, kEntrySize));
        if (!e)
            break;
        uint32_t len = 0;
        const char *name = zgcp_get_string(packet, zgcp_raw_offset_load(e + 4),
                                           zgcp_array_msg_size(packet, kEntrySize), 0, &len);
        sum += kvo_load_be16(e) + kvo_load_be16(e + 2) + len +
               (name ? static_cast<unsigned char>(name[len - 1]) : 0);
    }
    return sum;
}

void BM_ZgcpBuildAndRead(benchmark::State &state)
{
    zgcp_packet_buf_default_t mem{};
    zgcp_packet_buf_t *buf = zgcp_packet_buf_default_buf(&mem);
    zgcp_packet_buf_init(buf, 0);
    const unsigned long before = bench::allocations();
    for (auto _ : state) {
        build(buf);
        benchmark::DoNotOptimize(read_back(zgcp_packet_from_buf(buf)));
        benchmark::ClobberMemory();
    }
    if (bench::allocations() != before)
        state.SkipWithError("the build or the read-back allocated");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * zgcp_pkt_buf_pkt_size(buf));
    state.counters["packet_bytes"] = zgcp_pkt_buf_pkt_size(buf);
}
BENCHMARK(BM_ZgcpBuildAndRead);

// The same bytes laid down and read back with bare memcpy and loads: no bounds, counts or
// offsets checked. This is the floor for a builder that writes field by field.
void BM_MemcpySameBytesPiecewise(benchmark::State &state)
{
    alignas(4) static uint8_t pkt[ZGCP_PACKET_DEFAULT_SIZE];
    for (auto _ : state) {
        uint8_t head[10] = {0x28, 0x0d, 0, 0, 0, 7, 0x30, 0, 0, 0};
        std::memcpy(pkt, head, sizeof head);
        pkt[10] = kEntries;
        pkt[11] = kEntries;
        size_t end = 12 + kEntries * kEntrySize;
        for (unsigned i = 0; i < kEntries; ++i) {
            uint8_t *e = pkt + 12 + i * kEntrySize;
            const uint8_t fields[8] = {0,
                                       static_cast<uint8_t>(i + 1),
                                       0,
                                       3,
                                       static_cast<uint8_t>(end >> 8),
                                       static_cast<uint8_t>(end),
                                       0,
                                       0};
            std::memcpy(e, fields, sizeof fields);
            const size_t len = std::strlen(g_names.text[i].data()) + 1;
            std::memcpy(pkt + end, g_names.text[i].data(), len);
            end += len;
        }
        kvo_store_be16(pkt + 2, static_cast<uint16_t>(end));
        unsigned sum = 0;
        for (unsigned i = 0; i < pkt[11]; ++i) {
            const uint8_t *e = pkt + 12 + i * kEntrySize;
            const char *name = reinterpret_cast<const char *>(pkt + kvo_load_be16(e + 4));
            const size_t len =
                static_cast<size_t>(static_cast<const char *>(std::memchr(name, 0, end)) - name);
            sum += kvo_load_be16(e) + kvo_load_be16(e + 2) + static_cast<unsigned>(len) +
                   static_cast<unsigned char>(name[len - 1]);
        }
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpySameBytesPiecewise);

void BM_MemcpySameBytes(benchmark::State &state)
{
    zgcp_packet_buf_default_t src{};
    zgcp_packet_buf_init(zgcp_packet_buf_default_buf(&src), 0);
    build(zgcp_packet_buf_default_buf(&src));
    const size_t size = zgcp_pkt_buf_pkt_size(zgcp_packet_buf_default_buf(&src));
    alignas(4) static uint8_t dst[ZGCP_PACKET_DEFAULT_SIZE];
    for (auto _ : state) {
        benchmark::DoNotOptimize(src.packet);
        std::memcpy(dst, src.packet, size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_MemcpySameBytes);

} // namespace

BENCHMARK_MAIN();
