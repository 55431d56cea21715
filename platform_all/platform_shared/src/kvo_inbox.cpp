// The cross-thread inbox: a mutex-guarded callback queue and a connected loopback datagram pair
// that wakes the loop. Built only on the loop's public socket watches, so any wait backend serves
// it.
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

// Reads per run: only the inbox's own sender reaches the descriptor, but the bound keeps a run
// finite whatever is queued; what is left keeps the descriptor readable for the next pass.
constexpr int kMaxDrainReads = 64;

} // namespace

struct kvo_inbox {
    kvo_event_loop_t *loop = nullptr;
    kvo_socket_t rx = KVO_SOCKET_INVALID; // the wake descriptor, connected to tx: hears tx alone
    kvo_socket_t tx = KVO_SOCKET_INVALID; // connected to rx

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
    if (kvo_socket_send(inbox->tx, wake, &len) != KVO_SUCCESS) {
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

// A non-blocking datagram socket bound to a free loopback port, and that address.
kvo_error_t open_bound(kvo_socket_t *s, kvo_sockaddr_t *name)
{
    kvo_sockaddr_t any_port;
    if (kvo_error_t err = kvo_sockaddr_init(&any_port, KVO_AF_INET, "127.0.0.1", 0)) {
        return err;
    }
    if (kvo_error_t err = kvo_socket_init_datagram(s, KVO_AF_INET)) {
        return err;
    }
    // A post must never block the posting thread, which may hold its application's lock.
    if (kvo_error_t err = kvo_socket_set_blocking(*s, 0)) {
        return err;
    }
    if (kvo_error_t err = kvo_socket_bind(*s, &any_port)) {
        return err;
    }
    return kvo_socket_get_name(*s, name);
}

// Any local process can send to a loopback port. The sender is bound first and the wake
// descriptor connected to it, so the kernel drops every datagram to that port that does not come
// from the inbox's own sender: a stranger cannot wake the loop.
kvo_error_t open_pair(kvo_inbox_t *inbox)
{
    kvo_sockaddr_t tx_name, rx_name;
    if (kvo_error_t err = open_bound(&inbox->tx, &tx_name)) {
        return err;
    }
    if (kvo_error_t err = open_bound(&inbox->rx, &rx_name)) {
        return err;
    }
    if (kvo_error_t err = kvo_socket_connect(inbox->rx, &tx_name)) {
        return err;
    }
    if (kvo_error_t err = kvo_socket_connect(inbox->tx, &rx_name)) {
        return err;
    }
    // What reached the port between its bind and its connect came from elsewhere: nothing has
    // been posted yet. Nothing new can arrive, so this ends.
    uint8_t buf[4];
    size_t len = sizeof buf;
    while (kvo_socket_recv(inbox->rx, buf, &len) == KVO_SUCCESS) {
        len = sizeof buf;
    }
    return KVO_SUCCESS;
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
