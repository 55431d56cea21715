/* DNS labels and the DNS message writer.
 *
 * Errors: functions that check input return kvo_error_t; writers return the bytes written, 0
 * when the buffer is full (the message is then as before the call); matchers return kvo_bool_t.
 * Nothing here logs. New byte readers go through the platform's byte cursor (kvo_cursor.h). */
#ifndef ZT_DNS_H
#define ZT_DNS_H

#include "zt_dns_labels.h"
#include "zt_dns_packet_write.h"
#include "zt_dns_rr.h"

#endif
