/* A fake operation layer for the command layer: the routing operations, the conmon control
 * messages, the device tables and the network lock, recording every operation call. Tests, the
 * fuzz target and the benchmark link it in place of the daemon's core. */
#ifndef TARVO_TESTS_API_FAKE_OPS_H
#define TARVO_TESTS_API_FAKE_OPS_H

#include <string>
#include <vector>

#include "kvo_error.h"
#include "qelvo_tarvo_dev.h"

namespace fake_ops {

/* Forgets the calls, frees every record and restores the results to success. */
void reset();
/* The calls since the last reset or take, e.g. {"routing_ping(\"dev\")"}; clears them. */
std::vector<std::string> take_calls();
/* What the routing operations and the conmon control messages return from now on. */
void set_results(int routing, kvo_error_t control);
/* Stop recording calls (the benchmark). */
void set_recording(bool on);

/* A zero-filled record linked at the head of the table, with its name and primary MAC text. */
tarvo_dev_t *add_device(const char *name, const char *mac);
aes67_dev_t *add_session(const char *name);

/* Handler runs that reported a use of the network library. */
int net_used_count();

/* How long the network lock was held since the last reset_lock_holds: the number of holds, their
 * sum and the longest, in microseconds (the benchmark). */
struct LockHolds {
    long count;
    double total_us;
    double max_us;
};
LockHolds lock_holds();
void reset_lock_holds();
/* True on the thread that holds the network lock. */
bool net_held_here();

} // namespace fake_ops

#endif
