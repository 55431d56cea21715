// Datagrams of the local conmon server as the client receives them: over a real UNIX datagram
// socket to a client that is connected (its connect answered properly) or still connecting, so that
// responses, events and broken heads all meet the client's dispatch.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conmon.h"
#include "conmon_ipc.h"

namespace {

struct Server {
    int fd = -1;
    sockaddr_un peer{};
    socklen_t peer_len = 0;
    std::string dir, path;

    Server()
    {
        char tmpl[] = "/tmp/fuzz-conmon-XXXXXX";
        const char *dir = mkdtemp(tmpl);
        if (!dir)
            std::abort();
        this->dir = dir;
        path = this->dir + "/server";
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
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    // The client's next request, if one comes.
    bool recv(conmon_ipc_message_t &m)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1)
            return false;
        peer_len = sizeof peer;
        const ssize_t n =
            recvfrom(fd, m.data, sizeof m.data, 0, reinterpret_cast<sockaddr *>(&peer), &peer_len);
        return n >= static_cast<ssize_t>(CONMON_IPC_HEAD_SIZE);
    }
    void send(const void *data, size_t len)
    {
        if (peer_len)
            (void)sendto(fd, data, len, 0, reinterpret_cast<const sockaddr *>(&peer), peer_len);
    }
};

struct Harness {
    Server server;
    kvo_env_t *env = nullptr;
    conmon_client_t *client = nullptr;

    Harness()
    {
        conmon_client_config_t config;
        conmon_client_config_init_defaults(&config, "fuzz");
        conmon_client_config_set_server_unix_path(&config, server.path.c_str());
        if (kvo_env_new(KVO_ENV_ADOPT_LOG, &env) != KVO_SUCCESS ||
            conmon_client_new_config(env, &config, &client) != KVO_SUCCESS)
            std::abort();
    }
    // The client's own socket lies beside the server's: it goes first, then the directory.
    ~Harness()
    {
        conmon_client_delete(client);
        kvo_env_delete(env);
    }

    // Connects (again) when the last input left the client without its session; with answer
    // false the connect request stays open, so the input meets a connecting client.
    void session(bool answer)
    {
        if (conmon_client_state(client) == CONMON_CLIENT_CONNECTED)
            return;
        conmon_client_disconnect(client);
        conmon_client_request_id_t id = nullptr;
        if (conmon_client_connect(client, nullptr, &id) != KVO_SUCCESS)
            return;
        conmon_ipc_message_t req;
        if (!server.recv(req) || !answer)
            return;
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
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness h;
    if (size < 1)
        return 0;
    h.session((data[0] & 1) != 0);
    h.server.send(data + 1, size - 1);
    conmon_client_process(h.client);
    return 0;
}
