// Domain lookup payloads: registrations, deregistrations and updates with their device and SDP
// records. Writers check their input before appending anything; readers check every field
// against the message.
#include <cstring>
#include <iterator>

#include "zdp_domain.h"
#include "zdp_domain_internal.h"

using namespace zdp_domain;

namespace {

// Leaves one byte of a tarvo_name_t for the terminator.
constexpr size_t kNameMaxChars = TARVO_NAME_LENGTH - 1;

// Registration payloads.
constexpr size_t kQueryUuid = 0, kQueryLookupId = 16, kQueryFieldFlags = 22, kQueryName = 24, kQueryManf = 26,
                 kQueryMode = 30;
// Smallest payloads the readers accept. 28 covers the device query up to its manufacturer offset
// (26 + 2), but not the mode filter at 30, which gets its own size check. 26 covers the SDP query
// up to its type (24 + 2).
constexpr size_t kQueryDeviceMin = 28, kQuerySdpType = 24, kQuerySdpMin = 26;
// Update payload.
constexpr size_t kUpdateUuid = 0, kUpdateLookupId = 16, kUpdateFlags = 20, kUpdateRecord = 22;
// Device record.
constexpr size_t kDeviceName = 0, kDeviceFlags = 2, kDeviceInfo = 4, kDeviceAdverts = 6;
// Device information.
constexpr size_t kInfoFlags = 0, kInfoDefaultName = 2, kInfoManf = 4, kInfoModel = 6, kInfoDomainAddr = 8,
                 kInfoMode = 11, kInfoAddr0 = 12, kInfoAddr1 = 16, kInfoMin = 8;
// Advert entry.
constexpr size_t kAdvertFlags = 0, kAdvertType = 2, kAdvertTxt = 4, kAdvertTxtLen = 6, kAdvertPort = 8;
// SDP record.
constexpr size_t kSdpFlags = 0, kSdpId = 2, kSdpDescriptor = 4;

// The advert records a device record can carry, in wire order, with the service type each has.
struct AdvertKind {
    // The same bit is tested in device->flags when writing and set there when reading.
    uint32_t flag;
    // Compared as a whole string against the advert type found in the message.
    const char *type;
    zdp_domain_lookup_device_advert_t zdp_domain_lookup_device_t::*record;
};
// Only the device reader and writer use this table. The writer emits adverts in this order, and
// its local array is sized from the table, so a further entry needs no change there.
constexpr AdvertKind kAdvertKinds[] = {
    {ZB_DOMAIN_LOOKUP_HAS_ROUTER_RECORD, "_davoruzi-zrc._udp", &zdp_domain_lookup_device_t::router_record},
    {ZB_DOMAIN_LOOKUP_HAS_CONMON_RECORD, "_davoruzi-cmc._udp", &zdp_domain_lookup_device_t::conmon_record},
    {ZB_DOMAIN_LOOKUP_HAS_VIA_RECORD, "_davoruzi-via._tcp", &zdp_domain_lookup_device_t::via_record},
};

// Looks at no more than TARVO_NAME_LENGTH bytes, so a buffer without a terminator is refused and
// not read past its end. With a length of 32, 31 characters pass, while 32 bytes without a zero
// give 32 and fail.
bool name_fits(const char *name)
{
    return strnlen(name, TARVO_NAME_LENGTH) <= kNameMaxChars;
}

// Allocates the payload and hands back its start. Any failure is reported as KVO_ERR_NOMEMORY, and
// *p is set only on success.
kvo_error_t new_payload(zdp_message_write_info_t *msg, size_t size, uint8_t **p)
{
    if (zdp_message_allocate_payload(msg, static_cast<uint16_t>(size)) != KVO_SUCCESS)
        return KVO_ERR_NOMEMORY;
    *p = msg->payload;
    return KVO_SUCCESS;
}

// A payload of at least `size` bytes, or null.
const uint8_t *payload_min(const zdp_message_read_info_t *m, size_t size)
{
    // Does not check m itself; each caller has already refused a null message.
    return m->payload && m->payload_length_bytes >= size ? m->payload : nullptr;
}

// A heap name of at most 31 characters copied into a name buffer.
kvo_error_t read_name(const zdp_message_read_info_t *m, uint16_t off, tarvo_name_t out)
{
    const char *s = zdp_heap_read_string(m, off);
    if (!s || !name_fits(s))
        return KVO_ERR_INVALIDDATA;
    // The + 1 copies the terminator too. name_fits has limited the string to 31 characters, so
    // this is at most 32 bytes, the size of the buffer.
    memcpy(out, s, strlen(s) + 1);
    return KVO_SUCCESS;
}

// Copies four bytes without swapping them and without needing an aligned source. The writer stores
// the IPv4 addresses with memcpy as well, so their byte order stays the same in both directions.
uint32_t raw32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Decodes one advert entry whose full size the caller has already checked. The type and TXT data
// are not copied but point into the message, so the result must not outlive the message buffer.
kvo_error_t read_advert(const zdp_message_read_info_t *m, const uint8_t *e,
                        zdp_domain_lookup_device_advert_t *a)
{
    *a = {};
    const uint16_t flags = kvo_load_be16(e + kAdvertFlags);
    if (flags & ZDP_DOMAIN_RAW_LOOKUP_DEVICE_ADVERT__FLAG__HAS_ADVERT_TYPE) {
        a->advert_type = zdp_heap_read_string(m, kvo_load_be16(e + kAdvertType));
        if (!a->advert_type)
            return KVO_ERR_INVALIDDATA;
    }
    if (flags & ZDP_DOMAIN_RAW_LOOKUP_DEVICE_ADVERT__FLAG__HAS_TXT_RECORD) {
        // A length of 0 is valid and leaves txt_record null without looking at the offset.
        // Otherwise all the announced bytes must lie inside the message.
        a->txt_record_len = kvo_load_be16(e + kAdvertTxtLen);
        if (a->txt_record_len) {
            a->txt_record = zdp_heap_resolve_sized(m, kvo_load_be16(e + kAdvertTxt), a->txt_record_len);
            if (!a->txt_record)
                return KVO_ERR_INVALIDDATA;
        }
    }
    if (flags & ZDP_DOMAIN_RAW_LOOKUP_DEVICE_ADVERT__FLAG__HAS_PORT)
        a->port = kvo_load_be16(e + kAdvertPort);
    return KVO_SUCCESS;
}

// Decodes the device information block into a structure the caller has cleared; fields without a
// flag keep that zero value. Only the first 8 bytes are required at once, so a shorter block
// passes as long as it does not announce a later field.
kvo_error_t read_info(const zdp_message_read_info_t *m, uint16_t off, zdp_domain_lookup_device_info_t *info)
{
    // Eight bytes hold the flags and the offsets of default name, manufacturer and model, the last
    // one at 6 to 7.
    const uint8_t *in = zdp_heap_resolve_sized(m, off, kInfoMin);
    if (!in)
        return KVO_ERR_INVALIDDATA;
    const uint16_t flags = kvo_load_be16(in + kInfoFlags);
    if ((flags & ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_DEFAULT_NAME) &&
        read_name(m, kvo_load_be16(in + kInfoDefaultName), info->default_name) != KVO_SUCCESS)
        return KVO_ERR_INVALIDDATA;
    if (flags & ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_MANUFACTURER) {
        // in + kInfoManf holds an offset, not the id itself, so the target needs a check of its
        // own before the copy.
        const uint8_t *p =
            zdp_heap_resolve_sized(m, kvo_load_be16(in + kInfoManf), sizeof info->manf_id.data);
        if (!p)
            return KVO_ERR_INVALIDDATA;
        memcpy(info->manf_id.data, p, sizeof info->manf_id.data);
    }
    if (flags & ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_MODEL_ID) {
        const uint8_t *p =
            zdp_heap_resolve_sized(m, kvo_load_be16(in + kInfoModel), sizeof info->model_id.data);
        if (!p)
            return KVO_ERR_INVALIDDATA;
        memcpy(info->model_id.data, p, sizeof info->model_id.data);
    }
    if (flags & ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_DOMAIN_ADDR) {
        // Its offset field lies past the 8 bytes resolved above.
        if (!has(m, size_t(off) + kInfoDomainAddr, 2))
            return KVO_ERR_INVALIDDATA;
        // This second check covers the six address bytes the offset leads to; has() above only
        // covered the offset. For a block at 100, that offset is read from bytes 108 and 109.
        const uint8_t *p = zdp_heap_resolve_sized(m, kvo_load_be16(in + kInfoDomainAddr), 6);
        if (!p)
            return KVO_ERR_INVALIDDATA;
        zdp_domain_raw_route_address_t raw;
        memcpy(raw.raw, p, sizeof raw.raw);
        info->domain_addr = zdp_domain_routing_address_from_raw(&raw);
    }
    // Mode and IPv4 addresses lie at 11, 12 and 16, beyond the 8 bytes resolved first. One check
    // of the full structure covers all three, and it matters only if one of them is announced.
    const bool whole = has(m, off, sizeof(zdp_domain_raw_lookup_device_info_t));
    if (flags & (ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_DEVICE_MODE |
                 ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_INADDR_0 |
                 ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_INADDR_1)) {
        if (!whole)
            return KVO_ERR_INVALIDDATA;
    }
    if (flags & ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_DEVICE_MODE) {
        const uint8_t mode = in[kInfoMode];
        // A stored 0 leaves device_mode at its cleared value. Otherwise only the masked bits
        // count, and a result above the legacy mode becomes the invalid mode, so a mode this code
        // does not know does not reject the record.
        if (mode) {
            const uint8_t low = mode & ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__DEVICE_MODE_MASK;
            info->device_mode = low > ZDP_DOMAIN_LOOKUP_DEVICE_INFO__DEVICE_MODE__LEGACY
                                    ? uint8_t(ZDP_DOMAIN_LOOKUP_DEVICE_INFO__DEVICE_MODE__INVALID)
                                    : low;
        }
    }
    if (flags & ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_INADDR_0)
        info->address_v4.primary.addr = raw32(in + kInfoAddr0);
    if (flags & ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_INADDR_1)
        info->address_v4.secondary.addr = raw32(in + kInfoAddr1);
    return KVO_SUCCESS;
}

// Device and SDP lookup queries share one head: domain uuid, then lookup id.
template <typename Query>
kvo_error_t write_query_head(zdp_message_write_info_t *msg, size_t payload_size, const Query *query,
                             uint8_t **p)
{
    // The payload size differs between the two queries, so the caller passes it; the positions of
    // uuid and lookup id are the same.
    if (new_payload(msg, payload_size, p) != KVO_SUCCESS)
        return KVO_ERR_NOMEMORY;
    memcpy(*p + kQueryUuid, query->domain_id.data, sizeof query->domain_id.data);
    kvo_store_be32(*p + kQueryLookupId, query->lookup_id);
    return KVO_SUCCESS;
}

// The payload, cleared query and its head when the payload holds min_size bytes, else NULL.
template <typename Query>
const uint8_t *read_query_head(const zdp_message_read_info_t *msg, size_t min_size, Query *query)
{
    *query = {};
    // The query is already cleared here, so after a failure the caller holds an empty query and
    // not old values.
    const uint8_t *p = payload_min(msg, min_size);
    if (!p)
        return nullptr;
    memcpy(query->domain_id.data, p + kQueryUuid, sizeof query->domain_id.data);
    query->lookup_id = kvo_load_be32(p + kQueryLookupId);
    return p;
}

} // namespace

// Writes a device lookup registration. The name filter is validated before the payload is
// allocated, so a name that is too long leaves the message untouched. The manufacturer and name
// filters go on the heap, while the mode filter sits in the payload.
extern "C" kvo_error_t
zdp_domain_device_lookup_query_register_payload_write(zdp_message_write_info_t *msg,
                                                      const zdp_domain_device_lookup_query_t *query)
{
    if (!msg || !query)
        return KVO_ERR_INVALIDPARAMETER;
    // Tested once and used twice: for the check here and for the write below. The name is looked
    // at only if its flag is set.
    const bool name = query->field_flags & ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_DEVICE_NAME_FILTER;
    if (name && !name_fits(query->device_name))
        return KVO_ERR_INVALIDDATA;
    uint8_t *p;
    if (write_query_head(msg, sizeof(zdp_domain_raw_device_lookup_query_payload_t), query, &p) != KVO_SUCCESS)
        return KVO_ERR_NOMEMORY;
    // Collects wire flags, which are separate constants from the query's own field flags. Each is
    // added only when its filter has been written.
    uint16_t flags = 0;
    if (name) {
        if (!zdp_message_allocate_string(msg, p + kQueryName, query->device_name))
            return KVO_ERR_NOMEMORY;
        flags |= ZDP_DOMAIN_RAW_DEVICE_LOOKUP_QUERY__FIELD_FLAG__HAS_DEVICE_NAME_FILTER;
    }
    if (query->field_flags & ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_MANF_FILTER) {
        if (!zdp_message_allocate_data(msg, p + kQueryManf, sizeof query->manf_filter.data,
                                       query->manf_filter.data))
            return KVO_ERR_NOMEMORY;
        flags |= ZDP_DOMAIN_RAW_DEVICE_LOOKUP_QUERY__FIELD_FLAG__HAS_MANF_FILTER;
    }
    if (query->field_flags & ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_DEVICE_MODE_FILTER) {
        kvo_store_be16(p + kQueryMode, query->device_mode_filter);
        flags |= ZDP_DOMAIN_RAW_DEVICE_LOOKUP_QUERY__FIELD_FLAG__HAS_DEVICE_MODE_FILTER;
    }
    // Stored once all filters are in place, so the flags never announce one whose allocation
    // failed.
    kvo_store_be16(p + kQueryFieldFlags, flags);
    return KVO_SUCCESS;
}

// Reads a device lookup registration and turns the wire flags back into field flags. A field flag
// is set only after its value was read successfully, so the caller can rely on the flags after a
// success.
extern "C" kvo_error_t
zdp_domain_device_lookup_query_register_payload_read(const zdp_message_read_info_t *msg,
                                                     zdp_domain_device_lookup_query_t *query)
{
    if (!msg || !query)
        return KVO_ERR_INVALIDPARAMETER;
    const uint8_t *p = read_query_head(msg, kQueryDeviceMin, query);
    if (!p)
        return KVO_ERR_INVALIDDATA;
    const uint16_t flags = kvo_load_be16(p + kQueryFieldFlags);
    // Reading this offset and the manufacturer offset needs no further check, as both lie within
    // the 28 bytes read_query_head required.
    const uint16_t name_off = kvo_load_be16(p + kQueryName);
    // A flag with offset 0 is treated as no filter, not as an error; the manufacturer filter below
    // follows the same rule.
    if ((flags & ZDP_DOMAIN_RAW_DEVICE_LOOKUP_QUERY__FIELD_FLAG__HAS_DEVICE_NAME_FILTER) && name_off) {
        if (read_name(msg, name_off, query->device_name) != KVO_SUCCESS)
            return KVO_ERR_INVALIDDATA;
        query->field_flags |= ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_DEVICE_NAME_FILTER;
    }
    const uint16_t manf_off = kvo_load_be16(p + kQueryManf);
    if ((flags & ZDP_DOMAIN_RAW_DEVICE_LOOKUP_QUERY__FIELD_FLAG__HAS_MANF_FILTER) && manf_off) {
        const uint8_t *m = zdp_heap_resolve_sized(msg, manf_off, sizeof query->manf_filter.data);
        if (!m)
            return KVO_ERR_INVALIDDATA;
        memcpy(query->manf_filter.data, m, sizeof query->manf_filter.data);
        query->field_flags |= ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_MANF_FILTER;
    }
    if (flags & ZDP_DOMAIN_RAW_DEVICE_LOOKUP_QUERY__FIELD_FLAG__HAS_DEVICE_MODE_FILTER) {
        // The mode filter lies at 30, past the required 28 bytes. A 28-byte payload is therefore
        // valid without this flag and invalid with it.
        if (msg->payload_length_bytes < sizeof(zdp_domain_raw_device_lookup_query_payload_t))
            return KVO_ERR_INVALIDDATA;
        query->device_mode_filter = kvo_load_be16(p + kQueryMode);
        query->field_flags |= ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_DEVICE_MODE_FILTER;
    }
    return KVO_SUCCESS;
}

// Writes an SDP lookup registration. The only type that can be sent is SDP, and a query without a
// type is allowed too. A wrong type is refused before the payload is allocated.
extern "C" kvo_error_t
zdp_domain_sdp_lookup_query_register_payload_write(zdp_message_write_info_t *msg,
                                                   const zdp_domain_sdp_lookup_query_t *query)
{
    if (!msg || !query)
        return KVO_ERR_INVALIDPARAMETER;
    const bool typed = query->field_flags & ZDP_DOMAIN_SDP_LOOKUP_QUERY_FIELD_FLAG_HAS_TYPE;
    if (typed && query->type != ZDP_DOMAIN_LOOKUP_TYPE_SDP)
        return KVO_ERR_INVALIDDATA;
    uint8_t *p;
    if (write_query_head(msg, sizeof(zdp_domain_raw_sdp_lookup_query_payload_t), query, &p) != KVO_SUCCESS)
        return KVO_ERR_NOMEMORY;
    // Flag and type are written together, so a reader that sees the flag always finds the type
    // filled in.
    if (typed) {
        kvo_store_be16(p + kQueryFieldFlags, ZDP_DOMAIN_RAW_SDP_LOOKUP_QUERY__FIELD_FLAG__HAS_TYPE);
        kvo_store_be16(p + kQuerySdpType, ZDP_DOMAIN_RAW_SDP_LOOKUP_QUERY__TYPE_SDP);
    }
    return KVO_SUCCESS;
}

// Reads an SDP lookup registration. Without the type flag the query succeeds with no field flags
// set; with it, any type other than SDP is rejected.
extern "C" kvo_error_t zdp_domain_sdp_lookup_query_register_payload_read(const zdp_message_read_info_t *msg,
                                                                         zdp_domain_sdp_lookup_query_t *query)
{
    if (!msg || !query)
        return KVO_ERR_INVALIDPARAMETER;
    const uint8_t *p = read_query_head(msg, kQuerySdpMin, query);
    if (!p)
        return KVO_ERR_INVALIDDATA;
    if (kvo_load_be16(p + kQueryFieldFlags) & ZDP_DOMAIN_RAW_SDP_LOOKUP_QUERY__FIELD_FLAG__HAS_TYPE) {
        if (kvo_load_be16(p + kQuerySdpType) != ZDP_DOMAIN_RAW_SDP_LOOKUP_QUERY__TYPE_SDP)
            return KVO_ERR_INVALIDDATA;
        query->type = ZDP_DOMAIN_LOOKUP_TYPE_SDP;
        // A plain assignment is enough, since read_query_head cleared the query and this is the
        // only field flag the function sets.
        query->field_flags = ZDP_DOMAIN_SDP_LOOKUP_QUERY_FIELD_FLAG_HAS_TYPE;
    }
    return KVO_SUCCESS;
}

// The payload is the lookup id alone. The lookup has to be named by the same id its registration
// carried in its query head.
extern "C" kvo_error_t zdp_domain_lookup_query_deregister_payload_write(zdp_message_write_info_t *msg,
                                                                        zdp_domain_lookup_id_t lookup_id)
{
    if (!msg)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *p;
    if (new_payload(msg, ZDP_DOMAIN_LOOKUP_DEREGISTER_PAYLOAD_SIZE, &p) != KVO_SUCCESS)
        return KVO_ERR_NOMEMORY;
    kvo_store_be32(p, lookup_id);
    return KVO_SUCCESS;
}

// Reads the lookup id. It is set to 0 before the payload is checked, so a caller that gets an
// error for a short payload does not keep an old id.
extern "C" kvo_error_t zdp_domain_lookup_query_deregister_payload_read(const zdp_message_read_info_t *msg,
                                                                       zdp_domain_lookup_id_t *lookup_id)
{
    if (!msg || !lookup_id)
        return KVO_ERR_INVALIDPARAMETER;
    *lookup_id = 0;
    const uint8_t *p = payload_min(msg, ZDP_DOMAIN_LOOKUP_DEREGISTER_PAYLOAD_SIZE);
    if (!p)
        return KVO_ERR_INVALIDDATA;
    *lookup_id = kvo_load_be32(p);
    return KVO_SUCCESS;
}

namespace {

// Device and SDP lookup updates share one payload: uuid, lookup id, flags and one optional record.
template <typename Update, typename WriteRecord>
kvo_error_t write_update(zdp_message_write_info_t *msg, const Update *update, bool has_record,
                         uint16_t record_flag, WriteRecord write_record)
{
    // This has to stay ahead of the first use of update. The public writers pass a null pointer
    // through to here and rely on it being refused.
    if (!msg || !update)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *p;
    if (new_payload(msg, sizeof(zdp_domain_raw_lookup_update_payload_t), &p) != KVO_SUCCESS)
        return KVO_ERR_NOMEMORY;
    memcpy(p + kUpdateUuid, update->domain_id.data, sizeof update->domain_id.data);
    kvo_store_be32(p + kUpdateLookupId, update->lookup_id);
    // Completion and a record are independent: one update may carry both, either one or neither.
    uint16_t flags = update->lookup_complete ? ZDP_DOMAIN_RAW_LOOKUP_UPDATE__FLAG__QUERY_COMPLETED : 0;
    if (has_record) {
        // The callback gets the position of the record's offset field and appends the record
        // behind the payload. Its error goes back unchanged, and the flags are then not stored.
        kvo_error_t err = write_record(p + kUpdateRecord);
        if (err != KVO_SUCCESS)
            return err;
        flags |= record_flag;
    }
    kvo_store_be16(p + kUpdateFlags, flags);
    return KVO_SUCCESS;
}

// Returns the record's offset when the flags announce one, else 0.
template <typename Update>
kvo_error_t read_update(const zdp_message_read_info_t *msg, Update *update, uint16_t record_flag,
                        uint16_t *record)
{
    *update = {};
    *record = 0;
    // Unlike the query readers, this one wants the full structure, so flags and record offset can
    // be read without more checks.
    const uint8_t *p = payload_min(msg, sizeof(zdp_domain_raw_lookup_update_payload_t));
    if (!p)
        return KVO_ERR_INVALIDDATA;
    memcpy(update->domain_id.data, p + kUpdateUuid, sizeof update->domain_id.data);
    update->lookup_id = kvo_load_be32(p + kUpdateLookupId);
    const uint16_t flags = kvo_load_be16(p + kUpdateFlags);
    update->lookup_complete = (flags & ZDP_DOMAIN_RAW_LOOKUP_UPDATE__FLAG__QUERY_COMPLETED) != 0;
    // With the flag missing, *record stays 0. A flag with offset 0 gives the same result, so
    // callers need to test only the offset.
    if (flags & record_flag)
        *record = kvo_load_be16(p + kUpdateRecord);
    return KVO_SUCCESS;
}

} // namespace

// Writes a device lookup update, with a device record if device_valid is set. All it adds to
// write_update is the record flag and the function that writes the record.
extern "C" kvo_error_t
zdp_domain_device_lookup_update_payload_write(zdp_message_write_info_t *msg,
                                              const zdp_domain_device_lookup_update_t *update)
{
    // The null test is needed here because this argument is evaluated before write_update can
    // check update. The lambda may use update freely, as it runs only when has_record is true.
    return write_update(msg, update, update && update->device_valid,
                        ZDP_DOMAIN_RAW_LOOKUP_UPDATE__FLAG__HAS_DEVICE_RECORD,
                        [&](void *at) { return zdp_domain_lookup_device_write(msg, at, &update->device); });
}

// Reads the shared head first, then follows the record offset if there is one. An update without a
// device is a success with device_valid at 0, as for an update that only reports completion.
extern "C" kvo_error_t zdp_domain_device_lookup_update_payload_read(const zdp_message_read_info_t *msg,
                                                                    zdp_domain_device_lookup_update_t *update)
{
    if (!msg || !update)
        return KVO_ERR_INVALIDPARAMETER;
    // Has no initial value because read_update sets it before anything that can fail.
    uint16_t record;
    kvo_error_t err =
        read_update(msg, update, ZDP_DOMAIN_RAW_LOOKUP_UPDATE__FLAG__HAS_DEVICE_RECORD, &record);
    // Covers two exits: an error is returned as it is, and a missing record returns the success in
    // err.
    if (err != KVO_SUCCESS || !record)
        return err;
    // Set before the record is decoded, so device may be used only if the function also returns
    // success.
    update->device_valid = 1;
    return zdp_domain_lookup_device_read(msg, record, &update->device);
}

// The SDP counterpart of the device update writer, with the same payload and its own record flag
// and record writer.
extern "C" kvo_error_t
zdp_domain_sdp_lookup_update_payload_write(zdp_message_write_info_t *msg,
                                           const zdp_domain_sdp_lookup_update_t *update)
{
    return write_update(msg, update, update && update->sdp_valid,
                        ZDP_DOMAIN_RAW_LOOKUP_UPDATE__FLAG__HAS_SDP_RECORD,
                        [&](void *at) { return zdp_domain_lookup_sdp_write(msg, at, &update->sdp); });
}

// Works like the device update reader: without a record it succeeds and sdp_valid stays 0.
extern "C" kvo_error_t zdp_domain_sdp_lookup_update_payload_read(const zdp_message_read_info_t *msg,
                                                                 zdp_domain_sdp_lookup_update_t *update)
{
    if (!msg || !update)
        return KVO_ERR_INVALIDPARAMETER;
    uint16_t record;
    kvo_error_t err = read_update(msg, update, ZDP_DOMAIN_RAW_LOOKUP_UPDATE__FLAG__HAS_SDP_RECORD, &record);
    if (err != KVO_SUCCESS || !record)
        return err;
    // As for devices, this is set before decoding, so the return code decides whether sdp may be
    // used.
    update->sdp_valid = 1;
    return zdp_domain_lookup_sdp_read(msg, record, &update->sdp);
}

// Writes a device record in three layers: the record with its name, the information block, and the
// array of adverts. All input is checked before the first allocation, so bad input leaves the
// message as it was. Running out of space later does not undo what was appended, and the caller
// must then drop the message.
extern "C" kvo_error_t zdp_domain_lookup_device_write(zdp_message_write_info_t *msg, void *offset,
                                                      const zdp_domain_lookup_device_t *device)
{
    if (!msg || !device)
        return KVO_ERR_INVALIDPARAMETER;
    const zdp_domain_lookup_device_info_t &info = device->device_info;
    // The device name is always checked, the information only if it is marked valid. The mode
    // limit is the same one read_info applies, so no mode is sent that this reader would turn into
    // the invalid mode.
    if (!name_fits(device->device_name) ||
        (device->device_info_valid &&
         (info.device_mode > ZDP_DOMAIN_LOOKUP_DEVICE_INFO__DEVICE_MODE__LEGACY ||
          !name_fits(info.default_name))))
        return KVO_ERR_INVALIDDATA;
    // One slot for each table entry. The loop visits each entry once, so n cannot pass the end of
    // the array.
    const zdp_domain_lookup_device_advert_t *adverts[std::size(kAdvertKinds)] = {};
    uint16_t n = 0;
    for (const AdvertKind &k : kAdvertKinds)
        if (device->flags & k.flag)
            adverts[n++] = &(device->*k.record);
    // zdp_domain_lookup_device_advert_add would refuse a missing type as well, but only after the
    // record and its information had been written.
    for (uint16_t i = 0; i < n; ++i) {
        if (!adverts[i]->advert_type)
            return KVO_ERR_INVALIDPARAMETER;
    }

    uint8_t *rec = zdp_message_allocate_on_heap(msg, offset, sizeof(zdp_domain_raw_lookup_device_payload_t));
    if (!rec || !zdp_message_allocate_string(msg, rec + kDeviceName, device->device_name))
        return KVO_ERR_NOMEMORY;
    // A device without information ends here with its name alone, even if its flags name adverts.
    // The device reader stops at the same point, so adverts travel only together with device
    // information.
    if (!device->device_info_valid)
        return KVO_SUCCESS;

    uint8_t *in =
        zdp_message_allocate_on_heap(msg, rec + kDeviceInfo, sizeof(zdp_domain_raw_lookup_device_info_t));
    if (!in || !zdp_message_allocate_string(msg, in + kInfoDefaultName, info.default_name) ||
        !zdp_message_allocate_data(msg, in + kInfoManf, sizeof info.manf_id.data, info.manf_id.data) ||
        !zdp_message_allocate_data(msg, in + kInfoModel, sizeof info.model_id.data, info.model_id.data))
        return KVO_ERR_NOMEMORY;
    // Name, manufacturer, model and mode are sent with every information block, so their flags are
    // fixed; the address flags depend on the mode.
    uint16_t iflags = ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_DEFAULT_NAME |
                      ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_MANUFACTURER |
                      ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_MODEL_ID |
                      ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_DEVICE_MODE;
    // A legacy device is reached by IPv4 address, any other by domain address. Just one kind is
    // written, and the flags tell the reader which.
    if (info.device_mode == ZDP_DOMAIN_LOOKUP_DEVICE_INFO__DEVICE_MODE__LEGACY) {
        memcpy(in + kInfoAddr0, &info.address_v4.primary.addr, 4);
        memcpy(in + kInfoAddr1, &info.address_v4.secondary.addr, 4);
        // A zero address counts as not set. Its four bytes are still stored, but without the flag
        // the reader does not look at them.
        if (info.address_v4.primary.addr)
            iflags |= ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_INADDR_0;
        if (info.address_v4.secondary.addr)
            iflags |= ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_INADDR_1;
    } else {
        // The raw form gives the address a fixed wire layout of its own, so the in-memory
        // structure is never copied into the message. The reader reverses this with
        // zdp_domain_routing_address_from_raw.
        zdp_domain_raw_route_address_t raw;
        zdp_domain_routing_address_to_raw(&info.domain_addr, &raw);
        if (!zdp_message_allocate_data(msg, in + kInfoDomainAddr, sizeof raw.raw, raw.raw))
            return KVO_ERR_NOMEMORY;
        iflags |= ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_DOMAIN_ADDR;
    }
    in[kInfoMode] = info.device_mode;
    kvo_store_be16(in + kInfoFlags, iflags);

    // Starts with the information flag, as this point is reached only after the block was written.
    uint16_t rflags = ZDP_DOMAIN_RAW_LOOKUP_DEVICE__FLAG__HAS_DEVICE_INFO;
    // Without adverts no array is allocated and the flag stays off, which the reader takes as an
    // empty set.
    if (n) {
        zdp_array_t *a = zdp_array_allocate(msg, rec + kDeviceAdverts, n);
        if (!a)
            return KVO_ERR_NOMEMORY;
        // The array was allocated for exactly n entries and this adds one for each, in table
        // order.
        for (uint16_t i = 0; i < n; ++i) {
            kvo_error_t err = zdp_domain_lookup_device_advert_add(msg, a, adverts[i]);
            if (err != KVO_SUCCESS)
                return err;
        }
        rflags |= ZDP_DOMAIN_RAW_LOOKUP_DEVICE__FLAG__HAS_ADVERTS;
    }
    // Stored last, so a record whose writing failed midway does not announce its information or
    // adverts.
    kvo_store_be16(rec + kDeviceFlags, rflags);
    return KVO_SUCCESS;
}

// Decodes a device record in the order it was written: name, information, then adverts. The names
// are copied, but the type and TXT pointers of the adverts lead into the message, so they are
// valid only as long as its buffer.
extern "C" kvo_error_t zdp_domain_lookup_device_read(const zdp_message_read_info_t *msg, zdp_offset_t offset,
                                                     zdp_domain_lookup_device_t *device)
{
    if (!msg || !device)
        return KVO_ERR_INVALIDPARAMETER;
    // The whole fixed record is required here, so its four fields need no more checks. A bad
    // offset returns before the device is cleared and leaves the caller's data unchanged.
    const uint8_t *rec = zdp_heap_resolve_sized(msg, offset, sizeof(zdp_domain_raw_lookup_device_payload_t));
    if (!rec)
        return KVO_ERR_INVALIDDATA;
    *device = {};
    // The name has no flag and is mandatory; a record whose name cannot be read or is too long is
    // rejected.
    if (read_name(msg, kvo_load_be16(rec + kDeviceName), device->device_name) != KVO_SUCCESS)
        return KVO_ERR_INVALIDDATA;
    const uint16_t flags = kvo_load_be16(rec + kDeviceFlags);
    const uint16_t info_off = kvo_load_be16(rec + kDeviceInfo);
    // A missing flag and a zero offset both mean no information. The function then succeeds
    // without looking at the adverts.
    if (!(flags & ZDP_DOMAIN_RAW_LOOKUP_DEVICE__FLAG__HAS_DEVICE_INFO) || !info_off)
        return KVO_SUCCESS;
    device->device_info_valid = 1;
    kvo_error_t err = read_info(msg, info_off, &device->device_info);
    if (err != KVO_SUCCESS)
        return err;

    const uint16_t adverts_off = kvo_load_be16(rec + kDeviceAdverts);
    if (!(flags & ZDP_DOMAIN_RAW_LOOKUP_DEVICE__FLAG__HAS_ADVERTS) || !adverts_off)
        return KVO_SUCCESS;
    // Holds the array position and element count for this loop only.
    zdp_heap_read_info_t heap;
    if (zdp_array_init_read(msg, &heap, adverts_off) != KVO_SUCCESS)
        return KVO_ERR_INVALIDDATA;
    // The count comes from the message, so each element is checked for its full size when it is
    // fetched. One bad element rejects the whole record.
    for (uint16_t i = 0; i < heap.num_elements; ++i) {
        const uint8_t *e =
            zdp_offset_array_read_element_fixed_size(&heap, i, sizeof(zdp_domain_raw_lookup_device_advert_t));
        if (!e)
            return KVO_ERR_INVALIDDATA;
        zdp_domain_lookup_device_advert_t a;
        err = read_advert(msg, e, &a);
        if (err != KVO_SUCCESS)
            return err;
        // An advert without a type cannot be matched to a table entry, so it is ignored and not
        // treated as an error.
        if (!a.advert_type)
            continue;
        // The first advert of each known type counts; others are skipped.
        for (const AdvertKind &k : kAdvertKinds) {
            if (!strcmp(a.advert_type, k.type)) {
                // The flag doubles as the mark that this type was already seen. With two router
                // adverts, the first sets the flag and is stored, and the second is skipped.
                if (!(device->flags & k.flag)) {
                    device->*k.record = a;
                    device->flags |= k.flag;
                }
                // Leaves only the table search, since a type can match no more than one entry; the
                // outer loop goes on with the next advert.
                break;
            }
        }
    }
    return KVO_SUCCESS;
}

// Appends one advert to an array made by the caller, who must have allocated it with enough
// entries. The fixed fields are written first, then the type and TXT data are put on the heap
// behind them. If one of those allocations fails, the entry has already been appended.
extern "C" kvo_error_t zdp_domain_lookup_device_advert_add(zdp_message_write_info_t *msg, zdp_array_t *array,
                                                           const zdp_domain_lookup_device_advert_t *advert)
{
    if (!msg || !array || !advert)
        return KVO_ERR_INVALIDPARAMETER;
    // Heap data that cannot be written, found before the entry is appended.
    if (!advert->advert_type || (advert->txt_record_len && !advert->txt_record))
        return KVO_ERR_NOMEMORY;
    uint8_t *e = zdp_array_allocate_element(msg, array, sizeof(zdp_domain_raw_lookup_device_advert_t));
    if (!e)
        return KVO_ERR_NOMEMORY;
    // All three flags are set for every advert. An empty TXT record is sent as flag plus length 0,
    // which read_advert turns back into a null pointer with length 0.
    kvo_store_be16(e + kAdvertFlags, ZDP_DOMAIN_RAW_LOOKUP_DEVICE_ADVERT__FLAG__HAS_ADVERT_TYPE |
                                         ZDP_DOMAIN_RAW_LOOKUP_DEVICE_ADVERT__FLAG__HAS_TXT_RECORD |
                                         ZDP_DOMAIN_RAW_LOOKUP_DEVICE_ADVERT__FLAG__HAS_PORT);
    kvo_store_be16(e + kAdvertPort, advert->port);
    kvo_store_be16(e + kAdvertTxtLen, advert->txt_record_len);
    if (!zdp_message_allocate_string(msg, e + kAdvertType, advert->advert_type))
        return KVO_ERR_NOMEMORY;
    // The length test comes first, so an empty record causes no allocation and a null txt_record
    // is never passed on.
    if (advert->txt_record_len &&
        !zdp_message_allocate_data(msg, e + kAdvertTxt, advert->txt_record_len, advert->txt_record))
        return KVO_ERR_NOMEMORY;
    return KVO_SUCCESS;
}

// Writes an SDP record with an optional id and descriptor. Null means absent, while an empty
// string is written and flagged like any other.
extern "C" kvo_error_t zdp_domain_lookup_sdp_write(zdp_message_write_info_t *msg, void *offset,
                                                   const zdp_domain_lookup_sdp_t *sdp)
{
    if (!msg || !sdp)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *rec = zdp_message_allocate_on_heap(msg, offset, sizeof(zdp_domain_raw_lookup_sdp_payload_t));
    if (!rec)
        return KVO_ERR_NOMEMORY;
    uint16_t flags = 0;
    if (sdp->id) {
        if (!zdp_message_allocate_string(msg, rec + kSdpId, sdp->id))
            return KVO_ERR_NOMEMORY;
        flags |= ZDP_DOMAIN_RAW_LOOKUP_SDP__FLAG__HAS_ID;
    }
    if (sdp->descriptor) {
        if (!zdp_message_allocate_string(msg, rec + kSdpDescriptor, sdp->descriptor))
            return KVO_ERR_NOMEMORY;
        flags |= ZDP_DOMAIN_RAW_LOOKUP_SDP__FLAG__HAS_DESCRIPTOR;
    }
    // Written after both strings, so the flags name only those that were stored.
    kvo_store_be16(rec + kSdpFlags, flags);
    return KVO_SUCCESS;
}

// Reads an SDP record. The output is cleared first, so it is empty even if the offset turns out to
// be bad. Both strings point into the message and must not be used after its buffer is gone.
extern "C" kvo_error_t zdp_domain_lookup_sdp_read(const zdp_message_read_info_t *msg, zdp_offset_t offset,
                                                  zdp_domain_lookup_sdp_t *sdp)
{
    if (!msg || !sdp)
        return KVO_ERR_INVALIDPARAMETER;
    *sdp = {};
    const uint8_t *rec = zdp_heap_resolve_sized(msg, offset, sizeof(zdp_domain_raw_lookup_sdp_payload_t));
    if (!rec)
        return KVO_ERR_INVALIDDATA;
    // All three fields lie within the fixed record resolved above, so they are loaded before the
    // flags are evaluated.
    const uint16_t flags = kvo_load_be16(rec + kSdpFlags);
    const uint16_t id = kvo_load_be16(rec + kSdpId);
    const uint16_t desc = kvo_load_be16(rec + kSdpDescriptor);
    // The assignment inside the condition runs only if the flag is set and the offset is not 0. An
    // absent id therefore stays null and is no error, while an announced one that cannot be read
    // is. The descriptor follows the same pattern.
    if ((flags & ZDP_DOMAIN_RAW_LOOKUP_SDP__FLAG__HAS_ID) && id && !(sdp->id = zdp_heap_read_string(msg, id)))
        return KVO_ERR_INVALIDDATA;
    if ((flags & ZDP_DOMAIN_RAW_LOOKUP_SDP__FLAG__HAS_DESCRIPTOR) && desc &&
        !(sdp->descriptor = zdp_heap_read_string(msg, desc)))
        return KVO_ERR_INVALIDDATA;
    return KVO_SUCCESS;
}
