// Message buffers of the DNS client and their sending and receiving over a datagram socket.
#include <cstring>

#include "nssupport.h"

extern "C" {

// Writes, sends and receives DNS messages through one buffer type that holds both the raw bytes
// and the message state over them. Sending needs a message that yields a packet, otherwise the
// call returns KVO_ERR_INVALIDSTATE. After a receive the message points into its own buffer, so a
// copied struct would still refer to the old one.
void zt_nssupport_init_message(zt_nssupport_msgbuf_t *mbuf)
{
    if (!mbuf)
        return;
    memset(mbuf, 0, sizeof *mbuf);
    message_init_output(&mbuf->message, mbuf->buf, sizeof mbuf->buf);
}

kvo_error_t zt_nssupport_send_message(kvo_socket_t socket, const kvo_sockaddr_t *sa,
                                      zt_nssupport_msgbuf_t *mbuf)
{
    if (!sa || !mbuf)
        return KVO_ERR_INVALIDPARAMETER;
    const uint8_t *packet = message_packet(&mbuf->message);
    if (!packet)
        return KVO_ERR_INVALIDSTATE;
    size_t len = message_packet_len(&mbuf->message);
    return kvo_socket_sendto(socket, packet, &len, sa);
}

kvo_error_t zt_nssupport_recv_message_from(kvo_socket_t socket, zt_nssupport_msgbuf_t *mbuf,
                                           kvo_sockaddr_t *from)
{
    if (!mbuf)
        return KVO_ERR_INVALIDPARAMETER;
    // Only the message state is cleared, so bytes of an earlier datagram can remain in buf;
    // _maxRxLen marks where the new one ends.
    memset(&mbuf->message, 0, sizeof mbuf->message);
    size_t len = sizeof mbuf->buf;
    const kvo_error_t err = kvo_socket_recvfrom(socket, mbuf->buf, &len, from);
    if (err != KVO_SUCCESS)
        return err;
    mbuf->message._rxBuf = mbuf->buf;
    mbuf->message._maxRxLen = len;
    return KVO_SUCCESS;
}

kvo_error_t zt_nssupport_recv_message(kvo_socket_t socket, zt_nssupport_msgbuf_t *mbuf)
{
    return zt_nssupport_recv_message_from(socket, mbuf, nullptr);
}

} // extern "C"
