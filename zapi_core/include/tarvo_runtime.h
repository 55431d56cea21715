/* The runtime driver: drives the library from an application's own wait loop.
 *
 * One turn: clear a tarvo_sockets_t (optionally add the application's own descriptors), call
 * tarvo_runtime_get_sockets_and_timeout, wait in select with those sets at most that long, then
 * call tarvo_runtime_process_with_sockets with the sets select returned (or NULL when nothing
 * was ready). Every call runs on the thread that drives the event loop.
 *
 * Threads: an application whose other threads call the library does so under one lock of its
 * own, which the driving thread holds for everything but its select. An inbox on the runtime's
 * loop (kvo_inbox_new(tarvo_runtime_get_events(runtime), ...)) is the door between them: its wake
 * descriptor is part of the read set exported here, so a post or kvo_inbox_wake from another
 * thread ends the select, and tarvo_runtime_process_with_sockets runs the posted callbacks on the
 * driving thread. Such a thread wakes the select after every library call it made, so that the
 * next time-out counts the timers and requests it added. */
#ifndef TARVO_RUNTIME_H
#define TARVO_RUNTIME_H

#include "kvo_env.h"
#include "kvo_error.h"
#include "kvo_event_loop.h"
#include "kvo_time.h"
#include "tarvo_sockets.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tarvo_runtime tarvo_runtime_t;

/* The application's change notification: the library's sockets or its next deadline changed
 * outside a processing call, so sets or time-outs computed earlier must be fetched again. It may
 * only note that; socket queries are refused while it runs. */
typedef void tarvo_runtime_async_change_fn(const tarvo_runtime_t *runtime, void *context);

/* A runtime on the environment's event loop; an environment without one gets a loop it owns
 * (KVO_ENV_FLAG_LOCAL_EVENTS). The environment must outlive the runtime. */
kvo_error_t tarvo_runtime_new(kvo_env_t *env, tarvo_runtime_t **runtime_ptr);
/* Never deletes the loop. NULL gives KVO_ERR_NOTINITIALISED. */
kvo_error_t tarvo_runtime_delete(tarvo_runtime_t *runtime);

kvo_bool_t tarvo_runtime_sockets_have_changed(const tarvo_runtime_t *runtime);
/* Adds the library's descriptors to sockets (kept: the caller's own) and sets max_timeout to the
 * relative wait: at most 60 s, zero when something is due. Either may be NULL. Descriptors above
 * 1023 cannot be put in an fd_set: the critical line is logged once per new largest such
 * descriptor, the others are exported, and on Linux one descriptor of the runtime's own stands in
 * the read set for them (processing then serves them). Without it KVO_ERR_TRUNCATED is returned
 * and they are served only when processing runs for another reason. */
kvo_error_t tarvo_runtime_get_sockets_and_timeout(tarvo_runtime_t *runtime, tarvo_sockets_t *sockets,
                                                  kvo_utime_t *max_timeout);
/* Dispatches the ready descriptors of sockets (clearing their bits; NULL: none), then runs
 * deferred callbacks, due timers and polls, and deferred callbacks again. */
kvo_error_t tarvo_runtime_process_with_sockets(tarvo_runtime_t *runtime, tarvo_sockets_t *sockets);
/* The same for an application that does not select itself: one socket pass without waiting. */
kvo_error_t tarvo_runtime_process(tarvo_runtime_t *runtime);
kvo_event_loop_t *tarvo_runtime_get_events(tarvo_runtime_t *runtime);

kvo_error_t tarvo_runtime_set_async_change_event(tarvo_runtime_t *runtime, tarvo_runtime_async_change_fn *cb,
                                                 void *context);
/* Notification is off until enabled. */
kvo_error_t tarvo_runtime_enable_async_change_event(tarvo_runtime_t *runtime, kvo_bool_t enable);

#ifdef __cplusplus
}
#endif

#endif
