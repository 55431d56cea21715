#include "EventQueue.h"

#include <cstdint>
#include <utility>

namespace Tarvo {

namespace {

void check(kvo_error_t err, kvo_socket_t *a, kvo_socket_t *b)
{
    if (err == KVO_SUCCESS)
        return;
    // The destructor does not run for a half-built object: release what exists here.
    kvo_socket_close(a);
    kvo_socket_close(b);
    kvo_errbuf_t text;
    throw EventQueueError(err, kvo_error_message(err, text));
}

} // namespace

EventQueue::EventQueue()
{
    kvo_sockaddr_init_null(&mSendAddr);
    kvo_socket_t *r = &mReceiveSocket;
    kvo_socket_t *s = &mSendSocket;
    check(kvo_socket_init_datagram(r, KVO_AF_INET), r, s);
    check(kvo_socket_set_blocking(mReceiveSocket, 0), r, s);
    kvo_sockaddr_t scratch;
    check(kvo_sockaddr_init(&scratch, KVO_AF_INET, "127.0.0.1", 0), r, s);
    check(kvo_socket_bind(mReceiveSocket, &scratch), r, s);
    check(kvo_socket_init_datagram(s, KVO_AF_INET), r, s);
    (void)kvo_socket_get_name(mReceiveSocket, &scratch);
    check(kvo_sockaddr_init(&mSendAddr, KVO_AF_INET, "127.0.0.1", kvo_sockaddr_port(&scratch)), r, s);
}

EventQueue::~EventQueue()
{
    kvo_socket_close(&mReceiveSocket);
    kvo_socket_close(&mSendSocket);
}

void EventQueue::Push(Event event)
{
    if (!event)
        return;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(std::move(event));
    }
    // A lost wake-up only delays the event to the next Process.
    static const uint8_t wake[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    size_t len = sizeof wake;
    (void)kvo_socket_sendto(mSendSocket, wake, &len, &mSendAddr);
}

void EventQueue::Drain()
{
    uint8_t buf[4];
    for (;;) {
        size_t len = sizeof buf;
        if (kvo_socket_recv(mReceiveSocket, buf, &len) != KVO_SUCCESS || len == 0)
            break;
    }
}

void EventQueue::Process()
{
    Drain();
    std::deque<Event> local;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        local.swap(mEvents);
    }
    while (!local.empty()) {
        Event event = std::move(local.front());
        local.pop_front();
        event();
    }
}

void EventQueue::Clear()
{
    Drain();
    std::deque<Event> local;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        local.swap(mEvents);
    }
}

} // namespace Tarvo
