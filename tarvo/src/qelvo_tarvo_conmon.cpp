// Conmon glue: the client and its connection state, the status registration, each device's status
// subscription, the control messages with their pending-request table, the ready query, the
// status-message handler and the status poller.
#include "qelvo_tarvo_conmon.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "conmon.h"
#include "kvo_byteorder.h"
#include "log4cpp_wrap.h"
#include "qelvo_tarvo_conmon_internal.h"
#include "qelvo_tarvo_conmon_kvo_print_msg.h"
#include "qelvo_tarvo_connect_timer.h"
#include "qelvo_tarvo_dev.h"
#include "qelvo_tarvo_error.h"
#include "qelvo_tarvo_routing.h"
#include "qelvo_tarvo_state.h"
#include "tarvo_names.h"

// Runs the conmon client from its creation to the handling of status messages. Once connected it
// registers for status messages; the answer subscribes the devices, and a confirmed subscription
// connects a device's routing. A poller thread then asks for the status a device still lacks and
// cancels requests that stay unanswered, while incoming messages update the record and refresh
// stale routing parts. The control setters and the poller share one send function, which notes its
// requests in a table. A poll pass holds the network lock throughout and takes the table's mutex
// inside it.
struct conmon_req_s g_stConmonReq[QELVO_TARVO_MAX_PENDING_REQ];
// Guards the slots of g_stConmonReq, where a null request_id marks a free one. It is taken after
// the network lock in a poll pass, so code holding it must not go on to take the network lock.
pthread_mutex_t g_MutexReq = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr uint32_t kDelayWindowUs = 1000000;
constexpr kvo_utime_t kRetryInterval = {3, 0};
constexpr kvo_utime_t kServerTimeout = {5, 0};
constexpr kvo_utime_t kRoutingReadyInterval = {5, 0};
constexpr kvo_utime_t kTarvoReadyInterval = {1, 0};
// A recorded control request older than this is cancelled (the server's own time-out is 5 s).
constexpr int64_t kRequestTimeoutMs = 999;
// Each status kind is asked for at most once in this time per device.
constexpr int64_t kQueryIntervalMs = 9999;
// Requests already pending count against this limit: with 7 pending, a pass may select 3 queries,
// and with 10 or more it selects none.
constexpr uint32_t kMaxOutstanding = 10;
// The poller's sleep between passes.
constexpr long kPollPeriodNs = 10 * 1000 * 1000;
// Where the set bytes of a plain id set begin.
constexpr uint32_t kIdSetBytesAt = 10;

class Lock {
public:
    // Holding the mutex for a scope releases it on the early returns and breaks of the functions
    // that use it.
    explicit Lock(pthread_mutex_t &m) : m_(m) { pthread_mutex_lock(&m_); }
    ~Lock() { pthread_mutex_unlock(&m_); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    pthread_mutex_t &m_;
};

// The device records in table order, for a walk after g_MutexDev is released (see
// qelvo_tarvo_dev_snapshot). out keeps its room from call to call.
void snapshot_devices(std::vector<tarvo_dev_t *> &out)
{
    // The first call with an empty vector only learns the count: with 3 devices it returns 3, the
    // vector grows to 3 and the second call fills it. The table may grow between two calls, hence
    // a loop rather than one retry.
    for (;;) {
        const size_t n = qelvo_tarvo_dev_snapshot(out.data(), out.size());
        const bool fits = n <= out.size();
        // This also shrinks the vector when devices have gone, so that no pointers of an earlier
        // call are left at its end.
        out.resize(n);
        if (fits) {
            return;
        }
    }
}

void cancel_tracker(conmon_client_t *client, request_tracker_conmon_t &tracker)
{
    if (tracker.req_id != nullptr) {
        conmon_client_request_cancel(client, tracker.req_id);
        // With the id cleared, a late answer to the cancelled request no longer matches the
        // tracker and is ignored. The ok flag is left to the caller.
        tracker.req_id = nullptr;
    }
}

// Whether the client's table holds the device's status subscription: only then does the client name
// the device's messages.
bool in_client_table(const conmon_client_t *client, const char *name)
{
    const uint16_t n = conmon_client_max_subscriptions(client);
    // The table has gaps: an empty slot gives null and does not end the walk, so every slot up to
    // the maximum is looked at.
    for (uint16_t i = 0; i < n; ++i) {
        const conmon_client_subscription_t *sub = conmon_client_subscription_at_index(client, i);
        if (sub != nullptr &&
            conmon_client_subscription_get_channel_type(sub) == CONMON_CHANNEL_TYPE_STATUS &&
            tarvo_name_equals(conmon_client_subscription_get_device_name(sub), name)) {
            return true;
        }
    }
    return false;
}

const char *state_name(conmon_client_state_t state)
{
    switch (state) {
    case CONMON_CLIENT_NO_CONNECTION:
        return "NO-CONNECTION";
    case CONMON_CLIENT_CONNECTING:
        return "CONNECTING";
    case CONMON_CLIENT_CONNECTED:
        return "CONNECTED";
    case CONMON_CLIENT_RECONNECT_PENDING:
        return "RECONNECT_PENDING";
    default:
        return "NULL";
    }
}

// ---- The status poller's thread ----

// Since when requests have been pending in consecutive passes, moved on by each cancel sweep (0: none
// pending at the last pass). Poller only.
int64_t g_PendingSinceMs = 0;
// Guards g_PollRunning (the poller thread started; g_PollThread valid) and g_PollThread: the threads
// that start and stop the poller.
pthread_mutex_t g_PollThreadMutex = PTHREAD_MUTEX_INITIALIZER;
bool g_PollRunning = false;
pthread_t g_PollThread;
// Asks the poller thread to end after its pass (tests; the daemon never stops it).
std::atomic<bool> g_PollStop{false};

// ---- Control messages ----

kvo_error_t send_to(const char *name, const conmon_message_body_t &body, size_t size)
{
    if (name == nullptr || test.conmon == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Checked at full width before the cast to 16 bits, which would turn a size of 65540 into 4.
    if (size == 0 || size > CONMON_MESSAGE_MAX_BODY_SIZE) {
        return KVO_ERR_INVALIDDATA;
    }
    return qelvo_tarvo_control_send_msg(test.conmon, name, &body, static_cast<uint16_t>(size));
}

// ---- Status queries of the poller ----

struct Query {
    CONMON_MSG_E kind;
    // A format with one %s, which takes the device name.
    const char *log; // the kind's log line
};

// The order in which selected kinds are sent.
constexpr Query kQueryOrder[] = {
    {CONMON_MSG_VERSION, "[%s] : GET VERSIONS_STATUS\n"},
    {CONMON_MSG_INTERFACE, "[%s] : GET INTERFACE_STATUS\n"},
    {CONMON_MSG_MANFVERSION, "[%s] : GET MANF_VERSIONS_STATUS\n"},
    {CONMON_MSG_SRATE, "[%s] : GET SRATE_STATUS\n"},
    {CONMON_MSG_CLOCK, "[%s] : GET CLOCKING_STATUS\n"},
    {CONMON_MSG_ENC, "[%s] : GET ENC_STATUS\n"},
    {CONMON_MSG_CLEARCFG, "[%s] : GET CLEAR_CONFIG_STATUS\n"},
    {CONMON_MSG_AES67, "[%s] : GET AES67_STATUS\n"},
    {CONMON_MSG_LOCK, "[%s] : GET LOCK_STATUS\n"},
};

constexpr int32_t bit(CONMON_MSG_E kind)
{
    // The kind is the shift count, so kind 3 gives 8. The sets are 32 bits wide, and a kind of 32
    // or more would have no bit.
    return static_cast<int32_t>(1u << kind);
}

// The query body of a status kind; its size.
size_t build_query(CONMON_MSG_E kind, conmon_message_body_t &body)
{
    // For interface, sample rate, clock, encoding and AES67 the query is the same control message
    // as in the setters further down, only without the call that sets a value. Adding such a call
    // here would turn the question into a change on the device.
    switch (kind) {
    case CONMON_MSG_VERSION:
        conmon_morvessa_init_query_message(&body, CONMON_MORVESSA_MESSAGE_TYPE_VERSIONS_QUERY,
                                           kDelayWindowUs);
        return conmon_morvessa_query_message_get_size(&body);
    case CONMON_MSG_INTERFACE:
        conmon_morvessa_init_interface_control(&body, 0);
        return conmon_morvessa_interface_control_get_size(&body);
    case CONMON_MSG_MANFVERSION:
        conmon_morvessa_init_query_message(&body, CONMON_MORVESSA_MESSAGE_TYPE_MANF_VERSIONS_QUERY,
                                           kDelayWindowUs);
        return conmon_morvessa_query_message_get_size(&body);
    case CONMON_MSG_SRATE:
        conmon_morvessa_init_srate_control(&body, 0);
        return conmon_morvessa_srate_control_get_size(&body);
    case CONMON_MSG_CLOCK:
        // The poller reuses one body for all its queries, so it still holds the previous one; it
        // is cleared before this message is laid out.
        std::memset(&body, 0, sizeof body);
        conmon_morvessa_init_clocking_control(&body, 0);
        return conmon_morvessa_clocking_control_get_size(&body);
    case CONMON_MSG_ENC:
        std::memset(&body, 0, sizeof body);
        conmon_morvessa_init_enc_control(&body, 0);
        return conmon_morvessa_enc_control_get_size(&body);
    case CONMON_MSG_CLEARCFG: {
        conmon_message_size_info_t size{};
        conmon_morvessa_init_clear_config_control(&body, &size, 0);
        // This message also serves to clear the configuration, so the action has to be set to the
        // query explicitly.
        conmon_morvessa_clear_config_control_set_action(&body, &size, CONMON_MORVESSA_CLEAR_CONFIG_QUERY);
        return size.curr;
    }
    case CONMON_MSG_AES67:
        conmon_morvessa_init_aes67_control(&body, kDelayWindowUs);
        return conmon_morvessa_aes67_control_get_size(&body);
    case CONMON_MSG_LOCK:
        conmon_morvessa_init_query_message(&body, CONMON_MORVESSA_MESSAGE_TYPE_LOCK_QUERY, kDelayWindowUs);
        return conmon_morvessa_query_message_get_size(&body);
    default:
        // No body was built for this kind.
        return 0;
    }
}

// Adds to the device's wanted set what its received status makes askable.
void grow_wanted(tarvo_dev_t &dev)
{
    // Queries are opened in three stages: versions first, then interface, sample rate and clock,
    // and once the interface status has arrived, encoding. Optional kinds join only when the
    // device reports the capability. Bits are only added here; taking them away is left to the
    // cache reset.
    const uint32_t caps = dev.stVer.u32Cap | dev.stVer.icap;
    // Zero capabilities stand for version data not received yet. Only u32Cap decides this,
    // although the optional kinds below also accept a capability found in icap.
    if (dev.stVer.u32Cap == 0) {
        dev.s32ConmonCapFlag |= bit(CONMON_MSG_VERSION);
    } else if ((dev.s32DoneConmonFlag & bit(CONMON_MSG_INTERFACE)) == 0) {
        dev.s32ConmonCapFlag |= bit(CONMON_MSG_INTERFACE) | bit(CONMON_MSG_SRATE) | bit(CONMON_MSG_CLOCK);
        if ((caps & CONMON_MORVESSA_CAPABILITY_HAS_MANF_VERSIONS) != 0) {
            dev.s32ConmonCapFlag |= bit(CONMON_MSG_MANFVERSION);
        }
    } else {
        dev.s32ConmonCapFlag |= bit(CONMON_MSG_ENC);
        if ((caps & CONMON_MORVESSA_CAPABILITY_SUPPORTS_AES67) != 0) {
            dev.s32ConmonCapFlag |= bit(CONMON_MSG_AES67);
        }
        if ((caps & CONMON_MORVESSA_CAPABILITY_CAN_LOCK) != 0) {
            dev.s32ConmonCapFlag |= bit(CONMON_MSG_LOCK);
        }
    }
}

struct Sweep {
    uint32_t budget = 0;
    // Counts the queries selected over all devices of the pass, and is what the budget limits. The
    // number sent can be lower when the client refuses one.
    uint32_t count = 0;
    int sent = 0;
    bool tried = false; // a query was handed to the client, whatever came of it
    bool failed = false;
};

// Selects and sends what one device still lacks. Poller thread, network lock held.
void poll_device(app_global_t &app, tarvo_dev_t &dev, int64_t now, Sweep &sweep, conmon_message_body_t &body)
{
    grow_wanted(dev);
    // Everything wanted has been answered. If the done set holds a kind that is not wanted yet,
    // the sets differ and the loop below runs, but it selects nothing for that kind.
    if (dev.s32ConmonCapFlag == dev.s32DoneConmonFlag) {
        return;
    }
    int32_t selected = 0;
    // Selection goes by the order of the enumeration and stops at the budget; sending follows
    // kQueryOrder. With a budget of 2 and four kinds wanted, the first two are selected now and
    // the others, not being stamped, remain open for the next pass.
    for (int j = 0; j < CONMON_MSG_MAX && sweep.count < sweep.budget; j++) {
        const auto kind = static_cast<CONMON_MSG_E>(j);
        if ((dev.s32ConmonCapFlag & bit(kind)) == 0 || (dev.s32DoneConmonFlag & bit(kind)) != 0) {
            continue;
        }
        const int64_t last = dev.timeLastGetOneParams[j];
        // Zero means never asked. A kind asked at 20000 ms is still held back at 29999, where the
        // difference is 9999, and is asked again from 30000.
        if (last == 0 || now - last > kQueryIntervalMs) {
            selected |= bit(kind);
            sweep.count++;
        }
    }
    for (const Query &q : kQueryOrder) {
        if ((selected & bit(q.kind)) == 0) {
            continue;
        }
        QELVO_LOG(LOG4CPP_PRIO_INFO, q.log, dev.name);
        const size_t size = build_query(q.kind, body);
        const kvo_error_t rc =
            qelvo_tarvo_control_send_msg(app.conmon, dev.name, &body, static_cast<uint16_t>(size));
        sweep.tried = true;
        // Stamped whether or not it went out: a failed kind is asked again after the interval.
        dev.timeLastGetOneParams[q.kind] = now;
        // Counts how often the versions were asked for. From the second query on, the number of
        // earlier ones is printed, which shows a device that does not answer.
        if (q.kind == CONMON_MSG_VERSION) {
            if (dev.s32DumpCount != 0) {
                std::printf("[%s] : dumpcount %d\n", dev.name, dev.s32DumpCount);
            }
            dev.s32DumpCount++;
        }
        if (rc != KVO_SUCCESS) {
            sweep.failed = true;
            // The kinds selected but not reached keep their old stamps, so the next pass may
            // select them at once. Only the one that failed waits for its interval.
            return;
        }
        sweep.sent++;
    }
}

// A pass's status queries: those the devices that take part still lack, in table order, within the
// budget. Network lock held. Whether the library was used.
bool status_sweep(app_global_t &app, int64_t now, uint32_t pending, int *sent)
{
    // Poller thread only: reused from pass to pass.
    static std::vector<tarvo_dev_t *> devices;
    static conmon_message_body_t body;

    Sweep sweep;
    // The caller must make sure that pending is below the limit: the subtraction is unsigned and
    // would otherwise wrap to a huge budget.
    sweep.budget = kMaxOutstanding - pending;
    snapshot_devices(devices);
    for (tarvo_dev_t *dev : devices) {
        // Without a confirmed subscription the client could not name the device in an answer, so
        // the query would be wasted. The audio routing must be active as well.
        if (!dev->requests.cm_subscribe.ok || dev->routing_info_audio.state != ZR_DEVICE_STATE_ACTIVE) {
            continue;
        }
        poll_device(app, *dev, now, sweep, body);
        // Devices early in the table are served first, but their stamps then hold them back for
        // about ten seconds, so the following passes reach the later ones.
        if (sweep.failed || sweep.count >= sweep.budget) {
            break;
        }
    }
    *sent = sweep.sent;
    // True also when the send failed, because the client may have been changed by the attempt.
    return sweep.tried;
}

// A pass's time-out of control requests: once requests have stayed pending for more than the
// time-out, the recorded ones older than it are cancelled, and the window starts again. Network lock
// held. Whether the library was used.
bool cancel_timed_out(app_global_t &app, uint32_t pending, int64_t now)
{
    if (pending == 0) {
        // A single pass that finds nothing pending closes the window, and the next request starts
        // a new one.
        g_PendingSinceMs = 0;
        return false;
    }
    if (g_PendingSinceMs == 0) {
        g_PendingSinceMs = now;
    }
    // With the window opened at 5000 ms, nothing happens up to 5999, and the sweep runs in the
    // first pass from 6000 on.
    if (now - g_PendingSinceMs <= kRequestTimeoutMs) {
        return false;
    }
    // Moved on even if nothing turns out old enough. A request recorded at 5800 survives a sweep
    // at 6000 and is cancelled by the next one, at 7000 at the earliest.
    g_PendingSinceMs = now;
    bool cancelled = false;
    // handle_response takes this same mutex, so the cancel call below must not run that callback
    // before it returns.
    Lock lock(g_MutexReq);
    for (conmon_req_s &r : g_stConmonReq) {
        // Only requests in the table are cancelled. Subscriptions and the registration have
        // trackers of their own and are replaced by their retry timers.
        if (r.request_id != nullptr && now - r.timereqms > kRequestTimeoutMs) {
            conmon_client_request_cancel(app.conmon, r.request_id);
            r.request_id = nullptr;
            cancelled = true;
        }
    }
    return cancelled;
}

void *poller_main(void *arg)
{
    auto *app = static_cast<app_global_t *>(arg);
    const timespec period{0, kPollPeriodNs};
    // The flag is read once per pass, so a stop takes effect after the running pass and the sleep
    // that follows it.
    while (!g_PollStop.load()) {
        (void)qelvo_tarvo_conmon__poll_pass(app, qelvo_get_time_ms());
        // The sleep comes outside the pass, when the network lock has been released, and gives the
        // other threads their turn at it.
        nanosleep(&period, nullptr);
    }
    return nullptr;
}

// ---- Status-message handler ----

bool same_instance(const conmon_instance_id_t &a, const conmon_instance_id_t &b)
{
    // Both parts must agree: the same device id with another process id counts as a different
    // instance.
    return std::memcmp(a.device_id.data, b.device_id.data, sizeof a.device_id.data) == 0 &&
           a.process_id == b.process_id;
}

enum class Notice {
    TxChannel,
    RxChannel,
    TxLabel
};

// Marks the channels an id set names and asks for the component again; a channel beyond the cached
// ones means the caches are out of date, and the device is opened again.
void walk_id_set(tarvo_dev_t &dev, Notice notice, const conmon_message_body_t *body, uint16_t body_size)
{
    // Without an open routing device there are no cached channels to mark.
    if (dev.routing_device == nullptr) {
        return;
    }
    conmon_morvessa_id_set_media_read_t media{};
    if (notice == Notice::RxChannel) {
        const kvo_error_t rc = conmon_morvessa_id_set__get_media(body, body_size, &media);
        // KVO_ERR_DONE is accepted like success here: the record count read below decides how much
        // there is to walk.
        if (rc != KVO_SUCCESS && rc != KVO_ERR_DONE) {
            std::printf("Unable to parse id_set msg\n");
            return;
        }
    } else {
        // Without media records the reader stands for the plain (audio) set.
        (void)conmon_morvessa_id_set__get_media_only(body, body_size, &media);
    }
    bool any = false;
    const uint16_t records = conmon_morvessa_id_set__num_media_records(&media);
    for (uint16_t i = 0; i < records; i++) {
        conmon_morvessa_id_set_media_record_read_t record{};
        if (conmon_morvessa_id_set__media_record_at(&media, i, &record) != KVO_SUCCESS) {
            std::printf("Unable to read index %u in id_set msg\n", static_cast<unsigned>(i));
            break;
        }
        // Audio and video have separate caches with their own channel counts, so the record's type
        // decides which one its indices refer to. Records of other types are skipped.
        const uint16_t type = conmon_morvessa_id_set_media_record__media_type(&record);
        tarvo_routing_info_t *info = type == TARVO_MEDIA__AUDIO   ? &dev.routing_info_audio
                                     : type == TARVO_MEDIA__VIDEO ? &dev.routing_info_video
                                                                  : nullptr;
        if (info == nullptr) {
            continue;
        }
        uint32_t bytes = conmon_morvessa_id_set_media_record__num_elements(&record);
        // With a body of 14 bytes, 4 set bytes were received. If a plain set then claims 32, the
        // walk below is limited to 4 and does not read past what arrived.
        const uint32_t received = body_size > kIdSetBytesAt ? body_size - kIdSetBytesAt : 0;
        if (record.record == nullptr && bytes > received) {
            // The plain set's count is the body's claim: only its received bytes are set bytes.
            bytes = received;
        }
        const uint32_t cached = notice == Notice::RxChannel ? info->num_rxc : info->num_txc;
        for (uint32_t e = 0; e < bytes; e++) {
            const uint8_t set = conmon_morvessa_id_set_media_record__element_at_index(&record, e);
            // An empty byte names no channel and is passed over without testing its bits.
            for (uint32_t b = 0; set != 0 && b < 8; b++) {
                if ((set & (1u << b)) == 0) {
                    continue;
                }
                // Bits count from the lowest, and indices start at 0: bit 3 of byte 2 is channel
                // index 19.
                const uint32_t index = 8 * e + b;
                // An index equal to the count is already outside the arrays. The walk ends here
                // without marking the rest or asking for the component, since the whole device is
                // opened again.
                if (index >= cached) {
                    (void)qelvo_tarvo_routing_reconnect_device(&dev);
                    return;
                }
                // Set for label notices too, although they mark no channel: it records that the
                // notice named at least one known channel.
                any = true;
                if (notice == Notice::TxChannel && info->txc != nullptr) {
                    zr_txchannel_mark_stale(info->txc[index]);
                } else if (notice == Notice::RxChannel && info->rxc != nullptr) {
                    zr_rxchannel_mark_stale(info->rxc[index]);
                }
            }
        }
    }
    switch (notice) {
    case Notice::TxChannel:
        if (any) {
            qelvo_tarvo_update_routing_component(&dev, ZR_DEVICE_COMPONENT_TXCHANNELS, false);
        }
        break;
    case Notice::RxChannel:
        // Asked for even when no bit was set, unlike the transmit notices, which need a named
        // channel.
        qelvo_tarvo_update_routing_component(&dev, ZR_DEVICE_COMPONENT_RXCHANNELS, false);
        break;
    case Notice::TxLabel:
        if (any) {
            qelvo_tarvo_update_routing_component(&dev, ZR_DEVICE_COMPONENT_TXLABELS, true);
        }
        break;
    }
}

void flow_changed(tarvo_dev_t &dev, zr_device_component_t component)
{
    if (dev.routing_device == nullptr) {
        return;
    }
    // The notice's content is not examined for single flows, so the whole component is marked
    // stale before it is asked for again.
    zr_device_mark_media_component_stale(dev.routing_device, TARVO_MEDIA__AUDIO, component);
    qelvo_tarvo_update_routing_component(&dev, component, false);
}

} // namespace

// ---- Set-up and connection state ----

kvo_error_t qelvo_tarvo_conmon__start(app_global_t *app, const conmon_client_config_t *config)
{
    const kvo_error_t rc = conmon_client_new_zapi(app->zapi, config, &app->conmon);
    if (rc != KVO_SUCCESS) {
        qelvo_tarvo_log_error(rc, "Create conmon failed");
        // The null pointer is what the send function and the poll pass test to see that there is
        // no client.
        app->conmon = nullptr;
        return rc;
    }
    std::printf("%s: before request limit %d\n", __func__,
                static_cast<int>(conmon_client_request_limit(app->conmon)));
    conmon_client_set_request_limit(app->conmon, QELVO_TARVO_CONMON_REQUEST_LIMIT);
    std::printf("%s: after request limit %d\n", __func__,
                static_cast<int>(conmon_client_request_limit(app->conmon)));
    // The context and the callback must be in place before connecting starts, since the state
    // callback does its work only when it finds the application.
    conmon_client_set_context(app->conmon, app);
    conmon_client_set_connection_state_changed_callback(app->conmon,
                                                        qelvo_tarvo_conmon_connection_state_changed);
    return qelvo_tarvo_check_for_error(conmon_client_auto_connect(app->conmon), "Conmon auto connect failed");
}

kvo_error_t qelvo_tarvo_conmon_init(app_global_t *app)
{
    conmon_client_config_t *config = conmon_client_config_new(QELVO_TARVO_CONMON_CLIENT_NAME);
    if (config == nullptr) {
        qelvo_tarvo_log_error(KVO_ERR_NOMEMORY, "Failed to create conmon client config");
        return KVO_ERR_NOMEMORY;
    }
    const kvo_error_t rc = qelvo_tarvo_conmon__start(app, config);
    // The configuration is needed only while the client is created, so it is deleted here on
    // success and on failure alike.
    conmon_client_config_delete(config);
    return rc;
}

void qelvo_tarvo_conmon_connection_state_changed(conmon_client_t *client)
{
    auto *app = static_cast<app_global_t *>(conmon_client_context(client));
    const conmon_client_state_t state = conmon_client_state(client);
    std::printf("ConMon state changed to %s\n", state_name(state));
    QELVO_LOG(LOG4CPP_PRIO_INFO, "ConMon state changed to %s\n", state_name(state));
    if (app == nullptr) {
        return;
    }
    // Runs on every state change, including the change to connected, so nothing from the former
    // connection carries over. It must come before the new state is set, because it puts
    // tarvo_state back to not ready.
    qelvo_tarvo_reset_all_connections(app);
    if (state == CONMON_CLIENT_CONNECTED) {
        app->tarvo_state = LOCAL_TARVO_HAVE_CONMON;
        (void)qelvo_tarvo_register_conmon_channels(&app->timer);
    }
}

void qelvo_tarvo_reset_all_connections(app_global_t *app)
{
    // Below this state there was no conmon connection whose remains would need clearing. It also
    // makes a second reset in a row do nothing.
    if (app->tarvo_state < LOCAL_TARVO_HAVE_CONMON) {
        return;
    }
    std::vector<tarvo_dev_t *> devices;
    snapshot_devices(devices);
    for (tarvo_dev_t *dev : devices) {
        if (dev->routing_device != nullptr) {
            qelvo_tarvo_routing_clear_device(dev);
        }
    }
    cancel_tracker(app->conmon, app->requests.register_cm_status);
    // Only the registration is marked undone. The devices keep their own subscription flags, and
    // the answer to the next registration uses them to decide what must be undone first.
    app->requests.register_cm_status.ok = false;
    app->tarvo_state = LOCAL_TARVO_NOT_READY;
}

// ---- Registration and subscriptions ----

kvo_error_t qelvo_tarvo_register_conmon_channels(qelvo_tarvo_timer_t *timer)
{
    auto *app = static_cast<app_global_t *>(timer->context);
    request_tracker_conmon_t &reg = app->requests.register_cm_status;
    kvo_error_t rc = KVO_SUCCESS;
    if (!reg.ok) {
        // A retry replaces the request still under way, so that only one is tracked and the answer
        // to an older one is ignored.
        cancel_tracker(app->conmon, reg);
        rc = conmon_client_register_monitoring_messages(
            app->conmon, qelvo_tarvo_register_cm_status_response, &reg.req_id, CONMON_CHANNEL_TYPE_STATUS,
            CONMON_CHANNEL_DIRECTION_RX, qelvo_tarvo_handle_conmon_status_message);
        (void)qelvo_tarvo_check_for_error(rc, "Register status messages failed");
    }
    (void)qelvo_tarvo_connect_timer_schedule(timer, CONNECT_TIMER_REGISTER_CHANNELS, &kRetryInterval);
    return rc;
}

void qelvo_tarvo_register_cm_status_response(conmon_client_t *client, conmon_client_request_id_t request_id,
                                             kvo_error_t result)
{
    auto *app = static_cast<app_global_t *>(conmon_client_context(client));
    // An answer to a request that was cancelled or replaced carries another id and must not change
    // the state.
    if (app == nullptr || request_id == nullptr || request_id != app->requests.register_cm_status.req_id) {
        return;
    }
    request_tracker_conmon_t &reg = app->requests.register_cm_status;
    reg.ok = result == KVO_SUCCESS;
    reg.req_id = nullptr;
    QELVO_LOG(LOG4CPP_PRIO_INFO, "register cmd status response result %d\n", static_cast<int>(result));
    // After a failure the retry timer stays armed and the registration is asked for again in three
    // seconds.
    if (!reg.ok) {
        return;
    }
    (void)qelvo_tarvo_connect_timer_stop(&app->timer, CONNECT_TIMER_REGISTER_CHANNELS);
    std::vector<tarvo_dev_t *> devices;
    snapshot_devices(devices);
    for (tarvo_dev_t *dev : devices) {
        // The flag dates from before this registration. It has to be cleared by unsubscribing,
        // because the subscribe call returns at once for a device that counts as subscribed.
        if (dev->requests.cm_subscribe.ok) {
            (void)qelvo_tarvo_unsubscribe_conmon_channels(&dev->timer);
        }
        (void)qelvo_tarvo_subscribe_conmon_channels(&dev->timer);
    }
}

kvo_error_t qelvo_tarvo_subscribe_conmon_channels(qelvo_tarvo_timer_t *timer)
{
    auto *dev = static_cast<tarvo_dev_t *>(timer->context);
    // Returns without arming a retry: a successful registration subscribes all the devices anyway.
    if (!test.requests.register_cm_status.ok) {
        return KVO_ERR_INVALIDSTATE;
    }
    request_tracker_conmon_t &sub = dev->requests.cm_subscribe;
    if (sub.ok) {
        // Nothing to retry: an armed retry would only take the timer from a routing purpose.
        return KVO_SUCCESS;
    }
    // The earlier attempt is dropped before its id is overwritten. Afterwards the retry is armed
    // whether or not the client accepted the request, so a refusal and a lost answer are handled
    // the same way.
    cancel_tracker(test.conmon, sub);
    const kvo_error_t rc = conmon_client_subscribe(test.conmon, qelvo_tarvo_cm_subscribe_response,
                                                   &sub.req_id, CONMON_CHANNEL_TYPE_STATUS, dev->name);
    (void)qelvo_tarvo_check_for_error(rc, "Subscribe status failed");
    (void)qelvo_tarvo_connect_timer_schedule(timer, CONNECT_TIMER_SUBSCRIBE_CHANNELS, &kRetryInterval);
    return rc;
}

void qelvo_tarvo_resume_subscription(qelvo_tarvo_timer_t *timer)
{
    auto *dev = static_cast<tarvo_dev_t *>(timer->context);
    const request_tracker_conmon_t &sub = dev->requests.cm_subscribe;
    // A device has one timer for several purposes, so a timer already in use is left alone.
    // Nothing is resumed either while the registration is missing or when the subscription stands.
    if (timer->connect_timer_op != CONNECT_TIMER_NONE || !test.requests.register_cm_status.ok || sub.ok) {
        return;
    }
    // Asked again at the next timer processing, or, with one under way, when it may be retried.
    const kvo_utime_t now{0, 0};
    (void)qelvo_tarvo_connect_timer_schedule(timer, CONNECT_TIMER_SUBSCRIBE_CHANNELS,
                                             sub.req_id == nullptr ? &now : &kRetryInterval);
}

void qelvo_tarvo_subscribe_waiting_devices(void)
{
    if (!test.requests.register_cm_status.ok) {
        return;
    }
    std::vector<tarvo_dev_t *> devices;
    snapshot_devices(devices);
    for (tarvo_dev_t *dev : devices) {
        const request_tracker_conmon_t &sub = dev->requests.cm_subscribe;
        // Devices with a request under way are left out, as subscribing again would cancel it. The
        // first refusal for lack of room ends the walk, since the devices after it would find none
        // either.
        if (!sub.ok && sub.req_id == nullptr &&
            qelvo_tarvo_subscribe_conmon_channels(&dev->timer) == KVO_ERR_NOBUFS) {
            return;
        }
    }
}

void qelvo_tarvo_cm_subscribe_response(conmon_client_t *client, conmon_client_request_id_t request_id,
                                       kvo_error_t result)
{
    if (request_id == nullptr) {
        return;
    }
    // The request id is the only link from the answer to its device. A device deleted or asked
    // again in the meantime is not found by the old id.
    tarvo_dev_t *dev = qelvo_tarvo_dev_find(nullptr, request_id, QELVO_TARVO_DEV_FIND_BY_REQID);
    if (dev == nullptr) {
        return;
    }
    request_tracker_conmon_t &sub = dev->requests.cm_subscribe;
    // For a failure other than KVO_ERR_INVALIDDATA nothing more is done here: the retry armed when
    // the request was sent asks again.
    sub.ok = result == KVO_SUCCESS;
    sub.req_id = nullptr;
    std::printf("%s: [%s] result %d\n", __func__, dev->name, static_cast<int>(result));
    if (result == KVO_ERR_INVALIDDATA) {
        // The server will never follow this name.
        (void)qelvo_tarvo_connect_timer_stop(&dev->timer, CONNECT_TIMER_SUBSCRIBE_CHANNELS);
        (void)qelvo_tarvo_dev_del(dev->name);
        // The record is gone, so dev and sub must not be touched after this.
        return;
    }
    if (sub.ok && !in_client_table(client, dev->name)) {
        // Subscriptions sent together (after a new registration) all find room when they are sent;
        // the answers that come when the client's table is full find none, and that device's
        // messages could never be named. It waits for room like one refused at once.
        sub.ok = false;
        std::printf("%s: [%s] no room in the subscription table\n", __func__, dev->name);
        (void)qelvo_tarvo_connect_timer_schedule(&dev->timer, CONNECT_TIMER_SUBSCRIBE_CHANNELS,
                                                 &kRetryInterval);
        return;
    }
    // The registration may have been reset while the answer was on its way; the routing is then
    // not connected, and the next registration subscribes the device anew.
    if (test.requests.register_cm_status.ok && sub.ok) {
        (void)qelvo_tarvo_connect_timer_stop(&dev->timer, CONNECT_TIMER_SUBSCRIBE_CHANNELS);
        (void)qelvo_tarvo_routing_connect_device(dev);
    }
}

kvo_error_t qelvo_tarvo_unsubscribe_conmon_channels(qelvo_tarvo_timer_t *timer)
{
    auto *dev = static_cast<tarvo_dev_t *>(timer->context);
    request_tracker_conmon_t &sub = dev->requests.cm_subscribe;
    // Undone at the server also when it is not confirmed: an unanswered request may have reached
    // it, and so may one whose answer found the client's table full or whose retry was refused.
    // What the server kept would come back into the client's table with the late answer or its
    // next report, and hold a slot for a device that is gone.
    sub.ok = false;
    cancel_tracker(test.conmon, sub);
    // No callback and no id are passed, so no answer is awaited and the record may be deleted
    // right after this call.
    return conmon_client_unsubscribe(test.conmon, nullptr, nullptr, CONMON_CHANNEL_TYPE_STATUS, dev->name);
}

// ---- Control messages ----

kvo_error_t qelvo_tarvo_control_send_msg(conmon_client_t *client, const char *device_name,
                                         const conmon_message_body_t *body, uint16_t body_size)
{
    conmon_client_request_id_t id = nullptr;
    const kvo_error_t rc = conmon_client_send_control_message(
        client, handle_response, &id, device_name, CONMON_MESSAGE_CLASS_VENDOR_SPECIFIC,
        CONMON_VENDOR_ID_MORVESSA, body, body_size, &kServerTimeout);
    if (rc != KVO_SUCCESS) {
        kvo_errbuf_t errbuf;
        std::printf("Error sending control message (request[%02x%02x]): [%s] %s\n", body->data[2],
                    body->data[3], device_name != nullptr ? device_name : "", kvo_error_message(rc, errbuf));
        std::printf("pending request %d\n", static_cast<int>(conmon_client_requests_pending(client)));
        // Nothing is recorded for a request that was not accepted, so no slot is taken.
        return rc;
    }
    Lock lock(g_MutexReq);
    // The first free slot takes the request. With the table full the message has still gone out
    // and success is returned, but the poller cannot cancel it and only the five-second server
    // time-out limits it.
    for (conmon_req_s &r : g_stConmonReq) {
        if (r.request_id == nullptr) {
            r.request_id = id;
            r.timereqms = qelvo_get_time_ms();
            break;
        }
    }
    return KVO_SUCCESS;
}

void handle_response(conmon_client_t *, conmon_client_request_id_t request_id, kvo_error_t)
{
    if (request_id == nullptr) {
        return;
    }
    Lock lock(g_MutexReq);
    // Any answer frees the slot, whether it reports success or failure. An id that is not found
    // was cancelled by the poller or never had a slot.
    for (conmon_req_s &r : g_stConmonReq) {
        if (r.request_id == request_id) {
            r.request_id = nullptr;
            break;
        }
    }
}

kvo_error_t qelvo_tarvo_control_set_reboot(const char *name, int mode)
{
    conmon_message_body_t body;
    conmon_morvessa_init_sys_reset_control(&body, kDelayWindowUs);
    // Any mode other than 0 is a factory reset, not a plain restart, so callers must pass 0 for
    // the latter.
    conmon_morvessa_sys_reset_control_set_mode(&body, mode != 0 ? CONMON_MORVESSA_SYS_RESET_FACTORY
                                                                : CONMON_MORVESSA_SYS_RESET_SOFT);
    return send_to(name, body, conmon_morvessa_sys_reset_control_get_size(&body));
}

kvo_error_t qelvo_tarvo_control_set_aes67_onoff(const char *name, int on)
{
    conmon_message_body_t body;
    conmon_morvessa_init_aes67_control(&body, kDelayWindowUs);
    // Without this call the message would be the poller's AES67 status query.
    conmon_morvessa_aes67_control_set_enable(&body, on != 0);
    return send_to(name, body, conmon_morvessa_aes67_control_get_size(&body));
}

kvo_error_t qelvo_tarvo_control_set_enc(const char *name, int encoding)
{
    conmon_message_body_t body;
    conmon_morvessa_init_enc_control(&body, 0);
    // Only the low 16 bits of the encoding are sent.
    conmon_morvessa_enc_control_set_encoding(&body, static_cast<uint16_t>(encoding));
    return send_to(name, body, conmon_morvessa_enc_control_get_size(&body));
}

kvo_error_t qelvo_tarvo_control_set_srate(const char *name, int rate)
{
    conmon_message_body_t body;
    conmon_morvessa_init_srate_control(&body, 0);
    conmon_morvessa_srate_control_set_rate(&body, static_cast<uint32_t>(rate));
    return send_to(name, body, conmon_morvessa_srate_control_get_size(&body));
}

kvo_error_t qelvo_tarvo_control_set_preferred(const char *name, int preferred)
{
    conmon_message_body_t body;
    // Cleared before the message is laid out, as in the poller's clock query, since the body is an
    // uninitialised local.
    std::memset(&body, 0, sizeof body);
    conmon_morvessa_init_clocking_control(&body, 0);
    conmon_morvessa_clocking_control_set_preferred(&body, preferred != 0);
    return send_to(name, body, conmon_morvessa_clocking_control_get_size(&body));
}

kvo_error_t qelvo_tarvo_control_set_dynamic(const char *name, int network)
{
    conmon_message_body_t body;
    conmon_morvessa_init_interface_control(&body, 0);
    // The network is the index of the interface in the message, cut to 16 bits.
    conmon_morvessa_interface_control_set_interface_address_dynamic(&body, static_cast<uint16_t>(network));
    return send_to(name, body, conmon_morvessa_interface_control_get_size(&body));
}

kvo_error_t qelvo_tarvo_control_set_static(const char *name, int network, uint32_t ip_address,
                                           uint32_t netmask, uint32_t gateway, uint32_t dns_server,
                                           const char *domain)
{
    conmon_message_body_t body;
    std::memset(&body, 0, sizeof body);
    conmon_morvessa_init_interface_control(&body, 0);
    const auto index = static_cast<uint16_t>(network);
    // The library takes the DNS server before the gateway, while this function's own parameters
    // have the gateway first. Passing them in the same order would swap the two.
    conmon_morvessa_interface_control_set_interface_address_static(&body, index, ip_address, netmask,
                                                                   dns_server, gateway);
    // An empty domain is none, as "0" is to the command.
    if (domain != nullptr && domain[0] != '\0') {
        conmon_message_size_info_t size{};
        // The size record starts from the message as built so far, so that the name is added
        // behind it and checked against the room left.
        init_message_size_info(&size, conmon_morvessa_interface_control_get_size(&body));
        const kvo_error_t rc =
            conmon_morvessa_interface_control_set_interface_domain_name(&body, &size, index, domain);
        if (rc != KVO_SUCCESS) {
            // A name that does not fit the message is refused rather than dropped silently.
            return rc;
        }
    }
    // The size is read from the body only now, after the optional name has been put in.
    return send_to(name, body, conmon_morvessa_interface_control_get_size(&body));
}

kvo_error_t qelvo_tarvo_control_clear_config(const char *name, int mode)
{
    conmon_message_body_t body;
    conmon_message_size_info_t size{};
    conmon_morvessa_init_clear_config_control(&body, &size, 0);
    // Mode 0 clears everything including the addresses; any other mode keeps the IP settings.
    conmon_morvessa_clear_config_control_set_action(&body, &size,
                                                    mode == 0 ? CONMON_MORVESSA_CLEAR_CONFIG_CLEAR_ALL
                                                              : CONMON_MORVESSA_CLEAR_CONFIG_KEEP_IP);
    return send_to(name, body, size.curr);
}

kvo_error_t qelvo_tarvo_upgrade(const char *name, const char *server, const char *path, uint32_t length)
{
    in_addr addr{};
    if (server == nullptr || inet_pton(AF_INET, server, &addr) != 1 || addr.s_addr == 0) {
        std::fprintf(stderr, "Invalid server address '%s'\n", server != nullptr ? server : "");
        return KVO_ERR_INVALIDPARAMETER;
    }
    conmon_message_body_t body;
    conmon_message_size_info_t size{};
    kvo_error_t rc = conmon_morvessa_init_upgrade_control_v3(&body, &size, 0);
    if (rc != KVO_SUCCESS) {
        return rc;
    }
    conmon_morvessa_upgrade_source_file_t file{};
    file.protocol = CONMON_MORVESSA_UPGRADE_PROTOCOL_TFTP_GET;
    // The standard TFTP port.
    file.port = 69;
    // Passed on as inet_pton stored it, in network byte order.
    file.addr_inet = addr.s_addr;
    file.file_len = length;
    file.filename = path != nullptr ? path : "";
    rc = conmon_morvessa_upgrade_control_set_source_file(&body, &size, &file);
    if (rc != KVO_SUCCESS) {
        return rc;
    }
    return send_to(name, body, size.curr);
}

kvo_error_t qelvo_tarvo_upgrade_query(const char *name)
{
    conmon_message_body_t body;
    conmon_message_size_info_t size{};
    const kvo_error_t rc = conmon_morvessa_init_upgrade_control_v3(&body, &size, 0);
    if (rc != KVO_SUCCESS) {
        return rc;
    }
    // The upgrade message without a source file asks for the state instead of starting an upgrade.
    return send_to(name, body, size.curr);
}

kvo_error_t qelvo_tarvo_send_ready_query(app_global_t *app)
{
    conmon_message_body_t &body = app->buffers.body;
    kvo_error_t rc;
    uint16_t type;
    // Before this point the question is whether the local service is ready, sent over the local
    // channel and repeated every second. Beyond it, routing readiness is asked for by a control
    // message every five seconds. Each call arms the timer for the next one.
    if (app->tarvo_state > LOCAL_TARVO_HAVE_CONMON) {
        type = CONMON_MORVESSA_MESSAGE_TYPE_ROUTING_READY_QUERY;
        conmon_morvessa_init_query_message(&body, type, kDelayWindowUs);
        // Sent without a device name, a callback or an id, so it takes no slot in the request
        // table and the poller's sweep does not cancel it.
        rc = conmon_client_send_control_message(
            app->conmon, nullptr, nullptr, nullptr, CONMON_MESSAGE_CLASS_VENDOR_SPECIFIC,
            CONMON_VENDOR_ID_MORVESSA, &body, conmon_morvessa_query_message_get_size(&body), nullptr);
        (void)qelvo_tarvo_connect_timer_schedule(&app->timer, CONNECT_TIMER_READY_QUERY,
                                                 &kRoutingReadyInterval);
    } else {
        type = CONMON_MORVESSA_MESSAGE_TYPE_TARVO_READY_QUERY;
        conmon_morvessa_init_query_message(&body, type, 0);
        rc = conmon_client_send_monitoring_message(
            app->conmon, nullptr, nullptr, CONMON_CHANNEL_TYPE_LOCAL, CONMON_MESSAGE_CLASS_VENDOR_SPECIFIC,
            CONMON_VENDOR_ID_MORVESSA, &body, conmon_morvessa_query_message_get_size(&body));
        (void)qelvo_tarvo_connect_timer_schedule(&app->timer, CONNECT_TIMER_READY_QUERY,
                                                 &kTarvoReadyInterval);
    }
    std::printf("Send ready query 0x%04x\n", static_cast<unsigned>(type));
    return rc;
}

// ---- Status messages ----

void qelvo_tarvo_handle_conmon_status_message(conmon_client_t *client, conmon_channel_type_t channel_type,
                                              conmon_channel_direction_t channel_direction,
                                              const conmon_message_head_t *head,
                                              const conmon_message_body_t *body)
{
    if (head == nullptr || body == nullptr) {
        return;
    }
    conmon_instance_id_t iid{};
    conmon_message_head_get_instance_id(head, &iid);
    // The client knows a name only for devices in its subscription table, so a message from any
    // other device is dropped by the null test below.
    const char *name = conmon_client_device_name_for_instance_id(client, &iid);
    // The size field is in network byte order. It must cover the message head and the vendor head,
    // or the message type read further down would lie outside what was received.
    const uint16_t total = kvo_load_be16(reinterpret_cast<const uint8_t *>(&head->_size));
    if (name == nullptr || channel_direction != CONMON_CHANNEL_DIRECTION_RX ||
        (channel_type != CONMON_CHANNEL_TYPE_STATUS && channel_type != CONMON_CHANNEL_TYPE_LOCAL) ||
        conmon_message_head_get_message_class(head) != CONMON_MESSAGE_CLASS_VENDOR_SPECIFIC ||
        total < CONMON_MESSAGE_HEAD_SIZE + conmon_morvessa_message_get_head_size() ||
        !conmon_vendor_id_equals(conmon_message_head_get_vendor_id(head), CONMON_VENDOR_ID_MORVESSA)) {
        return;
    }
    // The head's size is what arrived; never more than one body.
    uint16_t body_size = conmon_message_head_get_body_size(head);
    if (body_size > CONMON_MESSAGE_MAX_BODY_SIZE) {
        body_size = CONMON_MESSAGE_MAX_BODY_SIZE;
    }

    tarvo_dev_t *dev = qelvo_tarvo_dev_find(name, nullptr, QELVO_TARVO_DEV_FIND_BY_NAME);
    if (dev != nullptr) {
        if (!same_instance(dev->id, iid)) {
            // A known name with a new instance id is the same device under another identity; the
            // stored id is renewed so that the search by instance id finds it again.
            dev->id = iid;
        }
    } else {
        const uint8_t *d = iid.device_id.data;
        std::printf("%s: name %p %s devid %02x%02x%02x%02x%02x%02x%02x%02x processid %x error!!!!!!!!!!!\n",
                    __func__, static_cast<const void *>(name), name, d[0], d[1], d[2], d[3], d[4], d[5], d[6],
                    d[7], static_cast<unsigned>(iid.process_id));
        // The name may have changed before the table learnt of it, so the record is tried by the
        // identity of the sender as well.
        dev = qelvo_tarvo_dev_find(nullptr, &iid, QELVO_TARVO_DEV_FIND_BY_INSTANCE_ID);
        if (dev == nullptr) {
            return;
        }
    }

    // Read before the message is applied, because the call below may set the flag; comparing the
    // two values catches the change itself, so later messages do not reopen the device.
    const bool was_ready = dev->bRoutingReady != 0;
    (void)conmon_kvo_print_msg(dev, body, body_size);
    // A device that has just become ready for routing is opened again.
    if (!was_ready && dev->bRoutingReady != 0) {
        (void)qelvo_tarvo_routing_reconnect_device(dev);
    }
    // The record was updated above for every type. Only these notices also touch the routing side,
    // and other types end there.
    switch (conmon_morvessa_message_get_type(body)) {
    case CONMON_MORVESSA_MESSAGE_TYPE_TX_CHANNEL_CHANGE:
        walk_id_set(*dev, Notice::TxChannel, body, body_size);
        break;
    case CONMON_MORVESSA_MESSAGE_TYPE_RX_CHANNEL_CHANGE:
        walk_id_set(*dev, Notice::RxChannel, body, body_size);
        break;
    case CONMON_MORVESSA_MESSAGE_TYPE_TX_LABEL_CHANGE:
        walk_id_set(*dev, Notice::TxLabel, body, body_size);
        break;
    case CONMON_MORVESSA_MESSAGE_TYPE_TX_FLOW_CHANGE:
        flow_changed(*dev, ZR_DEVICE_COMPONENT_TXFLOWS);
        break;
    case CONMON_MORVESSA_MESSAGE_TYPE_RX_FLOW_CHANGE:
        flow_changed(*dev, ZR_DEVICE_COMPONENT_RXFLOWS);
        break;
    case CONMON_MORVESSA_MESSAGE_TYPE_PROPERTY_CHANGE:
        (void)qelvo_tarvo_routing_reconnect_device(dev);
        break;
    default:
        break;
    }
}

// ---- The status poller ----

void qelvo_tarvo_conmon__poll_reset(void)
{
    // Lets a series of passes start with a closed time-out window, independent of earlier ones.
    g_PendingSinceMs = 0;
}

int qelvo_tarvo_conmon__poll_pass(app_global_t *app, int64_t now_ms)
{
    // Held for the whole pass, so that the device records copied from the table are not deleted by
    // the browse callbacks while they are used.
    qelvo_tarvo_net_lock();
    int sent = 0;
    bool used = false;
    if (app->conmon != nullptr) {
        // Read before the time-out sweep, so requests cancelled in this pass still count against
        // its budget and make room only in the next.
        const uint32_t pending = conmon_client_requests_pending(app->conmon);
        used = cancel_timed_out(*app, pending, now_ms);
        if (pending < kMaxOutstanding) {
            // The sweep stands to the left of the || so that it runs even when a request has
            // already been cancelled.
            used = status_sweep(*app, now_ms, pending, &sent) || used;
        }
    }
    if (used) {
        // The library has new requests and timers: the main loop computes its wait again.
        qelvo_tarvo_net_used();
    }
    qelvo_tarvo_net_unlock();
    return sent;
}

int qelvo_tarvo_pthread_get_params(app_global_t *app)
{
    Lock lock(g_PollThreadMutex);
    // A second start is not an error: the running poller is kept and the new argument is not used.
    if (g_PollRunning) {
        return 0;
    }
    // Cleared before the thread exists, or a poller started again after a stop would leave its
    // loop at once.
    g_PollStop.store(false);
    if (pthread_create(&g_PollThread, nullptr, poller_main, app) != 0) {
        std::printf("%s: cannot start the status poller\n", __func__);
        return -1;
    }
    (void)pthread_setname_np(g_PollThread, "tarvod-poll");
    // Set only after the thread was created, so that the stop function never joins an invalid
    // handle.
    g_PollRunning = true;
    return 0;
}

void qelvo_tarvo_conmon__poll_stop(void)
{
    {
        Lock lock(g_PollThreadMutex);
        // The first caller clears the flag under the mutex, and a later one returns here, so a
        // thread is joined only once.
        if (!g_PollRunning) {
            return;
        }
        g_PollRunning = false;
        g_PollStop.store(true);
    }
    // Joined with the mutex released. The caller must not hold the network lock, because the
    // poller may need it to finish its last pass.
    pthread_join(g_PollThread, nullptr);
}
