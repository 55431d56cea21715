// The framed TLS client: connection attempts on its I/O thread, their results handed to the
// event-loop thread through the event queue.
#include "TlsTcpClient.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <iostream>
#include <thread>
#include <utility>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "EventQueue.h"
#include "TlsVerify.h"
#include "connection.h"
#include "kvo_cursor.h"

using tcp = asio::ip::tcp;

// Runs one framed connection at a time over plain TCP or TLS, with an I/O thread per attempt and
// the client's state kept on the event-loop thread. An Initialise call chooses the transport,
// Connect starts resolving, and results pass through the event queue to handleResolved,
// handleConnected and, for TLS, handleHandshake, which run from Process. While the thread runs,
// sockets are used through work posted to the I/O context. A failed attempt or Disconnect ends in
// to_disconnected_state, which joins the thread before it takes the sockets apart.
class TlsTcpClient::Impl : public connection_cb, public std::enable_shared_from_this<TlsTcpClient::Impl> {
public:
    Impl(uint32_t serverSync, uint32_t clientSync)
        : mServerSync(serverSync), mClientSync(clientSync), mIoService(std::make_shared<asio::io_context>()),
          mResolver(std::make_shared<tcp::resolver>(*mIoService))
    {
    }

    ~Impl() override { Shutdown(); }

    void Shutdown()
    {
        // The listener goes first: the teardown below ends with a state change, which must not
        // reach it once the owner is being destroyed.
        mEventListener.reset();
        to_disconnected_state();
    }

    void Initialise();
    void InitialiseFromBuffer(const char *caCertBuf);
    void InitialiseFromFile(const std::string &caCertPath);
    // An empty callback brings back the default check. The flag is cleared because Connect looks
    // at it first and would otherwise pass over the callback.
    void SetCustomVerifyCallback(VerifyCallback callback)
    {
        mCustomVerifyCallback = std::move(callback);
        mNativeTrust = false;
    }
    void SetUseNativeTrustChain()
    {
        mCustomVerifyCallback = nullptr;
        mNativeTrust = true;
    }
    // Handed to the connection object when it is created, so an existing connection keeps its old
    // limit.
    void SetMaxIncomingPayload(uint32_t bytes) { mMaxPayload = bytes; }
    void Connect(const std::string &host, uint16_t port);
    void Disconnect() { to_disconnected_state(); }
    kvo_error_t GetAddress(bool remote, kvo_sockaddr_t *address) const;
    void SetEventListener(std::shared_ptr<ITlsTcpClientListener> listener)
    {
        mEventListener = std::move(listener);
    }
    void EnqueueMessage(uint32_t message_type, std::vector<uint8_t> payload);
    void GetSockets(tarvo_sockets_t &sockets) const;
    kvo_error_t Process();

    void onError(std::shared_ptr<connection_base> connection, ErrorType type) override;
    void onActive(std::shared_ptr<connection_base> connection) override;
    void onMessage(std::shared_ptr<connection_base> connection, message_header_t header,
                   std::vector<uint8_t> payload) override;

private:
    using Endpoints = std::deque<tcp::endpoint>;

    // Precondition: one of the two sockets exists. With TLS, the TCP socket is the layer inside
    // the stream.
    tcp::socket &socket() { return mSslSocket ? mSslSocket->next_layer() : *mTcpSocket; }
    void checkIdle() const;
    void finishInitialisation();
    // True while a queued result belongs to the attempt that is still running.
    bool current(uint64_t attempt) const
    {
        return !mStopping && attempt == mAttempt &&
               (mState == ITlsTcpClientListener::STATE_CONNECTING ||
                mState == ITlsTcpClientListener::STATE_CONNECTED);
    }
    void post(std::function<void()> work);
    void connectTo(uint64_t attempt, Endpoints endpoints, bool closeFirst);
    void handleResolved(uint64_t attempt, asio::error_code error, Endpoints endpoints);
    void handleConnected(uint64_t attempt, asio::error_code error, Endpoints remaining, tcp::endpoint local,
                         tcp::endpoint remote);
    void handleHandshake(uint64_t attempt, asio::error_code error);
    void startConnection(std::shared_ptr<connection_base> connection);
    void to_disconnected_state();
    void tell(ITlsTcpClientListener::ClientState state)
    {
        if (auto listener = mEventListener)
            listener->OnStateChanged(state);
    }

    bool mStopping = false;
    uint32_t mServerSync;
    uint32_t mClientSync;
    uint32_t mMaxPayload = kDefaultMaxIncomingPayload;
    // The I/O context outlives every object made on it.
    std::shared_ptr<asio::io_context> mIoService;
    std::shared_ptr<tcp::resolver> mResolver;
    // Null means plain TCP: Connect picks the transport by testing it.
    std::shared_ptr<asio::ssl::context> mContext;
    std::shared_ptr<tls_stream> mSslSocket;
    std::shared_ptr<tcp::socket> mTcpSocket;
    // Set once the transport is ready and cleared by teardown. Queued events are compared with it,
    // so those of an older connection are dropped.
    std::shared_ptr<connection_base> mConnection;
    std::shared_ptr<ITlsTcpClientListener> mEventListener;
    ITlsTcpClientListener::ClientState mState = ITlsTcpClientListener::STATE_INITIAL;
    std::string mHost;
    std::shared_ptr<Tarvo::EventQueue> mEventQueue;
    std::shared_ptr<std::thread> mAsioThread;
    std::shared_ptr<asio::executor_work_guard<asio::io_context::executor_type>> mWork;
    VerifyCallback mCustomVerifyCallback;
    bool mNativeTrust = false;
    // Numbers the attempts; results and posted work of an older attempt are dropped. The atomic
    // copy is read on the I/O thread, 0 while no attempt runs.
    uint64_t mAttempt = 0;
    std::atomic<uint64_t> mLiveAttempt{0};
    tcp::endpoint mLocal;
    tcp::endpoint mRemote;
};

namespace {

// Throws the oldest queued OpenSSL error. An empty queue gives code 0, which an error_code would
// treat as success, hence the internal-error substitute.
[[noreturn]] void throwSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    throw asio::system_error(asio::error_code(static_cast<int>(code ? code : ERR_R_INTERNAL_ERROR),
                                              asio::error::get_ssl_category()));
}

std::shared_ptr<asio::ssl::context> makeContext()
{
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    ctx->set_options(asio::ssl::context::no_compression);
    ctx->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
    return ctx;
}

} // namespace

// The initial and the disconnected state pass. During an attempt the I/O thread uses the context,
// socket and queue that initialising replaces.
void TlsTcpClient::Impl::checkIdle() const
{
    if (mState == ITlsTcpClientListener::STATE_CONNECTING || mState == ITlsTcpClientListener::STATE_CONNECTED)
        throw TlsTcpClientStateError("cannot initialise while a connection exists");
}

// Called last by the Initialise variants: if loading certificates throws, the earlier state, queue
// and context stay in use.
void TlsTcpClient::Impl::finishInitialisation()
{
    mEventQueue = std::make_shared<Tarvo::EventQueue>();
    mState = ITlsTcpClientListener::STATE_DISCONNECTED;
}

void TlsTcpClient::Impl::Initialise()
{
    checkIdle();
    mContext.reset();
    mSslSocket.reset();
    mTcpSocket = std::make_shared<tcp::socket>(*mIoService);
    finishInitialisation();
}

// Adds the PEM certificates one by one as trust anchors. With two of them, the third read finds no
// start line and ends the loop; text without a certificate fails at the first read because added
// is still 0.
void TlsTcpClient::Impl::InitialiseFromBuffer(const char *caCertBuf)
{
    checkIdle();
    auto ctx = makeContext();
    // Length -1 makes OpenSSL measure the text up to its terminating zero. The BIO reads caCertBuf
    // in place, so the text must last until the loop ends.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(caCertBuf, -1), BIO_free);
    if (!bio)
        throwSslError();
    X509_STORE *store = SSL_CTX_get_cert_store(ctx->native_handle());
    int added = 0;
    for (;;) {
        // Makes sure the error examined below comes from this read and not from an earlier call on
        // the thread.
        ERR_clear_error();
        X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (!cert) {
            const unsigned long err = ERR_peek_last_error();
            // The end of the text after at least one certificate is the normal end.
            if (added > 0 && ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                break;
            }
            throwSslError();
        }
        const int ok = X509_STORE_add_cert(store, cert);
        X509_free(cert);
        if (ok != 1)
            throwSslError();
        ++added;
    }
    mContext = std::move(ctx);
    mTcpSocket.reset();
    finishInitialisation();
}

void TlsTcpClient::Impl::InitialiseFromFile(const std::string &caCertPath)
{
    checkIdle();
    auto ctx = makeContext();
    // Throws when the file cannot be loaded, before any member has changed.
    ctx->load_verify_file(caCertPath);
    mContext = std::move(ctx);
    mTcpSocket.reset();
    finishInitialisation();
}

// Runs work on the I/O thread unless its attempt has ended by then. mAttempt is read here because
// it belongs to the event-loop thread. Teardown stores 0 in mLiveAttempt and attempts count from
// 1, so leftover work never matches.
void TlsTcpClient::Impl::post(std::function<void()> work)
{
    const uint64_t attempt = mAttempt;
    asio::post(*mIoService, [this, attempt, work = std::move(work)] {
        if (mLiveAttempt.load() == attempt)
            work();
    });
}

void TlsTcpClient::Impl::Connect(const std::string &host, uint16_t port)
{
    // Before the first Initialise the state is STATE_INITIAL, so a call then is ignored just like
    // one during a running attempt.
    if (mState != ITlsTcpClientListener::STATE_DISCONNECTED)
        return;
    std::cout << "Connecting to TLS TCP endpoint: " << host << ":" << port << std::endl;
    mState = ITlsTcpClientListener::STATE_CONNECTING;
    const uint64_t attempt = ++mAttempt;
    mLiveAttempt = attempt;
    mLocal = mRemote = tcp::endpoint();
    if (mContext) {
        mSslSocket = std::make_shared<tls_stream>(*mIoService, *mContext);
        // OpenSSL ignores a client verify mode without SSL_VERIFY_PEER: the check below would not
        // be able to refuse anything. Peer verification stays on and the callback decides.
        mSslSocket->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
        // The native trust chain wins over a callback, and a callback over the default. The choice
        // is copied into the stream, so setters called later do not reach this attempt.
        VerifyCallback check = mNativeTrust            ? Tarvo::TlsVerify::makeNativeTrustChainCheck(host)
                               : mCustomVerifyCallback ? mCustomVerifyCallback
                                                       : Tarvo::TlsVerify::makeChainAndHostCheck(host);
        mSslSocket->set_verify_callback(
            [check = std::move(check)](bool preverified, asio::ssl::verify_context &ctx) {
                return check(preverified, ctx.native_handle());
            });
    } else {
        mTcpSocket = std::make_shared<tcp::socket>(*mIoService);
    }
    mHost = host;
    auto queue = mEventQueue;
    mResolver->async_resolve(
        host, std::to_string(port), tcp::resolver::address_configured,
        [this, queue, attempt](const asio::error_code &error, tcp::resolver::results_type results) {
            Endpoints endpoints;
            for (const auto &entry : results)
                endpoints.push_back(entry.endpoint());
            queue->Push([this, attempt, error, endpoints = std::move(endpoints)]() mutable {
                handleResolved(attempt, error, std::move(endpoints));
            });
        });
    // Must exist before run() starts: otherwise run() could return as soon as resolving is done,
    // and the connect posted afterwards would not execute.
    mWork = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(
        mIoService->get_executor());
    auto io = mIoService;
    mAsioThread = std::make_shared<std::thread>([io] {
        // An exception from a handler leaves run(); uncaught, it would leave the thread function
        // and terminate the process.
        try {
            io->run();
        } catch (const std::exception &e) {
            std::cerr << "TLS client I/O thread ended: " << e.what() << std::endl;
        }
    });
    // Comes last because the listener may disconnect from inside the callback, and teardown then
    // finds the thread and sockets in place.
    tell(ITlsTcpClientListener::STATE_CONNECTING);
}

void TlsTcpClient::Impl::handleResolved(uint64_t attempt, asio::error_code error, Endpoints endpoints)
{
    if (!current(attempt))
        return;
    // An empty result without an error has to end here too, because connectTo takes the front
    // endpoint unchecked.
    if (error || endpoints.empty()) {
        std::cout << "Resolve failed: " << (error ? error.message() : "no address") << std::endl;
        to_disconnected_state();
        return;
    }
    if (mState != ITlsTcpClientListener::STATE_CONNECTING)
        return;
    std::cout << "Trying first resolved endpoint: " << endpoints.front() << std::endl;
    connectTo(attempt, std::move(endpoints), false);
}

// Tries the first endpoint and passes the rest to handleConnected, which comes back here after a
// failure. With endpoints A and B, the first call tries A and keeps B; the second tries B and
// keeps nothing, so another failure ends the attempt.
void TlsTcpClient::Impl::connectTo(uint64_t attempt, Endpoints endpoints, bool closeFirst)
{
    tcp::socket *sock = &socket();
    // sock is a bare pointer, for TLS into the stream object; keep owns that object until the
    // handler has run.
    auto keep = mSslSocket ? std::shared_ptr<void>(mSslSocket) : std::shared_ptr<void>(mTcpSocket);
    auto queue = mEventQueue;
    post([this, sock, keep, queue, attempt, closeFirst, endpoints = std::move(endpoints)]() mutable {
        // After a failed connect the socket is still open for that endpoint's address family. Once
        // closed, async_connect opens it again for the next endpoint, which may be IPv4 after
        // IPv6.
        if (closeFirst) {
            asio::error_code ignored;
            sock->close(ignored);
        }
        const tcp::endpoint target = endpoints.front();
        endpoints.pop_front();
        sock->async_connect(target, [this, sock, keep, queue, attempt,
                                     rest = std::move(endpoints)](const asio::error_code &error) mutable {
            tcp::endpoint local, remote;
            if (!error) {
                asio::error_code ignored;
                local = sock->local_endpoint(ignored);
                remote = sock->remote_endpoint(ignored);
            }
            queue->Push([this, attempt, error, rest = std::move(rest), local, remote]() mutable {
                handleConnected(attempt, error, std::move(rest), local, remote);
            });
        });
    });
}

void TlsTcpClient::Impl::handleConnected(uint64_t attempt, asio::error_code error, Endpoints remaining,
                                         tcp::endpoint local, tcp::endpoint remote)
{
    if (!current(attempt))
        return;
    if (error) {
        std::cerr << "Connect failed: " << error.message() << std::endl;
        if (remaining.empty()) {
            to_disconnected_state();
            return;
        }
        std::cout << "Trying next resolved endpoint: " << remaining.front() << std::endl;
        connectTo(attempt, std::move(remaining), true);
        return;
    }
    if (mState != ITlsTcpClientListener::STATE_CONNECTING)
        return;
    mLocal = local;
    mRemote = remote;
    // The state stays connecting although TCP is up; connected is reported through onActive, for
    // TLS after the handshake.
    if (mSslSocket) {
        auto stream = mSslSocket;
        auto queue = mEventQueue;
        const std::string name = Tarvo::TlsVerify::serverNameFor(mHost);
        post([this, stream, queue, name, attempt] {
            // The server name travels in the first handshake message, so it has to be set before
            // async_handshake. An empty name leaves it out.
            if (!name.empty())
                SSL_set_tlsext_host_name(stream->native_handle(), name.c_str());
            stream->async_handshake(asio::ssl::stream_base::client, [this, stream, queue,
                                                                     attempt](const asio::error_code &error) {
                queue->Push([this, attempt, error] { handleHandshake(attempt, error); });
            });
        });
    } else {
        startConnection(
            std::make_shared<tcp_connection>(mTcpSocket, weak_from_this(), mServerSync, mMaxPayload));
    }
}

void TlsTcpClient::Impl::handleHandshake(uint64_t attempt, asio::error_code error)
{
    if (!current(attempt))
        return;
    if (error) {
        std::cout << "Handshake failed: " << error.message() << std::endl;
        to_disconnected_state();
        return;
    }
    startConnection(
        std::make_shared<tls_tcp_connection>(mSslSocket, weak_from_this(), mServerSync, mMaxPayload));
}

void TlsTcpClient::Impl::startConnection(std::shared_ptr<connection_base> connection)
{
    // Has to be in place before the lambda queued by onActive is compared with it. From here on
    // EnqueueMessage accepts frames, which are posted behind start().
    mConnection = connection;
    // Started on the I/O thread, which owns the socket from here on.
    post([connection] { connection->start(); });
}

void TlsTcpClient::Impl::onActive(std::shared_ptr<connection_base> connection)
{
    mEventQueue->Push([this, connection] {
        if (mStopping || connection != mConnection)
            return;
        mState = ITlsTcpClientListener::STATE_CONNECTED;
        tell(ITlsTcpClientListener::STATE_CONNECTED);
    });
}

void TlsTcpClient::Impl::onMessage(std::shared_ptr<connection_base> connection, message_header_t header,
                                   std::vector<uint8_t> payload)
{
    mEventQueue->Push([this, connection, type = header.message_type, payload = std::move(payload)]() mutable {
        if (mStopping || connection != mConnection)
            return;
        if (auto listener = mEventListener)
            listener->OnMessage(type, std::move(payload));
    });
}

void TlsTcpClient::Impl::onError(std::shared_ptr<connection_base> connection, ErrorType)
{
    mEventQueue->Push([this, connection] {
        if (mStopping || connection != mConnection)
            return;
        to_disconnected_state();
    });
}

// Ends the attempt at whatever stage it has reached and makes the client ready for another
// Connect. Without an attempt it does nothing and tells nobody.
void TlsTcpClient::Impl::to_disconnected_state()
{
    if (mState != ITlsTcpClientListener::STATE_CONNECTING && mState != ITlsTcpClientListener::STATE_CONNECTED)
        return;
    // Stop the I/O thread first: from then on this thread alone touches the I/O objects.
    mStopping = true;
    // Refuses work already posted, even if the I/O thread picks it up before stop() takes effect.
    mLiveAttempt = 0;
    mWork.reset();
    mIoService->stop();
    if (mAsioThread) {
        mAsioThread->join();
        mAsioThread.reset();
    }
    // A stopped context runs no handlers until restart(), which may be called only once run() has
    // returned, hence after the join.
    mIoService->restart();
    asio::error_code ignored;
    if (mSslSocket || mTcpSocket)
        socket().close(ignored);
    mResolver->cancel();
    if (mConnection) {
        // Marks the connection inactive, so its read and write handlers return at once when the
        // poll runs them.
        mConnection->close();
        mConnection.reset();
    }
    mSslSocket.reset();
    // Completions of the attempt now run here, find it closed and do nothing; what they queued
    // goes with the Clear below.
    mIoService->poll();
    // poll() leaves the context stopped when it runs out of work; without this the next Connect's
    // run() would return immediately.
    mIoService->restart();
    if (mEventQueue)
        mEventQueue->Clear();
    mStopping = false;
    mState = ITlsTcpClientListener::STATE_DISCONNECTED;
    // Told last, with the state already disconnected, so that the listener may call Connect from
    // the callback.
    tell(ITlsTcpClientListener::STATE_DISCONNECTED);
}

kvo_error_t TlsTcpClient::Impl::GetAddress(bool remote, kvo_sockaddr_t *address) const
{
    if (mState != ITlsTcpClientListener::STATE_CONNECTED)
        return KVO_ERR_NOTCONN;
    if (!address)
        return KVO_ERR_INVALIDPARAMETER;
    const tcp::endpoint &ep = remote ? mRemote : mLocal;
    if (!ep.address().is_v4())
        return KVO_ERR_AFNOSUPPORT;
    const auto bytes = ep.address().to_v4().to_bytes();
    uint32_t netorder;
    // to_bytes gives network order, and copying the bytes keeps it on any host. The port is passed
    // in host order.
    std::memcpy(&netorder, bytes.data(), sizeof netorder);
    return kvo_sockaddr_init_inet(address, netorder, ep.port());
}

// Puts header and payload into one buffer so that they go out in a single write. A 5-byte payload
// gives a 17-byte frame with 5 in the size field.
void TlsTcpClient::Impl::EnqueueMessage(uint32_t message_type, std::vector<uint8_t> payload)
{
    if (!mConnection)
        return;
    // The limit plus 12 is 0xFFFFFFFF; with a 32-bit size_t, one byte more would make the sum
    // below wrap to 0.
    if (payload.size() > MESSAGE_MAX_OUTGOING_PAYLOAD)
        throw std::length_error("Payload size plus header size is too large to be handled");
    std::vector<uint8_t> frame(MESSAGE_HEADER_SIZE + payload.size());
    const message_header_t header{mClientSync, message_type, static_cast<uint32_t>(payload.size())};
    message_header_write(&header, frame.data(), frame.size());
    if (!payload.empty())
        std::memcpy(frame.data() + MESSAGE_HEADER_SIZE, payload.data(), payload.size());
    auto connection = mConnection;
    post([connection, frame = std::move(frame)]() mutable { connection->enqueueMessage(std::move(frame)); });
}

void TlsTcpClient::Impl::GetSockets(tarvo_sockets_t &sockets) const
{
    if (!mEventQueue)
        return;
    const kvo_socket_t fd = mEventQueue->GetSignalSocket();
    if (fd < 0 || fd >= FD_SETSIZE)
        return;
    FD_SET(fd, &sockets.read_fds);
    // n is the highest descriptor plus one, as select expects: with n at 5 and descriptor 7 it
    // becomes 8.
    if (fd + 1 > sockets.n)
        sockets.n = fd + 1;
}

kvo_error_t TlsTcpClient::Impl::Process()
{
    // A callback may release the client; both stay alive until the pass is over.
    auto self = shared_from_this();
    if (auto queue = mEventQueue)
        queue->Process();
    return KVO_SUCCESS;
}

TlsTcpClient::TlsTcpClient(kvo_env_t *, uint32_t serverSync, uint32_t clientSync)
    : mImpl(std::make_shared<Impl>(serverSync, clientSync))
{
}

// During a callback Process still holds the Impl, so ~Impl may come later. Shutting down here
// silences the listener and joins the I/O thread at once, which also keeps ~Impl from running on
// that thread and having to join itself.
TlsTcpClient::~TlsTcpClient()
{
    mImpl->Shutdown();
}

void TlsTcpClient::Initialise()
{
    mImpl->Initialise();
}
void TlsTcpClient::InitialiseFromBuffer(const char *caCertBuf)
{
    mImpl->InitialiseFromBuffer(caCertBuf);
}
void TlsTcpClient::InitialiseFromFile(const std::string &caCertPath)
{
    mImpl->InitialiseFromFile(caCertPath);
}
void TlsTcpClient::SetCustomVerifyCallback(VerifyCallback callback)
{
    mImpl->SetCustomVerifyCallback(std::move(callback));
}
void TlsTcpClient::SetUseNativeTrustChain()
{
    mImpl->SetUseNativeTrustChain();
}
void TlsTcpClient::SetMaxIncomingPayload(uint32_t bytes)
{
    mImpl->SetMaxIncomingPayload(bytes);
}
void TlsTcpClient::Connect(const std::string &host, uint16_t port)
{
    mImpl->Connect(host, port);
}
void TlsTcpClient::Disconnect()
{
    mImpl->Disconnect();
}
kvo_error_t TlsTcpClient::GetAddress(bool remote, kvo_sockaddr_t *address) const
{
    return mImpl->GetAddress(remote, address);
}
void TlsTcpClient::SetEventListener(std::shared_ptr<ITlsTcpClientListener> listener)
{
    mImpl->SetEventListener(std::move(listener));
}
void TlsTcpClient::EnqueueMessage(uint32_t message_type, std::vector<uint8_t> payload)
{
    mImpl->EnqueueMessage(message_type, std::move(payload));
}
void TlsTcpClient::GetSockets(tarvo_sockets_t &sockets) const
{
    mImpl->GetSockets(sockets);
}
// The timeout is left unchanged: nothing here depends on time, and the queue's signal socket wakes
// the event loop.
void TlsTcpClient::GetNextActionTime(kvo_utime_t &) const {}
kvo_error_t TlsTcpClient::Process(tarvo_sockets_t &)
{
    return mImpl->Process();
}
