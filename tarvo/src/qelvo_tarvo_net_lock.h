/* The network lock: the library is not thread-safe, so every thread calls it only while holding this
 * lock. What the command layer needs of the daemon's state; the rest of it is in qelvo_tarvo_state.h.
 *
 * The main thread holds the lock for a whole step except its wait in select; another thread takes it
 * around each use. Lock order: g_MutexListing (the listing only), the network lock, then g_MutexDev
 * or g_MutexAes67 (never both), then g_MutexReq. */
#ifndef QELVO_TARVO_NET_LOCK_H
#define QELVO_TARVO_NET_LOCK_H

#ifdef __cplusplus
extern "C" {
#endif

void qelvo_tarvo_net_lock(void);
void qelvo_tarvo_net_unlock(void);
/* Called under the network lock by a thread other than the main thread after it used the library:
 * the main loop's wait is woken when the lock is released, so it computes its time-out again. */
void qelvo_tarvo_net_used(void);

#ifdef __cplusplus
}
#endif

#endif
