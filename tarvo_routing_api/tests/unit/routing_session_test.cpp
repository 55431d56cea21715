// Request table, flow handles and state rules, against a plain UDP peer the test drives by hand.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_dns_sd.h"
#include "kvo_env.h"
#include "kvo_log.h"
#include "kvo_socket.h"
#include "routing.h"
#include "zgcp.h"

namespace {

struct Completion {
    zr_device_t *device;
    kvo_error_t result;
};
std::vector<Completion> g_done;

void on_done(zr_device_t *device, tarvo_request_id_t, kvo_error_t result)
{
    g_done.push_back({device, result});
}

// The process's resident memory now.
long resident_bytes()
{
    long pages = 0;
    long resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// A select-mode session and one device opened on a loopback UDP peer of the test's own.
struct Session : ::testing::Test {
    void SetUp() override
    {
        g_done.clear();
        ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_LOG, &env), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
        kvo_sockaddr_t any;
        kvo_sockaddr_init(&any, KVO_AF_INET, "127.0.0.1", 0);
        ASSERT_EQ(kvo_socket_bind_datagram(&peer, &any), KVO_SUCCESS);
        kvo_socket_get_name(peer, &peer_addr);
        uint32_t host = htonl(INADDR_LOOPBACK);
        uint16_t port = kvo_sockaddr_port(&peer_addr);
        ASSERT_EQ(zr_device_open_addresses_ports(devices, 1, &host, &port, &device), KVO_SUCCESS);
    }
    void TearDown() override
    {
        if (device)
            zr_device_close(device);
        EXPECT_EQ(zr_devices_delete(devices), KVO_SUCCESS);
        kvo_socket_close(&peer);
        kvo_env_delete(env);
    }
    tarvo_request_id_t send(uint16_t opcode = 0)
    {
        tarvo_request_id_t id = nullptr;
        EXPECT_EQ(zr_devices_allocate_request(devices, device, on_done, &id), KVO_SUCCESS);
        zgcp_packet_buf_t *p = zr_devices_get_request_packet(devices, id);
        zr_device_init_packet(device, p, opcode);
        EXPECT_EQ(zr_device_send_message_to_device(device, id, p), KVO_SUCCESS);
        return id;
    }
    // Receives one request at the peer and answers it with the given status from `from`, padded
    // to `size` bytes; the head claims `claimed` bytes (0: the size).
    void answer(zgcp_status_t status, kvo_socket_t from = -1, uint16_t size = 10, uint16_t claimed = 0)
    {
        uint8_t buf[1500] = {};
        size_t len = sizeof buf;
        kvo_sockaddr_t client;
        ASSERT_EQ(kvo_socket_wait_for_read(peer, nullptr), KVO_SUCCESS);
        ASSERT_EQ(kvo_socket_recvfrom(peer, buf, &len, &client), KVO_SUCCESS);
        zgcp_set_status(reinterpret_cast<zgcp_head_t *>(buf), status);
        len = size;
        zgcp_set_size(reinterpret_cast<zgcp_head_t *>(buf), claimed ? claimed : size);
        ASSERT_EQ(kvo_socket_sendto(from >= 0 ? from : peer, buf, &len, &client), KVO_SUCCESS);
    }
    void process()
    {
        tarvo_sockets_t set{};
        FD_ZERO(&set.read_fds);
        ASSERT_EQ(zr_devices_get_sockets(devices, &set), KVO_SUCCESS);
        timeval tv{1, 0};
        ASSERT_GT(select(set.n, &set.read_fds, nullptr, nullptr, &tv), 0);
        ASSERT_EQ(zr_devices_process(devices, &set), KVO_SUCCESS);
    }
    uint16_t last_seq()
    {
        uint8_t buf[1400];
        size_t len = sizeof buf;
        kvo_sockaddr_t client;
        EXPECT_EQ(kvo_socket_wait_for_read(peer, nullptr), KVO_SUCCESS);
        EXPECT_EQ(kvo_socket_recvfrom(peer, buf, &len, &client), KVO_SUCCESS);
        return zgcp_seqnum(reinterpret_cast<zgcp_head_t *>(buf));
    }

    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
    kvo_socket_t peer = -1;
    kvo_sockaddr_t peer_addr;
};

TEST_F(Session, RequestTableLimitsAndRoundRobin)
{
    std::vector<tarvo_request_id_t> ids;
    for (int i = 0; i < 16; ++i) {
        tarvo_request_id_t id;
        ASSERT_EQ(zr_devices_allocate_request(devices, device, on_done, &id), KVO_SUCCESS);
        ids.push_back(id);
    }
    tarvo_request_id_t id;
    EXPECT_EQ(zr_devices_allocate_request(devices, device, on_done, &id), KVO_ERR_NOBUFS);
    EXPECT_EQ(zr_devices_set_request_limit(devices, 32), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zr_devices_set_request_limit(devices, 0), KVO_ERR_INVALIDPARAMETER);
    for (auto r : ids)
        zr_devices_cancel_request(devices, r);
    ASSERT_EQ(zr_devices_set_request_limit(devices, 4), KVO_SUCCESS);

    // Round robin: after slots 0..2 and a completed slot 0, the next request takes slot 3.
    tarvo_request_id_t a, b, c, d;
    zr_devices_allocate_request(devices, device, on_done, &a);
    zr_devices_allocate_request(devices, device, on_done, &b);
    zr_devices_allocate_request(devices, device, on_done, &c);
    EXPECT_EQ(zr_devices_complete_request(devices, a, KVO_ERR_TIMEDOUT), KVO_SUCCESS);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].result, KVO_ERR_TIMEDOUT);
    zr_devices_allocate_request(devices, device, on_done, &d);
    EXPECT_NE(d, a);
    EXPECT_NE(d, b);
    EXPECT_NE(d, c);
    // A result recorded during processing wins over the one given at completion.
    zr_devices_set_request_result(devices, b, KVO_ERR_POLICY);
    zr_devices_complete_request(devices, b, KVO_SUCCESS);
    EXPECT_EQ(g_done.back().result, KVO_ERR_POLICY);
    EXPECT_EQ(zr_devices_cancel_request(devices, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 2u);
}

// A callback that asks for another table while its request is completed is refused (the code that
// completes it still holds the slot); once it returned, the table may be replaced.
kvo_error_t g_limit_from_callback = KVO_SUCCESS;
zr_devices_t *g_session = nullptr;

void set_limit_from_callback(zr_device_t *, tarvo_request_id_t, kvo_error_t)
{
    g_limit_from_callback = zr_devices_set_request_limit(g_session, 8);
}

TEST_F(Session, RequestTableIsNotReplacedFromACompletion)
{
    g_session = devices;
    tarvo_request_id_t id;
    ASSERT_EQ(zr_devices_allocate_request(devices, device, set_limit_from_callback, &id), KVO_SUCCESS);
    EXPECT_EQ(zr_devices_complete_request(devices, id, KVO_ERR_TIMEDOUT), KVO_SUCCESS);
    EXPECT_EQ(g_limit_from_callback, KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zr_devices_get_request_limit(devices), 16u);
    EXPECT_EQ(zr_devices_set_request_limit(devices, 8), KVO_SUCCESS);
}

// The request table is one zero-filled table of its slots, and a request id is the address of its
// slot: ids taken one after another are neighbouring slots (round robin, never the lowest free
// one), and an id stays a slot of the table after its request is done, merely inactive. A large
// table costs no resident memory for the slots no request has taken yet.
TEST_F(Session, RequestTableIsOneZeroFilledTableOfItsSlots)
{
    constexpr uint32_t kSlots = 16384;
    constexpr long kTable = long{kSlots} * long{sizeof(zgcp_packet_buf_default_t)};
    const long before = resident_bytes();
    ASSERT_EQ(zr_devices_set_request_limit(devices, kSlots), KVO_SUCCESS);
    EXPECT_LT(resident_bytes() - before, kTable / 8);
    EXPECT_EQ(zr_devices_get_request_limit(devices), kSlots);

    std::vector<tarvo_request_id_t> ids(40);
    std::vector<int> contexts(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(zr_devices_allocate_request(devices, device, on_done, &ids[i]), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_set_request_context(devices, ids[i], &contexts[i]), KVO_SUCCESS);
    }
    // Where an id lies in the table, in bytes from the first one taken.
    const auto offset = [&](tarvo_request_id_t id) {
        return reinterpret_cast<const char *>(id) - reinterpret_cast<const char *>(ids[0]);
    };
    const std::ptrdiff_t slot = offset(ids[1]);
    ASSERT_GT(slot, 0);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(offset(ids[i]), static_cast<std::ptrdiff_t>(i) * slot) << i;

    for (auto id : ids)
        ASSERT_EQ(zr_devices_complete_request(devices, id, KVO_SUCCESS), KVO_SUCCESS);
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
    tarvo_request_id_t next = nullptr;
    ASSERT_EQ(zr_devices_allocate_request(devices, device, nullptr, &next), KVO_SUCCESS);
    EXPECT_EQ(offset(next), static_cast<std::ptrdiff_t>(ids.size()) * slot);
    ASSERT_EQ(zr_devices_cancel_request(devices, next), KVO_SUCCESS);

    // Done requests keep their slots: each reads as inactive with its context, and a cancel of it
    // leaves it alone.
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_FALSE(zr_devices_is_request_active(devices, ids[i])) << i;
        EXPECT_EQ(zr_devices_get_request_context(devices, ids[i]), &contexts[i]) << i;
        EXPECT_EQ(zr_devices_cancel_request(devices, ids[i]), KVO_SUCCESS) << i;
    }
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
}

TEST_F(Session, ResponsesMatchOnlyPendingSlotsFromTheDevice)
{
    // Late answer after a cancel: logged and ignored.
    tarvo_request_id_t id = send();
    zr_devices_cancel_request(devices, id);
    answer(ZGCP_Success);
    process();
    EXPECT_TRUE(g_done.empty());

    // An answer from another port leaves the request pending and the device untouched.
    kvo_socket_t other = -1;
    kvo_sockaddr_t any;
    kvo_sockaddr_init(&any, KVO_AF_INET, "127.0.0.1", 0);
    ASSERT_EQ(kvo_socket_bind_datagram(&other, &any), KVO_SUCCESS);
    id = send();
    answer(ZGCP_Success, other);
    process();
    kvo_socket_close(&other);
    EXPECT_TRUE(g_done.empty());
    EXPECT_TRUE(zr_devices_is_request_active(devices, id));
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_RESOLVED);

    // Fail (0x000F) is a failure; warnings succeed.
    const struct {
        zgcp_status_t status;
        kvo_error_t result;
    } cases[] = {{ZGCP_Fail, KVO_ERR_FAULT},
                 {0x0002, KVO_ERR_FAULT},
                 {0x8112, KVO_SUCCESS},
                 {0x0031, KVO_ERR_NOTSUPPORTED},
                 {0x0101, KVO_ERR_INVALIDDATA},
                 {0x0600, KVO_ERR_POLICY},
                 {ZGCP_ERR_System_not_ready, KVO_ERR_INVALIDSTATE}};
    zr_devices_cancel_request(devices, id);
    for (const auto &c : cases) {
        g_done.clear();
        send();
        answer(c.status);
        process();
        ASSERT_EQ(g_done.size(), 1u) << std::hex << c.status;
        EXPECT_EQ(g_done[0].result, c.result) << std::hex << c.status;
    }
}

// Answers to 256 requests at once, all waiting before the session reads one (as when 256 devices
// are queried together): none is lost in the session socket's receive buffer.
TEST_F(Session, BurstOfAnswersIsKept)
{
    constexpr unsigned kBurst = 256;
    ASSERT_EQ(zr_devices_set_request_limit(devices, kBurst), KVO_SUCCESS);
    for (unsigned i = 0; i < kBurst; ++i) {
        send();
        answer(ZGCP_Success, -1, 200);
    }
    for (;;) {
        tarvo_sockets_t set{};
        FD_ZERO(&set.read_fds);
        ASSERT_EQ(zr_devices_get_sockets(devices, &set), KVO_SUCCESS);
        timeval tv{0, 200000};
        if (select(set.n, &set.read_fds, nullptr, nullptr, &tv) <= 0)
            break;
        ASSERT_EQ(zr_devices_process(devices, &set), KVO_SUCCESS);
    }
    EXPECT_EQ(g_done.size(), kBurst);
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
}

// A datagram longer than a control packet is dropped, not read as its first 1400 bytes (which here
// make an answer of the size its head claims).
std::vector<std::string> g_errors;

void capture_errors(kvo_log_t *, const char *, kvo_loglevel_t level, const char *text, size_t len)
{
    if (level <= KVO_LOGLEVEL_ERROR)
        g_errors.emplace_back(text, len);
}

TEST_F(Session, OversizedAnswerIsDroppedNotCut)
{
    g_errors.clear();
    kvo_log_set_custom_fn(env->log, capture_errors);
    kvo_log_set_threshold(env->log, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_ERROR);
    tarvo_request_id_t id = send();
    answer(ZGCP_Success, -1, 1500, 1400);
    process();
    EXPECT_TRUE(g_done.empty());
    EXPECT_TRUE(zr_devices_is_request_active(devices, id));
    // A read error like any other, at Error.
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_NE(g_errors[0].find(": Error reading socket "), std::string::npos) << g_errors[0];
}

TEST_F(Session, SequenceNumbersWrap)
{
    tarvo_request_id_t id = send();
    EXPECT_EQ(last_seq(), 0);
    zr_devices_cancel_request(devices, id);
    for (int i = 1; i < 65536; ++i) {
        id = send();
        zr_devices_cancel_request(devices, id);
        uint8_t buf[64];
        size_t len = sizeof buf;
        kvo_sockaddr_t from;
        kvo_socket_recvfrom(peer, buf, &len, &from);
    }
    send();
    EXPECT_EQ(last_seq(), 0);
}

TEST_F(Session, CloseFiresPendingCallbacksOnlyWhenAsked)
{
    send();
    send();
    zr_device_close(device);
    device = nullptr;
    EXPECT_TRUE(g_done.empty());
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);

    zr_devices_set_fire_callbacks_on_device_close(devices, true);
    uint32_t host = htonl(INADDR_LOOPBACK);
    uint16_t port = kvo_sockaddr_port(&peer_addr);
    ASSERT_EQ(zr_device_open_addresses_ports(devices, 1, &host, &port, &device), KVO_SUCCESS);
    send();
    send();
    EXPECT_EQ(zr_devices_delete(devices), KVO_ERR_INVALIDSTATE);
    zr_device_close(device);
    device = nullptr;
    ASSERT_EQ(g_done.size(), 2u);
    EXPECT_EQ(g_done[0].result, KVO_ERR_CLOSING);
    EXPECT_EQ(g_done[1].result, KVO_ERR_CLOSING);
}

// Answers the session had handled when a named device's address arrived.
size_t g_done_when_resolved = SIZE_MAX;

void on_resolved(zr_device_t *, zr_device_change_flags_t flags)
{
    if (flags & ZR_DEVICE_CHANGE_FLAG_ADDRESSES)
        g_done_when_resolved = g_done.size();
}

// One pass over a name-service answer and a device's answer that are both waiting: the devices'
// name-service sockets are served first, then the session's own socket.
TEST_F(Session, NameServiceSocketsAreServedBeforeTheSessionSocket)
{
    fake::reset();
    g_done_when_resolved = SIZE_MAX;
    zr_device_t *named = nullptr;
    ASSERT_EQ(zr_device_open_remote(devices, "dev-a", &named), KVO_SUCCESS);
    zr_device_set_changed_callback(named, on_resolved);
    const std::vector<fake::Ref> ops = fake::ops();
    ASSERT_EQ(ops.size(), 1u);
    send();
    answer(ZGCP_Success);
    fake::answer(ops[0].ref, "dev-a.local.", 4460, {"zrcp_vers=2.8.13", "router_vers=4.2.1"},
                 zr_devices_get_localhost(devices)->index);

    tarvo_sockets_t set{};
    FD_ZERO(&set.read_fds);
    ASSERT_EQ(zr_devices_get_sockets(devices, &set), KVO_SUCCESS);
    timeval tv{1, 0};
    ASSERT_EQ(select(set.n, &set.read_fds, nullptr, nullptr, &tv), 2) << "both answers wait";
    ASSERT_EQ(zr_devices_process(devices, &set), KVO_SUCCESS);
    EXPECT_EQ(zr_device_get_state(named), ZR_DEVICE_STATE_RESOLVED);
    EXPECT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done_when_resolved, 0u);
    zr_device_close(named);
    fake::reset();
}

TEST_F(Session, SendingNeedsAnAddress)
{
    uint32_t zero = 0;
    zr_device_t *none = nullptr;
    EXPECT_EQ(zr_device_open_addresses(devices, 1, &zero, &none), KVO_ERR_NOTFOUND);
    EXPECT_EQ(none, nullptr);
    zr_device_open_t config;
    zr_device_open_config_init(&config, nullptr);
    EXPECT_EQ(zr_device_open_with_config(devices, &config, &none), KVO_ERR_INVALIDPARAMETER);
}

TEST(Handles, PoolServesOneFlowPerSlotAndForgetsReleasedFlows)
{
    zr_handles_t *pool = zr_handles_new(1);
    ASSERT_NE(pool, nullptr);
    zr_handle_data_t flow_a{}, flow_b{};
    zr_handle_t *h1 = zr_handles_get_handle(pool, &flow_a, ZR_HANDLE_TYPE_RXFLOW);
    zr_handle_t *h2 = zr_handles_get_handle(pool, &flow_a, ZR_HANDLE_TYPE_RXFLOW);
    ASSERT_NE(h1, nullptr);
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(h1->numrefs, 2);
    EXPECT_EQ(zr_handles_get_handle(pool, &flow_b, ZR_HANDLE_TYPE_RXFLOW), nullptr);
    EXPECT_EQ(zr_handles_set_num_handles(pool, 4), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zr_handle_release(&h1), KVO_SUCCESS);
    EXPECT_EQ(h1, nullptr);
    zr_handle_t *keep = h2;
    EXPECT_EQ(zr_handle_release(&h2), KVO_SUCCESS);
    EXPECT_EQ(flow_a.handle, nullptr);
    EXPECT_EQ(zr_handle_release(&keep), ZR_ERR_INVALID_HANDLE);

    // The freed slot now serves flow b; flow a gets a fresh handle of its own, never b's.
    zr_handle_t *hb = zr_handles_get_handle(pool, &flow_b, ZR_HANDLE_TYPE_TXFLOW);
    ASSERT_NE(hb, nullptr);
    EXPECT_EQ(hb->data, &flow_b);
    EXPECT_EQ(zr_handles_get_handle(pool, &flow_a, ZR_HANDLE_TYPE_TXFLOW), nullptr);
    zr_handle_release(&hb);
    EXPECT_EQ(zr_handles_set_num_handles(pool, 0), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_handles_set_num_handles(pool, 8), KVO_SUCCESS);
    zr_handles_delete(pool);
}

TEST_F(Session, StateTransitions)
{
    const struct {
        zr_device_state_internal_t to;
        kvo_error_t result;
        zr_device_state_t after;
    } steps[] = {
        {ZR_DEVICE_STATE_INTERNAL_QUERYING, KVO_SUCCESS, ZR_DEVICE_STATE_QUERYING},
        {ZR_DEVICE_STATE_INTERNAL_QUERIED, KVO_SUCCESS, ZR_DEVICE_STATE_QUERYING},
        {ZR_DEVICE_STATE_INTERNAL_ACTIVE, KVO_SUCCESS, ZR_DEVICE_STATE_ACTIVE},
        {ZR_DEVICE_STATE_INTERNAL_RESOLVED, KVO_ERR_INVALIDSTATE, ZR_DEVICE_STATE_ACTIVE},
        {ZR_DEVICE_STATE_INTERNAL_ERROR, KVO_SUCCESS, ZR_DEVICE_STATE_ERROR},
        {ZR_DEVICE_STATE_INTERNAL_ACTIVE, KVO_ERR_INVALIDSTATE, ZR_DEVICE_STATE_ERROR},
    };
    static std::vector<zr_device_change_flags_t> changes;
    changes.clear();
    zr_device_set_changed_callback(device,
                                   [](zr_device_t *, zr_device_change_flags_t f) { changes.push_back(f); });
    for (const auto &s : steps) {
        EXPECT_EQ(zr_device_set_state(device, s.to, KVO_ERR_TIMEDOUT, "first"), s.result);
        EXPECT_EQ(zr_device_get_state(device), s.after);
    }
    // QUERYING -> QUERIED raises nothing; the other three accepted changes raise STATE.
    EXPECT_EQ(changes.size(), 3u);
    zr_device_set_state(device, ZR_DEVICE_STATE_INTERNAL_ERROR, KVO_ERR_POLICY, "second");
    EXPECT_STREQ(zr_device_get_error_state_action(device), "first");
    EXPECT_EQ(zr_device_check_state_at_least(device, ZR_DEVICE_STATE_INTERNAL_RESOLVED),
              KVO_ERR_INVALIDSTATE);
    EXPECT_STREQ(zr_device_get_name(device), nullptr);
    EXPECT_EQ(zr_device_is_component_stale(device, static_cast<zr_device_component_t>(7)), false);
    kvo_errbuf_t buf;
    EXPECT_STREQ(zr_error_message(320, buf), "capabilities changed");
}

} // namespace
