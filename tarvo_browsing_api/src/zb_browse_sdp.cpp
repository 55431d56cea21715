// SDP sessions of the result tree.
#include <new>

#include "zb_browse_internal.h"

using namespace zb;

namespace {

using SdpList = std::vector<std::unique_ptr<zb_browse_sdp>>;

// Null for a node without a descriptor, which the searches below then skip. An index they return
// therefore always has a descriptor to read.
const tarvo_sdp_stream_id_t *stream_of(const zb_browse_sdp *s)
{
    return s->descriptor ? &s->descriptor->parsed.stream_id : nullptr;
}

// A SAP id is a 16-bit hash, which sessions of one origin may share: for SAP the session id
// (when both origins were read) is part of the key too.
long find_by_key(const zb_browse_network *tree, sdp_source_t source, std::string_view id,
                 const uint32_t *origin, const tarvo_sdp_stream_id_t *stream = nullptr)
{
    // The session id is compared only for SAP, and only if the wanted origin was read. Two SAP
    // sessions of one origin with the same id but session ids 7 and 8 are then kept apart. A
    // stored node whose own origin was not read still matches by id and origin address alone.
    const bool by_session = source == SDP_SOURCE_SAP && stream && stream->addr_type == KVO_AF_INET;
    for (size_t i = 0; i < tree->sdps.size(); ++i) {
        const zb_browse_sdp *s = tree->sdps[i].get();
        const tarvo_sdp_stream_id_t *sid = stream_of(s);
        // A null origin accepts every origin, so the first node with that source and id is found.
        if (s->source == source && sid && s->id == id && (!origin || sid->origin_addr.addr == *origin) &&
            (!by_session || sid->addr_type != KVO_AF_INET || sid->session_id == stream->session_id))
            return static_cast<long>(i);
    }
    return -1;
}

void report_sdp(zb_browse_network *tree, zb_browse_sdp *sdp, zb_node_change_t change)
{
    zb_node_t node{};
    node.type = ZB_NODE_TYPE_SDP;
    node.sdp = sdp;
    report(tree, node, change);
}

// Only sessions whose origin was read have a session id: the others are known by their id alone.
long find_by_session(const zb_browse_network *tree, sdp_source_t source, const tarvo_sdp_stream_id_t &stream)
{
    if (stream.addr_type != KVO_AF_INET)
        return -1;
    for (size_t i = 0; i < tree->sdps.size(); ++i) {
        const zb_browse_sdp *s = tree->sdps[i].get();
        const tarvo_sdp_stream_id_t *sid = stream_of(s);
        if (s->source == source && sid && sid->addr_type == KVO_AF_INET &&
            sid->session_id == stream.session_id && sid->origin_addr.addr == stream.origin_addr.addr)
            return static_cast<long>(i);
    }
    return -1;
}

// Puts sdp under id in place of session at, or appends it (at < 0), and reports the change.
kvo_error_t store(zb_browse_network *tree, long at, sdp_source_t source, const char *id,
                  sdp_parsed_buffer_t *sdp, bool *network_changed)
{
    // Everything here that allocates comes before the descriptor is attached. If memory runs out
    // while the node, its id or the list grows, no node refers to sdp and the list is as it was.
    try {
        auto node = std::make_unique<zb_browse_sdp>();
        node->source = source;
        node->id = id;
        if (at >= 0) {
            std::unique_ptr<zb_browse_sdp> old = std::move(tree->sdps[at]);
            // Compared before old is released, because the old descriptor is read through it.
            const bool text_changed = sdp_parsed_buffer__compare(old->descriptor, sdp) != 0;
            node->descriptor = sdp;
            tree->sdps[at] = std::move(node);
            old.reset();
            // The same text stored under a new id replaces the node without a MODIFIED report,
            // although network_changed is still set.
            if (text_changed)
                report_sdp(tree, tree->sdps[at].get(), ZB_NODE_CHANGE_MODIFIED);
        } else {
            // The slot is made first with a null pointer, as growing the list is the last step
            // that can fail. Filling it afterwards is a plain move.
            tree->sdps.push_back(nullptr);
            node->descriptor = sdp;
            tree->sdps.back() = std::move(node);
            report_sdp(tree, tree->sdps.back().get(), ZB_NODE_CHANGE_ADDED);
        }
    } catch (const std::bad_alloc &) {
        return KVO_ERR_NOMEMORY;
    }
    set_flag(network_changed);
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

// Adds a session or updates the one it belongs to. KVO_ERR_DONE means that nothing was stored: the
// text is a repeat or the version is older. In that case network_changed is not touched and the
// tree does not refer to sdp.
kvo_error_t zb_browse_network_add_sdp_on_network(zb_browse_network_t *tree, sdp_source_t source,
                                                 const char *id, sdp_parsed_buffer_t *sdp,
                                                 bool *network_changed)
{
    if (!tree || !id || !sdp)
        return KVO_ERR_INVALIDPARAMETER;
    // The list must not change while the tree is reporting, so a call made from within a report is
    // refused.
    if (tree->reporting)
        return KVO_ERR_INVALIDSTATE;
    const tarvo_sdp_stream_id_t &d = sdp->parsed.stream_id;

    long at = find_by_key(tree, source, id, &d.origin_addr.addr, &d);
    if (at >= 0) {
        // Same key: a repeat unless the text changed; an older version of the same session
        // never replaces a newer one.
        const zb_browse_sdp *old = tree->sdps[at].get();
        if (sdp_parsed_buffer__compare(old->descriptor, sdp) == 0)
            return KVO_ERR_DONE;
        const tarvo_sdp_stream_id_t &o = old->descriptor->parsed.stream_id;
        // With version 5 stored, version 4 of the same session is ignored, while another text with
        // version 5 or 6 replaces it. A different session under the same key replaces it whatever
        // its version.
        if (o.session_id == d.session_id && o.session_version > d.session_version)
            return KVO_ERR_DONE;
    } else {
        // A session announced under a new id is still found by origin and session id. Version 4
        // under a new id then takes the place of version 3 instead of standing beside it.
        at = find_by_session(tree, source, d);
        if (at >= 0 && tree->sdps[at]->descriptor->parsed.stream_id.session_version > d.session_version)
            return KVO_ERR_DONE;
    }
    return store(tree, at, source, id, sdp, network_changed);
}

kvo_error_t zb_browse_network_remove_sdp_on_network(zb_browse_network_t *tree, sdp_source_t source,
                                                    const char *id, const tarvo_sdp_stream_id_t *stream_id,
                                                    bool *network_changed)
{
    return zb::remove_sdp(tree, source, id, stream_id, network_changed, true);
}

kvo_error_t zb_browse_network_find_sdp_by_origin_and_hash(const zb_browse_network_t *tree,
                                                          sdp_source_t source, const char *id,
                                                          uint32_t origin_addr, unsigned *index)
{
    if (!tree || !id)
        return KVO_ERR_INVALIDPARAMETER;
    const long at = find_by_key(tree, source, id, &origin_addr);
    if (at < 0)
        return KVO_ERR_NOTFOUND;
    if (index)
        *index = static_cast<unsigned>(at);
    return KVO_SUCCESS;
}

// Finds a session and tells whether its version is within max_version. With version 5 stored, a
// limit of 5 gives KVO_SUCCESS and a limit of 4 gives KVO_ERR_ALREADY; index is set in both cases,
// and left alone only when nothing was found.
kvo_error_t zb_browse_network_find_sdp_by_origin_and_sessionID(const zb_browse_network_t *tree,
                                                               tarvo_sdp_session_id_t session_id,
                                                               uint32_t origin_addr, uint64_t max_version,
                                                               sdp_source_t source, unsigned *index)
{
    if (!tree || !index)
        return KVO_ERR_INVALIDPARAMETER;
    tarvo_sdp_stream_id_t stream{};
    stream.session_id = session_id;
    stream.addr_type = KVO_AF_INET;
    stream.origin_addr.addr = origin_addr;
    const long at = find_by_session(tree, source, stream);
    if (at < 0)
        return KVO_ERR_NOTFOUND;
    *index = static_cast<unsigned>(at);
    return tree->sdps[at]->descriptor->parsed.stream_id.session_version <= max_version ? KVO_SUCCESS
                                                                                       : KVO_ERR_ALREADY;
}

kvo_error_t zb_browse_network_clear_sdp_descriptors(zb_browse_network_t *tree, bool notify_user)
{
    if (!tree)
        return KVO_ERR_INVALIDPARAMETER;
    if (tree->reporting)
        return KVO_ERR_INVALIDSTATE;
    SdpList sdps;
    // The nodes are moved out first, so during the REMOVED reports the tree already counts no
    // sessions. Each node lives until its own report is over.
    sdps.swap(tree->sdps);
    for (auto &s : sdps) {
        if (notify_user)
            report_sdp(tree, s.get(), ZB_NODE_CHANGE_REMOVED);
        s.reset();
    }
    sdps.clear();
    sdps.swap(tree->sdps); // keep the capacity
    return KVO_SUCCESS;
}

unsigned zb_browse_network_get_num_sdp_descriptors(const zb_browse_network_t *tree)
{
    return tree ? static_cast<unsigned>(tree->sdps.size()) : 0;
}

zb_browse_sdp_t *zb_browse_network_sdp_at_index(const zb_browse_network_t *tree, unsigned i)
{
    if (!tree || i >= tree->sdps.size())
        return nullptr;
    return tree->sdps[i].get();
}

const tarvo_sdp_descriptor_t *zb_browse_network_sdp_descriptor_at_index(const zb_browse_network_t *tree,
                                                                        unsigned i)
{
    const zb_browse_sdp *s = zb_browse_network_sdp_at_index(tree, i);
    return s ? sdp_parsed_buffer__get(s->descriptor) : nullptr;
}

void zb_browse_sdp_get_descriptor(const zb_browse_sdp_t *sdp, const tarvo_sdp_descriptor_t **out)
{
    // When there is nothing to give, *out is left as it was, so the caller should set it
    // beforehand.
    if (sdp && out && sdp->descriptor)
        *out = &sdp->descriptor->parsed;
}

void zb_browse_aes67_get_sdp_descriptor(const zb_browse_aes67_t *sdp, const tarvo_sdp_descriptor_t **out)
{
    zb_browse_sdp_get_descriptor(sdp, out);
}

sdp_source_t zb_browse_sdp_get_source(const zb_browse_sdp_t *sdp)
{
    // A null node also answers SDP_SOURCE_SAP, so the result does not tell a missing node from a
    // SAP one.
    return sdp ? sdp->source : SDP_SOURCE_SAP;
}

const char *zb_browse_sdp_get_id(const zb_browse_sdp_t *sdp)
{
    return sdp ? sdp->id.c_str() : nullptr;
}

} // extern "C"

namespace zb {

// Removes one session. With a stream id the key is tried first and the session second, and id may
// be null. Without a stream id the id is required and the first match from any origin goes.
kvo_error_t remove_sdp(zb_browse_network *tree, sdp_source_t source, const char *id,
                       const tarvo_sdp_stream_id_t *stream_id, bool *network_changed, bool notify)
{
    if (!tree)
        return KVO_ERR_INVALIDPARAMETER;
    if (tree->reporting)
        return KVO_ERR_INVALIDSTATE;
    long at = -1;
    if (stream_id) {
        if (id)
            at = find_by_key(tree, source, id, &stream_id->origin_addr.addr, stream_id);
        if (at < 0) {
            at = find_by_session(tree, source, *stream_id);
            // A removal for version 5 does not take away a stored version 6 found by its session;
            // the answer is then ZB_ERR_SDP_NOT_FOUND. A match by key is removed without this
            // test.
            if (at >= 0 &&
                tree->sdps[at]->descriptor->parsed.stream_id.session_version > stream_id->session_version)
                at = -1;
        }
    } else {
        if (!id)
            return KVO_ERR_INVALIDPARAMETER;
        at = find_by_key(tree, source, id, nullptr);
    }
    if (at < 0)
        return ZB_ERR_SDP_NOT_FOUND;
    // The node leaves the list before the report, so the callback sees the tree without it, while
    // owned keeps the node valid until the report is done. The indexes of later sessions drop by
    // one.
    std::unique_ptr<zb_browse_sdp> owned = std::move(tree->sdps[at]);
    tree->sdps.erase(tree->sdps.begin() + at);
    if (notify)
        report_sdp(tree, owned.get(), ZB_NODE_CHANGE_REMOVED);
    set_flag(network_changed);
    return KVO_SUCCESS;
}

// Swaps the session known as old_id for a new description that may carry another id. The node
// keeps its index, and versions are not compared. If the old one is not found, the description is
// added by the normal rules, which can refuse a repeat or an older version.
kvo_error_t replace_sdp(zb_browse_network *tree, sdp_source_t source, const char *old_id, uint32_t origin,
                        const char *id, sdp_parsed_buffer_t *sdp, bool *network_changed)
{
    if (!tree || !old_id || !id || !sdp)
        return KVO_ERR_INVALIDPARAMETER;
    if (tree->reporting)
        return KVO_ERR_INVALIDSTATE;
    // The new description's stream is part of the search, so for SAP the old node must belong to
    // the same session when both origins were read.
    const long at = find_by_key(tree, source, old_id, &origin, &sdp->parsed.stream_id);
    if (at < 0)
        return zb_browse_network_add_sdp_on_network(tree, source, id, sdp, network_changed);
    return store(tree, at, source, id, sdp, network_changed);
}

} // namespace zb
