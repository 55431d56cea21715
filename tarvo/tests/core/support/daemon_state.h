/* The daemon's global record as the glue tests need it: a library instance with its environment,
 * runtime and domain handler, a quiet log, the timer set and the device table's owner (the
 * reactions unit), as start-up makes them; and its removal with every device record, the routing
 * session and the conmon client. */
#ifndef DAEMON_STATE_H
#define DAEMON_STATE_H

namespace glue_state {

/* A fresh global record; false when the library instance or the timer set cannot be made. */
bool start();
/* Deletes the device records, the routing session, the conmon client, the timer set and the
 * library instance, and clears the record. */
void stop();

} // namespace glue_state

#endif
