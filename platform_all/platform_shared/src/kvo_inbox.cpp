// The cross-thread inbox: a mutex-guarded callback queue and a loopback datagram pair that wakes
// the loop. Built only on the loop's public socket watches, so any wait backend serves it.
#include "kvo_inbox.h"

#include <mutex>
#include <new>
#include <vector>

#include "kvo_sockaddr.h"

namespace {

struct Entry {
    kvo_inbox_fn *fn;
    void *user;
};

// Reads per run: a local process that floods the port can only cost wake-ups, never a run that
// does not end; what is left keeps the descriptor readable for the next pass.
constexpr int kMaxDrainReads = 64;

} // namespace

struct kvo_inbox {
    kvo_event_loop_t *loop = nullptr;
    kvo_socket_t rx = KVO_SOCKET_INVALID; // the wake descriptor
    kvo_socket_t tx = KVO_SOCKET_INVALID;
    kvo_sockaddr_t to{}; // rx's address

    std::mutex mutex;         // guards queue and wake_sent only
    std::vector<Entry> queue; // posted, not yet taken by a run
    // A wake-up was sent and no run has taken the queue since: later posts need not send one.
    bool wake_sent = false;

    // The loop's thread only.
    std::vector<Entry> batch; // the run's entries; its capacity is kept, so runs do not allocate
    bool running = false;
    bool deleted = false; // deleted from one of its callbacks: freed when the run ends
};

namespace {

void drain(kvo_inbox_t *inbox)
{
    uint8_t buf[4];
    for (int i = 0; i < kMaxDrainReads; ++i) {
        size_t len = sizeof buf;
        if (kvo_socket_recv(inbox->rx, buf, &len) != KVO_SUCCESS || len == 0) {
            break;
        }
    }
}

void signal(kvo_inbox_t *inbox)
{
    static const uint8_t wake[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    size_t len = sizeof wake;
    if (kvo_socket_sendto(inbox->tx, wake, &len, &inbox->to) != KVO_SUCCESS) {
        // Let the next post try again instead of trusting a wake-up that never left.
        std::lock_guard<std::mutex> lock(inbox->mutex);
        inbox->wake_sent = false;
    }
}

// Takes the queue under the lock; the next post sends a wake-up again.
void take(kvo_inbox_t *inbox, std::vector<Entry> &into)
{
    std::lock_guard<std::mutex> lock(inbox->mutex);
    into.swap(inbox->queue);
    inbox->wake_sent = false;
}

void drop(kvo_inbox_t *inbox)
{
    std::vector<Entry> dropped;
    take(inbox, dropped);
    for (const Entry &e : dropped) {
        e.fn(KVO_EVENT_CAUSE_LOOP_DELETED, e.user);
    }
}

void destroy(kvo_inbox_t *inbox)
{
    drop(inbox);
    kvo_socket_close(&inbox->rx);
    kvo_socket_close(&inbox->tx);
    delete inbox;
}

void on_readable(kvo_event_cause_t cause, kvo_socket_t, kvo_socket_event_type_t, void *user)
{
    if (cause == KVO_EVENT_CAUSE_FIRED) {
        kvo_inbox_run(static_cast<kvo_inbox_t *>(user), nullptr);
    }
}

kvo_error_t open_pair(kvo_inbox_t *inbox)
{
    kvo_sockaddr_t local;
    if (kvo_error_t err = kvo_socket_init_datagram(&inbox->rx, KVO_AF_INET)) {
        return err;
    }
    if (kvo_error_t err = kvo_socket_set_blocking(inbox->rx, 0)) {
        return err;
    }
    if (kvo_error_t err = kvo_sockaddr_init(&local, KVO_AF_INET, "127.0.0.1", 0)) {
        return err;
    }
    if (kvo_error_t err = kvo_socket_bind(inbox->rx, &local)) {
        return err;
    }
    if (kvo_error_t err = kvo_socket_get_name(inbox->rx, &local)) {
        return err;
    }
    if (kvo_error_t err =
            kvo_sockaddr_init(&inbox->to, KVO_AF_INET, "127.0.0.1", kvo_sockaddr_port(&local))) {
        return err;
    }
    if (kvo_error_t err = kvo_socket_init_datagram(&inbox->tx, KVO_AF_INET)) {
        return err;
    }
    // A post must never block the posting thread, which may hold its application's lock.
    return kvo_socket_set_blocking(inbox->tx, 0);
}

} // namespace

extern "C" {

kvo_error_t kvo_inbox_new(kvo_event_loop_t *loop, kvo_inbox_t **out)
{
    if (!out) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *out = nullptr;
    auto *inbox = new (std::nothrow) kvo_inbox_t;
    if (!inbox) {
        return KVO_ERR_NOMEMORY;
    }
    kvo_error_t err = open_pair(inbox);
    if (!err && loop) {
        err = kvo_event_loop_socket_update(loop, inbox->rx, KVO_SOCKET_EVENT_TYPE_READ, on_readable, inbox,
                                           KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST);
    }
    if (err) {
        destroy(inbox);
        return err;
    }
    inbox->loop = loop;
    *out = inbox;
    return KVO_SUCCESS;
}

kvo_error_t kvo_inbox_delete(kvo_inbox_t *inbox)
{
    if (!inbox || inbox->deleted) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (inbox->loop) {
        kvo_event_loop_socket_update(inbox->loop, inbox->rx, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                     KVO_EVENT_LOOP_UPDATE_DONT_CARE);
        inbox->loop = nullptr;
    }
    if (inbox->running) {
        inbox->deleted = true;
        return KVO_SUCCESS;
    }
    destroy(inbox);
    return KVO_SUCCESS;
}

kvo_error_t kvo_inbox_post(kvo_inbox_t *inbox, kvo_inbox_fn *fn, void *user)
{
    if (!inbox || !fn) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    bool send = false;
    {
        std::lock_guard<std::mutex> lock(inbox->mutex);
        try {
            inbox->queue.push_back(Entry{fn, user});
        } catch (const std::bad_alloc &) {
            return KVO_ERR_NOMEMORY;
        }
        send = !inbox->wake_sent;
        inbox->wake_sent = true;
    }
    if (send) {
        signal(inbox);
    }
    return KVO_SUCCESS;
}

kvo_error_t kvo_inbox_wake(kvo_inbox_t *inbox)
{
    if (!inbox) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    bool send = false;
    {
        std::lock_guard<std::mutex> lock(inbox->mutex);
        send = !inbox->wake_sent;
        inbox->wake_sent = true;
    }
    if (send) {
        signal(inbox);
    }
    return KVO_SUCCESS;
}

kvo_socket_t kvo_inbox_socket(const kvo_inbox_t *inbox)
{
    return inbox ? inbox->rx : KVO_SOCKET_INVALID;
}

kvo_error_t kvo_inbox_run(kvo_inbox_t *inbox, uint32_t *count)
{
    if (count) {
        *count = 0;
    }
    if (!inbox) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (inbox->running || inbox->deleted) {
        return KVO_ERR_INVALIDSTATE;
    }
    // Drain before taking: a post between the two is run now and its wake-up only costs one
    // empty run later; drained after taking, a post's only wake-up could be lost.
    drain(inbox);
    std::vector<Entry> &batch = inbox->batch;
    batch.clear();
    take(inbox, batch);
    inbox->running = true;
    uint32_t ran = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
        const Entry e = batch[i];
        if (inbox->deleted) {
            e.fn(KVO_EVENT_CAUSE_LOOP_DELETED, e.user);
        } else {
            e.fn(KVO_EVENT_CAUSE_FIRED, e.user);
            ++ran;
        }
    }
    batch.clear();
    inbox->running = false;
    if (count) {
        *count = ran;
    }
    if (inbox->deleted) {
        destroy(inbox);
    }
    return KVO_SUCCESS;
}

kvo_error_t kvo_inbox_clear(kvo_inbox_t *inbox)
{
    if (!inbox || inbox->deleted) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    drain(inbox);
    drop(inbox);
    return KVO_SUCCESS;
}
}
