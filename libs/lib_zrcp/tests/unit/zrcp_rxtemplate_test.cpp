// Receive templates: model flows written and read back, interfaces, channel lists, names,
// writes that do not fit, and lists whose links loop or point the wrong way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "zrcp_test_packet.h"
#include "zrcp_rxtemplate.h"

namespace {

// Owns one model flow for the length of a test. The slot and interface counts fix how much is
// allocated, so writes to the flow must stay within them.
struct ModelFlow {
    zrm_rxflow_memory_t *mem;
    explicit ModelFlow(uint16_t slots = 4, uint16_t intfs = 2) : mem(zrm_rxflow_memory_new(slots, intfs, 64))
    {
    }
    ~ModelFlow() { zrm_rxflow_memory_delete(mem); }
    // A copy would hold the same pointer, and the second destructor would delete it again.
    ModelFlow(const ModelFlow &) = delete;
    ModelFlow &operator=(const ModelFlow &) = delete;
    zrm_rxflow_t *operator->() { return &mem->flow; }
    zrm_rxflow_t *get() { return &mem->flow; }
};

// A channel list whose entries trail the struct, so it is allocated by size for n entries and
// released with free to match calloc.
struct ChanList {
    std::unique_ptr<zrcp_zrm_rx_chans_t, decltype(&std::free)> p;
    explicit ChanList(unsigned n)
        : p(static_cast<zrcp_zrm_rx_chans_t *>(std::calloc(1, ZRCP_ZRM_RX_CHANS_SIZE(n))), &std::free)
    {
        // For a write n is the number of entries. For a read it is the capacity on the way in and
        // the number of entries read on the way out, so a list that has been read into may offer
        // less room afterwards.
        p->n = n;
    }
    zrcp_zrm_rx_chans_t *get() { return p.get(); }
    zrcp_zrm_rx_channel_t &operator[](unsigned i)
    {
        zrcp_zrm_rx_channel_t *c = p->chan;
        return c[i];
    }
};

// Copies a name and cuts it if it is too long. The size comes from the type, because an array
// parameter is a pointer and sizeof(dst) would give the pointer's size.
void set_name(tarvo_name_t dst, const char *src)
{
    std::strncpy(dst, src, sizeof(tarvo_name_t) - 1);
    // strncpy writes no terminator when the source fills the whole count.
    dst[sizeof(tarvo_name_t) - 1] = '\0';
}

// Gives the fields values that can be told apart after a round trip. The flow needs at least two
// interfaces, as both are written here without a check.
void fill_flow(zrm_rxflow_t *f, tarvo_id_t id, const char *name, const char *tx_device)
{
    f->r.identity.id = id;
    set_name(f->r.identity.configured_name, name);
    set_name(f->r.identity.default_name, "default");
    set_name(f->tx_device, tx_device);
    set_name(f->tx_flow, "txflow");
    f->config_flags = ZRM_RXFLOW_CONFIG_FLAG_PERSIST;
    f->manual_flags = ZRM_RXFLOW_FIELD_FLAG_TX_DEVICE | ZRM_RXFLOW_FIELD_FLAG_FLOWSUB;
    f->audio.requested_fpp = 16;
    f->audio.actual_fpp = 8;
    f->latency_ns = 1000000;
    f->format.head.media_type = TARVO_MEDIA__AUDIO;
    f->format.formats.audio = {48000, 24};
    f->status = 9;
    f->rxchannels.num_slots = 2;
    kvo_sockaddr_init_inet(&f->interfaces[0]->address, htonl(0x0a000005), 5004);
    f->interfaces[0]->status = ZRM_INTERFACE_STATUS_ACTIVE;
    kvo_sockaddr_init_inet(&f->interfaces[1]->address, 0, 5004); // 0.0.0.0
    f->interfaces[1]->status = ZRM_INTERFACE_STATUS_INACTIVE;
}

// Each test starts with an empty template packet. The label table is passed to the writes of a
// test so that flows and lists can share strings.
struct Templates : ::testing::Test {
    Pkt b;
    zrcp_util_label_t table[8];
    zrcp_util_labels_t labels{0, 8, table};
    void SetUp() override
    {
        b.head(ZRCP_OP_RX_template_configure);
        // 10 bytes of header plus an 8-byte block that holds the list heads. A fatal failure here
        // keeps the test body from running.
        ASSERT_EQ(zrcp_rx_templates_init(b.buf()), 18);
    }
};

TEST_F(Templates, InitBytes)
{
    // The two bytes at 12 are the head of the flow list, and 0 there means no flows.
    EXPECT_EQ(b.wire(), (Bytes{0x28, 0x0d, 0, 18, 0, 1, 0x32, 0x41, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}));
}

// New flows are linked in at the head, so the second one written is the first one read. One flow
// carries a channel list and the other none, which covers both paths of the reader.
TEST_F(Templates, FlowsReadBackNewestFirstWithTheirFields)
{
    ModelFlow a, bf;
    fill_flow(a.get(), 1, "Flow A", "tx-dev");
    fill_flow(bf.get(), 2, "", "tx-dev");
    ChanList chans(2);
    chans.get()->flow = 2;
    chans[0] = {3, 1, 9, "ch-3@other"};
    chans[1] = {4, 2, 1, ""};
    zrcp_rx_template_flow_t *ta = nullptr;
    ASSERT_EQ(zrcp_rx_template_alloc_flow_with_chans(b.buf(), a.get(), nullptr, &ta, nullptr, &labels),
              KVO_SUCCESS);
    zrcp_rx_template_channels_t *cl = nullptr;
    ASSERT_EQ(zrcp_rx_template_alloc_flow_with_chans(b.buf(), bf.get(), chans.get(), nullptr, &cl, &labels),
              KVO_SUCCESS);
    ASSERT_NE(cl, nullptr);
    // One copy of the shared device name.
    const std::string wire(b.bytes(), b.bytes() + b.size());
    EXPECT_EQ(wire.find("tx-dev"), wire.rfind("tx-dev"));
    // Interface 1 (0.0.0.0) is written without an address.
    const size_t intf = b.be16(b.at(ta) + 42);
    EXPECT_EQ(b.bytes()[intf + 1], 2);
    EXPECT_NE(b.be16(intf + 4), 0);
    EXPECT_EQ(b.be16(intf + 8), 0);
    EXPECT_EQ(b.bytes()[intf + 6], ZRM_INTERFACE_STATUS_INACTIVE);

    const Received rx(b.wire());
    const zrcp_rx_template_flow_t *t1 = zrcp_rx_template_next_flow(rx.packet(), nullptr);
    const zrcp_rx_template_flow_t *t2 = zrcp_rx_template_next_flow(rx.packet(), t1);
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(zrcp_rx_template_flow_id(t1), 2);
    EXPECT_EQ(zrcp_rx_template_flow_id(t2), 1);
    EXPECT_EQ(zrcp_rx_template_next_flow(rx.packet(), t2), nullptr);
    EXPECT_EQ(zrcp_rx_template_next_chans(rx.packet(), nullptr), nullptr); // attached, not listed

    ModelFlow out;
    // Room for 4 entries, of which the flow's list fills 2.
    ChanList got(4);
    const zrcp_zrm_rxflow_limits_t limits{64, 2};
    ASSERT_EQ(zrcp_rx_template_read_flow(rx.packet(), t1, out.get(), &limits, got.get()), KVO_SUCCESS);
    EXPECT_EQ(out->r.identity.id, 2);
    // This flow was written with an empty configured name, so its default name comes back in that
    // place.
    EXPECT_STREQ(out->r.identity.configured_name, "default");
    EXPECT_STREQ(out->tx_device, "tx-dev");
    EXPECT_EQ(got.get()->n, 2u);
    EXPECT_EQ(got.get()->flow, 2);
    EXPECT_EQ(got[0].chan_id, 3);
    EXPECT_EQ(got[0].slot_id, 1);
    EXPECT_EQ(got[0].status, 9);
    EXPECT_STREQ(got[0].sub, "ch-3@other");
    EXPECT_STREQ(got[1].sub, "");

    ASSERT_EQ(zrcp_rx_template_read_flow(rx.packet(), t2, out.get(), &limits, got.get()), KVO_SUCCESS);
    // Flow A has no channel list. The reader must set n to 0, or the 2 entries of the previous
    // read would seem to belong to it.
    EXPECT_EQ(got.get()->n, 0u);
    EXPECT_STREQ(out->r.identity.configured_name, "Flow A");
    EXPECT_STREQ(out->tx_flow, "txflow");
    EXPECT_EQ(out->config_flags, ZRM_RXFLOW_CONFIG_FLAG_PERSIST);
    EXPECT_EQ(out->manual_flags, a->manual_flags);
    EXPECT_EQ(out->audio.requested_fpp, 16);
    EXPECT_EQ(out->audio.actual_fpp, 8);
    EXPECT_EQ(out->latency_ns, 1000000u);
    EXPECT_EQ(out->format.head.media_type, TARVO_MEDIA__AUDIO);
    EXPECT_EQ(out->format.formats.audio.samplerate, 48000u);
    EXPECT_EQ(out->format.formats.audio.encoding, 24);
    EXPECT_EQ(out->status, 9);
    EXPECT_EQ(out->rxchannels.num_slots, 2);
    ASSERT_EQ(out->num_interfaces, 2);
    EXPECT_TRUE(kvo_sockaddr_equal(&out->interfaces[0]->address, &a->interfaces[0]->address));
    EXPECT_EQ(out->interfaces[0]->status, ZRM_INTERFACE_STATUS_ACTIVE);
    // An interface without an address in the packet reads back with length 0, yet its status is
    // kept.
    EXPECT_EQ(out->interfaces[1]->address.len, 0);
    EXPECT_EQ(out->interfaces[1]->status, ZRM_INTERFACE_STATUS_INACTIVE);

    // Fewer interfaces when the limit or the flow's own records are fewer.
    const zrcp_zrm_rxflow_limits_t one{64, 1};
    ASSERT_EQ(zrcp_rx_template_read_flow(rx.packet(), t2, out.get(), &one, nullptr), KVO_SUCCESS);
    EXPECT_EQ(out->num_interfaces, 1);
    // The packet has 2 interfaces and the limit allows 2, but this model has room for 1, so the
    // smallest of the three numbers counts.
    ModelFlow small(4, 1);
    ASSERT_EQ(zrcp_rx_template_read_flow(rx.packet(), t2, small.get(), &limits, nullptr), KVO_SUCCESS);
    EXPECT_EQ(small->num_interfaces, 1);
}

// A write that fails halfway must take back the bytes and the label entries together. A label left
// in the table would point past the end of the packet, and a later write would reuse that offset.
TEST_F(Templates, WriteWithoutRoomLeavesPacketAndLabelsAsBefore)
{
    ModelFlow a;
    fill_flow(a.get(), 1, "Flow A", "tx-dev");
    ModelFlow first;
    fill_flow(first.get(), 5, "first", "x");
    // With no interfaces this flow is small, but its names put entries in the table before the
    // failing writes.
    first->num_interfaces = 0;
    ASSERT_EQ(
        zrcp_rx_template_alloc_flow_with_chans(b.buf(), first.get(), nullptr, nullptr, nullptr, &labels),
        KVO_SUCCESS);
    const unsigned n_labels = labels.n;
    // Room for the 44-byte record and a little more, not for all names and interfaces.
    for (const uint32_t extra : {44u, 50u, 60u, 75u}) {
        // 44 holds the bare record, 50 not even "Flow A" behind it (44 + 7 = 51), and 60 not the
        // 10-byte interface record after the names. Each failure restores the size, so every round
        // starts from the same packet.
        b.mem.prefix.bufsize = b.size() + extra;
        const Bytes before = b.wire();
        EXPECT_EQ(
            zrcp_rx_template_alloc_flow_with_chans(b.buf(), a.get(), nullptr, nullptr, nullptr, &labels),
            KVO_ERR_NOMEMORY)
            << extra;
        EXPECT_EQ(b.wire(), before) << extra;
        EXPECT_EQ(labels.n, n_labels) << extra;
    }
    // A channel list that does not fit undoes the flow it belonged to.
    b.mem.prefix.bufsize = 0;
    ChanList big(200);
    const Bytes before = b.wire();
    b.mem.prefix.bufsize = b.size() + 300;
    // 300 bytes are enough for the flow but not for 200 channels, so the failure comes when the
    // flow is already written.
    EXPECT_EQ(zrcp_rx_template_alloc_flow_with_chans(b.buf(), a.get(), big.get(), nullptr, nullptr, &labels),
              KVO_ERR_NOMEMORY);
    EXPECT_EQ(b.wire(), before);
    EXPECT_EQ(labels.n, n_labels);
}

// The count has one byte in the interface record, where 256 would become 0.
TEST_F(Templates, MoreThan255InterfacesAreRefused)
{
    ModelFlow a;
    fill_flow(a.get(), 1, "A", "dev");
    // The model still has memory for just 2 interfaces, so the refusal has to come before the
    // writer walks through them.
    a->num_interfaces = 256;
    const Bytes before = b.wire();
    EXPECT_EQ(zrcp_rx_template_alloc_flow_with_chans(b.buf(), a.get(), nullptr, nullptr, nullptr, &labels),
              KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(b.wire(), before);
}

// A name that cannot be read whole becomes empty instead of being cut, and the flow as a whole
// still reads successfully.
TEST_F(Templates, OverlongNamesReadAsEmpty)
{
    ModelFlow a;
    fill_flow(a.get(), 1, "A", "dev");
    zrcp_rx_template_flow_t *t = nullptr;
    ASSERT_EQ(zrcp_rx_template_alloc_flow_with_chans(b.buf(), a.get(), nullptr, &t, nullptr, &labels),
              KVO_SUCCESS);
    const std::string forty(40, 'd');
    const std::string thirtyone(31, 'f');
    // t points into the packet, so its offsets can be redirected after the write to strings that a
    // model flow could not have supplied.
    zgcp_raw_offset_store(t->_tx_device, zgcp_store_string(b.buf(), forty.c_str()));
    zgcp_raw_offset_store(t->_tx_flowname, zgcp_store_string(b.buf(), thirtyone.c_str()));
    // This offset lies far behind the end of the packet, and a name there reads as empty too.
    zgcp_raw_offset_store(t->_name, zgcp_raw_offset_from_host(0xfff0));
    const Received rx(b.wire());
    ModelFlow out;
    const zrcp_zrm_rxflow_limits_t limits{64, 2};
    ASSERT_EQ(zrcp_rx_template_read_flow(rx.packet(), zrcp_rx_template_next_flow(rx.packet(), nullptr),
                                         out.get(), &limits, nullptr),
              KVO_SUCCESS);
    EXPECT_STREQ(out->tx_device, "");
    EXPECT_STREQ(out->tx_flow, thirtyone.c_str());
    EXPECT_STREQ(out->r.identity.configured_name, "");
}

// Lists written on their own are linked from the packet rather than from a flow, and they carry
// their flow id themselves. No flow 7 or 8 exists in this packet.
TEST_F(Templates, UnattachedListsAndReadClamps)
{
    ChanList x(1), y(3);
    x.get()->flow = 7;
    x[0] = {1, 1, 0, "a@b"};
    y.get()->flow = 8;
    for (unsigned i = 0; i < 3; ++i)
        y[i] = {static_cast<tarvo_id_t>(i + 1), 1, 0, ""};
    ASSERT_EQ(zrcp_rx_template_alloc_chans(b.buf(), x.get(), nullptr, nullptr, &labels), KVO_SUCCESS);
    zrcp_rx_template_channels_t *yl = nullptr;
    ASSERT_EQ(zrcp_rx_template_alloc_chans(b.buf(), y.get(), nullptr, &yl, &labels), KVO_SUCCESS);

    Received rx(b.wire());
    const zrcp_rx_template_channels_t *l1 = zrcp_rx_template_next_chans(rx.packet(), nullptr);
    const zrcp_rx_template_channels_t *l2 = zrcp_rx_template_next_chans(rx.packet(), l1);
    EXPECT_EQ(zrcp_rx_template_chans_flow_id(l1), 8);
    EXPECT_EQ(zrcp_rx_template_chans_flow_id(l2), 7);
    EXPECT_EQ(zrcp_rx_template_next_chans(rx.packet(), l2), nullptr);

    ChanList one(1);
    // The list has 3 entries and the destination room for 1, which is not an error: the read stops
    // at the capacity.
    ASSERT_EQ(zrcp_rx_template_read_chans(rx.packet(), l1, one.get()), KVO_SUCCESS);
    EXPECT_EQ(one.get()->n, 1u);
    // A count beyond the packet is cut to the entries it holds.
    rx.put16(b.at(yl) + 4, 500);
    // Room for more than the claimed 500, so that the packet's end is what limits the read and not
    // the destination.
    ChanList many(600);
    ASSERT_EQ(zrcp_rx_template_read_chans(rx.packet(), l1, many.get()), KVO_SUCCESS);
    EXPECT_EQ(many.get()->n, 3u);
}

// Written newest first, the chain runs from C down to A, towards lower offsets. A link that breaks
// this direction must end the walk, or a damaged packet could keep a reader going round forever.
TEST_F(Templates, LinksThatDoNotPointFurtherBackEndTheList)
{
    ModelFlow a, c;
    fill_flow(a.get(), 1, "A", "dev");
    fill_flow(c.get(), 2, "C", "dev");
    zrcp_rx_template_flow_t *ta = nullptr, *tc = nullptr;
    ASSERT_EQ(zrcp_rx_template_alloc_flow_with_chans(b.buf(), a.get(), nullptr, &ta, nullptr, &labels),
              KVO_SUCCESS);
    ASSERT_EQ(zrcp_rx_template_alloc_flow_with_chans(b.buf(), c.get(), nullptr, &tc, nullptr, &labels),
              KVO_SUCCESS);
    const uint16_t a_at = static_cast<uint16_t>(b.at(ta)), c_at = static_cast<uint16_t>(b.at(tc));

    struct Case {
        const char *what;
        size_t link_at;
        uint16_t target;
        unsigned flows;
    };
    // The link is at +4 of a flow record. Changing A's link still leaves C and A readable, so 2
    // flows; changing C's link cuts the list behind the first flow, so 1.
    const Case cases[] = {
        {"self-reference", size_t{a_at} + 4, a_at, 2},
        {"forward to the newer flow", size_t{a_at} + 4, c_at, 2},
        {"first flow points at itself", size_t{c_at} + 4, c_at, 1},
        {"into its own record", size_t{c_at} + 4, static_cast<uint16_t>(c_at + 8), 1},
    };
    for (const Case &k : cases) {
        Received rx(b.wire());
        rx.put16(k.link_at, k.target);
        unsigned n = 0;
        // The bound of 100 turns an endless chain into a wrong count instead of a test that hangs.
        for (const zrcp_rx_template_flow_t *t = zrcp_rx_template_next_flow(rx.packet(), nullptr);
             t && n < 100; t = zrcp_rx_template_next_flow(rx.packet(), t))
            ++n;
        EXPECT_EQ(n, k.flows) << k.what;
    }
}

// Either direction is valid as long as a list keeps to it. next_flow is given just the packet and
// the current flow, so it has to work out the direction from those.
TEST_F(Templates, ListsBuiltInOrderReadForwards)
{
    ModelFlow a, c;
    fill_flow(a.get(), 1, "A", "dev");
    fill_flow(c.get(), 2, "C", "dev");
    zrcp_rx_template_flow_t *ta = nullptr, *tc = nullptr;
    ASSERT_EQ(zrcp_rx_template_alloc_flow_with_chans(b.buf(), a.get(), nullptr, &ta, nullptr, &labels),
              KVO_SUCCESS);
    ASSERT_EQ(zrcp_rx_template_alloc_flow_with_chans(b.buf(), c.get(), nullptr, &tc, nullptr, &labels),
              KVO_SUCCESS);
    const uint16_t a_at = static_cast<uint16_t>(b.at(ta)), c_at = static_cast<uint16_t>(b.at(tc));
    // As a peer that appends in order would link them: A, then C.
    Received rx(b.wire());
    // The list head at 12 now names A, the flow at the lower offset, and 0 in C's link ends the
    // chain.
    rx.put16(12, a_at);
    rx.put16(size_t{a_at} + 4, c_at);
    rx.put16(size_t{c_at} + 4, 0);
    const zrcp_rx_template_flow_t *t1 = zrcp_rx_template_next_flow(rx.packet(), nullptr);
    const zrcp_rx_template_flow_t *t2 = zrcp_rx_template_next_flow(rx.packet(), t1);
    EXPECT_EQ(zrcp_rx_template_flow_id(t1), 1);
    EXPECT_EQ(zrcp_rx_template_flow_id(t2), 2);
    EXPECT_EQ(zrcp_rx_template_next_flow(rx.packet(), t2), nullptr);
    // Once forwards, a link back ends the list.
    rx.put16(size_t{c_at} + 4, a_at);
    // C lies behind the head, so the list runs forwards and the link from C to A counts as its
    // end.
    EXPECT_EQ(zrcp_rx_template_next_flow(rx.packet(), t2), nullptr);
}

// Names that do not resolve read as empty, but a broken interface record, address or channel list
// fails the whole read. An interface count beyond the packet is an error too, unlike a channel
// count, which is cut.
TEST_F(Templates, UnresolvedPartsAreInvalidData)
{
    ModelFlow a;
    fill_flow(a.get(), 1, "A", "dev");
    ChanList chans(1);
    chans[0] = {1, 1, 0, ""};
    zrcp_rx_template_flow_t *t = nullptr;
    ASSERT_EQ(zrcp_rx_template_alloc_flow_with_chans(b.buf(), a.get(), chans.get(), &t, nullptr, &labels),
              KVO_SUCCESS);
    const size_t at = b.at(t);
    const size_t intf = b.be16(at + 42);
    const zrcp_zrm_rxflow_limits_t limits{64, 2};
    struct Case {
        const char *what;
        size_t field;
        uint16_t value;
    };
    // A count of 255 would need 2 + 255 * 4 = 1022 bytes. The address case points at the flow
    // record itself, whose bytes do not form an address. The last case leaves 4 bytes for a list
    // whose count only starts at +4.
    const Case cases[] = {
        {"interface record past the end", at + 42, 0xfffe},
        {"interface count past the end", intf, 0x00ff},
        {"address not an address", intf + 4, static_cast<uint16_t>(at)},
        {"channel list past the end", at + 6, static_cast<uint16_t>(b.size() - 4)},
    };
    for (const Case &k : cases) {
        // A fresh copy for each case keeps the damage to one field, so the error can be traced to
        // it.
        Received rx(b.wire());
        rx.put16(k.field, k.value);
        ModelFlow out;
        ChanList got(2);
        EXPECT_EQ(zrcp_rx_template_read_flow(rx.packet(), zrcp_rx_template_next_flow(rx.packet(), nullptr),
                                             out.get(), &limits, got.get()),
                  KVO_ERR_INVALIDDATA)
            << k.what;
    }
}

} // namespace
