// The plain-function interface of the framed TLS client over its class.
#include "tls_tcp_client.h"

#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include "TlsTcpClient.h"
#include "TlsVerify.h"

namespace {

// Gives C callers a handle and free functions over the C++ client. A call checks its pointers and
// forwards to the TlsTcpClient in the handle; where exceptions are caught, they become a
// kvo_error_t or, in functions returning nothing, a line on standard error. Events run the other
// way: the client calls the proxy, which reads the callback and user pointer from the handle at
// that moment and calls the C function. Handle and proxy refer to each other, so creation links
// them before the handle is given out and deletion unlinks them before it is freed.
class EventListenerProxy;

} // namespace

// The handle shares ownership of client and proxy, while the user pointer and the callbacks stay
// the caller's. Both callbacks start as null, and the proxy drops events for which none is
// registered.
struct tls_tcp_client {
    std::shared_ptr<TlsTcpClient> client;
    std::shared_ptr<EventListenerProxy> proxy;
    void *user = nullptr;
    tls_tcp_client_on_state_changed_cb_fn *on_state_changed_cb = nullptr;
    tls_tcp_client_on_message_cb_fn *on_message_cb = nullptr;
};

namespace {

class EventListenerProxy : public ITlsTcpClientListener {
public:
    // States are translated one by one, so the C and C++ enums need not share numbers. A value
    // outside the three cases is not reported.
    void OnStateChanged(ClientState state) override
    {
        if (!mHandle || !mHandle->on_state_changed_cb)
            return;
        switch (state) {
        case STATE_DISCONNECTED:
            mHandle->on_state_changed_cb(mHandle, CLIENT_STATE_DISCONNECTED, mHandle->user);
            break;
        case STATE_CONNECTING:
            mHandle->on_state_changed_cb(mHandle, CLIENT_STATE_CONNECTING, mHandle->user);
            break;
        case STATE_CONNECTED:
            mHandle->on_state_changed_cb(mHandle, CLIENT_STATE_CONNECTED, mHandle->user);
            break;
        default:
            break;
        }
    }

    // The payload vector lives until this method returns, so a callback must copy the bytes it
    // wants to keep. An empty payload is passed as null with length 0, because data() of an empty
    // vector need not be null.
    void OnMessage(uint32_t message_type, std::vector<uint8_t> payload) override
    {
        if (!mHandle || !mHandle->on_message_cb)
            return;
        mHandle->on_message_cb(mHandle, message_type,
                               payload.empty() ? nullptr : reinterpret_cast<const char *>(payload.data()),
                               static_cast<uint32_t>(payload.size()), mHandle->user);
    }

    // A plain pointer, since the handle already owns the proxy. Once deletion has set it to null,
    // a late event ends at the check in the two methods above.
    tls_tcp_client_t *mHandle = nullptr;
};

// An OpenSSL or system code carried by an exception becomes its reason number, read as errno.
kvo_error_t convert(const asio::system_error &e)
{
    uint32_t value = static_cast<uint32_t>(e.code().value());
    // OpenSSL marks a system error with the top bit and keeps errno below it: 0x80000002 gives 2.
    // Otherwise the low 23 bits are the reason: 0x0A000086 gives 0x86, and the library number is
    // cut off.
    if (e.code().category() == asio::error::get_ssl_category())
        value = (value & 0x80000000u) ? (value & 0x7FFFFFFFu) : (value & 0x7FFFFFu);
    const kvo_error_t code = kvo_error_from_system_error(value);
    // Something was thrown, so a code that maps to success is reported as a fault instead.
    return code == KVO_SUCCESS ? static_cast<kvo_error_t>(KVO_ERR_FAULT) : code;
}

// Shared body of the three initialise functions: runs the step on the client and maps what it
// throws. The handler for std::exception has to stay last, or it would catch the system errors
// before convert sees them.
template <typename F>
kvo_error_t initialise(tls_tcp_client_t *handle, F &&step)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    try {
        step(*handle->client);
        return KVO_SUCCESS;
    } catch (const asio::system_error &e) {
        return convert(e);
    } catch (const TlsTcpClientStateError &) {
        return KVO_ERR_INVALIDSTATE;
    } catch (const std::exception &e) {
        std::cout << "Failed to initialise tls_tcp_client: " << e.what() << std::endl;
        return KVO_ERR_FAULT;
    }
}

} // namespace

extern "C" {

// The unique_ptr holds the half-built handle, so a throw in a later step frees it. On failure
// *handle is left unwritten.
kvo_error_t tls_tcp_client_new(kvo_env_t *env, uint32_t server_sync, uint32_t client_sync,
                               tls_tcp_client_t **handle)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    try {
        auto h = std::make_unique<tls_tcp_client>();
        h->client = std::make_shared<TlsTcpClient>(env, server_sync, client_sync);
        h->proxy = std::make_shared<EventListenerProxy>();
        h->proxy->mHandle = h.get();
        h->client->SetEventListener(h->proxy);
        *handle = h.release();
        return KVO_SUCCESS;
    } catch (const std::exception &) {
        return KVO_ERR_FAULT;
    }
}

void tls_tcp_client_delete(tls_tcp_client_t **handle)
{
    if (!handle || !*handle)
        return;
    tls_tcp_client_t *h = *handle;
    *handle = nullptr;
    try {
        // The listener is detached and the back pointer cleared before the client is destroyed, so
        // closing a live connection makes no callback into a handle that is going away.
        h->client->SetEventListener(nullptr);
        h->proxy->mHandle = nullptr;
        h->client.reset();
    } catch (const std::exception &) {
        // Teardown raises nothing of its own; whatever else fails, the handle is released.
    }
    delete h;
}

kvo_error_t tls_tcp_client_set_user(tls_tcp_client_t *handle, void *user)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    handle->user = user;
    return KVO_SUCCESS;
}

void tls_tcp_client_register_on_message_cb(tls_tcp_client_t *handle,
                                           tls_tcp_client_on_message_cb_fn *callback)
{
    if (handle)
        handle->on_message_cb = callback;
}

void tls_tcp_client_register_on_state_changed_cb(tls_tcp_client_t *handle,
                                                 tls_tcp_client_on_state_changed_cb_fn *callback)
{
    if (handle)
        handle->on_state_changed_cb = callback;
}

kvo_error_t tls_tcp_client_initialise(tls_tcp_client_t *handle)
{
    return initialise(handle, [](TlsTcpClient &c) { c.Initialise(); });
}

kvo_error_t tls_tcp_client_initialise_from_file(tls_tcp_client_t *handle, const char *caCertPath)
{
    if (!caCertPath)
        return KVO_ERR_INVALIDPARAMETER;
    // The step runs before initialise returns, so capturing the bare pointer is enough. The null
    // check comes first because the lambda cannot report it.
    return initialise(handle, [caCertPath](TlsTcpClient &c) { c.InitialiseFromFile(caCertPath); });
}

kvo_error_t tls_tcp_client_initialise_from_buffer(tls_tcp_client_t *handle, const char *caCertBuf)
{
    if (!caCertBuf)
        return KVO_ERR_INVALIDPARAMETER;
    return initialise(handle, [caCertBuf](TlsTcpClient &c) { c.InitialiseFromBuffer(caCertBuf); });
}

kvo_error_t tls_tcp_client_clear_custom_verify_callback(tls_tcp_client_t *handle)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    handle->client->SetCustomVerifyCallback(nullptr);
    return KVO_SUCCESS;
}

kvo_error_t tls_tcp_client_set_pinned_public_key(tls_tcp_client_t *handle, const char *publicKeyHash)
{
    if (!handle || !publicKeyHash)
        return KVO_ERR_INVALIDPARAMETER;
    try {
        // Takes the same callback slot that tls_tcp_client_clear_custom_verify_callback empties,
        // so a later pin replaces an earlier one.
        handle->client->SetCustomVerifyCallback(Tarvo::TlsVerify::makePinnedKeyCheck(publicKeyHash));
    } catch (const std::bad_alloc &) {
        return KVO_ERR_NOMEMORY;
    }
    return KVO_SUCCESS;
}

kvo_error_t tls_tcp_client_set_use_native_trustchain(tls_tcp_client_t *handle)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    try {
        handle->client->SetUseNativeTrustChain();
    } catch (const std::bad_alloc &) {
        return KVO_ERR_NOMEMORY;
    }
    return KVO_SUCCESS;
}

kvo_error_t tls_tcp_client_set_max_payload_size(tls_tcp_client_t *handle, uint32_t max_bytes)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    handle->client->SetMaxIncomingPayload(max_bytes);
    return KVO_SUCCESS;
}

void tls_tcp_client_connect(tls_tcp_client_t *handle, const char *host, uint16_t port)
{
    if (!handle || !host)
        return;
    // There is no return value, so the outcome reaches the caller through the state callback.
    // Exceptions stop here and do not cross into C code.
    try {
        handle->client->Connect(host, port);
    } catch (const std::exception &e) {
        std::cerr << "tls_tcp_client_connect: " << e.what() << std::endl;
    }
}

void tls_tcp_client_disconnect(tls_tcp_client_t *handle)
{
    if (!handle)
        return;
    try {
        handle->client->Disconnect();
    } catch (const std::exception &e) {
        std::cerr << "tls_tcp_client_disconnect: " << e.what() << std::endl;
    }
}

void tls_tcp_client_enqueue_message(tls_tcp_client_t *handle, uint32_t message_type, const char *buffer,
                                    uint32_t buffer_len)
{
    // Null is accepted together with length 0, which sends a frame without payload.
    if (!handle || (!buffer && buffer_len > 0))
        return;
    try {
        // The bytes are copied, so the caller may reuse its buffer as soon as the call returns.
        std::vector<uint8_t> payload(buffer, buffer + buffer_len);
        handle->client->EnqueueMessage(message_type, std::move(payload));
    } catch (const std::exception &e) {
        std::cerr << "tls_tcp_client_enqueue_message: " << e.what() << std::endl;
    }
}

kvo_error_t tls_tcp_client_get_address(tls_tcp_client_t *handle, kvo_bool_t remote, kvo_sockaddr_t *address)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    return handle->client->GetAddress(remote != 0, address);
}

void tls_tcp_client_get_sockets(tls_tcp_client_t *handle, tarvo_sockets_t *sockets)
{
    if (handle && sockets)
        handle->client->GetSockets(*sockets);
}

// Leaves the caller's time as it was.
void tls_tcp_client_get_next_action_time(tls_tcp_client_t *, kvo_utime_t *) {}

kvo_error_t tls_tcp_client_process(tls_tcp_client_t *handle, tarvo_sockets_t *selectedSockets)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    // Process needs a set to work on; for a null argument it gets this zeroed one, and the pass
    // still runs.
    tarvo_sockets_t none{};
    return handle->client->Process(selectedSockets ? *selectedSockets : none);
}

} // extern "C"
