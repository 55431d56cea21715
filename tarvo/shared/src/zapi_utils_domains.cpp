// Example utilities for domains: placeholders.
#include "zapi_utils_domains.h"

void zapi_utils_print_domain_changes(const zdh_changes_t *) {}

void zapi_utils_print_domain_handler_info(const tarvo_domain_handler_t *) {}

kvo_error_t zapi_utils_zdm_connect_blocking(const zapi_utils_zdm_config_t *config, tarvo_domain_handler_t *,
                                            tarvo_runtime_t *, const bool *)
{
    return config->connect ? KVO_ERR_NOTSUPPORTED : KVO_SUCCESS;
}

kvo_error_t zapi_utils_update_zdh_current_domain(tarvo_domain_handler_t *, const char *)
{
    return KVO_ERR_NOTSUPPORTED;
}
