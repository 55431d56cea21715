// The ad-hoc browser's records, shared by its sources (browsing, per-type handlers,
// rediscovery).
#ifndef ZB_ADHOC_BROWSE_INTERNAL_H
#define ZB_ADHOC_BROWSE_INTERNAL_H

#include <dns_sd.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kvo_deadline.h"
#include "kvo_interface.h"
#include "kvo_list.h"
#include "kvo_log.h"
#include "kvo_utime_math.h"
#include "zb_adhoc_browse.h"
#include "zb_adhoc_browse_openers.h"

struct zb_adhoc_browse;
struct zb_resolve;

// Row of the service-type table: row i is browse-type bit 1 << i. The resolved handler takes what
// an advert's resolve found: host, port and TXT record.
struct zb_index_info_t {
    const char *name;
    bool is_tcp;
    const char *service_base;
    const char *service_name;
    void (*resolved)(zb_adhoc_browse *b, uint32_t network, const char *instance, const char *host,
                     uint16_t port, uint16_t txt_len, const unsigned char *txt);
    void (*lost)(zb_adhoc_browse *b, uint32_t network, const char *name);
    uint32_t max_name_length;
};

extern const zb_index_info_t ZB_INDEX_INFOS[ZB_ADHOC_BROWSE_NUM_TYPES];

constexpr uint32_t kIdleRow = ZB_ADHOC_BROWSE_NUM_TYPES;
constexpr uint32_t BROWSE_SOCKET_SENTINEL = 0xFEEDCAFEu;

struct zb_adhoc_browse_socket_t {
    zb_adhoc_browse *browse = nullptr;
    kvo_socket_t socket = KVO_SOCKET_INVALID;
    uint32_t sentinel = 0;
    bool ready = false;
};

struct zb_resolve {
    zb_adhoc_browse *browse = nullptr;
    bool resolving = false;
    uint32_t network = 0;
    uint32_t type = kIdleRow;
    char name[64]{};
    DNSServiceRef sdref = nullptr;
    zb_adhoc::OpenJob *job = nullptr; // while a worker opens the reference
    zb_adhoc_browse_socket_t socket;
    kvo_list_node_t list{};
    kvo_utime_t timeout_time{};
    uint32_t attempt = 0; // earlier tries that failed
    std::string key;      // in the browser's index while waiting or running, else empty
};

struct zb_adhoc_browse {
    kvo_env_t *env = nullptr;
    kvo_event_loop_t *events = nullptr;
    kvo_interface_t localhost{};
    bool have_localhost = false;
    zb_browse_config_t config{};
    zb_adhoc_browse_state_t state = ZB_ADHOC_BROWSE_STATE_READY;
    zb_browse_types_t types = 0;
    zb_browse_network_t *tree = nullptr;
    struct {
        char subtype[ZB_ADHOC_BROWSE_SUBTYPE_LENGTH + 1];
    } filter{};
    struct {
        zb_browse_dnssd_connection_mode_t mode = ZB_BROWSE_DNSSD_CONNECTION_MODE__SHARED;
        DNSServiceRef shared_ref = nullptr;
        DNSServiceFlags flags = 0;
        zb_adhoc_browse_socket_t socket;
    } dnssd;
    DNSServiceRef service_refs[ZB_ADHOC_BROWSE_NUM_TYPES]{};
    zb_adhoc_browse_socket_t sockets[ZB_ADHOC_BROWSE_NUM_TYPES];
    struct {
        kvo_deadline_t deadline{}; // the earliest resolve time-out
        kvo_postproc_event_id_t postproc_id = 0;
    } process;
    struct {
        kvo_timer_event_t *timer = nullptr;
    } startup;
    // Restart after the DNS-SD daemon was lost.
    struct {
        bool lost = false;       // seen during the current pass
        bool restarting = false; // the next start is a restart: failures retry
        uint32_t delay_s = 1;    // the next back-off
    } restart;
    uint32_t num_browses = 0;
    uint32_t max_resolves = ZB_ADHOC_BROWSE_DEFAULT_MAX_RESOLVES;
    kvo_list_t active_resolves{};
    kvo_list_t pending_resolves{};
    kvo_list_t completed_resolves{};
    // Running and waiting resolves by network, row and folded instance name.
    std::unordered_map<std::string, zb_resolve *> resolve_index;
    // Adverts the browses report present, by the same key: a failed resolve of one is tried again.
    std::unordered_set<std::string> adverts;
    // Resolves to try again, by due time (monotonic microseconds), with their attempt so far.
    struct retry_t {
        uint32_t network;
        uint32_t row;
        uint32_t attempt;
        char name[64];
    };
    std::multimap<int64_t, retry_t> retries;
    // References given up while the library dispatches a reply; deallocated after it.
    unsigned dispatching = 0;
    std::vector<std::pair<DNSServiceRef, bool>> deferred_dealloc; // with: closed by a worker
    // Workers for references with their own daemon connection, made at the first such resolve.
    std::unique_ptr<zb_adhoc::Openers> openers;
    bool openers_failed = false; // could not be made: such resolves are opened on the loop
    bool discover_port_zero = false;
    void *context = nullptr;
    zb_adhoc_browse_sockets_changed_fn *sockets_changed = nullptr;
    struct {
        kvo_utime_t now;
        kvo_error_t last_result;
        bool sockets_changed;
        bool network_changed;
    } async_info{};
};

namespace zb_adhoc {

inline kvo_log_t *log_of(const zb_adhoc_browse *b)
{
    return b->env ? b->env->log : nullptr;
}

// Records the first failure of a pass.
inline void note_result(zb_adhoc_browse *b, kvo_error_t rc)
{
    if (rc != KVO_SUCCESS)
        b->async_info.last_result = rc;
}

// The operating-system interface index of a network (the loopback's for the local host).
uint32_t interface_index_of_network(const zb_adhoc_browse *b, uint32_t network);

// Reconfirms the PTR record that names instance (of table row) on interface intf.
kvo_error_t reconfirm_instance(zb_adhoc_browse *b, uint32_t intf, uint32_t row, const char *instance);

// Hooks the tree's reconfirm, re-resolve and in-progress queries up to the browser (or off).
void wire_tree(zb_adhoc_browse *b, bool on);

} // namespace zb_adhoc

#endif
