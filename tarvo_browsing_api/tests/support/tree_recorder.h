// Records the node reports of a result tree as short texts, e.g. "device Stage ADDED 0x1".
#ifndef TREE_RECORDER_H
#define TREE_RECORDER_H

#include <cstdio>
#include <string>
#include <vector>

#include "zb_browse_network.h"

// Owns a result tree and turns its node callbacks into text lines. A test changes the tree, then
// compares take() with the lines it expects. The tree holds this object's address as its context,
// so the recorder must stay where it was built.
struct TreeRecorder {
    // A member, so the pointer given to zb_browse_network_new stays valid as long as the tree.
    zb_browse_config_t config{};
    zb_browse_network_t *tree = nullptr;
    std::vector<std::string> events;
    // Called from inside the node callback, with the tree.
    void (*during)(TreeRecorder *, zb_browse_network_t *, const zb_node_t *) = nullptr;
    kvo_error_t during_result = 0;

    explicit TreeRecorder(uint32_t networks = 2, zb_browse_types_t types = 0xFF)
    {
        zb_browse_config_init_defaults(&config);
        config.num_interface_indexes = networks;
        tree = zb_browse_network_new(&config, types);
        // The context type is zb_browse_t, but the pointer is merely carried: on_node casts it
        // back and does not use it as a browse.
        zb_browse_network_set_context(tree, reinterpret_cast<zb_browse_t *>(this));
        zb_browse_network_set_node_changed_callback(tree, &TreeRecorder::on_node);
    }
    // events outlives this body, so reports made during the deletion still have a place to go.
    ~TreeRecorder() { zb_browse_network_delete(tree); }
    TreeRecorder(const TreeRecorder &) = delete;
    TreeRecorder &operator=(const TreeRecorder &) = delete;

    // Swapping empties events, so the next call returns just what was reported since this one.
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }

    static const char *change_name(zb_node_change_t c)
    {
        // Indexed by the enum value; the order must follow zb_node_change_t.
        static const char *const names[] = {"ADDED", "MODIFIED", "REMOVED", "CONFIRMED"};
        return names[c];
    }

    static void on_node(zb_browse_t *browse, const zb_node_t *node, zb_node_change_t change)
    {
        auto *self = reinterpret_cast<TreeRecorder *>(browse);
        // Longer texts are cut at 159 characters by snprintf, so very long names compare unequal
        // to their full form.
        char text[160];
        switch (node->type) {
        case ZB_NODE_TYPE_DEVICE:
            std::snprintf(text, sizeof text, "device %s %s 0x%x", zb_browse_device_get_name(node->device),
                          change_name(change), zb_browse_device_get_changed_browse_type(node->device));
            break;
        case ZB_NODE_TYPE_CHANNEL:
            std::snprintf(text, sizeof text, "channel %u '%s' %s", zb_browse_channel_get_id(node->channel),
                          zb_browse_channel_get_canonical_name(node->channel), change_name(change));
            break;
        case ZB_NODE_TYPE_LABEL:
            std::snprintf(text, sizeof text, "label %s %s", zb_browse_label_get_name(node->label),
                          change_name(change));
            break;
        default:
            std::snprintf(text, sizeof text, "sdp %s %s", zb_browse_sdp_get_id(node->sdp),
                          change_name(change));
            break;
        }
        self->events.emplace_back(text);
        // Runs after the line is stored, so the hook finds its own report in events, and reports
        // it causes by changing the tree come after it.
        if (self->during)
            self->during(self, self->tree, node);
    }
};

#endif
