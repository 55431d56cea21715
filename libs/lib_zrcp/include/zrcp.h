/* Routing-control messages. */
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
