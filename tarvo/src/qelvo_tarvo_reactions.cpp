// The reactions that reach both glue units: the connect timer's work by purpose, and the release of
// a deleted device record's routing object and status subscription.
#include "qelvo_tarvo_reactions.h"

#include <cstdio>

#include "qelvo_tarvo_conmon.h"
#include "qelvo_tarvo_connect_timer.h"
#include "qelvo_tarvo_dev.h"
#include "qelvo_tarvo_routing.h"
#include "qelvo_tarvo_state.h"

namespace {

// Five update time-outs in a row without an answer between them reopen the device.
constexpr uint32_t kMaxUpdateTimeouts = 5;

void release_device(tarvo_dev_t *dev)
{
    if (dev->routing_device != nullptr) {
        qelvo_tarvo_routing_clear_device(dev);
    }
    const bool held = dev->requests.cm_subscribe.ok;
    qelvo_tarvo_unsubscribe_conmon_channels(&dev->timer);
    // Its slot in the client's subscription table is free for a device refused for lack of room.
    if (held) {
        qelvo_tarvo_subscribe_waiting_devices();
    }
}

constexpr qelvo_tarvo_dev_owner_t kDeviceOwner = {qelvo_tarvo_connect_timer_fired, release_device};

// A device's timer that a purpose left free goes back to its subscription retry when one is owed.
void timer_free(qelvo_tarvo_timer_t *timer)
{
    if (timer != &test.timer) {
        qelvo_tarvo_resume_subscription(timer);
    }
}

} // namespace

void qelvo_tarvo_reactions_init(void)
{
    qelvo_tarvo_dev_set_owner(&kDeviceOwner);
    qelvo_tarvo_connect_timer_set_free_callback(timer_free);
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
        if (++dev->u32UpdateTimeoutCount >= kMaxUpdateTimeouts) {
            dev->u32UpdateTimeoutCount = 0;
            qelvo_tarvo_connect_timer_stop(timer, CONNECT_TIMER_NONE);
            qelvo_tarvo_routing_reconnect_device(dev);
        }
        break;
    default:
        break;
    }
    if (timer->connect_timer_op == CONNECT_TIMER_NONE) {
        timer_free(timer);
    }
}
