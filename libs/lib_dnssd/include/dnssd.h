/* DNS-SD over the event loop: wrapper handle and services, queries, record lists, name helpers
 * and the host table. */
#ifndef DNSSD_H
#define DNSSD_H

#include "zt_dnssd.h"
#include "zt_dnssd_host.h"
#include "zt_dnssd_names.h"
#include "zt_dnssd_query.h"
#include "zt_dnssd_rdata.h"

#endif
