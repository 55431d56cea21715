// Example utilities: placeholders.
#include "zapi_utils.h"

void zapi_utils_set_log(zapi_utils_log_fn *) {}

void tarvo_sockets_clear(tarvo_sockets_t *set)
{
    *set = tarvo_sockets_t{};
}

void zapi_utils_print_zapi_version(void) {}
