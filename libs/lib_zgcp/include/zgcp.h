/* Control packets: head, buffer, offsets and the standard body shapes. */
#ifndef ZGCP_H
#define ZGCP_H

#include "zgcp_packet.h"
#include "zgcp_body.h"

#endif
