// Framed message connections over an established TCP or TLS stream: one 12-byte header and its
// payload per message, read one after the other and written one at a time in order. Failures are
// reported to the parent (never raised); the parent decides whether to close.
#ifndef TARVO_CONNECTION_H
#define TARVO_CONNECTION_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include "message_header.h"

// Incoming payloads above this are a read error unless the owner sets another limit: a broken or
// hostile peer must not make the process allocate what the 32-bit size field allows.
constexpr uint32_t kDefaultMaxIncomingPayload = 16u * 1024u * 1024u;

class connection_base;

class connection_cb {
public:
    enum ErrorType {
        ERROR_SYNC_STRING = 0,
        ERROR_READ_HEADER = 1,
        ERROR_READ_PAYLOAD = 2,
        ERROR_WRITE = 3
    };

    virtual void onError(std::shared_ptr<connection_base> connection, ErrorType type) = 0;
    virtual void onActive(std::shared_ptr<connection_base> connection) = 0;
    virtual void onMessage(std::shared_ptr<connection_base> connection, message_header_t header,
                           std::vector<uint8_t> payload) = 0;
    virtual ~connection_cb() = default;
};

class connection_base : public std::enable_shared_from_this<connection_base> {
public:
    enum ReadState {
        STATE_READ_HEADER = 0,
        STATE_READ_PAYLOAD = 1
    };
    enum WriteState {
        STATE_WRITE_IN_PROGRESS = 0,
        STATE_WRITE_IDLE = 1
    };
    using Handler = std::function<void(const asio::error_code &, std::size_t)>;

    // All operations but close run on the thread that runs the socket's I/O context; close runs
    // once that thread has stopped.
    virtual asio::ip::tcp::socket &socket() = 0;
    virtual void async_read(std::vector<uint8_t> &buffer, Handler handler) = 0;
    virtual void async_write(const std::vector<uint8_t> &buffer, Handler handler) = 0;
    virtual ~connection_base() = default;

    // Activates the connection once: a closed connection stays closed.
    void start();
    void close();
    bool isActive() const { return mActive; }
    // frame: a complete frame (header and payload). False, and dropped, when not active.
    bool enqueueMessage(std::vector<uint8_t> frame);
    asio::error_code getLastError() const { return mLastError; }

protected:
    connection_base(std::weak_ptr<connection_cb> parent, uint32_t syncString, uint32_t maxPayload);

    void read();
    void write();
    void handle_write(const asio::error_code &error, std::size_t bytes);
    void handle_read_header(const asio::error_code &error, std::size_t bytes);
    void handle_read_payload(const asio::error_code &error, std::size_t bytes);

private:
    void report(connection_cb::ErrorType type);

    std::atomic<bool> mActive{false};
    std::atomic<bool> mClosed{false};
    ReadState mReadState = STATE_READ_HEADER;
    WriteState mWriteState = STATE_WRITE_IDLE;
    uint32_t mSyncString;
    uint32_t mMaxPayload;
    std::weak_ptr<connection_cb> mParent;
    std::deque<std::vector<uint8_t>> mMessages;
    std::vector<uint8_t> mWriteBuffer;
    std::vector<uint8_t> mHeaderBuffer;
    std::vector<uint8_t> mPayloadBuffer;
    message_header_t mLastHeader{};
    asio::error_code mLastError;
};

class tcp_connection : public connection_base {
public:
    tcp_connection(std::shared_ptr<asio::ip::tcp::socket> socket, std::weak_ptr<connection_cb> parent,
                   uint32_t syncString, uint32_t maxPayload = kDefaultMaxIncomingPayload);
    ~tcp_connection() override;
    asio::ip::tcp::socket &socket() override { return *mSocket; }
    void async_read(std::vector<uint8_t> &buffer, Handler handler) override;
    void async_write(const std::vector<uint8_t> &buffer, Handler handler) override;

private:
    std::shared_ptr<asio::ip::tcp::socket> mSocket;
};

using tls_stream = asio::ssl::stream<asio::ip::tcp::socket>;

class tls_tcp_connection : public connection_base {
public:
    tls_tcp_connection(std::shared_ptr<tls_stream> socket, std::weak_ptr<connection_cb> parent,
                       uint32_t syncString, uint32_t maxPayload = kDefaultMaxIncomingPayload);
    ~tls_tcp_connection() override;
    asio::ip::tcp::socket &socket() override { return mSocket->next_layer(); }
    void async_read(std::vector<uint8_t> &buffer, Handler handler) override;
    void async_write(const std::vector<uint8_t> &buffer, Handler handler) override;

private:
    std::shared_ptr<tls_stream> mSocket;
};

#endif
