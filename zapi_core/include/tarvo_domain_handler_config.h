/* Configuration of an instance's domain handler. */
#ifndef TARVO_DOMAIN_HANDLER_CONFIG_H
#define TARVO_DOMAIN_HANDLER_CONFIG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TARVO_DOMAIN_HANDLER_DEFAULT_KEEPALIVE_INTERVAL_S 120u

typedef struct tarvo_domain_handler_config {
    uint32_t keepalive_interval_s;
} tarvo_domain_handler_config_t;

/* The defaults (keepalive every 120 s); NULL when out of memory. */
tarvo_domain_handler_config_t *tarvo_domain_handler_config_new(void);
/* NULL ignored. */
void tarvo_domain_handler_config_delete(tarvo_domain_handler_config_t *config);

#ifdef __cplusplus
}
#endif

#endif
