// The daemon's global record, its network lock and the wake-up of the main loop's wait.
#include "qelvo_tarvo_state.h"

#include <pthread.h>

app_global_t test;

namespace {

// Serialises every use of the network library: the main thread holds it for a whole step except
// the wait, other threads around each use.
pthread_mutex_t g_MutexNet = PTHREAD_MUTEX_INITIALIZER;

// Guarded by g_MutexNet: the main loop's door and whether a thread used the library since it
// took the lock.
kvo_inbox_t *g_NetInbox = nullptr;
pthread_t g_MainThread;
bool g_NetUsed = false;

} // namespace

void qelvo_tarvo_net_lock(void)
{
    pthread_mutex_lock(&g_MutexNet);
}

void qelvo_tarvo_net_unlock(void)
{
    // Woken before the release, while the door is certainly alive; the main loop then waits at
    // most for this unlock before it computes its time-out again.
    if (g_NetUsed && g_NetInbox != nullptr && !pthread_equal(pthread_self(), g_MainThread)) {
        (void)kvo_inbox_wake(g_NetInbox);
    }
    g_NetUsed = false;
    pthread_mutex_unlock(&g_MutexNet);
}

void qelvo_tarvo_net_used(void)
{
    g_NetUsed = true;
}

void qelvo_tarvo_net_set_inbox(kvo_inbox_t *inbox)
{
    g_NetInbox = inbox;
    g_MainThread = pthread_self();
}
