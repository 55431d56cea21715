// The transmit ("t") and receive ("r") channel tables.
#include <cstdio>
#include <string>
#include <vector>

#include "zr_test_cells.h"
#include "zr_test_private.h"

using namespace zr_test_cells;

namespace {

// Equals the width of the Status column in the receive table's kWidths; change the two together.
constexpr size_t kRxStatusCell = 20;

// A stale channel shows its id and "?" everywhere else.
std::vector<std::string> stale_row(const std::string &id, size_t columns)
{
    // The id overwrites the first cell, so columns must be at least 1. Callers pass the header's
    // size, which keeps a stale row as wide as the others.
    std::vector<std::string> cells(columns, "?");
    cells[0] = id;
    return cells;
}

// Replaces only a null pointer; an empty string is returned as it is. The cells are std::string,
// which must not be built from null.
const char *text_or(const char *text, const char *fallback)
{
    return text ? text : fallback;
}

} // namespace

// Prints one row per channel of any media type. kWidths, kHeader and the row built at the end each
// have ten entries in the same order, so a new column has to be added to all three.
void zr_test_print_txchannels(zr_device_t *device)
{
    static const int kWidths[] = {-6, -20, -6, -20, -8, -8, -6, -11, -11, -10};
    static const std::vector<std::string> kHeader = {"ID",   "Name", "DG",         "Format",     "Enable",
                                                     "Mute", "dBu",  "Ext Status", "Encryption", "Read-only"};
    // A stale component only earns a warning; the table is still printed from what the device
    // object holds.
    if (zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXCHANNELS))
        std::puts("WARNING: the TX_CHANNELS component has been marked as stale and needs updating");
    std::printf(" TX Channels for device %s:\n\n", text_or(zr_device_get_name(device), ""));
    row(kHeader, kWidths);

    uint16_t count = 0;
    zr_txchannel_t *const *channels = nullptr;
    // On failure the output ends after the header row.
    if (zr_device_get_media_txchannels(device, TARVO_MEDIA__ALL, &count, &channels) != KVO_SUCCESS ||
        !channels)
        return;
    for (uint16_t i = 0; i < count; ++i) {
        const zr_txchannel_t *c = channels[i];
        const tarvo_media_type_t media = zr_txchannel_get_media_type(c);
        const std::string id_cell = id(media, zr_txchannel_get_id(c));
        if (zr_txchannel_is_stale(c)) {
            row(stale_row(id_cell, kHeader.size()), kWidths);
            continue;
        }
        std::string encryption = tarvo_encryption_scheme_to_string(zr_txchannel_encryption_scheme(c));
        // The mark is added to the scheme's name only when the channel reports itself encrypted,
        // so the cell shows both facts.
        if (zr_txchannel_encrypted(c))
            encryption += " !";
        row({id_cell, text_or(zr_txchannel_get_name(c), ""),
             display_group(device, zr_txchannel_get_display_group_id(c)),
             format(media, zr_txchannel_get_media_format(c)), boolean(zr_txchannel_is_enabled(c)),
             audio_bool(media, zr_txchannel_is_muted(c)), dbu(media, zr_txchannel_get_signal_reflevel(c)),
             tarvo_extstatus_to_string(zr_txchannel_get_extstatus(c)), encryption,
             audio_bool(media, zr_txchannel_is_read_only(c))},
            kWidths);
    }
}

// Same plan as the transmit table with fourteen columns, plus a flow lookup for each channel that
// has one. The widths, the header and the row must stay in step.
void zr_test_print_rxchannels(zr_device_t *device)
{
    static const int kWidths[] = {-6, -20, -6, -30, -8, -6, -6, -31, -20, -8, -10, -11, -11, -10};
    static const std::vector<std::string> kHeader = {
        "ID",           "Name",   "DG",      "Format",     "Latency",     "Mute",       "dBu",
        "Subscription", "Status", "Flow ID", "Ext Status", "Proc Status", "Encryption", "Read-only"};
    if (zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_RXCHANNELS))
        std::puts("WARNING: the RX_CHANNELS component has been marked as stale and needs updating");
    std::printf(" RX Channels for device %s:\n\n", text_or(zr_device_get_name(device), ""));
    row(kHeader, kWidths);

    uint16_t count = 0;
    zr_rxchannel_t *const *channels = nullptr;
    if (zr_device_get_media_rxchannels(device, TARVO_MEDIA__ALL, &count, &channels) != KVO_SUCCESS ||
        !channels)
        return;
    // Read once for the whole table. While the flow component is stale no flow is looked up, and
    // the Flow ID cell of each fresh channel shows "?".
    const bool flows_stale = zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_RXFLOWS);
    for (uint16_t i = 0; i < count; ++i) {
        const zr_rxchannel_t *c = channels[i];
        const tarvo_media_type_t media = zr_rxchannel_get_media_type(c);
        const std::string id_cell = id(media, zr_rxchannel_get_id(c));
        if (zr_rxchannel_is_stale(c)) {
            row(stale_row(id_cell, kHeader.size()), kWidths);
            continue;
        }
        const char *name = text_or(zr_rxchannel_get_name(c), "");
        const char *sub_channel = zr_rxchannel_get_subscription_channel(c);
        const char *sub_device = zr_rxchannel_get_subscription_device(c);
        // A missing or empty channel name means no subscription, and both the Latency and the
        // Subscription cells then show "-".
        const bool subscribed = sub_channel && sub_channel[0];

        zr_rxflow_t *flow = nullptr;
        tarvo_id_t fid = 0;
        kvo_error_t result = KVO_SUCCESS;
        const bool associated = !flows_stale && zr_rxchannel_get_associated_flow_id(c);
        if (associated) {
            // A flow obtained here is held until the row is printed and has to be released at the
            // end of this pass. If only the id lookup fails, flow is still set, so the encryption
            // test and the release below still apply.
            result = zr_device_rxflow_with_channel(device, c, &flow);
            if (result == KVO_SUCCESS)
                result = zr_rxflow_get_id(flow, &fid);
            if (result != KVO_SUCCESS)
                std::printf("Error getting flow for channel '%s': %s\n", name, zr_test__error_text(result));
        }
        // Three outcomes: "?" when the flow is unknown because of staleness or an error, the
        // number when there is one, and "-" when the channel has no flow.
        const std::string flow_id = flows_stale || result != KVO_SUCCESS ? "?"
                                    : associated                         ? std::to_string(fid)
                                                                         : "-";

        const tarvo_rxstatus_t rxstatus = zr_rxchannel_get_status(c);
        std::string status = rxstatus ? tarvo_rxstatus_to_string(rxstatus) : "-";
        // This mark comes from the flow, not the channel, so a channel without a flow does not get
        // it.
        if (flow && zr_rxflow_get_encryption_scheme(flow) != TARVO_ENCRYPTION__NONE)
            status += " !";
        // At most 19 characters are kept, which leaves one blank before the next column. A text of
        // 24 is cut to 19, and one of exactly 19 is untouched.
        if (status.size() >= kRxStatusCell)
            status.resize(kRxStatusCell - 1);

        row({id_cell, name, display_group(device, zr_rxchannel_get_display_group_id(c)),
             format(media, zr_rxchannel_get_media_format(c)),
             subscribed ? std::to_string(zr_rxchannel_get_subscription_latency_us(c)) : "-",
             audio_bool(media, zr_rxchannel_is_muted(c)), dbu(media, zr_rxchannel_get_signal_reflevel(c)),
             subscribed ? std::string(sub_channel) + "@" + text_or(sub_device, "") : "-", status, flow_id,
             tarvo_extstatus_to_string(zr_rxchannel_get_extstatus(c)),
             tarvo_media_processing_status_to_string(zr_rxchannel_get_media_processing_status(c)),
             tarvo_encryption_scheme_to_string(zr_rxchannel_encryption_supported(c)),
             audio_bool(media, zr_rxchannel_is_read_only(c))},
            kWidths);
        // Tests the pointer rather than the result, so a flow whose id could not be read is
        // released as well. A continue added between the lookup and here would leak it.
        if (flow)
            zr_rxflow_release(&flow);
    }
}
