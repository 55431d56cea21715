// Routing glue: placeholders. The session is not created and no device is ever opened.

#include "qelvo_tarvo_routing.h"
#include "qelvo_tarvo_main.h"

kvo_error_t qelvo_tarvo_routing_init(app_global_t *)
{
    return KVO_SUCCESS;
}

kvo_error_t qelvo_tarvo_routing_open_device(tarvo_dev_t *)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t qelvo_tarvo_routing_connect_device(tarvo_dev_t *)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t qelvo_tarvo_routing_reconnect_device(tarvo_dev_t *)
{
    return KVO_ERR_NOTSUPPORTED;
}

void qelvo_tarvo_update_routing_component(tarvo_dev_t *, zr_device_component_t, bool) {}

void qelvo_tarvo_update_routing_components(tarvo_dev_t *, uint32_t, bool) {}

void qelvo_tarvo_routing_message_response(zr_device_t *, tarvo_request_id_t, kvo_error_t) {}

kvo_error_t qelvo_tarvo_routing_query_device_capabilities(tarvo_dev_t *)
{
    return KVO_ERR_NOTSUPPORTED;
}

void qelvo_tarvo_query_capabilities_response(zr_device_t *, tarvo_request_id_t, kvo_error_t) {}

void qelvo_tarvo_routing_handle_device_change(zr_device_t *, tarvo_media_type_t, zr_device_change_flags_t) {}

void qelvo_tarvo_device_sockets_changed(zr_devices_t *) {}

void qelvo_tarvo_process_device_state_change(tarvo_dev_t *) {}

void qelvo_tarvo_get_txchannel_info(tarvo_dev_t *, tarvo_routing_info_t *, bool) {}

void qelvo_tarvo_get_rxchannel_info(tarvo_dev_t *, tarvo_routing_info_t *) {}

void qelvo_tarvo_print_txflow(tarvo_dev_t *, tarvo_media_type_t) {}

void qelvo_tarvo_routing_get_rxflows(tarvo_dev_t *) {}

kvo_error_t qelvo_tarvo_print_properties(tarvo_dev_t *)
{
    return KVO_ERR_NOTSUPPORTED;
}
