// Conmon glue: placeholders. No conmon client is created and no message is sent.

#include "qelvo_tarvo_conmon.h"
#include "qelvo_tarvo_main.h"

struct conmon_req_s g_stConmonReq[QELVO_TARVO_MAX_PENDING_REQ];
pthread_mutex_t g_MutexReq = PTHREAD_MUTEX_INITIALIZER;

kvo_error_t qelvo_tarvo_conmon_init(app_global_t *)
{
    return KVO_SUCCESS;
}

void qelvo_tarvo_conmon_connection_state_changed(conmon_client_t *) {}

void qelvo_tarvo_reset_all_connections(app_global_t *) {}

kvo_error_t qelvo_tarvo_register_conmon_channels(qelvo_tarvo_timer_t *)
{
    return KVO_ERR_NOTSUPPORTED;
}

void qelvo_tarvo_register_cm_status_response(conmon_client_t *, conmon_client_request_id_t, kvo_error_t) {}

kvo_error_t qelvo_tarvo_subscribe_conmon_channels(qelvo_tarvo_timer_t *)
{
    return KVO_ERR_NOTSUPPORTED;
}

void qelvo_tarvo_cm_subscribe_response(conmon_client_t *, conmon_client_request_id_t, kvo_error_t) {}

kvo_error_t qelvo_tarvo_unsubscribe_conmon_channels(qelvo_tarvo_timer_t *)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t qelvo_tarvo_control_set_reboot(const char *, int)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t qelvo_tarvo_control_set_aes67_onoff(const char *, int)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t qelvo_tarvo_control_set_enc(const char *, int)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t qelvo_tarvo_control_set_srate(const char *, int)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t qelvo_tarvo_control_set_preferred(const char *, int)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t qelvo_tarvo_control_set_dynamic(const char *, int)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t qelvo_tarvo_control_set_static(const char *, int, uint32_t, uint32_t, uint32_t, uint32_t,
                                           const char *)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t qelvo_tarvo_control_clear_config(const char *, int)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t qelvo_tarvo_upgrade(const char *, const char *, const char *, uint32_t)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t qelvo_tarvo_upgrade_query(const char *)
{
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t qelvo_tarvo_control_send_msg(conmon_client_t *, const char *, const conmon_message_body_t *,
                                         uint16_t)
{
    return KVO_ERR_NOTSUPPORTED;
}

void handle_response(conmon_client_t *, conmon_client_request_id_t, kvo_error_t) {}

kvo_error_t qelvo_tarvo_send_ready_query(app_global_t *)
{
    return KVO_ERR_NOTSUPPORTED;
}

void qelvo_tarvo_handle_conmon_status_message(conmon_client_t *, conmon_channel_type_t,
                                              conmon_channel_direction_t, const conmon_message_head_t *,
                                              const conmon_message_body_t *)
{
}

int qelvo_tarvo_pthread_get_params(app_global_t *)
{
    return 0;
}
