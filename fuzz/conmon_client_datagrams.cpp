// Datagrams of the local conmon server as the client receives them, over a real UNIX datagram
// socket. The harness plays the server: it answers the client's Connect (or leaves it open, so
// that the input meets a connecting client), registers a handler in every channel slot and keeps
// a few requests open. Inputs end sessions too: the client then connects again from a new socket,
// which the server must answer from then on. The input becomes one datagram: as it is (broken
// heads), or behind a head the harness writes with the datagram's true size: an event of a known
// opcode, the response to an open request (the open Connect's among them, with the input's body),
// or the input's own head fields, so that events, responses, connect responses and the delivery
// of channel messages to their handlers are all reached.
//
// Input: mode, selector, version, status, then the body (or, in the raw kind, the whole datagram).
// mode bit 0: the Connect of a new session is answered; bits 1-2: the kind (raw, event, response,
// fields); bits 3-5: the request opened before the datagram; bit 6: the response carries another
// opcode than its request's; bit 7: every open request is cancelled first. selector: the event, or
// the request answered: 0 the last Connect, n the n-th newest request from the last. status bits
// 0-3 and 7: the status; bit 4: the session ends before the datagram and a new one begins.
//
// A datagram counts when the client hands it to the check that every datagram of the server
// passes before the client reads anything of it.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conmon.h"
#include "conmon_ipc.h"
#include "support/delivery_check.h"
#include "support/socket_wait.h"

using fuzz_support::DeliveryCheck;

extern "C" conmon_ipc_status_t __real_conmon_ipc_validate(const conmon_ipc_message_t *msg, size_t size);

extern "C" conmon_ipc_status_t __wrap_conmon_ipc_validate(const conmon_ipc_message_t *msg, size_t size)
{
    if (msg)
        DeliveryCheck::handed(msg->data, size);
    return __real_conmon_ipc_validate(msg, size);
}

namespace {

constexpr char kDirPrefix[] = "fuzz-conmon-";

// Empties and removes a directory of the run's sockets.
void remove_dir(const std::string &dir)
{
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

// The sockets' directory of a run that ended without removing it (a crash, a kill): its name
// carries the pid of that run, which is gone.
void remove_left_over(const std::string &base)
{
    DIR *d = opendir(base.c_str());
    if (d == nullptr)
        return;
    while (const dirent *e = readdir(d)) {
        if (std::strncmp(e->d_name, kDirPrefix, sizeof kDirPrefix - 1) != 0)
            continue;
        char *end = nullptr;
        const long pid = std::strtol(e->d_name + sizeof kDirPrefix - 1, &end, 10);
        if (pid > 0 && *end == '-' && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            remove_dir(base + "/" + e->d_name);
    }
    closedir(d);
}

struct Open {
    uint16_t seqnum;
    uint16_t opcode;
};

struct Server {
    int fd = -1;
    sockaddr_un peer{};
    socklen_t peer_len = 0;
    std::string dir, path;
    // The requests the client sent last, newest at next - 1, and its last Connect (the requests
    // that follow a Connect would soon push it out).
    std::array<Open, 8> open{};
    Open connect_request{0, 0};
    size_t next = 0, count = 0;

    // In TMPDIR (scripts/run-fuzzers points it into its scratch directory, which goes however the
    // run ends) when the sockets' paths fit there, else in /tmp.
    Server()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        if (base.size() + sizeof "/fuzz-conmon-4194304-XXXXXX/server" > sizeof(sockaddr_un{}.sun_path))
            base = "/tmp";
        remove_left_over(base);
        std::string tmpl = base + "/" + kDirPrefix + std::to_string(getpid()) + "-XXXXXX";
        const char *made = mkdtemp(tmpl.data());
        if (!made)
            std::abort();
        dir = made;
        path = dir + "/server";
        fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            std::abort();
    }
    ~Server()
    {
        close(fd);
        remove_dir(dir);
    }

    // Reads what the client sent, waiting up to wait_ms for the first datagram (for a Connect when
    // connect is given). A Connect names the client's current socket: the server answers there from
    // now on. A reconnecting client sends a Disconnect from its old socket first, whose path is
    // gone; answering that one would lose every later datagram. Requests are remembered for the
    // responses that answer them.
    bool drain(conmon_ipc_message_t *connect, int wait_ms)
    {
        bool got = false;
        while (fuzz_support::wait_for(fd, POLLIN, got ? 0 : wait_ms)) {
            conmon_ipc_message_t m;
            sockaddr_un from{};
            socklen_t from_len = sizeof from;
            const ssize_t n =
                recvfrom(fd, m.data, sizeof m.data, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
            if (n < static_cast<ssize_t>(CONMON_IPC_HEAD_SIZE))
                continue;
            const uint16_t opcode = conmon_ipc_message_get_opcode(&m);
            if (opcode == CONMON_IPC_OP_CONNECT) {
                peer = from;
                peer_len = from_len;
                connect_request = Open{conmon_ipc_message_get_seqnum(&m), opcode};
                if (connect)
                    *connect = m;
            }
            if (opcode != CONMON_IPC_OP_DISCONNECT) {
                open[next] = Open{conmon_ipc_message_get_seqnum(&m), opcode};
                next = (next + 1) % open.size();
                count = count < open.size() ? count + 1 : count;
            }
            got = got || !connect || opcode == CONMON_IPC_OP_CONNECT;
        }
        return got;
    }

    // The open request back from the newest; none before the first.
    Open newest(unsigned back) const
    {
        return count ? open[(next + open.size() - 1 - back % count) % open.size()] : Open{0, 0};
    }

    bool send(const void *data, size_t len)
    {
        return peer_len && sendto(fd, data, len, 0, reinterpret_cast<const sockaddr *>(&peer), peer_len) >= 0;
    }
};

void on_done(conmon_client_t *, conmon_client_request_id_t, kvo_error_t) {}
void on_control(conmon_client_t *, const conmon_message_head_t *, const conmon_message_body_t *) {}
void on_monitoring(conmon_client_t *, conmon_channel_type_t, conmon_channel_direction_t,
                   const conmon_message_head_t *, const conmon_message_body_t *)
{
}
void on_client(conmon_client_t *) {}
void on_subscriptions(conmon_client_t *, unsigned, const conmon_client_subscription_t *const *) {}
void on_event(const conmon_client_event_t *) {}

constexpr uint16_t kVersions[] = {0x1000, 0x1100, 0x1200, 0x1300, 0x1400, 0x1500, 0x1503, 0x2000};
constexpr uint16_t kEvents[] = {
    CONMON_IPC_OP_NETWORKS_CHANGED,        CONMON_IPC_OP_TARVO_DEVICE_NAME_CHANGED,
    CONMON_IPC_OP_DNS_DOMAIN_NAME_CHANGED, CONMON_IPC_OP_CHANNEL_MESSAGE,
    CONMON_IPC_OP_NAMED_CHANNEL_MESSAGE,   CONMON_IPC_OP_LEGACY_METERING_ADDRESSES,
    CONMON_IPC_OP_SUBSCRIPTIONS_CHANGED,   CONMON_IPC_OP_CONNECT};

struct Harness {
    Server server;
    kvo_env_t *env = nullptr;
    conmon_client_t *client = nullptr;
    std::array<conmon_client_request_id_t, 16> ids{};
    size_t next_id = 0;

    Harness()
    {
        conmon_client_config_t config;
        conmon_client_config_init_defaults(&config, "fuzz");
        conmon_client_config_set_server_unix_path(&config, server.path.c_str());
        if (kvo_env_new(KVO_ENV_ADOPT_LOG, &env) != KVO_SUCCESS ||
            conmon_client_new_config(env, &config, &client) != KVO_SUCCESS)
            std::abort();
        conmon_client_set_networks_changed_callback(client, on_client);
        conmon_client_set_tarvo_device_name_changed_callback(client, on_client);
        conmon_client_set_dns_domain_name_changed_callback(client, on_client);
        conmon_client_set_subscriptions_changed_callback(client, on_subscriptions);
        conmon_client_set_event_callback(client, on_event);
    }
    // The client's own socket lies beside the server's: it goes first, then the directory.
    ~Harness()
    {
        conmon_client_delete(client);
        kvo_env_delete(env);
    }

    // A handler in every slot the client takes one for; these requests want no answer.
    void register_handlers()
    {
        conmon_client_register_control_messages(client, nullptr, nullptr, on_control);
        for (conmon_channel_type_t t = 1; t < CONMON_NUM_CHANNELS; ++t) {
            for (conmon_channel_direction_t d = 0; d < CONMON_NUM_CHANNEL_DIRECTIONS; ++d)
                conmon_client_register_monitoring_messages(client, nullptr, nullptr, t, d, on_monitoring);
        }
    }

    // Connects again when the last input left the client without its session, or when a new one
    // is asked for; with answer false the Connect stays open, so the input meets a connecting
    // client.
    void session(bool renew, bool answer)
    {
        if (!renew && conmon_client_state(client) == CONMON_CLIENT_CONNECTED)
            return;
        conmon_client_disconnect(client);
        cancel_all();
        conmon_client_request_id_t id = nullptr;
        conmon_ipc_message_t req;
        if (conmon_client_connect(client, nullptr, &id) != KVO_SUCCESS || !server.drain(&req, 50))
            return;
        if (answer) {
            tarvo_version_t v{};
            conmon_instance_id_t self{};
            self.process_id = 1;
            conmon_networks_t nets{};
            conmon_ipc_message_t r;
            if (conmon_ipc_write_connect_response(&r, &req, 0x11, &v, 0, "board", "example.local", &self,
                                                  &nets) == KVO_SUCCESS)
                server.send(r.data, conmon_ipc_message_get_size(&r));
            conmon_client_process(client);
        }
        register_handlers();
        server.drain(nullptr, 0);
    }

    void cancel_all()
    {
        for (conmon_client_request_id_t &id : ids) {
            conmon_client_request_cancel(client, id);
            id = nullptr;
        }
    }

    // One more request open for a response to answer.
    void open_request(unsigned kind)
    {
        if (conmon_client_requests_pending(client) >= conmon_client_request_limit(client) - 1)
            cancel_all();
        conmon_client_request_id_t *id = &ids[next_id];
        conmon_client_request_cancel(client, *id);
        *id = nullptr;
        next_id = (next_id + 1) % ids.size();
        static const char *const kDevices[] = {"dev-a", "dev-b"};
        switch (kind) {
        case 0:
            conmon_client_send_noop(client, on_done, id);
            break;
        case 1:
        case 2:
            conmon_client_subscribe(client, on_done, id, CONMON_CHANNEL_TYPE_STATUS, kDevices[kind - 1]);
            break;
        case 3:
            conmon_client_unsubscribe(client, on_done, id, CONMON_CHANNEL_TYPE_STATUS, kDevices[0]);
            break;
        case 4:
            conmon_client_set_tarvo_device_name(client, on_done, id, "board-2");
            break;
        case 5:
            conmon_client_set_remote_control_allowed(client, on_done, id, 1);
            break;
        case 6:
            conmon_client_register_monitoring_messages(client, on_done, id, CONMON_CHANNEL_TYPE_STATUS,
                                                       CONMON_CHANNEL_DIRECTION_RX, on_monitoring);
            break;
        default:
            conmon_client_subscribe_global(client, on_done, id, CONMON_CHANNEL_TYPE_BROADCAST);
            break;
        }
        server.drain(nullptr, 0);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness h;
    static DeliveryCheck delivery("conmon_client_datagrams");
    if (size < 4)
        return 0;
    const uint8_t mode = data[0], selector = data[1];
    const uint16_t version = kVersions[data[2] % 8];
    const uint16_t status = static_cast<uint16_t>((data[3] & 0x0F) | ((data[3] & 0x80) ? 0xF000 : 0));
    h.session((data[3] & 0x10) != 0, (mode & 1) != 0);
    if (mode & 0x80)
        h.cancel_all();
    h.open_request((mode >> 3) & 7);

    conmon_ipc_message_t m;
    size_t len = 0;
    const unsigned kind = (mode >> 1) & 3;
    if (kind == 0) {
        len = std::min(size - 1, sizeof m.data);
        std::memcpy(m.data, data + 1, len);
    } else {
        const size_t body = std::min(size - 4, sizeof m.data - CONMON_IPC_HEAD_SIZE);
        len = CONMON_IPC_HEAD_SIZE + body;
        uint16_t seqnum = selector, opcode = 0, status_and_flags = status;
        if (kind == 1) {
            opcode = kEvents[selector % 8];
            status_and_flags = CONMON_IPC_SC_EVENT;
        } else if (kind == 2) {
            const Open o = selector == 0 ? h.server.connect_request : h.server.newest(selector - 1u);
            seqnum = o.seqnum;
            opcode = (mode & 0x40) ? static_cast<uint16_t>(o.opcode ^ 1) : o.opcode;
        } else if (body >= 4) {
            // The body's first four bytes are the head's sequence number and opcode.
            std::memcpy(&seqnum, data + 4, 2);
            std::memcpy(&opcode, data + 6, 2);
        }
        conmon_ipc_write_head(&m, version, seqnum, opcode, status_and_flags);
        const uint16_t size_field = static_cast<uint16_t>(len);
        std::memcpy(m.data + 2, &size_field, 2);
        std::memcpy(m.data + CONMON_IPC_HEAD_SIZE, data + 4, body);
    }
    // The client reads one datagram a turn: more turns take the input when an earlier one was
    // left waiting.
    delivery.deliver(
        m.data, len, [&] { h.server.send(m.data, len); },
        [&] {
            for (int turn = 0; turn < 4; ++turn) {
                conmon_client_process(h.client);
                const int s = conmon_client_get_socket(h.client);
                if (s < 0 || !fuzz_support::wait_for(s, POLLIN, 0))
                    break;
            }
        });
    h.server.drain(nullptr, 0);
    return 0;
}
