// The device report ("d"), names ("n"), label lists ("l", "L"), receive-flow errors ("U") and display
// groups ("G").
#include <cstdio>
#include <string>

#include "zr_test_cells.h"
#include "zr_test_private.h"

using namespace zr_test_cells;

namespace {

// The number of flag bits that have a name; print_flow_errors tests bits 0 to 3 and uses the bit
// number as the index into the names.
constexpr unsigned kErrorFlagNames = 4;
constexpr unsigned kErrorFieldTypes = 5; // the maximum interval has no field of its own
// Bits of the device's status flags and of the receive-flow error flags, by bit number.
const char *const kStatusStrings[] = {"NAME_CONFLICT", nullptr, "LOCKDOWN"};
const char *const kRxflowErrorFlagStrings[kErrorFlagNames] = {"EARLY_PACKETS", "LATE_PACKETS",
                                                              "DROPPED_PACKETS", "OUT_OF_ORDER_PACKETS"};

// Treats null and empty alike, so the result can always be passed to a %s.
const char *or_not_available(const char *text)
{
    return text && text[0] ? text : "<not available>";
}

// True when each byte equals value. print_where calls it with 0 and with 0xFF to pick out the two
// domain ids that get no routing id.
bool uuid_all(const tarvo_domain_uuid_t &uuid, uint8_t value)
{
    for (uint8_t b : uuid.data) {
        if (b != value)
            return false;
    }
    return true;
}

// Prints where the device is in one of three ways: local, by routing id when the domain id is
// neither all 0x00 nor all 0xFF, and otherwise by IPv4 address. Failures are printed and do not
// stop the report.
void print_where(zr_device_t *device)
{
    const tarvo_domain_uuid_t domain = zr_devices_get_domain_uuid(zr_device_get_devices(device));
    if (zr_device_is_local(device)) {
        std::puts("  Address=local");
    } else if (!uuid_all(domain, 0) && !uuid_all(domain, 0xFF)) {
        tarvo_domain_routing_id_t id{};
        const kvo_error_t result = zr_device_get_domain_routing_id(device, &id);
        if (result != KVO_SUCCESS)
            std::printf("  Error getting domain routing id: %s\n", kvo_error_get_name(result));
        else
            std::printf("  Domain Routing Id: 0x%08x.%d\n", id.endpoint_id,
                        static_cast<int>(id.component_id));
    } else {
        tarvo_ipv4_address_t addresses[2] = {};
        // Goes in as the room in the array and comes back as the number of addresses. The loop
        // below tests i against 2 as well, so a larger count cannot read past the array.
        unsigned n = 2;
        const kvo_error_t result = zr_device_get_addresses(device, &n, addresses);
        if (result != KVO_SUCCESS) {
            std::printf("  Error getting addresses: %s\n", kvo_error_get_name(result));
            return;
        }
        std::printf("  Address");
        for (unsigned i = 0; i < n && i < 2; ++i) {
            // Takes the four bytes in the order they lie in memory, whatever the byte order of the
            // machine. The first address follows '=' and the second follows ','.
            const auto *b = reinterpret_cast<const uint8_t *>(&addresses[i].host);
            std::printf("%c%u.%u.%u.%u:%u", i == 0 ? '=' : ',', b[0], b[1], b[2], b[3], addresses[i].port);
        }
        std::printf("\n");
    }
}

// Takes the getter's result along with the value, because the value means nothing if the getter
// failed; "N/A" is printed then.
void print_limit(const char *label, kvo_error_t result, uint16_t value)
{
    if (result == KVO_SUCCESS)
        std::printf("    %s  %d\n", label, value);
    else
        std::printf("    %s  N/A\n", label);
}

void print_capabilities(zr_device_t *device)
{
    // Shared by the three limit queries below. Each is printed before the next one overwrites it,
    // so keep every getter paired with its print_limit call.
    uint16_t n = 0;
    std::puts("  Fixed Capabilities:");
    std::printf("    num interfaces:   %d\n", zr_device_num_interfaces(device));
    std::printf("    num tx channels:  %d\n", zr_device_num_txchannels(device));
    std::printf("    num rx channels:  %d\n", zr_device_num_rxchannels(device));
    kvo_error_t result = zr_device_max_txlabels(device, &n);
    print_limit("max tx labels:", result, n);
    result = zr_device_max_txflows(device, &n);
    print_limit("max tx flows:", result, n);
    result = zr_device_max_rxflows(device, &n);
    print_limit("max rx flows:", result, n);
    std::printf("    max tx flow slots: %d\n", zr_device_max_txflow_slots(device));
    std::printf("    max rx flow slots: %d\n", zr_device_max_rxflow_slots(device));
    std::printf("\n");
    std::puts("  Component freshness:");
    // Walks the components by number from 0, so the enumeration must stay contiguous for the cast
    // to give valid values.
    for (unsigned c = 0; c < ZR_DEVICE_COMPONENT_COUNT; ++c) {
        const auto component = static_cast<zr_device_component_t>(c);
        std::printf("    %s: %s\n", zr_device_component_to_string(component),
                    zr_device_is_component_stale(device, component) ? "stale" : "ok");
    }
}

void print_properties(zr_device_t *device)
{
    zr_media_device_t *audio = zr_media_device_for_media_type(device, TARVO_MEDIA__AUDIO);
    // The results of the two delay getters are not checked; starting from 0 means that a getter
    // which writes nothing shows as 0us.
    uint32_t delay = 0, delay_max = 0;
    zr_media_device_get_tx_audio_delay(audio, &delay);
    zr_media_device_get_tx_audio_delay_max(audio, &delay_max);
    std::puts("  Properties:");
    std::printf("    tx latency:         %dus\n", static_cast<int>(zr_device_get_tx_latency_us(device)));
    std::printf("    tx latency min:     %dus\n", static_cast<int>(zr_device_get_tx_latency_min_us(device)));
    std::printf("    tx audio delay:     %dus\n", static_cast<int>(delay));
    std::printf("    tx audio delay max: %dus\n", static_cast<int>(delay_max));
    std::printf("    tx fpp:             %d\n", zr_device_get_tx_fpp(device));
    std::printf("    rx latency min:     %dus\n", static_cast<int>(zr_device_get_rx_latency_min_us(device)));
    std::printf("    rx latency:         %dus\n", static_cast<int>(zr_device_get_rx_latency_us(device)));
    std::printf("    rx latency max:     %dus\n", static_cast<int>(zr_device_get_rx_latency_max_us(device)));
    std::printf("    rx fpp:             %d\n", zr_device_get_rx_fpp(device));
    std::printf("    rx fpp min:         %d\n", zr_device_get_rx_fpp_min(device));
    std::printf("    rx flow default slots: %d\n", zr_device_get_rx_flow_default_slots(device));
    std::printf("    unicast performance: %s\n",
                zr_device_can_set_unicast_performance(device) ? "Read/Write" : "Read Only");
    std::printf("    multicast performance: %s\n",
                zr_device_can_set_tx_performance(device) ? "Read/Write" : "Read Only");
    std::printf("    encryption: %s\n",
                zr_device_is_encryption_supported(device) ? "Supported" : "Not Supported");
    const char *subdomain = zr_device_get_clock_subdomain_name(device);
    std::printf("    clock subdomain name: \"%s\"\n", subdomain ? subdomain : "");
    // The current setting is asked for only when the device has the loopback feature; without it
    // the line says N/A rather than off.
    std::printf("    network loopback: %s\n", !zr_device_has_network_loopback(device)  ? "N/A"
                                              : zr_device_get_network_loopback(device) ? "on"
                                                                                       : "off");
    uint16_t min = 0, max = 0;
    if (zr_device_get_manual_unicast_receive_port_range(device, &min, &max) == KVO_SUCCESS)
        std::printf("    unicast port range: %d->%d\n", min, max);
    else
        std::puts("    unicast port range: N/A");
    uint32_t prefix = 0;
    if (zr_device_get_aes67_mcast_prefix(device, &prefix) == KVO_SUCCESS)
        std::printf("    aes67 prefix:   0x%x\n", prefix);
    else
        std::puts("    aes67 prefix:  N/A");
    // Enabled is tested first because the first match wins; in the other order an enabled device
    // that is also supported would show only as Supported.
    if (zr_device_is_rtp_enabled(device))
        std::puts("    RTP Status:   Enabled");
    else if (zr_device_is_rtp_supported(device))
        std::puts("    RTP Status:   Supported");
    else
        std::puts("    RTP Status:   Not Supported");
    // A highest group id of 0 stands for no display groups at all, since
    // zr_test_print_display_groups numbers them from 1.
    const uint16_t max_group = zr_device_max_display_group_id(device);
    if (max_group)
        std::printf("    Max Channel Group ID:   %d\n", max_group);
    else
        std::puts("    Max Channel Group ID:   Not Supported");
}

// Prints the device's own status bits, then which receive-flow error flags and fields it can
// report. A failure to read the status bits does not hold back the second part.
void print_status(zr_device_t *device)
{
    uint32_t flags = 0;
    const kvo_error_t result = zr_device_get_status_flags(device, &flags);
    if (result != KVO_SUCCESS) {
        std::printf("    unknown (error=%s)\n", zr_test__error_text(result));
    } else {
        std::puts("  Device Status Flags:");
        for (unsigned bit = 0; bit < std::size(kStatusStrings); ++bit) {
            // A null entry is a bit without a name and is skipped. With flags 0x4, bit 0 shows
            // NAME_CONFLICT as unset, bit 1 prints nothing and bit 2 shows LOCKDOWN as set.
            if (kStatusStrings[bit])
                std::printf("    %13s: %s\n", kStatusStrings[bit], boolean(flags & (1u << bit)));
        }
    }
    // Parallel to titles below: entry k of one goes with entry k of the other. Each title is
    // itself a printf format and must keep exactly one integer conversion.
    const uint16_t available[] = {zr_device_available_rxflow_error_flags(device),
                                  zr_device_available_rxflow_error_fields(device)};
    const char *const titles[] = {"  RxFlow Error Flags: 0x%04x\n", "  RxFlow Error Fields: 0x%04x\n"};
    for (unsigned k = 0; k < 2; ++k) {
        std::printf(titles[k], available[k]);
        // Bit t stands for error type t in both masks, so 0x0005 marks types 0 and 2 as available.
        for (unsigned t = 0; t < TARVO_NUM_RXFLOW_ERROR_TYPES; ++t)
            std::printf("    %s: %s\n", error_type(static_cast<tarvo_rxflow_error_type_t>(t)),
                        boolean(available[k] & (1u << t)));
    }
    std::printf("  RxFlow Error Subsecond Range: %u\n", zr_device_rxflow_error_subsecond_range(device));
}

// Prints one line: the id, the default name, then each label in quotes. The labels go through the
// shared g_test_labels array, which the next call overwrites, so nothing may keep pointers into
// it.
void print_channel_labels(zr_txchannel_t *channel, uint16_t id)
{
    // Carries the capacity in and the number of labels out, and so has to be set afresh for each
    // call.
    uint16_t count = ZR_TEST_MAX_LABELS;
    const kvo_error_t result = zr_txchannel_get_txlabels(channel, &count, g_test_labels);
    if (result != KVO_SUCCESS) {
        std::printf("Error listing TX labels for channel with id %u: %s\n", id, zr_test__error_text(result));
        return;
    }
    // The count that comes back can exceed the capacity. It is cut back here, after the warning
    // has shown the real number, so that the loop below stays inside the array.
    if (count > ZR_TEST_MAX_LABELS) {
        std::printf("Warning: only allocated space to list %u of %u labels!\n", ZR_TEST_MAX_LABELS, count);
        count = ZR_TEST_MAX_LABELS;
    }
    const char *name = zr_txchannel_get_default_name(channel);
    std::printf("%3u: \"%s\"", id, name ? name : "");
    for (uint16_t i = 0; i < count; ++i)
        std::printf(" \"%s\"", g_test_labels[i].name);
    std::printf("\n");
}

// Pads with zeros to at least three digits: 7 becomes "007" and 1234 stays "1234". A 16-bit id has
// at most five digits, which fits the buffer with its terminator.
std::string group_channel_id(unsigned id)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", static_cast<int>(id));
    return buf;
}

// Lists the transmit and then the receive channels whose display group is id. It scans the
// device's full channel lists and filters them; the headings appear even if a list is empty or
// cannot be read.
void print_group_members(zr_device_t *device, uint16_t id)
{
    static const int kWidths[] = {-6, -32};
    uint16_t count = 0;
    zr_txchannel_t *const *tx = nullptr;
    std::puts("  TX Channels");
    row({"ID", "Name"}, kWidths);
    if (zr_device_get_media_txchannels(device, TARVO_MEDIA__ALL, &count, &tx) == KVO_SUCCESS && tx) {
        for (uint16_t i = 0; i < count; ++i) {
            if (zr_txchannel_get_display_group_id(tx[i]) != id)
                continue;
            const char *name = zr_txchannel_get_name(tx[i]);
            row({group_channel_id(zr_txchannel_get_id(tx[i])), std::string("\"") + (name ? name : "") + "\""},
                kWidths);
        }
    }
    zr_rxchannel_t *const *rx = nullptr;
    std::puts("\n  RX Channels");
    row({"ID", "Name"}, kWidths);
    // Reuses count, which this call fills again before the loop reads it.
    if (zr_device_get_media_rxchannels(device, TARVO_MEDIA__ALL, &count, &rx) == KVO_SUCCESS && rx) {
        for (uint16_t i = 0; i < count; ++i) {
            if (zr_rxchannel_get_display_group_id(rx[i]) != id)
                continue;
            const char *name = zr_rxchannel_get_name(rx[i]);
            row({group_channel_id(zr_rxchannel_get_id(rx[i])), std::string("\"") + (name ? name : "") + "\""},
                kWidths);
        }
    }
}

// The error flags and fields of one receive flow, a line per interface.
void print_flow_errors(zr_device_t *device, const zr_rxflow_t *flow, uint16_t flow_id)
{
    // The flow is only borrowed here. The caller releases it, so the early returns below need no
    // clean-up.
    const char *device_name = zr_device_get_name(device);
    const uint16_t flags_available = zr_device_available_rxflow_error_flags(device);
    const uint16_t fields = zr_device_available_rxflow_error_fields(device);
    const char *name = nullptr;
    kvo_error_t result = zr_rxflow_get_name(flow, &name);
    if (result != KVO_SUCCESS) {
        std::printf("Error getting flow interface name: %s\n", zr_test__error_text(result));
        return;
    }
    std::printf(" RX flow errors for device %s flow %s:\n\n", device_name ? device_name : "",
                name ? name : "");
    uint16_t num_intf = 0;
    result = zr_rxflow_num_interfaces(flow, &num_intf);
    // The result is part of the loop condition, so a failed count skips the loop and is reported
    // after it.
    for (uint16_t i = 0; result == KVO_SUCCESS && i < num_intf; ++i) {
        // Starts the line with flow and interface, so interface 1 of flow 3 begins "3.1".
        std::printf("%d.%d", flow_id, i);
        uint16_t flags = 0;
        tarvo_rxflow_error_timestamp_t ts{};
        if ((result = zr_rxflow_get_error_flags(flow, i, &flags, &ts)) != KVO_SUCCESS)
            break;
        for (unsigned bit = 0; bit < kErrorFlagNames; ++bit) {
            // A flag is named only if it is both raised and available on this device. With 0x5
            // available and 0x6 raised, only bit 2 remains and DROPPED_PACKETS is printed; the
            // raised bit 1 is ignored.
            if (flags_available & flags & (1u << bit))
                std::printf(" %s", kRxflowErrorFlagStrings[bit]);
        }
        for (unsigned t = 0; t < kErrorFieldTypes; ++t) {
            // Fields the device does not offer are left out with no placeholder: a mask of 0x0011
            // gives two numbers, for types 0 and 4.
            if (!(fields & (1u << t)))
                continue;
            uint32_t value = 0;
            result = zr_rxflow_get_error_field_uint32(flow, static_cast<tarvo_rxflow_error_type_t>(t), i,
                                                      &value, &ts);
            // Returns instead of breaking out, because the message after the loop would otherwise
            // report the same failure a second time.
            if (result != KVO_SUCCESS) {
                std::printf("Error getting flow interface field %d: %s\n", t, zr_test__error_text(result));
                return;
            }
            std::printf(" %d", static_cast<int>(value));
        }
        std::printf("\n");
    }
    if (result != KVO_SUCCESS)
        std::printf("Error getting flow interface count: %s\n", zr_test__error_text(result));
}

} // namespace

// Builds the whole device report from the helpers above. The state is read once at the start, so
// the first line and the choice of sections agree with each other.
void zr_test_print_device(zr_device_t *device)
{
    const char *name = zr_device_get_name(device);
    const zr_device_state_t state = zr_device_get_state(device);
    std::printf("Device %s: state %s\n", name ? name : "", zr_device_state_to_string(state));
    if (state == ZR_DEVICE_STATE_ERROR) {
        const char *action = zr_device_get_error_state_action(device);
        std::printf("  error=%s action='%s'\n", zr_test__error_text(zr_device_get_error_state_error(device)),
                    action ? action : "");
    }
    print_where(device);
    // The capabilities are left out unless the device is active; the location, properties and
    // status are printed in any state.
    if (state == ZR_DEVICE_STATE_ACTIVE)
        print_capabilities(device);
    print_properties(device);
    print_status(device);
}

// Prints the four names and whether the device can be renamed. An absent connect name is shown as
// [localhost], while the other names fall back to "<not available>".
void zr_test_print_names(zr_device_t *device)
{
    const char *connect = zr_device_get_connect_name(device);
    // Meaningful only when the call below succeeds; the output tests result before it looks at
    // this.
    bool can = false;
    const kvo_error_t result = zr_device_can_rename(device, &can);
    std::printf("Device name is '%s'\n  Connect name:    %s\n  Advertised name: %s\n  Default name:    %s\n"
                "  Device name status: %s\n",
                or_not_available(zr_device_get_actual_name(device)),
                connect && connect[0] ? connect : "[localhost]",
                or_not_available(zr_device_get_advertised_name(device)),
                or_not_available(zr_device_get_default_name(device)),
                result != KVO_SUCCESS ? "<not available>"
                : can                 ? "Read/Write"
                                      : "Read Only");
}

// A channel_id of 0 asks for all audio channels; any other value prints just that channel and
// skips the stale warning.
void zr_test_print_txlabels(zr_device_t *device, uint16_t channel_id)
{
    if (channel_id) {
        print_channel_labels(zr_device_txchannel_with_id(device, channel_id), channel_id);
        return;
    }
    if (zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXLABELS))
        std::puts("WARNING: this component has been marked as stale and needs updating");
    uint16_t count = 0;
    zr_txchannel_t *const *channels = nullptr;
    if (zr_device_get_media_txchannels(device, TARVO_MEDIA__AUDIO, &count, &channels) != KVO_SUCCESS ||
        !channels)
        return;
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t id = zr_txchannel_get_id(channels[i]);
        // An id of 0 marks a channel with no data yet. Its place in the list is printed instead,
        // counted from 1, so index 4 is reported as channel 5.
        if (id)
            print_channel_labels(channels[i], id);
        else
            std::printf("NO DATA for channel %u\n", i + 1u);
    }
}

// Prints one label, or with label_id 0 the whole range by calling itself once per id. Those calls
// start at 1, so the recursion is one level deep.
void zr_test_print_labels(zr_device_t *device, uint16_t label_id, bool quiet)
{
    if (label_id) {
        zr_txlabel_t label{};
        const kvo_error_t result = zr_device_txlabel_with_id(device, label_id, &label);
        if (result == KVO_SUCCESS) {
            // label.tx is used only in this branch, after the lookup has succeeded.
            const char *channel_name = zr_txchannel_get_default_name(label.tx);
            std::printf("%3u: \"%s\" -> %u \"%s\"\n", label_id, label.name, zr_txchannel_get_id(label.tx),
                        channel_name ? channel_name : "");
        } else if (result == KVO_ERR_NOTFOUND) {
            if (!quiet)
                std::printf("%3u: <none>\n", label_id);
        } else {
            std::printf("Error displaying TX label with id %u: %s\n", label_id, zr_test__error_text(result));
        }
        return;
    }
    uint16_t max = 0;
    const kvo_error_t result = zr_device_max_txlabels(device, &max);
    if (result != KVO_SUCCESS) {
        std::printf("Cannot get TX label range: %s\n", zr_test__error_text(result));
        return;
    }
    if (zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXLABELS))
        std::puts("WARNING: this component has been marked as stale and needs updating");
    // The counter is wider than the 16-bit id on purpose: with max at 65535 a 16-bit counter would
    // wrap to 0, never end the loop and start the full listing again.
    for (unsigned id = 1; id <= max; ++id)
        zr_test_print_labels(device, static_cast<uint16_t>(id), true);
}

// With a flow_id, looks up that flow and prints a line per interface. With 0, prints the tables
// for the whole device: one line for the flags, then one for each available error field.
void zr_test_print_rxflow_errors(zr_device_t *device, uint16_t flow_id)
{
    const char *device_name = zr_device_get_name(device);
    const uint16_t fields = zr_device_available_rxflow_error_fields(device);
    if (flow_id) {
        zr_rxflow_t *flow = nullptr;
        kvo_error_t result = zr_device_rxflow_with_id(device, flow_id, &flow);
        if (result != KVO_SUCCESS) {
            std::printf("Error getting flow with id %d: %s\n", flow_id, zr_test__error_text(result));
            return;
        }
        print_flow_errors(device, flow, flow_id);
        // Balances the lookup above, and runs even if print_flow_errors stopped early.
        zr_rxflow_release(&flow);
        return;
    }

    // Together with max_flows this gives the shape of the flat arrays read below, so both are
    // needed before any value can be indexed.
    const unsigned num_intf = zr_device_num_interfaces(device);
    uint16_t max_flows = 0;
    kvo_error_t result = zr_device_max_rxflows(device, &max_flows);
    if (result != KVO_SUCCESS) {
        std::printf("Error getting device max rxflows: %s\n", zr_test__error_text(result));
        return;
    }
    std::printf(" RX flow errors for device %s:\n\n", device_name ? device_name : "");
    const uint16_t *flags = nullptr;
    tarvo_rxflow_error_timestamp_t ts{};
    if ((result = zr_device_get_rxflow_error_flags(device, &flags, &ts)) != KVO_SUCCESS) {
        std::printf("Error getting device rxflow error flags: %s\n", zr_test__error_text(result));
        return;
    }
    std::printf("Flags: %u.%u:", ts.seconds, ts.subseconds);
    // A null array prints no values, only the time stamp and the line end.
    for (unsigned i = 0; flags && i < num_intf; ++i) {
        // All the flows of interface 0 come first, then those of interface 1, and so on. With
        // max_flows at 32, interface 1 and flow index 3 are at 1 * 32 + 3 = 35.
        for (unsigned f = 0; f < max_flows; ++f)
            std::printf(" %04x", flags[i * max_flows + f]);
    }
    std::printf("\n");
    for (unsigned t = 0; t < kErrorFieldTypes; ++t) {
        if (!(fields & (1u << t)))
            continue;
        const auto type = static_cast<tarvo_rxflow_error_type_t>(t);
        // Declared inside the loop so that each type starts from null and cannot print the
        // previous type's values.
        const uint32_t *values = nullptr;
        // The first failure ends the listing; the lines for earlier types have already been
        // printed.
        if ((result = zr_device_get_rxflow_error_fields(device, type, &values, &ts)) != KVO_SUCCESS) {
            std::printf("Error getting flow interface field %d: %s\n", t, zr_test__error_text(result));
            return;
        }
        std::printf("%s: %u.%u:", error_type(type), ts.seconds, ts.subseconds);
        // Same layout as the flags: interface by interface, max_flows values each.
        for (unsigned i = 0; values && i < num_intf; ++i) {
            for (unsigned f = 0; f < max_flows; ++f)
                std::printf(" %d", static_cast<int>(values[i * max_flows + f]));
        }
        std::printf("\n");
    }
}

// Lists all the groups when id is 0, otherwise one group with its member channels. The null test
// comes first because the state can only be read from a real device.
void zr_test_print_display_groups(zr_device_t *device, uint16_t id)
{
    if (!device || zr_device_get_state(device) != ZR_DEVICE_STATE_ACTIVE) {
        std::puts("Error. Invalid device state.");
        return;
    }
    const uint16_t max = zr_device_max_display_group_id(device);
    // 0 passes this test as the request for all groups. On a device whose highest id is 0, any
    // other id is refused.
    if (id > max) {
        std::printf("Error. Invalid display group ID: %d. Must be in the range 1..%d\n", id, max);
        return;
    }
    const bool stale = zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_DISPLAYGROUPS);
    if (stale)
        std::printf("WARNING: the DISPLAY_GROUPS component has been marked as stale and needs updating\n");
    const char *device_name = zr_device_get_name(device);
    if (id == 0) {
        static const int kWidths[] = {-6, -32};
        std::printf(" Display groups for device %s:\n\n", device_name ? device_name : "");
        row({"ID", "Name"}, kWidths);
        // The unsigned counter can go past 65535, so the loop ends even when max is the largest
        // 16-bit value.
        for (unsigned g = 1; g <= max; ++g) {
            const auto gid = static_cast<uint16_t>(g);
            const char *name = zr_display_group_name_for_id(device, gid);
            // Staleness is checked for each group as well, so one group can show "?" while the
            // others show their names.
            row({group_channel_id(g), zr_display_group_is_stale(device, gid) ? "?"
                                      : name                                 ? name
                                                                             : ""},
                kWidths);
        }
        return;
    }
    std::printf(" Display group ID: %d, Display group name: ", id);
    // Unlike the full list, which goes on after the warning, a single group shows only "?" when
    // the component is stale, because its name and members may be out of date.
    if (stale) {
        // puts adds a line end of its own, so this leaves a blank line before the channel
        // headings, as the branch below does.
        std::puts("?\n");
        std::puts("  TX Channels\n  ?");
        std::puts("  RX Channels\n  ?");
        return;
    }
    const char *name = zr_display_group_name_for_id(device, id);
    std::printf("%s\n\n", name ? name : "");
    print_group_members(device, id);
}
