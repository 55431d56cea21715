// Creation and deletion of the client.
#include "vesk_client_internal.h"

extern "C" {

vesk_client_t *vesk_client_new(kvo_env_t *env)
{
    return vesk_client__new(env, nullptr);
}

void vesk_client_delete(vesk_client_t *c)
{
    if (c == nullptr) {
        return;
    }
    zgcp2_client_delete(c->transport);
    if (kvo_socket_is_valid(c->socket)) {
        kvo_socket_close(&c->socket);
    }
    delete c;
}

} // extern "C"
