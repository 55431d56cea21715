// The browse result tree filled with N devices of 64 channels each and emptied again, every add
// and remove in random order. The cost per device must stay flat (BigO reads O(N)).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "zb_browse_network.h"

namespace {

constexpr int kChannels = 64;

// The shuffled add and remove lists hold the same operations, so each node added is removed
// exactly once and the tree must end empty.
struct Op {
    int device;
    int channel; // 0: the device's media type, else the channel id
};

// The browse argument is not a real browse object. The benchmark registers the address of its
// int64_t counter as the context, and this cast turns it back, so nothing here may use it as a
// zb_browse_t.
void count_node(zb_browse_t *browse, const zb_node_t *, zb_node_change_t)
{
    ++*reinterpret_cast<int64_t *>(browse);
}

void BM_BrowseTreeAddRemoveRandom(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> names(n);
    for (int i = 0; i < n; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "Device-%05d", i);
        names[i] = buf;
    }
    // Slot 0 stays empty so that a channel id indexes its name directly.
    std::vector<std::string> channel_names(kChannels + 1);
    for (int c = 1; c <= kChannels; ++c)
        channel_names[c] = "ch" + std::to_string(c);
    // Each device gives 65 operations, one for its media type and 64 for its channels, so 625
    // devices give 40,625.
    std::vector<Op> ops;
    for (int i = 0; i < n; ++i)
        for (int c = 0; c <= kChannels; ++c)
            ops.push_back({i, c});
    // The fixed seed repeats the same orders in each run. The second shuffle goes on from the
    // state the first one left, so removes follow a different order from adds.
    std::mt19937 rng(42);
    std::vector<Op> adds = ops, removes = ops;
    std::shuffle(adds.begin(), adds.end(), rng);
    std::shuffle(removes.begin(), removes.end(), rng);

    zb_browse_config_t config;
    zb_browse_config_init_defaults(&config);
    tarvo_advert_txt_zrcp_t advert{};
    tarvo_formats_t formats{};
    formats.samplerate = 48000;
    formats.max_non_pcm_encodings = TARVO_FORMATS_MAX_NON_PCM_ENCODINGS;
    tarvo_formats_add_encoding(&formats, 24);
    int64_t reports = 0;
    for (auto _ : state) {
        zb_browse_network_t *tree = zb_browse_network_new(&config, 0xFF);
        zb_browse_network_set_context(tree, reinterpret_cast<zb_browse_t *>(&reports));
        zb_browse_network_set_node_changed_callback(tree, &count_node);
        kvo_error_t rc = KVO_SUCCESS;
        // In random order a channel can come before its device's media type, and on removal the
        // media type can go while channels remain.
        for (const Op &op : adds) {
            const char *name = names[op.device].c_str();
            rc |= op.channel == 0 ? zb_browse_network_add_media_device_on_network(
                                        tree, 0, name, "host.local.", nullptr, 4440, &advert, nullptr)
                                  : zb_browse_network_add_media_channel_on_network(
                                        tree, 0, name, channel_names[op.channel].c_str(),
                                        static_cast<uint16_t>(op.channel), &formats, nullptr);
        }
        if (zb_browse_network_get_num_devices(tree) != static_cast<unsigned>(n))
            state.SkipWithError("devices missing after the adds");
        for (const Op &op : removes) {
            const char *name = names[op.device].c_str();
            rc |= op.channel == 0 ? zb_browse_network_remove_media_device_on_network(tree, 0, name, nullptr)
                                  : zb_browse_network_remove_media_channel_or_label_on_network(
                                        tree, 0, name, channel_names[op.channel].c_str(), nullptr);
        }
        if (rc != KVO_SUCCESS || zb_browse_network_get_num_devices(tree) != 0)
            state.SkipWithError("tree not empty after the removes");
        zb_browse_network_delete(tree);
    }
    benchmark::DoNotOptimize(reports);
    state.SetComplexityN(n);
    // An item is one add or one remove, 130 per device, while the complexity fit uses the device
    // count.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n * (kChannels + 1) * 2);
}

// The range gives 625, then the powers of two from 1024 to 8192, then 10000. Complexity without an
// argument picks the best-fitting curve, so growth worse than linear shows up in the result.
BENCHMARK(BM_BrowseTreeAddRemoveRandom)
    ->RangeMultiplier(2)
    ->Range(625, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

BENCHMARK_MAIN();
