// The device simulator against the routing-control codecs: requests built by the C++ writers
// decode in the simulator to the fields set here, and its answers read back field for field
// through the C++ readers. The simulator runs on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarvo_device_sim.h"
#include "zgcp.h"
#include "kvo_byteorder.h"
#include "zrcp.h"

namespace {

// Checks a simulated device against the C++ packet library: requests made with its writers go out
// over UDP, and the answers are read back with its readers. Req builds a request, ask() exchanges
// one datagram for one answer, and Answer holds the bytes for the readers. The fixture's tests
// share one simulator process, so renames, subscriptions and configured flows outlast the test
// that made them. Some effects are checked through the simulator's state text or log because the
// answer does not show them. The last two tests start simulators of their own.
constexpr unsigned kMoreRecords = unsigned(ZGCP_ERR_FLAG_Warn) | unsigned(ZRCP_ERR_More_records);

using Bytes = std::vector<uint8_t>;

// Three devices: a current one (2.8.0 receive flows), an older one (2.0.4 flows with status
// segments) and a media-capable one.
const char *kDescription = R"({"devices": [
 {"name": "dev-a", "advertised_name": "dev-a-adv", "version": "0x280d", "router_version": "0x04020100",
  "rx_channel_count": 64, "tx_channel_count": 8, "page_size": 16, "interfaces": 2,
  "max_rx_flows": 8, "max_tx_flows": 8, "rx_slots": 8, "tx_slots": 8,
  "rx_channels": {"3": {"name": "Mic-3", "format": {"rate": 96000, "encodings": [32]},
                        "sub": {"channel": "Out-1", "device": "far"}, "status": 9,
                        "connections_active": 1}},
  "tx_channels": {"2": {"name": "Out-2", "flags": "0x107", "dbu": -10}},
  "tx_labels": {"1": {"channel": 2, "name": "Lead"}, "4": {"channel": 5, "name": "Bass"}},
  "tx_flows": {"2": {"flags": 2, "slots": [1, 2, 0, 4], "addrs": [{"addr": "239.1.2.3", "port": 4321}],
                     "name": "flow-two", "latency_ns": 2000000, "fpp": 8, "dest_router": "far",
                     "dest_flow": "in-1"}},
  "rx_flows": {"1": {"flags": 2, "slots": [[1, 2], [5], [14]], "latency_ns": 1500000,
                     "addrs": [{"addr": "239.4.5.6", "port": 5004}]}},
  "display_groups": {"1": {"name": "Mics"}, "2": {"name": "Lines"}},
  "properties": {"0x8301": {"value": 3000000, "access": 3, "min": 250000, "max": 10000000},
                 "0x8021": {"value": "sub-a", "access": 3}}},
 {"name": "dev-b", "version": "0x2710", "node_flags": "0x01b9", "rx_channel_count": 20,
  "tx_channel_count": 4, "rx_flows": {"3": {"slots": [[17], [2]], "latency_ns": 700000, "sub": 9}}},
 {"name": "dev-m", "media": true, "rx_channel_count": 8, "tx_channel_count": 6,
  "tx_flows": {"1": {"slots": [3, 4], "name": "mflow", "fpp": 12,
                     "addrs": [{"addr": "239.7.7.7", "port": 5004}]}},
  "rx_flows": {"2": {"slots": [[1], [2]], "name": "rxm"}}}
]})";

// Under qemu-user the forked child cannot start the host's Python; the simulator's own tests and
// the native build cover this file there.
bool emulated()
{
    // Being set is what counts: an empty value or "0" also means emulated.
    return std::getenv("TARVO_EMULATED") != nullptr;
}

// Starts the simulator once for the suite and shares it through the static sim_. What one test
// changes in a device is what later tests find, so a new test should use ids of its own or put the
// old value back.
class DeviceSimCrossCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (emulated()) {
            return;
        }
        std::string err;
        // The suite owns the raw pointer from here until TearDownTestSuite deletes it. On failure
        // it is null and err carries the reason.
        sim_ = tarvo_sim::DeviceSim::start(kDescription, &err).release();
        ASSERT_NE(sim_, nullptr) << err;
    }
    static void TearDownTestSuite()
    {
        // Deleting runs the DeviceSim destructor, which stops the child and removes its directory.
        // Under emulation the pointer is null and nothing happens.
        delete sim_;
        sim_ = nullptr;
    }
    // The skip is placed here because GTEST_SKIP in SetUp keeps the test body from running. The
    // null check likewise fails a test before it would use sim_.
    void SetUp() override
    {
        if (emulated()) {
            GTEST_SKIP() << "the simulator is a host program; not started under emulation";
        }
        ASSERT_NE(sim_, nullptr);
    }

    // The name must be one from kDescription, since device() returns null for others. The list
    // dates from the start of the simulator, so a device renamed later is still found under its
    // first name.
    static uint16_t port(const char *name) { return sim_->device(name)->port; }

    // Sends one request and waits for one answer; the answer's source port goes to *from.
    static Bytes ask(uint16_t to, const Bytes &req, uint16_t *from = nullptr, int timeout_ms = 2000)
    {
        // A new socket for each request means that a late answer to an earlier one cannot be taken
        // for this one's. No answer within the timeout gives an empty vector, which the tests for
        // dropped requests look for.
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, so the kernel picks a free one. The same structure then
        // becomes the destination once the port is filled in.
        bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        sa.sin_port = htons(to);
        sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        Bytes out;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) == 1) {
            uint8_t buf[2048];
            sockaddr_in src{};
            socklen_t len = sizeof src;
            // The socket is not connected, so an answer from a port other than the one asked is
            // accepted too, and src shows where it came from. ScriptedFaults needs this.
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&src), &len);
            if (n > 0) {
                out.assign(buf, buf + n);
                if (from) {
                    *from = ntohs(src.sin_port);
                }
            }
        }
        close(fd);
        return out;
    }

    static tarvo_sim::DeviceSim *sim_;
};

tarvo_sim::DeviceSim *DeviceSimCrossCheck::sim_ = nullptr;

// A request under construction in a default packet buffer, and a received answer kept aligned.
struct Req {
    // Zeroed storage in which the whole packet is built; buf() is the library's view of it.
    zgcp_packet_buf_default_t mem{};
    explicit Req(zgcp_opcode_t op, uint16_t seq = 1, zgcp_version_t vers = 0x280d)
    {
        // Writes the packet head. The writer functions called later on buf() add the body behind
        // it, so the head has to come first.
        zgcp_init(zgcp_head_from_buf(buf()), vers, seq, op);
    }
    zgcp_packet_buf_t *buf() { return zgcp_packet_buf_default_buf(&mem); }
    // Copies as many bytes as the packet holds at the time of the call, so the request must be
    // complete before this is called.
    Bytes wire() { return Bytes(mem.packet, mem.packet + zgcp_pkt_buf_pkt_size(buf())); }
};

// Holds one received datagram at an address aligned to 8, since the readers access it through
// structure pointers, which the bytes of a vector do not promise to suit. An answer that never
// came leaves zeros in mem and n at 0, so valid() is what tells it from a real one.
struct Answer {
    alignas(8) uint8_t mem[2048]{};
    size_t n = 0;
    explicit Answer(const Bytes &b) : n(b.size())
    {
        // The copy is limited to the array while n keeps the real size. ask() receives at most
        // 2048 bytes, so what it returns fits.
        std::memcpy(mem, b.data(), std::min(b.size(), sizeof mem));
    }
    const zgcp_packet_t *p() const { return reinterpret_cast<const zgcp_packet_t *>(mem); }
    const zgcp_head_t *h() const { return reinterpret_cast<const zgcp_head_t *>(mem); }
    uint16_t status() const { return zgcp_status(h()); }
    // Needs the ten bytes of the head first, because the size check reads the head; that check
    // must then accept exactly the received length.
    bool valid() const { return n >= 10 && zgcp_verify_size(h(), n) == n; }
};

// Each pair is a start and an end id. As the tests use them, {1, 0} runs from id 1 with no upper
// end, {0, 7} asks for id 7 alone and {1, 4} for ids 1 to 4.
Bytes range_query(zgcp_opcode_t op, std::vector<std::pair<uint16_t, uint16_t>> ranges, uint16_t seq = 1)
{
    Req r(op, seq);
    zrcp_query_range_init(r.buf());
    for (auto [s, e] : ranges) {
        zrcp_query_range_add_range(r.buf(), s, e);
    }
    return r.wire();
}

// Like range_query, with one range that also names a media type. Here too {1, 0} is open at the
// upper end.
Bytes media_query(zgcp_opcode_t op, zrcp_media_type_t media, uint16_t start, uint16_t end)
{
    Req r(op);
    zrcp_media_query_range_init(r.buf());
    zrcp_media_query_range_add_range(r.buf(), media, start, end);
    return r.wire();
}

TEST_F(DeviceSimCrossCheck, RouterQueryReadsBackThroughTheNodeReaders)
{
    Answer a(ask(port("dev-a"), Req(ZRCP_OP_router_query).wire()));
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(a.status(), ZGCP_Success);
    // These figures are the ones given for dev-a in kDescription, read through the accessors that
    // a client would use.
    EXPECT_EQ(zrcp_node_query_rx_channels(a.p()), 64);
    EXPECT_EQ(zrcp_node_query_tx_channels(a.p()), 8);
    EXPECT_EQ(zrcp_node_query_rx_max_bund(a.p()), 8);
    EXPECT_EQ(zrcp_node_query_intfs(a.p()), 2);
    EXPECT_EQ(zrcp_node_query_rx_slots(a.p()), 8);
    // The highest group id, from the groups "1" and "2" in the description.
    EXPECT_EQ(zrcp_node_query_max_display_group_id(a.p()), 2);
    EXPECT_TRUE(zrcp_node_query_flags(a.p()) & ZRCP_NODE_FLAG_IDENTITY);
    // A device without "media" sends no resource counts and the reader says so with null; dev-m
    // below covers the other case.
    EXPECT_EQ(zrcp_node_query_media_resources(a.p()), nullptr);

    Answer m(ask(port("dev-m"), Req(ZRCP_OP_router_query).wire()));
    ASSERT_TRUE(m.valid());
    EXPECT_TRUE(zrcp_node_query_flags(m.p()) & ZRCP_NODE_FLAG_MEDIA);
    const zrcp_raw_resource_counts_t *counts = zrcp_node_query_media_resources(m.p());
    ASSERT_NE(counts, nullptr);
    zrcp_util_resource_counts_t curr{}, limit{};
    // The return value is the media type of the counts, while current use and limits go to the two
    // output structures.
    EXPECT_EQ(zrcp_resource_counts_read(counts, nullptr, &curr, &limit), ZRCP_MEDIA_TYPE__AUDIO);
    EXPECT_EQ(curr.rx.nchan, 8);
    EXPECT_EQ(curr.tx.nchan, 6);
    // dev-m is described with a single transmit flow.
    EXPECT_EQ(curr.tx.nflow, 1);
    // The description sets no limit for dev-m, so 32 is the simulator's own default.
    EXPECT_EQ(limit.rx.nflow, 32);
}

TEST_F(DeviceSimCrossCheck, IdentityAndNameAnswers)
{
    Answer a(ask(port("dev-a"), Req(ZRCP_OP_router_identity).wire()));
    ASSERT_TRUE(a.valid());
    auto *name = zrcp_identity_query_response_name_segment(a.p(), 28);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(zrcp_identity_query_response_name_name(a.p(), name), "dev-a");
    EXPECT_STREQ(zrcp_identity_query_response_name_default(a.p(), name), "dev-a");
    // The advertised name is set apart from the device name in kDescription, which shows that the
    // two fields are not mixed up.
    EXPECT_STREQ(zrcp_identity_query_response_name_advertised(a.p(), name), "dev-a-adv");
    auto *vers = zrcp_identity_query_response_version_segment(a.p(), 28);
    ASSERT_NE(vers, nullptr);
    EXPECT_EQ(zrcp_identity_query_response_version_router(vers), 0x04020100u);
    EXPECT_EQ(zrcp_identity_query_response_version_zrcp_native(vers), 0x280d);

    Answer l(ask(port("dev-b"), Req(ZRCP_OP_router_label).wire()));
    ASSERT_TRUE(l.valid());
    // The label answer is plain NUL-terminated text right after the ten bytes of the head.
    EXPECT_STREQ(reinterpret_cast<const char *>(l.mem + 10), "dev-b");
}

TEST_F(DeviceSimCrossCheck, PropertiesQueryAvailabilityAndRefusedSet)
{
    Answer av(ask(port("dev-a"), Req(ZRCP_OP_router_prop_available).wire()));
    ASSERT_TRUE(av.valid());
    // The availability answer gives an access mode as the value of each key. Access 3 in the
    // description comes back as read and write.
    const zgcp_property_t *rx_lat = zgcp_props_by_key(av.p(), 0x8301);
    ASSERT_NE(rx_lat, nullptr);
    EXPECT_EQ(zgcp_prop_valint(rx_lat), ZGCP_PROP_AVAIL_RW);

    Req q(ZRCP_OP_router_prop_query);
    zgcp_props_query_init(q.buf());
    // 0x0310 does not occur in kDescription, so its value of 16 below is a default of the
    // simulator.
    for (zgcp_prop_key_t k : {0x8301, 0x0310, 0x8021}) {
        zgcp_props_query_alloc(q.buf(), k);
    }
    Answer a(ask(port("dev-a"), q.wire()));
    ASSERT_TRUE(a.valid());
    const zgcp_property_t *lat = zgcp_props_by_key(a.p(), 0x8301);
    ASSERT_NE(lat, nullptr);
    // This property carries an offset to its four bytes elsewhere in the packet, so it is resolved
    // first and then loaded high byte first. 0x0310 below holds its value in the entry itself.
    const uint8_t *v = static_cast<const uint8_t *>(
        zgcp_offset_resolve(a.p(), zgcp_prop_offset(lat), 0, ZGCP_OFFSET_ALIGN_DWORD, 4));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(kvo_load_be32(v), 3000000u);
    ASSERT_NE(zgcp_props_by_key(a.p(), 0x0310), nullptr);
    EXPECT_EQ(zgcp_prop_valint(zgcp_props_by_key(a.p(), 0x0310)), 16);
    const zgcp_property_t *sub = zgcp_props_by_key(a.p(), 0x8021);
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(zgcp_get_string(a.p(), zgcp_prop_offset(sub), 0, 0, nullptr), "sub-a");

    // An out-of-range latency is refused with {2, key}; the fpp is taken.
    Req s(ZRCP_OP_router_prop_set);
    zgcp_props_init(s.buf(), 2);
    // High byte first this is 0x7f000000, or 2130706432, far above the maximum of 10000000 set for
    // this key.
    uint8_t big[4] = {0x7f, 0, 0, 0};
    ASSERT_NE(zgcp_props_alloc_data(s.buf(), 0x8301, 4, ZGCP_OFFSET_ALIGN_DWORD, big), nullptr);
    ASSERT_NE(zgcp_props_alloc_value(s.buf(), 0x0310, 32), nullptr);
    Answer sa(ask(port("dev-a"), s.wire()));
    ASSERT_TRUE(sa.valid());
    // The refused key is the value of the entry and not its key, hence the search by value.
    const zgcp_property_t *refusal = zgcp_props_by_valint(sa.p(), 0x8301);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(zgcp_prop_key(refusal), ZGCP_PROP_Invalid);
    EXPECT_EQ(zgcp_prop_valint(zgcp_props_by_key(sa.p(), 0x0310)), 32);
    // The setting took effect although the same request also held a refused one. It stays at 32
    // for the tests that follow.
    EXPECT_NE(sim_->state("dev-a").find("\"0x0310\": {\"value\": 32"), std::string::npos);
}

TEST_F(DeviceSimCrossCheck, SixtyFourRxChannelsComeInPagesAndASubscribeShowsNext)
{
    std::map<uint16_t, std::string> names;
    uint16_t next = 1;
    int pages = 0;
    // The bound of ten pages ends the loop even if an answer brings no records and next does not
    // move on.
    for (; pages < 10 && next <= 64; ++pages) {
        // The pages get the sequence numbers 100 to 103, so that the log check further down can
        // pick out one of them by its number.
        Answer a(ask(port("dev-a"),
                     range_query(ZRCP_OP_RX_query, {{next, 0}}, static_cast<uint16_t>(100 + pages))));
        ASSERT_TRUE(a.valid());
        unsigned n = zgcp_array_msg_count(a.p());
        // A page holds 16 records. The last one starts at 49, where 65 - 49 is again 16.
        EXPECT_EQ(n, std::min(16, 65 - next));
        // The status tells whether channels remain after this page: at 33 the next start is 49, so
        // more follow, while at 49 it is 65 and the status is plain success.
        EXPECT_EQ(a.status(), next + n <= 64 ? kMoreRecords : unsigned(ZGCP_Success));
        for (unsigned i = 0; i < n; ++i) {
            const zrcp_204_rx_channel_t *c = zrcp_204_rx_channels_at_index(a.p(), i);
            ASSERT_NE(c, nullptr);
            const char *label = zrcp_204_rx_channel_label(c, a.p());
            ASSERT_NE(label, nullptr);
            // Keyed by id, so a channel sent twice would leave the map short of the 64 entries
            // expected below.
            names[zrcp_204_rx_channel_id(c)] = label;
            const zrcp_channel_format_t *fmt = zrcp_204_rx_channel_format(c, a.p());
            ASSERT_NE(fmt, nullptr);
            // Channel 3 is the one with details in the description; the others show the default
            // rate of 48000.
            if (zrcp_204_rx_channel_id(c) == 3) {
                EXPECT_EQ(zrcp_channel_format_rate(fmt), 96000u);
                EXPECT_EQ(zrcp_channel_format_encoding(fmt), 32);
                EXPECT_STREQ(zrcp_204_rx_channel_sub_channel(c, a.p()), "Out-1");
                EXPECT_STREQ(zrcp_204_rx_channel_sub_host(c, a.p()), "far");
                EXPECT_EQ(zrcp_204_rx_channel_status(c), 9);
                EXPECT_EQ(zrcp_204_rx_channel_connections_supported(c), 3);
            } else {
                EXPECT_EQ(zrcp_channel_format_rate(fmt), 48000u);
            }
        }
        next = static_cast<uint16_t>(next + n);
    }
    // 64 channels in pages of 16.
    EXPECT_EQ(pages, 4);
    EXPECT_EQ(names.size(), 64u);
    EXPECT_EQ(names[3], "Mic-3");
    // A channel without a name in the description is labelled "rx-" and its number.
    EXPECT_EQ(names[64], "rx-64");

    // A subscribe built by the writer changes the next answer.
    Req sub(ZRCP_OP_RX_subscribe_unchecked);
    zgcp_array_msg_buffer_init(sub.buf(), 2, sizeof(zrcp_204_rx_subscription_t));
    ASSERT_NE(zrcp_204_rx_sub_req_alloc_str(sub.buf(), 7, "Out-2", "dev-b"), nullptr);
    // Null names remove a subscription. Channel 3 starts with the one from the description, so
    // both setting and clearing are covered by a single request.
    ASSERT_NE(zrcp_204_rx_sub_req_alloc_str(sub.buf(), 3, nullptr, nullptr), nullptr);
    Answer ok(ask(port("dev-a"), sub.wire()));
    EXPECT_EQ(ok.status(), ZGCP_Success);
    // Two ranges of a single id each. The records come in the order asked, 7 before 3, which the
    // indexes below rely on.
    Answer a(ask(port("dev-a"), range_query(ZRCP_OP_RX_query, {{0, 7}, {0, 3}})));
    ASSERT_EQ(zgcp_array_msg_count(a.p()), 2u);
    const zrcp_204_rx_channel_t *c7 = zrcp_204_rx_channels_at_index(a.p(), 0);
    EXPECT_EQ(zrcp_204_rx_channel_id(c7), 7);
    EXPECT_STREQ(zrcp_204_rx_channel_sub_channel(c7, a.p()), "Out-2");
    EXPECT_STREQ(zrcp_204_rx_channel_sub_host(c7, a.p()), "dev-b");
    const zrcp_204_rx_channel_t *c3 = zrcp_204_rx_channels_at_index(a.p(), 1);
    EXPECT_EQ(zrcp_204_rx_channel_sub_channel(c3, a.p()), nullptr);
    // The 9 from the description is gone together with the subscription.
    EXPECT_EQ(zrcp_204_rx_channel_status(c3), 0);

    // The log holds time, peer, sequence number, opcode, status and bytes of each datagram.
    auto rec = sim_->wait_for([](const tarvo_sim::LogRecord &r) {
        // Sequence number 101 is the second of the four pages, so the status recorded with it must
        // still say that more follow.
        return r.dir == "out" && r.opcode == ZRCP_OP_RX_query && r.seq == 101;
    });
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->status, kMoreRecords);
    EXPECT_GT(rec->time, 0);
    // rfind with position 0 tests for a prefix; the client port after it changes from run to run.
    EXPECT_EQ(rec->peer.rfind("127.0.0.1:", 0), 0u);
    ASSERT_GE(rec->bytes.size(), 10u);
    // Byte 7 is the low byte of the opcode in the head.
    EXPECT_EQ(rec->bytes[7], ZRCP_OP_RX_query & 0xff);
}

TEST_F(DeviceSimCrossCheck, RelabelRenameAndLabelsRoundTrip)
{
    Req rl(ZRCP_OP_RX_relabel);
    zgcp_array_msg_buffer_init(rl.buf(), 1, sizeof(zrcp_channel_label_t));
    ASSERT_NE(zrcp_204_rx_relabel_alloc_with_label(rl.buf(), 2, "Vox"), nullptr);
    EXPECT_EQ(Answer(ask(port("dev-b"), rl.wire())).status(), ZGCP_Success);

    Req al(ZRCP_OP_TX_alias_configure);
    zgcp_array_msg_buffer_init(al.buf(), 1, sizeof(zrcp_tx_alias_t));
    // Label id 0 leaves the choice of the id to the device; 3 is the channel that gets the label.
    ASSERT_NE(zrcp_tx_aliases_alloc_with_label(al.buf(), 0, 3, "Keys"), nullptr);
    Answer ar(ask(port("dev-b"), al.wire()));
    ASSERT_EQ(ar.status(), ZGCP_Success);
    ASSERT_EQ(zrcp_query_range_count(ar.p()), 1u);
    // The answer names the new label as the end of a range. dev-b has no labels in the
    // description, so the first id given out is 1.
    uint16_t label_id = zrcp_range_end(zrcp_query_range_at_index(ar.p(), 0));
    EXPECT_EQ(label_id, 1);

    Answer q(ask(port("dev-b"), range_query(ZRCP_OP_TX_alias_query, {{1, 0}})));
    ASSERT_EQ(zgcp_array_msg_count(q.p()), 1u);
    const zrcp_tx_alias_t *e = zrcp_tx_aliases_at_index(q.p(), 0);
    EXPECT_EQ(zrcp_tx_alias_id(e), label_id);
    EXPECT_EQ(zrcp_tx_alias_channel_id(e), 3);
    EXPECT_STREQ(zrcp_tx_alias_label(e, q.p()), "Keys");

    // Reading the channel again shows that the label was stored and not merely acknowledged.
    Answer rx(ask(port("dev-b"), range_query(ZRCP_OP_RX_query, {{0, 2}})));
    EXPECT_STREQ(zrcp_204_rx_channel_label(zrcp_204_rx_channels_at_index(rx.p(), 0), rx.p()), "Vox");

    Req rn(ZRCP_OP_router_relabel);
    ASSERT_TRUE(zrcp_node_relabel_req_init(rn.buf(), "dev-b2"));
    EXPECT_EQ(Answer(ask(port("dev-b"), rn.wire())).status(), ZGCP_Success);
    Answer l(ask(port("dev-b"), Req(ZRCP_OP_router_label).wire()));
    EXPECT_STREQ(reinterpret_cast<const char *>(l.mem + 10), "dev-b2");
    // Puts the old name back, since the shared simulator keeps it and other tests expect dev-b to
    // report its first name. The same buffer is simply initialised again.
    ASSERT_TRUE(zrcp_node_relabel_req_init(rn.buf(), "dev-b"));
    EXPECT_EQ(Answer(ask(port("dev-b"), rn.wire())).status(), ZGCP_Success); // the port stays
}

TEST_F(DeviceSimCrossCheck, TxChannelsAndTxFlowsReadBack)
{
    Answer t(ask(port("dev-a"), range_query(ZRCP_OP_TX_query, {{1, 0}})));
    ASSERT_TRUE(t.valid());
    // Eight channels fit in one page of 16, so no second query is needed.
    ASSERT_EQ(zgcp_array_msg_count(t.p()), 8u);
    // Records count from 0 and channels from 1, so index 1 is channel 2, the one described in
    // detail.
    const zrcp_204_tx_channel_t *c2 = zrcp_204_tx_channels_at_index(t.p(), 1);
    EXPECT_EQ(zrcp_204_tx_channel_id(c2), 2);
    EXPECT_EQ(zrcp_204_tx_channel_flags(c2), 0x107);
    EXPECT_STREQ(zrcp_204_tx_channel_label(c2, t.p()), "Out-2");
    ASSERT_NE(zrcp_204_tx_channel_format(c2, t.p()), nullptr);

    Answer f(ask(port("dev-a"), range_query(ZRCP_OP_TX_bundle_query, {{1, 0}})));
    ASSERT_TRUE(f.valid());
    // The open range starts at 1 but the one flow described has id 2; ids that do not exist are
    // left out of the answer.
    ASSERT_EQ(zgcp_array_msg_count(f.p()), 1u);
    const zrcp_204_tx_bundle_t *b = zrcp_204_tx_bundles_at_index(f.p(), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(zrcp_204_tx_bundle_id(b), 2);
    const zrcp_sockaddr_t *addr = zrcp_204_tx_bundle_addr(b, f.p(), 0);
    ASSERT_NE(addr, nullptr);
    char text[ZRCP_SOCKADDR_STR_BUFLEN];
    // Room for the text without its last byte. The length is passed by pointer, so it is set anew
    // before each use.
    size_t len = sizeof text - 1;
    // The port follows the address after a further dot, not a colon.
    EXPECT_STREQ(zrcp_sockaddr_to_string(addr, text, &len), "239.1.2.3.4321");
    const zrcp_tx_bundle_status_t *st = zrcp_tx_bundle_status(b, f.p());
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(zrcp_tx_bundle_status_fpp(st), 8);
    EXPECT_EQ(zrcp_tx_bundle_status_latency_ns(st), 2000000u);
    EXPECT_STREQ(zrcp_tx_bundle_status_flow_label(st, f.p()), "flow-two");
    EXPECT_STREQ(zrcp_tx_bundle_status_dest_router(st, f.p()), "far");

    Answer lv(ask(port("dev-a"), range_query(ZRCP_OP_TX_channel_dbu_query, {{1, 0}})));
    // Only channel 2 has a "dbu" value in the description, so the open range yields one record.
    ASSERT_EQ(zgcp_array_msg_count(lv.p()), 1u);
}

TEST_F(DeviceSimCrossCheck, RxFlowsInBothLayoutsAndACommittedFlow)
{
    Answer a(ask(port("dev-a"), range_query(ZRCP_OP_RX_bundle_query, {{1, 0}})));
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(zrcp_rx_bundles_validate(a.p()));
    zrcp_rx_bundle_compat_t compat{};
    // The return value tells the layout and with it the pointer to use: 2 means v2_8 and 1 means
    // v2_0, as with dev-b below.
    ASSERT_EQ(zrcp_rx_bundles_get_at_index(a.p(), 0, &compat), 2u);
    EXPECT_EQ(zrcp_280_rx_bundle_id(compat.v2_8), 1);
    EXPECT_EQ(zrcp_280_rx_bundle_nslots(compat.v2_8), 3);
    EXPECT_EQ(zrcp_280_rx_bundle_latency_ns(compat.v2_8), 1500000u);
    std::map<uint16_t, uint8_t> slot_of;
    int slices = 0;
    // A flow's channels come as a chain of slices. The bound of ten keeps a chain that points back
    // to itself from hanging the test.
    for (auto *s = zrcp_280_rx_bundle_channel_map(compat.v2_8, a.p()); s && slices < 10;
         s = zrcp_280_rx_next_channel_map(s, a.p()), ++slices) {
        for (unsigned i = 0; i < zrcp_280_rx_channel_map_nchan(s); ++i) {
            // Slot 0 marks an id that the slice spans but the flow does not carry. The slice from
            // 1 to 5 has such gaps at 3 and 4.
            if (uint8_t slot = zrcp_280_rx_channel_map_slot(s, i)) {
                slot_of[static_cast<uint16_t>(zrcp_280_rx_channel_map_start_id(s) + i)] = slot;
            }
        }
    }
    EXPECT_EQ(slices, 2); // channel 14 lies more than seven ids after channel 5
    // The description lists channels per slot, [1, 2], [5] and [14]; turned round, channels 1 and
    // 2 share slot 1, 5 has slot 2 and 14 has slot 3.
    EXPECT_EQ(slot_of, (std::map<uint16_t, uint8_t>{{1, 1}, {2, 1}, {5, 2}, {14, 3}}));

    Answer b(ask(port("dev-b"), range_query(ZRCP_OP_RX_bundle_query, {{1, 0}})));
    ASSERT_TRUE(zrcp_rx_bundles_validate(b.p()));
    // The older version set for dev-b makes the simulator answer in the other layout, where each
    // slot has a channel map of its own.
    ASSERT_EQ(zrcp_rx_bundles_get_at_index(b.p(), 0, &compat), 1u);
    EXPECT_EQ(zrcp_204_rx_bundle_id(compat.v2_0), 3);
    ASSERT_EQ(zrcp_204_rx_bundle_nchan(compat.v2_0), 2);
    uint16_t width = zrcp_204_rx_bundle_map_width(compat.v2_0);
    EXPECT_EQ(width, 2);
    // Slots count from 0 in this call: the first carries channel 17 and the second channel 2, in
    // the order of the description.
    EXPECT_TRUE(zrcp_rx_channel_map_has_chan(zrcp_204_rx_bundle_chan_map(compat.v2_0, b.p(), 0), width, 17));
    EXPECT_TRUE(zrcp_rx_channel_map_has_chan(zrcp_204_rx_bundle_chan_map(compat.v2_0, b.p(), 1), width, 2));
    const zrcp_rx_bundle_status_t *st = zrcp_rx_bundle_status(compat.v2_0, b.p());
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(zrcp_rx_bundle_status_latency_ns(st), 700000u);

    // A 2.8.0 configure built by the writers is decoded by the simulator and read back.
    Req cfg(ZRCP_OP_RX_bundle_configure);
    zgcp_array_msg_buffer_init(cfg.buf(), 1, 2);
    // Flow id 5 with two slots and no address. The id is free in dev-a, whose described flow is 1.
    zrcp_280_rx_bundle_t *rec = zrcp_280_rx_bundles_alloc(cfg.buf(), 5, nullptr, 0, 2);
    ASSERT_NE(rec, nullptr);
    zrcp_280_rx_bundle_set_flags(rec, ZRCP_RX_BUNDLE_FLAG_MAP_28 | ZRCP_RX_BUNDLE_FLAG_SAVE);
    uint8_t scratch[64];
    zrcp_util_rx_add_channel_map_t map{};
    // The channel map is written straight into the record, 36 bytes from its start, so the record
    // has to be allocated before this pointer is made.
    map.data = reinterpret_cast<zrcp_raw_rx_flow_channels_t *>(reinterpret_cast<uint8_t *>(rec) + 36);
    map.p = cfg.buf();
    // Working space for the slice being built. It must stay alive until the finish call.
    map.map.map = scratch;
    map.map.len = sizeof scratch;
    // Channel 9 goes to slot 1 and channel 40 to slot 2, which the state text later shows as [[9],
    // [40]].
    ASSERT_TRUE(zrcp_util_rx_add_channel_map__add_chan(&map, 9, 1));
    ASSERT_TRUE(zrcp_util_rx_add_channel_map__add_chan(&map, 40, 2));
    // Has to come before wire(), which copies the packet as it stands.
    ASSERT_TRUE(zrcp_util_rx_add_channel_map__finish(&map));
    Answer ca(ask(port("dev-a"), cfg.wire()));
    ASSERT_EQ(ca.status(), ZGCP_Success);
    std::string state = sim_->state("dev-a");
    size_t flow5 = state.find("\"5\": {\"flags\": 2");
    ASSERT_NE(flow5, std::string::npos);
    // Both searches start at flow 5. Equal positions mean that the first slot list after it is the
    // expected one, so the same list in a later flow would not pass.
    EXPECT_EQ(state.find("\"slots\": [[9], [40]]", flow5), state.find("\"slots\"", flow5));
}

TEST_F(DeviceSimCrossCheck, MediaRecordsReadBack)
{
    Answer rx(ask(port("dev-m"), media_query(ZRCP_OP_RX_media_query, ZRCP_MEDIA_TYPE__ALL, 1, 0)));
    ASSERT_TRUE(rx.valid());
    ASSERT_TRUE(zgcp_offset_array_msg_is_valid(rx.p()));
    int seen = 0;
    // The reader returns null past the last record, which ends the loop; seen then has to match
    // the eight channels of dev-m.
    for (unsigned i = 0; const zrcp_raw_resource_t *r = zrcp_resource_at_index(rx.p(), i); ++i, ++seen) {
        zrcp_util_resource_desc_t d{};
        ASSERT_EQ(zrcp_util_resource_from_packet(rx.p(), r, &d), KVO_SUCCESS);
        EXPECT_EQ(d.ident.media_id, i + 1);
        EXPECT_EQ(d.ident.mtype, ZRCP_MEDIA_TYPE__AUDIO);
        // dev-m names no channels, so the labels are the defaults "rx-1" to "rx-8".
        EXPECT_EQ(std::string(d.label), "rx-" + std::to_string(i + 1));
    }
    EXPECT_EQ(seen, 8);

    Answer tf(ask(port("dev-m"), media_query(ZRCP_OP_TX_media_bundle_query, ZRCP_MEDIA_TYPE__ALL, 1, 0)));
    ASSERT_TRUE(tf.valid());
    const zrcp_raw_resource_t *flow = zrcp_resource_at_index(tf.p(), 0);
    ASSERT_NE(flow, nullptr);
    zrcp_util_tx_flow_desc_t desc{};
    zrcp_id_t slots[8];
    zrcp_sockaddr_t addrs[2];
    // The reader stores slots and addresses in arrays that the caller provides, up to the given
    // maxima. The same buffers serve the second read below, which overwrites them.
    zrcp_util_txflow_bufs_t bufs{};
    bufs.slots.max = 8;
    bufs.slots.array = slots;
    bufs.addrs.max = 2;
    bufs.addrs.array = addrs;
    ASSERT_EQ(zrcp_util_txflow_from_packet(tf.p(), flow, &desc, &bufs), KVO_SUCCESS);
    EXPECT_EQ(desc.ident.media_id, 1);
    EXPECT_STREQ(desc.label, "mflow");
    EXPECT_EQ(desc.audio.fpp, 12);
    ASSERT_EQ(desc.chan.n, 2);
    EXPECT_EQ(slots[0], 3);
    EXPECT_EQ(slots[1], 4);
    ASSERT_EQ(desc.intf.n, 1);
    char text[ZRCP_SOCKADDR_STR_BUFLEN];
    size_t len = sizeof text - 1;
    EXPECT_STREQ(zrcp_sockaddr_to_string(&addrs[0], text, &len), "239.7.7.7.5004");

    // The receive flow is checked just as far as its media type.
    Answer rf(ask(port("dev-m"), media_query(ZRCP_OP_RX_media_bundle_query, ZRCP_MEDIA_TYPE__ALL, 1, 0)));
    const zrcp_raw_resource_t *rflow = zrcp_resource_at_index(rf.p(), 0);
    ASSERT_NE(rflow, nullptr);
    zrcp_util_rx_media_flow_segments_t seg{};
    ASSERT_EQ(zrcp_util_get_rx_media_flow_segments(rflow, &seg), KVO_SUCCESS);
    EXPECT_EQ(seg.media_type, ZRCP_MEDIA_TYPE__AUDIO);

    // A media transmit flow written by the flow writer is decoded by the simulator.
    Req cfg(ZRCP_OP_TX_media_bundle_configure);
    ASSERT_NE(zgcp_offset_array_msg_init(cfg.buf(), 1), 0);
    zrcp_sockaddr_t dest;
    ASSERT_TRUE(zrcp_sockaddr_init_inet_str(&dest, "239.9.8.7", 5004));
    // The 0 leaves the middle slot without a channel. It has to come back as 0 between 5 and 6,
    // not be closed up.
    const zrcp_id_t chans[3] = {5, 0, 6};
    zrcp_util_tx_flow_desc_t out{};
    out.ident.mtype = ZRCP_MEDIA_TYPE__AUDIO;
    out.ident.media_id = 3;
    out.label = "made";
    out.latency_ns = 3000000;
    out.intf.n = 1;
    out.intf.addrs = &dest;
    out.intf.active_map = 1;
    out.chan.n = 3;
    out.chan.slots = chans;
    out.audio.fpp = 24;
    ASSERT_EQ(zrcp_util_add_txflow_to_packet(cfg.buf(), &out, nullptr), KVO_SUCCESS);
    Answer made(ask(port("dev-m"), cfg.wire()));
    ASSERT_EQ(made.status(), ZGCP_Success);
    // The configure answer carries the flow as the device took it, so no separate query is needed
    // to compare.
    const zrcp_raw_resource_t *back = zrcp_resource_at_index(made.p(), 0);
    ASSERT_NE(back, nullptr);
    zrcp_util_tx_flow_desc_t echoed{};
    ASSERT_EQ(zrcp_util_txflow_from_packet(made.p(), back, &echoed, &bufs), KVO_SUCCESS);
    EXPECT_EQ(echoed.ident.media_id, 3);
    EXPECT_STREQ(echoed.label, "made");
    EXPECT_EQ(echoed.latency_ns, 3000000u);
    EXPECT_EQ(echoed.audio.fpp, 24);
    ASSERT_EQ(echoed.chan.n, 3);
    // slots and addrs now hold the values of the echoed flow, no longer those of "mflow".
    EXPECT_EQ(slots[0], 5);
    EXPECT_EQ(slots[1], 0);
    EXPECT_EQ(slots[2], 6);
    len = sizeof text - 1;
    EXPECT_STREQ(zrcp_sockaddr_to_string(&addrs[0], text, &len), "239.9.8.7.5004");

    // A media subscription built by the writer reaches the channel.
    Req ms(ZRCP_OP_RX_media_subscribe);
    zgcp_static_array_msg_init(ms.buf(), 1, 8);
    // The two zeros stand in for the channel and device names, which are filled in once their
    // strings are stored.
    zrcp_raw_media_sub_t *e = zrcp_rx_media_sub_alloc_entry(ms.buf(), 4, ZRCP_MEDIA_TYPE__AUDIO, 0, 0);
    ASSERT_NE(e, nullptr);
    // Strings are placed in the packet after the entry, and the call returns their offset. The raw
    // two bytes are copied into the entry as they are, without a change of byte order.
    zgcp_raw_offset_t chan = zgcp_store_string(ms.buf(), "Out-9");
    zgcp_raw_offset_t dev = zgcp_store_string(ms.buf(), "dev-a");
    std::memcpy(&e->channel, &chan, 2);
    std::memcpy(&e->device, &dev, 2);
    EXPECT_EQ(Answer(ask(port("dev-m"), ms.wire())).status(), ZGCP_Success);
    // The answer reports just success, so the state text shows that both names arrived. Its
    // spacing is the simulator's own.
    EXPECT_NE(sim_->state("dev-m").find("\"sub\": {\"channel\": \"Out-9\", \"device\": \"dev-a\"}"),
              std::string::npos);
}

TEST_F(DeviceSimCrossCheck, PortRangesAes67DisplayGroupsAndErrorQuery)
{
    Answer pr(ask(port("dev-a"), Req(ZRCP_OP_RX_port_range_query).wire()));
    zrcp_util_range_t dyn{}, stat{}, aes{};
    ASSERT_TRUE(zrcp_rx_port_range_read(pr.p(), &dyn, &stat, &aes));
    // The fixed range covers 256 ports, from 14592 to 14847 inclusive.
    EXPECT_EQ(stat.from, 14592);
    EXPECT_EQ(stat.to, 14847);

    Answer ra(ask(port("dev-a"), Req(ZRCP_OP_RX_aes67_query).wire()));
    uint16_t lo = 0, hi = 0;
    ASSERT_TRUE(zrcp_rx_aes67_unicast_ports(ra.p(), &lo, &hi));
    EXPECT_EQ(lo, 5004);
    uint32_t aes_flags = 0;
    ASSERT_TRUE(zrcp_aes67_flags(ra.p(), &aes_flags));
    EXPECT_TRUE(aes_flags & ZRCP_AES67_FLAG__UNICAST);

    // The display group query has the same range form as the media queries, with 0 in place of a
    // media type.
    Answer dg(ask(port("dev-a"), media_query(ZRCP_OP_display_group_query, 0, 1, 0)));
    ASSERT_TRUE(zgcp_offset_array_msg_is_valid(dg.p()));
    // The array of offsets begins at byte 16 of the answer, so the reader gets a pointer to that
    // place.
    const zgcp_offset_array_t *arr = reinterpret_cast<const zgcp_offset_array_t *>(dg.mem + 16);
    std::vector<std::string> names;
    for (unsigned i = 0; i < 2; ++i) {
        auto *g = static_cast<const uint8_t *>(static_cast<const void *>(
            zgcp_offset_array_resolve_extensible_element(dg.p(), arr, i, ZGCP_OFFSET_ALIGN_WORD, 8)));
        ASSERT_NE(g, nullptr);
        // In an entry the group id is at byte 2, high byte first, and the offset of the label at
        // byte 6. The offset is copied raw, since zgcp_get_string takes it in that form.
        EXPECT_EQ(kvo_load_be16(g + 2), i + 1);
        zgcp_raw_offset_t label;
        std::memcpy(&label, g + 6, sizeof label);
        const char *text = zgcp_get_string(dg.p(), label, 0, 0, nullptr);
        ASSERT_NE(text, nullptr);
        names.emplace_back(text);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Mics", "Lines"}));

    Req eq(ZRCP_OP_RX_bundles_error_flags_query);
    ASSERT_EQ(zrcp_rx_bundles_error_query_init(eq.buf(), true), 16);
    Answer ea(ask(port("dev-a"), eq.wire()));
    ASSERT_TRUE(ea.valid());
    EXPECT_EQ(kvo_load_be16(ea.mem + 16), 8); // flows
    EXPECT_EQ(kvo_load_be16(ea.mem + 18), 2); // interfaces
    // 28 bytes come first, then two for each of the 8 flows on each of the 2 interfaces: 28 + 32 =
    // 60.
    EXPECT_EQ(ea.n, 28u + 2 * 8 * 2);
}

TEST_F(DeviceSimCrossCheck, MalformedRequestsAreRefusedAndLogged)
{
    // The shared log already holds records of other tests. Waiting from its present length keeps
    // an older client fault from matching.
    uint64_t since = sim_->log().size();
    Bytes bad = range_query(ZRCP_OP_RX_query, {{1, 4}});
    bad.push_back(0); // one byte more than the ranges
    // Byte 3 is the low byte of the length in the head. It is raised along with the datagram so
    // that the two agree and the refusal comes from the surplus byte in the body.
    bad[3] = static_cast<uint8_t>(bad.size());
    Answer a(ask(port("dev-a"), bad));
    EXPECT_EQ(a.status(), ZGCP_ERR_Size_packet_too_large);
    auto rec = sim_->wait_for([](const tarvo_sim::LogRecord &r) { return r.event == "client fault"; }, since);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->opcode, ZRCP_OP_RX_query);

    Req sub(ZRCP_OP_RX_subscribe_unchecked);
    zgcp_array_msg_buffer_init(sub.buf(), 1, sizeof(zrcp_204_rx_subscription_t));
    // dev-a has 64 receive channels, so 99 names none of them.
    ASSERT_NE(zrcp_204_rx_sub_req_alloc(sub.buf(), 99, 0, 0), nullptr);
    EXPECT_EQ(Answer(ask(port("dev-a"), sub.wire())).status(), ZRCP_ERR_Id_unknown);

    Req soft(ZRCP_OP_softlimit);
    zrcp_util_soft_limit_t lim{};
    lim.has_field = ZRCP_SOFTLIMIT_FIELD_RX_CHANNELS;
    lim.is_limited = ZRCP_SOFTLIMIT_FIELD_RX_CHANNELS;
    lim.rx_chan = 16;
    zrcp_soft_limit_init(soft.buf(), &lim);
    // This request gets no answer, so the wait is cut to 300 ms and the log serves as proof that
    // it arrived.
    EXPECT_TRUE(ask(port("dev-a"), soft.wire(), nullptr, 300).empty());
    auto logged = sim_->wait_for([](const tarvo_sim::LogRecord &r) { return r.event == "softlimit"; }, since);
    ASSERT_NE(logged, nullptr);
    // No space after the colon, because parse_log() stores each record in compact form.
    EXPECT_NE(logged->json.find("\"rx_chan\":16"), std::string::npos);
}

TEST_F(DeviceSimCrossCheck, ScriptedFaults)
{
    // JSON has no hexadecimal numbers: 4096 is 0x1000, the router query. With the default count of
    // 1 the fault is used up by the first query, so the second one succeeds.
    ASSERT_TRUE(sim_->fault("dev-b", R"({"opcode": 4096})", R"({"status": "0x0600"})"));
    EXPECT_EQ(Answer(ask(port("dev-b"), Req(ZRCP_OP_router_query).wire())).status(), ZRCP_ERR_Policy);
    EXPECT_EQ(Answer(ask(port("dev-b"), Req(ZRCP_OP_router_query).wire())).status(), ZGCP_Success);

    // An empty match takes whatever request comes next.
    ASSERT_TRUE(sim_->fault("dev-b", "{}", R"({"drop": true})"));
    EXPECT_TRUE(ask(port("dev-b"), Req(0).wire(), nullptr, 300).empty());

    // The answer comes from a different port and its sequence number is one too high, 42 for a
    // request with 41; a client could use either to reject it.
    ASSERT_TRUE(sim_->fault("dev-b", "{}", R"({"from_port": true, "seq_delta": 1})"));
    uint16_t from = 0;
    Answer moved(ask(port("dev-b"), Req(0, 41).wire(), &from));
    ASSERT_TRUE(moved.valid());
    EXPECT_NE(from, port("dev-b"));
    EXPECT_EQ(zgcp_seqnum(moved.h()), 42);

    // A page without records that still claims more to come, the case in which a reader that pages
    // on blindly would never finish.
    ASSERT_TRUE(sim_->fault("dev-a", R"({"opcode": 12288})", R"({"empty_more": true})"));
    Answer empty(ask(port("dev-a"), range_query(ZRCP_OP_RX_query, {{1, 0}})));
    EXPECT_EQ(empty.status(), kMoreRecords);
    EXPECT_EQ(zgcp_array_msg_count(empty.p()), 0u);

    // Puts 65 in the record for channel 1, one past the 64 channels of the device.
    ASSERT_TRUE(sim_->fault("dev-a", R"({"opcode": 12288})", R"({"record_id": 65})"));
    Answer high(ask(port("dev-a"), range_query(ZRCP_OP_RX_query, {{0, 1}})));
    EXPECT_EQ(zrcp_204_rx_channel_id(zrcp_204_rx_channels_at_index(high.p(), 0)), 65);

    ASSERT_TRUE(sim_->fault("dev-a", R"({"opcode": 12800})", R"({"loop_slices": true})"));
    Answer loop(ask(port("dev-a"), range_query(ZRCP_OP_RX_bundle_query, {{0, 1}})));
    zrcp_rx_bundle_compat_t compat{};
    ASSERT_EQ(zrcp_rx_bundles_get_at_index(loop.p(), 0, &compat), 2u);
    auto *first = zrcp_280_rx_bundle_channel_map(compat.v2_8, loop.p());
    auto *s = first;
    // Flow 1 has two slices, so two steps lead from the first to the second and, with the fault,
    // back to the first.
    for (int i = 0; i < 2 && s; ++i) {
        s = zrcp_280_rx_next_channel_map(s, loop.p());
    }
    EXPECT_TRUE(s == first || s == nullptr); // the chain points back (or a reader refuses it)

    ASSERT_TRUE(sim_->fault("dev-a", R"({"opcode": 12288})", R"({"truncate_to": 80})"));
    Answer cut(ask(port("dev-a"), range_query(ZRCP_OP_RX_query, {{1, 4}})));
    // The shortened answer still agrees with the length in its head. The missing data shows up
    // when the fourth record is asked for, and the reader must then return null.
    ASSERT_TRUE(cut.valid());
    EXPECT_EQ(zrcp_204_rx_channels_at_index(cut.p(), 3), nullptr);
}

TEST(DeviceSimControl, AReplyThatCameLateIsNotTakenForTheNextCommand)
{
    if (emulated()) {
        GTEST_SKIP() << "the simulator is a host program; not started under emulation";
    }
    std::string err;
    // Uses its own simulator, because the shared one would be frozen by the signal below.
    auto sim = tarvo_sim::DeviceSim::start(R"({"devices": [{"name": "late-one"}]})", &err);
    ASSERT_NE(sim, nullptr) << err;
    // Stopped, the simulator answers the ping only after the caller gave up on it.
    ASSERT_EQ(kill(sim->pid(), SIGSTOP), 0);
    // The socket accepts the command although the process is stopped, so the ping is sent and its
    // reply stays owed after the 200 ms are over.
    EXPECT_EQ(sim->command(R"({"cmd": "ping"})", 200), "");
    ASSERT_EQ(kill(sim->pid(), SIGCONT), 0);
    const std::string reply = sim->command(R"({"cmd": "devices"})");
    // The device name appears in the reply to this command and not in that to the ping, so finding
    // it shows that the late reply was passed over.
    EXPECT_NE(reply.find("\"late-one\""), std::string::npos) << reply;
    // A further command checks that replies and commands are still in step.
    EXPECT_TRUE(tarvo_sim::DeviceSim::ok(sim->command(R"({"cmd": "ping"})")));
}

TEST(DeviceSimUnix, AnswersOnAUnixPathAndFailsOnceRemoved)
{
    if (emulated()) {
        GTEST_SKIP() << "the simulator is a host program; not started under emulation";
    }
    // Kept as a plain string because mkdtemp replaces the X characters in place.
    std::string dir = std::filesystem::temp_directory_path() / "tarvo-devsim-unix-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    // Removes the directory also when an assertion leaves the test early. It is declared before
    // sim, so it is destroyed after it, once the simulator has stopped.
    struct Removed {
        std::string path;
        ~Removed() { std::filesystem::remove_all(path); }
    } removed{dir};
    std::string engine = dir + "/zrcp";
    std::string err;
    // With "udp" false the device listens on the UNIX path alone. The path goes through json_quote
    // as it becomes part of the JSON text.
    auto sim = tarvo_sim::DeviceSim::start(R"({"devices": [{"name": "engine", "udp": false, "unix": )" +
                                               tarvo_sim::json_quote(engine) + "}]}",
                                           &err);
    ASSERT_NE(sim, nullptr) << err;
    ASSERT_EQ(sim->devices().at(0).unix_path, engine);

    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un me{};
    me.sun_family = AF_UNIX;
    std::string mine = dir + "/client";
    std::strcpy(me.sun_path, mine.c_str());
    // A UNIX datagram socket has no address until it is bound, and without one the simulator could
    // not send its answer back.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me), 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strcpy(to.sun_path, engine.c_str());
    Bytes req = Req(ZRCP_OP_router_label, 9).wire();
    ASSERT_EQ(sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(req.size()));
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    uint8_t buf[256];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // More than the ten bytes of the head, so there is a name to read behind it.
    ASSERT_GT(n, 10);
    EXPECT_STREQ(reinterpret_cast<char *>(buf + 10), "engine");

    ASSERT_TRUE(sim->remove_unix("engine"));
    // With the path gone the send itself fails, unlike UDP, where a missing receiver would show as
    // silence.
    EXPECT_LT(sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    close(fd);
}

} // namespace
