// Builds a routing model from arbitrary limits and applies arbitrary capability changes and
// record operations to it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zrm_device.h"
#include "zrm_rx.h"
#include "zrm_tx.h"

namespace {

// Drives a routing model through its whole life on numbers drawn from the input. Reader supplies
// them and never fails: once the bytes run out it yields zeros. The entry point creates a device,
// adds limits for three media and for display groups, closes the limits, then applies operations
// while input remains, and deletes the device at the end. Operations need closed limits, so they
// are skipped if that step fails. Most results are ignored, as the aim is to reach odd states.
struct Reader {
    const uint8_t *p;
    size_t n;
    // Big-endian: bytes 0x01 0x2C give 300. A single leftover byte is discarded and n becomes 0,
    // which also ends the operation loop.
    uint16_t u16()
    {
        uint16_t v = 0;
        if (n >= 2) {
            v = static_cast<uint16_t>(p[0] << 8 | p[1]);
            p += 2;
            n -= 2;
        } else {
            n = 0;
        }
        return v;
    }
    uint8_t u8()
    {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
};

// Flows, slots and interfaces multiply into pools: kept small, so that runs explore the model's
// logic rather than page faults of huge pools. Channel and label counts may pass 255, where 8-bit
// truncations would show. The full 16-bit range has a unit test of its own.
constexpr uint16_t kSmall = 40;

// Draws ten 16-bit values, 20 bytes in all. Braced lists are evaluated left to right, so the same
// input always fills the same fields.
zrm_settings_t read_settings(Reader &r, uint16_t scale)
{
    zrm_settings_t s{};
    s.num_interfaces = r.u16() % 5;
    s.tx = {static_cast<uint16_t>(r.u16() % scale), static_cast<uint16_t>(r.u16() % scale),
            static_cast<uint16_t>(r.u16() % kSmall), static_cast<uint16_t>(r.u16() % kSmall),
            static_cast<uint16_t>(r.u16() % kSmall)};
    s.rx = {static_cast<uint16_t>(r.u16() % kSmall), static_cast<uint16_t>(r.u16() % scale),
            static_cast<uint16_t>(r.u16() % kSmall), static_cast<uint16_t>(r.u16() % kSmall)};
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader r{data, size};
    zrm_struct_sizes_t sizes;
    zrm_struct_sizes_init_defaults(&sizes);
    zrm_device_t *d = nullptr;
    if (zrm_device_new(&sizes, &d))
        return 0;
    // The low bit picks the range for the larger counts: 0 to 299, which passes 255, or 0 to 39.
    uint16_t scale = r.u8() & 1 ? 300 : kSmall;
    zrm_settings_t limits[3];
    for (unsigned m = 0; m < 3; ++m) {
        limits[m] = read_settings(r, scale);
        // Relies on the three media types having consecutive values from audio on.
        zrm_device__add_limits_for_media(d, static_cast<tarvo_media_type_t>(TARVO_MEDIA__AUDIO + m),
                                         &limits[m]);
    }
    zrm_device__add_limit_for_display_groups(d, r.u8());
    if (zrm_device__limits_done(d) == KVO_SUCCESS) {
        zrm_rxchannels_allocate_format_lists_for_media(d->rx, TARVO_MEDIA__AUDIO, r.u8() % 4);
        // Ends because each pass takes at least one byte.
        while (r.n) {
            // One byte picks both parts: the remainder by 3 gives the media and the high four bits
            // the operation. 0x21 is 33, so media 0 (audio) and case 2.
            uint8_t op = r.u8();
            auto media = static_cast<tarvo_media_type_t>(TARVO_MEDIA__AUDIO + op % 3);
            uint16_t a = r.u16(), b = r.u16();
            switch (op >> 4) {
            case 0: {
                // Drawn independently of the limits above, so a capability may exceed its limit.
                zrm_settings_t caps = read_settings(r, scale);
                zrm_device_update_capabilities_for_media(d, media, &caps);
                zrm_device_update_model(d);
                break;
            }
            case 1: {
                zrm_rxflow_t *f = zrm_rx_flow_with_id(d->rx, a);
                zrm_rxflow_t *g = zrm_rx__temp_rxflow_for_media(d->rx, media);
                if (f && g) {
                    // Both counts come unchecked from the input: 0xFFFF gives 65535 slots and 4095
                    // interfaces, though the limits allow at most 4 interfaces. The copies and
                    // comparisons below run on such counts.
                    g->rxchannels.num_slots = b;
                    g->num_interfaces = static_cast<uint16_t>(b >> 4);
                    zrm_rxflow_copy_config(f, g, nullptr, nullptr);
                    zrm_rxflow_copy_status(g, f, nullptr);
                    zrm_rxflow_equal_config(f, g);
                    zrm_rxflow_compare_manual_config(f, g, nullptr);
                }
                break;
            }
            case 2: {
                zrm_rxflow_t *f = zrm_rx_flow_at_index(d->rx, a);
                // The high byte of b is the slot and the low byte the channel: 0x0305 adds channel
                // 5 to slot 3, and the next call takes it out of the other slots. f is not tested
                // first, so a failed lookup is passed on too.
                zrm_idset_add(zrm_rxflow_channels_at_slot(f, static_cast<uint16_t>(b >> 8)), b & 0xFF);
                zrm_rxflow_remove_channel_from_slots_except(f, b & 0xFF, static_cast<uint16_t>(b >> 8));
                zrm_rxflow_active_interface_map(f);
                zrm_rxflow_address_on_interface(f, b);
                zrm_rxflow_clear_config(f);
                zrm_rxflow_clear_status(f);
                break;
            }
            case 3: {
                zrm_txflow_t *f = zrm_tx_media_flow_with_id(d->tx, media, a);
                zrm_txflow_channel_at_slot(f, b);
                zrm_txflow_num_active_interfaces(f);
                zrm_txlabel_t *l = zrm_tx_label_at_index(d->tx, b);
                // Links the label directly, without a model call, so the count of active labels
                // below works on a link made from arbitrary indexes.
                if (l)
                    l->channel = zrm_tx_channel_at_index(d->tx, a);
                zrm_tx_num_active_labels(d->tx);
                break;
            }
            case 4:
                zrm_display_group_name_for_id(d, a);
                zrm_display_group_at_index(d, b);
                zrm_rx_media_channel_with_id(d->rx, media, a);
                zrm_rx_channel_at_index(d->rx, b);
                break;
            // High parts 5 to 15 all land here, so the self-comparison and tree validation run
            // often between the changes.
            default:
                zrm_device_equal_config(d, d);
                zrm_device_validate_tree(d);
                break;
            }
        }
    }
    // Reached whether or not the limits were accepted, so a refused model is released as well.
    zrm_device_delete(d);
    return 0;
}
