// The fake operation layer: records each call with its arguments and answers the results set.
#include "fake_ops.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

#include <arpa/inet.h>

#include "qelvo_tarvo_conmon.h"
#include "qelvo_tarvo_net_lock.h"
#include "qelvo_tarvo_routing.h"

// Replaces the operations behind the commands: an operation writes its arguments into one text
// line through record and returns the result currently set for its family, routing or control. A
// test fills the device and session lists, sets results if it wants a refusal, runs a command and
// then takes the recorded lines. g_mutex covers the recorded lines, the results and the use
// counter, the two table mutexes cover the find functions' list walks, and g_net covers the lock
// timing. reset puts lists, lines and results back to their start but leaves the lock timing to
// reset_lock_holds.
tarvo_dev_t *g_pTarvoDev;
aes67_dev_t *g_pAes67Dev;
pthread_mutex_t g_MutexDev = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_MutexAes67 = PTHREAD_MUTEX_INITIALIZER;

namespace {

std::mutex g_mutex; // guards everything below
std::vector<std::string> g_calls;
// 0 is the success value that reset restores; routing operations return whatever stands here,
// without looking at their arguments.
int g_routing_result;
kvo_error_t g_control_result = KVO_SUCCESS;
bool g_recording = true;
int g_net_used;
// Not recursive: the thread that holds it must not lock it again, and lock_holds and
// reset_lock_holds lock it too.
pthread_mutex_t g_net = PTHREAD_MUTEX_INITIALIZER;
// Guarded by g_net: when its holder took it, and the holds measured.
std::chrono::steady_clock::time_point g_net_taken;
fake_ops::LockHolds g_holds;
// One flag per thread, written only by the thread that locks or unlocks, so net_held_here can read
// it without a lock.
thread_local bool t_net_held;

// A null pointer becomes a bare NULL, while the text NULL would come out with quotes around it, so
// an expected call can tell the two apart. Quotes inside the text are not escaped.
std::string quoted(const char *s)
{
    if (s == nullptr) {
        return "NULL";
    }
    std::string out(1, '"');
    out.append(s).push_back('"');
    return out;
}

// Records name(args) where each %s argument is written quoted.
void record(const char *name, const char *format, ...) __attribute__((format(printf, 2, 3)));
void record(const char *name, const char *format, ...)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Checked before any formatting, so with recording off a call costs the lock and the quoted
    // arguments its caller built, and the list does not grow.
    if (!g_recording) {
        return;
    }
    char args[1024];
    va_list ap;
    va_start(ap, format);
    // Arguments beyond 1023 characters are cut here, not overrun. Name "ping" with the argument
    // text "dev" in quotes is stored as ping("dev").
    std::vsnprintf(args, sizeof args, format, ap);
    va_end(ap);
    g_calls.push_back(std::string(name) + "(" + args + ")");
}

int routing_result()
{
    // Locked because a test thread may change the results while a server thread runs an operation.
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_routing_result;
}

kvo_error_t control_result()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_control_result;
}

// The temporary string lives until the end of the full expression, so the pointer is good for the
// record call it is written in and must not be stored.
#define Q(s) quoted(s).c_str()

} // namespace

namespace fake_ops {

void reset()
{
    // This mutex does not hold off the find functions, which take the table mutexes, so call reset
    // when no other thread is using the tables. Pointers from add_device and add_session are dead
    // afterwards.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
    g_routing_result = 0;
    g_control_result = KVO_SUCCESS;
    g_recording = true;
    g_net_used = 0;
    // The head moves to the next record before the old one is freed, since next cannot be read
    // after the free. The records come from calloc, which free matches.
    while (tarvo_dev_t *d = g_pTarvoDev) {
        g_pTarvoDev = d->next;
        std::free(d);
    }
    while (aes67_dev_t *a = g_pAes67Dev) {
        g_pAes67Dev = a->next;
        std::free(a);
    }
}

std::vector<std::string> take_calls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> out;
    // Swapping with an empty vector hands over the lines and clears the list in one step under the
    // lock, so no call recorded meanwhile is lost or returned twice.
    out.swap(g_calls);
    return out;
}

void set_results(int routing, kvo_error_t control)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_routing_result = routing;
    g_control_result = control;
}

void set_recording(bool on)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_recording = on;
}

tarvo_dev_t *add_device(const char *name, const char *mac)
{
    // The zero fill leaves unset texts such as defname empty, and qelvo_tarvo_dev_find refuses an
    // empty key, so they cannot match by accident.
    auto *d = static_cast<tarvo_dev_t *>(std::calloc(1, sizeof(tarvo_dev_t)));
    std::snprintf(d->name, sizeof d->name, "%s", name);
    std::snprintf(d->stIntfStatus.stNet[0].azMAC, sizeof d->stIntfStatus.stNet[0].azMAC, "%s", mac);
    // Linked in without g_MutexDev, so add records before other threads walk the table. With two
    // records of one name, a search finds the one added last.
    d->next = g_pTarvoDev;
    g_pTarvoDev = d;
    return d;
}

aes67_dev_t *add_session(const char *name)
{
    auto *a = static_cast<aes67_dev_t *>(std::calloc(1, sizeof(aes67_dev_t)));
    std::snprintf(a->sessionname, sizeof a->sessionname, "%s", name);
    a->next = g_pAes67Dev;
    g_pAes67Dev = a;
    return a;
}

int net_used_count()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_net_used;
}

LockHolds lock_holds()
{
    pthread_mutex_lock(&g_net);
    // Copied under the lock so that count, sum and longest belong to the same set of holds.
    const LockHolds holds = g_holds;
    pthread_mutex_unlock(&g_net);
    return holds;
}

void reset_lock_holds()
{
    pthread_mutex_lock(&g_net);
    g_holds = LockHolds{};
    pthread_mutex_unlock(&g_net);
}

bool net_held_here()
{
    return t_net_held;
}

} // namespace fake_ops

void qelvo_tarvo_net_lock(void)
{
    // The clock is read only after the lock is gained, so waiting for it does not count as holding
    // it, and g_net_taken is written by the holder alone.
    pthread_mutex_lock(&g_net);
    t_net_held = true;
    g_net_taken = std::chrono::steady_clock::now();
}

void qelvo_tarvo_net_unlock(void)
{
    // Time and totals are taken before the unlock, because g_net is what guards them. Holds of 5
    // and then 8 microseconds leave count 2, total_us 13 and max_us 8.
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - g_net_taken).count();
    ++g_holds.count;
    g_holds.total_us += us;
    g_holds.max_us = us > g_holds.max_us ? us : g_holds.max_us;
    t_net_held = false;
    pthread_mutex_unlock(&g_net);
}

void qelvo_tarvo_net_used(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_net_used;
}

tarvo_dev_t *qelvo_tarvo_dev_find(const char *key, const void *, dev_find_e kind)
{
    // An empty key must not reach the comparisons: it would equal the empty defname of a
    // zero-filled record.
    if (key == nullptr || key[0] == '\0') {
        return nullptr;
    }
    pthread_mutex_lock(&g_MutexDev);
    tarvo_dev_t *d = g_pTarvoDev;
    for (; d != nullptr; d = d->next) {
        const char *mac = d->stIntfStatus.stNet[0].azMAC;
        // Each kind of search has its own idea of a match. By name, the name must match exactly
        // but the MAC text in either case, so 001DC1AABBCC finds 001dc1aabbcc; the other two kinds
        // compare the MAC text with its case.
        if ((kind == QELVO_TARVO_DEV_FIND_BY_NAME &&
             (std::strcmp(key, d->name) == 0 || strcasecmp(key, mac) == 0)) ||
            (kind == QELVO_TARVO_DEV_FIND_BY_MAC && std::strcmp(key, mac) == 0) ||
            (kind == QELVO_TARVO_DEV_FIND_BY_DEFNAME &&
             (std::strcmp(key, d->defname) == 0 || std::strcmp(key, mac) == 0))) {
            break;
        }
    }
    pthread_mutex_unlock(&g_MutexDev);
    // The record is used after the mutex is released, which works because records here are freed
    // only by reset. Null means the walk ran off the end.
    return d;
}

aes67_dev_t *qelvo_aes67_dev_find(const char *session_name)
{
    pthread_mutex_lock(&g_MutexAes67);
    aes67_dev_t *a = g_pAes67Dev;
    // The first exact match ends the walk. session_name goes straight into strcmp, so it must not
    // be null.
    while (a != nullptr && std::strcmp(a->sessionname, session_name) != 0) {
        a = a->next;
    }
    pthread_mutex_unlock(&g_MutexAes67);
    return a;
}

// ---- Routing operations ----

int qelvo_tarvo_routing_set_aud_rx_performance(const char *name, uint32_t latency_us, uint16_t fpp)
{
    record("set_aud_rx_performance", "%s, %u, %u", Q(name), latency_us, fpp);
    return routing_result();
}

int qelvo_tarvo_routing_set_aes67_prefix(const char *name, int prefix)
{
    record("set_aes67_prefix", "%s, %d", Q(name), prefix);
    return routing_result();
}

int qelvo_tarvo_routing_set_aud_unicast_performance(const char *name, uint32_t latency_us, uint16_t fpp)
{
    record("set_aud_unicast_performance", "%s, %u, %u", Q(name), latency_us, fpp);
    return routing_result();
}

int qelvo_tarvo_routing_set_aud_tx_delay(const char *name, uint32_t delay_us)
{
    record("set_aud_tx_delay", "%s, %u", Q(name), delay_us);
    return routing_result();
}

int qelvo_tarvo_routing_set_aud_tx_performance(const char *name, uint32_t latency_us, uint16_t fpp)
{
    record("set_aud_tx_performance", "%s, %u, %u", Q(name), latency_us, fpp);
    return routing_result();
}

int qelvo_tarvo_routing_del_tx_chnlabel(const char *name, int media, int channel, const char *label)
{
    // media tells the two variants of a command apart: the audio rows arrive with 0 and the video
    // rows with 1, both through this one function.
    record("del_tx_chnlabel", "%s, %d, %d, %s", Q(name), media, channel, Q(label));
    return routing_result();
}

int qelvo_tarvo_routing_add_tx_chnlabel(const char *name, int media, int channel, const char *label)
{
    record("add_tx_chnlabel", "%s, %d, %d, %s", Q(name), media, channel, Q(label));
    return routing_result();
}

int qelvo_tarvo_routing_set_tx_chnname(const char *name, int media, int channel, const char *new_name)
{
    record("set_tx_chnname", "%s, %d, %d, %s", Q(name), media, channel, Q(new_name));
    return routing_result();
}

int qelvo_tarvo_routing_clear_aud_tx_chn_reflevel(const char *name, int channel)
{
    record("clear_aud_tx_chn_reflevel", "%s, %d", Q(name), channel);
    return routing_result();
}

int qelvo_tarvo_routing_set_aud_tx_chn_reflevel(const char *name, int channel, int16_t dbu)
{
    // The int16_t is promoted to int when passed on, so %d shows the sign: -10 is recorded as -10.
    record("set_aud_tx_chn_reflevel", "%s, %d, %d", Q(name), channel, dbu);
    return routing_result();
}

int qelvo_tarvo_routing_set_aud_tx_chn_enable(const char *name, int channel, int enable)
{
    record("set_aud_tx_chn_enable", "%s, %d, %d", Q(name), channel, enable);
    return routing_result();
}

int qelvo_tarvo_routing_set_aud_tx_chn_mute(const char *name, int channel, int mute)
{
    record("set_aud_tx_chn_mute", "%s, %d, %d", Q(name), channel, mute);
    return routing_result();
}

int qelvo_tarvo_routing_set_aud_rx_chn_mute(const char *name, int channel, int mute)
{
    record("set_aud_rx_chn_mute", "%s, %d, %d", Q(name), channel, mute);
    return routing_result();
}

int qelvo_tarvo_routing_store_config(const char *name)
{
    record("store_config", "%s", Q(name));
    return routing_result();
}

int qelvo_tarvo_routing_set_lock(const char *name, int lock)
{
    record("set_lock", "%s, %d", Q(name), lock);
    return routing_result();
}

int qelvo_tarvo_routing_set_network_loopback(const char *name, int on)
{
    record("set_network_loopback", "%s, %d", Q(name), on);
    return routing_result();
}

int qelvo_tarvo_routing_ping(const char *name)
{
    record("ping", "%s", Q(name));
    return routing_result();
}

int qelvo_tarvo_routing_set_name(const char *defname, const char *new_name)
{
    record("set_name", "%s, %s", Q(defname), Q(new_name));
    return routing_result();
}

int qelvo_tarvo_routing_set_rx_chnname(const char *name, int media, int channel, const char *new_name)
{
    record("set_rx_chnname", "%s, %d, %d, %s", Q(name), media, channel, Q(new_name));
    return routing_result();
}

int qelvo_tarvo_routing_set_rx_chn_sub(const char *rx_name, int media, int rx_channel, const char *tx_device,
                                       int tx_channel)
{
    // Device texts are recorded as received, with no table lookup, so a test sees exactly what the
    // handler passed, even for a device that was never added.
    record("set_rx_chn_sub", "%s, %d, %d, %s, %d", Q(rx_name), media, rx_channel, Q(tx_device), tx_channel);
    return routing_result();
}

int qelvo_tarvo_routing_set_rx_chn_sub_2(const char *rx_mac, int media, int rx_channel, const char *tx_device,
                                         const char *tx_channel_name)
{
    // Unlike set_rx_chn_sub, the receiver comes as MAC text and the tx channel as a name, so both
    // are recorded in quotes.
    record("set_rx_chn_sub_2", "%s, %d, %d, %s, %s", Q(rx_mac), media, rx_channel, Q(tx_device),
           Q(tx_channel_name));
    return routing_result();
}

int qelvo_tarvo_routing_set_rx_chn_sub_aes67(const char *rx_name, int rx_channel, const char *session,
                                             int session_channel)
{
    record("set_rx_chn_sub_aes67", "%s, %d, %s, %d", Q(rx_name), rx_channel, Q(session), session_channel);
    return routing_result();
}

int qelvo_tarvo_routing_del_tx_flow(const char *name, int media, int flow_id)
{
    record("del_tx_flow", "%s, %d, %d", Q(name), media, flow_id);
    return routing_result();
}

int qelvo_tarvo_routing_add_tx_flow(const char *name, int media, const char *flow_name, int flow_id,
                                    uint32_t latency_us, uint16_t fpp, const char *slots)
{
    record("add_tx_flow", "%s, %d, %s, %d, %u, %u, %s", Q(name), media, Q(flow_name), flow_id, latency_us,
           fpp, Q(slots));
    return routing_result();
}

int qelvo_tarvo_routing_replace_aud_tx_flow(const char *name, int flow_id, const char *slots)
{
    record("replace_aud_tx_flow", "%s, %d, %s", Q(name), flow_id, Q(slots));
    return routing_result();
}

int qelvo_tarvo_routing_add_aud_rx_flow_unicast(const char *name, uint16_t flow_id, const char *tx_device,
                                                const char *slots)
{
    record("add_aud_rx_flow_unicast", "%s, %u, %s, %s", Q(name), flow_id, Q(tx_device), Q(slots));
    return routing_result();
}

int qelvo_tarvo_routing_add_aud_rx_flow_multicast(const char *name, uint16_t flow_id,
                                                  const char *tx_flow_name, const char *tx_device,
                                                  const char *slots)
{
    // Flow name and device are both plain strings, so the compiler cannot notice a swap; the
    // recorded order can.
    record("add_aud_rx_flow_multicast", "%s, %u, %s, %s, %s", Q(name), flow_id, Q(tx_flow_name), Q(tx_device),
           Q(slots));
    return routing_result();
}

// ---- Conmon control messages ----

kvo_error_t qelvo_tarvo_control_set_reboot(const char *name, int mode)
{
    // The control_ prefix keeps these lines distinct from the routing operations, and the result
    // comes from the control setting, so a test can refuse one family alone.
    record("control_set_reboot", "%s, %d", Q(name), mode);
    return control_result();
}

kvo_error_t qelvo_tarvo_control_set_aes67_onoff(const char *name, int on)
{
    record("control_set_aes67_onoff", "%s, %d", Q(name), on);
    return control_result();
}

kvo_error_t qelvo_tarvo_control_set_enc(const char *name, int encoding)
{
    record("control_set_enc", "%s, %d", Q(name), encoding);
    return control_result();
}

kvo_error_t qelvo_tarvo_control_set_srate(const char *name, int rate)
{
    record("control_set_srate", "%s, %d", Q(name), rate);
    return control_result();
}

kvo_error_t qelvo_tarvo_control_set_preferred(const char *name, int preferred)
{
    record("control_set_preferred", "%s, %d", Q(name), preferred);
    return control_result();
}

kvo_error_t qelvo_tarvo_control_set_dynamic(const char *name, int network)
{
    record("control_set_dynamic", "%s, %d", Q(name), network);
    return control_result();
}

kvo_error_t qelvo_tarvo_control_set_static(const char *name, int network, uint32_t ip_address,
                                           uint32_t netmask, uint32_t gateway, uint32_t dns_server,
                                           const char *domain)
{
    // Addresses come in network byte order: shown as the host-order values.
    record("control_set_static", "%s, %d, 0x%08x, 0x%08x, 0x%08x, 0x%08x, %s", Q(name), network,
           ntohl(ip_address), ntohl(netmask), ntohl(gateway), ntohl(dns_server), Q(domain));
    return control_result();
}

kvo_error_t qelvo_tarvo_control_clear_config(const char *name, int mode)
{
    record("control_clear_config", "%s, %d", Q(name), mode);
    return control_result();
}

kvo_error_t qelvo_tarvo_upgrade(const char *name, const char *server, const char *path, uint32_t length)
{
    // Recorded without the control_ prefix, yet it answers with the control result.
    record("upgrade", "%s, %s, %s, %u", Q(name), Q(server), Q(path), length);
    return control_result();
}

kvo_error_t qelvo_tarvo_upgrade_query(const char *name)
{
    record("upgrade_query", "%s", Q(name));
    return control_result();
}
