// Framed TLS client (chief header of the domain-manager channel): one TCP connection to a named
// host and port, secured with TLS or left plain, carrying framed messages. All network work runs
// on an I/O thread per connection attempt; every result is handed to the thread that calls
// Process, through an event queue whose signal socket that thread waits on. Listener calls happen
// only on that thread. Class operations raise errors; the plain functions of tls_tcp_client.h
// turn them into codes. The TLS server name sent is the host without a final dot, and none for an
// address literal.
#ifndef TARVO_TLS_TCP_CLIENT_H
#define TARVO_TLS_TCP_CLIENT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include "kvo_env.h"
#include "kvo_error.h"
#include "kvo_sockaddr.h"
#include "kvo_time.h"
#include "tarvo_sockets.h"

class ITlsTcpClientListener {
public:
    enum ClientState {
        STATE_INITIAL = 0,
        STATE_DISCONNECTED = 1,
        STATE_CONNECTING = 2,
        STATE_CONNECTED = 3
    };

    virtual void OnStateChanged(ClientState state) = 0;
    virtual void OnMessage(uint32_t message_type, std::vector<uint8_t> payload) = 0;
    virtual ~ITlsTcpClientListener() = default;
};

// Raised by an initialisation while a connection attempt exists.
class TlsTcpClientStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class TlsTcpClient {
public:
    using VerifyCallback = std::function<bool(bool preverified, X509_STORE_CTX *ctx)>;

    TlsTcpClient(kvo_env_t *env, uint32_t serverSync, uint32_t clientSync);
    // Tears down any connection without telling the listener. The I/O thread is joined here, on
    // the caller's thread, so the last reference can never be dropped on the I/O thread itself.
    ~TlsTcpClient();
    TlsTcpClient(const TlsTcpClient &) = delete;
    TlsTcpClient &operator=(const TlsTcpClient &) = delete;

    void Initialise();
    void InitialiseFromBuffer(const char *caCertBuf);
    void InitialiseFromFile(const std::string &caCertPath);
    // Takes effect at the next Connect; an empty callable restores the default check (the
    // context's trust anchors and the host name).
    void SetCustomVerifyCallback(VerifyCallback callback);
    // From the next Connect on: the chain against the system's CA bundle (read once per client,
    // again when the file changes) and the leaf against the host connected to. A custom callback
    // replaces it.
    void SetUseNativeTrustChain();
    // Incoming payloads above the limit end the connection as a read error.
    void SetMaxIncomingPayload(uint32_t bytes);
    void Connect(const std::string &host, uint16_t port);
    void Disconnect();
    kvo_error_t GetAddress(bool remote, kvo_sockaddr_t *address) const;
    void SetEventListener(std::shared_ptr<ITlsTcpClientListener> listener);
    // Throws std::length_error for a payload above 0xFFFFFFF3 bytes.
    void EnqueueMessage(uint32_t message_type, std::vector<uint8_t> payload);
    void GetSockets(tarvo_sockets_t &sockets) const;
    void GetNextActionTime(kvo_utime_t &timeout) const;
    kvo_error_t Process(tarvo_sockets_t &sockets);

    class Impl;

private:
    std::shared_ptr<Impl> mImpl;
};

#endif
