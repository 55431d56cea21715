// SDP sessions of the result tree: repeats, replacements by version and text, removals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tree_recorder.h"

namespace {

using Events = std::vector<std::string>;

// The four parameters fill the o= and s= lines and the rest is constant, so two texts with equal
// arguments are byte for byte the same. A different version alone already changes the o= line,
// even where the session is otherwise identical.
std::string sdp_text(uint64_t session, uint64_t version, const char *origin = "192.168.1.1",
                     const char *name = "Stage")
{
    return "v=0\r\no=- " + std::to_string(session) + " " + std::to_string(version) + " IN IP4 " + origin +
           "\r\ns=" + name +
           "\r\nc=IN IP4 239.0.0.1/32\r\nt=0 0\r\nm=audio 5004 RTP/AVP 96\r\n"
           "a=rtpmap:96 L24/48000/2\r\na=ptime:1\r\n";
}

// Returns a parsed buffer the caller owns until the tree accepts it; add() settles that. The parse
// is checked with EXPECT because gtest's ASSERT macros need a void function, so a failed parse is
// recorded and the test runs on.
sdp_parsed_buffer_t *sdp(uint64_t session, uint64_t version, const char *origin = "192.168.1.1",
                         const char *name = "Stage")
{
    const std::string text = sdp_text(session, version, origin, name);
    sdp_parsed_buffer_t *b = nullptr;
    EXPECT_EQ(KVO_SUCCESS, sdp_parsed_buffer__new(text.data(), text.size(), &b));
    return b;
}

// Adds; on refusal frees the buffer as a caller must.
kvo_error_t add(TreeRecorder &r, sdp_source_t source, const char *id, sdp_parsed_buffer_t *b,
                bool *changed = nullptr)
{
    const kvo_error_t rc = zb_browse_network_add_sdp_on_network(r.tree, source, id, b, changed);
    // KVO_ERR_DONE, the answer to a repeat or an older version, counts as refusal too, so the
    // buffer is freed then as well. After an accepted add the buffer is left to the tree. Either
    // way the test must not use b again.
    if (rc != KVO_SUCCESS)
        sdp_parsed_buffer__delete(b);
    return rc;
}

// The index must be below the number of stored sessions: past the end the getter returns null,
// which is dereferenced here without a check.
uint64_t version_at(const TreeRecorder &r, unsigned i)
{
    return zb_browse_network_sdp_descriptor_at_index(r.tree, i)->stream_id.session_version;
}

TEST(BrowseSdp, RepeatsReplacementsAndOlderVersions)
{
    struct Step {
        const char *what;
        sdp_source_t source;
        const char *id;
        uint64_t session, version;
        const char *name;
        kvo_error_t rc;
        Events events;
        // Kept apart from the events because the two can differ: taking over hash d4 with
        // unchanged version and text sets changed, yet reports no event.
        bool changed;
    };
    // The rows run in order against one tree, and each builds on what the earlier ones left.
    // Session 10, for instance, is stored as a1 version 5, then c3 version 6, then d4 version 6,
    // which is why version 4 under e5 is refused afterwards. Moving or inserting a row changes
    // what later rows must expect.
    const Step steps[] = {
        {"first announcement", SDP_SOURCE_SAP, "a1", 10, 5, "Stage", KVO_SUCCESS, {"sdp a1 ADDED"}, true},
        {"repeat", SDP_SOURCE_SAP, "a1", 10, 5, "Stage", KVO_ERR_DONE, {}, false},
        {"another session", SDP_SOURCE_SAP, "b2", 11, 1, "Other", KVO_SUCCESS, {"sdp b2 ADDED"}, true},
        {"new hash, newer version, same text",
         SDP_SOURCE_SAP,
         "c3",
         10,
         6,
         "Stage",
         KVO_SUCCESS,
         {"sdp c3 MODIFIED"},
         true},
        {"new hash, same version and text", SDP_SOURCE_SAP, "d4", 10, 6, "Stage", KVO_SUCCESS, {}, true},
        {"older version", SDP_SOURCE_SAP, "e5", 10, 4, "Stage", KVO_ERR_DONE, {}, false},
        {"same hash, text changed",
         SDP_SOURCE_SAP,
         "d4",
         10,
         7,
         "Renamed",
         KVO_SUCCESS,
         {"sdp d4 MODIFIED"},
         true},
        {"same session from the domain is separate",
         SDP_SOURCE_DOMAIN,
         "dm-1",
         10,
         7,
         "Renamed",
         KVO_SUCCESS,
         {"sdp dm-1 ADDED"},
         true},
        {"domain update under the same id",
         SDP_SOURCE_DOMAIN,
         "dm-1",
         10,
         8,
         "Domain",
         KVO_SUCCESS,
         {"sdp dm-1 MODIFIED"},
         true},
        {"domain repeat", SDP_SOURCE_DOMAIN, "dm-1", 10, 8, "Domain", KVO_ERR_DONE, {}, false},
        {"domain older version under the same id",
         SDP_SOURCE_DOMAIN,
         "dm-1",
         10,
         2,
         "Old",
         KVO_ERR_DONE,
         {},
         false},
    };
    TreeRecorder r;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        bool changed = false;
        EXPECT_EQ(s.rc, add(r, s.source, s.id, sdp(s.session, s.version, "192.168.1.1", s.name), &changed));
        // take() also empties the recorder, so each row sees just the events of its own add.
        EXPECT_EQ(s.events, r.take());
        EXPECT_EQ(s.changed, changed);
    }
    // Replacements kept their places.
    ASSERT_EQ(3u, zb_browse_network_get_num_sdp_descriptors(r.tree));
    // The eleven steps leave three entries: d4 sits at index 0 where a1 was added, b2 stays at 1,
    // and the domain's copy of session 10 is at 2.
    EXPECT_STREQ("d4", zb_browse_sdp_get_id(zb_browse_network_sdp_at_index(r.tree, 0)));
    EXPECT_EQ(7u, version_at(r, 0));
    EXPECT_STREQ("b2", zb_browse_sdp_get_id(zb_browse_network_sdp_at_index(r.tree, 1)));
    EXPECT_EQ(SDP_SOURCE_DOMAIN, zb_browse_sdp_get_source(zb_browse_network_sdp_at_index(r.tree, 2)));
    EXPECT_STREQ("Domain", zb_browse_network_sdp_descriptor_at_index(r.tree, 2)->session_name);
    EXPECT_EQ(nullptr, zb_browse_network_sdp_descriptor_at_index(r.tree, 3));
}

TEST(BrowseSdp, Finding)
{
    TreeRecorder r;
    ASSERT_EQ(KVO_SUCCESS, add(r, SDP_SOURCE_SAP, "a1", sdp(10, 5)));
    const uint32_t origin = zb_browse_network_sdp_descriptor_at_index(r.tree, 0)->stream_id.origin_addr.addr;
    // Starts at a value the lookup cannot return for a single entry, so the 0 below must have been
    // written by the call.
    unsigned i = 9;
    EXPECT_EQ(KVO_SUCCESS,
              zb_browse_network_find_sdp_by_origin_and_hash(r.tree, SDP_SOURCE_SAP, "a1", origin, &i));
    EXPECT_EQ(0u, i);
    EXPECT_EQ(KVO_ERR_NOTFOUND,
              zb_browse_network_find_sdp_by_origin_and_hash(r.tree, SDP_SOURCE_DOMAIN, "a1", origin, &i));
    // Source, hash and origin must all match; here the origin alone is wrong.
    EXPECT_EQ(KVO_ERR_NOTFOUND,
              zb_browse_network_find_sdp_by_origin_and_hash(r.tree, SDP_SOURCE_SAP, "a1", 1, &i));
    EXPECT_EQ(KVO_SUCCESS,
              zb_browse_network_find_sdp_by_origin_and_sessionID(r.tree, 10, origin, 5, SDP_SOURCE_SAP, &i));
    // The stored version 5 is newer than the 4 asked for, which is told apart from an unknown
    // session such as 11 below.
    EXPECT_EQ(KVO_ERR_ALREADY,
              zb_browse_network_find_sdp_by_origin_and_sessionID(r.tree, 10, origin, 4, SDP_SOURCE_SAP, &i));
    EXPECT_EQ(KVO_ERR_NOTFOUND,
              zb_browse_network_find_sdp_by_origin_and_sessionID(r.tree, 11, origin, 9, SDP_SOURCE_SAP, &i));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER,
              zb_browse_network_find_sdp_by_origin_and_hash(r.tree, SDP_SOURCE_SAP, nullptr, origin, &i));
}

TEST(BrowseSdp, Removals)
{
    TreeRecorder r;
    ASSERT_EQ(KVO_SUCCESS, add(r, SDP_SOURCE_SAP, "a1", sdp(10, 5)));
    ASSERT_EQ(KVO_SUCCESS, add(r, SDP_SOURCE_SAP, "b2", sdp(11, 5)));
    ASSERT_EQ(KVO_SUCCESS, add(r, SDP_SOURCE_SAP, "c3", sdp(12, 5)));
    r.take();
    // A copy of b2's stream id, so changing its version leaves the stored entry untouched.
    tarvo_sdp_stream_id_t older = zb_browse_network_sdp_descriptor_at_index(r.tree, 1)->stream_id;
    older.session_version = 4;
    EXPECT_EQ(ZB_ERR_SDP_NOT_FOUND,
              zb_browse_network_remove_sdp_on_network(r.tree, SDP_SOURCE_SAP, nullptr, &older, nullptr));
    tarvo_sdp_stream_id_t current = older;
    current.session_version = 5;
    bool changed = false;
    // No entry has the id zz, so b2 is found through the stream id, whose version equals the
    // stored 5; version 4 above was not enough.
    EXPECT_EQ(KVO_SUCCESS,
              zb_browse_network_remove_sdp_on_network(r.tree, SDP_SOURCE_SAP, "zz", &current, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(KVO_SUCCESS,
              zb_browse_network_remove_sdp_on_network(r.tree, SDP_SOURCE_SAP, "c3", nullptr, nullptr));
    EXPECT_EQ(ZB_ERR_SDP_NOT_FOUND,
              zb_browse_network_remove_sdp_on_network(r.tree, SDP_SOURCE_DOMAIN, "a1", nullptr, nullptr));
    // With neither an id nor a stream id there is nothing to look for, which is a parameter error
    // and not a failed search.
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER,
              zb_browse_network_remove_sdp_on_network(r.tree, SDP_SOURCE_SAP, nullptr, nullptr, nullptr));
    // The ADDED events were taken before the removals, so this list also proves that the refused
    // calls reported nothing.
    EXPECT_EQ((Events{"sdp b2 REMOVED", "sdp c3 REMOVED"}), r.take());
    ASSERT_EQ(KVO_SUCCESS, add(r, SDP_SOURCE_SAP, "d4", sdp(13, 1)));
    r.take();
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_clear(r.tree, true));
    // Clearing with true reports each remaining session in tree order: a1 from the start, then d4,
    // added after the removals.
    EXPECT_EQ((Events{"sdp a1 REMOVED", "sdp d4 REMOVED"}), r.take());
    EXPECT_EQ(0u, zb_browse_network_get_num_sdp_descriptors(r.tree));
}

TEST(BrowseSdp, DescriptorAccess)
{
    TreeRecorder r;
    const tarvo_sdp_descriptor_t *d = nullptr;
    zb_browse_sdp_get_descriptor(nullptr, &d);
    EXPECT_EQ(nullptr, d);
    ASSERT_EQ(KVO_SUCCESS, add(r, SDP_SOURCE_SAP, "a1", sdp(10, 5)));
    zb_browse_aes67_get_sdp_descriptor(zb_browse_network_sdp_at_index(r.tree, 0), &d);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(10u, d->stream_id.session_id);
    // Calls the tree directly because add() would hand the null buffer to
    // sdp_parsed_buffer__delete on refusal.
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER,
              zb_browse_network_add_sdp_on_network(r.tree, SDP_SOURCE_SAP, "x", nullptr, nullptr));
}

} // namespace
