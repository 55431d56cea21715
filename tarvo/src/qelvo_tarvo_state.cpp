// The daemon's global record and its network lock.
#include "qelvo_tarvo_main.h"

#include <pthread.h>

app_global_t test;

namespace {

// Serialises every use of the network library: the main thread holds it for a whole step except
// the wait, other threads around each use.
pthread_mutex_t g_MutexNet = PTHREAD_MUTEX_INITIALIZER;
// Set under the lock by a thread that used the library; read and cleared at unlock.
bool g_NetUsed = false;

} // namespace

void qelvo_tarvo_net_lock(void)
{
    pthread_mutex_lock(&g_MutexNet);
}

void qelvo_tarvo_net_unlock(void)
{
    g_NetUsed = false;
    pthread_mutex_unlock(&g_MutexNet);
}

void qelvo_tarvo_net_used(void)
{
    g_NetUsed = true;
}
