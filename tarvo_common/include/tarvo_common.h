/* The shared value types of the library: ids, names, domains, versions, audio format sets,
 * media vocabulary, the SDP descriptor and the routing model.
 * Threads: any; every function works on its caller's values and buffers (what they log goes to
 * the process-wide text log, zt_log.h). */
#ifndef TARVO_COMMON_H
#define TARVO_COMMON_H

#include "tarvo_capability.h"
#include "tarvo_domain_uuid.h"
#include "tarvo_formats.h"
#include "tarvo_ids.h"
#include "tarvo_media.h"
#include "tarvo_media_status.h"
#include "tarvo_model_enums.h"
#include "tarvo_names.h"
#include "tarvo_routing_types.h"
#include "tarvo_network.h"
#include "tarvo_sdp.h"
#include "tarvo_sockets.h"
#include "tarvo_version.h"
#include "zrm_device.h"
#include "zrm_idset.h"
#include "zrm_model.h"
#include "zrm_rx.h"
#include "zrm_tx.h"

#endif
