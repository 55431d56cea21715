/* Device-protocol codec: packets, messages, heap items, header extensions and routing
 * addresses.
 * Threads: any; every function works on its caller's values and buffers (what they log goes to
 * the process-wide text log, zt_log.h). */
#ifndef ZDP_H
#define ZDP_H

#include "zdp_opcodes.h"
#include "zdp_packet.h"
#include "zdp_routing.h"

#endif
