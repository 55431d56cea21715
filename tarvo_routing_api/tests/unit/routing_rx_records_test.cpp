// Rx flow records the simulator does not write, handed to a pending rx flow update as if the
// device had sent them: repeated flows, list growth, 2.8.0 slices with odd counts and out-of-range
// slot bytes, 2.0.4 records without their status, and the flow class mapping.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kvo_byteorder.h"
#include "kvo_env.h"
#include "routing.h"
#include "zgcp.h"
#include "zgcp_body.h"
#include "zrcp_aes67.h"
#include "zrcp_head.h"
#include "zrcp_node.h"
#include "zrcp_rxbundle.h"
// The ancillary form of a record is set on the record itself: no reader here writes one.
#include "../../src/zr_rx.h"

namespace {

struct Packet {
    alignas(4) zgcp_packet_buf_default_t buf;
    zgcp_packet_buf_t *b() { return zgcp_packet_buf_default_buf(&buf); }
    const zgcp_packet_t *p() { return zgcp_packet_from_buf(b()); }
};

kvo_error_t g_result = 0;
int g_count = 0;

void on_done(zr_device_t *, tarvo_request_id_t, kvo_error_t result)
{
    g_result = result;
    g_count++;
}

struct RecordFixture : ::testing::Test {
    uint16_t version = 0x280D;

    void SetUp() override
    {
        ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_LOG, &env), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_set_num_handles(devices, 64), KVO_SUCCESS);
    }
    void TearDown() override
    {
        for (zr_rxflow_t *&h : held)
            zr_rxflow_release(&h);
        if (device)
            zr_device_close(device);
        zr_devices_delete(devices);
        kvo_env_delete(env);
    }
    void head(uint16_t opcode, uint16_t status = ZGCP_Success)
    {
        zgcp_packet_buf_init(pk.b(), sizeof pk.buf.packet);
        zrcp_msg_head_init_vers(zgcp_head_from_buf(pk.b()), version, 0, opcode);
        zgcp_set_status(zgcp_head_from_buf(pk.b()), status);
    }
    // A device of 24 rx channels, 8 slots per flow, 20 flows and 2 interfaces, ACTIVE.
    void open()
    {
        uint32_t host = htonl(INADDR_LOOPBACK);
        uint16_t port = 4440;
        ASSERT_EQ(zr_device_open_addresses_ports(devices, 1, &host, &port, &device), KVO_SUCCESS);
        kvo_sockaddr_init(&from, KVO_AF_INET, "127.0.0.1", port);
        tarvo_request_id_t id = nullptr;
        ASSERT_EQ(zr_device_query_capabilities(device, nullptr, &id), KVO_SUCCESS);
        for (uint16_t op : {0x1000, 0x1102, 0x1002}) {
            head(op);
            if (op == 0x1000)
                zrcp_node_query_response_init(pk.b(), 0, 24, 0, 0, 8, 0, 20, 0, 0, 2, 0x00f9, 0);
            if (op == 0x1002)
                zgcp_offset_allocate_data(pk.b(), 4, ZGCP_OFFSET_ALIGN_BYTE, "dev");
            zr_device_handle_socket_response(device, id, &from, pk.p());
        }
        ASSERT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
    }
    // Starts a flow update and answers it with the records `fill` writes.
    kvo_error_t answer(const std::function<void()> &fill, uint16_t status = ZGCP_Success)
    {
        zr_device_mark_component_stale(device, ZR_DEVICE_COMPONENT_RXFLOWS);
        g_count = 0;
        tarvo_request_id_t id = nullptr;
        if (kvo_error_t err = zr_device_update_rxflows(device, on_done, &id))
            return err;
        head(ZRCP_OP_RX_bundle_query, status);
        zgcp_array_msg_buffer_init(pk.b(), 32, 2);
        fill();
        zr_device_handle_socket_response(device, id, &from, pk.p());
        if (g_count != 1)
            return KVO_ERR_INTERRUPTED;
        return g_result;
    }
    zrcp_280_rx_bundle_t *flow280(uint16_t id, uint16_t slots, zrcp_flow_class_t cls = 0)
    {
        zrcp_channel_format_t fmt;
        zrcp_channel_format_init(&fmt);
        zrcp_280_rx_bundle_t *r = zrcp_280_rx_bundles_alloc(pk.b(), id, &fmt, 0, slots);
        EXPECT_NE(r, nullptr);
        zrcp_280_rx_bundle_set_flags(r, ZRCP_RX_BUNDLE_FLAG_MAP_28);
        zrcp_280_rx_bundle_set_flow_class(r, cls, 0);
        return r;
    }
    zr_rxflow_t *flow(uint16_t id)
    {
        zr_rxflow_t *h = nullptr;
        EXPECT_EQ(zr_rxflows_flow_with_id(zr_device_get_rxflows(device), id, &h), KVO_SUCCESS);
        if (h)
            held.push_back(h);
        return h;
    }
    std::vector<uint16_t> slot(zr_rxflow_t *h, uint16_t s)
    {
        std::vector<uint16_t> ids;
        uint16_t n = 0;
        zr_rxflow_num_slot_channels(h, s, &n);
        for (uint16_t k = 0; k < n; ++k) {
            zr_rxchannel_t *c = nullptr;
            zr_rxflow_slot_channel_at_index(h, s, k, &c);
            ids.push_back(zr_rxchannel_get_global_id(c));
        }
        return ids;
    }
    uint16_t count() { return zr_rxflows_num_flows(zr_device_get_rxflows(device)); }

    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
    kvo_sockaddr_t from;
    Packet pk;
    std::vector<zr_rxflow_t *> held;
};

TEST_F(RecordFixture, RepeatedFlowsAndGrowth)
{
    open();
    // Flow 5 described twice: one record.
    EXPECT_EQ(answer([&] {
                  flow280(5, 2);
                  flow280(5, 3);
              }),
              KVO_SUCCESS);
    EXPECT_EQ(count(), 1);
    uint16_t n = 0;
    EXPECT_EQ(zr_rxflow_num_slots(flow(5), &n), KVO_SUCCESS);
    EXPECT_EQ(n, 3);

    // Twenty flows over two pages grow the list 4, 8, 16 and then to the device's 20; a handle
    // taken on the first page still reads its flow after the growth, since records never move.
    zr_device_mark_component_stale(device, ZR_DEVICE_COMPONENT_RXFLOWS);
    g_count = 0;
    tarvo_request_id_t id = nullptr;
    ASSERT_EQ(zr_device_update_rxflows(device, on_done, &id), KVO_SUCCESS);
    head(ZRCP_OP_RX_bundle_query, 0x8112);
    zgcp_array_msg_buffer_init(pk.b(), 32, 2);
    for (uint16_t f = 1; f <= 3; ++f)
        flow280(f, f);
    zr_device_handle_socket_response(device, id, &from, pk.p());
    ASSERT_EQ(g_count, 0);
    zr_rxflow_t *first = flow(3);
    head(ZRCP_OP_RX_bundle_query);
    zgcp_array_msg_buffer_init(pk.b(), 32, 2);
    for (uint16_t f = 4; f <= 20; ++f)
        flow280(f, 1);
    zr_device_handle_socket_response(device, id, &from, pk.p());
    ASSERT_EQ(g_count, 1);
    EXPECT_EQ(g_result, KVO_SUCCESS);
    EXPECT_EQ(count(), 20);
    EXPECT_EQ(zr_rxflow_num_slots(first, &n), KVO_SUCCESS);
    EXPECT_EQ(n, 3);
    // The list is full at the device's limit: one more flow id is refused as above the count.
    EXPECT_EQ(answer([&] { flow280(21, 1); }), ZR_ERR_CAPABILITIES_CHANGED);
}

TEST_F(RecordFixture, SlicesOfA280Record)
{
    open();
    // Slot bytes 0 and above the slot count leave their channel out of every slot.
    EXPECT_EQ(answer([&] {
                  zrcp_280_rx_bundle_t *r = flow280(2, 2);
                  zrcp_280_rx_channel_map_t *s =
                      zrcp_280_rx_flow_channels_add_slice(&r->channels, pk.b(), nullptr, 3, 4);
                  ASSERT_NE(s, nullptr);
                  const uint8_t slots[4] = {1, 0, 3, 2};
                  std::memcpy(s->channel_slot, slots, 4);
              }),
              KVO_SUCCESS);
    zr_rxflow_t *h = flow(2);
    EXPECT_EQ(slot(h, 0), (std::vector<uint16_t>{3}));
    EXPECT_EQ(slot(h, 1), (std::vector<uint16_t>{6}));

    // An odd slice count makes the record unreadable; it is not counted and leaves nothing
    // behind, so the next walk takes the same flow again.
    EXPECT_EQ(answer([&] {
                  zrcp_280_rx_bundle_t *r = flow280(4, 2);
                  zrcp_280_rx_channel_map_t *s =
                      zrcp_280_rx_flow_channels_add_slice(&r->channels, pk.b(), nullptr, 1, 4);
                  ASSERT_NE(s, nullptr);
                  kvo_store_be16(s->nchan, 3);
              }),
              KVO_ERR_INVALIDDATA);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
    EXPECT_EQ(answer([&] { flow280(4, 2); }), KVO_SUCCESS);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);

    // More slots than the device has: ERROR 320.
    EXPECT_EQ(answer([&] { flow280(1, 9); }), ZR_ERR_CAPABILITIES_CHANGED);
    EXPECT_STREQ(zr_device_get_error_state_action(device), "AddRxFlow: NumSlots > MaxSlots");
}

// Listing a slot by index in order, out of order, across slots, and after a later page of the
// same update described the flow again: every index names the channel the flow holds now.
TEST_F(RecordFixture, SlotListingFollowsTheFlow)
{
    open();
    g_count = 0;
    tarvo_request_id_t id = nullptr;
    ASSERT_EQ(zr_device_update_rxflows(device, on_done, &id), KVO_SUCCESS);
    const auto page = [&](uint16_t status, uint16_t first, std::vector<uint8_t> slots) {
        head(ZRCP_OP_RX_bundle_query, status);
        zgcp_array_msg_buffer_init(pk.b(), 32, 2);
        zrcp_280_rx_bundle_t *r = flow280(2, 2);
        zrcp_280_rx_channel_map_t *s = zrcp_280_rx_flow_channels_add_slice(
            &r->channels, pk.b(), nullptr, first, static_cast<uint16_t>(slots.size()));
        ASSERT_NE(s, nullptr);
        std::memcpy(s->channel_slot, slots.data(), slots.size());
        zr_device_handle_socket_response(device, id, &from, pk.p());
    };
    const auto at = [](zr_rxflow_t *h, uint16_t s, uint16_t k) {
        zr_rxchannel_t *c = nullptr;
        EXPECT_EQ(zr_rxflow_slot_channel_at_index(h, s, k, &c), KVO_SUCCESS);
        return c ? zr_rxchannel_get_global_id(c) : 0;
    };
    page(0x8112, 3, {1, 1, 2, 1});
    zr_rxflow_t *h = flow(2);
    EXPECT_EQ(slot(h, 0), (std::vector<uint16_t>{3, 4, 6}));
    EXPECT_EQ(at(h, 0, 1), 4);
    EXPECT_EQ(at(h, 1, 0), 5);
    EXPECT_EQ(at(h, 0, 2), 6);
    EXPECT_EQ(at(h, 0, 0), 3);
    zr_rxchannel_t *none = nullptr;
    EXPECT_EQ(zr_rxflow_slot_channel_at_index(h, 0, 3, &none), KVO_ERR_INVALIDPARAMETER);

    ASSERT_EQ(at(h, 0, 1), 4);
    page(ZGCP_Success, 1, {1, 2, 1, 1});
    ASSERT_EQ(g_count, 1);
    EXPECT_EQ(at(h, 0, 2), 4);
    EXPECT_EQ(slot(h, 0), (std::vector<uint16_t>{1, 3, 4}));
    EXPECT_EQ(slot(h, 1), (std::vector<uint16_t>{2}));
}

TEST_F(RecordFixture, A204RecordNeedsItsStatusFrom0x2600)
{
    version = 0x2700;
    open();
    zrcp_channel_format_t fmt;
    zrcp_channel_format_init(&fmt);
    EXPECT_EQ(answer([&] { ASSERT_NE(zrcp_204_rx_bundles_alloc(pk.b(), 3, &fmt, 0, 1, 2), nullptr); }),
              KVO_ERR_INVALIDDATA);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(answer([&] {
                  zrcp_204_rx_bundle_t *r = zrcp_204_rx_bundles_alloc(pk.b(), 3, &fmt, 0, 1, 2);
                  ASSERT_NE(r, nullptr);
                  zrcp_rx_channel_map_set_has_chan(zrcp_204_rx_bundle_chan_map_editable(r, pk.b(), 0), 2, 24);
                  ASSERT_TRUE(zrcp_rx_bundle_set_status(r, pk.b(), 9, 1, 5000));
              }),
              KVO_SUCCESS);
    zr_rxflow_t *h = flow(3);
    EXPECT_EQ(slot(h, 0), (std::vector<uint16_t>{24}));
    uint32_t us = 1;
    EXPECT_EQ(zr_rxflow_get_latency_us(h, &us), KVO_SUCCESS);
    EXPECT_EQ(us, 5u);
}

TEST_F(RecordFixture, AncillaryFormatOnlyOfAnAncillaryFlow)
{
    open();
    ASSERT_EQ(answer([&] { flow280(1, 1); }), KVO_SUCCESS);
    zr_rxflow_t *h = flow(1);
    uint32_t type = 7;
    EXPECT_EQ(zr_rxflow_get_ancil_format(h, &type), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(zr_rxflow_get_ancil_format(nullptr, &type), ZR_ERR_INVALID_HANDLE);
    EXPECT_EQ(type, 7u);
    zrm_rxflow_t &f = zr_rxflow__record(h)->flow.flow;
    f.r.identity.media_type = TARVO_MEDIA__ANCIL;
    const tarvo_ancillary_format_t serial{3};
    zrm_rxflow_set_ancil_format(&f, &serial);
    EXPECT_EQ(zr_rxflow_get_ancil_format(h, &type), KVO_SUCCESS);
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(zr_rxflow_get_ancil_format(h, nullptr), KVO_SUCCESS);
}

TEST_F(RecordFixture, FlowClassMapping)
{
    open();
    const struct {
        zrcp_flow_class_t wire;
        bool info;
        tarvo_flow_class_t expected;
    } cases[] = {
        {ZRCP_FLOW_CLASS_UNDEF, false, TARVO_FLOW_CLASS__TARVO_IP},
        {ZRCP_FLOW_CLASS_TARVO_QTP, false, TARVO_FLOW_CLASS__TARVO_IP},
        {ZRCP_FLOW_CLASS_INVALID__AES67_MCAST, false, TARVO_FLOW_CLASS__UNDEF},
        {ZRCP_FLOW_CLASS_AES67, false, TARVO_FLOW_CLASS__UNDEF},
        {ZRCP_FLOW_CLASS_AES67, true, TARVO_FLOW_CLASS__AES67_IP},
        {ZRCP_FLOW_CLASS_TARVO_QTPV3, false, TARVO_FLOW_CLASS__TARVO_V3_IP},
        {5, false, TARVO_FLOW_CLASS__UNDEF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.wire << (c.info ? " with info" : ""));
        ASSERT_EQ(answer([&] {
                      zrcp_280_rx_bundle_t *r = flow280(1, 1, c.wire);
                      if (c.info) {
                          zrcp_util_aes67_flow_info_t info;
                          zrcp_util_aes67_flow_info_init(&info);
                          info.fields = ZRCP_AES67_FLOW_INFO_FIELD__SDP_SESSION_ID |
                                        ZRCP_AES67_FLOW_INFO_FIELD__MEDIA_CLOCK_OFFSET;
                          info.sdp_session_id = 77;
                          info.media_clock_offset = 99;
                          ASSERT_TRUE(zrcp_280_rx_bundle_set_flow_class_aes67(r, pk.b(), &info));
                      }
                  }),
                  KVO_SUCCESS);
        zr_rxflow_t *h = flow(1);
        tarvo_flow_class_t cls = 9;
        EXPECT_EQ(zr_rxflow_get_flow_class(h, &cls), KVO_SUCCESS);
        EXPECT_EQ(cls, c.expected);
        uint64_t sid = 1;
        EXPECT_EQ(zr_rxflow_get_aes67_sdp_session_id(h, &sid), KVO_SUCCESS);
        EXPECT_EQ(sid, c.info ? 77u : 0u);
    }
}

// The lookups behind the list follow it as records are appended, re-identified and the list is
// emptied and filled again in another order: a media type's flows by index are its first run of
// consecutive records, and every record is found by its id and by its media id.
TEST_F(RecordFixture, LookupsFollowTheList)
{
    open();
    zr_rxflows_t *list = zr_device__rxflows(device);
    const auto media_of = [](char c) {
        return c == 'A' ? TARVO_MEDIA__AUDIO : c == 'V' ? TARVO_MEDIA__VIDEO : TARVO_MEDIA__ANCIL;
    };
    // The global ids of a type's flows taken by index; the index after them is refused.
    const auto by_index = [&](tarvo_media_type_t media) {
        std::vector<uint16_t> ids;
        const uint16_t n = zr_rxflows_num_media_flows(list, media);
        for (uint16_t i = 0; i < n; ++i) {
            zr_rxflow_t *h = nullptr;
            EXPECT_EQ(zr_rxflows_media_flow_at_index(list, media, i, &h), KVO_SUCCESS);
            tarvo_id_t id = 0;
            zr_rxflow_get_global_id(h, &id);
            ids.push_back(id);
            zr_rxflow_release(&h);
        }
        zr_rxflow_t *h = nullptr;
        EXPECT_EQ(zr_rxflows_media_flow_at_index(list, media, n, &h), KVO_ERR_INVALIDPARAMETER);
        return ids;
    };
    // Flow k + 1 (media id 10 + k) of order[k]'s type; the first run of each type is what the
    // records so far give.
    for (const char *order : {"AAVAXVV", "VVAAAXA", "XAVAXAA"}) {
        SCOPED_TRACE(order);
        zr_rxflows_clear(list);
        for (uint16_t k = 0; order[k]; ++k) {
            zrm_rxflow_t from{};
            from.r.identity.id = static_cast<tarvo_id_t>(k + 1);
            from.r.identity.media_id = static_cast<tarvo_id_t>(10 + k);
            from.r.identity.media_type = media_of(order[k]);
            ASSERT_EQ(zr_rxflows_add_template_internal(list, &from, nullptr), KVO_SUCCESS);
            for (char type : {'A', 'V', 'X'}) {
                std::vector<uint16_t> run;
                for (uint16_t j = 0; j <= k; ++j) {
                    if (order[j] == type && (run.empty() || run.back() == j))
                        run.push_back(static_cast<uint16_t>(j + 1));
                }
                EXPECT_EQ(by_index(media_of(type)), run) << "after " << k + 1 << " of type " << type;
            }
        }
        EXPECT_EQ(by_index(TARVO_MEDIA__ALL).size(), std::strlen(order));
        for (uint16_t k = 0; order[k]; ++k) {
            const zr_rxflow_data_t *r = zr_rxflows__find(list, static_cast<tarvo_id_t>(k + 1));
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->flow.flow.r.identity.media_id, 10 + k);
            zr_rxflow_t *h = nullptr;
            ASSERT_EQ(
                zr_rxflows_media_flow_with_id(list, static_cast<tarvo_id_t>(10 + k), media_of(order[k]), &h),
                KVO_SUCCESS);
            EXPECT_EQ(zr_rxflow__record(h), r);
            zr_rxflow_release(&h);
            const tarvo_media_type_t other = media_of(order[k] == 'A' ? 'V' : 'A');
            EXPECT_EQ(zr_rxflows_media_flow_with_id(list, static_cast<tarvo_id_t>(10 + k), other, &h),
                      KVO_ERR_NOTFOUND);
        }
        EXPECT_EQ(zr_rxflows__find(list, static_cast<tarvo_id_t>(std::strlen(order) + 1)), nullptr);
    }

    // A media flow record read again under another global id is the same record, found by the
    // new id only.
    zr_rxflows_clear(list);
    const auto media_record = [&](uint16_t res_id) {
        Packet media;
        zgcp_packet_buf_init(media.b(), sizeof media.buf.packet);
        zrcp_msg_head_init_vers(zgcp_head_from_buf(media.b()), version, 0, ZRCP_OP_RX_media_bundle_query);
        EXPECT_NE(zgcp_offset_array_msg_init(media.b(), 1), 0);
        zrcp_resource_alloc_t res{};
        res.ident = {res_id, 1, ZRCP_MEDIA_TYPE__AUDIO, 4};
        const zrcp_raw_resource_t *rec = zrcp_resource_alloc_block(media.b(), &res, ZRCP_RESOURCE_SIZE);
        EXPECT_NE(rec, nullptr);
        return zr_rxflows_add_media_flow_internal(list, rec, media.p());
    };
    ASSERT_EQ(media_record(7), KVO_SUCCESS);
    const zr_rxflow_data_t *seven = zr_rxflows__find(list, 7);
    ASSERT_NE(seven, nullptr);
    ASSERT_EQ(media_record(9), KVO_SUCCESS);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(zr_rxflows__find(list, 9), seven);
    EXPECT_EQ(zr_rxflows__find(list, 7), nullptr);
}

} // namespace
