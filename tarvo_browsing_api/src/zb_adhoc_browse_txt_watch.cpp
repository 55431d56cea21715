// Long-lived TXT queries of resolved adverts: a device that changes a TXT record in place (a new
// router version, a channel's rate) is reported as its resolve would report it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "zb_adhoc_browse_internal.h"
#include "zb_adhoc_browse_txt.h"

using namespace zb_adhoc;

namespace {

// A library without shared connections (Avahi's) makes each query a client connection of the
// daemon's bus with a thread of its own, and the bus allows a few hundred per user: beyond this
// many, adverts are not followed (a re-resolve still reads them afresh).
constexpr size_t kMaxOwnConnectionWatches = 128;

void DNSSD_API txt_reply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType err,
                         const char *, uint16_t rrtype, uint16_t, uint16_t rdlen, const void *rdata, uint32_t,
                         void *context);

// The full service name the TXT record is owned by.
bool full_name(const zb_txt_watch &w, char (&out)[kDNSServiceMaxDomainName])
{
    return DNSServiceConstructFullName(out, w.name, ZB_INDEX_INFOS[w.type].service_name, "local") == 0;
}

// Gives the watch up: its reference is closed and it is freed once no reply can reach it.
void retire(zb_adhoc_browse *b, zb_txt_watch *w)
{
    w->live = false;
    if (w->job) {
        b->openers->abandon(w->job);
        w->job = nullptr;
    }
    if (w->socket.ready)
        b->ready_watches.erase(std::remove(b->ready_watches.begin(), b->ready_watches.end(), w),
                               b->ready_watches.end());
    if (w->socket.watch)
        deregister_socket(&w->socket);
    w->socket.socket = KVO_SOCKET_INVALID;
    dealloc_ref(b, w->sdref, true);
    w->sdref = nullptr;
}

void drop(zb_adhoc_browse *b, const std::string &key)
{
    const auto it = b->txt_watches.find(key);
    if (it == b->txt_watches.end())
        return;
    std::unique_ptr<zb_txt_watch> w = std::move(it->second);
    b->txt_watches.erase(it);
    retire(b, w.get());
    if (b->dispatching) {
        try {
            b->retired_watches.push_back(std::move(w));
        } catch (const std::bad_alloc &) {
            // Kept alive rather than freed under a running reply.
            (void)w.release();
        }
    }
}

// Opens the query on the loop thread (shared connection, or no workers) or hands it to a worker.
bool open_query(zb_adhoc_browse *b, zb_txt_watch *w)
{
    char name[kDNSServiceMaxDomainName];
    if (!full_name(*w, name))
        return false;
    const uint32_t intf = interface_index_of_network(b, w->network);
    if (!is_shared(b) && have_openers(b)) {
        std::unique_ptr<OpenJob> job(new (std::nothrow) OpenJob);
        if (!job)
            return false;
        job->kind = OpenJob::Kind::TxtQuery;
        job->owner = w;
        job->flags = b->dnssd.flags;
        job->intf = intf;
        std::memcpy(job->name, name, sizeof name);
        job->query_callback = txt_reply;
        job->context = w;
        w->job = job.get();
        b->openers->open(std::move(job));
        return true;
    }
    w->sdref = b->dnssd.shared_ref;
    const DNSServiceErrorType err = DNSServiceQueryRecord(
        &w->sdref, b->dnssd.flags, intf, name, kDNSServiceType_TXT, kDNSServiceClass_IN, txt_reply, w);
    if (err != kDNSServiceErr_NoError || !w->sdref || (!is_shared(b) && w->sdref == b->dnssd.shared_ref)) {
        w->sdref = nullptr;
        return false;
    }
    if (!is_shared(b)) {
        w->socket.socket = DNSServiceRefSockFD(w->sdref);
        w->socket.watch = w;
        register_socket(&w->socket);
    }
    return true;
}

// The id and kind a channel advert names, to tell a changed format from a moved channel.
bool channel_of(const zb_txt_watch &w, const std::vector<unsigned char> &txt, uint16_t *id, bool *is_default)
{
    tarvo_formats_t formats{};
    return zb_adhoc_browse_parse_channel_txt_record(nullptr, __func__, w.name, txt.data(),
                                                    static_cast<uint16_t>(txt.size()), id, is_default,
                                                    &formats) == KVO_SUCCESS;
}

void txt_changed(zb_adhoc_browse *b, zb_txt_watch *w, const unsigned char *txt, uint16_t len)
{
    std::vector<unsigned char> next;
    try {
        next.assign(txt, txt + len);
    } catch (const std::bad_alloc &) {
        note_result(b, KVO_ERR_NOMEMORY);
        return;
    }
    if (next == w->txt)
        return; // a refresh of the record the tree has
    kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: TXT record of %s (%s) changed\n", __func__, w->name,
            ZB_INDEX_INFOS[w->type].name);
    if (w->type == 1) {
        // A channel advert that names another channel or turns from channel to label is a move.
        uint16_t old_id = 0, new_id = 0;
        bool old_default = false, new_default = false;
        if (channel_of(*w, w->txt, &old_id, &old_default) && channel_of(*w, next, &new_id, &new_default) &&
            (old_id != new_id || old_default != new_default))
            ZB_INDEX_INFOS[w->type].lost(b, w->network, w->name);
    }
    w->txt.swap(next);
    // The handler may not add a record it cannot decode: the tree keeps the last good one.
    ZB_INDEX_INFOS[w->type].resolved(b, w->network, w->name, w->host.c_str(), w->port,
                                     static_cast<uint16_t>(w->txt.size()), w->txt.data());
}

void DNSSD_API txt_reply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType err,
                         const char *, uint16_t rrtype, uint16_t, uint16_t rdlen, const void *rdata, uint32_t,
                         void *context)
{
    auto *w = static_cast<zb_txt_watch *>(context);
    if (!w->live)
        return;
    zb_adhoc_browse *b = w->browse;
    if (err != kDNSServiceErr_NoError) {
        kvo_log(log_of(b), KVO_LOGLEVEL_WARNING, "%s: TXT query of %s failed: %d\n", __func__, w->name,
                static_cast<int>(err));
        note_result(b, KVO_ERR_DNSSDFAIL);
        drop(b, w->key);
        return;
    }
    // A removal is the old record leaving the cache: the advert's own removal comes by its browse.
    if (!(flags & kDNSServiceFlagsAdd) || rrtype != kDNSServiceType_TXT || (!rdata && rdlen))
        return;
    txt_changed(b, w, static_cast<const unsigned char *>(rdata), rdlen);
}

} // namespace

namespace zb_adhoc {

void watch_txt(zb_adhoc_browse *b, uint32_t network, uint32_t row, const char *name, const char *host,
               uint16_t port, uint16_t txt_len, const unsigned char *txt)
{
    try {
        std::string key = resolve_key(network, row, name);
        auto it = b->txt_watches.find(key);
        if (it != b->txt_watches.end()) {
            zb_txt_watch &w = *it->second;
            w.host = host;
            w.port = port;
            w.txt.assign(txt, txt + txt_len);
            return;
        }
        if (!is_shared(b) && b->txt_watches.size() >= kMaxOwnConnectionWatches) {
            if (!b->txt_watch_limit_logged)
                kvo_log(log_of(b), KVO_LOGLEVEL_WARNING,
                        "%s: %zu TXT records followed - further adverts are not followed\n", __func__,
                        kMaxOwnConnectionWatches);
            b->txt_watch_limit_logged = true;
            return;
        }
        auto w = std::make_unique<zb_txt_watch>();
        w->browse = b;
        w->network = network;
        w->type = row;
        std::snprintf(w->name, sizeof w->name, "%s", name);
        w->key = key;
        w->host = host;
        w->port = port;
        w->txt.assign(txt, txt + txt_len);
        w->socket.browse = b;
        zb_txt_watch *raw = w.get();
        b->txt_watches.emplace(std::move(key), std::move(w));
        if (!open_query(b, raw)) {
            kvo_log(log_of(b), KVO_LOGLEVEL_WARNING, "%s: cannot follow the TXT record of %s (%s)\n",
                    __func__, name, ZB_INDEX_INFOS[row].name);
            drop(b, raw->key);
        }
    } catch (const std::bad_alloc &) {
        note_result(b, KVO_ERR_NOMEMORY);
    }
}

void unwatch_txt(zb_adhoc_browse *b, uint32_t network, uint32_t row, const char *name)
{
    try {
        drop(b, resolve_key(network, row, name));
    } catch (const std::bad_alloc &) {
        note_result(b, KVO_ERR_NOMEMORY);
    }
}

void unwatch_all_txt(zb_adhoc_browse *b)
{
    while (!b->txt_watches.empty()) {
        const std::string key = b->txt_watches.begin()->first;
        drop(b, key);
    }
    b->ready_watches.clear();
    b->txt_watch_limit_logged = false;
}

void txt_watch_opened(zb_adhoc_browse *b, std::unique_ptr<OpenJob> job)
{
    auto *w = static_cast<zb_txt_watch *>(job->owner);
    if (!w) {
        b->openers->close(job->ref);
        return;
    }
    w->job = nullptr;
    if (job->err != kDNSServiceErr_NoError || !job->ref) {
        kvo_log(log_of(b), KVO_LOGLEVEL_WARNING, "%s: cannot follow the TXT record of %s: %d\n", __func__,
                w->name, static_cast<int>(job->err));
        drop(b, w->key);
        return;
    }
    w->sdref = job->ref;
    w->socket.socket = DNSServiceRefSockFD(w->sdref);
    w->socket.watch = w;
    register_socket(&w->socket);
}

void process_txt_watches(zb_adhoc_browse *b)
{
    // A watch given up meanwhile leaves the list, so each one taken is still there.
    while (!b->ready_watches.empty()) {
        zb_txt_watch *w = b->ready_watches.back();
        b->ready_watches.pop_back();
        if (!w->live || !w->socket.ready)
            continue;
        // Held as a dispatch: a watch given up by its own reply is freed only after this look.
        ++b->dispatching;
        const bool ok = process_socket(b, &w->socket, w->sdref);
        --b->dispatching;
        if (!ok && w->live) {
            kvo_log(log_of(b), KVO_LOGLEVEL_WARNING, "%s: TXT query of %s lost its connection\n", __func__,
                    w->name);
            note_result(b, KVO_ERR_DNSSDFAIL);
            drop(b, w->key);
        }
    }
    if (!b->dispatching)
        end_dispatch(b);
}

} // namespace zb_adhoc
