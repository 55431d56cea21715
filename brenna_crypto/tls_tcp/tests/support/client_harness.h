// Drives a tls_tcp_client the way an event loop does: select on its sockets, then process, and
// records every callback with the pass that delivered it.
#ifndef TLS_TCP_CLIENT_HARNESS_H
#define TLS_TCP_CLIENT_HARNESS_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tls_tcp_client.h"

struct ClientEvents {
    struct State {
        tls_tcp_client_state_t state;
        int pass; // 0 for a callback from outside a process pass
    };
    struct Message {
        uint32_t type;
        std::string payload;
        bool nullPayload;
    };
    std::vector<State> states;
    std::vector<Message> messages;
    int pass = 0;
    bool inPass = false;

    int count(tls_tcp_client_state_t s) const;
    tls_tcp_client_state_t last() const
    {
        return states.empty() ? CLIENT_STATE_DISCONNECTED : states.back().state;
    }
};

// Owns a client with both callbacks recorded into events.
class HarnessClient {
public:
    explicit HarnessClient(uint32_t serverSync = BRENNA_CONTROLLER_SYNC_FROM_MANAGER,
                           uint32_t clientSync = BRENNA_CONTROLLER_SYNC_TO_MANAGER);
    ~HarnessClient();
    tls_tcp_client_t *get() const { return mClient; }
    // One select (at most wait) and one process pass.
    void pass(std::chrono::milliseconds wait = std::chrono::milliseconds(50));
    // Passes until done() or the timeout; returns done().
    bool pumpUntil(const std::function<bool()> &done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void pumpFor(std::chrono::milliseconds time);
    void release();

    ClientEvents events;

private:
    tls_tcp_client_t *mClient = nullptr;
};

#endif
