/* Example utilities for domains: texts and prints of the domain handler's state, the command-line
 * domain options and the blocking domain-manager connection. */
#ifndef ZAPI_UTILS_DOMAINS_H
#define ZAPI_UTILS_DOMAINS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "tarvo_domain_handler.h"
#include "tarvo_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zapi_utils_zdm_config {
    bool connect;
    struct {
        char host[100];
        uint16_t port;
    } address;
    char username[100];
    char password[100];
    char domain[100];
} zapi_utils_zdm_config_t;

/* "ADHOC", "NONE" or the domain's id, name, uuid, role, access policy and clock subdomain, cut to
 * size. Returns buffer. */
char *zapi_utils_domain_info_to_string(const tarvo_domain_info_t *info, char *buffer, size_t size);
void zapi_utils_print_domain_changes(const zdh_changes_t *changes);
void zapi_utils_zdh_event_print_changes(const zdh_changes_t *changes);
void zapi_utils_print_domain_handler_info(const tarvo_domain_handler_t *handler);

/* Usage of the domain options, on standard error. */
void zapi_utils_zdm_cmd_args_usage(void);
/* Offers one argument ("--zdm[=HOST:PORT]", "--user=", "--pass=", "--domain=", each key also
 * abbreviated): 1 when it was one of them (*result then tells whether it was valid), else 0. */
int zapi_utils_zdm_config_parse_one(zapi_utils_zdm_config_t *config, const char *arg, kvo_error_t *result);
/* Clears config and offers argv[first..] until one is not consumed; with remove_used the consumed
 * ones leave argv and *argc drops. Returns 0. */
int zapi_utils_zdm_config_parse(zapi_utils_zdm_config_t *config, int *argc, char **argv, int first,
                                bool remove_used);

/* Discovers or takes the configured domain manager, identifies it and logs in when both
 * credentials are given, stepping the runtime while *running (true when NULL) stays true.
 * KVO_SUCCESS at once without config->connect. */
kvo_error_t zapi_utils_zdm_connect_blocking(const zapi_utils_zdm_config_t *config,
                                            tarvo_domain_handler_t *handler, tarvo_runtime_t *runtime,
                                            const bool *running);
/* Makes the named domain current when it is available, else warns; KVO_SUCCESS unless setting it
 * failed. */
kvo_error_t zapi_utils_update_zdh_current_domain(tarvo_domain_handler_t *handler, const char *domain);
/* Steps the runtime until the named domain (the ad-hoc one for "") can be made current. */
kvo_error_t zapi_utils_domain_name_connect_blocking(tarvo_domain_handler_t *handler, tarvo_runtime_t *runtime,
                                                    const char *domain);

#ifdef __cplusplus
}
#endif

#endif
