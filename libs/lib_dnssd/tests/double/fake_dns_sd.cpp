// The fake DNS-SD client library of the wrapper's tests: socket pairs and injected replies.
#include "fake_dns_sd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>

// A connection, a plain query or a query on a shared connection. The first two own a socket pair
// and a queue, while a shared query has a parent and uses the parent's. Injected replies wait in
// the queue with one byte in the socket for each, so the event loop sees the descriptor as
// readable until all are handled.
struct _DNSServiceRef_t {
    // The wrapper watches and reads the first descriptor, and the fake writes wake-up bytes to the
    // second.
    int fds[2] = {-1, -1};
    _DNSServiceRef_t *parent = nullptr;
    bool connection = false;
    bool freed = false;    // given back
    bool disposed = false; // its parent was given back
    std::string name;
    uint16_t rrtype = 0;
    DNSServiceFlags flags = 0;
    DNSServiceQueryRecordReply cb = nullptr;
    void *context = nullptr;
    // Error for the next process call on this reference, which clears it again.
    DNSServiceErrorType fail = kDNSServiceErr_NoError;

    struct Msg {
        // The query the reply is for, which on a shared connection differs from the reference
        // whose queue holds the message.
        _DNSServiceRef_t *target;
        DNSServiceFlags flags;
        uint32_t intf;
        std::vector<unsigned char> data;
        DNSServiceErrorType err;
    };
    std::deque<Msg> queue; // on the reference that owns the socket
};

namespace fake {
namespace {

Settings g_settings;
Counts g_counts;
// Keeps given-back references until reset(), so that a second deallocation can be recognised and
// counted instead of touching freed memory. Holding them by unique_ptr keeps the addresses handed
// to the wrapper stable while the vector grows.
std::vector<std::unique_ptr<_DNSServiceRef_t>> g_refs;

bool live(const _DNSServiceRef_t *r)
{
    return !r->freed && !r->disposed;
}

// Only a reference without a parent gets sockets. Returns null if the pair cannot be created,
// which the callers report as NoMemory.
_DNSServiceRef_t *new_ref(_DNSServiceRef_t *parent)
{
    auto r = std::make_unique<_DNSServiceRef_t>();
    r->parent = parent;
    if (!parent) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, r->fds) != 0)
            return nullptr;
        // A process call with no byte waiting must fail at once and not block the test.
        fcntl(r->fds[0], F_SETFL, O_NONBLOCK);
    }
    g_refs.push_back(std::move(r));
    return g_refs.back().get();
}

void close_fds(_DNSServiceRef_t *r)
{
    for (int &fd : r->fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

} // namespace

// Destroys every reference, so a DNSServiceRef obtained earlier is dangling afterwards. Counters
// start again at zero.
void reset(const Settings &s)
{
    for (auto &r : g_refs)
        close_fds(r.get());
    g_refs.clear();
    g_settings = s;
    g_counts = Counts{};
}

Settings &settings()
{
    return g_settings;
}

const Counts &counts()
{
    return g_counts;
}

// Lists queries in creation order, including those already given back. Connections are left out.
std::vector<Query> queries()
{
    std::vector<Query> out;
    for (auto &r : g_refs) {
        if (!r->connection)
            out.push_back(Query{r.get(), r->name, r->rrtype, r->flags, r->parent != nullptr, live(r.get())});
    }
    return out;
}

// Searches from the newest, so after a retry the current query is found. Returns null when no live
// query matches both name and type.
DNSServiceRef find(const std::string &name, uint16_t rrtype)
{
    for (auto it = g_refs.rbegin(); it != g_refs.rend(); ++it) {
        _DNSServiceRef_t *r = it->get();
        if (!r->connection && live(r) && r->name == name && r->rrtype == rrtype)
            return r;
    }
    return nullptr;
}

int live_refs()
{
    int n = 0;
    for (auto &r : g_refs)
        n += live(r.get());
    return n;
}

// Copies the data, so the caller's buffer may go away at once. A null rdata with length 0 gives an
// empty message. The byte written afterwards makes the owner's socket readable.
void reply(DNSServiceRef query, DNSServiceFlags flags, uint32_t intf, const void *rdata, uint16_t rdlen,
           DNSServiceErrorType err)
{
    _DNSServiceRef_t *owner = query->parent ? query->parent : query;
    const auto *p = static_cast<const unsigned char *>(rdata);
    owner->queue.push_back({query, flags, intf, std::vector<unsigned char>(p, p + rdlen), err});
    const char b = 1;
    (void)!write(owner->fds[1], &b, 1);
}

// The written byte makes the loop call the process function, which then returns err ahead of any
// queued reply. ref must own a socket, so for a shared query the connection has to be passed.
void fail_next(DNSServiceRef ref, DNSServiceErrorType err)
{
    ref->fail = err;
    const char b = 1;
    (void)!write(ref->fds[1], &b, 1);
}

} // namespace fake

using namespace fake;

extern "C" {

DNSServiceErrorType DNSServiceGetProperty(const char *property, void *result, uint32_t *size)
{
    if (!g_settings.has_version)
        return kDNSServiceErr_Unsupported;
    if (std::strcmp(property, "DaemonVersion") != 0 || !size || *size != sizeof(uint32_t))
        return kDNSServiceErr_BadParam;
    std::memcpy(result, &g_settings.daemon_version, sizeof(uint32_t));
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSServiceCreateConnection(DNSServiceRef *sdRef)
{
    ++g_counts.create_connection;
    if (g_settings.create_connection != kDNSServiceErr_NoError)
        return g_settings.create_connection;
    _DNSServiceRef_t *r = new_ref(nullptr);
    if (!r)
        return kDNSServiceErr_NoMemory;
    r->connection = true;
    *sdRef = r;
    return kDNSServiceErr_NoError;
}

// Queries on a shared connection report the connection's descriptor, as they have none of their
// own.
int DNSServiceRefSockFD(DNSServiceRef sdRef)
{
    if (!sdRef)
        return -1;
    return sdRef->parent ? sdRef->parent->fds[0] : sdRef->fds[0];
}

// Consumes one byte and delivers at most one reply, so a batch of three takes three calls. A
// shared query is refused with BadReference, because its replies are read through the parent.
DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef)
{
    if (!sdRef || !live(sdRef) || sdRef->parent)
        return kDNSServiceErr_BadReference;
    char b;
    if (read(sdRef->fds[0], &b, 1) != 1)
        return kDNSServiceErr_Unknown;
    if (sdRef->fail != kDNSServiceErr_NoError) {
        const DNSServiceErrorType e = sdRef->fail;
        sdRef->fail = kDNSServiceErr_NoError;
        return e;
    }
    if (sdRef->queue.empty())
        return kDNSServiceErr_NoError;
    // Taken off the queue before the callback runs, since the callback may queue, retry or
    // deallocate.
    auto m = std::move(sdRef->queue.front());
    sdRef->queue.pop_front();
    _DNSServiceRef_t *t = m.target;
    // A reply for a query that was given back in the meantime is used up without a call.
    if (live(t) && t->cb)
        t->cb(t, m.flags, m.intf, m.err, t->name.c_str(), t->rrtype, kDNSServiceClass_IN,
              static_cast<uint16_t>(m.data.size()), m.data.empty() ? nullptr : m.data.data(), 120,
              t->context);
    return kDNSServiceErr_NoError;
}

void DNSServiceRefDeallocate(DNSServiceRef sdRef)
{
    if (!sdRef)
        return;
    // Covers a reference given back twice as well as a query given back after its connection,
    // which had already disposed of it.
    if (!live(sdRef)) {
        ++g_counts.double_frees;
        return;
    }
    sdRef->freed = true;
    ++g_counts.deallocated;
    // Giving back a connection ends its queries too. They are marked as disposed and not counted
    // in deallocated, so one connection with four queries adds 1.
    if (sdRef->connection) {
        for (auto &r : g_refs) {
            if (r->parent == sdRef && live(r.get()))
                r->disposed = true;
        }
    }
}

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef *sdRef, DNSServiceFlags flags,
                                          uint32_t interfaceIndex, const char *fullname, uint16_t rrtype,
                                          uint16_t rrclass, DNSServiceQueryRecordReply callBack,
                                          void *context)
{
    (void)interfaceIndex;
    (void)rrclass;
    ++g_counts.query;
    if (g_settings.query != kDNSServiceErr_NoError)
        return g_settings.query;
    // The share bit 0x4000 is exempt, so refusing the hints does not break shared queries.
    if (g_settings.refuse_query_flags && (flags & ~0x4000u))
        return kDNSServiceErr_Unsupported;
    _DNSServiceRef_t *parent = nullptr;
    // With this bit set, *sdRef is an input as well: it must hold a live connection, which becomes
    // the parent. On success it is overwritten with the new query, so callers have to pass a copy
    // of their connection reference.
    if (flags & 0x4000u) {
        parent = *sdRef;
        if (!parent || !parent->connection || !live(parent))
            return kDNSServiceErr_BadParam;
    }
    _DNSServiceRef_t *r = new_ref(parent);
    if (!r)
        return kDNSServiceErr_NoMemory;
    r->name = fullname;
    r->rrtype = rrtype;
    r->flags = flags;
    r->cb = callBack;
    r->context = context;
    *sdRef = r;
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSServiceReconfirmRecord(DNSServiceFlags, uint32_t, const char *, uint16_t, uint16_t,
                                              uint16_t, const void *)
{
    ++g_counts.reconfirm;
    return g_settings.reconfirm;
}

// Joins the parts with dots and ends with one: "a", "_x._tcp" and "local" give "a._x._tcp.local.",
// 16 characters plus the terminator. A name that does not fit kDNSServiceMaxDomainName returns -1
// and leaves the buffer untouched.
int DNSServiceConstructFullName(char *fullName, const char *service, const char *regtype, const char *domain)
{
    std::string s = std::string(service ? service : "") + "." + regtype + "." + domain + ".";
    if (s.size() + 1 > kDNSServiceMaxDomainName)
        return -1;
    std::memcpy(fullName, s.c_str(), s.size() + 1);
    return 0;
}

} // extern "C"
