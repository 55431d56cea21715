// Connect timers: arming and stopping one purpose at a time, and the dispatch by purpose when the
// timer fires.
#include "qelvo_tarvo_connect_timer.h"

#include <cstdio>

#include "kvo_utime_math.h"
#include "qelvo_tarvo_main.h"

kvo_error_t qelvo_tarvo_connect_timer_schedule(qelvo_tarvo_timer_t *timer, connect_timer_op_t op,
                                               const kvo_utime_t *timeout)
{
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
    if (timer->connect_timer_op != CONNECT_TIMER_NONE && timer->connect_timer_op != op) {
        std::printf("Warning: overwriting timer %u with %u\n", static_cast<unsigned>(timer->connect_timer_op),
                    static_cast<unsigned>(op));
    }
    const kvo_error_t rc =
        qelvo_tarvo_zapi_simple_timer_event_schedule_once(timer->connect_timer, nullptr, timeout);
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
    if (op != CONNECT_TIMER_NONE && op != timer->connect_timer_op) {
        std::printf("Error: cancelling timer for %u with %u\n",
                    static_cast<unsigned>(timer->connect_timer_op), static_cast<unsigned>(op));
        return KVO_ERR_INVALIDSTATE;
    }
    if (timer->connect_timer != nullptr) {
        qelvo_tarvo_zapi_simple_timer_event_stop(timer->connect_timer);
    }
    timer->connect_timer_op = CONNECT_TIMER_NONE;
    return KVO_SUCCESS;
}

void qelvo_tarvo_connect_timer_fired(zapi_simple_timer_event_t *event, const kvo_utime_t *, void *context)
{
    if (event == nullptr || context == nullptr) {
        return;
    }
    auto *timer = static_cast<qelvo_tarvo_timer_t *>(context);
    const connect_timer_op_t op = timer->connect_timer_op;
    std::printf("Connect timer fired with op == %u\n", static_cast<unsigned>(op));
    timer->connect_timer_op = CONNECT_TIMER_NONE;

    auto *dev = static_cast<tarvo_dev_t *>(timer->context);
    switch (op) {
    case CONNECT_TIMER_REGISTER_CHANNELS:
        qelvo_tarvo_register_conmon_channels(timer);
        break;
    case CONNECT_TIMER_SUBSCRIBE_CHANNELS:
        qelvo_tarvo_subscribe_conmon_channels(timer);
        break;
    case CONNECT_TIMER_READY_QUERY:
        qelvo_tarvo_send_ready_query(&test);
        break;
    case CONNECT_TIMER_RETRY_DEVICE:
    case CONNECT_TIMER_QUERY_CAP:
        qelvo_tarvo_routing_reconnect_device(dev);
        break;
    case CONNECT_TIMER_UPDATE:
        qelvo_tarvo_update_routing_components(dev, 0, false);
        if (++dev->u32UpdateTimeoutCount >= 5) {
            dev->u32UpdateTimeoutCount = 0;
            qelvo_tarvo_connect_timer_stop(timer, CONNECT_TIMER_NONE);
            qelvo_tarvo_routing_reconnect_device(dev);
        }
        break;
    default:
        break;
    }
}
