// Finding a device by its advertised name: per address record a DNS-SD resolve of the router
// service (port and TXT versions), then an address query for the target host, in select mode or
// on the event loop.
#include <dns_sd.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "routing_domain.h"
#include "zr_private.h"
#include "zt_dnssd.h"

namespace {

constexpr const char *kRouterType = "_davoruzi-zrc._udp.";
constexpr DNSServiceFlags kQueryFlags = kDNSServiceFlagsLongLivedQuery | kDNSServiceFlagsForceMulticast;
constexpr size_t kMaxTxtValue = 63;

// The context given to the dns_sd callbacks and the socket handler is the record alone, so the
// device is reached through the back pointers set by zr_device_addresses__init.
zr_device_t *device_of(const zr_device_address_t *rec)
{
    return rec->addresses->device;
}

// The empty string stands in for a missing name, so the result can go straight to a %s in the
// logs.
const char *name_of(const zr_device_t *device)
{
    const char *name = zr_device_get_name(device);
    return name ? name : "";
}

// The dns_sd callbacks return void, so an error travels back through this field. It is one slot
// for the whole address set, not one per record: process_record clears it just before handing over
// to the library and reads it right after.
void note(zr_device_address_t *rec, kvo_error_t result)
{
    rec->addresses->dynamic.result = result;
}

// Ends whichever lookup the record has running; without an sdref it does nothing, so repeated
// calls are harmless. Only the operation is dropped: addr, valid and the resolved host and port
// stay, which lets process_record close the resolve and still start the query from its result.
void close_operation(zr_device_address_t &rec)
{
    if (!rec.sdref)
        return;
    zr_device_t *dev = device_of(&rec);
    // The socket belongs to the sdref and is closed by DNSServiceRefDeallocate, so the handler has
    // to be taken off first. In the other order the loop would still be watching a dead
    // descriptor, or one the system has already given to something else.
    if (kvo_socket_is_valid(rec.s))
        zr_devices_update_socket(dev->devices, rec.s, nullptr, nullptr);
    DNSServiceRefDeallocate(rec.sdref);
    rec.sdref = nullptr;
    rec.s = -1;
    rec.flags &= ~(ZR_DEVICE_ADDRESS_FLAG_RESOLVING | ZR_DEVICE_ADDRESS_FLAG_QUERYING);
}

uint32_t loopback_index(const zr_device_t *dev)
{
    const kvo_interface_t *lo = zr_devices_get_localhost(dev->devices);
    return lo ? lo->index : 0;
}

// The record keeps to the interface its first answer came on; the loopback interface is always
// accepted.
bool accept_interface(zr_device_address_t *rec, uint32_t index)
{
    // Zero means no interface is fixed yet. A lookup started with index 0 is thus pinned by its
    // first accepted answer, and the address query that follows is held to the same interface.
    if (rec->local_interface_index == 0) {
        rec->local_interface_index = index;
        return true;
    }
    // loopback_index gives 0 when there is no localhost interface, so the test for a non-zero
    // index keeps an answer with index 0 from matching a loopback that does not exist.
    return index == rec->local_interface_index || (index != 0 && index == loopback_index(device_of(rec)));
}

// Up to three dot-separated decimal numbers making up the whole text; fewer than `min` fails.
bool parse_version(const char *text, unsigned min, unsigned (&parts)[3])
{
    // Parts that are not in the text stay 0: with min 1, "1.2" gives 1, 2, 0, while with min 3 the
    // same text fails because n ends at 2.
    parts[0] = parts[1] = parts[2] = 0;
    unsigned n = 0;
    const char *p = text;
    while (n < 3) {
        if (*p < '0' || *p > '9')
            return false;
        unsigned value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            // Checked after each digit, so a long run of digits is refused before value can
            // overflow; 65535 passes and 65536 does not.
            if (value > 0xFFFF)
                return false;
        }
        parts[n++] = value;
        if (*p != '.')
            break;
        ++p;
    }
    return *p == '\0' && n >= min;
}

// The value of a TXT key as text, when present, non-empty and shorter than 64 characters.
bool txt_value(const void *txt, uint16_t length, const char *key, char (&out)[kMaxTxtValue + 1])
{
    uint8_t len = 0;
    const void *value = TXTRecordGetValuePtr(length, txt, key, &len);
    if (!value || len == 0 || len > kMaxTxtValue)
        return false;
    // A TXT value is a counted run of bytes inside the record with no terminator. The copy adds
    // the one that parse_version stops at, and len is at most 63, so it fits the 64-byte buffer.
    std::memcpy(out, value, len);
    out[len] = '\0';
    return true;
}

// Runs inside zt_dns_sd_process_result, called from process_record. It only stores what it learned
// in the record and device; closing the resolve and starting the query is left to process_record
// once the library call has returned.
void DNSSD_API on_resolve(DNSServiceRef, DNSServiceFlags flags, uint32_t index, DNSServiceErrorType err,
                          const char *fullname, const char *hosttarget, uint16_t port, uint16_t txt_len,
                          const unsigned char *txt, void *context)
{
    auto *rec = static_cast<zr_device_address_t *>(context);
    zr_device_t *dev = device_of(rec);
    zr_devices_t *devices = dev->devices;
    if (err != kDNSServiceErr_NoError) {
        zr_devices__log(devices, KVO_LOGLEVEL_ERROR, "%s: dnssd error resolving record '%s': %d\n", __func__,
                        name_of(dev), static_cast<int>(err));
        note(rec, KVO_ERR_DNSSDFAIL);
        return;
    }
    if (!accept_interface(rec, index)) {
        zr_devices__log(devices, KVO_LOGLEVEL_INFO,
                        "%s: Resolved device '%s' on invalid interface index %u using socket %d\n", __func__,
                        name_of(dev), static_cast<unsigned>(index), rec->s);
        return;
    }
    // A non-zero resolved.port marks that a target is already held, so when several answers arrive
    // in one read the first one wins.
    if (rec->resolved.port)
        return;
    // dns_sd delivers the port in network byte order; from here on it is kept in host order, also
    // in resolved.port.
    const uint16_t host_port = ntohs(port);
    zr_devices__log(devices, KVO_LOGLEVEL_DEBUG, "%s: Resolved device '%s' using socket %d\n", __func__,
                    name_of(dev), rec->s);
    zr_devices__log(devices, KVO_LOGLEVEL_DEBUG,
                    "%s: interface_index=%u flags=0x%08x fullname=%s hosttarget=%s port=%u)\n", __func__,
                    static_cast<unsigned>(index), static_cast<unsigned>(flags), fullname ? fullname : "",
                    hosttarget ? hosttarget : "", static_cast<unsigned>(host_port));
    if (index != 0 && index == loopback_index(dev)) {
        // The device is this host: its address is the loopback one, no query needed.
        kvo_sockaddr_t addr = zr_devices_get_localhost(devices)->ip_address;
        kvo_sockaddr_set_port(&addr, host_port);
        rec->addr = addr;
        rec->valid = true;
    } else {
        // The address is not known yet, so valid stays false. Host and port wait here for
        // start_query, and the port is joined to the address in on_query.
        kvo_strlcpy(rec->resolved.targetname, hosttarget ? hosttarget : "", sizeof rec->resolved.targetname);
        rec->resolved.port = host_port;
    }
    if (TXTRecordContainsKey(txt_len, txt, "safe")) {
        zr_devices__log(devices, KVO_LOGLEVEL_ERROR,
                        "%s: txt record has 'safe' key, marking as being in safe mode\n", __func__);
        // Leaving here skips the version keys, so their absence is no error for a device in safe
        // mode, and the address lookup goes on as usual.
        dev->safe_mode = true;
        return;
    }
    // The noted error makes process_record drop the port and end the lookup, so a device whose
    // versions cannot be read is not queried for its address.
    if (zr_device_extract_zrcp_info(dev, txt, txt_len))
        note(rec, KVO_ERR_DNSSDFAIL);
}

void DNSSD_API on_query(DNSServiceRef, DNSServiceFlags flags, uint32_t index, DNSServiceErrorType err,
                        const char *, uint16_t, uint16_t, uint16_t rdlen, const void *rdata, uint32_t,
                        void *context)
{
    auto *rec = static_cast<zr_device_address_t *>(context);
    // The port is set back to 0 once an address has been taken, so further answers delivered in
    // the same read are ignored, including late errors.
    if (!rec->resolved.port)
        return;
    zr_device_t *dev = device_of(rec);
    zr_devices_t *devices = dev->devices;
    if (err != kDNSServiceErr_NoError) {
        zr_devices__log(devices, KVO_LOGLEVEL_ERROR, "%s: dnssd error querying device %s: %d\n", __func__,
                        name_of(dev), static_cast<int>(err));
        note(rec, KVO_ERR_DNSSDFAIL);
        return;
    }
    if (!accept_interface(rec, index)) {
        zr_devices__log(devices, KVO_LOGLEVEL_INFO, "%s: Query result for %s on invalid interface %u\n",
                        __func__, name_of(dev), static_cast<unsigned>(index));
        return;
    }
    // The query asks for an A record, whose data is exactly one IPv4 address of four bytes.
    if (rdlen != 4 || !rdata) {
        zr_devices__log(devices, KVO_LOGLEVEL_ERROR, "%s: invalid rdlen querying device %s: %d\n", __func__,
                        name_of(dev), static_cast<int>(rdlen));
        note(rec, KVO_ERR_INVALIDDATA);
        return;
    }
    const auto *b = static_cast<const uint8_t *>(rdata);
    zr_devices__log(devices, KVO_LOGLEVEL_DEBUG,
                    "%s: queried device %s on interface %u using socket %d (flags=0x%08x host=%u.%u.%u.%u)\n",
                    __func__, name_of(dev), static_cast<unsigned>(index), rec->s,
                    static_cast<unsigned>(flags), b[0], b[1], b[2], b[3]);
    uint32_t ip;
    // The bytes are copied as they lie, so ip stays in network byte order; memcpy also avoids
    // reading through a pointer that may not be aligned for uint32_t.
    std::memcpy(&ip, b, sizeof ip);
    kvo_sockaddr_init_inet(&rec->addr, ip, rec->resolved.port);
    // Clearing the port marks the target as used up, which is what the check at the top of this
    // callback looks for.
    rec->resolved.port = 0;
    rec->resolved.targetname[0] = '\0';
    rec->valid = true;
}

// Declared ahead because the calls form a ring: the handler runs process_record, which may call
// start_query, which calls watch, which registers this handler again for the new socket.
void on_record_event(kvo_event_cause_t cause, kvo_socket_t, kvo_socket_event_type_t type, void *user);

// Takes an operation just started in rec.sdref, remembers its socket and registers it for events.
// On failure the operation is closed, so the caller gets the record back with no sdref, no socket
// and neither lookup flag set.
kvo_error_t watch(zr_device_address_t &rec)
{
    rec.s = DNSServiceRefSockFD(rec.sdref);
    if (!kvo_socket_is_valid(rec.s)) {
        close_operation(rec);
        return KVO_ERR_DNSSDFAIL;
    }
    zr_device_t *dev = device_of(&rec);
    kvo_error_t err = zr_devices_update_socket(dev->devices, rec.s, on_record_event, &rec);
    if (err)
        close_operation(rec);
    return err;
}

// Second half of a lookup: asks for the IPv4 address of the host that on_resolve stored. The
// previous operation must be closed first, since the sdref, socket and flags of the record are
// used again.
kvo_error_t start_query(zr_device_address_t &rec)
{
    zr_device_t *dev = device_of(&rec);
    // Interface index 0 asks on every interface; on_query then filters the answers with
    // accept_interface.
    DNSServiceErrorType e = DNSServiceQueryRecord(&rec.sdref, kQueryFlags, 0, rec.resolved.targetname,
                                                  kDNSServiceType_A, kDNSServiceClass_IN, on_query, &rec);
    // A responder without long-lived queries (Avahi's library refuses every such flag) still
    // answers a plain query.
    if (e == kDNSServiceErr_Unsupported || e == kDNSServiceErr_BadFlags)
        e = DNSServiceQueryRecord(&rec.sdref, 0, 0, rec.resolved.targetname, kDNSServiceType_A,
                                  kDNSServiceClass_IN, on_query, &rec);
    if (e != kDNSServiceErr_NoError) {
        // After a failed start there is no operation to free, and a null sdref keeps
        // close_operation from trying.
        rec.sdref = nullptr;
        zr_devices__log(dev->devices, KVO_LOGLEVEL_ERROR, "%s: Error querying device %s: %d\n", __func__,
                        name_of(dev), static_cast<int>(e));
        return KVO_ERR_DNSSDFAIL;
    }
    // Set before watch, so that a failure there clears it again through close_operation.
    rec.flags |= ZR_DEVICE_ADDRESS_FLAG_QUERYING;
    kvo_error_t err = watch(rec);
    zr_devices__log(dev->devices, KVO_LOGLEVEL_DEBUG, "%s: Querying device %s using socket %d\n", __func__,
                    name_of(dev), rec.s);
    return err;
}

// Handles what the record's operation has to read. *changed is set when the record got an address.
kvo_error_t process_record(zr_device_address_t &rec, bool *changed)
{
    zr_device_t *dev = device_of(&rec);
    zr_devices_t *devices = dev->devices;
    // Reading a socket with nothing to read would block the whole session.
    pollfd p{rec.s, POLLIN, 0};
    const int ready = poll(&p, 1, 0);
    if (ready < 0) {
        std::fprintf(stderr,
                     "%s(device=%s state=%d sdref=%p socket=%d): ERROR, about to read blocked mDNS socket "
                     "(%s returned %d errno=%d)\n",
                     __func__, name_of(dev), static_cast<int>(dev->state), static_cast<void *>(rec.sdref),
                     rec.s, "poll", ready, errno);
    } else if (ready == 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) {
        // Nothing is waiting, so the call gives up without touching the lookup, which stays open
        // for a later event. A hang-up or error condition does count as readable, so that the
        // library gets to see it and report it.
        std::fprintf(stderr,
                     "%s(device=%s state=%d sdref=%p socket=%d): ERROR, about to read blocked mDNS socket "
                     "(%s returned %d)\n",
                     __func__, name_of(dev), static_cast<int>(dev->state), static_cast<void *>(rec.sdref),
                     rec.s, "poll", ready);
        return KVO_ERR_INVALIDSTATE;
    }
    zr_devices__log(devices, KVO_LOGLEVEL_DEBUG, "%s: zt_dns_sd_process_result starting!\n", __func__);
    // Clears what an earlier read of any record in the set may have left, so that a non-zero value
    // after the call comes from the callbacks of this one.
    rec.addresses->dynamic.result = KVO_SUCCESS;
    if (DNSServiceErrorType e = zt_dns_sd_process_result(rec.s, rec.sdref)) {
        zr_devices__log(devices, KVO_LOGLEVEL_ERROR, "%s: zt_dns_sd_process_result finished, dns error=%d!\n",
                        __func__, static_cast<int>(e));
        close_operation(rec);
        return KVO_ERR_DNSSDFAIL;
    }
    if (kvo_error_t noted = rec.addresses->dynamic.result) {
        rec.addresses->dynamic.result = KVO_SUCCESS;
        zr_devices__log(devices, KVO_LOGLEVEL_ERROR,
                        "%s: zt_dns_sd_process_result finished, morvessa error=%d!\n", __func__,
                        static_cast<int>(noted));
        // Forgets a target stored before the error was noted, for instance when the resolve gave a
        // port but the version keys were unusable.
        rec.resolved.port = 0;
        close_operation(rec);
        return noted;
    }
    // A lookup normally takes two rounds. Say the resolve answers with port 49154: valid is still
    // false and the port is set, so the resolve is closed, the query started, and *changed left
    // alone. When the query answers, on_query sets valid and the port goes back to 0; this branch
    // then falls through to the end, where *changed is set. For a device on this host, on_resolve
    // sets valid itself and one round is enough.
    if (rec.flags & ZR_DEVICE_ADDRESS_FLAG_QUERYING) {
        if (!rec.valid) {
            zr_devices__log(devices, KVO_LOGLEVEL_DEBUG,
                            "%s: zt_dns_sd_process_result finished, query still pending\n", __func__);
            return KVO_SUCCESS;
        }
        zr_devices__log(devices, KVO_LOGLEVEL_DEBUG,
                        "%s: zt_dns_sd_process_result finished, queried an address\n", __func__);
    } else if (rec.flags & ZR_DEVICE_ADDRESS_FLAG_RESOLVING) {
        if (!rec.valid) {
            // No usable answer yet, for example only one from an interface that was not accepted;
            // the operation stays open and waits for the next read.
            if (!rec.resolved.port) {
                zr_devices__log(devices, KVO_LOGLEVEL_DEBUG,
                                "%s: zt_dns_sd_process_result finished, resolve still pending\n", __func__);
                return KVO_SUCCESS;
            }
            // Must come before start_query, which overwrites sdref and s; otherwise the resolve
            // would leak and its socket stay registered.
            close_operation(rec);
            zr_devices__log(devices, KVO_LOGLEVEL_DEBUG,
                            "%s: zt_dns_sd_process_result finished, resolve finished, time to query\n",
                            __func__);
            return start_query(rec);
        }
        zr_devices__log(devices, KVO_LOGLEVEL_DEBUG,
                        "%s: zt_dns_sd_process_result finished, resolved an address\n", __func__);
    } else {
        return KVO_ERR_INVALIDSTATE;
    }
    // The address is in rec.addr now and outlives the operation, so the long-lived query need not
    // run on.
    close_operation(rec);
    *changed = true;
    return KVO_SUCCESS;
}

// A device with a usable address leaves RESOLVING; the application hears of both at once.
void report_addresses(zr_device_t *dev)
{
    zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_ADDRESSES);
    // Only a device still resolving moves on. In any other state a new address is reported as a
    // change and the state is left as it is.
    if (dev->state == ZR_DEVICE_STATE_INTERNAL_RESOLVING &&
        zr_device_addresses_num_valid_addresses(&dev->addresses))
        zr_device_set_state(dev, ZR_DEVICE_STATE_INTERNAL_RESOLVED, KVO_SUCCESS, nullptr);
}

// Event loop counterpart of the reporting in zr_device_process_sockets, scheduled by
// zr_device_socket_address_changed.
void on_postproc(kvo_event_cause_t cause, kvo_event_loop_t *, kvo_postproc_event_id_t, void *user)
{
    auto *dev = static_cast<zr_device_t *>(user);
    // Cleared first, whatever the cause, because a non-zero id means a report is pending. An
    // address found while this one is being delivered can then schedule another.
    dev->postproc_id = 0;
    if (cause != KVO_EVENT_CAUSE_FIRED)
        return;
    zr_device__begin_processing(dev);
    report_addresses(dev);
    zr_device__end_processing(dev);
}

void on_record_event(kvo_event_cause_t cause, kvo_socket_t, kvo_socket_event_type_t type, void *user)
{
    if (cause != KVO_EVENT_CAUSE_FIRED || type != KVO_SOCKET_EVENT_TYPE_READ)
        return;
    auto *rec = static_cast<zr_device_address_t *>(user);
    zr_device_t *dev = device_of(rec);
    bool changed = false;
    // There is no caller to hand an error to on the event loop, so it is only logged.
    if (kvo_error_t err = process_record(*rec, &changed)) {
        zr_devices__log(dev->devices, KVO_LOGLEVEL_ERROR, "%s: resolving '%s' failed: %d\n", __func__,
                        name_of(dev), static_cast<int>(err));
        return;
    }
    // The report is put off to a post-processing event, so the application is not called from
    // inside the socket handler.
    if (changed)
        zr_device_socket_address_changed(dev);
}

} // namespace

// Links all slots, not just the first n, to their set. The records point back into this very
// object, so it must stay at its address while in use; a copy would still refer to the original.
void zr_device_addresses__init(zr_device_addresses_t *addresses, zr_device_t *device, unsigned n)
{
    addresses->device = device;
    addresses->n = n;
    for (unsigned i = 0; i < ZR_DEVICE_MAX_ADDRESSES; ++i) {
        addresses->a[i].addresses = addresses;
        addresses->a[i].address_index = i;
    }
}

zr_device_addresses_t *zr_device_addresses_new(zr_device_t *device, unsigned n)
{
    // Gives null for a missing device, for a count of 0 or above the capacity of the array, and
    // when memory runs out.
    if (!device || n == 0 || n > ZR_DEVICE_MAX_ADDRESSES)
        return nullptr;
    auto *addresses = new (std::nothrow) zr_device_addresses_t();
    if (addresses)
        zr_device_addresses__init(addresses, device, n);
    return addresses;
}

void zr_device_addresses_delete(zr_device_addresses_t *addresses)
{
    if (!addresses)
        return;
    // Running lookups hold pointers to the records as callback context, so they have to end before
    // the memory goes.
    zr_device_addresses_close(addresses);
    delete addresses;
}

unsigned zr_device_addresses_num_addresses(const zr_device_addresses_t *addresses)
{
    return addresses ? addresses->n : 0;
}

const kvo_sockaddr_t *zr_device_addresses_address_at_index(const zr_device_addresses_t *addresses, unsigned i)
{
    // Null covers both a bad index and a slot with no address yet. Otherwise the pointer leads
    // into the record itself, so its contents change when the slot is set or resolved again.
    if (!addresses || i >= addresses->n || !addresses->a[i].valid)
        return nullptr;
    return &addresses->a[i].addr;
}

// Adds to the set without clearing it, so several devices can share one; the caller has to start
// from an empty set.
void zr_device_addresses_get_sockets(const zr_device_addresses_t *addresses, tarvo_sockets_t *sockets)
{
    if (!addresses || !sockets)
        return;
    for (unsigned i = 0; i < addresses->n; ++i) {
        const kvo_socket_t s = addresses->a[i].s;
        // FD_SET on a descriptor of FD_SETSIZE or more would write outside the fd_set, so such a
        // socket is left out.
        if (!kvo_socket_is_valid(s) || s >= FD_SETSIZE)
            continue;
        FD_SET(s, &sockets->read_fds);
        // n is the first argument for select, one above the highest descriptor: sockets 5 and 9
        // give 10.
        if (s + 1 > sockets->n)
            sockets->n = s + 1;
    }
}

// Select mode: handles the records whose socket is marked readable. It stops at the first error,
// and sockets not reached by then stay marked in the set.
kvo_error_t zr_device_addresses_process_sockets(zr_device_addresses_t *addresses, tarvo_sockets_t *sockets,
                                                bool *changes)
{
    if (!addresses || !sockets || !changes)
        return KVO_ERR_INVALIDPARAMETER;
    zr_device_t *device = addresses->device;
    *changes = false;
    kvo_error_t err = KVO_SUCCESS;
    for (unsigned i = 0; i < addresses->n && !err; ++i) {
        zr_device_address_t &rec = addresses->a[i];
        // Copied because process_record may close the operation or replace it with a query on
        // another socket, while the bookkeeping below needs the descriptor that was marked.
        const kvo_socket_t s = rec.s;
        if (!kvo_socket_is_valid(s))
            continue;
        if (s >= FD_SETSIZE) {
            zr_devices__log(device->devices, KVO_LOGLEVEL_ERROR,
                            "%s: socket %ld for '%s' is too large for fd_set", __func__, static_cast<long>(s),
                            name_of(device));
            continue;
        }
        if (!FD_ISSET(s, &sockets->read_fds))
            continue;
        err = process_record(rec, changes);
        zr_devices__log(device->devices, KVO_LOGLEVEL_DEBUG,
                        "%s: removing processed socket %d (%s) from active sockets\n", __func__, s,
                        name_of(device));
        FD_CLR(s, &sockets->read_fds);
        if (s + 1 == sockets->n) {
            // When the highest descriptor was removed, n shrinks to fit what is left: with 4 and 9
            // marked and n at 10, clearing 9 walks down to 5. An empty set ends at 0.
            int n = s;
            while (n > 0 && !FD_ISSET(n - 1, &sockets->read_fds))
                --n;
            sockets->n = n;
        }
    }
    return err;
}

// A pending report covers later addresses too, so records that finish close together lead to one
// notification. Without an event loop nothing happens here; zr_device_process_sockets does its own
// reporting.
void zr_device_socket_address_changed(zr_device_t *device)
{
    kvo_event_loop_t *loop = device ? zr_devices_events(device->devices) : nullptr;
    if (loop && !device->postproc_id &&
        kvo_event_loop_postproc_add(loop, &device->postproc_id, on_postproc, device) != KVO_SUCCESS)
        device->postproc_id = 0;
}

// Stops the lookups only; addresses already found stay valid and readable.
void zr_device_addresses_close(zr_device_addresses_t *addresses)
{
    for (unsigned i = 0; i < addresses->n; ++i)
        close_operation(addresses->a[i]);
}

unsigned zr_device_addresses_num_valid_addresses(const zr_device_addresses_t *addresses)
{
    unsigned n = 0;
    for (unsigned i = 0; i < addresses->n; ++i)
        n += addresses->a[i].valid;
    return n;
}

kvo_error_t zr_device_addresses_set_address_at_index(zr_device_addresses_t *addresses, unsigned i,
                                                     const kvo_sockaddr_t *address)
{
    if (i >= addresses->n)
        return KVO_ERR_INVALIDPARAMETER;
    zr_device_address_t &rec = addresses->a[i];
    // A lookup still running could otherwise overwrite the address given here.
    close_operation(rec);
    if (!address || address->_.sa.sa_family == AF_UNSPEC) {
        rec.valid = false;
        rec.addr = kvo_sockaddr_t{};
        return KVO_SUCCESS;
    }
    rec.addr = *address;
    rec.valid = true;
    return KVO_SUCCESS;
}

// Starts the lookup of one slot, dropping its earlier address even if the start fails. Success
// means only that the resolve is under way; the result comes through process_record. An index of 0
// searches on all interfaces and lets the first accepted answer choose.
kvo_error_t zr_device_addresses_resolve_address_at_index(zr_device_addresses_t *addresses, unsigned i,
                                                         uint32_t local_interface_index)
{
    if (i >= addresses->n)
        return KVO_ERR_INVALIDPARAMETER;
    zr_device_address_t &rec = addresses->a[i];
    zr_device_t *dev = addresses->device;
    close_operation(rec);
    rec.resolved.targetname[0] = '\0';
    // Must be 0 before the resolve starts, as on_resolve takes any other value for an answer
    // already received.
    rec.resolved.port = 0;
    rec.valid = false;
    rec.local_interface_index = local_interface_index;
    if (DNSServiceResolve(&rec.sdref, 0, local_interface_index, dev->connect_name, kRouterType, "local",
                          on_resolve, &rec) != kDNSServiceErr_NoError) {
        rec.sdref = nullptr;
        return KVO_ERR_DNSSDFAIL;
    }
    rec.flags |= ZR_DEVICE_ADDRESS_FLAG_RESOLVING;
    kvo_error_t err = watch(rec);
    zr_devices__log(dev->devices, KVO_LOGLEVEL_DEBUG,
                    "%s: Resolving device '%s' on interface %d using socket %d\n", __func__,
                    dev->connect_name, static_cast<int>(local_interface_index), rec.s);
    // Whatever watch failed with, the caller sees a single DNS-SD error.
    return err ? static_cast<kvo_error_t>(KVO_ERR_DNSSDFAIL) : static_cast<kvo_error_t>(KVO_SUCCESS);
}

// Reads both versions from the TXT record into the device. The first is stored before the second
// is looked at, so on failure zrcp_version may already be updated while orbe_version keeps its old
// value.
kvo_error_t zr_device_extract_zrcp_info(zr_device_t *device, const void *txt, uint16_t length)
{
    zr_devices_t *devices = device->devices;
    const char *name = name_of(device);
    char text[kMaxTxtValue + 1];
    unsigned v[3];
    if (!txt_value(txt, length, "zrcp_vers", text)) {
        zr_devices__log(devices, KVO_LOGLEVEL_ERROR,
                        "%s: txt record has missing or empty field 'zrcp_vers'\n", __func__);
        return KVO_ERR_NOTFOUND;
    }
    if (!parse_version(text, 3, v)) {
        zr_devices__log(devices, KVO_LOGLEVEL_ERROR, "%s: error parsing txt record field 'zrcp_vers'\n",
                        __func__);
        return KVO_ERR_NOTFOUND;
    }
    // Packs the version with the first number in the top four bits, the second in the next four
    // and the third in the low eight: 1.2.3 becomes 0x1203.
    device->zrcp_version = static_cast<uint16_t>(v[0] << 12 | ((v[1] << 8) & 0xFFF) | (v[2] & 0xFF));
    zr_devices__log(devices, KVO_LOGLEVEL_INFO, "%s: device %s has zrcp version %u.%u.%u (0x%04x)\n",
                    __func__, name, v[0], v[1], v[2], static_cast<unsigned>(device->zrcp_version));
    if (!txt_value(txt, length, "router_vers", text)) {
        zr_devices__log(devices, KVO_LOGLEVEL_ERROR,
                        "%s: txt record has missing or empty field 'router_vers'\n", __func__);
        return KVO_ERR_NOTFOUND;
    }
    // One number is enough here: "3" is taken as 3.0.0. The first two are limited to 255 because
    // they are stored in eight bits; the third has sixteen, which parse_version already
    // guarantees.
    if (!parse_version(text, 1, v) || v[0] == 0 || v[0] > 0xFF || v[1] > 0xFF) {
        zr_devices__log(devices, KVO_LOGLEVEL_ERROR, "%s: error parsing txt record field 'router_vers'\n",
                        __func__);
        return KVO_ERR_NOTFOUND;
    }
    device->orbe_version.major = static_cast<uint8_t>(v[0]);
    device->orbe_version.minor = static_cast<uint8_t>(v[1]);
    device->orbe_version.bugfix = static_cast<uint16_t>(v[2]);
    zr_devices__log(devices, KVO_LOGLEVEL_INFO, "%s: device %s has orbe version %u.%u.%u\n", __func__, name,
                    v[0], v[1], v[2]);
    return KVO_SUCCESS;
}

void zr_device_get_sockets(zr_device_t *device, tarvo_sockets_t *sockets)
{
    zr_device_addresses_get_sockets(&device->addresses, sockets);
}

// Select mode entry for one device. There is no deferral here: a new address is reported before
// the call returns, even when a later record of the same pass failed.
kvo_error_t zr_device_process_sockets(zr_device_t *device, tarvo_sockets_t *sockets)
{
    zr_device__begin_processing(device);
    bool changed = false;
    const kvo_error_t err = zr_device_addresses_process_sockets(&device->addresses, sockets, &changed);
    if (changed)
        report_addresses(device);
    zr_device__end_processing(device);
    return err;
}

// Withdraws everything still pending for the device: the scheduled report, the domain lookup and
// the DNS-SD operations. Each id is set to 0 after cancelling, which marks it as not pending, so a
// second call finds nothing to do.
void zr_device__stop_resolving(zr_device_t *device)
{
    if (device->postproc_id) {
        kvo_event_loop_postproc_remove(zr_devices_events(device->devices), device->postproc_id, on_postproc,
                                       device);
        device->postproc_id = 0;
    }
    if (device->domain.lookup_id) {
        routing_domain_cancel_lookup(device->devices->domain, device->domain.lookup_id);
        device->domain.lookup_id = 0;
    }
    zr_device_addresses_close(&device->addresses);
}
