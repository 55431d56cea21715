/* Conmon glue: the conmon client, the registration for status messages, each device's status
 * subscription, the status-message handler, the status-poller thread, the table of pending
 * control requests and the control messages the commands send.
 *
 * Main thread: callbacks, responses and connect-timer expiries. Connection threads: the control
 * messages, under the network lock. Poller: a pass every 10 ms under the network lock, asleep between
 * passes without any lock. */
#ifndef QELVO_TARVO_CONMON_H
#define QELVO_TARVO_CONMON_H

#include <pthread.h>
#include <stdint.h>

#include "conmon_channel.h"
#include "conmon_client.h"
#include "conmon_message.h"
#include "kvo_error.h"
#include "qelvo_tarvo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct app_global app_global_t;

#define QELVO_TARVO_CONMON_CLIENT_NAME "my_sample_app"
#define QELVO_TARVO_CONMON_REQUEST_LIMIT 2048
#define QELVO_TARVO_MAX_PENDING_REQ 10

/* A control request waiting for its answer. */
struct conmon_req_s {
    int64_t timereqms;                     /* monotonic milliseconds when sent */
    conmon_client_request_id_t request_id; /* NULL: free entry */
};
/* Guarded by g_MutexReq. */
extern struct conmon_req_s g_stConmonReq[QELVO_TARVO_MAX_PENDING_REQ];
extern pthread_mutex_t g_MutexReq;

/* ---- Set-up and connection state ---- */
kvo_error_t qelvo_tarvo_conmon_init(app_global_t *app);
void qelvo_tarvo_conmon_connection_state_changed(conmon_client_t *client);
void qelvo_tarvo_reset_all_connections(app_global_t *app);

/* ---- Registration and subscriptions (timer: the daemon's or the device's connect timer) ---- */
kvo_error_t qelvo_tarvo_register_conmon_channels(qelvo_tarvo_timer_t *timer);
void qelvo_tarvo_register_cm_status_response(conmon_client_t *client, conmon_client_request_id_t request_id,
                                             kvo_error_t result);
kvo_error_t qelvo_tarvo_subscribe_conmon_channels(qelvo_tarvo_timer_t *timer);
void qelvo_tarvo_cm_subscribe_response(conmon_client_t *client, conmon_client_request_id_t request_id,
                                       kvo_error_t result);
/* The device's status subscription undone, confirmed or not: a pending request is cancelled and
 * the server told to forget the device. */
kvo_error_t qelvo_tarvo_unsubscribe_conmon_channels(qelvo_tarvo_timer_t *timer);
/* A device's timer has nothing armed: when its status subscription is still to be made, the
 * subscription retry takes the timer again (at once when no subscription is under way). */
void qelvo_tarvo_resume_subscription(qelvo_tarvo_timer_t *timer);
/* A subscription slot was freed: the devices whose subscription is still to be made and not under way
 * are subscribed in table order, until the client refuses one for lack of room. */
void qelvo_tarvo_subscribe_waiting_devices(void);

/* ---- Control messages: the result of handing the message to the conmon client ---- */
kvo_error_t qelvo_tarvo_control_set_reboot(const char *name, int mode);
kvo_error_t qelvo_tarvo_control_set_aes67_onoff(const char *name, int on);
kvo_error_t qelvo_tarvo_control_set_enc(const char *name, int encoding);
kvo_error_t qelvo_tarvo_control_set_srate(const char *name, int rate);
kvo_error_t qelvo_tarvo_control_set_preferred(const char *name, int preferred);
kvo_error_t qelvo_tarvo_control_set_dynamic(const char *name, int network);
/* Addresses in network byte order; domain NULL for none. */
kvo_error_t qelvo_tarvo_control_set_static(const char *name, int network, uint32_t ip_address,
                                           uint32_t netmask, uint32_t gateway, uint32_t dns_server,
                                           const char *domain);
kvo_error_t qelvo_tarvo_control_clear_config(const char *name, int mode);
kvo_error_t qelvo_tarvo_upgrade(const char *name, const char *server, const char *path, uint32_t length);
kvo_error_t qelvo_tarvo_upgrade_query(const char *name);
kvo_error_t qelvo_tarvo_control_send_msg(conmon_client_t *client, const char *device_name,
                                         const conmon_message_body_t *body, uint16_t body_size);
/* Frees the pending-table entry of the request. */
void handle_response(conmon_client_t *client, conmon_client_request_id_t request_id, kvo_error_t result);

kvo_error_t qelvo_tarvo_send_ready_query(app_global_t *app);

/* ---- Status messages and the poller ---- */
void qelvo_tarvo_handle_conmon_status_message(conmon_client_t *client, conmon_channel_type_t channel_type,
                                              conmon_channel_direction_t channel_direction,
                                              const conmon_message_head_t *head,
                                              const conmon_message_body_t *body);
/* Starts the status-poller thread ("tarvod-poll"; once, a second call does nothing): 0, or -1 when
 * it cannot be created. */
int qelvo_tarvo_pthread_get_params(app_global_t *app);

#ifdef __cplusplus
}
#endif

#endif
