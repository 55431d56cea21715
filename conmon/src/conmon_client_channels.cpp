/* The conmon client's own UDP channels behind the seam of conmon_client_private.h. Not built yet:
 * a client has no channels and the DIRECT route is refused with KVO_ERR_NOTSUPPORTED. */
#include "conmon_client_private.h"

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
