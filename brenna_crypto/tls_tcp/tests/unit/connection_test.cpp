// Framed connections over a loopback TCP pair: header codec, reassembly, sync and size errors,
// ordered writes and the active flag.
#include "connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <optional>
#include <mutex>
#include <string>
#include <thread>

namespace {

using tcp = asio::ip::tcp;

// Checks the 12-byte header codec and a tcp_connection that talks to a plain blocking socket. The
// Pair fixture runs the connection's I/O context on a thread of its own; tests start, close and
// enqueue through onIo, which runs the call on that thread and waits for it. Bytes written to peer
// come back as callbacks on a Recorder, whose mutex and condition variable carry them to the test
// thread. Most negative checks pause briefly first, so that an unwanted callback has time to show.
TEST(MessageHeader, RoundTripsBigEndianAndRefusesShortInput)
{
    // Three 4-byte fields, highest byte first: sync word, type, payload size. 00 00 00 07 reads as
    // 7, while FF FF FF F3 has its top bit set and must still come out as a large unsigned size.
    const uint8_t wire[] = {0xB9, 0x1A, 0x37, 0x25, 0x00, 0x00, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xF3};
    message_header_t h{};
    ASSERT_TRUE(message_header_read(wire, sizeof wire, &h));
    EXPECT_EQ(h.sync, 0xB91A3725u);
    EXPECT_EQ(h.message_type, 7u);
    EXPECT_EQ(h.payload_size, 0xFFFFFFF3u);
    uint8_t out[12] = {};
    ASSERT_TRUE(message_header_write(&h, out, sizeof out));
    EXPECT_EQ(0, std::memcmp(out, wire, sizeof wire));
    // A refused read must leave the caller's header alone, so sync is expected to keep its 1.
    message_header_t untouched{1, 2, 3};
    EXPECT_FALSE(message_header_read(wire, 11, &untouched));
    EXPECT_EQ(untouched.sync, 1u);
    EXPECT_FALSE(message_header_read(nullptr, 12, &untouched));
    EXPECT_FALSE(message_header_write(&h, out, 11));
}

// The callbacks run on the I/O thread and the test reads on its own, so each one changes the lists
// under m and then wakes waitFor.
struct Recorder : connection_cb {
    std::mutex m;
    std::condition_variable cv;
    int active = 0;
    std::vector<connection_cb::ErrorType> errors;
    std::vector<std::pair<message_header_t, std::vector<uint8_t>>> messages;

    void onError(std::shared_ptr<connection_base>, ErrorType type) override
    {
        std::lock_guard<std::mutex> l(m);
        errors.push_back(type);
        cv.notify_all();
    }
    void onActive(std::shared_ptr<connection_base>) override
    {
        std::lock_guard<std::mutex> l(m);
        ++active;
        cv.notify_all();
    }
    void onMessage(std::shared_ptr<connection_base>, message_header_t h, std::vector<uint8_t> p) override
    {
        std::lock_guard<std::mutex> l(m);
        messages.emplace_back(h, std::move(p));
        cv.notify_all();
    }
    template <typename Pred>
    bool waitFor(Pred pred)
    {
        // The predicate runs with m held and so must not lock it again. The result is false if it
        // still does not hold after five seconds.
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(5), pred);
    }
};

constexpr uint32_t kSync = 0xB91A3725;

// A negative size puts the payload's real length in the header. Any other value goes in as given,
// so a frame can announce more bytes than it carries; int64_t leaves room for -1 beside the whole
// uint32_t range.
std::vector<uint8_t> frame(uint32_t sync, uint32_t type, const std::string &payload, int64_t size = -1)
{
    std::vector<uint8_t> f(12);
    const message_header_t h{sync, type,
                             size < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(size)};
    message_header_write(&h, f.data(), f.size());
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// A connection on one end of a loopback pair, its I/O context on its own thread; the test holds
// the other end as a blocking socket.
class Pair : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port. The connect can finish before accept is called
        // because the listening socket queues it, so one thread can do both.
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        auto sock = std::make_shared<tcp::socket>(io);
        sock->connect(acceptor.local_endpoint());
        acceptor.accept(peer);
        parent = std::make_shared<Recorder>();
        // kSync is the sync word expected on incoming frames, and 64 is the largest payload
        // accepted.
        conn = std::make_shared<tcp_connection>(sock, parent, kSync, 64);
        // Without the guard io.run() would return at once for lack of work, and nothing posted
        // later would run.
        work.emplace(io.get_executor());
        thread = std::thread([this] { io.run(); });
    }
    void TearDown() override
    {
        // The I/O thread is stopped and joined first, so close() on the test thread cannot run
        // beside a handler.
        work.reset();
        io.stop();
        thread.join();
        conn->close();
    }
    void onIo(std::function<void()> f)
    {
        // The wait keeps done and f alive while the handler refers to them. Calling this from the
        // I/O thread would block forever, as that thread is the one to run the handler.
        std::promise<void> done;
        asio::post(io, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
    std::vector<uint8_t> peerRead(size_t n)
    {
        std::vector<uint8_t> b(n);
        // Blocks until all n bytes have come and throws if the stream ends early.
        asio::read(peer, asio::buffer(b));
        return b;
    }

    // Declared before the socket, the connection and the guard that use it, and therefore
    // destroyed after them.
    asio::io_context io;
    tcp::socket peer{io};
    std::shared_ptr<Recorder> parent;
    std::shared_ptr<tcp_connection> conn;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
};

TEST_F(Pair, ByteByByteFramesAreReassembledAndAnEmptyPayloadIsAMessage)
{
    onIo([&] { conn->start(); });
    // Read straight after onIo, without waitFor: start() has to report onActive before it returns.
    EXPECT_EQ(parent->active, 1);
    std::vector<uint8_t> bytes = frame(kSync, 7, "hello");
    const auto empty = frame(kSync, 6, "");
    bytes.insert(bytes.end(), empty.begin(), empty.end());
    // 17 bytes of the first frame and 12 of the second go out one by one; the pauses let the
    // connection meet partly received headers and payloads.
    for (uint8_t b : bytes) {
        asio::write(peer, asio::buffer(&b, 1));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(parent->waitFor([&] { return parent->messages.size() == 2; }));
    EXPECT_EQ(parent->messages[0].first.message_type, 7u);
    EXPECT_EQ(std::string(parent->messages[0].second.begin(), parent->messages[0].second.end()), "hello");
    EXPECT_EQ(parent->messages[1].first.message_type, 6u);
    EXPECT_TRUE(parent->messages[1].second.empty());
    EXPECT_TRUE(parent->errors.empty());
}

TEST_F(Pair, BadSyncWordIsOneErrorAndEndsReading)
{
    onIo([&] { conn->start(); });
    testing::internal::CaptureStdout();
    auto bad = frame(0x01020304, 1, "x");
    const auto good = frame(kSync, 1, "y");
    // A valid frame follows the bad one in the same write. Were reading to go on after the error,
    // it would turn up in messages.
    bad.insert(bad.end(), good.begin(), good.end());
    asio::write(peer, asio::buffer(bad));
    ASSERT_TRUE(parent->waitFor([&] { return !parent->errors.empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string out = testing::internal::GetCapturedStdout();
    // The values are decimal: 0xB91A3725 is 3105503013 and 0x01020304 is 16909060.
    EXPECT_EQ(out, "Bad Sync String (expected=3105503013, received=16909060).\n");
    std::lock_guard<std::mutex> l(parent->m);
    EXPECT_EQ(parent->errors, std::vector<connection_cb::ErrorType>{connection_cb::ERROR_SYNC_STRING});
    EXPECT_TRUE(parent->messages.empty());
}

TEST_F(Pair, PayloadSizeAboveTheLimitIsAReadErrorWithoutAllocation)
{
    onIo([&] { conn->start(); });
    // The header announces 4294967280 bytes and nothing follows, so the error has to come from the
    // header alone, not from waiting for a payload.
    const auto huge = frame(kSync, 2, "", 0xFFFFFFF0);
    asio::write(peer, asio::buffer(huge));
    ASSERT_TRUE(parent->waitFor([&] { return !parent->errors.empty(); }));
    std::lock_guard<std::mutex> l(parent->m);
    EXPECT_EQ(parent->errors, std::vector<connection_cb::ErrorType>{connection_cb::ERROR_READ_HEADER});
    EXPECT_EQ(conn->getLastError(), asio::error::message_size);
    EXPECT_TRUE(parent->messages.empty());
}

TEST_F(Pair, PayloadAtTheLimitIsDelivered)
{
    onIo([&] { conn->start(); });
    // Exactly the 64 bytes set in SetUp: the limit itself is still allowed.
    asio::write(peer, asio::buffer(frame(kSync, 2, std::string(64, 'z'))));
    ASSERT_TRUE(parent->waitFor([&] { return parent->messages.size() == 1; }));
    EXPECT_EQ(parent->messages[0].second.size(), 64u);
}

TEST_F(Pair, FramesLeaveInOrderAndOnlyWhileActive)
{
    bool before = true;
    // Refused before start(), and not kept for later either: the first frame read below must be
    // type 1.
    onIo([&] { before = conn->enqueueMessage(frame(0xB91A3726, 9, "early")); });
    EXPECT_FALSE(before);
    onIo([&] {
        conn->start();
        // All three are queued inside one handler on the only I/O thread, so no completion handler
        // can run between them and their order has to come from the connection.
        EXPECT_TRUE(conn->enqueueMessage(frame(0xB91A3726, 1, "a")));
        EXPECT_TRUE(conn->enqueueMessage(frame(0xB91A3726, 2, "")));
        EXPECT_TRUE(conn->enqueueMessage(frame(0xB91A3726, 3, "ccc")));
    });
    const auto got = peerRead(12 + 1 + 12 + 12 + 3);
    std::vector<uint8_t> want = frame(0xB91A3726, 1, "a");
    for (const auto &f : {frame(0xB91A3726, 2, ""), frame(0xB91A3726, 3, "ccc")})
        want.insert(want.end(), f.begin(), f.end());
    EXPECT_EQ(got, want);
    bool after = true;
    onIo([&] {
        conn->close();
        after = conn->enqueueMessage(frame(0xB91A3726, 4, "late"));
        conn->start(); // a closed connection stays closed
    });
    EXPECT_FALSE(after);
    EXPECT_FALSE(conn->isActive());
    // Still 1: the start() after close() must not report onActive a second time.
    EXPECT_EQ(parent->active, 1);
}

TEST_F(Pair, ReportsToAParentThatIsGoneAreSkipped)
{
    // Drops the fixture's reference before start(), so the reports that follow find no recorder.
    parent.reset();
    onIo([&] { conn->start(); });
    asio::write(peer, asio::buffer(frame(kSync, 1, "x")));
    peer.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The peer has closed, yet the flag is expected to stay set: with no parent to react, nothing
    // calls close().
    EXPECT_TRUE(conn->isActive());
}

} // namespace
