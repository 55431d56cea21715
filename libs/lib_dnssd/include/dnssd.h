/* DNS-SD over the event loop: wrapper handle and services, queries, record lists, name helpers
 * and the host table.
 *
 * Errors: operations on the daemon return ZT_DNSSD_* codes (ZT_DNSSD_SUCCESS or a negative code)
 * and log a failure of the client library once, where it happens; helpers that check input
 * return kvo_error_t, accessors NULL or 0. Record data readers (SRV, TXT, names) never log and
 * go through the platform's byte cursor (kvo_cursor.h) or a length check on every field.
 *
 * Threads: the event loop's thread only (references and their sockets belong to it); the record
 * data readers work on the caller's bytes and may be called from any thread. */
#ifndef DNSSD_H
#define DNSSD_H

#include "zt_dnssd.h"
#include "zt_dnssd_host.h"
#include "zt_dnssd_names.h"
#include "zt_dnssd_query.h"
#include "zt_dnssd_rdata.h"

#endif
