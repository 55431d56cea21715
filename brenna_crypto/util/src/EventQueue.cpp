// The event queue: std::function events carried through a platform inbox without a loop.
#include "EventQueue.h"

#include <memory>
#include <new>
#include <utility>

namespace Tarvo {

namespace {

struct Posted {
    EventQueue::Event event;
    std::exception_ptr *failure;
};

} // namespace

EventQueue::EventQueue()
{
    if (kvo_error_t err = kvo_inbox_new(nullptr, &mInbox)) {
        kvo_errbuf_t text;
        throw EventQueueError(err, kvo_error_message(err, text));
    }
}

EventQueue::~EventQueue()
{
    kvo_inbox_delete(mInbox); // releases the queued events unrun
}

void EventQueue::Run(kvo_event_cause_t cause, void *user)
{
    std::unique_ptr<Posted> posted(static_cast<Posted *>(user));
    if (cause != KVO_EVENT_CAUSE_FIRED)
        return;
    // No exception may cross the inbox; Process raises it again.
    try {
        posted->event();
    } catch (...) {
        if (!*posted->failure)
            *posted->failure = std::current_exception();
    }
}

void EventQueue::Push(Event event)
{
    if (!event)
        return;
    auto *posted = new Posted{std::move(event), &mFailure};
    if (kvo_inbox_post(mInbox, Run, posted) != KVO_SUCCESS) {
        delete posted;
        throw std::bad_alloc();
    }
}

void EventQueue::Process()
{
    kvo_inbox_run(mInbox, nullptr);
    if (mFailure)
        std::rethrow_exception(std::exchange(mFailure, nullptr));
}

void EventQueue::Clear()
{
    kvo_inbox_clear(mInbox);
}

} // namespace Tarvo
