/* DNS labels and the DNS message writer. */
#ifndef ZT_DNS_H
#define ZT_DNS_H

#include "zt_dns_labels.h"
#include "zt_dns_packet_write.h"
#include "zt_dns_rr.h"

#endif
