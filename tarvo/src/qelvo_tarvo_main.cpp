// tarvod's start-up and main loop: the conf file and the board services, the library instance and
// its clients, the timer set, the command server and the poller, then one select step after
// another until browsing cannot be started.
#include "qelvo_tarvo_main.h"

#include <arpa/inet.h>
#include <malloc.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kvo_interface.h"
#include "kvo_log_limiter.h"
#include "kvo_utime_math.h"
#include "log4cpp_wrap.h"
#include "qelvo_tarvo_api.h"
#include "qelvo_tarvo_browse.h"
#include "qelvo_tarvo_conmon.h"
#include "qelvo_tarvo_error.h"
#include "qelvo_tarvo_reactions.h"
#include "qelvo_tarvo_routing.h"
#include "zapi_utils.h"

namespace {

// Exit statuses. Three failures (no library instance, no domain manager, no browsing) end with 1
// rather than 0, so that a supervisor can tell them from a clean stop.
constexpr int kExitFailure = 1;
constexpr int kExitNoConnectTimer = -1;

constexpr kvo_utime_t kNoTimeoutWait = {5, 0};

// glibc gives each thread that allocates while the others hold theirs an arena of its own (up to
// eight per core), and each arena keeps what was freed in it. The daemon's threads (connections,
// the poller, the DNS-SD library's own) mostly run one at a time under the network lock: two
// arenas serve them all.
constexpr int kMallocArenas = 2;
// Set, the thresholds stay: glibc raises them by itself after a large block is freed, and large
// replies would then stay in the heap.
constexpr int kMallocThreshold = 128 * 1024;
// When the memory was last given back (monotonic milliseconds). Main thread.
int64_t g_last_trim_ms = 0;

// The board's two service programs, restarted through the shell at every start.
constexpr const char *kServiceCommands[] = {
    "killall -9 mdnsd\n",
    "killall -9 cmhostd\n",
    "/mnt/common/mdnsd &\n",
    "/mnt/common/cmhostd -ms -w &\n",
};

void route_shared_log(int priority, const char *text)
{
    QELVO_LOG(priority, "%s", text);
}

bool is_adhoc(const tarvo_domain_uuid_t &uuid)
{
    for (uint8_t b : uuid.data) {
        if (b != 0xFF) {
            return false;
        }
    }
    return true;
}

// The door through which other threads wake the main loop's wait.
kvo_inbox_t *g_wake = nullptr;

// Everything start-up made, in the order it is deleted, each only when it exists.
void delete_all(app_global_t &app)
{
    if (g_wake != nullptr) {
        qelvo_tarvo_net_set_inbox(nullptr);
        kvo_inbox_delete(g_wake);
        g_wake = nullptr;
    }
    if (app.browse != nullptr) {
        zb_browse_delete(app.browse);
        app.browse = nullptr;
    }
    if (app.timers != nullptr) {
        qelvo_tarvo_zapi_simple_timer_delete(app.timers);
        app.timers = nullptr;
    }
    if (app.routing != nullptr) {
        zr_devices_delete(app.routing);
        app.routing = nullptr;
    }
    if (app.conmon != nullptr) {
        conmon_client_delete(app.conmon);
        app.conmon = nullptr;
    }
    if (app.zapi != nullptr) {
        zapi_delete(app.zapi);
        app.zapi = nullptr;
    }
}

void report_domain(app_global_t &app)
{
    std::printf("Current domain configuration:\n");
    zapi_utils_print_domain_handler_info(app.handler);
    tarvo_domain_handler_set_context(app.handler, &app);
    tarvo_domain_handler_set_event_fn(app.handler, zr_test_event_handle_zdh_changes);
    const tarvo_domain_info_t current = tarvo_domain_handler_get_current_domain(app.handler);
    if (app.zdm_config.domain[0] != '\0' && std::strcmp(app.zdm_config.domain, current.name) != 0 &&
        is_adhoc(current.uuid)) {
        std::printf("WARNING: Current domain set to ADHOC\n");
        std::printf("WARNING: Unable to open the device as requested domain is not available\n");
    }
}

void fill_browse_config(app_global_t &app)
{
    zb_browse_config_init_defaults(&app.browse_config);
    kvo_interface_identifier_t ids[2] = {};
    std::snprintf(ids[0].name, sizeof ids[0].name, "%s", "eth1");
    std::snprintf(ids[1].name, sizeof ids[1].name, "%s", "eth0");
    ids[0].flags = KVO_INTERFACE_IDENTIFIER_FLAG_NAME;
    ids[1].flags = KVO_INTERFACE_IDENTIFIER_FLAG_NAME;
    // A name that does not exist leaves index 0 (any interface).
    (void)kvo_interface_get_identifiers(nullptr, ids, 2);
    app.browse_config.interface_indexes[0] = ids[0].index;
    app.browse_config.interface_indexes[1] = ids[1].index;
    app.browse_config.num_interface_indexes = 2;
    app.types = QELVO_TARVO_BROWSE_TYPES;
    app.print_node_changes = 1;
}

} // namespace

int net_get_host_mac_val(const char *ifname, uint8_t mac[6])
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("create socket falise...mac\n");
        return -1;
    }
    ifreq req{};
    std::snprintf(req.ifr_name, sizeof req.ifr_name, "%.15s", ifname);
    const int rc = ioctl(fd, SIOCGIFHWADDR, &req);
    close(fd);
    if (rc < 0) {
        std::printf("mac ioctl error\n");
        return -1;
    }
    std::memcpy(mac, req.ifr_hwaddr.sa_data, 6);
    return 0;
}

int qelvo_tarvo_start_server(void)
{
    (void)qelvo_tarvo_create_conf();
    for (const char *cmd : kServiceCommands) {
        // Fixed texts: nothing from outside reaches the shell.
        (void)std::system(cmd);
    }
    return 0;
}

void qelvo_tarvo_memory_init(void)
{
    (void)mallopt(M_ARENA_MAX, kMallocArenas);
    (void)mallopt(M_MMAP_THRESHOLD, kMallocThreshold);
    (void)mallopt(M_TRIM_THRESHOLD, kMallocThreshold);
    g_last_trim_ms = qelvo_get_time_ms();
}

bool qelvo_tarvo_memory_release(int64_t now_ms)
{
    if (now_ms - g_last_trim_ms < QELVO_TARVO_TRIM_INTERVAL_MS) {
        return false;
    }
    g_last_trim_ms = now_ms;
    // The start-up (browsing, resolving, opening every device) and a burst of clients leave free
    // memory between blocks still in use, which only a trim gives back.
    (void)malloc_trim(0);
    return true;
}

void tarvo_sockets_copy(tarvo_sockets_t *dst, const tarvo_sockets_t *src)
{
    *dst = *src;
}

void qelvo_tarvo_set_next_action(qelvo_tarvo_next_action_t *base, const kvo_utime_t *candidate)
{
    if (!base->set || kvo_utime_compare(base->at, *candidate) > 0) {
        base->at = *candidate;
        base->set = true;
    }
}

void qelvo_tarvo_select_timeout_until(const qelvo_tarvo_next_action_t *next, const kvo_utime_t *now,
                                      kvo_utime_t *timeout)
{
    if (!next->set) {
        *timeout = kNoTimeoutWait;
    } else if (kvo_utime_compare(next->at, *now) > 0) {
        *timeout = kvo_utime_sub(next->at, *now);
    } else {
        *timeout = kvo_utime_t{};
    }
}

void qelvo_tarvo_calculate_select_timeout(app_global_t *app, kvo_utime_t *timeout)
{
    kvo_utime_t now{};
    if (kvo_utime_get_for_timing(&now) != KVO_SUCCESS) {
        qelvo_tarvo_log_error(KVO_ERR_SYSTEM, "Failed to get time");
        *timeout = kNoTimeoutWait;
        return;
    }
    qelvo_tarvo_next_action_t next{};
    kvo_utime_t runtime_wait{};
    const kvo_error_t rc = tarvo_runtime_get_sockets_and_timeout(app->runtime, nullptr, &runtime_wait);
    if (qelvo_tarvo_check_for_error(rc, "Failed to get conmon action time") == KVO_SUCCESS) {
        const kvo_utime_t at = kvo_utime_add(now, runtime_wait);
        qelvo_tarvo_set_next_action(&next, &at);
    }
    if (app->timers != nullptr) {
        const kvo_utime_t *firing = qelvo_tarvo_zapi_simple_timer_get_next_firing(app->timers);
        if (firing != nullptr) {
            qelvo_tarvo_set_next_action(&next, firing);
        }
    }
    qelvo_tarvo_select_timeout_until(&next, &now, timeout);
}

kvo_error_t qelvo_tarvo_reload_sockets(app_global_t *app)
{
    app->sockets_changed = 0;
    tarvo_sockets_clear(&app->sockets);
    const kvo_error_t rc = tarvo_runtime_get_sockets_and_timeout(app->runtime, &app->sockets, nullptr);
    // A set that lacks descriptors above the select limit is still complete otherwise and is
    // exported again on each change: one line a minute, not one per export.
    static kvo_log_limiter_t truncated_lines = KVO_LOG_LIMITER_INIT(60 * 1000);
    if (rc == KVO_ERR_TRUNCATED && !kvo_log_limiter_allow(&truncated_lines, nullptr, nullptr)) {
        return rc;
    }
    return qelvo_tarvo_check_for_error(rc, "Failed to get Tarvo sockets");
}

int qelvo_tarvo_process(app_global_t *app)
{
    if (app->sockets_changed != 0 || tarvo_runtime_sockets_have_changed(app->runtime)) {
        qelvo_tarvo_reload_sockets(app);
    }
    tarvo_sockets_t work;
    tarvo_sockets_copy(&work, &app->sockets);
    kvo_utime_t timeout{};
    qelvo_tarvo_calculate_select_timeout(app, &timeout);

    qelvo_tarvo_net_unlock();
    (void)qelvo_tarvo_memory_release(qelvo_get_time_ms());
    const int n = select(work.n, &work.read_fds, &work.write_fds, &work.except_fds, &timeout);
    const int err = errno;
    qelvo_tarvo_net_lock();

    if (n < 0 && err != EINTR) {
        std::printf("Select failed: %s\n", std::strerror(err));
        std::exit(kExitFailure);
    }
    qelvo_tarvo_check_for_error(tarvo_runtime_process_with_sockets(app->runtime, n > 0 ? &work : nullptr),
                                "Tarvo sockets failed");
    if (app->timers != nullptr) {
        qelvo_tarvo_check_for_error(qelvo_tarvo_zapi_simple_timer_process(app->timers, nullptr),
                                    "Process timers failed");
    }
    return 0;
}

void zr_test_event_handle_zdh_changes(const zdh_changes_t *changes)
{
    std::printf("%s\n", __func__);
    zapi_utils_print_domain_changes(changes);
    if ((zdh_changes_get_change_flags(changes) & ZDH_CHANGE_FLAG_AVAILABLE_DOMAINS) == 0 ||
        test.zdm_config.domain[0] == '\0') {
        return;
    }
    tarvo_domain_handler_t *handler = zdh_changes_get_domain_handler(changes);
    const tarvo_domain_info_t current = tarvo_domain_handler_get_current_domain(handler);
    if (std::strcmp(current.name, test.zdm_config.domain) != 0 &&
        zapi_utils_update_zdh_current_domain(handler, test.zdm_config.domain) == KVO_SUCCESS) {
        (void)tarvo_domain_handler_get_current_domain(handler);
    }
}

int qelvo_tarvo_main(void)
{
    // A client that hangs up before its reply must not kill the daemon.
    std::signal(SIGPIPE, SIG_IGN);
    // Diagnostics go to standard output line by line, also when it is a file or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qelvo_tarvo_memory_init();

    if (_log4cpp_init(QELVO_TARVO_LOG_CONFIG) != 0) {
        return kExitFailure;
    }
    zapi_utils_set_log(route_shared_log);
    qelvo_tarvo_start_server();

    app_global_t &app = test;
    app = app_global_t{};
    qelvo_tarvo_reactions_init();
    app.running = 1;
    fill_browse_config(app);

    qelvo_tarvo_net_lock();
    const kvo_error_t created = zapi_new(&app.zapi);
    if (created != KVO_SUCCESS) {
        std::printf("Error initialising environment: %s\n", kvo_error_message(created, app.errbuf));
        return kExitFailure;
    }
    app.env = zapi_get_env(app.zapi);
    app.handler = zapi_get_domain_handler(app.zapi);
    app.runtime = zapi_get_runtime(app.zapi);
    if (app.env == nullptr || app.handler == nullptr || app.runtime == nullptr) {
        std::fprintf(stderr, "library instance without environment, runtime or domain handler\n");
        std::abort();
    }
    if (kvo_inbox_new(tarvo_runtime_get_events(app.runtime), &g_wake) != KVO_SUCCESS) {
        std::printf("Failed to create the main loop's wake-up\n");
        delete_all(app);
        return kExitFailure;
    }
    qelvo_tarvo_net_set_inbox(g_wake);
    zapi_utils_print_zapi_version();

    kvo_error_t rc = qelvo_tarvo_check_for_error(qelvo_tarvo_conmon_init(&app), "Conmon not initialised");
    if (rc == KVO_SUCCESS) {
        rc = qelvo_tarvo_check_for_error(qelvo_tarvo_routing_init(&app), "Routing not initialised");
    }
    if (rc != KVO_SUCCESS) {
        delete_all(app);
        return kExitFailure;
    }

    rc = zapi_utils_zdm_connect_blocking(&app.zdm_config, app.handler, app.runtime, nullptr);
    if (rc != KVO_SUCCESS) {
        std::printf("Error connecting to ZDM: %s\n", zr_error_message(rc, app.errbuf));
        delete_all(app);
        return kExitFailure;
    }
    report_domain(app);

    app.timers = qelvo_tarvo_zapi_simple_timer_new(QELVO_TARVO_NUM_TIMERS);
    if (app.timers == nullptr) {
        std::printf("Failed to init timers\n");
        delete_all(app);
        return kExitFailure;
    }
    app.timer.connect_timer = qelvo_tarvo_zapi_simple_timer_event_alloc(app.timers);
    if (app.timer.connect_timer == nullptr) {
        return kExitNoConnectTimer;
    }
    app.timer.connect_timer_op = CONNECT_TIMER_NONE;
    app.timer.context = &app;
    qelvo_tarvo_zapi_simple_timer_event_set_callback(app.timer.connect_timer, qelvo_tarvo_connect_timer_fired,
                                                     &app.timer);

    Tcpserver_init();
    Tcpserver_registerCallback(Main_FUNC_TcpserverProc);
    Tcpserver_registerReplySize(Main_FUNC_TcpserverReplySize);
    (void)Tcpserver_start(QELVO_TARVO_PORT);
    (void)qelvo_tarvo_pthread_get_params(&app);

    app.sockets_changed = 1;
    int status = 0;
    while (app.running != 0) {
        qelvo_tarvo_process(&app);
        app.network_changed = 0;
        if (app.requests.register_cm_status.ok && app.browse == nullptr &&
            qelvo_tarvo_browse_init(&app) != KVO_SUCCESS) {
            std::printf("qelvo_tarvo_browse_init err\n");
            status = kExitFailure;
            break;
        }
    }
    delete_all(app);
    qelvo_tarvo_net_unlock();
    return status;
}
