// The fake DNS-SD client library: references over socket pairs, queued replies, counts.
#include "fake_dns_sd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Stands in for the DNS-SD client library by letting a test queue replies that the code under test
// collects as if from a daemon. Each create call makes a record in g_refs through new_ref, and the
// reply functions put a closure on the queue of the reference that owns the socket and write one
// byte to it. DNSServiceProcessResult takes one byte and runs at most one closure, with g_mutex
// released. Given-back references are only marked, and stay in g_refs until reset, so queued
// closures and repeated deallocations still find their record.
struct _DNSServiceRef_t {
    int fds[2] = {-1, -1}; // only a reference without a parent owns a socket
    _DNSServiceRef_t *parent = nullptr;
    fake::Kind kind = fake::Kind::query;
    bool freed = false;    // given back
    bool disposed = false; // its connection was given back
    std::string name, regtype;
    uint32_t intf = 0;
    DNSServiceFlags flags = 0;
    uint16_t rrtype = 0, rrclass = 0;
    DNSServiceBrowseReply bcb = nullptr;
    DNSServiceResolveReply rcb = nullptr;
    DNSServiceQueryRecordReply qcb = nullptr;
    void *ctx = nullptr;
    // An error set by fail_next for one processing call; kDNSServiceErr_NoError means none is
    // pending.
    DNSServiceErrorType fail = kDNSServiceErr_NoError;
    std::deque<std::function<void()>> queue; // on the reference that owns the socket
};

namespace fake {
namespace {

constexpr DNSServiceFlags kShared = 0x4000u; // kDNSServiceFlagsShareConnection, which some headers lack

std::mutex g_mutex; // guards everything below but the hold
// A mutex of its own, so that a resolve waiting on the hold keeps no lock that the other calls or
// the test need.
std::mutex g_hold_mutex;
std::condition_variable g_hold_cv;
bool g_hold = false;
Settings g_settings;
Counts g_counts;
std::vector<std::unique_ptr<_DNSServiceRef_t>> g_refs;
std::vector<Reconfirm> g_reconfirms;

bool live(const _DNSServiceRef_t *r)
{
    return !r->freed && !r->disposed;
}

// One step up is enough: new_ref accepts only a connection as parent and never gives a connection
// a parent itself.
_DNSServiceRef_t *owner_of(_DNSServiceRef_t *r)
{
    return r->parent ? r->parent : r;
}

void close_fds(_DNSServiceRef_t *r)
{
    for (int &fd : r->fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// A new reference: a sub-reference of a live shared connection, or one with its own socket.
// Sets *err and gives nullptr when it cannot be made.
_DNSServiceRef_t *new_ref(Kind kind, DNSServiceFlags flags, DNSServiceRef *sdRef, DNSServiceErrorType *err)
{
    _DNSServiceRef_t *parent = nullptr;
    if (kind != Kind::connection && (flags & kShared)) {
        // For a shared reference *sdRef is input as well as output: the caller puts the connection
        // in it, and it is overwritten with the new sub-reference on success. On failure it is
        // left as it was.
        parent = *sdRef;
        if (!parent || parent->kind != Kind::connection || !live(parent)) {
            *err = kDNSServiceErr_BadParam;
            return nullptr;
        }
    }
    auto r = std::make_unique<_DNSServiceRef_t>();
    r->parent = parent;
    r->kind = kind;
    r->flags = flags;
    if (!parent) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, r->fds) != 0) {
            *err = kDNSServiceErr_NoMemory;
            return nullptr;
        }
        // Only the end that is read is non-blocking, so processing with nothing queued returns an
        // error instead of hanging the test.
        fcntl(r->fds[0], F_SETFL, O_NONBLOCK);
    }
    // The vector owns the records through pointers, so its growth does not move a record and
    // handles given out earlier stay valid.
    g_refs.push_back(std::move(r));
    *sdRef = g_refs.back().get();
    return g_refs.back().get();
}

void wake(_DNSServiceRef_t *owner)
{
    const char b = 1;
    (void)!write(owner->fds[1], &b, 1);
}

// Needs g_mutex held by the caller. Replies for sub-references of one connection share its queue,
// so they arrive in the order they were queued, whichever sub-reference they are for.
void queue(_DNSServiceRef_t *target, std::function<void()> fn)
{
    _DNSServiceRef_t *owner = owner_of(target);
    owner->queue.push_back(std::move(fn));
    wake(owner);
}

Ref view(const _DNSServiceRef_t *r)
{
    return Ref{const_cast<_DNSServiceRef_t *>(r),
               r->kind,
               r->name,
               r->regtype,
               r->intf,
               r->flags,
               r->rrtype,
               r->rrclass,
               r->parent != nullptr,
               live(r)};
}

// Gives copies made under the lock, in order of creation. The live field of a copy tells the state
// at that moment and does not follow later deallocations.
template <typename Keep>
std::vector<Ref> select_refs(Keep keep)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Ref> out;
    for (auto &r : g_refs) {
        if (keep(*r))
            out.push_back(view(r.get()));
    }
    return out;
}

} // namespace

void reset(const Settings &s)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The records have no destructor that closes sockets, so this must come before the clear.
        // Handles and queued replies from before the reset are gone afterwards.
        for (auto &r : g_refs)
            close_fds(r.get());
        g_refs.clear();
        g_reconfirms.clear();
        g_settings = s;
        g_counts = Counts{};
    }
    // Done after the settings are in place, so a resolve that was waiting goes on under the new
    // ones.
    hold_resolves(false);
}

Settings &settings()
{
    return g_settings;
}

Counts counts()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_counts;
}

std::vector<Ref> queries()
{
    return select_refs([](const _DNSServiceRef_t &r) { return r.kind == Kind::query; });
}

std::vector<Ref> resolves()
{
    return select_refs([](const _DNSServiceRef_t &r) { return r.kind == Kind::resolve && live(&r); });
}

std::vector<Ref> ops()
{
    return select_refs([](const _DNSServiceRef_t &r) {
        return (r.kind == Kind::resolve || r.kind == Kind::query) && live(&r);
    });
}

DNSServiceRef find(const std::string &name, uint16_t rrtype)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Searches from the newest, so when a query was opened twice for the same name and type, the
    // later one is found.
    for (auto it = g_refs.rbegin(); it != g_refs.rend(); ++it) {
        _DNSServiceRef_t *r = it->get();
        if (r->kind == Kind::query && live(r) && r->name == name && r->rrtype == rrtype)
            return r;
    }
    return nullptr;
}

namespace {

// Takes no lock, because advert calls it with g_mutex already held and that mutex is not
// recursive. The oldest live browse of the type wins.
_DNSServiceRef_t *find_browse(const std::string &regtype)
{
    for (auto &r : g_refs) {
        if (r->kind == Kind::browse && live(r.get()) && r->regtype == regtype)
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

int live_refs()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (auto &r : g_refs)
        n += live(r.get());
    return n;
}

std::vector<Reconfirm> reconfirms()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_reconfirms;
}

// Each entry becomes one length byte followed by its characters: "a=1" gives 03 61 3D 31. An entry
// may have at most 255 bytes for its length to fit, and an empty list gives no bytes.
std::vector<unsigned char> txt_bytes(const std::vector<std::string> &txt)
{
    std::vector<unsigned char> out;
    for (const auto &t : txt) {
        out.push_back(static_cast<unsigned char>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

void reply(DNSServiceRef query, DNSServiceFlags flags, uint32_t intf, const std::vector<uint8_t> &rdata,
           DNSServiceErrorType err)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Everything is captured by value because the closure runs later. Liveness is tested at
    // delivery, so a reply to a query given back meanwhile is dropped, though it still uses up one
    // processing call.
    queue(query, [query, flags, intf, rdata, err] {
        if (live(query) && query->qcb)
            query->qcb(query, flags, intf, err, query->name.c_str(), query->rrtype, query->rrclass,
                       static_cast<uint16_t>(rdata.size()), rdata.empty() ? nullptr : rdata.data(), 120,
                       query->ctx);
    });
}

void reply(DNSServiceRef query, DNSServiceFlags flags, uint32_t intf, const void *rdata, uint16_t rdlen,
           DNSServiceErrorType err)
{
    const auto *p = static_cast<const uint8_t *>(rdata);
    // Takes no lock here; the overload it calls does, and locking twice would deadlock.
    reply(query, flags, intf, std::vector<uint8_t>(p, p + rdlen), err);
}

void record(DNSServiceRef query, const std::vector<std::string> &txt, bool add)
{
    reply(query, add ? kDNSServiceFlagsAdd : 0, query->intf, txt_bytes(txt));
}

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

void answer(DNSServiceRef resolve, const std::string &host, uint16_t port,
            const std::vector<std::string> &txt, uint32_t intf, DNSServiceErrorType err)
{
    const std::vector<unsigned char> rdata = txt_bytes(txt);
    std::lock_guard<std::mutex> lock(g_mutex);
    queue(resolve, [resolve, host, port, rdata, intf, err] {
        // The type must bring its own trailing dot: instance "A" of "_x._udp." becomes
        // "A._x._udp.local.". The port is given in host order and delivered in network order, as
        // the real callback has it.
        const std::string full = resolve->name + "." + resolve->regtype + "local.";
        resolve->rcb(resolve, 0, intf, err, full.c_str(), host.c_str(), htons(port),
                     static_cast<uint16_t>(rdata.size()), rdata.data(), resolve->ctx);
    });
}

// Writes its own byte without queuing a reply, so bytes and replies stay matched: with two replies
// waiting there are three bytes, the next call returns err, and the two after it deliver the
// replies.
void fail_next(DNSServiceRef ref, DNSServiceErrorType err)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ref->fail = err;
    wake(ref);
}

void hold_resolves(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(g_hold_mutex);
        g_hold = hold;
    }
    g_hold_cv.notify_all();
}

void daemon_lost()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto &r : g_refs) {
        _DNSServiceRef_t *t = r.get();
        // Connections have no callback of their own. Their sub-references each queue an error on
        // the connection's socket, so three of them take three processing calls.
        if (!live(t) || t->kind == Kind::connection)
            continue;
        queue(t, [t] {
            switch (t->kind) {
            case Kind::browse:
                t->bcb(t, 0, 0, kDNSServiceErr_Unknown, nullptr, nullptr, nullptr, t->ctx);
                break;
            case Kind::query:
                t->qcb(t, 0, 0, kDNSServiceErr_Unknown, nullptr, 0, 0, 0, nullptr, 0, t->ctx);
                break;
            default:
                t->rcb(t, 0, 0, kDNSServiceErr_Unknown, nullptr, nullptr, 0, 0, nullptr, t->ctx);
                break;
            }
        });
    }
}

} // namespace fake

using namespace fake;

extern "C" {

DNSServiceErrorType DNSServiceCreateConnection(DNSServiceRef *sdRef)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_counts.create_connection;
    if (g_settings.create_connection != kDNSServiceErr_NoError)
        return g_settings.create_connection;
    DNSServiceErrorType err = kDNSServiceErr_NoError;
    new_ref(Kind::connection, 0, sdRef, &err);
    return err;
}

// A sub-reference gives the descriptor of its connection. Once the owner is given back the result
// is -1.
int DNSServiceRefSockFD(DNSServiceRef sdRef)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return sdRef ? owner_of(sdRef)->fds[0] : -1;
}

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    ++g_counts.process_calls;
    // Sub-references are refused, since their replies are read through the connection. The call
    // has been counted by then.
    if (!sdRef || !live(sdRef) || sdRef->parent)
        return kDNSServiceErr_BadReference;
    char b;
    if (read(sdRef->fds[0], &b, 1) != 1)
        return kDNSServiceErr_Unknown;
    // Tested before the queue, so a pending failure overtakes replies queued earlier.
    if (sdRef->fail != kDNSServiceErr_NoError) {
        const DNSServiceErrorType e = sdRef->fail;
        sdRef->fail = kDNSServiceErr_NoError;
        return e;
    }
    // A byte can come without a reply: two fail_next calls in a row write two bytes but store one
    // error, and the second processing call ends here.
    if (sdRef->queue.empty())
        return kDNSServiceErr_NoError;
    // Taken off the queue before it runs, and sdRef is not touched after it, so the callback may
    // deallocate the reference being processed.
    auto fn = std::move(sdRef->queue.front());
    sdRef->queue.pop_front();
    lock.unlock(); // the callbacks call back into the library
    fn();
    return kDNSServiceErr_NoError;
}

void DNSServiceRefDeallocate(DNSServiceRef sdRef)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!sdRef)
        return;
    // Covers a sub-reference whose connection went first as well as a plain second call. A null
    // reference is ignored and not counted.
    if (!live(sdRef)) {
        ++g_counts.double_frees;
        return;
    }
    sdRef->freed = true;
    ++g_counts.deallocated;
    // Sub-references are marked but not added to deallocated: giving back a connection with two
    // live queries raises it by one and lowers live_refs by three.
    if (sdRef->kind == Kind::connection) {
        for (auto &r : g_refs) {
            if (r->parent == sdRef && live(r.get()))
                r->disposed = true;
        }
    }
    close_fds(sdRef);
}

DNSServiceErrorType DNSServiceBrowse(DNSServiceRef *sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     const char *regtype, const char *, DNSServiceBrowseReply callBack,
                                     void *context)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_settings.browse != kDNSServiceErr_NoError)
        return g_settings.browse;
    DNSServiceErrorType err = kDNSServiceErr_NoError;
    _DNSServiceRef_t *r = new_ref(Kind::browse, flags, sdRef, &err);
    if (!r)
        return err;
    r->regtype = regtype;
    r->intf = interfaceIndex;
    r->bcb = callBack;
    r->ctx = context;
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSServiceResolve(DNSServiceRef *sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      const char *name, const char *regtype, const char *,
                                      DNSServiceResolveReply callBack, void *context)
{
    {
        // Waits before g_mutex is taken, so the test can still queue replies, read counts and end
        // the hold meanwhile.
        std::unique_lock<std::mutex> hold(g_hold_mutex);
        g_hold_cv.wait(hold, [] { return !g_hold; });
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_settings.resolve != kDNSServiceErr_NoError)
        return g_settings.resolve;
    if (name == g_settings.failing_resolve)
        return kDNSServiceErr_NoMemory;
    DNSServiceErrorType err = kDNSServiceErr_NoError;
    _DNSServiceRef_t *r = new_ref(Kind::resolve, flags, sdRef, &err);
    if (!r)
        return err;
    // Counts only resolves that were made, while create_connection and query count failed calls
    // too.
    ++g_counts.resolve;
    r->name = name;
    r->regtype = regtype;
    r->intf = interfaceIndex;
    r->rcb = callBack;
    r->ctx = context;
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef *sdRef, DNSServiceFlags flags,
                                          uint32_t interfaceIndex, const char *fullname, uint16_t rrtype,
                                          uint16_t rrclass, DNSServiceQueryRecordReply callBack,
                                          void *context)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_counts.query;
    if (g_settings.query != kDNSServiceErr_NoError)
        return g_settings.query;
    // Flags 0x4000 alone pass; 0x4400 leaves 0x400 after the mask and is refused.
    if (g_settings.refuse_query_flags && (flags & ~kShared))
        return kDNSServiceErr_Unsupported;
    DNSServiceErrorType err = kDNSServiceErr_NoError;
    _DNSServiceRef_t *r = new_ref(Kind::query, flags, sdRef, &err);
    if (!r)
        return err;
    r->name = fullname;
    r->intf = interfaceIndex;
    r->rrtype = rrtype;
    r->rrclass = rrclass;
    r->qcb = callBack;
    r->ctx = context;
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSServiceReconfirmRecord(DNSServiceFlags, uint32_t interfaceIndex, const char *fullname,
                                              uint16_t rrtype, uint16_t, uint16_t rdlen, const void *rdata)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_counts.reconfirm;
    const auto *p = static_cast<const uint8_t *>(rdata);
    // Recorded whatever result the settings give, with the data copied because the caller's buffer
    // may not outlive the call.
    g_reconfirms.push_back({interfaceIndex, fullname ? fullname : "", rrtype,
                            p ? std::vector<uint8_t>(p, p + rdlen) : std::vector<uint8_t>{}});
    return g_settings.reconfirm;
}

} // extern "C"
