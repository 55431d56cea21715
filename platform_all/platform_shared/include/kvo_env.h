/* Environments: a log, an event loop and one context pointer that every library object takes
 * from its surroundings. One process-wide environment (reference counted) and any number of
 * local ones. Environments belong to the event-loop thread; the global reference count is not
 * atomic. */
#ifndef KVO_ENV_H
#define KVO_ENV_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_event_loop.h"
#include "kvo_log.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef KVO_ENV_T_DEFINED
#define KVO_ENV_T_DEFINED
typedef struct kvo_env kvo_env_t;
#endif

typedef void kvo_env_context_release_fn(void *context);

#define KVO_ENV_FLAG_LOCAL_ENV 1u    /* a local, heap environment */
#define KVO_ENV_FLAG_LOCAL_LOG 2u    /* it created and owns its log */
#define KVO_ENV_FLAG_LOCAL_EVENTS 4u /* it created and owns its loop */
#define KVO_ENV_FLAG_DELETE_ONLY 8u  /* only kvo_env_delete may destroy it */

/* Creation flags of kvo_env_new. */
#define KVO_ENV_ADOPT_LOG 2u
#define KVO_ENV_ADOPT_EVENTS 4u
#define KVO_ENV_ADOPT_ALL 6u

struct kvo_env {
    void *__context;
    kvo_env_context_release_fn *__context_release_fn; /* called with the context on release */
    kvo_log_t *log;
    kvo_event_loop_t *events;
    unsigned refcount;
    uint32_t flags;
};

/* ---- The process-wide environment ---- */

/* Takes a reference; the first one starts the platform and creates the environment's own log
 * (no loop). KVO_ERR_POLICY after kvo_env_suppress_global_env. */
kvo_error_t kvo_env_setup_zapi(kvo_env_t **env);
kvo_error_t kvo_env_setup(kvo_env_t **env);
/* The same; the first reference also creates an event loop owned by the environment. */
kvo_error_t kvo_env_setup_all(kvo_env_t **env);
/* Sets up the unused global environment with the caller's log (a new own one when NULL) and
 * loop (may be NULL). env may be NULL. */
kvo_error_t kvo_env_setup_internal(kvo_env_t **env, kvo_log_t *log, kvo_event_loop_t *events);
/* Forbids the global environment for good; KVO_ERR_ALREADY while it is in use. */
kvo_error_t kvo_env_suppress_global_env(void);
/* The global environment while it is allowed and referenced, else NULL. */
kvo_env_t *kvo_env_get(void);

/* ---- Local environments ---- */

/* Reference 1, flags LOCAL_ENV and DELETE_ONLY; flags KVO_ENV_ADOPT_* create an own log / loop. */
kvo_error_t kvo_env_new(uint32_t flags, kvo_env_t **env);
/* With the given log and loop, creating own ones where NULL is given. */
kvo_error_t kvo_env_setup_local(kvo_env_t **env, kvo_log_t *log, kvo_event_loop_t *events);
kvo_error_t kvo_env_setup_local_no_log(kvo_env_t **env, kvo_event_loop_t *events);
/* Local environments only: deletes the owned log and loop and frees it; no context release. */
void kvo_env_delete(kvo_env_t *env);
/* Local: context release, owned loop, owned log, free (not for DELETE_ONLY ones, which only get
 * an error line on standard error). Global: drops one reference; the last tears it down. */
void kvo_env_release(kvo_env_t *env);

/* Uses log from now on (not owned); a log the environment owned is deleted first. */
kvo_error_t kvo_env_set_log(kvo_env_t *env, kvo_log_t *log);
void kvo_env_set_context(kvo_env_t *env, void *context, kvo_env_context_release_fn *release_fn);
void *kvo_env_get_context(const kvo_env_t *env);

void kvo_env_set_hostname(const char *name);
kvo_error_t kvo_env_get_hostname(char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
