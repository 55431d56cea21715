// Answers to the device requests: the rename answer; ping, reloads and deletes complete plainly.
#include "zr_answer.h"
#include "zrcp_head.h"

namespace {

void handle_rename(zr_answer &a)
{
    zr_device_t *dev = a.device;
    if (a.status != ZGCP_Success && (a.status_flags & ZGCP_ERR_FLAG_Warn)) {
        zr_answer_fail(a, zgcp_status_to_kvo_error(a.status_all), "DeviceRename: Error renaming");
        return;
    }
    if (!dev->local_connection) {
        // The device is known under its old name everywhere: it has to be opened again.
        zr_answer_fail(a, KVO_ERR_DONE, "Device re-name done");
        return;
    }
    zgcp_packet_buf_t *packet = zr_devices_get_request_packet(dev->devices, a.id);
    zr_devices_set_request_code(dev->devices, a.id, ZR_DEVICE_CODE_NULL);
    zr_device_init_packet(dev, packet,
                          (dev->capability_flags & 0x100u) ? ZRCP_OP_router_identity : ZRCP_OP_router_label);
    if (kvo_error_t err = zr_device_send_message_to_device(dev, a.id, packet))
        zr_answer_fail(a, err, "QueryDeviceName: Error sending NAMES query");
}

} // namespace

bool zr_device__handle_request_answer(zr_answer &a)
{
    if (a.opcode != ZRCP_OP_router_relabel || !a.success)
        return false;
    handle_rename(a);
    return true;
}
