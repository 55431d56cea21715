// The conmon client on the fixed server paths, inside a private mount namespace beside the
// conmon-server simulator: with no server path present it takes "/var/run/tarvo/conmon.server"
// (never a planted "/tmp/conmon.server" of another user), retries until the server's socket
// appears, and then stays connected with the default keepalive settings. The default path is the
// one chosen when the configuration was filled, whatever appears before the connection.

#include "conmon.h"
#include "conmon_sim_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

const char *kInside = "CONMON_CLIENT_PRIVATE_INSIDE";
const char *kServer = "/var/run/tarvo/conmon.server";
const char *kAway = "/var/run/tarvo/conmon.server.away";
const char *kPlanted = "/tmp/conmon.server";

bool run_until(kvo_env_t *env, const std::function<bool()> &pred, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        kvo_utime_t delay{0, 20000};
        kvo_event_loop_process(env->events, &delay, nullptr);
    }
    return true;
}

// A datagram socket of root's at `path`.
int bind_at(const char *path)
{
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

void scenario()
{
    ASSERT_EQ(rename(kServer, kAway), 0);
    int planted = bind_at(kPlanted);
    ASSERT_GE(planted, 0);
    ASSERT_EQ(chown(kPlanted, 65534, 65534), 0);

    conmon_client_config_t *config = conmon_client_config_new("my_sample_app");
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(kvo_sockaddr_unix_path(&config->server_address), kServer);
    kvo_env_t *env = nullptr;
    ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_ALL, &env), KVO_SUCCESS);
    kvo_log_set_all_thresholds(env->log, KVO_LOGLEVEL_CRITICAL);
    conmon_client_t *client = nullptr;
    ASSERT_EQ(conmon_client_new_config(env, config, &client), KVO_SUCCESS);
    conmon_client_config_delete(config);
    ASSERT_EQ(conmon_client_auto_connect(client), KVO_SUCCESS);
    EXPECT_EQ(conmon_client_state(client), CONMON_CLIENT_RECONNECT_PENDING);

    ASSERT_EQ(rename(kAway, kServer), 0);
    // The next attempt comes 5 s after the failed one; the rest bounds a stall on a loaded machine.
    EXPECT_TRUE(run_until(
        env, [&] { return conmon_client_state(client) == CONMON_CLIENT_CONNECTED; }, 30000));
    // Default keepalives: still connected after more than one keepalive interval.
    run_until(
        env, [] { return false; }, 4000);
    EXPECT_EQ(conmon_client_state(client), CONMON_CLIENT_CONNECTED);
    conmon_client_delete(client);
    kvo_env_delete(env);
    close(planted);
    unlink(kPlanted);
}

void chosen_when_filled()
{
    // Only the second path exists when the configuration is filled.
    ASSERT_EQ(rename(kServer, kAway), 0);
    int second = bind_at(kPlanted);
    ASSERT_GE(second, 0);
    conmon_client_config_t *config = conmon_client_config_new("my_sample_app");
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(kvo_sockaddr_unix_path(&config->server_address), kPlanted);
    ASSERT_EQ(rename(kAway, kServer), 0);

    // The server at the first path appeared since: the connection still goes to the second.
    kvo_env_t *env = nullptr;
    ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_ALL, &env), KVO_SUCCESS);
    kvo_log_set_all_thresholds(env->log, KVO_LOGLEVEL_CRITICAL);
    conmon_client_t *client = nullptr;
    ASSERT_EQ(conmon_client_new_config(env, config, &client), KVO_SUCCESS);
    ASSERT_EQ(conmon_client_auto_connect(client), KVO_SUCCESS);
    pollfd p{second, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 3000), 1) << "the Connect request reaches the chosen path";
    run_until(
        env, [] { return false; }, 500);
    EXPECT_EQ(conmon_client_state(client), CONMON_CLIENT_CONNECTING);
    conmon_client_delete(client);
    kvo_env_delete(env);

    // A null address chooses again, now the first path.
    ASSERT_EQ(conmon_client_config_set_server_address(config, nullptr), KVO_SUCCESS);
    EXPECT_STREQ(kvo_sockaddr_unix_path(&config->server_address), kServer);
    conmon_client_config_delete(config);
    close(second);
    unlink(kPlanted);
}

// Runs the named test of this file again inside the simulator's private mount namespace.
void run_inside(const char *test)
{
    if (geteuid() != 0) {
        if (getenv("CI") != nullptr && std::string(getenv("CI")) == "true")
            FAIL() << "needs root for a private mount namespace";
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    std::string self(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    ASSERT_GT(n, 0);
    self.resize(static_cast<size_t>(n));
    std::string cmd = std::string(kInside) + "=1 '" + conmon_sim::source_dir() + "/run-private' -- '" + self +
                      "' --gtest_filter=ConmonClientPrivate." + test;
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ConmonClientPrivate, DefaultPathReconnectAndDefaults)
{
    if (getenv(kInside) != nullptr)
        scenario();
    else
        run_inside("DefaultPathReconnectAndDefaults");
}

TEST(ConmonClientPrivate, DefaultPathIsChosenWhenTheConfigurationIsFilled)
{
    if (getenv(kInside) != nullptr)
        chosen_when_filled();
    else
        run_inside("DefaultPathIsChosenWhenTheConfigurationIsFilled");
}

} // namespace
