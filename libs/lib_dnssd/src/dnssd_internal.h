// Inside of the DNS-SD wrapper handle, shared by the wrapper's source files.
#ifndef DNSSD_INTERNAL_H
#define DNSSD_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zt_dnssd.h"

#define PP_CHUNK 32u

struct zt_dnssd_pp_t {
    zt_dnssd_notify_done_cb_t *_cb;
    void *_context;
    zt_dnssd_service_t *_service;
};

struct zt_dnssd_pp_nodes_t {
    unsigned _n; // entries used; never shrinks
    zt_dnssd_pp_nodes_t *_next;
    zt_dnssd_pp_t _r[PP_CHUNK];
};

struct dnssd_pp_key_hash {
    size_t operator()(const std::pair<zt_dnssd_notify_done_cb_t *, const void *> &k) const
    {
        return std::hash<const void *>()(reinterpret_cast<const void *>(k.first)) * 31u ^
               std::hash<const void *>()(k.second);
    }
};

struct zt_dnssd_postprocess_t {
    zt_dnssd_pp_nodes_t *_nodes;   // pending
    zt_dnssd_pp_nodes_t *_working; // being run
    zt_dnssd_pp_nodes_t *_last;    // last pending chunk
    // {callback, context} of every pending entry: one call per owner and batch without a scan.
    std::unordered_set<std::pair<zt_dnssd_notify_done_cb_t *, const void *>, dnssd_pp_key_hash> _pending;
};

// One dispatch of a reply in progress on a handle. Releases made meanwhile are settled when the
// outermost dispatch ends, so that nothing a callback releases is freed under the walk.
struct dnssd_frame {
    dnssd_frame *prev;
    zt_dnssd_service_t *service; // plain dispatch: the service; NULL once released
};

struct zt_dnssd_handle {
    kvo_event_loop_t *_events;
    DNSServiceRef _sd_ref;
    DNSServiceFlags _std_flags;
    char *_domain;
    zt_dnssd_postprocess_t _pp;

    kvo_list_t _services; // services running on the handle
    dnssd_frame *_frames;
    std::vector<DNSServiceRef> _deferred_dealloc;
    bool _was_shared; // made in shared mode (the connection may be gone since)
    bool _any_failed; // a shared service was marked failed in the current dispatch
    bool _release_pending;
    bool _releasing;
};

// Calls the DNS-SD library turned out not to have: asked once, never again (Avahi's library
// warns on every call).
struct dnssd_unsupported {
    std::atomic<bool> connection{false};
    std::atomic<bool> reconfirm{false};
    std::atomic<bool> query_hints{false};
};
dnssd_unsupported &zt_dnssd__unsupported();

// Makes Avahi's DNS-SD library take zero-filled blocks (nothing with another library). Runs
// before main, ahead of the first reference of the process; later calls change nothing.
void zt_dnssd__zero_fill_library_blocks();

// DNSServiceQueryRecord; the hint flags (long-lived query, forced multicast) are dropped, from
// then on, for a library that refuses them (Avahi's refuses every flag; its queries are long-lived
// and multicast anyway).
DNSServiceErrorType zt_dnssd__query_record(DNSServiceRef *sdRef, DNSServiceFlags flags,
                                           uint32_t interfaceIndex, const char *fullname, uint16_t rrtype,
                                           uint16_t rrclass, DNSServiceQueryRecordReply callBack,
                                           void *context);

// The post-process queue (module-private).
void zt_dnssd_postprocess_init(zt_dnssd_postprocess_t *pp);
void zt_dnssd_postprocess(zt_dnssd_postprocess_t *pp);
int zt_dnssd_postprocess_add_node(zt_dnssd_postprocess_t *pp, zt_dnssd_notify_done_cb_t *cb, void *context,
                                  zt_dnssd_service_t *service);
int zt_dnssd_postprocess_remove_node(zt_dnssd_postprocess_t *pp, zt_dnssd_notify_done_cb_t *cb,
                                     const void *context);
int zt_dnssd_postprocess_remove_service(zt_dnssd_postprocess_t *pp, const zt_dnssd_service_t *service);
// Frees every chunk without running it.
void zt_dnssd_postprocess_discard(zt_dnssd_postprocess_t *pp);

#endif
