/* Control packets: head, buffer, offsets and the standard body shapes.
 * Threads: any; every function works on its caller's values and buffers (what they log goes to
 * the process-wide text log, zt_log.h). */
#ifndef ZGCP_H
#define ZGCP_H

#include "zgcp_packet.h"
#include "zgcp_body.h"

#endif
