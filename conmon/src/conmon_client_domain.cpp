/* The conmon client's domain path and UDP channels, behind the seam declared in
 * conmon_client_private.h. Until they exist the DOMAIN and DIRECT routes are refused with
 * KVO_ERR_NOTSUPPORTED, a client has no domain path and no channels, and events are ignored. */
#include "conmon_client_private.h"

kvo_error_t conmon_client_domain_new(conmon_client_t *, conmon_client_domain_t **domain)
{
    *domain = nullptr;
    return KVO_SUCCESS;
}

void conmon_client_domain_delete(conmon_client_domain_t *) {}

kvo_error_t conmon_client_domain_send_control_message(conmon_client_domain_t *, conmon_client_response_fn *,
                                                      conmon_client_request_id_t *, const char *, uint16_t,
                                                      const conmon_vendor_id_t *, const void *, uint16_t,
                                                      const kvo_utime_t *)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t conmon_client_domain_send_monitoring_message(conmon_client_domain_t *,
                                                         conmon_client_response_fn *,
                                                         conmon_client_request_id_t *, conmon_channel_type_t,
                                                         uint16_t, const conmon_vendor_id_t *, const void *,
                                                         uint16_t)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t conmon_client_domain_register_monitoring_messages(conmon_client_domain_t *,
                                                              conmon_client_response_fn *,
                                                              conmon_client_request_id_t *,
                                                              conmon_channel_type_t,
                                                              conmon_channel_direction_t, uint16_t, bool)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t conmon_client_domain_subscribe(conmon_client_domain_t *, conmon_client_response_fn *,
                                           conmon_client_request_id_t *, conmon_channel_type_t, const char *,
                                           uint16_t, bool)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t conmon_client_domain_send_noop(conmon_client_domain_t *, conmon_client_response_fn *,
                                           conmon_client_request_id_t *)
{
    return KVO_ERR_NOTSUPPORTED;
}

void conmon_client_domain_on_domain_changing(conmon_client_domain_t *) {}
void conmon_client_domain_on_domain_changed(conmon_client_domain_t *) {}
void conmon_client_domain_on_zdm_connection(conmon_client_domain_t *, bool) {}
void conmon_client_domain_on_cancelling_request(conmon_client_domain_t *, cc_req_handle_t *) {}
void conmon_client_domain_on_recv_msg(conmon_client_domain_t *, const zapi_zdp_component__on_recv_msg_t *) {}

kvo_error_t conmon_client_channels_new(conmon_client_t *client)
{
    client->channels = nullptr;
    return KVO_SUCCESS;
}

void conmon_client_channels_delete(conmon_client_t *) {}
void conmon_client_channels_set_instance_id(conmon_client_t *, const conmon_instance_id_t *) {}

kvo_error_t conmon_client_channels_initialise_sockets(conmon_client_t *)
{
    return KVO_SUCCESS;
}

void conmon_client_channels_on_address_change(conmon_client_t *) {}
void conmon_client_channels_terminate(conmon_client_t *) {}
void conmon_client_channels_on_mode(conmon_client_t *, conmon_client_domain_mode_t) {}

kvo_error_t conmon_client_channels_get_sockets(conmon_client_t *, tarvo_sockets_t *)
{
    return KVO_SUCCESS;
}

kvo_error_t conmon_client_channels_process(conmon_client_t *)
{
    return KVO_SUCCESS;
}

uint16_t conmon_client_channels_metering_port(const conmon_client_t *)
{
    return 0;
}

bool conmon_client_channels_metering_active(const conmon_client_t *)
{
    return false;
}

kvo_error_t conmon_client_channels_send(conmon_client_t *, conmon_channel_type_t, conmon_message_t *)
{
    return KVO_ERR_NOTSUPPORTED;
}
