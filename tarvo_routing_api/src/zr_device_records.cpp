// The channel, label, flow and display-group records the capability query creates over the
// routing model's records. They are bare here: the channel, label, flow and display-group code
// fills them in.
#include <new>

#include "zr_private.h"
#include "zr_rx.h"

namespace {

// Hooks the device up to storage the routing model owns, so channel and flow records are used in
// place and not copied. The build step gathers pointers to the model's channel and flow records,
// sets each one's back-pointer to the device and allocates separate label records that point at
// the model's labels. Teardown cuts the links from application handles and frees the pointer
// arrays and labels, leaving the model's records alone. Teardown therefore has to run while the
// model still exists, because it reads flow records through those pointers.
template <class Record>
Record **bind_records(zr_device_t *dev, zrm_resource_by_media_t *res, uint16_t *count)
{
    const uint16_t n = res ? res->full.curr : 0;
    *count = 0;
    // An empty model still gets a one-slot array, so a null return can only mean that the
    // allocation failed. The trailing parentheses zero the slots.
    auto **records = new (std::nothrow) Record *[n ? n : 1]();
    if (!records)
        return nullptr;
    for (uint16_t i = 0; i < n; ++i) {
        auto *rec = static_cast<Record *>(res->full.r[i].ptr);
        rec->device = dev;
        rec->stale = true; // until the first update reads it
        records[i] = rec;
    }
    *count = n;
    return records;
}

template <class Record>
bool bind_flows(zr_device_t *dev, zrm_resource_by_media_t *res, zr_flows_t *flows, uint16_t slots)
{
    // The count comes from the limit, not from the current fill as for channels, so flow slots not
    // yet in use are bound as well.
    const uint16_t n = res ? res->full.limit : 0;
    flows->records = new (std::nothrow) void *[n ? n : 1]();
    if (!flows->records)
        return false;
    for (uint16_t i = 0; i < n; ++i) {
        auto *rec = static_cast<Record *>(res->full.r[i].ptr);
        rec->device = dev;
        // A null handle marks the flow as not held by the application; unbind_flows tests for it.
        rec->handle_data.handle = nullptr;
        flows->records[i] = rec;
    }
    flows->num = n;
    flows->max_slots = slots;
    return true;
}

// A flow record that goes away must not stay reachable through a handle the application holds.
template <class Record>
void unbind_flows(zr_flows_t *flows)
{
    for (uint16_t i = 0; i < flows->num; ++i) {
        auto *rec = static_cast<Record *>(flows->records[i]);
        if (rec->handle_data.handle) {
            rec->handle_data.handle->data = nullptr;
            rec->handle_data.handle = nullptr;
        }
    }
    // Only the pointer array is freed here. Resetting the struct leaves a null array and a zero
    // count, so no stale pointer remains.
    delete[] flows->records;
    *flows = zr_flows_t{};
}

} // namespace

// Stops at the first failure, with reason naming the step, and does not undo earlier steps: what
// they stored stays on the device for zr_device__free_records.
kvo_error_t zr_device__build_records(zr_device_t *dev, const char **reason)
{
    zrm_device_t *model = dev->model;
    dev->tx = bind_records<zr_txchannel>(dev, zrm_device__all_tx_channels(model), &dev->num_tx);
    if (!dev->tx) {
        *reason = "TXC alloc";
        return KVO_ERR_NOMEMORY;
    }
    if (!bind_flows<zr_txflow_record>(dev, zrm_device__all_tx_flows(model), &dev->txflows,
                                      model->limits.all.tx.max_flow_slots)) {
        *reason = "TXF alloc";
        return KVO_ERR_NOMEMORY;
    }
    zrm_resource_handle_media_array_t &labels = zrm_device__all_tx_labels(model)->media[0];
    // With a limit of 0 nothing is allocated, so a null tx_labels is no error in that case.
    if (labels.a.limit) {
        dev->tx_labels = new (std::nothrow) zr_txlabel_record[labels.a.limit]();
        if (!dev->tx_labels) {
            *reason = "TX labels alloc";
            return KVO_ERR_NOMEMORY;
        }
        for (uint16_t i = 0; i < labels.a.limit; ++i) {
            dev->tx_labels[i].model = labels.a.r[i].txlabel;
            dev->tx_labels[i].stale = true;
        }
        dev->num_txlabel = labels.a.limit;
    }
    dev->txside.labels_in_use = 0;
    if (kvo_error_t err = zr_tx__init_side(dev)) {
        *reason = "TXF list alloc";
        return err;
    }
    dev->rx = bind_records<zr_rxchannel>(dev, zrm_device__all_rx_channels(model), &dev->num_rx);
    if (!dev->rx) {
        *reason = "RXC alloc";
        return KVO_ERR_NOMEMORY;
    }
    // An rx channel is stale from its creation until the device first describes it.
    for (uint16_t i = 0; i < dev->num_rx; ++i)
        dev->rx[i]->stale = true;
    if (!bind_flows<zr_rxflow_record>(dev, zrm_device__all_rx_flows(model), &dev->rxflows,
                                      model->limits.all.rx.max_flow_slots)) {
        *reason = "RXF alloc";
        return KVO_ERR_NOMEMORY;
    }
    dev->rxflow_list =
        zr_rxflows_new(dev, zr_devices_get_handles(dev->devices), model->limits.all.rx.max_flow_slots);
    if (!dev->rxflow_list) {
        *reason = "RXF list alloc";
        return KVO_ERR_NOMEMORY;
    }
    // A maximum id of 0 means the model has no display groups, and the step is skipped.
    if (zrm_device_max_display_group_id(model)) {
        if (kvo_error_t err = zr_display_groups_new(dev)) {
            *reason = "DG alloc";
            return err;
        }
    }
    return KVO_SUCCESS;
}

void zr_device__free_records(zr_device_t *dev)
{
    delete[] dev->error_reporting.flags.values;
    dev->error_reporting.flags.values = nullptr;
    for (auto &f : dev->error_reporting.fields) {
        delete[] f.values;
        f.values = nullptr;
    }
    zr_tx__free_side(dev);
    // The array pointer tells whether the build got this far; without it there are no flow records
    // to visit.
    if (dev->txflows.records)
        unbind_flows<zr_txflow_record>(&dev->txflows);
    if (dev->rxflows.records)
        unbind_flows<zr_rxflow_record>(&dev->rxflows);
    zr_rxflows_delete(dev->rxflow_list);
    dev->rxflow_list = nullptr;
    delete[] dev->tx_labels;
    dev->tx_labels = nullptr;
    dev->num_txlabel = 0;
    // These are arrays of pointers, so the channel records they name survive.
    delete[] dev->tx;
    delete[] dev->rx;
    dev->tx = nullptr;
    dev->rx = nullptr;
    dev->num_tx = dev->num_rx = 0;
    zr_display_groups_delete(dev);
    for (bool &s : dev->stale)
        s = false;
}
