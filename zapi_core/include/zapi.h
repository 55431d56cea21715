/* The library instance: the object an application creates first. It owns the environments, the
 * runtime driver, the component registry (the core), the domain handler and the device-protocol
 * demultiplexer with its one transmit buffer, and wires them together. Browsing, routing,
 * monitoring and the lookup clients are created on it (their components find the core through
 * zapi_get_env / kvo_env_get_zapi_core) and must be deleted before it.
 *
 * Until the application connects to a domain manager the instance is in the ad-hoc domain
 * (uuid of sixteen 0xFF bytes, every access right, browsing of ad-hoc devices and SAP/SDP) and
 * every component starts from it.
 *
 * Threads: the instance, its environments and everything created on it are made, driven and
 * deleted on the event loop's thread. Other threads may call the libraries built on it only as
 * each library's chief header allows (routing.h, conmon_client.h, zb_browse.h), under the lock
 * that the loop's thread holds while it processes; everything else reaches the loop's thread
 * through an inbox (kvo_inbox.h) on the instance's loop. */
#ifndef ZAPI_H
#define ZAPI_H

#include "kvo_env.h"
#include "kvo_error.h"
#include "tarvo_domain_handler_config.h"
#include "tarvo_runtime.h"
#include "zapi_core.h"
#include "zapi_zdp_component.h"
#include "zapi_zdp_demux.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zapi zapi_t;
typedef struct zapi_config zapi_config_t;
typedef struct tarvo_domain_handler tarvo_domain_handler_t;

/* Bytes of the transmit buffer in which outgoing device-protocol packets are built. */
#define ZAPI_TX_BUFFER_SIZE 1500u

/* zapi_new_config(NULL, pzapi). */
kvo_error_t zapi_new(zapi_t **pzapi);
/* *pzapi is set to NULL first and receives the instance only on success; a failure undoes
 * every step and returns that step's code (KVO_ERR_POLICY when the process-wide environment is
 * suppressed). */
kvo_error_t zapi_new_config(const zapi_config_t *config, zapi_t **pzapi);
/* An instance on the caller's environment, which must outlive it: no environments of its own. */
kvo_error_t zapi_new_env(kvo_env_t *env, zapi_t **pzapi);
/* NULL ignored. Components still registered are reported at Critical on the instance's log and
 * cut off (they stay valid for their owners' zapi_component_delete, and send nothing). */
void zapi_delete(zapi_t *zapi);
void zapi_delete_env(zapi_t *zapi);

/* The instance's parts; NULL for a NULL instance. zapi_get_env is the environment its core,
 * runtime and components use. zapi_get_domain_handler is NULL while the instance runs without a
 * domain handler. */
kvo_env_t *zapi_get_env(const zapi_t *zapi);
zapi_core_t *zapi_get_core(zapi_t *zapi);
zapi_zdp_demux_t *zapi_get_zdp_demux(const zapi_t *zapi);
tarvo_runtime_t *zapi_get_runtime(const zapi_t *zapi);
tarvo_domain_handler_t *zapi_get_domain_handler(const zapi_t *zapi);
/* ZAPI_ENVIRONMENT__STANDALONE; ZAPI_ENVIRONMENT__NONE for a NULL instance. */
zapi_environment_t zapi_get_zapi_environment(const zapi_t *zapi);

zapi_config_t *zapi_config_new(void);
void zapi_config_delete(zapi_config_t *config);
tarvo_domain_handler_config_t *zapi_config_get_domain_handler_config(zapi_config_t *config);

/* Constant texts of the library build. */
const char *zapi_version_info__platform_str(void);
const char *zapi_version_info__variant_str(void);
const char *zapi_version_info__version_str(void);
/* Build date and time, "Mar 18 2025 07:00:26". */
const char *zapi_version_info__timestamp_str(void);

#ifdef __cplusplus
}
#endif

#endif
