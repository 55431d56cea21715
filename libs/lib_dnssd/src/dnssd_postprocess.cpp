// The queue of notify-done callbacks of a shared handle: each owner is called once at the end of
// a reply batch, however many replies it received; entries queued during a run go to the next.
#include <cstdlib>

#include "dnssd_internal.h"
#include "zt_log.h"

namespace {

// The zeroed memory makes a valid empty chunk: _n is 0 and _next ends the list. Returns null when
// memory runs out.
zt_dnssd_pp_nodes_t *new_chunk()
{
    return static_cast<zt_dnssd_pp_nodes_t *>(std::calloc(1, sizeof(zt_dnssd_pp_nodes_t)));
}

void free_chunks(zt_dnssd_pp_nodes_t *c)
{
    while (c) {
        zt_dnssd_pp_nodes_t *next = c->_next;
        std::free(c);
        c = next;
    }
}

void clear_entry(zt_dnssd_pp_t &e)
{
    e._cb = nullptr;
    e._context = nullptr;
    e._service = nullptr;
}

using Pending = decltype(zt_dnssd_postprocess_t::_pending);

// Clears the entry in place instead of closing the gap, so a run that is walking the chunk keeps
// its index. The first match is enough, because _pending admits a pair only once per list.
bool remove_first(zt_dnssd_pp_nodes_t *c, zt_dnssd_notify_done_cb_t *cb, const void *context)
{
    for (; c; c = c->_next) {
        for (unsigned i = 0; i < c->_n; ++i) {
            if (c->_r[i]._cb == cb && c->_r[i]._context == context) {
                clear_entry(c->_r[i]);
                return true;
            }
        }
    }
    return false;
}

// One service may have queued several callbacks, so the walk goes on after a match. pending is
// passed only for the list still being filled; the pairs of a running list have already left the
// set.
void remove_service(zt_dnssd_pp_nodes_t *c, const zt_dnssd_service_t *service, Pending *pending)
{
    for (; c; c = c->_next) {
        for (unsigned i = 0; i < c->_n; ++i) {
            if (c->_r[i]._service == service) {
                zt_log(ZT_LOG_DEBUG, "%s: %p at index %u, context %p", __func__,
                       static_cast<const void *>(service), i, c->_r[i]._context);
                if (pending)
                    pending->erase({c->_r[i]._cb, c->_r[i]._context});
                clear_entry(c->_r[i]);
            }
        }
    }
}

} // namespace

void zt_dnssd_postprocess_init(zt_dnssd_postprocess_t *pp)
{
    pp->_nodes = nullptr;
    pp->_working = nullptr;
    pp->_last = nullptr;
    pp->_pending.clear();
}

void zt_dnssd_postprocess(zt_dnssd_postprocess_t *pp)
{
    if (pp->_working)
        return; // a callback caused this run; the outer run goes on
    // The list is detached and _pending emptied before the first call, so a callback can queue
    // itself again without being taken for a duplicate.
    pp->_working = pp->_nodes;
    pp->_nodes = nullptr;
    pp->_last = nullptr;
    pp->_pending.clear();
    while (pp->_working) {
        zt_dnssd_pp_nodes_t *c = pp->_working;
        for (unsigned i = 0; i < c->_n; ++i) {
            zt_dnssd_pp_t &e = c->_r[i];
            if (!e._cb)
                continue;
            zt_dnssd_notify_done_cb_t *cb = e._cb;
            zt_dnssd_notify_done_t done{e._context};
            // Cleared before the call, so a removal made from inside the callback no longer finds
            // this entry.
            clear_entry(e);
            cb(&done);
        }
        // _next is read only after the callbacks, and pp is used again here, so no callback may
        // free pp.
        pp->_working = c->_next;
        std::free(c);
    }
}

int zt_dnssd_postprocess_add_node(zt_dnssd_postprocess_t *pp, zt_dnssd_notify_done_cb_t *cb, void *context,
                                  zt_dnssd_service_t *service)
{
    try {
        if (!pp->_pending.insert({cb, context}).second)
            return ZT_DNSSD_SUCCESS; // one call per batch
    } catch (...) {
        return ZT_DNSSD_ERR_SYSTEM;
    }
    // _last counts only while _nodes is set. Cleared entries still count in _n, so their places
    // are not refilled.
    zt_dnssd_pp_nodes_t *last = pp->_nodes ? pp->_last : nullptr;
    if (!last || last->_n >= PP_CHUNK) {
        zt_dnssd_pp_nodes_t *c = new_chunk();
        if (!c) {
            // Without this, the pair would count as queued and later adds would report success
            // with no entry behind them.
            pp->_pending.erase({cb, context});
            return ZT_DNSSD_ERR_SYSTEM;
        }
        if (last)
            last->_next = c;
        else
            pp->_nodes = c;
        last = c;
        pp->_last = c;
    }
    last->_r[last->_n++] = zt_dnssd_pp_t{cb, context, service};
    return ZT_DNSSD_SUCCESS;
}

// Searches both lists, since a pair may be waiting in the current run and be queued again for the
// next.
int zt_dnssd_postprocess_remove_node(zt_dnssd_postprocess_t *pp, zt_dnssd_notify_done_cb_t *cb,
                                     const void *context)
{
    const bool pending = remove_first(pp->_nodes, cb, context);
    if (pending)
        pp->_pending.erase({cb, context});
    const bool working = remove_first(pp->_working, cb, context);
    return pending || working ? ZT_DNSSD_SUCCESS : ZT_DNSSD_ERR_NOT_FOUND;
}

int zt_dnssd_postprocess_remove_service(zt_dnssd_postprocess_t *pp, const zt_dnssd_service_t *service)
{
    if (!service || (!pp->_nodes && !pp->_working))
        return ZT_DNSSD_ERR_NOT_FOUND;
    remove_service(pp->_nodes, service, &pp->_pending);
    remove_service(pp->_working, service, nullptr);
    return ZT_DNSSD_SUCCESS;
}

// Leaves _working alone: a run in progress still walks and frees those chunks.
void zt_dnssd_postprocess_discard(zt_dnssd_postprocess_t *pp)
{
    free_chunks(pp->_nodes);
    pp->_nodes = nullptr;
    pp->_last = nullptr;
    pp->_pending.clear();
}
