// The routing session: sockets, the request table with its sequence numbers, response matching,
// domain events, and the open and closed device lists.
//
// A slot's relay request id is cleared when the slot is taken and when its request goes out over
// a socket, though the slot's other fields keep what they held: the manager's transport errors
// are matched on that id alone, and a late one for a cancelled relayed request would otherwise
// complete whichever request holds the slot now, with the wrong error.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "kvo_string.h"
#include "routing_domain.h"
#include "zapi.h"
#include "zapi_core.h"
#include "zr_private.h"

namespace {

const char *const kTag = "zr_devices";

// Ends a pending request without telling anyone; cancelling, completing and the silent drop on
// device close come through here. The batch hook runs while the slot still belongs to the request.
// The code is zeroed because zr_devices_allocate_request does not set it, so the next holder would
// otherwise inherit it; a callback that asks for the code of its finished request therefore reads
// 0.
void release_slot(zr_devices_t *d, zr_request_t *r)
{
    zr_batch__request_ended(r);
    r->code = 0;
    zr_request_table_release(d, r);
}

// With an event loop the sockets are registered there, so nobody has to be told. Without one the
// application's select set has gone stale. A change made during zr_devices_process is merely noted
// and reported once at its end, not in the middle of its socket walk.
void report_sockets_changed(zr_devices_t *d)
{
    if (d->events)
        return;
    if (d->async_info.processing)
        d->async_info.sockets_changed = true;
    else if (d->sockets_changed)
        d->sockets_changed(d);
}

// Takes the head again on every round instead of walking, so the loop holds no pointer into a
// device that was just deleted. The list node is part of the device, hence the unlinking before
// the delete.
void free_closed_devices(zr_devices_t *d)
{
    while (d->closed_devices.head) {
        auto *dev = static_cast<zr_device_t *>(d->closed_devices.head->data);
        kvo_list_remove(&dev->list);
        zr_device__delete(dev);
    }
}

// The id doubles as the "deletion is scheduled" flag tested by DispatchGuard and
// zr_devices__release_device. It is cleared first, since a stale id would leave devices closed
// later waiting for an event that has already run.
void on_delete_closed(kvo_event_cause_t, kvo_event_loop_t *, kvo_postproc_event_id_t, void *user)
{
    auto *d = static_cast<zr_devices_t *>(user);
    d->delete_closed_postproc_event_id = 0;
    free_closed_devices(d);
}

// Devices closed from inside a callback are kept until the outermost dispatch ends, so the code
// that called the callback never touches a freed device.
struct DispatchGuard {
    // Guards nest: zr_devices_process raises the depth to 1 and read_socket below it to 2. The
    // inner guard brings it back to 1 and frees nothing; the outer one reaches 0 and does the
    // freeing.
    explicit DispatchGuard(zr_devices_t *d) : d(d) { ++depth(d); }
    ~DispatchGuard()
    {
        // When a deletion event is already scheduled on the loop, the freeing is left to it.
        if (--depth(d) == 0 && !d->delete_closed_postproc_event_id)
            free_closed_devices(d);
    }
    static uint32_t &depth(zr_devices_t *d) { return d->dispatch_depth; }
    zr_devices_t *d;
};

// The return value cannot tell an empty socket from a datagram that was read, as both give
// success; got makes the difference.
kvo_error_t read_socket(zr_devices_t *d, kvo_socket_t s, bool *got = nullptr);
constexpr unsigned kMaxDatagramsPerWake = 64;

void on_socket(kvo_event_cause_t cause, kvo_socket_t s, kvo_socket_event_type_t type, void *user)
{
    // A wake-up for another cause or event type returns before the user pointer is touched.
    if (cause != KVO_EVENT_CAUSE_FIRED || type != KVO_SOCKET_EVENT_TYPE_READ)
        return;
    auto *d = static_cast<zr_devices_t *>(user);
    // Drain a burst in one wake-up (bounded, so one busy socket cannot starve the loop).
    for (unsigned i = 0; i < kMaxDatagramsPerWake; ++i) {
        bool got = false;
        // A malformed datagram still sets got, so the ones behind it are read in the same wake-up.
        // An empty socket leaves got false and ends the drain.
        if (read_socket(d, s, &got) || !got)
            break;
    }
}

// Non-blocking mode is a must, because on_socket reads until nothing is left and a blocking socket
// would hang the loop on that last read. On failure the socket stays open, and closing it is up to
// the caller.
kvo_error_t setup_socket(zr_devices_t *d, kvo_socket_t s)
{
    kvo_error_t err = kvo_socket_set_blocking(s, false);
    if (err)
        return err;
    // The update insists that the socket has no read handler yet, so registering one twice shows
    // up as an error instead of replacing the first handler.
    if (d->events)
        return kvo_event_loop_socket_update(d->events, s, KVO_SOCKET_EVENT_TYPE_READ, on_socket, d,
                                            KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST);
    report_sockets_changed(d);
    return KVO_SUCCESS;
}

// Does nothing for a socket that was not opened, which lets zr_devices_delete call it on a
// half-built session. The loop registration goes before the close: once closed, the descriptor
// number can be handed to another socket, and the loop would then be watching the wrong one.
void close_socket(zr_devices_t *d, kvo_socket_t *s, const char *what)
{
    if (!kvo_socket_is_valid(*s))
        return;
    zr_devices__log(d, KVO_LOGLEVEL_INFO, "%s: closing zrcp %scomms socket %d\n", kTag, what, *s);
    if (d->events)
        kvo_event_loop_socket_update(d->events, *s, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                     KVO_EVENT_LOOP_UPDATE_MUST_EXIST);
    kvo_socket_close(s);
}

// Answers to every device queried at once arrive together, and the session never asks again:
// what the socket cannot hold is lost. 256 devices answering with full pages take about 590 KB
// of kernel buffer (a 1400-byte datagram counts about 2.3 KB), small answers about 0.8 to 1.3 KB
// each. 1 MiB asked for (the kernel doubles it where net.core.rmem_max allows) holds 256 full
// pages with room to spare, or well over a thousand small answers.
constexpr uint32_t kReceiveBufferSize = 1024 * 1024;

// A small buffer is reported but is no error, and the session goes on with what it got. When
// setting the size fails, it is not read back and the notice shows 0 bytes.
void size_receive_buffer(zr_devices_t *d, kvo_socket_t s)
{
    uint32_t got = 0;
    if (kvo_socket_set_recv_buffer_size(s, kReceiveBufferSize) != KVO_SUCCESS ||
        kvo_socket_get_recv_buffer_size(s, &got) != KVO_SUCCESS || got < kReceiveBufferSize)
        zr_devices__log(d, KVO_LOGLEVEL_NOTICE,
                        "%s: receive buffer of %u bytes for bursts of answers (asked for %u; see "
                        "net.core.rmem_max)\n",
                        kTag, got, kReceiveBufferSize);
}

// May be called repeatedly: devices_create opens the socket, and later calls for AF_INET addresses
// find it valid and return at once. A socket that cannot be set up is closed again instead of
// being left open unwatched.
kvo_error_t enable_udp(zr_devices_t *d)
{
    if (kvo_socket_is_valid(d->s))
        return KVO_SUCCESS;
    zr_devices__log(d, KVO_LOGLEVEL_DEBUG, "%s: creating INET socket\n", kTag);
    kvo_error_t err = kvo_socket_init_datagram(&d->s, KVO_AF_INET);
    if (!err) {
        size_receive_buffer(d, d->s);
        err = setup_socket(d, d->s);
        if (err)
            kvo_socket_close(&d->s);
    }
    return err;
}

// The first engine address decides the directory of our socket. Once the socket exists, later
// calls succeed without looking at their address, even if it names another path.
kvo_error_t enable_unix(zr_devices_t *d, const kvo_sockaddr_t *engine)
{
    if (kvo_socket_is_valid(d->s_unix))
        return KVO_SUCCESS;
    zr_devices__log(d, KVO_LOGLEVEL_DEBUG, "%s: creating UNIX socket\n", kTag);
    const char *path = engine ? kvo_sockaddr_unix_path(engine) : nullptr;
    if (!path || !*path) {
        zr_devices__log(d, KVO_LOGLEVEL_ERROR, "%s: unable to get sock path\n", kTag);
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The comparison is >= because sun_path also has to hold the terminating zero: with an array
    // of 108 bytes, the longest path accepted has 107 characters.
    if (std::strlen(path) >= sizeof(d->s_unix_addr._.sun.sun_path)) {
        zr_devices__log(d, KVO_LOGLEVEL_ERROR, "%s: sock path is too long\n", kTag);
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Our socket lives beside the engine's, so that the engine can answer to its path.
    std::string dir(path);
    size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos) {
        zr_devices__log(d, KVO_LOGLEVEL_ERROR, "%s: unable to get directory for path '%s': %s (%d)\n", kTag,
                        path, "no directory", 0);
        return KVO_ERR_SYSTEM;
    }
    // Cuts the path to its directory: "/run/x/engine" becomes "/run/x". For "/engine" the slash is
    // at 0, and cutting there would leave an empty string, so one character is kept to give "/".
    dir.resize(slash == 0 ? 1 : slash);
    char unique[sizeof(d->s_unix_addr._.sun.sun_path)];
    kvo_error_t err = kvo_get_prefixed_unique_unix_path(dir.c_str(), unique, sizeof unique);
    if (err) {
        zr_devices__log(d, KVO_LOGLEVEL_ERROR, "%s: unable to get unique path in directory '%s': %d\n", kTag,
                        dir.c_str(), static_cast<int>(err));
        return err;
    }
    err = kvo_sockaddr_init_unix(&d->s_unix_addr, unique);
    if (err) {
        zr_devices__log(d, KVO_LOGLEVEL_ERROR, "%s: unable to init unix socket with path '%s': %d\n", kTag,
                        unique, static_cast<int>(err));
        return err;
    }
    // Binding comes before setup_socket, so the socket already has the path the engine answers to
    // when reading starts. If the setup fails, the bound socket is closed again.
    err = kvo_socket_bind_datagram(&d->s_unix, &d->s_unix_addr);
    if (!err) {
        err = setup_socket(d, d->s_unix);
        if (err)
            kvo_socket_close(&d->s_unix);
    }
    return err;
}

// Builds the same key that zr_devices_send_message stores: the sequence number with bit 16 set, so
// 0x002a becomes 0x1002a and 0 becomes 0x10000. A key is thus nonzero even for sequence number 0.
// Both places must change together, or answers no longer find their slots.
zr_request_t *match_response(zr_devices_t *d, const zgcp_head_t *head)
{
    return zr_request_table_find_key(d, 0x10000u | zgcp_seqnum(head));
}

// Takes one datagram through the size, status, sequence number and opcode checks and hands it to
// the device of the matching request. A dropped datagram counts as success; an error means that
// the socket itself could not be read. The receive buffer belongs to the session and is
// overwritten by the next read, so packet data needed later has to be copied.
kvo_error_t read_socket(zr_devices_t *d, kvo_socket_t s, bool *got)
{
    DispatchGuard guard(d);
    auto *buf = zgcp_packet_buf_default_buf(&d->buffer.recv_zgcp_packet);
    size_t len = sizeof d->buffer.recv_zgcp_packet.packet;
    kvo_error_t err = kvo_socket_recvfrom(s, d->buffer.recv_zgcp_packet.packet, &len, &d->buffer.source_addr);
    if (err == KVO_ERR_INTERRUPTED)
        return err;
    // Nothing was waiting on the non-blocking socket. That is the normal end of a drain, so it is
    // success with got left as it was.
    if (err == KVO_ERR_TIMEDOUT)
        return KVO_SUCCESS;
    if (err == KVO_ERR_TRUNCATED) {
        // Longer than any control packet: dropped, never read as its first bytes, and the socket's
        // other datagrams still read.
        zr_devices__log(d, KVO_LOGLEVEL_ERROR, "%s: Error reading socket %d: %s", kTag, s,
                        kvo_error_message(err, d->buffer.errbuf));
        return KVO_SUCCESS;
    }
    // Set before the content checks, because a datagram that is dropped below has still been taken
    // off the socket.
    if (got)
        *got = !err;
    if (err) {
        zr_devices__log(d, KVO_LOGLEVEL_ERROR, "%s: Error reading socket %d: %s", kTag, s,
                        kvo_error_message(err, d->buffer.errbuf));
        return err;
    }
    zr_devices__log(d, KVO_LOGLEVEL_DEBUG, "%s: Got a message (%u bytes)", kTag, static_cast<unsigned>(len));
    const zgcp_head_t *head = zgcp_head_from_buf(buf);
    // Has to come before the other header fields are used: the buffer is reused, and after a short
    // datagram the rest of the header would still hold bytes of an earlier packet.
    if (zgcp_verify_size(head, len) == 0) {
        zr_devices__log(d, KVO_LOGLEVEL_WARNING, "%s: Malformed response (%u bytes) dropped", kTag,
                        static_cast<unsigned>(len));
        return KVO_SUCCESS;
    }
    if (zgcp_status(head) == ZGCP_Request) {
        zr_devices__log(d, KVO_LOGLEVEL_WARNING, "%s: Unexpected request seqnum=0x%04x opcode=0x%04x", kTag,
                        zgcp_seqnum(head), zgcp_opcode(head));
        return KVO_SUCCESS;
    }
    // The opcode comparison below reads the request packet kept in the slot, so that packet must
    // not be overwritten while its answer is awaited.
    zr_request_t *r = match_response(d, head);
    // An answer carries the opcode of its request; anything else is not the answer to this slot.
    if (!r || zgcp_opcode(zgcp_head_from_buf(zgcp_packet_buf_default_buf(&r->packet))) != zgcp_opcode(head)) {
        zr_devices__log(d, KVO_LOGLEVEL_NOTICE, "%s: Unhandled response seqnum=0x%04x opcode=0x%04x", kTag,
                        zgcp_seqnum(head), zgcp_opcode(head));
        return KVO_SUCCESS;
    }
    // The device comes from the slot, not from the sender's address, which is passed along for the
    // device to use. Handling the answer can release the slot and let a callback take it again, so
    // r is not used after this call.
    zr_device_handle_socket_response(r->device, r, &d->buffer.source_addr, zgcp_packet_from_buf(buf));
    zr_devices__log(d, KVO_LOGLEVEL_DEBUG, "%s: finished", kTag);
    return KVO_SUCCESS;
}

// True for a real domain id: all bytes 0 means none is set and all bytes 0xFF means ad hoc. One
// differing byte is enough, so fifteen 0xFF and one 0x01 count as managed. A session without a
// component gets the all-0xFF id and is therefore not managed.
bool is_managed(const zr_devices_t *d)
{
    const tarvo_domain_uuid_t uuid = zr_devices_get_domain_uuid(d);
    bool zero = true, adhoc = true;
    for (uint8_t b : uuid.data) {
        zero = zero && b == 0;
        adhoc = adhoc && b == 0xFF;
    }
    return !zero && !adhoc;
}

// A managed-domain device waiting for its lookup gets one when the manager is reachable, and
// loses it when the manager goes.
void on_zdm_connection(zr_devices_t *d, zapi_core_zdm_connection_state_t state)
{
    if (!is_managed(d))
        return;
    // The next node is fetched before the device is worked on, because an error state can make the
    // application close the device and move its node to the closed list. The caller's
    // DispatchGuard keeps that memory alive meanwhile.
    for (kvo_list_node_t *n = d->active_devices.head; n;) {
        auto *dev = static_cast<zr_device_t *>(n->data);
        kvo_list_node_t *next = n->next;
        if (!dev->local_connection && dev->state == ZR_DEVICE_STATE_INTERNAL_RESOLVING) {
            if (state == ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED) {
                // A nonzero id means that a lookup is already running; a repeated "connected"
                // event must not start a second one.
                if (!dev->domain.lookup_id) {
                    if (kvo_error_t err = zr_device_create_lookup(dev))
                        zr_device_set_state(dev, ZR_DEVICE_STATE_INTERNAL_ERROR, err,
                                            "Creating lookup after connection to ZDM");
                }
            } else if (dev->domain.lookup_id) {
                // The device stays in its resolving state with the id back at 0, and that is what
                // lets the next "connected" event create a new lookup for it.
                routing_domain_cancel_lookup(d->domain, dev->domain.lookup_id);
                dev->domain.lookup_id = 0;
            }
        }
        n = (next && next->list == &d->active_devices) ? next : nullptr;
    }
}

// The guard covers the whole event, since both the application's callback and the state changes
// can close devices while a list is being walked.
void on_component_event(zapi_component_t *component, const zapi_component_event_t *event)
{
    auto *d = static_cast<zr_devices_t *>(zapi_component_get_context(component));
    if (!d)
        return;
    DispatchGuard guard(d);
    // Lives on the stack, so the application may use the event during its callback but must not
    // keep the pointer.
    zr_devices_event_t ev{d, ZR_DEVICES_EVENT_TYPE_DOMAIN_CHANGING};
    switch (zapi_component_event_get_type(event)) {
    // The application is told first, while its devices are still in their old state; the devices
    // that are not local connections are then put into the error state one by one.
    case ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGING:
        if (d->event_fn)
            d->event_fn(&ev);
        // Closed devices stay linked (on the closed list) until the dispatch ends: walking on
        // from a node that left the open list stops the walk instead of reading freed memory.
        for (kvo_list_node_t *n = d->active_devices.head; n;) {
            auto *dev = static_cast<zr_device_t *>(n->data);
            kvo_list_node_t *next = n->next;
            if (!dev->local_connection)
                zr_device_set_state(dev, ZR_DEVICE_STATE_INTERNAL_ERROR, KVO_ERR_POLICY,
                                    "Device closed due to domain change");
            n = (next && next->list == &d->active_devices) ? next : nullptr;
        }
        break;
    case ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGED:
        ev.type = ZR_DEVICES_EVENT_TYPE_DOMAIN_CHANGED;
        if (d->event_fn)
            d->event_fn(&ev);
        break;
    case ZAPI_COMPONENT_EVENT_TYPE_ZDM_CONNECTION_CHANGED:
        on_zdm_connection(d, zapi_component_event_get_zdm_connection_state(event));
        break;
    default:
        break;
    }
}

// A relayed message can complete requests and run their callbacks, just like a datagram in
// read_socket, so it needs the same protection against devices being freed midway.
void on_component_message(const zapi_zdp_component__on_recv_msg_t *message, void *context)
{
    auto *d = static_cast<zr_devices_t *>(context);
    if (!d)
        return;
    DispatchGuard guard(d);
    routing_domain_handle_receive_msg(d->domain, message);
}

// An id is a pointer to a slot, so it is looked up in the table before anything reads through it.
// Passing means that the slot belongs to this table, not that its request is pending; code that
// needs a pending request also tests id->active. The result is 0 on success, so callers pick their
// fallback value when it is nonzero.
kvo_error_t check_id(const zr_devices_t *d, tarvo_request_id_t id, const char *fn)
{
    if (!d)
        return KVO_ERR_INVALIDPARAMETER;
    if (!zr_request_table_holds(d, id)) {
        zr_devices__log(d, KVO_LOGLEVEL_ERROR, "%s: Unknown request id %p", fn, static_cast<void *>(id));
        return KVO_ERR_INVALIDPARAMETER;
    }
    return KVO_SUCCESS;
}

// Weaker than is_managed: the ad hoc id of all 0xFF counts as set here, and just the all-zero id
// does not.
bool domain_is_set(const zr_devices_t *d)
{
    const tarvo_domain_uuid_t uuid = zr_devices_get_domain_uuid(d);
    for (uint8_t b : uuid.data) {
        if (b)
            return true;
    }
    return false;
}

// Name-service sockets of the open devices. A device's callback may close devices: the walk goes
// on only from a node still on the open list (closed ones are freed when the dispatch ends).
void process_device_sockets(zr_devices_t *d, tarvo_sockets_t *sockets)
{
    for (kvo_list_node_t *n = d->active_devices.head; n;) {
        kvo_list_node_t *next = n->next;
        // An error of one device is logged and the walk goes on, so it does not keep the other
        // devices from being served.
        if (kvo_error_t err = zr_device_process_sockets(static_cast<zr_device_t *>(n->data), sockets))
            zr_devices__log(d, KVO_LOGLEVEL_ERROR, "%s: Error processing sockets: %s", kTag,
                            kvo_error_message(err, d->buffer.errbuf));
        n = (next && next->list == &d->active_devices) ? next : nullptr;
    }
}

} // namespace

// Accepts a missing session, environment or log and then prints nothing, so callers such as the
// failure paths need no checks of their own.
void zr_devices__log(const zr_devices_t *devices, kvo_loglevel_t level, const char *format, ...)
{
    if (!devices || !devices->env || !devices->env->log)
        return;
    va_list ap;
    va_start(ap, format);
    kvo_vlog(devices->env->log, level, format, ap);
    va_end(ap);
}

// Makes sure that the socket for the address family exists. A null address is treated as AF_UNSPEC
// and ends in the error branch, where it is logged as protocol -1.
kvo_error_t zr_devices__enable_protocol(zr_devices_t *devices, const kvo_sockaddr_t *address)
{
    switch (address ? address->_.sa.sa_family : AF_UNSPEC) {
    case AF_INET:
        return enable_udp(devices);
    case AF_UNIX:
        return enable_unix(devices, address);
    default:
        zr_devices__log(devices, KVO_LOGLEVEL_ERROR, "%s: unsupported protocol %d\n", kTag,
                        address ? address->_.sa.sa_family : -1);
        return KVO_ERR_INVALIDPARAMETER;
    }
}

// Being on this list is what makes a device open: the domain and socket walks go over it, and
// zr_devices_delete refuses to run while it has entries.
void zr_devices__add_device(zr_devices_t *devices, zr_device_t *device)
{
    kvo_list_insert_tail(&devices->active_devices, &device->list);
}

// With fire set, each pending request of the device ends through its callback with
// KVO_ERR_CLOSING; otherwise its slot is released silently. The callbacks run in the middle of the
// table walk, and the callback_depth raised by zr_devices_complete_request is what keeps them from
// replacing the table.
void zr_devices__drop_requests_of(zr_devices_t *d, zr_device_t *device, bool fire)
{
    zr_request_table_each_active(d, [d, device, fire](zr_request_t *r) {
        if (r->device != device)
            return;
        if (fire)
            zr_devices_complete_request(d, r, KVO_ERR_CLOSING);
        else
            release_slot(d, r);
    });
}

// Ends the requests first, while the device can still be handed to their callbacks and before it
// is queued for deletion; a pending slot left behind would point at freed memory. The device may
// be gone when this returns, so the caller must not touch it again.
void zr_devices__release_device(zr_devices_t *d, zr_device_t *device)
{
    zr_devices__drop_requests_of(d, device, d->fire_callbacks_on_device_close);
    kvo_list_insert_tail(&d->closed_devices, &device->list);
    // One scheduled event serves all devices closed before it runs. If it cannot be added, the id
    // stays 0 and the deletion falls to the check below or to the outermost DispatchGuard.
    if (d->events && !d->delete_closed_postproc_event_id &&
        kvo_event_loop_postproc_add(d->events, &d->delete_closed_postproc_event_id, on_delete_closed, d) != 0)
        d->delete_closed_postproc_event_id = 0;
    // No event is pending and no dispatch is running, so nothing later would free the device: it
    // is done now.
    if (!d->delete_closed_postproc_event_id && d->dispatch_depth == 0)
        free_closed_devices(d);
}

// Reads the opcode from the packet kept in the slot. For an unknown id the output is left
// untouched.
kvo_error_t zr_devices__request_opcode(zr_devices_t *devices, tarvo_request_id_t id, zgcp_opcode_t *opcode)
{
    kvo_error_t err = check_id(devices, id, __func__);
    if (!err)
        *opcode = zgcp_opcode(zgcp_head_from_buf(zgcp_packet_buf_default_buf(&id->packet)));
    return err;
}

// Builds the session in steps. Without a core in the environment, component and domain stay null
// and the session works without a domain manager. The output is written at the very end, so the
// caller does not get a half-built session.
static kvo_error_t devices_create(kvo_env_t *env, zr_devices_t **out)
{
    auto *d = new (std::nothrow) zr_devices_t();
    if (!d)
        return KVO_ERR_NOMEMORY;
    d->env = env;
    d->events = env->events;
    // Marks both sockets as not opened before any step can fail, because the cleanup decides by
    // this value whether there is something to close.
    d->s = d->s_unix = -1;
    if (zapi_core_t *core = kvo_env_get_zapi_core(env)) {
        d->component = zapi_component_new(core, d, on_component_event, on_component_message);
        if (!d->component) {
            delete d;
            return KVO_ERR_NOMEMORY;
        }
        // Failures up to this point are undone by hand. Those further down go through
        // zr_devices_delete, which copes with missing parts and cannot refuse here, as no device
        // is open yet.
        if (kvo_error_t err = routing_domain_new(d, &d->domain)) {
            zapi_component_delete(d->component);
            delete d;
            return err;
        }
    }
    // Not finding the loopback interface is no reason to fail: have_localhost stays false and
    // zr_devices_get_localhost returns null.
    if (kvo_error_t err = kvo_interface_get_loopback(&d->localhost)) {
        zr_devices__log(d, KVO_LOGLEVEL_WARNING, "%s: Error getting localhost interface index: %d\n", kTag,
                        static_cast<int>(err));
    } else {
        d->have_localhost = true;
        zr_devices__log(d, KVO_LOGLEVEL_DEBUG, "%s: Found localhost interface with index %d\n", kTag,
                        static_cast<int>(d->localhost.index));
    }
    d->handles = zr_handles_new(1);
    // The table starts with 16 slots; zr_devices_set_request_limit can replace it while nothing is
    // pending.
    kvo_error_t err = d->handles ? zr_request_table_reset(d, 16) : kvo_error_t{KVO_ERR_NOMEMORY};
    if (!err)
        err = enable_udp(d);
    if (err) {
        zr_devices_delete(d);
        return err;
    }
    // Events are switched on last, so that on_component_event finds the table, the handles and the
    // socket in place.
    if (d->component)
        zapi_component_set_events_enable(d->component, true);
    zr_devices__log(d, KVO_LOGLEVEL_INFO, "%s: opened zrcp comms socket %d\n", kTag, d->s);
    *out = d;
    return KVO_SUCCESS;
}

extern "C" {

kvo_error_t zr_devices_new(kvo_env_t *env, zr_devices_t **devices)
{
    if (!env || !devices)
        return KVO_ERR_INVALIDPARAMETER;
    *devices = nullptr;
    return devices_create(env, devices);
}

// Stricter than zr_devices_new: the environment must have a core and be of one of two accepted
// kinds, otherwise the result is KVO_ERR_INVALIDDATA. The output is null after such a failure.
kvo_error_t zr_devices_new_zapi(zapi_t *zapi, zr_devices_t **devices)
{
    if (!zapi || !devices)
        return KVO_ERR_INVALIDPARAMETER;
    *devices = nullptr;
    kvo_env_t *env = zapi_get_env(zapi);
    if (!env)
        return KVO_ERR_INVALIDDATA;
    zapi_environment_t kind = zapi_get_zapi_environment(zapi);
    if (!kvo_env_get_zapi_core(env) || (kind != 1 && kind != ZAPI_ENVIRONMENT__STANDALONE))
        return KVO_ERR_INVALIDDATA;
    return devices_create(env, devices);
}

// Refuses with KVO_ERR_INVALIDSTATE while devices are open and has then freed nothing, so the
// caller can close them and try again. It must not be called from a callback of this session: the
// DispatchGuard further up the stack would still count down in the freed object.
kvo_error_t zr_devices_delete(zr_devices_t *devices)
{
    if (!devices)
        return KVO_ERR_INVALIDPARAMETER;
    if (devices->active_devices.count)
        return KVO_ERR_INVALIDSTATE;
    // A deletion event still waiting in the loop would run with a pointer to the deleted session,
    // so it is withdrawn and its work is done directly below.
    if (devices->delete_closed_postproc_event_id)
        kvo_event_loop_postproc_remove(devices->events, devices->delete_closed_postproc_event_id,
                                       on_delete_closed, devices);
    devices->delete_closed_postproc_event_id = 0;
    // Closed devices go first, while the request table, sockets, handles and domain of the session
    // still exist.
    free_closed_devices(devices);
    zr_request_table_free(devices);
    close_socket(devices, &devices->s, "");
    close_socket(devices, &devices->s_unix, "unix ");
    zr_handles_delete(devices->handles);
    routing_domain_delete(devices->domain);
    zapi_component_delete(devices->component);
    delete devices;
    return KVO_SUCCESS;
}

kvo_env_t *zr_devices_get_env(const zr_devices_t *devices)
{
    return devices ? devices->env : nullptr;
}

kvo_event_loop_t *zr_devices_events(const zr_devices_t *devices)
{
    return devices ? devices->events : nullptr;
}

zr_handles_t *zr_devices_get_handles(const zr_devices_t *devices)
{
    return devices ? devices->handles : nullptr;
}

const kvo_interface_t *zr_devices_get_localhost(const zr_devices_t *devices)
{
    return devices && devices->have_localhost ? &devices->localhost : nullptr;
}

void *zr_devices_get_context(const zr_devices_t *devices)
{
    return devices ? devices->context : nullptr;
}

void zr_devices_set_context(zr_devices_t *devices, void *context)
{
    if (devices)
        devices->context = context;
}

routing_domain_t *zr_devices_get_routing_domain(const zr_devices_t *devices)
{
    return devices ? devices->domain : nullptr;
}

zapi_component_t *zr_devices_get_component(const zr_devices_t *devices)
{
    return devices ? devices->component : nullptr;
}

// Gives the INET socket, not the UNIX one; -1 stands for no session as well as for a socket that
// is not open.
kvo_socket_t zr_devices_get_socket(const zr_devices_t *devices)
{
    return devices ? devices->s : -1;
}

void zr_devices_set_media_aware(zr_devices_t *devices, bool aware)
{
    if (devices)
        devices->media_aware = aware;
}

bool zr_devices_is_media_aware(const zr_devices_t *devices)
{
    return devices && devices->media_aware;
}

// Read at the moment a device is closed, so a change affects later closes, including those of
// devices already open.
void zr_devices_set_fire_callbacks_on_device_close(zr_devices_t *devices, bool fire)
{
    if (devices)
        devices->fire_callbacks_on_device_close = fire;
}

bool zr_devices_get_fire_callbacks_on_device_close(const zr_devices_t *devices)
{
    return devices && devices->fire_callbacks_on_device_close;
}

void zr_devices_set_fire_callbacks_on_manual_events(zr_devices_t *devices, bool fire)
{
    if (devices)
        devices->fire_callbacks_on_manual_events = fire;
}

bool zr_devices_get_fire_callbacks_on_manual_events(const zr_devices_t *devices)
{
    return devices && devices->fire_callbacks_on_manual_events;
}

void zr_devices_set_event_callback(zr_devices_t *devices, zr_devices_event_fn *fn)
{
    if (devices)
        devices->event_fn = fn;
}

// Silently ignored when the session has an event loop, as report_sockets_changed would not call it
// there.
void zr_devices_set_sockets_changed_callback(zr_devices_t *devices, zr_devices_sockets_changed_fn *fn)
{
    if (devices && !devices->events)
        devices->sockets_changed = fn;
}

zr_devices_sockets_changed_fn *zr_devices_get_sockets_changed_callback(const zr_devices_t *devices)
{
    return devices ? devices->sockets_changed : nullptr;
}

// Without a component the answer is the ad hoc id of all 0xFF. is_managed then says no while
// domain_is_set says yes, so packets keep their full size and the devices' name-service sockets
// are still served.
tarvo_domain_uuid_t zr_devices_get_domain_uuid(const zr_devices_t *devices)
{
    if (devices && devices->component)
        return zapi_component_get_domain_uuid(devices->component);
    tarvo_domain_uuid_t adhoc;
    std::memset(adhoc.data, 0xFF, sizeof adhoc.data);
    return adhoc;
}

bool zr_devices_get_zdm_is_connected(const zr_devices_t *devices)
{
    return devices && devices->component &&
           zapi_component_get_zdm_connection_state(devices->component) ==
               ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED;
}

kvo_error_t zr_devices_set_domain(zr_devices_t *devices, const tarvo_domain_uuid_t *uuid)
{
    if (!devices || !devices->component)
        return KVO_ERR_INVALIDPARAMETER;
    return zapi_component_set_domain(devices->component, uuid);
}

bool zr_devices_is_standalone_environment(const zr_devices_t *devices)
{
    return devices && devices->component &&
           zapi_component_get_zapi_environment(devices->component) == ZAPI_ENVIRONMENT__STANDALONE;
}

zr_devices_t *zr_devices_event_get_devices(const zr_devices_event_t *event)
{
    return event ? event->devices : nullptr;
}

zr_devices_event_type_t zr_devices_event_get_type(const zr_devices_event_t *event)
{
    return event ? event->type : ZR_DEVICES_EVENT_TYPE_DOMAIN_CHANGING;
}

uint32_t zr_devices_get_request_limit(const zr_devices_t *devices)
{
    return devices ? devices->request_limit : 0;
}

uint32_t zr_devices_num_requests_pending(const zr_devices_t *devices)
{
    return devices ? devices->request_count : 0;
}

kvo_error_t zr_devices_set_request_limit(zr_devices_t *devices, uint32_t n)
{
    if (!devices || n == 0)
        return KVO_ERR_INVALIDPARAMETER;
    // Replacing the table from a callback would free the slot its caller is completing.
    if (devices->request_count || devices->callback_depth || devices->dispatch_depth)
        return KVO_ERR_INVALIDSTATE;
    return zr_request_table_reset(devices, n);
}

// Takes a slot and gives it its owner, but no sequence number: that and the lookup key come with
// zr_devices_send_message. Every request taken must end by completion, cancellation or the closing
// of its device, or its slot stays occupied.
kvo_error_t zr_devices_allocate_request(zr_devices_t *devices, zr_device_t *device,
                                        zr_device_response_fn *callback, tarvo_request_id_t *id)
{
    if (!devices || !id)
        return KVO_ERR_INVALIDPARAMETER;
    zr_request_t *r = nullptr;
    if (kvo_error_t err = zr_request_table_take(devices, &r))
        return err;
    r->device = device;
    r->callback = callback;
    // Success here means that no result has been recorded, so the one passed to
    // zr_devices_complete_request will count.
    r->result = KVO_SUCCESS;
    r->walk_changed = false;
    r->zdm_zdp_request_id = 0;
    *id = r;
    return KVO_SUCCESS;
}

// Call this before building the packet: it sets the size limit as well as returning the buffer.
// The limit depends on the domain at the time of the call, being the relay's maximum in a managed
// domain and the slot's whole packet array otherwise.
zgcp_packet_buf_t *zr_devices_get_request_packet(zr_devices_t *devices, tarvo_request_id_t id)
{
    if (check_id(devices, id, __func__))
        return nullptr;
    // Through the domain manager a packet must fit the relay's limit.
    id->packet.prefix.bufsize = devices->domain && is_managed(devices)
                                    ? routing_domain_get_max_packet_size(devices->domain)
                                    : static_cast<uint32_t>(sizeof id->packet.packet);
    return zgcp_packet_buf_default_buf(&id->packet);
}

kvo_error_t zr_devices_set_request_code(zr_devices_t *devices, tarvo_request_id_t id, uint32_t code)
{
    kvo_error_t err = check_id(devices, id, __func__);
    if (!err)
        id->code = code;
    return err;
}

// Returns 0 for an unknown id too, so 0 does not prove that the request exists.
uint32_t zr_devices_get_request_code(zr_devices_t *devices, tarvo_request_id_t id)
{
    return check_id(devices, id, __func__) ? 0 : id->code;
}

// A recorded error takes precedence at completion: after KVO_ERR_POLICY is recorded here,
// completing with KVO_SUCCESS still gives the callback KVO_ERR_POLICY. Recording success removes
// that precedence again.
kvo_error_t zr_devices_set_request_result(zr_devices_t *devices, tarvo_request_id_t id, kvo_error_t result)
{
    kvo_error_t err = check_id(devices, id, __func__);
    if (!err)
        id->result = result;
    return err;
}

kvo_error_t zr_devices_set_request_context(zr_devices_t *devices, tarvo_request_id_t id, void *context)
{
    kvo_error_t err = check_id(devices, id, __func__);
    if (!err)
        id->context = context;
    return err;
}

void *zr_devices_get_request_context(zr_devices_t *devices, tarvo_request_id_t id)
{
    return check_id(devices, id, __func__) ? nullptr : id->context;
}

zr_batch_data_t *zr_devices_get_batch_data(zr_devices_t *devices, tarvo_request_id_t id)
{
    return check_id(devices, id, __func__) ? nullptr : &id->batch_data;
}

zr_device_batch_config_t *zr_devices_get_req_batch_config(zr_devices_t *devices, tarvo_request_id_t id)
{
    return check_id(devices, id, __func__) ? nullptr
                                           : static_cast<zr_device_batch_config_t *>(id->batch_config);
}

// Unlike the other setters, this one reports an unknown id as KVO_ERR_NOTFOUND. The configuration
// is let go through the batch hook in release_slot, which is not run for a slot that is no longer
// pending.
kvo_error_t zr_devices_set_req_batch_config(zr_devices_t *devices, tarvo_request_id_t id,
                                            zr_device_batch_config_t *config)
{
    if (check_id(devices, id, __func__))
        return KVO_ERR_NOTFOUND;
    // Only a pending request lets go of its configuration when it ends.
    if (!id->active)
        return KVO_ERR_INVALIDSTATE;
    return zr_batch__set_request_config(id, config);
}

bool zr_devices_is_request_active(zr_devices_t *devices, tarvo_request_id_t id)
{
    return check_id(devices, id, __func__) ? false : id->active;
}

// Ends the request without running its callback. Cancelling one that has already ended changes
// nothing and still succeeds.
kvo_error_t zr_devices_cancel_request(zr_devices_t *devices, tarvo_request_id_t id)
{
    kvo_error_t err = check_id(devices, id, __func__);
    if (!err && id->active)
        release_slot(devices, id);
    return err;
}

// The return value tells whether the id was known, not how the request went; that goes to the
// callback.
kvo_error_t zr_devices_complete_request(zr_devices_t *devices, tarvo_request_id_t id, kvo_error_t result)
{
    kvo_error_t err = check_id(devices, id, __func__);
    if (err)
        return err;
    // Device, callback and recorded result are copied out before the release, since the slot
    // counts as free afterwards and may be taken by another request.
    zr_device_t *device = id->device;
    zr_device_response_fn *callback = id->callback;
    kvo_error_t recorded = id->result;
    // Releasing before the callback lets the callback allocate a new request even if the table was
    // full. It may be given this very slot, and from then on the id stands for the new request.
    if (id->active)
        release_slot(devices, id);
    if (callback) {
        // The table must outlive the callback: the code that completed the request, and the
        // callback itself, still hold the slot.
        ++devices->callback_depth;
        callback(device, id, recorded ? recorded : result);
        --devices->callback_depth;
    }
    return KVO_SUCCESS;
}

// Stamps the packet with a fresh sequence number, ties that number to the request and sends the
// packet to the device. A null or unknown id does not stop the sending, but then no slot is keyed
// to the answer. A failed send leaves the request pending, so the caller has to cancel or complete
// it.
kvo_error_t zr_devices_send_message(zr_devices_t *devices, tarvo_request_id_t id, zgcp_packet_buf_t *packet,
                                    zr_device_t *device)
{
    if (!devices || !packet || !device)
        return KVO_ERR_INVALIDPARAMETER;
    zgcp_head_t *head = zgcp_head_from_buf(packet);
    // Each send uses up a number, also when a request is sent again. The slot's key is then
    // replaced, and an answer to the earlier send no longer matches it.
    const zgcp_seqnum_t seq = devices->seqnum++;
    zgcp_set_seqnum(head, seq);
    if (id && !check_id(devices, id, __func__)) {
        id->seqnum = seq;
        id->zdm_zdp_request_id = 0; // not relayed: no transport error of the manager is this one's
        if (id->active)
            zr_request_table_set_key(devices, id, 0x10000u | seq);
    }
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(head);
    const zr_device_addresses_t &a = device->addresses;
    // A device whose first address is a UNIX one is reached through that address alone; any others
    // are not tried. The UNIX socket must have been opened before through
    // zr_devices__enable_protocol.
    if (a.n && a.a[0].valid && a.a[0].addr._.sa.sa_family == AF_UNIX) {
        size_t len = zgcp_size(head);
        return kvo_socket_sendto(devices->s_unix, bytes, &len, &a.a[0].addr);
    }
    kvo_error_t first = KVO_SUCCESS;
    bool any = false, sent = false;
    // The same packet goes to every valid address, and since the copies share one sequence number,
    // an answer to any of them leads to the same slot.
    for (unsigned i = 0; i < a.n; ++i) {
        if (!a.a[i].valid)
            continue;
        any = true;
        // Set anew for each address because the length is passed by pointer.
        size_t len = zgcp_size(head);
        kvo_error_t err = kvo_socket_sendto(devices->s, bytes, &len, &a.a[i].addr);
        if (!err)
            sent = true;
        else if (!first)
            first = err;
    }
    // Having no valid address is told apart from a failed send. Otherwise one accepted copy is
    // enough: if the first address fails and the second works, the result is success, and the
    // first error is returned just when all of them failed.
    if (!any)
        return KVO_ERR_INVALIDSTATE;
    return sent ? static_cast<kvo_error_t>(KVO_SUCCESS) : first;
}

// For applications that run their own select loop. Sockets are added to the caller's set and
// nothing is cleared, so the caller prepares the set and its n beforehand.
kvo_error_t zr_devices_get_sockets(zr_devices_t *devices, tarvo_sockets_t *sockets)
{
    if (!devices || !sockets)
        return KVO_ERR_INVALIDPARAMETER;
    if (devices->events)
        return KVO_ERR_NOTSUPPORTED;
    const struct {
        kvo_socket_t s;
        const char *what;
    } own[] = {{devices->s, ""}, {devices->s_unix, "unix "}};
    for (const auto &o : own) {
        if (o.s < 0 || o.s >= FD_SETSIZE)
            continue;
        zr_devices__log(devices, KVO_LOGLEVEL_VERBOSE, "%s: adding 'devices' %ssocket %d\n", kTag, o.what,
                        o.s);
        FD_SET(o.s, &sockets->read_fds);
        // select wants the highest descriptor plus one: adding socket 7 to an empty set makes n 8,
        // and adding socket 5 afterwards leaves it at 8.
        if (o.s + 1 > sockets->n)
            sockets->n = o.s + 1;
    }
    // The same condition guards the device sockets in zr_devices_process, so those offered for
    // select are also the ones served there.
    if (domain_is_set(devices)) {
        for (kvo_list_node_t *n = devices->active_devices.head; n; n = n->next)
            zr_device_get_sockets(static_cast<zr_device_t *>(n->data), sockets);
    }
    return KVO_SUCCESS;
}

// The counterpart of zr_devices_get_sockets, called with the set that select filled in. A null set
// reads nothing. Device sockets are served first, then the session's own.
kvo_error_t zr_devices_process(zr_devices_t *devices, tarvo_sockets_t *sockets)
{
    if (!devices)
        return KVO_ERR_INVALIDPARAMETER;
    if (devices->events)
        return KVO_ERR_NOTSUPPORTED;
    if (!kvo_socket_is_valid(devices->s))
        return KVO_SUCCESS;
    DispatchGuard guard(devices);
    // From here to the end of the reads, report_sockets_changed just leaves a note instead of
    // calling the application.
    devices->async_info.processing = true;
    if (sockets && domain_is_set(devices))
        process_device_sockets(devices, sockets);
    kvo_error_t result = KVO_SUCCESS;
    // The list holds the descriptors as they are now, so a socket opened by a callback during this
    // loop waits for the next call. After an error the remaining socket is skipped, and its data
    // stays in the kernel.
    for (kvo_socket_t s : {devices->s, devices->s_unix}) {
        if (!sockets || !kvo_socket_is_valid(s) || result)
            continue;
        // FD_ISSET is only defined below FD_SETSIZE.
        if (s >= FD_SETSIZE) {
            zr_devices__log(devices, KVO_LOGLEVEL_ERROR, "ZAPI socket %ld is too large for fd_set",
                            static_cast<long>(s));
            result = KVO_ERR_INVALIDDATA;
            continue;
        }
        // Reads one datagram per socket and call, unlike on_socket. Further ones keep the socket
        // readable, so the next select returns at once.
        if (FD_ISSET(s, &sockets->read_fds))
            result = read_socket(devices, s);
    }
    // Both flags are cleared before the application is called: a socket change made inside that
    // callback is then reported directly, and the change being reported now is not announced a
    // second time.
    devices->async_info.processing = false;
    if (devices->async_info.sockets_changed) {
        devices->async_info.sockets_changed = false;
        if (devices->sockets_changed)
            devices->sockets_changed(devices);
    }
    return result;
}

// Registers a read handler for a socket when fn is given and removes it when fn is null. Adding
// requires that none is registered, and removing requires that one is. Without an event loop, fn
// and user are not used: the application is told to collect the sockets again.
kvo_error_t zr_devices_update_socket(zr_devices_t *devices, kvo_socket_t socket, kvo_socket_event_fn *fn,
                                     void *user)
{
    if (!devices || !kvo_socket_is_valid(socket))
        return KVO_ERR_INVALIDPARAMETER;
    if (!devices->events) {
        report_sockets_changed(devices);
        return KVO_SUCCESS;
    }
    return kvo_event_loop_socket_update(devices->events, socket, KVO_SOCKET_EVENT_TYPE_READ, fn, user,
                                        fn ? KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST
                                           : KVO_EVENT_LOOP_UPDATE_MUST_EXIST);
}

} // extern "C"
