// Sequences of resolved and lost adverts fed to the ad-hoc browser's per-type handlers, which
// decode the TXT records and add to or remove from the result tree: names, networks, ports and TXT
// records all come from the input, so the tree meets every order of adds and removals.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kvo_env.h"
#include "zb_adhoc_browse.h"
#include "zb_browse_network.h"
#include "../tarvo_browsing_api/src/zb_adhoc_browse_internal.h"

namespace {

struct Harness {
    kvo_event_loop_t *loop = nullptr;
    kvo_env_t *env = nullptr;
    zb_browse_config_t config{};
    zb_browse_network_t *tree = nullptr;
    zb_adhoc_browse_t *adhoc = nullptr;

    Harness()
    {
        zb_browse_config_init_defaults(&config);
        config.num_interface_indexes = 2;
        if (kvo_event_loop_new(&loop) != KVO_SUCCESS ||
            kvo_env_setup_local(&env, nullptr, loop) != KVO_SUCCESS)
            std::abort();
        kvo_log_set_all_thresholds(env->log, KVO_LOGLEVEL_NONE);
        tree = zb_browse_network_new(&config, 0xFF);
        // The node callback reads what a node points to, as an application would.
        zb_browse_network_set_node_changed_callback(
            tree, [](zb_browse_t *, const zb_node_t *node, zb_node_change_t) {
                if (node->type == ZB_NODE_TYPE_DEVICE)
                    (void)zb_browse_device_get_instance_id(node->device);
                else if (node->type == ZB_NODE_TYPE_CHANNEL)
                    (void)zb_browse_channel_get_sample_rate(node->channel);
            });
        if (!tree || zb_adhoc_browse_new(env, 0x3F, tree, &adhoc) != KVO_SUCCESS)
            std::abort();
        adhoc->config = config;
    }
};

// Takes n bytes of the input (at most max), stopping at its end.
std::string take(const uint8_t *&p, const uint8_t *end, size_t n, size_t max)
{
    n = std::min({n, max, static_cast<size_t>(end - p)});
    std::string s(reinterpret_cast<const char *>(p), n);
    p += n;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness h;
    const uint8_t *p = data;
    const uint8_t *end = data + size;
    // Each event: kind and row, network, port and discover flag, name length, TXT length, then
    // the name and the TXT bytes.
    while (end - p >= 5) {
        const uint8_t kind = p[0];
        const uint32_t row = (kind & 0x7F) % ZB_ADHOC_BROWSE_NUM_TYPES;
        const uint32_t network = p[1] % 4;
        const uint16_t port = p[2] & 0x80 ? 0 : 4440;
        h.adhoc->discover_port_zero = (p[2] & 0x40) != 0;
        const size_t name_len = p[3];
        const size_t txt_len = p[4];
        p += 5;
        const std::string name = take(p, end, name_len, 63).c_str(); // names end at a NUL
        const std::string txt = take(p, end, txt_len, 255);
        if (name.empty())
            continue;
        if (kind & 0x80)
            ZB_INDEX_INFOS[row].lost(h.adhoc, network, name.c_str());
        else
            ZB_INDEX_INFOS[row].resolved(h.adhoc, network, name.c_str(), "host.local.", port,
                                         static_cast<uint16_t>(txt.size()),
                                         reinterpret_cast<const unsigned char *>(txt.data()));
    }
    zb_browse_network_clear(h.tree, true);
    return 0;
}
