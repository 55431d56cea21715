// The receive-channel query response of a 64-channel device, built and read through the library
// beside a hand-written piecewise encoder and decoder of the same fields (the real lower bound):
// per channel its id, flags, status and connection counts, its own label, a subscription (one of
// 8 channel names on one of 8 devices) and one audio format shared by all channels.
//   Build/Library:   zgcp_init, zgcp_array_msg_buffer_init, per channel zrcp_204_rx_channels_alloc
//                    and its setters; the format through zrcp_util_write_audio_format with an
//                    offset table (written once), every label through zrcp_util_add_label with a
//                    label table (each distinct label stored once).
//   Build/Piecewise: the same bytes stored field by field with bare stores into the packet, doing
//                    the work the library must: the names are given as text and each is looked
//                    up by its content ignoring ASCII case (a byte-wise hash into a table of
//                    offsets), the format is reused by value, and the entry count and the
//                    packet's room are checked on every append. (An earlier version remembered
//                    by number which of the 8 devices and 8 channel names it had written, skipping
//                    the lookups the library cannot skip.) The setup checks both give the same
//                    bytes.
//   Read/Library:    zrcp_204_rx_channels_at_index and the entry readers (label, subscription
//                    names and format resolved and bounds-checked against the packet).
//   Read/Piecewise:  the same fields by fixed offsets: entries, offsets and names trusted.
// Read the ratio of each Library row to its Piecewise row (target: within 2x). Every row counts
// allocations (malloc included); there must be none.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "alloc_count.h"
#include "kvo_byteorder.h"
#include "zgcp.h"
#include "zrcp.h"

namespace {

constexpr unsigned kChannels = 64;
constexpr unsigned kDevices = 8;
constexpr uint16_t kFlags = ZRCP_RX_CHANNEL_FLAG_UNICAST_ENABLED | ZRCP_RX_CHANNEL_FLAG_MULTICAST_ENABLED;
constexpr tarvo_samplerate_t kRate = 48000;
constexpr tarvo_encoding_t kEncoding = 24;

struct BigBuf {
    zgcp_packet_buf_prefix_t prefix;
    alignas(4) uint8_t packet[4096];
};

struct Names {
    std::array<std::array<char, 16>, kChannels> label{}, channel{};
    std::array<std::array<char, 16>, kDevices> device{};
    Names()
    {
        for (unsigned i = 0; i < kChannels; ++i) {
            std::snprintf(label[i].data(), label[i].size(), "Input %02u", i + 1);
            std::snprintf(channel[i].data(), channel[i].size(), "Out %02u", i / kDevices + 1);
        }
        for (unsigned d = 0; d < kDevices; ++d)
            std::snprintf(device[d].data(), device[d].size(), "stage-box-%u", d + 1);
    }
};

const Names g_names;
// Not a constant, so that neither side can fold it into its code.
tarvo_format_t g_format{kRate, kEncoding};

zgcp_packet_buf_t *buf_of(BigBuf &mem)
{
    mem.prefix.bufsize = sizeof mem.packet;
    return reinterpret_cast<zgcp_packet_buf_t *>(&mem);
}

size_t build_library(BigBuf &mem)
{
    zgcp_packet_buf_t *buf = buf_of(mem);
    zgcp_init(zgcp_head_from_buf(buf), ZRCP_VERSION_CURR, 1, ZRCP_OP_RX_query);
    zgcp_array_msg_buffer_init(buf, kChannels, ZRCP_RX_CHANNEL_SIZE);
    zrcp_util_label_t label_storage[2 * kChannels + kDevices + 16];
    zrcp_util_labels_t labels{0, static_cast<unsigned>(std::size(label_storage)), label_storage};
    zgcp_util_offset_table_node_t format_nodes[4];
    zgcp_util_offset_table_t formats{0, 4, format_nodes};
    for (unsigned i = 0; i < kChannels; ++i) {
        zrcp_204_rx_channel_t *e = zrcp_204_rx_channels_alloc(buf, static_cast<zrcp_id_t>(i + 1));
        zgcp_raw_offset_t fmt = 0, label = 0, chan = 0, host = 0;
        if (!e || !zrcp_util_write_audio_format(buf, &formats, &g_format, &fmt) ||
            !zrcp_util_add_label(buf, &labels, g_names.label[i].data(), &label) ||
            !zrcp_util_add_label(buf, &labels, g_names.channel[i].data(), &chan) ||
            !zrcp_util_add_label(buf, &labels, g_names.device[i % kDevices].data(), &host))
            return 0;
        zrcp_204_rx_channel_set_flags(e, kFlags);
        zrcp_204_rx_channel_set_status(e, ZRCP_RX_STATUS_UNICAST);
        zrcp_204_rx_channel_set_connections(e, 4, 1);
        zrcp_204_rx_channel_set_format(e, fmt);
        zrcp_204_rx_channel_set_label(e, label);
        zrcp_204_rx_channel_set_subscription(e, chan, host);
    }
    return zgcp_pkt_buf_pkt_size(buf);
}

// The layout written by hand: head, count and capacity, the 20-byte entries, then the format
// record and the strings in the order the entries first name them. Like the library it is given
// each entry's names as text, so it finds a name written before by its content, ignoring ASCII
// case (a hash of the folded bytes into a table of offsets, then the stored copy compared whole,
// and byte by byte ignoring case only when that differs), reuses a format of the same value, and checks the entry count and the packet's room on
// every append.
struct HandWriter {
    static constexpr unsigned kSlots = 256; // at most half full: kMaxNames distinct names
    static constexpr unsigned kMaxNames = kSlots / 2;
    uint8_t *p;
    size_t end, cap;
    unsigned names = 0;
    uint16_t slot[kSlots] = {};

    // The offset of `len` bytes appended, 0 when they do not fit.
    uint16_t put(const void *bytes, size_t len)
    {
        if (len > cap - end)
            return 0;
        std::memcpy(p + end, bytes, len);
        const auto at = static_cast<uint16_t>(end);
        end += len;
        return at;
    }
    // Zeros up to the next multiple of `align`.
    bool pad(size_t align)
    {
        const size_t to = (end + align - 1) / align * align;
        if (to > cap)
            return false;
        std::memset(p + end, 0, to - end);
        end = to;
        return true;
    }
    static unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
    bool same(uint16_t at, const char *text, size_t len) const
    {
        const uint8_t *stored = p + at;
        if (std::memcmp(stored, text, len + 1) == 0)
            return true;
        for (size_t i = 0; i < len; ++i) {
            if (fold(stored[i]) != fold(static_cast<unsigned char>(text[i])))
                return false;
        }
        return stored[len] == 0;
    }
    // The name's offset (0 for an empty name); false when it does not fit.
    bool name(const char *text, uint16_t &at)
    {
        uint32_t h = 2166136261u;
        size_t len = 0;
        for (; text[len]; ++len)
            h = (h ^ (static_cast<unsigned char>(text[len]) | 0x20u)) * 16777619u;
        at = 0;
        if (len == 0)
            return true;
        for (unsigned s = (h ^ h >> 16) % kSlots;; s = (s + 1) % kSlots) {
            if (slot[s] == 0) {
                if (names == kMaxNames || !(at = put(text, len + 1)))
                    return false;
                ++names;
                slot[s] = at;
                return true;
            }
            if (same(slot[s], text, len)) {
                at = slot[s];
                return true;
            }
        }
    }
};

size_t build_piecewise(uint8_t *p, size_t cap)
{
    const size_t entries_end = 12 + kChannels * ZRCP_RX_CHANNEL_SIZE;
    if (cap < entries_end)
        return 0;
    kvo_store_be16(p, ZRCP_VERSION_CURR);
    kvo_store_be16(p + 4, 1);
    kvo_store_be16(p + 6, ZRCP_OP_RX_query);
    kvo_store_be16(p + 8, 0);
    p[10] = kChannels;
    p[11] = 0;
    HandWriter w{p, entries_end, cap};
    tarvo_format_t written{};
    uint16_t format_at = 0;
    for (unsigned i = 0; i < kChannels; ++i) {
        if (p[11] >= p[10])
            return 0;
        uint8_t *e = p + 12 + i * ZRCP_RX_CHANNEL_SIZE;
        if (format_at == 0 || written.samplerate != g_format.samplerate ||
            written.encoding != g_format.encoding) {
            uint8_t record[8];
            kvo_store_be32(record, g_format.samplerate);
            record[4] = 0;
            record[5] = 0;
            kvo_store_be16(record + 6, static_cast<uint16_t>(g_format.encoding));
            if (!w.pad(4) || !(format_at = w.put(record, sizeof record)))
                return 0;
            written = g_format;
        }
        uint16_t label = 0, chan = 0, host = 0;
        if (!w.name(g_names.label[i].data(), label) || !w.name(g_names.channel[i].data(), chan) ||
            !w.name(g_names.device[i % kDevices].data(), host))
            return 0;
        kvo_store_be16(e, static_cast<uint16_t>(i + 1));
        kvo_store_be16(e + 2, kFlags);
        kvo_store_be16(e + 4, format_at);
        kvo_store_be16(e + 6, chan);
        kvo_store_be16(e + 8, host);
        kvo_store_be16(e + 10, label);
        e[12] = 4;
        e[13] = 1;
        kvo_store_be16(e + 14, ZRCP_RX_STATUS_UNICAST);
        kvo_store_be16(e + 16, 0);
        kvo_store_be16(e + 18, 0);
        ++p[11];
    }
    kvo_store_be16(p + 2, static_cast<uint16_t>(w.end));
    return w.end;
}

unsigned name_sum(const char *s)
{
    return s ? static_cast<unsigned char>(s[0]) + static_cast<unsigned>(std::strlen(s)) : 0;
}

unsigned read_library(const zgcp_packet_t *packet)
{
    unsigned sum = 0;
    const unsigned n = zgcp_array_msg_count(packet);
    for (unsigned i = 0; i < n; ++i) {
        const zrcp_204_rx_channel_t *e = zrcp_204_rx_channels_at_index(packet, i);
        if (!e)
            break;
        const zrcp_channel_format_t *f = zrcp_204_rx_channel_format(e, packet);
        sum += zrcp_204_rx_channel_id(e) + zrcp_204_rx_channel_flags(e) + zrcp_204_rx_channel_status(e) +
               zrcp_204_rx_channel_connections_supported(e) + zrcp_204_rx_channel_connections_active(e) +
               name_sum(zrcp_204_rx_channel_label(e, packet)) +
               name_sum(zrcp_204_rx_channel_sub_channel(e, packet)) +
               name_sum(zrcp_204_rx_channel_sub_host(e, packet)) +
               (f ? zrcp_channel_format_rate(f) + zrcp_channel_format_encoding(f) : 0);
    }
    return sum;
}

unsigned read_piecewise(const uint8_t *p)
{
    unsigned sum = 0;
    const unsigned n = p[11];
    const auto name = [&](const uint8_t *at) {
        const uint16_t off = kvo_load_be16(at);
        return off ? name_sum(reinterpret_cast<const char *>(p + off)) : 0;
    };
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t *e = p + 12 + i * ZRCP_RX_CHANNEL_SIZE;
        const uint8_t *f = p + kvo_load_be16(e + 4);
        sum += kvo_load_be16(e) + kvo_load_be16(e + 2) + kvo_load_be16(e + 14) + e[12] + e[13] +
               name(e + 10) + name(e + 6) + name(e + 8) + kvo_load_be32(f) + kvo_load_be16(f + 6);
    }
    return sum;
}

BigBuf g_library;
alignas(4) uint8_t g_piecewise[4096];

void BM_BuildLibrary(benchmark::State &state)
{
    static BigBuf mem;
    const unsigned long before = bench::allocations();
    size_t size = 0;
    for (auto _ : state) {
        size = build_library(mem);
        benchmark::DoNotOptimize(size);
        benchmark::ClobberMemory();
    }
    bench::report_allocations(state, before);
    state.counters["bytes"] = static_cast<double>(size);
    if (size == 0)
        state.SkipWithError("the message did not fit");
}

void BM_BuildPiecewise(benchmark::State &state)
{
    static uint8_t p[4096];
    const unsigned long before = bench::allocations();
    size_t size = 0;
    for (auto _ : state) {
        size = build_piecewise(p, sizeof p);
        benchmark::DoNotOptimize(size);
        benchmark::ClobberMemory();
    }
    bench::report_allocations(state, before);
    state.counters["bytes"] = static_cast<double>(size);
}

void BM_ReadLibrary(benchmark::State &state)
{
    const zgcp_packet_t *packet = zgcp_packet_from_buf(buf_of(g_library));
    const unsigned long before = bench::allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_library(packet));
        benchmark::ClobberMemory();
    }
    bench::report_allocations(state, before);
}

void BM_ReadPiecewise(benchmark::State &state)
{
    const unsigned long before = bench::allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_piecewise(g_piecewise));
        benchmark::ClobberMemory();
    }
    bench::report_allocations(state, before);
}

// Both encoders must give the same bytes and both decoders the same sum.
bool same_message()
{
    const size_t a = build_library(g_library);
    const size_t b = build_piecewise(g_piecewise, sizeof g_piecewise);
    if (a == 0 || a != b || std::memcmp(g_library.packet, g_piecewise, a) != 0) {
        for (size_t i = 0; i < a && i < b; ++i) {
            if (g_library.packet[i] != g_piecewise[i]) {
                std::fprintf(stderr, "first difference at byte %zu: %02x vs %02x\n", i, g_library.packet[i],
                             g_piecewise[i]);
                break;
            }
        }
        std::fprintf(stderr, "sizes %zu vs %zu\n", a, b);
        return false;
    }
    return read_library(zgcp_packet_from_buf(buf_of(g_library))) == read_piecewise(g_piecewise);
}

} // namespace

int main(int argc, char **argv)
{
    if (!same_message()) {
        std::fprintf(stderr, "the piecewise encoder or decoder does not match the library\n");
        return 1;
    }
    benchmark::RegisterBenchmark("RxResponse/Build/Library", BM_BuildLibrary);
    benchmark::RegisterBenchmark("RxResponse/Build/Piecewise", BM_BuildPiecewise);
    benchmark::RegisterBenchmark("RxResponse/Read/Library", BM_ReadLibrary);
    benchmark::RegisterBenchmark("RxResponse/Read/Piecewise", BM_ReadPiecewise);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
