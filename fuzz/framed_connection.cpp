// A byte stream read by the framed connection over a real loopback TCP pair: headers with any
// sync word and payload size, split payloads, frames above the payload limit and a stream that
// ends mid-frame. The connection reads until the stream's end or its first error. A stream counts
// as delivered only when the connection's own reads took bytes of it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "connection.h"
#include "support/delivery_check.h"

namespace {

using fuzz_support::Sabotage;
using tcp = asio::ip::tcp;

// The connection under test, with the bytes its reads took counted.
class CountingConnection : public tcp_connection {
public:
    CountingConnection(std::shared_ptr<tcp::socket> socket, std::weak_ptr<connection_cb> parent,
                       uint32_t sync, uint32_t limit, size_t *taken)
        : tcp_connection(std::move(socket), std::move(parent), sync, limit), taken_(taken)
    {
    }
    void async_read(std::vector<uint8_t> &buffer, Handler handler) override
    {
        tcp_connection::async_read(buffer,
                                   [taken = taken_, handler](const asio::error_code &e, std::size_t n) {
                                       *taken += n;
                                       handler(e, n);
                                   });
    }

private:
    size_t *taken_;
};

struct Parent : connection_cb {
    size_t bytes = 0;
    // As the client does: any error ends the connection (a read left pending at the stream's end
    // would wait for ever).
    void onError(std::shared_ptr<connection_base> connection, ErrorType) override { connection->close(); }
    void onActive(std::shared_ptr<connection_base>) override {}
    void onMessage(std::shared_ptr<connection_base>, message_header_t, std::vector<uint8_t> p) override
    {
        bytes += p.size();
    }
};

struct Harness {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::shared_ptr<Parent> parent = std::make_shared<Parent>();
    size_t taken = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness h;
    static fuzz_support::DeliveryCheck delivery("framed_connection",
                                                {Sabotage::skip_send, Sabotage::wrong_peer});
    if (size < 1)
        return 0;
    // The limit: from a frame of nothing up to the default's order of magnitude.
    static const uint32_t limits[] = {0, 1, 12, 64, 4096, 1u << 20};
    const uint32_t limit = limits[data[0] % 6];
    ++data;
    --size;
    asio::error_code ec;
    auto sock = std::make_shared<tcp::socket>(h.io);
    tcp::socket peer(h.io);
    sock->connect(h.acceptor.local_endpoint(), ec);
    if (ec) {
        delivery.count(false);
        return 0;
    }
    h.acceptor.accept(peer, ec);
    // Only a pair whose ends belong together: a connection left waiting by an earlier input would
    // give this one a peer nobody writes to.
    if (ec || peer.remote_endpoint(ec) != sock->local_endpoint(ec) || ec) {
        delivery.count(false);
        return 0;
    }
    // The whole stream is written before the connection reads: a loopback socket holds it.
    const auto stream = asio::buffer(data, std::min<size_t>(size, 1 << 16));
    if (delivery.sabotage() == Sabotage::wrong_peer)
        asio::write(*sock, stream, ec);
    else if (delivery.sabotage() != Sabotage::skip_send)
        asio::write(peer, stream, ec);
    peer.shutdown(tcp::socket::shutdown_send, ec);
    h.taken = 0;
    auto conn = std::make_shared<CountingConnection>(sock, h.parent, 0xB91A3725u, limit, &h.taken);
    conn->start();
    h.io.restart();
    // The stream is all there: its end is read at once. The bound only keeps a broken pair from
    // holding the run.
    h.io.run_for(std::chrono::seconds(2));
    conn->close();
    h.io.restart();
    h.io.poll();
    peer.close(ec);
    // An empty stream has nothing to deliver.
    if (size > 0)
        delivery.count(h.taken > 0);
    return 0;
}
