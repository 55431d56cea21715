/* Device browsing: what exists of it so far.
 *
 * The result tree of discovered devices, channels, labels and SDP sessions (zb_browse_network.h),
 * the TXT decoding of browsed adverts (zb_adhoc_browse_txt.h) and SAP session browsing
 * (zb_sap_browse.h).
 *
 * Error convention: functions return kvo_error_t (KVO_ERR_INVALIDPARAMETER for missing
 * arguments, KVO_ERR_INVALIDSTATE for calls in the wrong state or from the node callback,
 * KVO_ERR_NOMEMORY); the tree's removals add ZB_ERR_DEVICE_NOT_FOUND, ZB_ERR_CHANNEL_NOT_FOUND and
 * ZB_ERR_SDP_NOT_FOUND. TXT decoders and the SAP browser log their failures on the environment's
 * log; the tree itself never logs.
 *
 * Threads: browsing runs on the event loop's thread, where every callback comes. Another thread
 * may read the result tree (look-ups and getters, never changes) while it holds the application's
 * lock that the loop's thread holds whenever it processes. Starting and stopping browsers and
 * creating or deleting them (they open DNS-SD references and sockets) stay on the loop's thread:
 * other threads post them through an inbox (kvo_inbox.h). */
#ifndef ZB_BROWSE_H
#define ZB_BROWSE_H

#include "zb_adhoc_browse.h"
#include "zb_adhoc_browse_txt.h"
#include "zb_domain_browse.h"
#include "zb_browse_network.h"
#include "zb_browse_object.h"
#include "zb_browse_types.h"
#include "zb_sap_browse.h"

#endif
