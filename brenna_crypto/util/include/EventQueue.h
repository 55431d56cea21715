/* Work handed from a background thread to the event-loop thread. Push may be called from any
 * thread; Process and Clear only from the thread that drives the event loop, which waits on the
 * signal socket: every push sends a small datagram to it over loopback. */
#ifndef TARVO_EVENT_QUEUE_H
#define TARVO_EVENT_QUEUE_H

#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "kvo_sockaddr.h"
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

    /* An empty event is ignored. */
    void Push(Event event);
    /* Runs the events queued when it took the queue, in push order; events they push run in the
     * next Process. */
    void Process();
    /* Drops every queued event without running it. */
    void Clear();
    kvo_socket_t GetSignalSocket() const { return mReceiveSocket; }

private:
    void Drain();

    kvo_sockaddr_t mSendAddr;
    kvo_socket_t mSendSocket = KVO_SOCKET_INVALID;
    kvo_socket_t mReceiveSocket = KVO_SOCKET_INVALID;
    std::deque<Event> mEvents;
    std::mutex mMutex;
};

} // namespace Tarvo

#endif
