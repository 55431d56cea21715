// A byte stream read by the framed connection over a real loopback TCP pair: headers with any
// sync word and payload size, split payloads, frames above the payload limit and a stream that
// ends mid-frame. The connection reads until the stream's end or its first error. A stream counts
// as delivered when the connection's own reads handed its bytes, in order, to the connection's
// header and payload steps.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "connection.h"
#include "support/delivery_check.h"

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

struct Parent : connection_cb {
    // As the client does: any error ends the connection (a read left pending at the stream's end
    // would wait for ever).
    void onError(std::shared_ptr<connection_base> connection, ErrorType) override { connection->close(); }
    void onActive(std::shared_ptr<connection_base>) override {}
    void onMessage(std::shared_ptr<connection_base>, message_header_t, std::vector<uint8_t>) override {}
};

struct Harness {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::shared_ptr<Parent> parent = std::make_shared<Parent>();
};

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
    asio::error_code ec;
    auto sock = std::make_shared<tcp::socket>(h.io);
    tcp::socket peer(h.io);
    sock->connect(h.acceptor.local_endpoint(), ec);
    if (!ec)
        h.acceptor.accept(peer, ec);
    // Only a pair whose ends belong together: a connection left waiting by an earlier input would
    // give this one a peer nobody writes to.
    if (ec || peer.remote_endpoint(ec) != sock->local_endpoint(ec) || ec) {
        delivery.miss();
        return 0;
    }
    delivery.deliver(
        data, size,
        [&] {
            asio::write(peer, asio::buffer(data, size), ec);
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
    peer.close(ec);
    return 0;
}
