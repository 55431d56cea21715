// The event-loop stand-in of the TLS client tests: select, process, record the callbacks.
#include "client_harness.h"

#include <sys/select.h>

#include <stdexcept>

namespace {

// Drives a client by hand and keeps what it reports. pass() collects the client's sockets, waits
// in select and then calls process, while the two callbacks append to the ClientEvents behind the
// user pointer. inPass is set just around process, so a record made there carries the pass number.
// The constructor gives the client the address of events, so the object must stay where it is
// while the client lives.
void onState(tls_tcp_client_t *, tls_tcp_client_state_t state, void *user)
{
    auto *e = static_cast<ClientEvents *>(user);
    e->states.push_back({state, e->inPass ? e->pass : 0});
}

void onMessage(tls_tcp_client_t *, uint32_t type, const char *payload, uint32_t len, void *user)
{
    auto *e = static_cast<ClientEvents *>(user);
    // A null payload and an empty one both store an empty string; the flag keeps them apart.
    e->messages.push_back({type, payload ? std::string(payload, len) : std::string(), payload == nullptr});
}

} // namespace

int ClientEvents::count(tls_tcp_client_state_t s) const
{
    int n = 0;
    for (const auto &x : states)
        n += x.state == s;
    return n;
}

HarnessClient::HarnessClient(uint32_t serverSync, uint32_t clientSync)
{
    if (tls_tcp_client_new(nullptr, serverSync, clientSync, &mClient) != KVO_SUCCESS)
        throw std::runtime_error("tls_tcp_client_new failed");
    tls_tcp_client_set_user(mClient, &events);
    tls_tcp_client_register_on_state_changed_cb(mClient, onState);
    tls_tcp_client_register_on_message_cb(mClient, onMessage);
}

HarnessClient::~HarnessClient()
{
    release();
}

void HarnessClient::release()
{
    tls_tcp_client_delete(&mClient);
}

void HarnessClient::pass(std::chrono::milliseconds wait)
{
    tarvo_sockets_t s{};
    FD_ZERO(&s.read_fds);
    FD_ZERO(&s.write_fds);
    FD_ZERO(&s.except_fds);
    tls_tcp_client_get_sockets(mClient, &s);
    // 1500 ms becomes 1 s and 500000 us.
    timeval tv{static_cast<time_t>(wait.count() / 1000),
               static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
    ::select(s.n, &s.read_fds, nullptr, nullptr, &tv);
    ++events.pass;
    events.inPass = true;
    tls_tcp_client_process(mClient, &s);
    events.inPass = false;
}

bool HarnessClient::pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    // done() is asked again after the loop, so a condition met by the last pass counts.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < end)
        pass();
    return done();
}

void HarnessClient::pumpFor(std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end)
        pass(std::chrono::milliseconds(10));
}
