/*
 * Answers DNS-SD resolves and record queries from queues that the test fills. Starting an
 * operation makes a ref with a socket pair and keeps the arguments and the callback; the test
 * finds it through ops() and queues an answer, which stores a closure and writes one byte. That
 * byte makes the client's descriptor readable, and DNSServiceProcessResult then takes it and runs
 * the oldest closure, which calls the client back. Refs stay in one global list until reset(),
 * even after the client has deallocated them.
 */
#include "fake_dns_sd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>

struct _DNSServiceRef_t {
    // The client polls and reads the first end; queued answers write to the second.
    int fds[2] = {-1, -1};
    // A deallocated ref keeps its memory until reset(), so a later call with the old handle meets
    // this flag instead of freed storage.
    bool freed = false;
    fake_sd::Op op;
    // Just one of the two callbacks is set, by the call that started the operation.
    DNSServiceResolveReply rcb = nullptr;
    DNSServiceQueryRecordReply qcb = nullptr;
    void *ctx = nullptr;
    std::deque<std::function<void()>> queue;
};

namespace fake_sd {
namespace {

Settings g_settings;
// Held by pointer so that a ref keeps its address while the vector grows: client and test both
// keep raw handles.
std::vector<std::unique_ptr<_DNSServiceRef_t>> g_refs;

_DNSServiceRef_t *new_ref()
{
    auto r = std::make_unique<_DNSServiceRef_t>();
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, r->fds) != 0)
        return nullptr;
    // With no answer queued, the read in DNSServiceProcessResult fails at once instead of blocking
    // the test.
    fcntl(r->fds[0], F_SETFL, O_NONBLOCK);
    r->op.ref = r.get();
    g_refs.push_back(std::move(r));
    return g_refs.back().get();
}

// The -1 left behind lets reset() pass over a deallocated ref without closing a descriptor number
// that has since been reused.
void close_fds(_DNSServiceRef_t *r)
{
    for (int &fd : r->fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// One byte per answer: with two queued, the descriptor is still readable after the first is
// processed.
void queue(DNSServiceRef r, std::function<void()> fn)
{
    r->queue.push_back(std::move(fn));
    const char b = 1;
    (void)!write(r->fds[1], &b, 1);
}

} // namespace

// Destroys the refs themselves, so the client must be done with its handles by then.
void reset(const Settings &s)
{
    for (auto &r : g_refs)
        close_fds(r.get());
    g_refs.clear();
    g_settings = s;
}

std::vector<Op> ops()
{
    std::vector<Op> out;
    for (auto &r : g_refs)
        if (!r->freed)
            out.push_back(r->op);
    return out;
}

// Each entry follows a byte with its length: "txtvers=1" becomes 9 and then its nine characters.
// An entry can therefore have at most 255 bytes.
std::vector<unsigned char> txt_bytes(const std::vector<std::string> &txt)
{
    std::vector<unsigned char> out;
    for (const auto &t : txt) {
        out.push_back(static_cast<unsigned char>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

void resolve_answer(DNSServiceRef r, uint32_t intf, const std::string &host, uint16_t port,
                    const std::vector<std::string> &txt, DNSServiceErrorType err)
{
    const std::vector<unsigned char> rdata = txt_bytes(txt);
    // Captured by value, since the closure runs after the caller's arguments are gone.
    queue(r, [r, intf, host, port, rdata, err] {
        const std::string full = r->op.name + "." + r->op.regtype + "local.";
        // The test gives the port in host order; the callback receives it in network order, as the
        // DNS-SD interface defines it.
        r->rcb(r, 0, intf, err, full.c_str(), host.c_str(), htons(port), static_cast<uint16_t>(rdata.size()),
               rdata.data(), r->ctx);
    });
}

void query_answer(DNSServiceRef r, uint32_t intf, const std::vector<uint8_t> &rdata, DNSServiceErrorType err)
{
    queue(r, [r, intf, rdata, err] {
        r->qcb(r, kDNSServiceFlagsAdd, intf, err, r->op.name.c_str(), r->op.rrtype, r->op.rrclass,
               static_cast<uint16_t>(rdata.size()), rdata.data(), 120, r->ctx);
    });
}

} // namespace fake_sd

using namespace fake_sd;

extern "C" {

int DNSServiceRefSockFD(DNSServiceRef sdRef)
{
    return sdRef && !sdRef->freed ? sdRef->fds[0] : -1;
}

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef)
{
    if (!sdRef || sdRef->freed)
        return kDNSServiceErr_BadReference;
    char b;
    if (read(sdRef->fds[0], &b, 1) != 1)
        return kDNSServiceErr_Unknown;
    if (sdRef->queue.empty())
        return kDNSServiceErr_NoError;
    // Taken off the queue before it runs, so the callback may queue another answer or deallocate
    // this very ref.
    auto fn = std::move(sdRef->queue.front());
    sdRef->queue.pop_front();
    fn();
    return kDNSServiceErr_NoError;
}

void DNSServiceRefDeallocate(DNSServiceRef sdRef)
{
    if (!sdRef || sdRef->freed)
        return;
    sdRef->freed = true;
    close_fds(sdRef);
}

DNSServiceErrorType DNSServiceResolve(DNSServiceRef *sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      const char *name, const char *regtype, const char *,
                                      DNSServiceResolveReply callBack, void *context)
{
    // A configured error returns before a ref is made: the caller's handle stays untouched and
    // ops() shows nothing new.
    if (g_settings.resolve != kDNSServiceErr_NoError)
        return g_settings.resolve;
    _DNSServiceRef_t *r = new_ref();
    if (!r)
        return kDNSServiceErr_NoMemory;
    r->op.name = name;
    r->op.regtype = regtype;
    r->op.intf = interfaceIndex;
    r->op.flags = flags;
    r->rcb = callBack;
    r->ctx = context;
    *sdRef = r;
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef *sdRef, DNSServiceFlags flags,
                                          uint32_t interfaceIndex, const char *fullname, uint16_t rrtype,
                                          uint16_t rrclass, DNSServiceQueryRecordReply callBack,
                                          void *context)
{
    if (g_settings.query != kDNSServiceErr_NoError)
        return g_settings.query;
    // Only nonzero flags are refused, so the same query repeated with flags 0 goes through.
    if (g_settings.refuse_query_flags && flags)
        return kDNSServiceErr_Unsupported;
    _DNSServiceRef_t *r = new_ref();
    if (!r)
        return kDNSServiceErr_NoMemory;
    r->op.query = true;
    r->op.name = fullname;
    r->op.intf = interfaceIndex;
    r->op.flags = flags;
    r->op.rrtype = rrtype;
    r->op.rrclass = rrclass;
    r->qcb = callBack;
    r->ctx = context;
    *sdRef = r;
    return kDNSServiceErr_NoError;
}

} // extern "C"
