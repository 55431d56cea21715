// The conmon-server simulator helper: start, golden connect exchange, log.
#include "conmon_sim_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Plays one connect exchange against the simulator: a datagram from the golden file goes out, the
// reply is measured, and the control socket and the log must both show the exchange. TempDir holds
// the sockets, script and log, and is declared before the Process so that it is removed after the
// simulator has stopped. bind_client makes the client socket.
struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp fills in the X characters in place, so this has to be a writable array.
        char tmpl[] = "/tmp/conmon sim helper XXXXXX";
        path = mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    ~TempDir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
};

int bind_client(const std::string &path, const std::string &server)
{
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    sockaddr_un b{};
    b.sun_family = AF_UNIX;
    std::memcpy(b.sun_path, server.c_str(), server.size() + 1);
    // A UNIX datagram socket needs a bound path of its own, or the server would have no address to
    // reply to.
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        connect(s, reinterpret_cast<sockaddr *>(&b), sizeof b) != 0) {
        close(s);
        return -1;
    }
    // After three seconds without a reply recv fails, so the test cannot hang.
    timeval tv{3, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

} // namespace

TEST(ConmonSimProcess, AnswersTheGoldenConnectAndLogsIt)
{
    if (getenv("TARVO_EMULATED") != nullptr) {
        GTEST_SKIP() << "an emulated process cannot start the host's python3";
    }
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    conmon_sim::Process sim(dir.path, R"({"server": {"device_name": "board"}})", dir.path + "/server");
    ASSERT_TRUE(sim.ok());
    auto golden = conmon_sim::read_golden();
    ASSERT_FALSE(golden.empty());
    std::vector<unsigned char> connect;
    for (auto &g : golden) {
        if (g.first == "ipc_connect_req_1503") {
            connect = g.second;
        }
    }
    // This also catches a missing golden entry, which would leave the vector empty.
    ASSERT_EQ(connect.size(), 44u);
    int s = bind_client(dir.path + "/client", sim.server_path());
    ASSERT_GE(s, 0);
    ASSERT_EQ(send(s, connect.data(), connect.size(), 0), 44);
    unsigned char reply[6940];
    ssize_t n = recv(s, reply, sizeof reply, 0);
    close(s);
    ASSERT_EQ(n, 324);
    EXPECT_NE(sim.command(R"({"cmd": "clients"})").find("my_sample_app"), std::string::npos);
    auto log = sim.log_lines();
    ASSERT_GE(log.size(), 2u);
    // The request must be logged before its reply.
    EXPECT_NE(log[0].find("\"dir\": \"in\""), std::string::npos);
    EXPECT_NE(log[1].find("\"dir\": \"out\""), std::string::npos);
}
