// The daemon's global record for the glue tests: made fresh and taken apart again.
#include "daemon_state.h"

#include "qelvo_tarvo_dev.h"
#include "qelvo_tarvo_reactions.h"
#include "qelvo_tarvo_state.h"

namespace glue_state {

// On false, whatever was already made stays in the record for stop() to delete.
bool start()
{
    test = app_global_t{};
    test.running = 1;
    qelvo_tarvo_reactions_init();
    if (zapi_new(&test.zapi) != KVO_SUCCESS) {
        return false;
    }
    test.env = zapi_get_env(test.zapi);
    test.runtime = zapi_get_runtime(test.zapi);
    test.handler = zapi_get_domain_handler(test.zapi);
    kvo_log_set_all_thresholds(test.env->log, KVO_LOGLEVEL_CRITICAL);
    test.timers = qelvo_tarvo_zapi_simple_timer_new(QELVO_TARVO_NUM_TIMERS);
    return test.timers != nullptr;
}

void stop()
{
    // Each pass deletes the current head by name, so the loop ends only once the list is empty.
    // The records go while the routing session, the client and the timers still exist.
    while (g_pTarvoDev != nullptr) {
        qelvo_tarvo_dev_del(g_pTarvoDev->name);
    }
    if (test.routing != nullptr) {
        zr_devices_delete(test.routing);
    }
    if (test.conmon != nullptr) {
        conmon_client_delete(test.conmon);
    }
    if (test.timers != nullptr) {
        qelvo_tarvo_zapi_simple_timer_delete(test.timers);
    }
    // Last, because env, runtime and handler were all obtained from this instance.
    if (test.zapi != nullptr) {
        zapi_delete(test.zapi);
    }
    test = app_global_t{};
}

} // namespace glue_state
