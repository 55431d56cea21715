/* Routing-control messages, built on the control-packet codec (zgcp_packet.h) and its rules.
 *
 * Errors: field accessors report failure as NULL, 0 or false (a field the packet or its segment
 * does not cover reads as 0); functions that fill a caller's structure return kvo_error_t
 * (KVO_ERR_INVALIDPARAMETER for a null argument, KVO_ERR_INVALIDDATA for a record the packet does
 * not hold, KVO_ERR_NOMEMORY for a full buffer). Nothing here logs: a refused offset is logged
 * once by the zgcp resolver under it. Writers that append several parts take the packet back to
 * where it was when a later part does not fit. */
#ifndef ZRCP_H
#define ZRCP_H

#include "zrcp_head.h"
#include "zrcp_label.h"
#include "zrcp_channel_format.h"
#include "zrcp_sockaddr.h"
#include "zrcp_node.h"
#include "zrcp_aes67.h"
#include "zrcp_rxchannel.h"
#include "zrcp_rxbundle.h"
#include "zrcp_rxtemplate.h"
#include "zrcp_txchannel.h"
#include "zrcp_txbundle.h"
#include "zrcp_media_resource.h"
#include "zrcp_media_format.h"
#include "zrcp_media_flow.h"

#endif
