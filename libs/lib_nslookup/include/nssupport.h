/* The message buffer of the DNS client: the codec's state followed by 1024 bytes, sent and
 * received over a UDP socket. */
#ifndef NSSUPPORT_H
#define NSSUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_sockaddr.h"
#include "kvo_socket.h"
#include "nssupport_message.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zt_nssupport_msgbuf {
    zt_nssupport_message_t message;
    uint8_t buf[ZT_NSSUPPORT_BUF_SIZE];
} zt_nssupport_msgbuf_t;

/* Zeroes state and buffer and makes buf the output area. */
void zt_nssupport_init_message(zt_nssupport_msgbuf_t *mbuf);
/* Writes the header and sends the message to sa. */
kvo_error_t zt_nssupport_send_message(kvo_socket_t socket, const kvo_sockaddr_t *sa,
                                      zt_nssupport_msgbuf_t *mbuf);
/* Zeroes the state and receives one datagram of at most 1024 bytes into buf; its length is left in
 * message._maxRxLen. */
kvo_error_t zt_nssupport_recv_message(kvo_socket_t socket, zt_nssupport_msgbuf_t *mbuf);
/* The same, with the sender stored in from. */
kvo_error_t zt_nssupport_recv_message_from(kvo_socket_t socket, zt_nssupport_msgbuf_t *mbuf,
                                           kvo_sockaddr_t *from);

#ifdef __cplusplus
}
#endif

#endif
