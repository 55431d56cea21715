// The channel, label and display-group records the capability query creates over the routing
// model's records, and the session's memory budget for them. They are bare here: the channel,
// label, flow and display-group code fills them in. Flow records are made when the device lists
// its flows (the model's for tx flows, the rx flow list's for rx flows).
#include <new>

#include "zr_private.h"
#include "zr_rx.h"

namespace {

template <class Record, class At>
kvo_error_t bind_records(zr_device_t *dev, uint16_t n, At at, Record ***out, uint16_t *count)
{
    *count = 0;
    if (kvo_error_t err = zr_device__new_table(dev, n, out))
        return err;
    for (uint16_t i = 0; i < n; ++i) {
        auto *rec = reinterpret_cast<Record *>(at(i));
        rec->device = dev;
        rec->stale = true; // until the first update reads it
        (*out)[i] = rec;
    }
    *count = n;
    return KVO_SUCCESS;
}

} // namespace

kvo_error_t zr_device__take(zr_device_t *dev, size_t bytes)
{
    if (!dev)
        return KVO_SUCCESS;
    if (kvo_error_t err = zrm_budget_take(&dev->devices->budget, bytes))
        return err;
    dev->charged += bytes;
    return KVO_SUCCESS;
}

void zr_device__give(zr_device_t *dev, size_t bytes)
{
    if (!dev)
        return;
    zrm_budget_give(&dev->devices->budget, bytes);
    dev->charged -= bytes;
}

void zr_device__log_refusal(const zr_device_t *dev)
{
    const zrm_budget_t &b = dev->devices->budget;
    const char *name = zr_device_get_name(dev);
    zr_devices__log(
        dev->devices, KVO_LOGLEVEL_WARNING,
        "zr_device: device '%s' refused: its routing records would pass the session's memory budget "
        "(%zu of %zu bytes in use)",
        name && *name ? name : "(unnamed)", b.used, b.limit);
}

kvo_error_t zr_device__refuse(zr_device_t *dev, const char *action)
{
    zr_device__log_refusal(dev);
    zr_device_set_state(dev, ZR_DEVICE_STATE_INTERNAL_ERROR, KVO_ERR_NOBUFS, action);
    return KVO_ERR_NOBUFS;
}

kvo_error_t zr_device__build_records(zr_device_t *dev, const char **reason)
{
    zrm_device_t *model = dev->model;
    if (kvo_error_t err = bind_records<zr_txchannel>(
            dev, zrm_tx_num_channels(model->tx),
            [model](uint16_t i) { return zrm_tx_channel_at_index(model->tx, i); }, &dev->tx, &dev->num_tx)) {
        *reason = "TXC alloc";
        return err;
    }
    dev->txflows.max_slots = model->limits.all.tx.max_flow_slots;
    const uint16_t labels = zrm_tx_num_labels(model->tx);
    if (labels) {
        if (kvo_error_t err = zr_device__new_table(dev, labels, &dev->tx_labels)) {
            *reason = "TX labels alloc";
            return err;
        }
        for (uint16_t i = 0; i < labels; ++i) {
            dev->tx_labels[i].model = zrm_tx_label_at_index(model->tx, i);
            dev->tx_labels[i].stale = true;
        }
        dev->num_txlabel = labels;
    }
    dev->txside.labels_in_use = 0;
    if (kvo_error_t err = zr_tx__init_side(dev)) {
        *reason = "TXF list alloc";
        return err;
    }
    if (kvo_error_t err = bind_records<zr_rxchannel>(
            dev, zrm_rx_num_channels(model->rx),
            [model](uint16_t i) { return zrm_rx_channel_at_index(model->rx, i); }, &dev->rx, &dev->num_rx)) {
        *reason = "RXC alloc";
        return err;
    }
    dev->rxflows.max_slots = model->limits.all.rx.max_flow_slots;
    dev->rxflow_list =
        zr_rxflows_new(dev, zr_devices_get_handles(dev->devices), model->limits.all.rx.max_flow_slots);
    if (!dev->rxflow_list) {
        *reason = "RXF list alloc";
        return KVO_ERR_NOMEMORY;
    }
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
    const size_t error_values =
        dev->model ? size_t{zrm_device_num_interfaces(dev->model)} * dev->model->limits.all.rx.num_flows : 0;
    zr_device__delete_table(dev, dev->error_reporting.flags.values, error_values);
    for (auto &f : dev->error_reporting.fields)
        zr_device__delete_table(dev, f.values, error_values);
    zr_tx__free_side(dev);
    zr_rxflows_delete(dev->rxflow_list);
    dev->rxflow_list = nullptr;
    zr_device__delete_table(dev, dev->tx_labels, dev->num_txlabel);
    dev->num_txlabel = 0;
    zr_device__delete_table(dev, dev->tx, dev->num_tx);
    zr_device__delete_table(dev, dev->rx, dev->num_rx);
    dev->num_tx = dev->num_rx = 0;
    zr_display_groups_delete(dev);
    for (bool &s : dev->stale)
        s = false;
}
