// The reload-defaults response: the presentation ids of the physical channels.
#include "zrcp_internal.h"
#include "zrcp_node.h"

using namespace zrcp;

namespace {

// Lowest offset the parser accepts, and the place where the base array itself begins.
constexpr uint32_t kBase = ZGCP_HEAD_SIZE;
constexpr size_t kArrayMin = 4; // head and one element

// An array of 16-bit elements whose _count elements the packet holds.
const zgcp_array_t *resolve_array(const zgcp_packet_t *p, zgcp_raw_offset_t off)
{
    if (!zgcp_offset_resolve(p, off, kBase, ZGCP_OFFSET_ALIGN_WORD, kArrayMin))
        return nullptr;
    return zgcp_offset_array_resolve(p, off, kBase);
}

// Stores n ids as a new array and reports its place through off. With n equal to 0 the loop does
// not run, so ids may be null.
kvo_error_t append_ids(zgcp_packet_buf_t *buf, uint16_t n, const uint16_t *ids, zgcp_raw_offset_t *off)
{
    zgcp_array_t *a = zgcp_array_allocate(buf, n, 2, ZGCP_OFFSET_ALIGN_WORD, off);
    if (!a)
        return KVO_ERR_NOBUFS;
    auto *elems = static_cast<uint8_t *>(zgcp_array_buf(a));
    // Ids arrive in host order and are stored big-endian, the order copy_ids loads them in.
    for (uint16_t i = 0; i < n; ++i)
        kvo_store_be16(elems + 2 * i, ids[i]);
    zgcp_array_set_count(a, n);
    return KVO_SUCCESS;
}

// On entry *num is the room in ids, on return the count the packet declares. With room for 4 and
// an array of 6, four ids are copied and *num becomes 6, so the caller can tell that two are
// missing.
void copy_ids(const zgcp_array_t *a, uint16_t *num, uint16_t *ids)
{
    if (!num)
        return;
    const unsigned n = a->_count < *num ? a->_count : *num;
    // The elements start behind the two-byte array head.
    const auto *elems = reinterpret_cast<const uint8_t *>(a) + 2;
    // A null ids asks for the count alone.
    if (ids) {
        for (unsigned i = 0; i < n; ++i)
            ids[i] = kvo_load_be16(elems + 2 * i);
    }
    *num = a->_count;
}

} // namespace

extern "C" {

kvo_error_t zrcp_reload_defaults_response_init(zgcp_packet_buf_t *p, uint16_t num_physical_tx_channels,
                                               const uint16_t *tx_channel_presentation_ids,
                                               uint16_t num_physical_rx_channels,
                                               const uint16_t *rx_channel_presentation_ids)
{
    if (!p || (num_physical_tx_channels && !tx_channel_presentation_ids) ||
        (num_physical_rx_channels && !rx_channel_presentation_ids))
        return KVO_ERR_INVALIDPARAMETER;
    // The base array sits right behind the head.
    if (!zgcp_set_msg_size(p, ZGCP_HEAD_SIZE))
        return KVO_ERR_NOBUFS;
    zgcp_raw_offset_t base_off = 0;
    zgcp_array_t *base = zgcp_array_allocate(p, 2, 2, ZGCP_OFFSET_ALIGN_WORD, &base_off);
    if (!base)
        return KVO_ERR_NOBUFS;
    zgcp_raw_offset_t tx_off = 0;
    zgcp_raw_offset_t rx_off = 0;
    if (append_ids(p, num_physical_tx_channels, tx_channel_presentation_ids, &tx_off) != KVO_SUCCESS ||
        append_ids(p, num_physical_rx_channels, rx_channel_presentation_ids, &rx_off) != KVO_SUCCESS)
        return KVO_ERR_NOBUFS;
    // Order matters: element 0 is the transmit array and element 1 the receive array, as the
    // parser reads them. They are added once both id arrays have been stored.
    zgcp_offset_array_add_element(base, tx_off);
    zgcp_offset_array_add_element(base, rx_off);
    return KVO_SUCCESS;
}

kvo_error_t zrcp_reload_defaults_response_parse(const zgcp_packet_t *p, uint16_t *num_physical_tx_channels,
                                                uint16_t *tx_channel_presentation_ids,
                                                uint16_t *num_physical_rx_channels,
                                                uint16_t *rx_channel_presentation_ids)
{
    if (!p)
        return KVO_ERR_INVALIDPARAMETER;
    const zgcp_array_t *base = resolve_array(p, zgcp_raw_offset_from_host(kBase));
    // Further elements are tolerated and ignored.
    if (!base || base->_count < 2)
        return KVO_ERR_INVALIDDATA;
    const zgcp_array_t *tx = resolve_array(p, zgcp_offset_array_get_element(base, 0));
    const zgcp_array_t *rx = resolve_array(p, zgcp_offset_array_get_element(base, 1));
    // Both arrays are resolved before anything is copied, so malformed data leaves the caller's
    // counts and ids untouched.
    if (!tx || !rx)
        return KVO_ERR_INVALIDDATA;
    copy_ids(tx, num_physical_tx_channels, tx_channel_presentation_ids);
    copy_ids(rx, num_physical_rx_channels, rx_channel_presentation_ids);
    return KVO_SUCCESS;
}

} // extern "C"
