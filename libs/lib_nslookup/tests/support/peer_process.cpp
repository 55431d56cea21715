// Outside peers of the lab tests: child processes with readable output, and dnsmasq on loopback.
#include "peer_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "kvo_socket.h"

namespace dnstest {

// Tells tests whether an outside program can be used and runs dnsmasq for them. A start makes a
// private directory, writes the configuration into it, launches the child and waits until its UDP
// port is occupied. The object keeps the port, the directory and the child together, so queries
// can be counted from the log while it lives.
bool in_ci()
{
    const char *ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

namespace {

// A port free for UDP and TCP on 127.0.0.1 just now.
uint16_t free_port()
{
    kvo_sockaddr_t sa;
    kvo_sockaddr_init_loopback(&sa, KVO_AF_INET, 0);
    kvo_socket_t s = KVO_SOCKET_INVALID;
    // Port 0 lets the system choose. The socket is closed before the number is used, so another
    // process can take the port in between; start() retries for that reason.
    if (kvo_socket_bind_datagram(&s, &sa) != KVO_SUCCESS)
        return 0;
    kvo_sockaddr_t bound;
    kvo_socket_get_name(s, &bound);
    kvo_socket_close(&s);
    return kvo_sockaddr_port(&bound);
}

bool udp_port_taken(uint16_t port)
{
    kvo_sockaddr_t sa;
    kvo_sockaddr_init_loopback(&sa, KVO_AF_INET, port);
    kvo_socket_t s = KVO_SOCKET_INVALID;
    const kvo_error_t err = kvo_socket_bind_datagram(&s, &sa);
    kvo_socket_close(&s);
    // A bind that fails for another reason counts as not taken, so start() keeps waiting.
    return err == KVO_ERR_ADDRINUSE;
}

const char kDnsmasq[] = "/usr/sbin/dnsmasq";

} // namespace

std::string Dnsmasq::missing()
{
    if (access(kDnsmasq, X_OK) != 0)
        return "dnsmasq (package dnsmasq) is not installed";
    return {};
}

bool Dnsmasq::start(const std::vector<std::string> &config)
{
    char tmpl[] = "/tmp/nslookup-dnsmasq-XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    dir_ = tmpl;
    // mkdtemp creates the directory with mode 0700; this lets other accounts enter and list it.
    chmod(dir_.c_str(), 0755);
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_port();
        std::ofstream conf(dir_ + "/dnsmasq.conf");
        conf << "port=" << port_ << "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\n"
             << "no-poll\npid-file=\nuser=root\nlog-queries\nlog-facility=" << dir_ << "/log\n";
        for (const auto &line : config)
            conf << line << "\n";
        conf.close();
        proc_.start({kDnsmasq, "--keep-in-foreground", "--conf-file=" + dir_ + "/dnsmasq.conf"});
        // Up to 100 polls of 20 ms give one attempt about two seconds.
        for (int i = 0; i < 100; ++i) {
            if (udp_port_taken(port_))
                return true;
            if (proc_.exited())
                break; // the port was taken meanwhile
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        proc_.stop();
    }
    return false;
}

Dnsmasq::~Dnsmasq()
{
    // The child is stopped first because its log file lies in the directory removed next.
    proc_.stop();
    if (!dir_.empty())
        std::system(("rm -rf '" + dir_ + "'").c_str());
}

int Dnsmasq::count_log(const std::string &text) const
{
    std::ifstream log(dir_ + "/log");
    std::string line;
    int n = 0;
    while (std::getline(log, line))
        n += line.find(text) != std::string::npos;
    return n;
}

std::string dnspython_missing()
{
    if (std::system("/usr/bin/python3 -c 'import dns.message' >/dev/null 2>&1") != 0)
        return "python3 with dnspython (package python3-dnspython) is not available";
    return {};
}

} // namespace dnstest
