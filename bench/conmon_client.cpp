// The conmon client's dispatch of status messages from the local server: 96 subscribed devices, a
// handle table of 2048, a STATUS RX handler that names each sender through the rx table; 10,000
// CHANNEL_MESSAGE datagrams per iteration, each sent on the server's socket and then received and
// dispatched by the client. Beside it the bare loop: the same datagrams sent and received on the
// same kind of socket pair and validated, nothing else. Target: within 2x of the bare loop; the
// client may not touch the heap per datagram.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "conmon.h"
#include "kvo_byteorder.h"

namespace {

// Raised by the replaced operator new at the end of the file. Array new is counted too, since its
// default form calls the same function.
std::atomic<unsigned long> g_allocations{0};

constexpr int kDevices = 96;
constexpr int kMessages = 10000;

// The index is added to the low end of the 64-bit id: device 5 ends in a5 and has process id
// 0x105. Any two indexes used here therefore differ in both parts.
conmon_instance_id_t device_id(int i)
{
    conmon_instance_id_t id{};
    kvo_store_be64(id.device_id.data, 0x001dc1fffe0000a0ull + static_cast<unsigned>(i));
    id.process_id = static_cast<uint16_t>(0x100 + i);
    return id;
}

// A STATUS RX CHANNEL_MESSAGE from device i with a small vendor body.
std::vector<uint8_t> status_datagram(int i)
{
    // The library's writer builds a send request, which the steps below turn into the event a
    // server would deliver. A channel message has four more header bytes, so all that follows
    // offset 12 moves up to 16. The ranges overlap, hence memmove.
    conmon_ipc_message_t m{};
    uint8_t body[40] = {0x07, 0x39, 0x10, 0x08};
    conmon_ipc_write_send_message(&m, CONMON_IPC_VERSION_CURR, 0, CONMON_CHANNEL_TYPE_STATUS, nullptr,
                                  nullptr, 0xFFFF, CONMON_VENDOR_ID_MORVESSA, body, sizeof body);
    uint16_t size = static_cast<uint16_t>(conmon_ipc_message_get_size(&m) + 4);
    std::memmove(m.data + 16, m.data + 12, size - 16u);
    // These header fields are stored in host byte order by plain copies, while the sender's ids
    // inside the conmon message, which now starts at offset 16, are big-endian.
    uint16_t op = CONMON_IPC_OP_CHANNEL_MESSAGE, st = CONMON_IPC_SC_EVENT, ct = CONMON_CHANNEL_TYPE_STATUS,
             dir = CONMON_CHANNEL_DIRECTION_RX;
    std::memcpy(m.data + 2, &size, 2);
    std::memcpy(m.data + 6, &op, 2);
    std::memcpy(m.data + 8, &st, 2);
    std::memcpy(m.data + 10, &ct, 2);
    std::memcpy(m.data + 12, &dir, 2);
    m.data[14] = m.data[15] = 0;
    conmon_instance_id_t id = device_id(i);
    kvo_store_be16(m.data + 16 + 6, id.process_id);
    std::memcpy(m.data + 16 + 8, id.device_id.data, 8);
    return std::vector<uint8_t>(m.data, m.data + size);
}

// Stands in for the local conmon server on a socket in its own temporary directory. It learns the
// client's address from the last datagram received, so recv must succeed once before send has
// anywhere to go.
struct Server {
    std::string dir, path;
    int fd = -1;
    sockaddr_un peer{};
    socklen_t peer_len = 0;
    Server()
    {
        char t[] = "/tmp/ccbench-XXXXXX";
        dir = mkdtemp(t);
        path = dir + "/conmon.server";
        fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    ~Server()
    {
        // The socket file goes first, because rmdir removes only an empty directory.
        close(fd);
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    size_t recv(conmon_ipc_message_t &m)
    {
        // recvfrom overwrites the length with the size of the sender's address, so it is set again
        // before each call. The socket is blocking: the call waits until the client has sent
        // something.
        peer_len = sizeof peer;
        ssize_t n = recvfrom(fd, m.data, sizeof m.data, 0, reinterpret_cast<sockaddr *>(&peer), &peer_len);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    void send(const void *p, size_t n) { sendto(fd, p, n, 0, reinterpret_cast<sockaddr *>(&peer), peer_len); }
};

unsigned long g_named = 0;

// Looks up the sender's name by its instance id, as a real status handler would. Comparing g_named
// with the messages sent later proves that each message reached this handler and was found in the
// table.
void on_status(conmon_client_t *c, conmon_channel_type_t, conmon_channel_direction_t,
               const conmon_message_head_t *head, const conmon_message_body_t *)
{
    conmon_instance_id_t id;
    conmon_message_head_get_instance_id(head, &id);
    if (conmon_client_device_name_for_instance_id(c, &id) != nullptr)
        ++g_named;
}

void BM_ConmonClientStatusDispatch(benchmark::State &state)
{
    Server server;
    kvo_env_t *env = nullptr;
    kvo_env_new(KVO_ENV_ADOPT_LOG, &env);
    kvo_log_set_all_thresholds(env->log, KVO_LOGLEVEL_CRITICAL);
    conmon_client_config_t config;
    conmon_client_config_init_defaults(&config, "my_sample_app");
    conmon_client_config_set_server_unix_path(&config, server.path.c_str());
    conmon_client_t *client = nullptr;
    conmon_client_new_config(env, &config, &client);
    conmon_client_set_request_limit(client, 2048);
    conmon_client_auto_connect(client);
    // The connect request must be read first: the response is written from it, and reading it also
    // gives the server the client's address. The client then takes in the response before any
    // subscriptions are sent.
    conmon_ipc_message_t req, resp;
    server.recv(req);
    tarvo_version_t v{};
    // Index 200 keeps the client's own id apart from the 96 devices, which use 0 to 95.
    conmon_instance_id_t own = device_id(200);
    conmon_networks_t nets{};
    conmon_ipc_write_connect_response(&resp, &req, 0x11, &v, 0, "board", "", &own, &nets);
    server.send(resp.data, conmon_ipc_message_get_size(&resp));
    conmon_client_process(client);

    static conmon_client_subscription_t subs[kDevices];
    const conmon_client_subscription_t *ptrs[kDevices];
    std::vector<std::string> names;
    // All names are stored before any c_str pointer is taken, since a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (int i = 0; i < kDevices; ++i)
        names.push_back("Device-" + std::to_string(i));
    for (int i = 0; i < kDevices; ++i) {
        conmon_client_rx_subscription_id_t key{CONMON_CHANNEL_TYPE_STATUS, names[i].c_str(), 0};
        conmon_client_subscription_initialise_rx(&subs[i], &key, CONMON_RXSTATUS_UNICAST);
        conmon_instance_id_t id = device_id(i);
        conmon_client_subscription_set_instance_id(&subs[i], &id);
        ptrs[i] = &subs[i];
    }
    // Fills the client's rx table with each device's name and instance id. This has to be
    // processed before the timed loop, or on_status would find no names.
    conmon_ipc_write_subscriptions_changed(&resp, CONMON_IPC_VERSION_CURR, 0, CONMON_CHANNEL_DIRECTION_RX,
                                           kDevices, ptrs);
    server.send(resp.data, conmon_ipc_message_get_size(&resp));
    conmon_client_process(client);
    conmon_client_register_monitoring_messages(client, nullptr, nullptr, CONMON_CHANNEL_TYPE_STATUS,
                                               CONMON_CHANNEL_DIRECTION_RX, on_status);
    // Takes the client's registration off the server's socket, so no unread datagram is left there
    // when timing begins.
    server.recv(req);

    // The datagrams are built before the allocation count is taken, so their own vectors do not
    // count against the client.
    std::vector<std::vector<uint8_t>> datagrams;
    for (int i = 0; i < kDevices; ++i)
        datagrams.push_back(status_datagram(i));
    const unsigned long before = g_allocations.load();
    g_named = 0;
    for (auto _ : state) {
        // Each datagram is dispatched before the next is sent, so the socket queue never fills.
        // The devices take turns: 10,000 messages give devices 0 to 15 105 each and the others
        // 104.
        for (int i = 0; i < kMessages; ++i) {
            const std::vector<uint8_t> &d = datagrams[static_cast<size_t>(i % kDevices)];
            server.send(d.data(), d.size());
            conmon_client_process(client);
        }
    }
    if (g_allocations.load() != before)
        state.SkipWithError("the client allocated while dispatching");
    if (g_named != state.iterations() * kMessages)
        state.SkipWithError("a status message went unnamed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMessages));
    conmon_client_delete(client);
    kvo_env_delete(env);
}
BENCHMARK(BM_ConmonClientStatusDispatch)->Unit(benchmark::kMillisecond);

// The same datagrams sent, received and validated, nothing more.
void BM_BareReceiveAndValidate(benchmark::State &state)
{
    Server server;
    int client = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The client needs a bound path of its own, because a datagram from an unbound Unix socket
    // carries no address the server could reply to.
    std::string own = server.dir + "/client";
    std::strncpy(a.sun_path, own.c_str(), sizeof a.sun_path - 1);
    bind(client, reinterpret_cast<sockaddr *>(&a), sizeof a);
    sockaddr_un s{};
    s.sun_family = AF_UNIX;
    std::strncpy(s.sun_path, server.path.c_str(), sizeof s.sun_path - 1);
    connect(client, reinterpret_cast<sockaddr *>(&s), sizeof s);
    // A header of zeros, sent only so that the server learns this client's address.
    conmon_ipc_message_t m{};
    send(client, m.data, CONMON_IPC_HEAD_SIZE, 0);
    server.recv(m);
    std::vector<std::vector<uint8_t>> datagrams;
    for (int i = 0; i < kDevices; ++i)
        datagrams.push_back(status_datagram(i));
    static conmon_ipc_message_t buf;
    unsigned long valid = 0;
    for (auto _ : state) {
        for (int i = 0; i < kMessages; ++i) {
            const std::vector<uint8_t> &d = datagrams[static_cast<size_t>(i % kDevices)];
            server.send(d.data(), d.size());
            // The datagram is already queued when the server's send returns, so no wait is needed.
            // If it were absent, the call would fail at once instead of hanging the row, and valid
            // would not grow.
            ssize_t n = recv(client, buf.data, sizeof buf.data, MSG_DONTWAIT);
            valid += n > 0 && conmon_ipc_validate(&buf, static_cast<size_t>(n)) == 0;
        }
    }
    benchmark::DoNotOptimize(valid);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMessages));
    close(client);
    // Must happen before the Server destructor runs at the end of the scope, as its rmdir needs
    // the directory empty.
    unlink(own.c_str());
}
BENCHMARK(BM_BareReceiveAndValidate)->Unit(benchmark::kMillisecond);

} // namespace

// Counting replacement of the global allocator: any allocation inside the timed loop is a failure.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t n)
{
    // Relaxed order is enough, since only the total is compared and no other data depends on it.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for a size of zero, which would look like a failure here, so at least
    // one byte is asked for.
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both forms of delete must hand it to
// free.
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

BENCHMARK_MAIN();
