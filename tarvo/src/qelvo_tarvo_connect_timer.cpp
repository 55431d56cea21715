// Connect timers: arming and stopping one purpose at a time.
#include "qelvo_tarvo_connect_timer.h"

#include <cstdio>

namespace {

// Set at start-up, before the first timer is armed; main thread.
qelvo_tarvo_connect_timer_free_fn g_free = nullptr;

} // namespace

// A null fn is accepted: a stopped timer is then handed to nobody.
void qelvo_tarvo_connect_timer_set_free_callback(qelvo_tarvo_connect_timer_free_fn fn)
{
    g_free = fn;
}

kvo_error_t qelvo_tarvo_connect_timer_schedule(qelvo_tarvo_timer_t *timer, connect_timer_op_t op,
                                               const kvo_utime_t *timeout)
{
    // Tested before op and timer, so a null timeout with CONNECT_TIMER_NONE is no error here: it
    // stops whatever is pending, and the caller gets the stop's result, KVO_ERR_NOTFOUND when
    // nothing was.
    if (timeout == nullptr) {
        return qelvo_tarvo_connect_timer_stop(timer, op);
    }
    if (op == CONNECT_TIMER_NONE) {
        std::printf("Error: must provide timer op\n");
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (timer == nullptr || timer->connect_timer == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Replacing a purpose does not go through the stop, so the free callback is not called for the
    // one that is lost. Arming again for the same op gives no warning.
    if (timer->connect_timer_op != CONNECT_TIMER_NONE && timer->connect_timer_op != op) {
        std::printf("Warning: overwriting timer %u with %u\n", static_cast<unsigned>(timer->connect_timer_op),
                    static_cast<unsigned>(op));
    }
    const kvo_error_t rc =
        qelvo_tarvo_zapi_simple_timer_event_schedule_once(timer->connect_timer, nullptr, timeout);
    // When scheduling fails, the op recorded before stays.
    if (rc == KVO_SUCCESS) {
        timer->connect_timer_op = op;
    }
    return rc;
}

kvo_error_t qelvo_tarvo_connect_timer_stop(qelvo_tarvo_timer_t *timer, connect_timer_op_t op)
{
    if (timer == nullptr || timer->connect_timer_op == CONNECT_TIMER_NONE) {
        return KVO_ERR_NOTFOUND;
    }
    // On a mismatch the pending purpose stays armed, so a caller cannot cancel another's timer by
    // naming its own op.
    if (op != CONNECT_TIMER_NONE && op != timer->connect_timer_op) {
        std::printf("Error: cancelling timer for %u with %u\n",
                    static_cast<unsigned>(timer->connect_timer_op), static_cast<unsigned>(op));
        return KVO_ERR_INVALIDSTATE;
    }
    if (timer->connect_timer != nullptr) {
        qelvo_tarvo_zapi_simple_timer_event_stop(timer->connect_timer);
    }
    // The op is cleared before the callback runs, so the callback finds the timer idle and can arm
    // it again; clearing it afterwards would wipe the op just recorded.
    const connect_timer_op_t stopped = timer->connect_timer_op;
    timer->connect_timer_op = CONNECT_TIMER_NONE;
    if (stopped != CONNECT_TIMER_SUBSCRIBE_CHANNELS && g_free != nullptr) {
        g_free(timer);
    }
    return KVO_SUCCESS;
}
