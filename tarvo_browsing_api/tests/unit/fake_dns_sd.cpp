/*
 * Stands in for the DNS-SD client library with functions of the same names, so the browser can be
 * tested without a daemon. Calls from the browser create references that record their arguments;
 * the test looks these up and queues replies with advert(), answer(), record() or daemon_lost(). A
 * queued reply also writes a byte to the owning reference's socket pair, which makes the browser's
 * descriptor readable, and DNSServiceProcessResult then runs one reply on the caller's thread. The
 * references are shared state under g_mutex and stay allocated until reset(), which a test calls
 * to start afresh.
 */
#include "fake_dns_sd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// One reference of any kind. browse, query and connection mark three kinds; with none of them set
// it is a resolve. A reference with a parent has no socket or queue in use and goes through its
// parent's.
struct _DNSServiceRef_t {
    // The browser polls and reads the first end; queue() writes to the second.
    int fds[2] = {-1, -1};
    _DNSServiceRef_t *parent = nullptr;
    bool connection = false;
    bool browse = false;
    bool query = false;
    // Set instead of deleting the object, so queued callbacks that captured the pointer can still
    // read it.
    bool freed = false;
    uint16_t rrtype = 0;
    std::string name, regtype;
    uint32_t intf = 0;
    DNSServiceBrowseReply bcb = nullptr;
    DNSServiceResolveReply rcb = nullptr;
    DNSServiceQueryRecordReply qcb = nullptr;
    void *ctx = nullptr;
    std::deque<std::function<void()>> queue; // on the reference that owns the socket
};

namespace fake {
namespace {

// The browser opens and closes some references on worker threads.
std::mutex g_mutex;
// Separate from g_mutex, so a resolve that is being held back does not block the other calls.
std::mutex g_hold_mutex;
std::condition_variable g_hold_cv;
bool g_hold = false;
Settings g_settings;
// Held by pointer because the addresses are handed out as DNSServiceRef and must not move when the
// vector grows.
std::vector<std::unique_ptr<_DNSServiceRef_t>> g_refs;
std::vector<Reconfirm> g_reconfirms;
int g_process_calls = 0;

// Freeing a connection ends its children too, though their own freed flag stays false.
bool live(const _DNSServiceRef_t *r)
{
    return !r->freed && !(r->parent && r->parent->freed);
}

// Needs g_mutex held. A child keeps -1 for both descriptors; a reference without a parent gets its
// own socket pair.
_DNSServiceRef_t *new_ref(_DNSServiceRef_t *parent)
{
    auto r = std::make_unique<_DNSServiceRef_t>();
    r->parent = parent;
    if (!parent) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, r->fds) != 0)
            return nullptr;
        // DNSServiceProcessResult reads while holding g_mutex; a blocking read with nothing queued
        // would stop the test from ever queueing a reply.
        fcntl(r->fds[0], F_SETFL, O_NONBLOCK);
    }
    g_refs.push_back(std::move(r));
    return g_refs.back().get();
}

// Resetting to -1 lets this run again on the same reference, as happens when reset() follows a
// deallocation.
void close_fds(_DNSServiceRef_t *r)
{
    for (int &fd : r->fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// Needs g_mutex held. One byte goes with one callback: three adverts leave three bytes, and the
// descriptor stays readable until three process calls have consumed them.
void queue(_DNSServiceRef_t *target, std::function<void()> fn)
{
    _DNSServiceRef_t *owner = target->parent ? target->parent : target;
    owner->queue.push_back(std::move(fn));
    const char b = 1;
    (void)!write(owner->fds[1], &b, 1);
}

} // namespace

// References obtained earlier dangle after this, so the browser must have finished with them.
void reset(const Settings &s)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto &r : g_refs)
        close_fds(r.get());
    g_refs.clear();
    g_reconfirms.clear();
    g_settings = s;
    g_process_calls = 0;
    // Lets go of resolves still waiting, so a hold from one test does not carry into the next.
    hold_resolves(false);
}

// Returns the live object without the lock, so change it while no worker thread is calling in.
Settings &settings()
{
    return g_settings;
}

// Connections count as well: one connection with two browses gives 3, and freeing the connection
// alone brings that to 0.
int live_refs()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (auto &r : g_refs)
        n += live(r.get());
    return n;
}

int process_calls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_process_calls;
}

const std::vector<Reconfirm> &reconfirms()
{
    return g_reconfirms;
}

namespace {

_DNSServiceRef_t *find_browse(const std::string &regtype)
{
    for (auto &r : g_refs) {
        if (r->browse && live(r.get()) && r->regtype == regtype)
            return r.get();
    }
    return nullptr;
}

} // namespace

DNSServiceRef browse_of(const std::string &regtype)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return find_browse(regtype);
}

// Lists open resolves, recognised by having none of the kind flags; the last field tells whether
// the resolve shares a connection.
std::vector<Resolve> resolves()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Resolve> out;
    for (auto &r : g_refs) {
        if (!r->browse && !r->query && !r->connection && live(r.get()))
            out.push_back({r.get(), r->name, r->regtype, r->intf, r->parent != nullptr});
    }
    return out;
}

std::vector<Query> queries()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Query> out;
    for (auto &r : g_refs) {
        if (r->query && live(r.get()))
            out.push_back({r.get(), r->name, r->rrtype, r->intf});
    }
    return out;
}

namespace {

// Puts a length byte before each string, so "txtvers=1" becomes 9 and its nine characters. A
// string may have at most 255 bytes.
std::vector<unsigned char> txt_rdata(const std::vector<std::string> &txt)
{
    std::vector<unsigned char> rdata;
    for (const auto &t : txt) {
        rdata.push_back(static_cast<unsigned char>(t.size()));
        rdata.insert(rdata.end(), t.begin(), t.end());
    }
    return rdata;
}

} // namespace

// Queues a reply with the name, type and interface the query was made with. The data is captured
// by value because the callback runs later, after this function has returned.
void record(DNSServiceRef query, const std::vector<std::string> &txt, bool add)
{
    const std::vector<unsigned char> rdata = txt_rdata(txt);
    std::lock_guard<std::mutex> lock(g_mutex);
    queue(query, [query, rdata, add] {
        query->qcb(query, add ? kDNSServiceFlagsAdd : 0, query->intf, kDNSServiceErr_NoError,
                   query->name.c_str(), query->rrtype, kDNSServiceClass_IN,
                   static_cast<uint16_t>(rdata.size()), rdata.data(), 120, query->ctx);
    });
}

// Without a live browse for exactly this regtype nothing is queued, so the browse has to be open
// first.
void advert(const std::string &regtype, const std::string &name, uint32_t intf, bool add)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    _DNSServiceRef_t *b = find_browse(regtype);
    if (!b)
        return;
    queue(b, [b, name, regtype, intf, add] {
        b->bcb(b, add ? kDNSServiceFlagsAdd : 0, intf, kDNSServiceErr_NoError, name.c_str(), regtype.c_str(),
               "local.", b->ctx);
    });
}

// port is given in host order and converted, as DNS-SD hands it to the callback in network order.
void answer(DNSServiceRef resolve, const std::string &host, uint16_t port,
            const std::vector<std::string> &txt, uint32_t intf)
{
    const std::vector<unsigned char> rdata = txt_rdata(txt);
    std::lock_guard<std::mutex> lock(g_mutex);
    queue(resolve, [resolve, host, port, rdata, intf] {
        // The regtype needs its trailing dot: "Desk" and "_http._tcp." give
        // "Desk._http._tcp.local.".
        const std::string full = resolve->name + "." + resolve->regtype + "local.";
        resolve->rcb(resolve, 0, intf, kDNSServiceErr_NoError, full.c_str(), host.c_str(), htons(port),
                     static_cast<uint16_t>(rdata.size()), rdata.data(), resolve->ctx);
    });
}

// While held, DNSServiceResolve blocks its calling thread; releasing wakes all waiters, as several
// workers may be inside it.
void hold_resolves(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(g_hold_mutex);
        g_hold = hold;
    }
    g_hold_cv.notify_all();
}

// Queues an error reply for each live browse, query and resolve. The browser sees these once it
// processes its sockets, not during this call.
void daemon_lost()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto &r : g_refs) {
        _DNSServiceRef_t *t = r.get();
        // A connection has no callback of its own; its children's errors arrive through its
        // socket.
        if (!live(t) || t->connection)
            continue;
        queue(t, [t] {
            if (t->bcb)
                t->bcb(t, 0, 0, kDNSServiceErr_Unknown, nullptr, nullptr, nullptr, t->ctx);
            else if (t->qcb)
                t->qcb(t, 0, 0, kDNSServiceErr_Unknown, nullptr, 0, 0, 0, nullptr, 0, t->ctx);
            else
                t->rcb(t, 0, 0, kDNSServiceErr_Unknown, nullptr, nullptr, 0, 0, nullptr, t->ctx);
        });
    }
}

} // namespace fake

using namespace fake;

extern "C" {

DNSServiceErrorType DNSServiceCreateConnection(DNSServiceRef *sdRef)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_settings.create_connection != kDNSServiceErr_NoError)
        return g_settings.create_connection;
    _DNSServiceRef_t *r = new_ref(nullptr);
    r->connection = true;
    *sdRef = r;
    return kDNSServiceErr_NoError;
}

int DNSServiceRefSockFD(DNSServiceRef sdRef)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!sdRef)
        return -1;
    // Children report the connection's descriptor, so one poll entry serves them all.
    return sdRef->parent ? sdRef->parent->fds[0] : sdRef->fds[0];
}

// Runs at most one queued callback per call. A child is refused with BadReference, since the queue
// and socket belong to its parent.
DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    ++g_process_calls;
    if (!sdRef || !live(sdRef) || sdRef->parent)
        return kDNSServiceErr_BadReference;
    char b;
    // With no byte waiting the read fails and the caller gets an error, so call this when the
    // descriptor is readable.
    if (read(sdRef->fds[0], &b, 1) != 1)
        return kDNSServiceErr_Unknown;
    if (sdRef->queue.empty())
        return kDNSServiceErr_NoError;
    // Taken out of the queue before unlocking, because the callback may change the queue or free
    // the reference.
    auto fn = std::move(sdRef->queue.front());
    sdRef->queue.pop_front();
    lock.unlock(); // the callbacks call back into the library
    fn();
    return kDNSServiceErr_NoError;
}

// Null and repeated calls do nothing. The object is only marked and its descriptors closed; the
// memory stays until reset().
void DNSServiceRefDeallocate(DNSServiceRef sdRef)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!sdRef || sdRef->freed)
        return;
    sdRef->freed = true;
    close_fds(sdRef);
}

DNSServiceErrorType DNSServiceBrowse(DNSServiceRef *sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     const char *regtype, const char *, DNSServiceBrowseReply callBack,
                                     void *context)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_settings.browse != kDNSServiceErr_NoError)
        return g_settings.browse;
    // With bit 0x4000 set, *sdRef is an input as well: it must hold the connection, which becomes
    // the parent before the variable is overwritten with the new reference.
    _DNSServiceRef_t *r = new_ref((flags & 0x4000u) ? *sdRef : nullptr);
    r->browse = true;
    r->regtype = regtype;
    r->intf = interfaceIndex;
    r->bcb = callBack;
    r->ctx = context;
    *sdRef = r;
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSServiceResolve(DNSServiceRef *sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      const char *name, const char *regtype, const char *,
                                      DNSServiceResolveReply callBack, void *context)
{
    {
        // Waits before g_mutex is taken, and the scope drops the hold lock first. The two are thus
        // never held together here, while reset() takes the hold lock inside g_mutex.
        std::unique_lock<std::mutex> hold(g_hold_mutex);
        g_hold_cv.wait(hold, [] { return !g_hold; });
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Fails before new_ref, so a refused resolve leaves no reference to count or free.
    if (name == g_settings.failing_resolve)
        return kDNSServiceErr_NoMemory;
    _DNSServiceRef_t *r = new_ref((flags & 0x4000u) ? *sdRef : nullptr);
    r->name = name;
    r->regtype = regtype;
    r->intf = interfaceIndex;
    r->rcb = callBack;
    r->ctx = context;
    *sdRef = r;
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef *sdRef, DNSServiceFlags flags,
                                          uint32_t interfaceIndex, const char *fullname, uint16_t rrtype,
                                          uint16_t, DNSServiceQueryRecordReply callBack, void *context)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    _DNSServiceRef_t *r = new_ref((flags & 0x4000u) ? *sdRef : nullptr);
    r->query = true;
    r->name = fullname;
    r->rrtype = rrtype;
    r->intf = interfaceIndex;
    r->qcb = callBack;
    r->ctx = context;
    *sdRef = r;
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSServiceReconfirmRecord(DNSServiceFlags, uint32_t interfaceIndex, const char *fullname,
                                              uint16_t rrtype, uint16_t, uint16_t rdlen, const void *rdata)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto *p = static_cast<const uint8_t *>(rdata);
    // Copies the record data, as the caller's buffer need not outlive the call. The request is
    // noted even when the configured result is an error.
    g_reconfirms.push_back({interfaceIndex, fullname, rrtype, std::vector<uint8_t>(p, p + rdlen)});
    return g_settings.reconfirm;
}

} // extern "C"
