/* Work handed from a background thread to the event-loop thread, over the platform's inbox.
 * Push may be called from any thread; Process and Clear only from the thread that drives the
 * event loop, which waits on the signal socket (a loopback datagram socket made readable by the
 * first push after each Process). */
#ifndef TARVO_EVENT_QUEUE_H
#define TARVO_EVENT_QUEUE_H

#include <exception>
#include <functional>
#include <stdexcept>

#include "kvo_inbox.h"
#include "kvo_socket.h"

namespace Tarvo {

/* Raised by the constructor; what() is the kvo_error_message text of the failing step. */
class EventQueueError : public std::runtime_error {
public:
    EventQueueError(kvo_error_t code, const char *text) : std::runtime_error(text), mCode(code) {}
    kvo_error_t code() const { return mCode; }

private:
    kvo_error_t mCode;
};

class EventQueue {
public:
    using Event = std::function<void()>;

    EventQueue();
    ~EventQueue();
    EventQueue(const EventQueue &) = delete;
    EventQueue &operator=(const EventQueue &) = delete;

    /* An empty event is ignored; std::bad_alloc when it cannot be queued. */
    void Push(Event event);
    /* Runs the events queued when it took the queue, in push order; events they push run in the
     * next Process. An exception of an event is raised again once the others have run. */
    void Process();
    /* Drops every queued event without running it. */
    void Clear();
    kvo_socket_t GetSignalSocket() const { return kvo_inbox_socket(mInbox); }

private:
    static void Run(kvo_event_cause_t cause, void *user);

    kvo_inbox_t *mInbox = nullptr;
    std::exception_ptr mFailure; // the first exception of the running Process
};

} // namespace Tarvo

#endif
