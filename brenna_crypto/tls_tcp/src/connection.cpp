// Framed message connections: header-then-payload reads and an ordered write queue per stream.
#include "connection.h"

#include <iostream>
#include <new>
#include <utility>

// Carries framed messages over a stream that is already connected, with the reading and writing
// logic in the base class and the asio calls in the TCP and TLS subclasses. start() reports the
// connection active and begins a cycle of 12-byte header, then payload, then the next header.
// Outgoing frames wait in a queue and are written one after another. Handlers run on the I/O
// thread and hold a shared pointer to the connection, so its buffers outlive the operations using
// them.
connection_base::connection_base(std::weak_ptr<connection_cb> parent, uint32_t syncString,
                                 uint32_t maxPayload)
    : mSyncString(syncString), mMaxPayload(maxPayload), mParent(std::move(parent)),
      mHeaderBuffer(MESSAGE_HEADER_SIZE, 0)
{
}

void connection_base::start()
{
    if (mClosed || mActive.exchange(true))
        return;
    // Reported before the first read, so that the client queues the connected state ahead of any
    // message.
    if (auto parent = mParent.lock())
        parent->onActive(shared_from_this());
    read();
    write();
}

void connection_base::close()
{
    // Set even if the connection was never started, so that a start() still to come does nothing.
    mClosed = true;
    if (!mActive.exchange(false))
        return;
    asio::error_code ignored;
    if (socket().is_open())
        socket().close(ignored);
}

bool connection_base::enqueueMessage(std::vector<uint8_t> frame)
{
    if (!mActive)
        return false;
    mMessages.push_back(std::move(frame));
    write();
    return true;
}

void connection_base::report(connection_cb::ErrorType type)
{
    if (auto parent = mParent.lock())
        parent->onError(shared_from_this(), type);
}

void connection_base::read()
{
    if (!mActive)
        return;
    auto self = shared_from_this();
    if (mReadState == STATE_READ_HEADER)
        async_read(mHeaderBuffer,
                   [self](const asio::error_code &e, std::size_t n) { self->handle_read_header(e, n); });
    else
        async_read(mPayloadBuffer,
                   [self](const asio::error_code &e, std::size_t n) { self->handle_read_payload(e, n); });
}

void connection_base::handle_read_header(const asio::error_code &error, std::size_t)
{
    if (!mActive)
        return;
    if (error) {
        mLastError = error;
        report(connection_cb::ERROR_READ_HEADER);
        return;
    }
    if (!message_header_read(mHeaderBuffer.data(), mHeaderBuffer.size(), &mLastHeader)) {
        mLastError = asio::error::message_size;
        report(connection_cb::ERROR_READ_HEADER);
        return;
    }
    if (mLastHeader.sync != mSyncString) {
        std::cout << "Bad Sync String (expected=" << mSyncString << ", received=" << mLastHeader.sync << ")."
                  << std::endl;
        report(connection_cb::ERROR_SYNC_STRING);
        return;
    }
    // Checked before allocating, because the 32-bit size field could ask for nearly 4 GiB. A size
    // equal to the limit passes, and 0 goes through the payload step with an empty buffer.
    if (mLastHeader.payload_size > mMaxPayload) {
        mLastError = asio::error::message_size;
        report(connection_cb::ERROR_READ_HEADER);
        return;
    }
    try {
        std::vector<uint8_t>(mLastHeader.payload_size, 0).swap(mPayloadBuffer);
    } catch (const std::bad_alloc &) {
        // Uncaught, the exception would leave the handler and end run() on the I/O thread.
        mLastError = asio::error::no_memory;
        report(connection_cb::ERROR_READ_HEADER);
        return;
    }
    mReadState = STATE_READ_PAYLOAD;
    read();
}

void connection_base::handle_read_payload(const asio::error_code &error, std::size_t)
{
    if (!mActive)
        return;
    if (error) {
        mLastError = error;
        report(connection_cb::ERROR_READ_PAYLOAD);
    } else if (auto parent = mParent.lock()) {
        // The buffer is moved out with the message; the next header allocates a new one of its own
        // size.
        parent->onMessage(shared_from_this(), mLastHeader, std::move(mPayloadBuffer));
    }
    mReadState = STATE_READ_HEADER;
    read();
}

void connection_base::write()
{
    // One write at a time, since the bytes of overlapping async_write calls could mix on the wire.
    // With three frames queued, the first is in flight and handle_write fetches the second, then
    // the third.
    if (!mActive || mWriteState != STATE_WRITE_IDLE || mMessages.empty())
        return;
    // The write refers to this buffer until its handler runs, so the frame is kept in a member.
    mWriteBuffer = std::move(mMessages.front());
    mMessages.pop_front();
    mWriteState = STATE_WRITE_IN_PROGRESS;
    auto self = shared_from_this();
    async_write(mWriteBuffer, [self](const asio::error_code &e, std::size_t n) { self->handle_write(e, n); });
}

void connection_base::handle_write(const asio::error_code &error, std::size_t)
{
    if (!mActive)
        return;
    if (error) {
        mLastError = error;
        report(connection_cb::ERROR_WRITE);
        // The write state stays in progress, so no later frame follows one that may be cut short.
        return;
    }
    mWriteState = STATE_WRITE_IDLE;
    write();
}

tcp_connection::tcp_connection(std::shared_ptr<asio::ip::tcp::socket> socket,
                               std::weak_ptr<connection_cb> parent, uint32_t syncString, uint32_t maxPayload)
    : connection_base(std::move(parent), syncString, maxPayload), mSocket(std::move(socket))
{
}

// close() works on the socket held here, so it has to run before mSocket is destroyed.
tcp_connection::~tcp_connection()
{
    close();
}

void tcp_connection::async_read(std::vector<uint8_t> &buffer, Handler handler)
{
    asio::async_read(*mSocket, asio::buffer(buffer), std::move(handler));
}

void tcp_connection::async_write(const std::vector<uint8_t> &buffer, Handler handler)
{
    asio::async_write(*mSocket, asio::buffer(buffer), std::move(handler));
}

tls_tcp_connection::tls_tcp_connection(std::shared_ptr<tls_stream> socket,
                                       std::weak_ptr<connection_cb> parent, uint32_t syncString,
                                       uint32_t maxPayload)
    : connection_base(std::move(parent), syncString, maxPayload), mSocket(std::move(socket))
{
}

tls_tcp_connection::~tls_tcp_connection()
{
    close();
}

void tls_tcp_connection::async_read(std::vector<uint8_t> &buffer, Handler handler)
{
    asio::async_read(*mSocket, asio::buffer(buffer), std::move(handler));
}

void tls_tcp_connection::async_write(const std::vector<uint8_t> &buffer, Handler handler)
{
    asio::async_write(*mSocket, asio::buffer(buffer), std::move(handler));
}
