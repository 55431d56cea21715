// Building a receive-channel query response (64 channels, or enough channels to use every label:
// a name, a subscribed channel and a subscribed device per channel, drawn from a pool of 16, 128,
// 512 or 760 distinct labels; 760 fill the 254 channels a message can count).
//   Table/Tight: each label goes through zrcp_util_add_label with a label table of exactly one
//                entry per distinct label, so every distinct label is stored once (the table's
//                hash index finds repeats).
//   Table/Roomy: the same with twice the entries plus 16.
//   Plain:       the same message with every label stored as it comes (no table), the reference
//                cost of writing the same records; it stores repeats again, so its packet is
//                larger.
// The rows of one label count run back to back with the same inputs; they give ns per message,
// bytes built and the labels stored. The cost per label must stay flat as the labels grow, with
// either sizing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "zgcp.h"
#include "zrcp.h"

namespace {

struct BigBuf {
    zgcp_packet_buf_prefix_t prefix;
    uint8_t packet[65000];
};

std::vector<std::string> pool(unsigned distinct)
{
    std::vector<std::string> names;
    for (unsigned i = 0; i < distinct; ++i)
        names.push_back("Label " + std::to_string(i * 7919u % 100000u));
    return names;
}

unsigned channels_for(unsigned distinct)
{
    return distinct / 3 + 1 > 64 ? distinct / 3 + 1 : 64;
}

// Builds the response; labels null stores every label as it comes.
size_t build(BigBuf &mem, const std::vector<std::string> &names, zrcp_util_labels_t *labels)
{
    zgcp_packet_buf_t *buf = reinterpret_cast<zgcp_packet_buf_t *>(&mem);
    mem.prefix.bufsize = sizeof mem.packet;
    zgcp_init(zgcp_head_from_buf(buf), ZRCP_VERSION_CURR, 1, ZRCP_OP_RX_query);
    const unsigned nchan = channels_for(static_cast<unsigned>(names.size()));
    zgcp_array_msg_buffer_init(buf, nchan, ZRCP_RX_CHANNEL_SIZE);
    if (labels)
        labels->n = 0;
    size_t k = 0;
    for (unsigned c = 1; c <= nchan; ++c) {
        zrcp_204_rx_channel_t *e = zrcp_204_rx_channels_alloc(buf, static_cast<zrcp_id_t>(c));
        zgcp_raw_offset_t name = 0, chan = 0, host = 0;
        if (!e || !zrcp_util_add_label(buf, labels, names[k++ % names.size()].c_str(), &name) ||
            !zrcp_util_add_label(buf, labels, names[k++ % names.size()].c_str(), &chan) ||
            !zrcp_util_add_label(buf, labels, names[k++ % names.size()].c_str(), &host))
            return 0;
        zrcp_204_rx_channel_set_label(e, name);
        zrcp_204_rx_channel_set_subscription(e, chan, host);
    }
    return zgcp_pkt_buf_pkt_size(buf);
}

void report(benchmark::State &state, size_t bytes, unsigned stored)
{
    if (bytes == 0)
        state.SkipWithError("message did not fit");
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["labels_stored"] = stored;
}

template <bool Roomy>
void BM_RxQueryTable(benchmark::State &state)
{
    const auto names = pool(static_cast<unsigned>(state.range(0)));
    static BigBuf mem;
    std::vector<zrcp_util_label_t> storage(Roomy ? 2 * names.size() + 16 : names.size());
    zrcp_util_labels_t labels{0, static_cast<unsigned>(storage.size()), storage.data()};
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = build(mem, names, &labels);
        benchmark::DoNotOptimize(bytes);
    }
    report(state, bytes, labels.n);
}

void BM_RxQueryPlain(benchmark::State &state)
{
    const auto names = pool(static_cast<unsigned>(state.range(0)));
    static BigBuf mem;
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = build(mem, names, nullptr);
        benchmark::DoNotOptimize(bytes);
    }
    report(state, bytes, 3 * channels_for(static_cast<unsigned>(names.size())));
}

// Rows in turn for each label count: tight table, roomy table, plain.
void register_rows()
{
    for (const int distinct : {16, 128, 512, 760}) {
        benchmark::RegisterBenchmark("RxQuery/Table/Tight", BM_RxQueryTable<false>)->Arg(distinct);
        benchmark::RegisterBenchmark("RxQuery/Table/Roomy", BM_RxQueryTable<true>)->Arg(distinct);
        benchmark::RegisterBenchmark("RxQuery/Plain", BM_RxQueryPlain)->Arg(distinct);
    }
}

} // namespace

int main(int argc, char **argv)
{
    register_rows();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
