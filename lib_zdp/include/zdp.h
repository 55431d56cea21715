/* Device-protocol codec: packets, messages, heap items, header extensions and routing
 * addresses. */
#ifndef ZDP_H
#define ZDP_H

#include "zdp_opcodes.h"
#include "zdp_packet.h"
#include "zdp_routing.h"

#endif
