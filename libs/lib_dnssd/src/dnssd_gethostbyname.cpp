// Blocking IPv4 address look-up of a host name through the DNS-SD library, outside the event
// loop.
#include <cstring>

#include "zt_dnssd_query.h"
#include "dnssd_internal.h"
#include "kvo_utime_math.h"
#include "zt_log.h"

namespace {

// A look-up starts at GHBN_STATUS_READY. The reply callback moves it on once, to RESOLVED or
// FAILED, and leaving READY is what ends the wait loop in lookup.
enum ghbn_status_t {
    GHBN_STATUS_NONE = 0,
    GHBN_STATUS_READY = 1,
    GHBN_STATUS_RESOLVED = 2,
    GHBN_STATUS_FAILED = 3
};

// What a look-up needs for one kind of address: the exact record length it accepts, the reply
// callback and the record type to ask for.
struct ghbn_addr_info_t {
    uint16_t _len;
    DNSServiceQueryRecordReply _callback;
    uint16_t _rrtype;
};

// Lives on the stack of lookup and is handed to the library as the callback context, so the
// reference has to be deallocated before lookup returns.
struct ghbn_inet_context_t {
    ghbn_status_t _status;
    DNSServiceErrorType _err;
    DNSServiceRef _sdref;
    const char *_host;
    void *_addr;
    const ghbn_addr_info_t *_info;
};

void ghbn_query_reply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType errorCode, const char *,
                      uint16_t, uint16_t, uint16_t rdlen, const void *rdata, uint32_t, void *context)
{
    auto *c = static_cast<ghbn_inet_context_t *>(context);
    if (c->_status != GHBN_STATUS_READY)
        return; // the first answer counts
    if (errorCode != kDNSServiceErr_NoError) {
        zt_log(ZT_LOG_ERR, "%s: MDNS error: %d", __func__, static_cast<int>(errorCode));
        c->_err = errorCode;
        c->_status = GHBN_STATUS_FAILED;
        return;
    }
    if (rdlen != c->_info->_len || !rdata) {
        zt_log(ZT_LOG_ERR, "%s: bad rdata length %u (expected %u)", __func__, rdlen, c->_info->_len);
        c->_status = GHBN_STATUS_FAILED;
        return;
    }
    // _addr needs room for _len bytes, 4 for info_inet; they stay in the network byte order of the
    // record.
    std::memcpy(c->_addr, rdata, rdlen);
    c->_status = GHBN_STATUS_RESOLVED;
}

const ghbn_addr_info_t info_inet = {4, ghbn_query_reply, kDNSServiceType_A};

// Starts the query, then runs zt_dnssd_sdref_process_one until the callback has changed the status
// or the time is up. dest is written only when the result is KVO_SUCCESS.
kvo_error_t lookup(const char *host, uint32_t intf, bool local, const kvo_utime_t *timeout, void *dest)
{
    if (!host || !*host || !dest)
        return KVO_ERR_INVALIDPARAMETER;
    ghbn_inet_context_t c{GHBN_STATUS_READY, kDNSServiceErr_NoError, nullptr, host, dest, &info_inet};
    const DNSServiceErrorType err =
        zt_dnssd__query_record(&c._sdref, local ? kDNSServiceFlagsForceMulticast : 0, intf, host,
                               c._info->_rrtype, kDNSServiceClass_IN, c._info->_callback, &c);
    if (err != kDNSServiceErr_NoError)
        return KVO_ERR_DNSSDFAIL;
    // A library may need more than one pass before the answer itself comes (Avahi delivers
    // its own state changes the same way): keep waiting for it within the time allowed.
    const kvo_utime_t allowed = timeout ? *timeout : kvo_utime_t{0, 500000};
    // One deadline covers all passes: with the default of 500000 us, a pass that ends after 100 ms
    // without an answer leaves about 400 ms for the next.
    const kvo_utime_t deadline = kvo_utime_add(kvo_utime_now(), allowed);
    int rc = ZT_DNSSD_ERR_NOT_FOUND;
    bool processed = false;
    for (;;) {
        const kvo_utime_t wait = kvo_utime_sub(deadline, kvo_utime_now());
        if (wait.tv_sec < 0)
            break;
        rc = zt_dnssd_sdref_process_one(c._sdref, &wait);
        if (rc != ZT_DNSSD_SUCCESS)
            break;
        processed = true;
        if (c._status != GHBN_STATUS_READY)
            break;
    }
    DNSServiceRefDeallocate(c._sdref);
    if (c._status == GHBN_STATUS_RESOLVED)
        return KVO_SUCCESS;
    // Covers an error reply, a record of the wrong length, and a deadline that runs out between
    // two passes when none of them brought an answer.
    if (c._status == GHBN_STATUS_FAILED || (processed && rc == ZT_DNSSD_SUCCESS))
        return KVO_ERR_NOTFOUND;
    if (rc == ZT_DNSSD_ERR_NOT_FOUND)
        zt_log(ZT_LOG_INFO, "%s(\"%s\"): no record found", __func__, host);
    return KVO_ERR_DNSSDFAIL;
}

} // namespace

kvo_error_t zt_dnssd_gethostbyname_inet(const char *host, void *addr, const kvo_utime_t *timeout,
                                        kvo_bool_t local)
{
    // Interface 0 asks on any interface.
    return lookup(host, 0, local != 0, timeout, addr);
}

kvo_error_t zt_dnssd_gethostbyname_s(zt_dnssd_gethostbyname_t *s)
{
    if (!s)
        return KVO_ERR_INVALIDPARAMETER;
    if (s->_af != KVO_AF_INET)
        return KVO_ERR_PROTONOSUPPORT;
    // A null _timeout gives the default half second; lookup itself checks the host and address
    // pointers.
    return lookup(s->_host, s->_intf, s->_local_only != 0, s->_timeout, s->_addr);
}
