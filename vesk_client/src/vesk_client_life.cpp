// Creation and deletion of the client, on a bare environment or on a library instance.
#include "vesk_client_internal.h"

#include "zapi.h"

extern "C" {

// Creates and destroys clients. Creation makes a component when the environment has a zapi core,
// then hands both to vesk_client__new; starting from a library instance, it checks the instance's
// kind first and then takes the same path. Deletion releases what the record holds before the
// record itself, starting with the transport.
vesk_client_t *vesk_client_new(kvo_env_t *env)
{
    if (env == nullptr) {
        return nullptr;
    }
    zapi_component_t *component = nullptr;
    if (zapi_core_t *core = kvo_env_get_zapi_core(env)) {
        component = zapi_component_new(core, nullptr, nullptr, nullptr);
        if (component == nullptr) {
            return nullptr;
        }
    }
    vesk_client_t *c = vesk_client__new(env, component);
    if (c == nullptr) {
        zapi_component_delete(component);
    }
    return c;
}

vesk_client_t *vesk_client_new_from_zapi(zapi_t *zapi)
{
    kvo_env_t *env = zapi ? zapi_get_env(zapi) : nullptr;
    if (env == nullptr) {
        return nullptr;
    }
    zapi_environment_t kind = zapi_get_zapi_environment(zapi);
    if (kind != 1 && kind != ZAPI_ENVIRONMENT__STANDALONE) {
        return nullptr;
    }
    return vesk_client_new(env);
}

void vesk_client_delete(vesk_client_t *c)
{
    if (c == nullptr) {
        return;
    }
    zgcp2_client_delete(c->transport);
    // The record starts with an invalid socket, so a client may get here without one.
    if (kvo_socket_is_valid(c->socket)) {
        kvo_socket_close(&c->socket);
    }
    zapi_component_delete(c->component);
    delete c;
}

} // extern "C"
