// Encryption accessors of devices, channels and flows, and the display groups of a device with
// the paged display-group query.
#include <cstddef>
#include <cstdint>
#include <new>

#include "tarvo_names.h"
#include "zgcp_body.h"
#include "zr_answer.h"
#include "zr_properties.h"
#include "zr_rx.h"
#include "zrcp_head.h"
#include "zrcp_media_resource.h"

namespace {

constexpr uint32_t kFlowEncryptionCapability = 0x2000;
constexpr size_t kGroupRecordSize = 8;

// A handle's data pointer addresses the handle_data member inside Record, so the record starts
// offsetof(Record, handle_data) bytes earlier; with that member at byte 16, the code steps back 16
// bytes. The type test must match Record, because the cast checks nothing. A handle with no
// references or no data gives nullptr, which the accessors turn into a neutral answer.
template <class Record>
const Record *flow_record(const zr_handle_t *h, zr_handle_type_t type)
{
    if (!h || h->type != type || !h->numrefs || !h->data)
        return nullptr;
    const auto *bytes = reinterpret_cast<const unsigned char *>(h->data);
    return reinterpret_cast<const Record *>(bytes - offsetof(Record, handle_data));
}

// The model flow behind an rx flow handle: the handle links to the first member of the record.
const zrm_rxflow_t *rx_model(const zr_handle_t *h)
{
    if (!h || h->type != ZR_HANDLE_TYPE_RXFLOW || !h->numrefs || !h->data)
        return nullptr;
    return &reinterpret_cast<const zr_rxflow_data_t *>(h->data)->flow.flow;
}

// Writes a query holding one range that begins at the given group id. The lambda captures by value
// and returns false as soon as either build step fails, so a half-built range is reported to the
// sender.
kvo_error_t send_range(zr_device_t *d, tarvo_request_id_t id, zrcp_media_type_t media, uint16_t start)
{
    return zr_properties__send_on_slot(d, id, ZRCP_OP_display_group_query, [=](zgcp_packet_buf_t *buf) {
        return zrcp_media_query_range_init(buf) && zrcp_media_query_range_add_range(buf, media, start, 0);
    });
}

// Gives a 1-based group id, which leaves 0 free to mean that no group is stale. With groups 1 and
// 2 fresh and 3 stale, i is 2 and the result is 3.
uint16_t first_stale(const zr_device_t *d)
{
    for (uint16_t i = 0; i < d->num_display_groups; ++i) {
        if (d->display_groups[i].stale)
            return static_cast<uint16_t>(i + 1);
    }
    return 0;
}

// A change seen on any page of the walk is raised once, as the walk ends.
void end_query(zr_answer &a, kvo_error_t result)
{
    // This also fires when the walk ends in an error, since earlier pages or elements may already
    // have written new names into the model.
    if (a.id->walk_changed)
        zr_device_fire_changes(a.device, ZR_DEVICE_CHANGE_FLAG_DISPLAYGROUPS);
    zr_answer_complete(a, result);
}

// One element of the answer: false when it does not read.
bool read_group(const zgcp_packet_t *p, const zgcp_offset_array_t *array, unsigned i, uint16_t *id,
                const char **label)
{
    const zgcp_extensible_data_t *e =
        zgcp_offset_array_resolve_extensible_element(p, array, i, ZGCP_OFFSET_ALIGN_16, kGroupRecordSize);
    if (!e)
        return false;
    *id = zgcp_extensible_data_value(e, 1);
    const uint16_t label_offset = zgcp_extensible_data_value(e, 3);
    *label = nullptr;
    // An element without a label is valid: the label stays null and the read succeeds. A non-zero
    // offset that yields no string is a broken element and returns false.
    if (!label_offset)
        return true;
    *label = zgcp_get_string(p, zgcp_raw_offset_from_host(label_offset), ZGCP_OFFSET_ARRAY_MSG_HEAD_SIZE, 0,
                             nullptr);
    return *label != nullptr;
}

} // namespace

// Returns false only when the device has no display-group records. Otherwise the answer is
// consumed: the request is failed, completed, or sent again for the next page.
bool zr_display_groups__handle_answer(zr_answer &a)
{
    zr_device_t *d = a.device;
    if (!d->display_groups)
        return false;
    const zgcp_offset_array_t *array = zgcp_offset_array_msg_array(a.packet);
    const unsigned n = array ? array->_count : 0;
    kvo_error_t result = KVO_SUCCESS;
    // With no array n is 0, so the loop and the paging step are both skipped and the query ends
    // with this error.
    if (!array)
        result = KVO_ERR_INVALIDDATA;
    for (unsigned i = 0; i < n && !result; ++i) {
        uint16_t id = 0;
        const char *label = nullptr;
        // Ids count from 1 and id - 1 indexes the records, so an id of 0 must be stopped here.
        if (!read_group(a.packet, array, i, &id, &label) || id == 0) {
            result = KVO_ERR_INVALIDDATA;
            break;
        }
        // The records were sized from the model when they were created, so a higher id has no
        // slot. This path does not go through end_query and therefore has to raise the changes of
        // earlier elements itself before failing the request.
        if (id > d->num_display_groups) {
            if (a.id->walk_changed)
                zr_device_fire_changes(d, ZR_DEVICE_CHANGE_FLAG_DISPLAYGROUPS);
            zr_answer_fail(a, ZR_ERR_CAPABILITIES_CHANGED, "DisplayGroupQuery: invalid ID");
            return true;
        }
        zr_display_group_record &rec = d->display_groups[id - 1];
        if (label && *label && !tarvo_name_is_valid_channel_or_label_name(label)) {
            // A non-zero result ends the loop at its condition, so no further element is read.
            // This group stays stale, while groups handled before it keep their new values.
            result = KVO_ERR_INVALIDDATA;
            continue;
        }
        // Cleared even if nothing differs, because the mark means the group has not been read yet.
        // first_stale relies on this to find where the next page begins.
        rec.stale = false;
        if (rec.model->group_id != id) {
            rec.model->group_id = id;
            a.id->walk_changed = true;
        }
        // The label first goes through a buffer of the stored name type, so the comparison is
        // between two names in the same form. Only a real difference is written and flagged.
        tarvo_name_t name;
        zr_copy_name(name, label);
        if (std::strcmp(name, rec.model->group_name) != 0) {
            zr_copy_name(rec.model->group_name, name);
            a.id->walk_changed = true;
        }
    }
    const uint16_t next = first_stale(d);
    // Another page needs three things: no error so far, a device that reports more records, and a
    // group that is still stale. If every group has been read, the walk ends even when more
    // records are announced.
    if (!result && zr_answer_more_records(a) && next) {
        // A page that moves nothing on would have the device and us ask each other for ever.
        zgcp_packet_buf_t *asked = zr_devices_get_request_packet(d->devices, a.id);
        // If the last request began at 1 and groups 1 to 16 were read, next is 17 and the walk
        // goes on. If group 1 was left out, next is 1 again and the query ends as invalid data.
        if (!asked || next <= zr_walk_position(d, zgcp_packet_from_buf(asked), zr_walk_ids::any_media)) {
            end_query(a, KVO_ERR_INVALIDDATA);
            return true;
        }
        // The same request id is used for each page, so walk_changed carries over and the caller
        // gets one completion for the whole walk.
        if (kvo_error_t err = send_range(d, a.id, TARVO_MEDIA__ALL, next))
            end_query(a, err);
        return true;
    }
    // After an error the component stays stale, so a later zr_device_update_display_groups sends a
    // new query instead of returning early.
    if (!result)
        zr_device_clear_component_stale(d, ZR_DEVICE_COMPONENT_DISPLAYGROUPS);
    end_query(a, result);
    return true;
}

extern "C" {

bool zr_device_is_tarvo_media_encryption_supported(const zr_device_t *device)
{
    return device && (device->capability_flags & kFlowEncryptionCapability);
}

bool zr_device_is_encryption_supported(const zr_device_t *device)
{
    // Video support is enough by itself; the capability bit matters only for devices without it.
    return zr_device_is_media_type_supported(device, TARVO_MEDIA__VIDEO) ||
           zr_device_is_tarvo_media_encryption_supported(device);
}

tarvo_encryption_scheme_t zr_txchannel_encryption_scheme(const zr_txchannel_t *txchannel)
{
    return txchannel ? zrm_txchannel_get_encryption_scheme(&txchannel->model) : TARVO_ENCRYPTION__NONE;
}

tarvo_encryption_scheme_t zr_txchannel_encrypted_signal(const zr_txchannel_t *txchannel)
{
    return zr_txchannel_encryption_scheme(txchannel);
}

uint16_t zr_txchannel_encrypted(const zr_txchannel_t *txchannel)
{
    // Yields the masked flag bit rather than 1, so callers should test for non-zero.
    return txchannel ? zrm_txchannel_get_config_flags(&txchannel->model) & ZRM_TXCHANNEL_CONFIG_FLAG_ENCRYPTED
                     : 0;
}

tarvo_encryption_scheme_t zr_rxchannel_encryption_supported(const zr_rxchannel_t *rxchannel)
{
    return rxchannel ? zrm_rxchannel_get_encryption_scheme(&rxchannel->model) : TARVO_ENCRYPTION__NONE;
}

tarvo_encryption_scheme_t zr_txflow_get_encryption_scheme(const zr_txflow_t *txflow)
{
    const auto *r = flow_record<zr_txflow_record>(txflow, ZR_HANDLE_TYPE_TXFLOW);
    return r ? zrm_txflow_get_encryption_scheme(&r->model) : TARVO_ENCRYPTION__NONE;
}

tarvo_encryption_scheme_t zr_rxflow_get_encryption_scheme(const zr_rxflow_t *rxflow)
{
    const zrm_rxflow_t *f = rx_model(rxflow);
    return f ? zrm_rxflow_get_encryption_scheme(f) : TARVO_ENCRYPTION__NONE;
}

void zr_txflow_get_secure_flow_group_name(const zr_txflow_t *txflow, tarvo_secure_flow_group_name_t out)
{
    if (!out)
        return;
    // Emptied before the lookup, so a released or wrong-typed handle leaves an empty string and
    // not the caller's old content.
    out[0] = '\0';
    if (const auto *r = flow_record<zr_txflow_record>(txflow, ZR_HANDLE_TYPE_TXFLOW))
        zrm_txflow_get_secure_flow_group_name(&r->model, out);
}

void zr_rxflow_get_secure_flow_group_name(const zr_rxflow_t *rxflow, tarvo_secure_flow_group_name_t out)
{
    if (!out)
        return;
    out[0] = '\0';
    if (const zrm_rxflow_t *f = rx_model(rxflow))
        zrm_rxflow_get_secure_flow_group_name(f, out);
}

// Must run while the device is in the QUERYING state, and only once until
// zr_display_groups_delete. The device owns the record array afterwards.
kvo_error_t zr_display_groups_new(zr_device_t *device)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    if (device->display_groups)
        return KVO_ERR_ALREADY;
    const uint16_t n = device->model ? zrm_device_max_display_group_id(device->model) : 0;
    if (!n)
        return KVO_ERR_INVALIDDATA;
    if (kvo_error_t err = zr_device_check_state_equals(device, ZR_DEVICE_STATE_INTERNAL_QUERYING))
        return err;
    auto *records = new (std::nothrow) zr_display_group_record[n]();
    if (!records)
        return KVO_ERR_NOMEMORY;
    for (uint16_t i = 0; i < n; ++i) {
        // Record i stands for group id i + 1. The model pointer is borrowed, so deleting the
        // records does not free the model's groups.
        records[i].model = zrm_display_group_at_index(device->model, i);
        records[i].stale = true;
    }
    device->display_groups = records;
    device->num_display_groups = n;
    return KVO_SUCCESS;
}

void zr_display_groups_delete(zr_device_t *device)
{
    if (!device)
        return;
    delete[] device->display_groups;
    device->display_groups = nullptr;
    // The lookups check an id against this count before indexing, so it has to drop to 0 together
    // with the pointer.
    device->num_display_groups = 0;
}

bool zr_display_group_is_stale(const zr_device_t *device, uint16_t id)
{
    return device && id && id <= device->num_display_groups && device->display_groups[id - 1].stale;
}

bool zr_display_groups_mark_stale_inner(zr_device_t *device)
{
    bool any = false;
    for (uint16_t i = 0; device && i < device->num_display_groups; ++i) {
        // The old mark must be read before it is overwritten. The result says whether any group
        // was fresh: a second call in a row returns false.
        any = any || !device->display_groups[i].stale;
        device->display_groups[i].stale = true;
    }
    return any;
}

const char *zr_display_group_name_for_id(const zr_device_t *device, uint16_t id)
{
    if (!device || !id || id > device->num_display_groups || !device->model)
        return nullptr;
    return zrm_display_group_name_for_id(device->model, id);
}

// Success with *id left null means nothing was sent, because the device has no groups or they are
// fresh; fn is not used in that case. A request is running only when *id is set.
kvo_error_t zr_device_update_display_groups(zr_device_t *device, zr_device_response_fn *fn,
                                            tarvo_request_id_t *id)
{
    if (id)
        *id = nullptr;
    if (!device)
        return KVO_ERR_INVALIDDATA;
    if (zr_device_get_state(device) != ZR_DEVICE_STATE_ACTIVE)
        return KVO_ERR_INVALIDSTATE;
    if (!device->num_display_groups)
        return KVO_SUCCESS;
    if (!zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_DISPLAYGROUPS))
        return KVO_SUCCESS;
    tarvo_request_id_t req = nullptr;
    if (kvo_error_t err = zr_devices_allocate_request(device->devices, device, fn, &req))
        return err;
    zr_devices_set_request_code(device->devices, req, ZR_DEVICE_CODE_NULL);
    // Only the first page is asked for here, from group 1; zr_display_groups__handle_answer
    // requests the rest. A failed send cancels the request so that it does not stay allocated.
    if (kvo_error_t err = send_range(device, req, 0, 1)) {
        zr_devices_cancel_request(device->devices, req);
        return err;
    }
    if (id)
        *id = req;
    return KVO_SUCCESS;
}

} // extern "C"
