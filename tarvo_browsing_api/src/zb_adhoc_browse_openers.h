// Resolves that each open their own DNS-SD daemon connection are opened and closed on a few
// worker threads. Some libraries (Avahi's compatibility library among them) make every request a
// new client connection and wait for a dozen round trips to the daemon before the call returns:
// made on the event loop one after another, those waits add up to seconds with hundreds of
// devices. Only independent references go to the workers; a shared connection's requests stay on
// the loop thread. Finished jobs come back through the platform's inbox on the loop: its callback
// runs on the loop thread and takes them with take_done(); callbacks of the references still run
// only on the loop thread.
#ifndef ZB_ADHOC_BROWSE_OPENERS_H
#define ZB_ADHOC_BROWSE_OPENERS_H

#include <dns_sd.h>

#include "kvo_event_loop.h"
#include "kvo_inbox.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct zb_resolve;

namespace zb_adhoc {

struct OpenJob {
    OpenJob *next = nullptr; // queues are linked through the jobs: queuing never allocates
    // The resolve waiting for this reference; nullptr once the browser gave it up. Read and
    // written on the loop thread only (abandon() clears it under the lock).
    zb_resolve *resolve = nullptr;
    // The call, fixed before the job is queued.
    DNSServiceFlags flags = 0;
    uint32_t intf = 0;
    char name[64]{};
    const char *regtype = nullptr;
    DNSServiceResolveReply callback = nullptr;
    void *context = nullptr;
    // The result, written by the worker before the job is done.
    DNSServiceRef ref = nullptr;
    DNSServiceErrorType err = kDNSServiceErr_NoError;
};

class Openers {
public:
    // Called on the loop thread when finished jobs wait to be taken (perhaps none, when an
    // earlier call took them).
    using DoneFn = void (*)(void *context);

    // Starts the workers and an inbox on the loop; nullptr when either cannot be made. Loop
    // thread only.
    static std::unique_ptr<Openers> create(unsigned threads, kvo_event_loop_t *loop, DoneFn done,
                                           void *context);
    ~Openers(); // joins the workers and deallocates every reference still held
    Openers(const Openers &) = delete;
    Openers &operator=(const Openers &) = delete;

    // Queues a resolve to be opened.
    void open(std::unique_ptr<OpenJob> job);
    // Deallocates a reference on a worker; the caller no longer watches its socket.
    void close(DNSServiceRef ref);
    // The browser gives up the job's resolve: a queued job is dropped, a running or finished one
    // is closed when it is taken.
    void abandon(OpenJob *job);
    // Finished jobs, oldest first, linked through next; the caller owns them.
    OpenJob *take_done();
    // Nothing queued, running or waiting to be taken.
    bool idle();

private:
    Openers() = default;
    void run();
    static void deliver(kvo_event_cause_t cause, void *user);

    std::mutex mutex_;
    std::condition_variable wake_;
    struct Queue {
        OpenJob *head = nullptr;
        OpenJob *tail = nullptr;
        void push(OpenJob *job);
        OpenJob *pop();
        bool remove(OpenJob *job);
        void clear();
    };
    Queue opens_;
    Queue done_;
    std::deque<DNSServiceRef> closes_;
    unsigned running_ = 0; // opens and closes the workers are making
    bool stopping_ = false;
    kvo_inbox_t *inbox_ = nullptr; // fixed before the workers start
    DoneFn done_fn_ = nullptr;
    void *done_context_ = nullptr;
    std::vector<std::thread> threads_;
};

} // namespace zb_adhoc

#endif
