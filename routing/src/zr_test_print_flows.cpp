// The transmit ("f") and receive ("g") flow tables.
#include <cstdio>
#include <string>

#include "zapi_utils_txflow.h"
#include "zr_test_cells.h"
#include "zr_test_private.h"

using namespace zr_test_cells;

namespace {

// Prints one table of transmit flows or one of receive flows for a device, one row per flow. Each
// public function prints the title and header, then fetches the flows by index, passes each to its
// row printer and releases it. A row printer makes its checked reads for the columns first, prints
// the columns in one call, then reads and prints the channel list slot by slot. The first failed
// read ends the whole table, not just the row. The address width is computed once per table and
// shared by header and rows, so the columns line up.
constexpr int kAddressWidth = 22;

// The interface count of the device, at least 1, sizes the Addresses column.
int address_width(const zr_device_t *device)
{
    const unsigned n = zr_device_num_interfaces(device);
    // A negative width makes printf's "%*s" pad on the right, so cells are left-aligned. Two
    // interfaces give -44; a count of 0 is taken as 1 and gives -22, which keeps the column from
    // collapsing.
    return -kAddressWidth * static_cast<int>(n ? n : 1);
}

// Prints the failure text and tells the caller to end the table.
bool failed(kvo_error_t result, const char *text)
{
    // The text is used as the printf format, so it must hold exactly one %s, for the error text.
    if (result == KVO_SUCCESS)
        return false;
    std::printf(text, zr_test__error_text(result));
    return true;
}

// Same contract as failed(), for reads that belong to an address or slot: the format must take the
// index first and the error text second.
bool failed_at(kvo_error_t result, const char *text, unsigned index)
{
    if (result == KVO_SUCCESS)
        return false;
    std::printf(text, index, zr_test__error_text(result));
    return true;
}

// Builds the Format cell by media type. Video and ancillary formats are rendered by the library
// into buf, which starts empty, so a missing format gives an empty cell. Other media types show
// sample rate and encoding, for example "48000/24".
std::string media_format(const zr_rxflow_t *flow, tarvo_media_type_t media)
{
    char buf[32] = "";
    const tarvo_media_format_t *mf = zr_rxflow_get_media_format(flow);
    if (media == TARVO_MEDIA__VIDEO) {
        const tarvo_video_format_t *vf = zr_rxflow_get_video_format(flow);
        if (vf)
            tarvo_video_format_to_string(vf, buf, sizeof buf);
        return buf;
    }
    if (media == TARVO_MEDIA__ANCIL) {
        if (mf)
            tarvo_ancillary_format_to_string(&mf->formats.ancil, buf, sizeof buf);
        return buf;
    }
    tarvo_samplerate_t rate = 0;
    tarvo_encoding_t encoding = 0;
    zr_rxflow_get_format(flow, &rate, &encoding);
    std::snprintf(buf, sizeof buf, "%d/%d", static_cast<int>(rate), static_cast<int>(encoding));
    return buf;
}

// One transmit flow row; false when a read failed and the table ends.
bool print_txflow(zr_txflow_t *flow, int addr_width)
{
    zapi_utils_txflow_t v;
    // Anything short of a complete read ends the table here, before any part of the row has been
    // printed.
    if (zapi_utils_read_txflow(flow, &v) != ZAPI_UTILS_TXFLOW_ALL_READ)
        return false;
    const tarvo_encryption_scheme_t scheme = zr_txflow_get_encryption_scheme(flow);
    FlowInterfaces intf;
    intf.count = v.num_interfaces;
    // Data status is asked for on encrypted flows only; flow_status() learns from this flag
    // whether data_status was filled.
    intf.have_data_status = scheme != TARVO_ENCRYPTION__NONE;
    std::string addresses;
    for (uint16_t i = 0; i < v.num_interfaces; ++i) {
        uint32_t host = 0;
        uint16_t port = 0;
        if (failed_at(zr_txflow_address_at_index(flow, i, &host, &port), " Error getting address %u: %s\n",
                      i))
            return false;
        if (i)
            addresses += ',';
        addresses += address(host, port);
        // Statuses are stored for interfaces 0 to 15 at most, while addresses are still listed for
        // later ones. The index test comes before the call, so data_status is not addressed beyond
        // entry 15.
        if (intf.have_data_status && i < 16 &&
            failed_at(zr_txflow_get_flow_data_status(flow, i, &intf.data_status[i]),
                      " Error getting data status %u: %s\n", i))
            return false;
    }
    if (addresses.empty())
        addresses.push_back('-');
    const char *rx_device = nullptr, *rx_flow = nullptr;
    tarvo_flow_class_t flow_class = 0;
    uint32_t aes67_id = 0;
    // The || chain stops at the first failure, so one message is printed and the later reads are
    // skipped. The AES67 id is read for AES67 flows only and stays 0 for other classes.
    if (failed(zr_txflow_get_destination(flow, &rx_device, &rx_flow),
               "Error getting flow destination: %s\n") ||
        failed(zr_txflow_get_flow_class(flow, &flow_class), "Error getting flow transport type: %s\n") ||
        (flow_class == TARVO_FLOW_CLASS__AES67_IP &&
         failed(zr_txflow_get_aes67_sdp_origin_addr(flow, &aes67_id),
                "Error getting SAP message id hash: %s\n")) ||
        failed(zr_txflow_get_connections_active(flow, &intf.active),
               " Error getting active interfaces: %s\n"))
        return false;
    std::string destination;
    // Gives "flow@device", for example "3@stage-amp". If just one of the names is set, the "@"
    // stays, as in "@stage-amp"; with neither, the cell is blank.
    if ((rx_flow && rx_flow[0]) || (rx_device && rx_device[0]))
        destination = std::string(rx_flow ? rx_flow : "") + "@" + (rx_device ? rx_device : "");
    tarvo_secure_flow_group_name_t group;
    zr_txflow_get_secure_flow_group_name(flow, group);
    char format[32];
    std::snprintf(format, sizeof format, "%d/%d", static_cast<int>(v.rate), static_cast<int>(v.encoding));

    // Each * takes an int width ahead of its value. The widths and their order repeat the widths
    // array in zr_test_print_txflows, so a column changed in one place must be changed in the
    // other and in the header. Channels comes last and has no width here, because the loop below
    // prints it.
    std::printf("  %*s %*s %*s %*s %*u %*u %*s %*s %*s %*s %*s %*s %*s", -6, id(v.media_type, v.id).c_str(),
                -20, v.name ? v.name : "", -8, v.manual ? "manual" : "auto", -10, format, -8,
                static_cast<unsigned>(v.latency_us), -4, static_cast<unsigned>(v.fpp), addr_width,
                addresses.c_str(), -25, destination.c_str(), -20, transport(flow_class, aes67_id).c_str(),
                -32, flow_status(intf).c_str(), -11, tarvo_encryption_scheme_to_string(scheme), -10,
                boolean(zr_txflow_is_read_only(flow)), -48, group[0] ? group : "NONE");
    for (uint16_t s = 0; s < v.num_slots; ++s) {
        zr_txchannel_t *channel = nullptr;
        // The columns are already on the terminal at this point, so a failure puts its message at
        // the end of the unfinished row.
        if (failed_at(zr_txflow_channel_at_slot(flow, s, &channel), " Error getting slot %d: %s\n", s))
            return false;
        const char *channel_name = channel ? zr_txchannel_get_default_name(channel) : nullptr;
        // A slot without a channel prints "_", which keeps positions readable: Left, nothing,
        // Right becomes " Left,_,Right". A channel whose name is null prints as empty text
        // instead.
        std::printf("%s%s", s ? "," : " ", channel ? (channel_name ? channel_name : "") : "_");
    }
    std::printf("\n");
    return true;
}

// One receive flow row; false when a read failed and the table ends.
bool print_rxflow(zr_rxflow_t *flow, int addr_width)
{
    tarvo_id_t flow_id = 0;
    const char *name = nullptr;
    tarvo_media_type_t media = TARVO_MEDIA__UNDEF;
    bool manual = false, multicast = false, unicast = false;
    uint16_t num_intf = 0;
    // As in the transmit row, the chain ends at the first failing read. Nothing of the row has
    // been printed yet, so the error stands on its own line.
    if (failed(zr_rxflow_get_id(flow, &flow_id), "Error getting flow id: %s\n") ||
        failed(zr_rxflow_get_name(flow, &name), " Error getting name: %s\n") ||
        failed(zr_rxflow_get_media_type(flow, &media), "Error getting flow media type: %s\n") ||
        failed(zr_rxflow_is_manual(flow, &manual), "Error getting flow 'manual' setting: %s\n") ||
        failed(zr_rxflow_is_multicast_template(flow, &multicast),
               "Error getting flow 'multicast template' setting: %s\n") ||
        failed(zr_rxflow_is_unicast_template(flow, &unicast),
               "Error getting flow 'unicast template' setting: %s\n") ||
        failed(zr_rxflow_num_interfaces(flow, &num_intf), "Error getting flow interface count: %s\n"))
        return false;
    const tarvo_encryption_scheme_t scheme = zr_rxflow_get_encryption_scheme(flow);
    FlowInterfaces intf;
    intf.count = num_intf;
    intf.have_data_status = scheme != TARVO_ENCRYPTION__NONE;
    std::string addresses;
    for (uint16_t i = 0; i < num_intf; ++i) {
        tarvo_ipv4_address_t a{};
        if (failed_at(zr_rxflow_address_at_index(flow, i, &a), " Error getting address %u: %s\n", i))
            return false;
        if (i)
            addresses += ',';
        addresses += address(a.host, a.port);
        if (intf.have_data_status && i < 16 &&
            failed_at(zr_rxflow_get_flow_data_status(flow, i, &intf.data_status[i]),
                      " Error getting data status %u: %s\n", i))
            return false;
    }
    if (addresses.empty())
        addresses.push_back('-');
    // origin stays 0 unless the flow is AES67; it feeds both the Source cell and the transport
    // cell.
    uint32_t latency = 0, origin = 0;
    const char *tx_device = nullptr, *tx_flow = nullptr;
    tarvo_flow_class_t flow_class = 0;
    if (failed(zr_rxflow_get_connections_active(flow, &intf.active),
               " Error getting active connections: %s\n") ||
        failed(zr_rxflow_get_latency_us(flow, &latency), " Error getting latency: %s\n") ||
        failed(zr_rxflow_get_tx_device_name(flow, &tx_device), " Error getting tx device name: %s\n") ||
        failed(zr_rxflow_get_tx_flow_name(flow, &tx_flow), " Error getting tx flow name: %s\n") ||
        failed(zr_rxflow_get_flow_class(flow, &flow_class), " Error getting rx transport type : %s\n") ||
        (flow_class == TARVO_FLOW_CLASS__AES67_IP &&
         failed(zr_rxflow_get_aes67_sdp_origin_addr(flow, &origin), "Error getting SDP origin address %s\n")))
        return false;

    // The order sets the precedence: a manual flow shows "manual" even if it is also a template,
    // and multicast wins over unicast. "auto" means that none of the three flags is set.
    const char *type = manual ? "manual" : multicast ? "multicast" : unicast ? "unicast" : "auto";
    std::string source = "-";
    if (flow_class == TARVO_FLOW_CLASS__AES67_IP) {
        char text[16];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(origin & 0xFF),
                      static_cast<int>((origin >> 8) & 0xFF), static_cast<int>((origin >> 16) & 0xFF),
                      static_cast<int>((origin >> 24) & 0xFF));
        source = text;
    } else if (tx_flow && tx_flow[0]) {
        // Without a flow name the branch below shows the bare device name, with no "@", unlike the
        // Destination cell of a transmit flow. If both are empty, the source stays "-".
        source = std::string(tx_flow) + "@" + (tx_device ? tx_device : "");
    } else if (tx_device && tx_device[0]) {
        source = tx_device;
    }
    tarvo_secure_flow_group_name_t group;
    zr_rxflow_get_secure_flow_group_name(flow, group);

    // Widths must stay in step with the widths array in zr_test_print_rxflows. An empty name
    // prints as "-" and an empty group as "NONE".
    std::printf("  %*s %*s %*s %*s %*s %*s %*s %*d %*s %*s %*s", -6, id(media, flow_id).c_str(), -20,
                name && name[0] ? name : "-", -10, type, -20, source.c_str(), -10,
                media_format(flow, media).c_str(), addr_width, addresses.c_str(), -32,
                flow_status(intf).c_str(), -10, static_cast<int>(latency), -20,
                transport(flow_class, origin).c_str(), -11, tarvo_encryption_scheme_to_string(scheme), -48,
                group[0] ? group : "NONE");
    uint16_t slots = 0;
    zr_rxflow_num_slots(flow, &slots);
    // A flow without slots gets "-", so that the Channels cell is not left blank.
    if (!slots)
        std::printf(" -");
    else
        std::printf(" ");
    for (uint16_t s = 0; s < slots; ++s) {
        uint16_t n = 0;
        if (failed_at(zr_rxflow_num_slot_channels(flow, s, &n),
                      " Error getting channel count for slot %d: %s\n", s))
            return false;
        // A receive slot can feed several channels, so each slot is a bracketed list. Slot 0 with
        // A and B and slot 1 with none print as " [A,B],[]".
        std::printf("%s[", s ? "," : "");
        for (uint16_t k = 0; k < n; ++k) {
            zr_rxchannel_t *channel = nullptr;
            const kvo_error_t result = zr_rxflow_slot_channel_at_index(flow, s, k, &channel);
            // Reported directly rather than through failed_at(), which carries a single index;
            // this message needs both channel and slot.
            if (result != KVO_SUCCESS) {
                std::printf(" Error getting channel %d for slot %d: %s\n", k, s, zr_test__error_text(result));
                return false;
            }
            const char *channel_name = zr_rxchannel_get_name(channel);
            std::printf("%s%s", k ? "," : "", channel_name ? channel_name : "");
        }
        std::printf("]");
    }
    std::printf("\n");
    return true;
}

} // namespace

// Prints the transmit table for one media type, or for the whole device with TARVO_MEDIA__ALL.
// Stale data brings a warning but is printed all the same.
void zr_test_print_txflows(zr_device_t *device, tarvo_media_type_t media_type)
{
    // Titles, widths and the cells in print_txflow go by position: 14 titles and 14 widths, in the
    // same order.
    static const std::vector<std::string> kHeader = {"ID",        "Name",        "Flags",
                                                     "Format",    "Latency",     "Fpp",
                                                     "Addresses", "Destination", "Transport:AES67_ID",
                                                     "Status",    "Encryption",  "Read-only",
                                                     "FlowGroup", "Channels"};
    if (zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXFLOWS))
        std::puts("WARNING: this component has been marked as stale and needs updating");
    const int aw = address_width(device);
    const char *name = zr_device_get_name(device);
    std::printf(" TX flows for device %s:\n\n", name ? name : "");
    const int widths[] = {-6, -20, -8, -10, -8, -4, aw, -25, -20, -32, -11, -10, -48, -25};
    row(kHeader, widths);

    // The count and the lookup below must use the same selection, because i is an index into
    // either the full list or the list of that media type.
    const uint16_t n = media_type == TARVO_MEDIA__ALL ? zr_device_num_txflows(device)
                                                      : zr_device_num_media_txflows(device, media_type);
    for (uint16_t i = 0; i < n; ++i) {
        zr_txflow_t *flow = nullptr;
        const kvo_error_t result = media_type == TARVO_MEDIA__ALL
                                       ? zr_device_txflow_at_index(device, i, &flow)
                                       : zr_device_media_txflow_at_index(device, media_type, i, &flow);
        if (failed(result, "Error getting flow info: %s\n"))
            return;
        const bool ok = print_txflow(flow, aw);
        // Released before ok is tested, so the handle is given back on the failure path too.
        zr_txflow_release(&flow);
        if (!ok)
            return;
    }
}

// Receive counterpart of zr_test_print_txflows, with the same stale warning, media selection and
// stop at the first error, but its own 12 columns.
void zr_test_print_rxflows(zr_device_t *device, tarvo_media_type_t media_type)
{
    static const std::vector<std::string> kHeader = {"ID",         "Name",      "Type",
                                                     "Source",     "Format",    "Addresses",
                                                     "Status",     "Latency",   "Transport:AES67_ID",
                                                     "Encryption", "FlowGroup", "Channels"};
    if (zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_RXFLOWS))
        std::puts("WARNING: this component has been marked as stale and needs updating");
    const int aw = address_width(device);
    const char *name = zr_device_get_name(device);
    std::printf(" RX flows for device %s:\n\n", name ? name : "");
    const int widths[] = {-6, -20, -10, -20, -10, aw, -32, -10, -20, -11, -48, -40};
    row(kHeader, widths);

    const uint16_t n = media_type == TARVO_MEDIA__ALL ? zr_device_num_rxflows(device)
                                                      : zr_device_num_media_rxflows(device, media_type);
    for (uint16_t i = 0; i < n; ++i) {
        zr_rxflow_t *flow = nullptr;
        const kvo_error_t result = media_type == TARVO_MEDIA__ALL
                                       ? zr_device_rxflow_at_index(device, i, &flow)
                                       : zr_device_media_rxflow_at_index(device, media_type, i, &flow);
        if (failed(result, "Error getting flow info: %s\n"))
            return;
        // The result is kept rather than returned at once, since the flow must be released first.
        const bool ok = print_rxflow(flow, aw);
        zr_rxflow_release(&flow);
        if (!ok)
            return;
    }
}
