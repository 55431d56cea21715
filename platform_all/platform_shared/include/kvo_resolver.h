/* The system resolver's configuration: DNS servers and default domain. */
#ifndef KVO_RESOLVER_H
#define KVO_RESOLVER_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_sockaddr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Re-reads the resolver configuration. Writes up to *num IPv4 servers (port 0) into servers when
 * it is not NULL, then sets *num to the number of servers configured (which can be larger). */
kvo_error_t kvo_inet_get_dns_servers(uint32_t *num, kvo_sockaddr_t *servers);
/* The default domain, cut to len - 1 characters; KVO_ERR_NOTFOUND when there is none. */
kvo_error_t kvo_inet_get_dns_domain_name(char *name, size_t len);

#ifdef __cplusplus
}
#endif

#endif
