// The domain list message: the domains a client may join, as an offset array of items and an
// optional index range.
#include <algorithm>
#include <cstring>

#include "zdp_domain.h"
#include "zdp_domain_internal.h"

using namespace zdp_domain;

namespace {

// Payload positions.
constexpr size_t P_FLAGS = 0;
constexpr size_t P_ALL_ITEMS = 2;
constexpr size_t P_START = 4;
constexpr size_t P_END = 6;

// Item positions.
constexpr size_t I_FLAGS = 0;
constexpr size_t I_UUID = 2;
constexpr size_t I_LABEL = 18;
constexpr size_t I_ID = 20;
constexpr size_t I_ACCESS = 22;
constexpr size_t I_CLOCK = 24;
constexpr size_t I_LEGACY = 40;
constexpr size_t I_CAPS_LEN = 42;
constexpr size_t I_VALID_CAPS = 44;
constexpr size_t I_CAPS = 46;
constexpr size_t I_ROLE = 48;
constexpr size_t I_POLICY = 52;
constexpr size_t ITEM_SIZE = sizeof(zdp_raw_domain_list_item_t);
// The shortest item the reader accepts: flags, uuid and label offset, which end at 18 + 2 = 20.
// The fields from I_ID on lie past this limit, so each needs its own has() check before it is
// read.
constexpr size_t ITEM_MIN = 20;

// The policy bits the reader passes on. It masks the wire value with them, so any other bit a
// sender sets is dropped.
constexpr uint16_t POLICY_BITS = ZDP_RAW_DOMAIN_LIST_ITEM__POLICY_FLAG__BROWSE_ADHOC_TARVO |
                                 ZDP_RAW_DOMAIN_LIST_ITEM__POLICY_FLAG__BROWSE_SAP_SDP |
                                 ZDP_RAW_DOMAIN_LIST_ITEM__POLICY_FLAG__BROWSE_DOMAIN_TARVO |
                                 ZDP_RAW_DOMAIN_LIST_ITEM__POLICY_FLAG__BROWSE_DOMAIN_SDP;

// Bounds the length a mask states for itself by TARVO_CAPABILITY_MASK_BYTES, so that copies of
// this many bytes stay inside the fixed-size halves of the legacy layout.
size_t mask_bytes(const tarvo_capability_mask_t &m)
{
    return std::min<size_t>(m.caps_length, TARVO_CAPABILITY_MASK_BYTES);
}

// Fills an appended, zeroed item; heap data goes behind it.
kvo_error_t fill_item(zdp_message_write_info_t *msg, uint8_t *it, const zdp_domain_list_item_t *item)
{
    // These fields sit inside the item itself and are written for every item, so their flags are
    // set from the start. Flags for fields kept on the heap are added only after their allocation
    // has succeeded.
    uint16_t flags = ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_UUID |
                     ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_ID |
                     ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_ACCESS_POLICY |
                     ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_CLOCK_SUBDOMAIN |
                     ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_POLICY;
    memcpy(it + I_UUID, item->uuid.data, sizeof item->uuid.data);
    kvo_store_be16(it + I_ID, item->id);
    kvo_store_be16(it + I_ACCESS, item->access_policy);
    memcpy(it + I_CLOCK, item->clock_subdomain_name, sizeof item->clock_subdomain_name);

    // Only a null label is left out; an empty one is still written and flagged. The role further
    // down differs: null and empty both count as absent.
    if (item->label) {
        if (!zdp_message_allocate_string(msg, it + I_LABEL, item->label))
            return KVO_ERR_NOMEMORY;
        flags |= ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_LABEL;
    }

    // The legacy mask uses the same layout the reader expects: big-endian length, four bytes of
    // each array.
    const tarvo_capability_mask_t &mask = item->capability_mask;
    // One clamped length serves both encodings of the mask, so the legacy block and the separate
    // arrays describe the same bytes.
    const size_t n = mask_bytes(mask);
    uint8_t *legacy =
        zdp_message_allocate_on_heap(msg, it + I_LEGACY, ZDP_DOMAIN_LIST_LEGACY_CAPABILITY_MASK_SIZE);
    if (!legacy)
        return KVO_ERR_NOMEMORY;
    // The block holds the length at 0, valid_caps at 2 and caps at 6. The place of caps depends on
    // the array size of 4 and not on n: with n = 2, caps still starts at 6, which is where the
    // reader looks for it.
    kvo_store_be16(legacy, static_cast<uint16_t>(n));
    memcpy(legacy + 2, mask.valid_caps, n);
    memcpy(legacy + 2 + TARVO_CAPABILITY_MASK_BYTES, mask.caps, n);
    // Both encodings go into every item. A reader that finds the length and both array flags uses
    // the arrays, as zdp_domain_list_item__read does; one that knows only the legacy flag still
    // gets a mask.
    flags |= ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_LEGACY_CAPABILITY_MASK |
             ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_CAPS_LENGTH;
    kvo_store_be16(it + I_CAPS_LEN, static_cast<uint16_t>(n));
    if (n) {
        if (!zdp_message_allocate_data(msg, it + I_VALID_CAPS, n, mask.valid_caps) ||
            !zdp_message_allocate_data(msg, it + I_CAPS, n, mask.caps))
            return KVO_ERR_NOMEMORY;
    }
    // Set even when n is 0 and no array was written. The reader wants all three flags before it
    // chooses this form, and the stored length of 0 then keeps it from following the two offsets.
    flags |= ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_VALID_CAPABILITIES |
             ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_CAPABILITIES;

    if (item->role && item->role[0]) {
        if (!zdp_message_allocate_string(msg, it + I_ROLE, item->role))
            return KVO_ERR_NOMEMORY;
        flags |= ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_ROLE;
    }
    kvo_store_be16(it + I_POLICY, static_cast<uint16_t>(item->policy_flags));
    // Stored after the last step that can fail, so an item abandoned halfway still has the zero
    // flags it started with and announces no field.
    kvo_store_be16(it + I_FLAGS, flags);
    return KVO_SUCCESS;
}

// A text field of an item: absent, or a terminated string inside the message.
kvo_error_t read_text(const zdp_message_read_info_t *msg, size_t pos, const char **out)
{
    if (!has(msg, pos, 2))
        return KVO_ERR_INVALIDDATA;
    const uint16_t off = u16(msg, pos);
    // Offset 0 stands for an absent string. That is a success and leaves *out alone, so the caller
    // must have set it to null beforehand.
    if (off == 0)
        return KVO_SUCCESS;
    *out = zdp_heap_read_string(msg, off);
    return *out ? KVO_SUCCESS : KVO_ERR_INVALIDDATA;
}

} // namespace

// Lays out the fixed payload and, if items are expected, an offset array with room for max
// entries. It has to run before add_item and set_range_end, which refuse to work without the array
// or the payload. For example, max 0 with range 5 to 9 is accepted, while start 5 with end 0 is
// not.
extern "C" kvo_error_t zdp_domain_list_msg__payload_allocate(zdp_domain_list_msg_info_t *info)
{
    if (!info || !info->msg)
        return KVO_ERR_INVALIDPARAMETER;
    // A list carries items, a range, or both; a range needs its end.
    if ((info->domain_list_items.max == 0 && info->range.start == 0) ||
        (info->range.start != 0 && info->range.end == 0))
        return KVO_ERR_INVALIDPARAMETER;
    kvo_error_t err = zdp_message_allocate_payload(info->msg, sizeof(zdp_raw_domain_list_payload_t));
    if (err != KVO_SUCCESS)
        return err;
    uint8_t *p = info->msg->payload;
    uint16_t flags = 0;
    if (info->domain_list_items.max) {
        zdp_array_t *a = zdp_array_allocate(info->msg, p + P_ALL_ITEMS, info->domain_list_items.max);
        if (!a)
            return KVO_ERR_NOMEMORY;
        // Remembered for add_item, which appends to this array and counts its entries in curr.
        info->domain_list_items.array = a;
        info->domain_list_items.curr = 0;
        flags |= ZDP_RAW_DOMAIN_LIST__FIELD_FLAG__ALL_ITEMS;
    }
    // A start of 0 means no range, so an end given without a start is not written here.
    if (info->range.start) {
        kvo_store_be16(p + P_START, info->range.start);
        kvo_store_be16(p + P_END, info->range.end);
        flags |= ZDP_RAW_DOMAIN_LIST__FIELD_FLAG__RANGE;
    }
    kvo_store_be16(p + P_FLAGS, flags);
    return KVO_SUCCESS;
}

// Overwrites the end in a payload that is already allocated, for a sender that learns the last
// index only while adding items. The range flag is not touched: it was decided from range.start in
// payload_allocate.
extern "C" kvo_error_t zdp_domain_list_msg__set_range_end(zdp_domain_list_msg_info_t *info, uint16_t end)
{
    if (!info || !info->msg || !info->msg->payload)
        return KVO_ERR_INVALIDPARAMETER;
    info->range.end = end;
    kvo_store_be16(info->msg->payload + P_END, end);
    return KVO_SUCCESS;
}

// Appends one item to the array made by payload_allocate. The count grows only after the item is
// completely written, so after a failure the caller can still send the items added before it.
extern "C" kvo_error_t zdp_domain_list_msg__add_item(zdp_domain_list_msg_info_t *info,
                                                     const zdp_domain_list_item_t *item)
{
    if (!info || !info->msg || !item || !info->domain_list_items.array)
        return KVO_ERR_INVALIDPARAMETER;
    // The array was allocated for max entries. With max 3, the fourth call ends here, before
    // anything is appended to the message.
    if (info->domain_list_items.curr >= info->domain_list_items.max)
        return KVO_ERR_NOBUFS;
    uint8_t *it = zdp_array_allocate_element(info->msg, info->domain_list_items.array, ITEM_SIZE);
    if (!it)
        return KVO_ERR_NOMEMORY;
    kvo_error_t err = fill_item(info->msg, it, item);
    if (err != KVO_SUCCESS) {
        // The slot must not point at a half-written item.
        zdp_array_remove_last_element(info->domain_list_items.array);
        return err;
    }
    info->domain_list_items.curr++;
    return KVO_SUCCESS;
}

// Writes a single item outside any list, with the same encoding as add_item. There is no array
// slot to take back here, so after an error the caller has to drop the message or the field at
// offset.
extern "C" kvo_error_t zdp_domain_list_item__write(zdp_message_write_info_t *msg, void *offset,
                                                   const zdp_domain_list_item_t *item)
{
    if (!msg || !item)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *it = zdp_message_allocate_on_heap(msg, offset, ITEM_SIZE);
    if (!it)
        return KVO_ERR_NOMEMORY;
    return fill_item(msg, it, item);
}

// Gives direct access to the item array. Null covers a null message, a short payload, a missing
// flag and an array that fails its check, so the caller cannot tell these cases apart.
extern "C" const zdp_array_t *zdp_domain_list_msg__get_all_items(const zdp_message_read_info_t *msg)
{
    if (!msg || !msg->payload || msg->payload_length_bytes < P_ALL_ITEMS + 2)
        return nullptr;
    if (!(kvo_load_be16(msg->payload + P_FLAGS) & ZDP_RAW_DOMAIN_LIST__FIELD_FLAG__ALL_ITEMS))
        return nullptr;
    zdp_heap_read_info_t heap;
    if (zdp_array_init_read(msg, &heap, kvo_load_be16(msg->payload + P_ALL_ITEMS)) != KVO_SUCCESS)
        return nullptr;
    return heap.offset_array;
}

// Reads the list head leniently: apart from null arguments it returns success, and whatever is
// missing or malformed is left zeroed. Callers must look at items and range themselves instead of
// relying on the return code. The items are decoded one by one with zdp_domain_list_item__read.
extern "C" kvo_error_t zdp_domain_list_msg__read(const zdp_message_read_info_t *msg,
                                                 zdp_domain_list_msg_read_info_t *read_info)
{
    if (!msg || !read_info)
        return KVO_ERR_INVALIDPARAMETER;
    *read_info = {};
    read_info->msg = msg;
    if (!msg->payload || msg->payload_length_bytes < P_FLAGS + 2)
        return KVO_SUCCESS;
    const uint16_t flags = kvo_load_be16(msg->payload + P_FLAGS);
    if ((flags & ZDP_RAW_DOMAIN_LIST__FIELD_FLAG__ALL_ITEMS) &&
        msg->payload_length_bytes >= P_ALL_ITEMS + 2) {
        // A failed init may have filled in part of the structure, so it is cleared again and the
        // list reads as empty.
        if (zdp_array_init_read(msg, &read_info->items, kvo_load_be16(msg->payload + P_ALL_ITEMS)) !=
            KVO_SUCCESS)
            read_info->items = {};
    }
    // P_END + 2 = 8 bytes are needed, as start and end are taken together or not at all.
    if ((flags & ZDP_RAW_DOMAIN_LIST__FIELD_FLAG__RANGE) && msg->payload_length_bytes >= P_END + 2) {
        read_info->range.start = kvo_load_be16(msg->payload + P_START);
        read_info->range.end = kvo_load_be16(msg->payload + P_END);
    }
    return KVO_SUCCESS;
}

// Decodes one item at a message offset. Senders may stop the item early, so only the first 20
// bytes are required and each later field is checked when its flag announces it. The label and
// role point into the message, so they may be used only as long as its buffer lives.
extern "C" kvo_error_t zdp_domain_list_item__read(const zdp_message_read_info_t *msg, zdp_offset_t offset,
                                                  zdp_domain_list_item_t *item)
{
    if (!msg || !item)
        return KVO_ERR_INVALIDPARAMETER;
    // Checked before the item is cleared, so a bad offset leaves the caller's item unchanged.
    // Later errors leave it partly filled.
    if (!zdp_heap_resolve_sized(msg, offset, ITEM_MIN))
        return KVO_ERR_INVALIDDATA;
    *item = {};
    const size_t base = offset;
    const uint16_t flags = u16(msg, base + I_FLAGS);

    // No has() check is needed: the uuid takes bytes 2 to 17, inside the 20 resolved above.
    if (flags & ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_UUID)
        memcpy(item->uuid.data, msg->header + base + I_UUID, sizeof item->uuid.data);
    if (flags & ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_ID) {
        if (!has(msg, base + I_ID, 2))
            return KVO_ERR_INVALIDDATA;
        item->id = u16(msg, base + I_ID);
    }
    if (flags & ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_ACCESS_POLICY) {
        if (!has(msg, base + I_ACCESS, 2))
            return KVO_ERR_INVALIDDATA;
        item->access_policy = u16(msg, base + I_ACCESS);
    }
    if ((flags & ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_LABEL) &&
        read_text(msg, base + I_LABEL, &item->label) != KVO_SUCCESS)
        return KVO_ERR_INVALIDDATA;
    if (flags & ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_CLOCK_SUBDOMAIN) {
        if (!has(msg, base + I_CLOCK, sizeof item->clock_subdomain_name))
            return KVO_ERR_INVALIDDATA;
        memcpy(item->clock_subdomain_name, msg->header + base + I_CLOCK, sizeof item->clock_subdomain_name);
    }

    // Comes before the flag checks, so an item without any mask still ends up with an initialised
    // one, and its caps_length can serve as the limit below.
    tarvo_capability_mask_init(&item->capability_mask);
    const uint16_t full_caps = ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_CAPS_LENGTH |
                               ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_VALID_CAPABILITIES |
                               ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_CAPABILITIES;
    if ((flags & full_caps) == full_caps) {
        // One check for three neighbouring 16-bit fields: the length at 42 and the two offsets at
        // 44 and 46.
        if (!has(msg, base + I_CAPS_LEN, 6))
            return KVO_ERR_INVALIDDATA;
        // The smaller of the sender's length and the local one. If a sender states 8 bytes and the
        // local mask holds 4, the first 4 are used and the rest is ignored.
        const size_t n = std::min<size_t>(u16(msg, base + I_CAPS_LEN), mask_bytes(item->capability_mask));
        if (n) {
            // An array that does not resolve is passed over and the initialised bytes stay. The
            // legacy form below is stricter and rejects the item.
            if (const uint8_t *v = zdp_heap_resolve_sized(msg, u16(msg, base + I_VALID_CAPS), n))
                memcpy(item->capability_mask.valid_caps, v, n);
            if (const uint8_t *c = zdp_heap_resolve_sized(msg, u16(msg, base + I_CAPS), n))
                memcpy(item->capability_mask.caps, c, n);
        }
    } else if (flags & ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_LEGACY_CAPABILITY_MASK) {
        if (!has(msg, base + I_LEGACY, 2))
            return KVO_ERR_INVALIDDATA;
        const uint8_t *legacy = zdp_heap_resolve_sized(msg, u16(msg, base + I_LEGACY),
                                                       ZDP_DOMAIN_LIST_LEGACY_CAPABILITY_MASK_SIZE);
        if (!legacy)
            return KVO_ERR_INVALIDDATA;
        tarvo_capability_mask_t src{};
        // The length comes from the message and is capped at the array size, so src never claims
        // more bytes than were copied into it.
        src.caps_length = std::min<uint16_t>(kvo_load_be16(legacy), TARVO_CAPABILITY_MASK_BYTES);
        memcpy(src.valid_caps, legacy + 2, TARVO_CAPABILITY_MASK_BYTES);
        memcpy(src.caps, legacy + 2 + TARVO_CAPABILITY_MASK_BYTES, TARVO_CAPABILITY_MASK_BYTES);
        tarvo_capability_mask_copy(&item->capability_mask, &src);
    }

    if ((flags & ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_ROLE) &&
        read_text(msg, base + I_ROLE, &item->role) != KVO_SUCCESS)
        return KVO_ERR_INVALIDDATA;

    // An item without policy flags gets domain browsing as its default. This return ends the
    // function, so a new field must be read above it.
    if (!(flags & ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_POLICY)) {
        item->policy_flags = ZDP_RAW_DOMAIN_LIST_ITEM__POLICY_FLAG__BROWSE_DOMAIN_TARVO;
        return KVO_SUCCESS;
    }
    // The policy field lies at the end of the item, so the whole structure has to be present.
    if (!has(msg, base, ITEM_SIZE))
        return KVO_ERR_INVALIDDATA;
    item->policy_flags = u16(msg, base + I_POLICY) & POLICY_BITS;
    return KVO_SUCCESS;
}
