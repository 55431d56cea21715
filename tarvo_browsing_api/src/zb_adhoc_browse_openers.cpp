// Worker threads that open and close DNS-SD references with their own daemon connection.
#include "zb_adhoc_browse_openers.h"

#include <new>

namespace zb_adhoc {

void Openers::Queue::push(OpenJob *job)
{
    job->next = nullptr;
    if (tail)
        tail->next = job;
    else
        head = job;
    tail = job;
}

OpenJob *Openers::Queue::pop()
{
    OpenJob *job = head;
    if (job) {
        head = job->next;
        if (!head)
            tail = nullptr;
        job->next = nullptr;
    }
    return job;
}

bool Openers::Queue::remove(OpenJob *job)
{
    OpenJob *prev = nullptr;
    for (OpenJob *j = head; j; prev = j, j = j->next) {
        if (j != job)
            continue;
        (prev ? prev->next : head) = j->next;
        if (tail == j)
            tail = prev;
        j->next = nullptr;
        return true;
    }
    return false;
}

void Openers::Queue::clear()
{
    while (OpenJob *job = pop())
        delete job;
}

std::unique_ptr<Openers> Openers::create(unsigned threads, kvo_event_loop_t *loop, DoneFn done, void *context)
{
    std::unique_ptr<Openers> o(new (std::nothrow) Openers);
    if (!o || !loop || !done)
        return nullptr;
    if (kvo_inbox_new(loop, &o->inbox_) != KVO_SUCCESS)
        return nullptr;
    o->done_fn_ = done;
    o->done_context_ = context;
    try {
        o->threads_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i)
            o->threads_.emplace_back(&Openers::run, o.get());
    } catch (...) {
        return nullptr; // the destructor joins the workers already started
    }
    return o;
}

Openers::~Openers()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        opens_.clear();
    }
    wake_.notify_all();
    for (std::thread &t : threads_)
        t.join();
    // No worker posts any more; deliveries still queued are dropped with the inbox.
    if (inbox_)
        kvo_inbox_delete(inbox_);
    // Nobody takes these any more.
    while (OpenJob *job = done_.pop()) {
        if (job->ref)
            DNSServiceRefDeallocate(job->ref);
        delete job;
    }
}

void Openers::deliver(kvo_event_cause_t cause, void *user)
{
    if (cause == KVO_EVENT_CAUSE_FIRED) {
        auto *o = static_cast<Openers *>(user);
        o->done_fn_(o->done_context_);
    }
}

void Openers::open(std::unique_ptr<OpenJob> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opens_.push(job.release());
    }
    wake_.notify_one();
}

void Openers::close(DNSServiceRef ref)
{
    if (!ref)
        return;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        closes_.push_back(ref);
    } catch (...) {
        DNSServiceRefDeallocate(ref); // no room to queue it: close it here
        return;
    }
    wake_.notify_one();
}

void Openers::abandon(OpenJob *job)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (opens_.remove(job))
        delete job;
    else
        job->resolve = nullptr;
}

OpenJob *Openers::take_done()
{
    std::lock_guard<std::mutex> lock(mutex_);
    OpenJob *jobs = done_.head;
    done_ = Queue{};
    return jobs;
}

bool Openers::idle()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !opens_.head && closes_.empty() && !done_.head && running_ == 0;
}

void Openers::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || opens_.head || !closes_.empty(); });
        // Closes go first, and are finished even when stopping: their references are ours alone.
        if (!closes_.empty()) {
            DNSServiceRef ref = closes_.front();
            closes_.pop_front();
            ++running_;
            lock.unlock();
            DNSServiceRefDeallocate(ref);
            lock.lock();
            --running_;
            continue;
        }
        if (stopping_)
            return;
        OpenJob *job = opens_.pop();
        ++running_;
        lock.unlock();
        job->err = DNSServiceResolve(&job->ref, job->flags, job->intf, job->name, job->regtype, "local",
                                     job->callback, job->context);
        if (job->err != kDNSServiceErr_NoError)
            job->ref = nullptr;
        lock.lock();
        --running_;
        done_.push(job);
        // One delivery per job: the first takes them all, the others find nothing. A delivery that
        // cannot be queued leaves the job to the next one.
        (void)kvo_inbox_post(inbox_, &Openers::deliver, this);
    }
}

} // namespace zb_adhoc
