// A byte stream read by the framed connection over a real loopback TCP pair: headers with any
// sync word and payload size, split payloads, frames above the payload limit and a stream that
// ends mid-frame. The connection reads until the stream's end or its first error. A stream counts
// as delivered when the whole of it reached the connection: its own reads handed the stream's
// bytes, in order, to its header and payload steps, up to its end or up to the error, and after
// an error the rest of the stream, to its end, waited unread in its socket.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "connection.h"
#include "support/delivery_check.h"
#include "support/socket_wait.h"

namespace {

using fuzz_support::DeliveryCheck;
using tcp = asio::ip::tcp;

// The connection under test, its reads watched where they hand their bytes on.
class WatchedConnection : public tcp_connection {
public:
    using tcp_connection::tcp_connection;
    void async_read(std::vector<uint8_t> &buffer, Handler handler) override
    {
        tcp_connection::async_read(buffer,
                                   [at = buffer.data(), handler](const asio::error_code &e, std::size_t n) {
                                       DeliveryCheck::handed(at, n);
                                       handler(e, n);
                                   });
    }
};

// What waits unread in the socket, up to the stream's end.
std::vector<uint8_t> rest_of_stream(int fd)
{
    std::vector<uint8_t> rest;
    uint8_t buf[4096];
    while (fuzz_support::wait_for(fd, POLLIN, 2000)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        rest.insert(rest.end(), buf, buf + n);
    }
    return rest;
}

struct Parent : connection_cb {
    // As the client does: any error ends the connection (a read left pending at the stream's end
    // would wait for ever). What the connection did not read is still the stream's.
    void onError(std::shared_ptr<connection_base> connection, ErrorType) override
    {
        const std::vector<uint8_t> rest = rest_of_stream(connection->socket().native_handle());
        DeliveryCheck::left_unread(rest.data(), rest.size());
        connection->close();
    }
    void onActive(std::shared_ptr<connection_base>) override {}
    void onMessage(std::shared_ptr<connection_base>, message_header_t, std::vector<uint8_t>) override {}
};

struct Harness {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::shared_ptr<Parent> parent = std::make_shared<Parent>();

    Harness() { acceptor.non_blocking(true); }

    // A connected pair whose two ends belong together. libFuzzer's time-out alarm may interrupt
    // a blocking connect: the kernel completes that connection anyway and leaves it in the
    // acceptor's queue, where every later accept would take the connection of the input before.
    // So the connect does not block, and the accept takes connections until it has this one's
    // other end, closing any left over.
    bool connect(tcp::socket &sock, tcp::socket &peer)
    {
        asio::error_code ec;
        sock.open(tcp::v4(), ec);
        if (!ec)
            sock.non_blocking(true, ec);
        if (ec)
            return false;
        const tcp::endpoint to = acceptor.local_endpoint();
        if (::connect(sock.native_handle(), to.data(), static_cast<socklen_t>(to.size())) != 0 &&
            errno != EINPROGRESS)
            return false;
        int failure = 0;
        socklen_t failure_len = sizeof failure;
        if (!fuzz_support::wait_for(sock.native_handle(), POLLOUT, 2000) ||
            getsockopt(sock.native_handle(), SOL_SOCKET, SO_ERROR, &failure, &failure_len) != 0 ||
            failure != 0)
            return false;
        sock.non_blocking(false, ec);
        const tcp::endpoint self = ec ? tcp::endpoint() : sock.local_endpoint(ec);
        if (ec)
            return false;
        for (int round = 0; round < 64 && fuzz_support::wait_for(acceptor.native_handle(), POLLIN, 2000);
             ++round) {
            tcp::socket candidate(io);
            acceptor.accept(candidate, ec);
            if (!ec && candidate.remote_endpoint(ec) == self && !ec) {
                peer = std::move(candidate);
                return true;
            }
        }
        return false;
    }
};

// Writes all of the stream; a write a signal cut short goes on.
void write_all(tcp::socket &s, const uint8_t *data, size_t size)
{
    for (size_t done = 0; done < size;) {
        asio::error_code ec;
        done += s.write_some(asio::buffer(data + done, size - done), ec);
        if (ec && ec != asio::error::interrupted)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness h;
    static DeliveryCheck delivery("framed_connection");
    // An empty stream has nothing to deliver.
    if (size < 2)
        return 0;
    // The limit: from a frame of nothing up to the default's order of magnitude.
    static const uint32_t limits[] = {0, 1, 12, 64, 4096, 1u << 20};
    const uint32_t limit = limits[data[0] % 6];
    ++data;
    // The whole stream is written before the connection reads: a loopback socket holds it.
    size = std::min<size_t>(size - 1, 1 << 16);
    auto sock = std::make_shared<tcp::socket>(h.io);
    tcp::socket peer(h.io);
    if (!h.connect(*sock, peer)) {
        delivery.miss();
        return 0;
    }
    delivery.deliver(
        data, size,
        [&] {
            write_all(peer, data, size);
            asio::error_code ec;
            peer.shutdown(tcp::socket::shutdown_send, ec);
        },
        [&] {
            auto conn = std::make_shared<WatchedConnection>(sock, h.parent, 0xB91A3725u, limit);
            conn->start();
            h.io.restart();
            // The stream is all there: its end is read at once. The bound only keeps a broken
            // pair from holding the run.
            h.io.run_for(std::chrono::seconds(2));
            conn->close();
            h.io.restart();
            h.io.poll();
        });
    asio::error_code ec;
    peer.close(ec);
    return 0;
}
