// tarvod's command rows through the daemon's real operation layer: the command line is split and
// dispatched as on the command port, and the handlers reach the routing operations, the conmon
// control messages and the device tables over devices built in-process. Two device records
// ("rxd", "txd") hold routing objects opened by address and brought to ACTIVE with canned answers
// to their capability queries, so the operations find real channel handles. Their tx channels are
// read from a canned answer too, each with a format (48 kHz, 24-bit native), and so is their tx
// flow list: flows 1 and 2 are manual ("flow1" on channels 1 and 2, "flow2" on 3 and 4), flow 3
// is automatic, flow 4 is free. So adding, replacing and deleting a tx flow build their requests.
// An AES67 session "Stage" carries a parsed description. The requests an input makes are
// cancelled after it, so every input meets the same devices with room in the request table. The
// first byte sets the size of the pieces the bytes arrive in.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "daemon_state.h"
#include "kvo_socket.h"
#include "qelvo_tarvo_api.h"
#include "qelvo_tarvo_routing_internal.h"
#include "qelvo_tarvo_state.h"
#include "sdp_reader.h"
#include "support/command_port.h"
#include "zgcp.h"
#include "zrcp_channel_format.h"
#include "zrcp_head.h"
#include "zrcp_node.h"
#include "zrcp_txbundle.h"
#include "zrcp_txchannel.h"
// The request table is walked to cancel what an input left open.
#include "../tarvo_routing_api/src/zr_private.h"

namespace {

struct Packet {
    alignas(4) zgcp_packet_buf_default_t buf;
    zgcp_packet_buf_t *b() { return zgcp_packet_buf_default_buf(&buf); }
    const zgcp_packet_t *p() { return zgcp_packet_from_buf(b()); }
};

struct FakeDevice {
    const char *name;
    const char *mac;
    kvo_socket_t socket = KVO_SOCKET_INVALID; // where the device's requests go (and are dropped)
    uint16_t port = 0;
};

FakeDevice g_devices[] = {{"rxd", "001dc1000001"}, {"txd", "001dc1000002"}};

// Opens a device by the loopback port of its socket, as resolution by name would find it.
void fill_by_address(zr_device_open_t *config, const tarvo_dev_t *dev)
{
    for (const FakeDevice &d : g_devices) {
        if (std::strcmp(d.name, dev->name) == 0)
            zr_device_open_config_enable_address(config, 0, htonl(INADDR_LOOPBACK), d.port);
    }
}

// A device's answer to the open request id: a head of opcode with success, and what fill adds.
template <class Fill>
void answer(tarvo_dev_t *dev, const FakeDevice &d, tarvo_request_id_t id, uint16_t opcode, Fill fill)
{
    kvo_sockaddr_t from;
    kvo_sockaddr_init_loopback(&from, KVO_AF_INET, d.port);
    Packet pk;
    zgcp_packet_buf_init(pk.b(), sizeof pk.buf.packet);
    zrcp_msg_head_init_vers(zgcp_head_from_buf(pk.b()), 0x280D, 0, opcode);
    zgcp_set_status(zgcp_head_from_buf(pk.b()), ZGCP_Success);
    fill(pk.b());
    zr_device_handle_socket_response(dev->routing_device, id, &from, pk.p());
}

constexpr uint16_t kTxChannels = 4;

// The capability query's three steps answered as a device of 4 tx and 8 rx audio channels would.
bool bring_active(tarvo_dev_t *dev, const FakeDevice &d)
{
    if (qelvo_tarvo_routing_query_device_capabilities(dev) != KVO_SUCCESS)
        return false;
    static const uint16_t ops[] = {0x1000, 0x1102, 0x1002};
    for (uint16_t op : ops) {
        tarvo_request_id_t id = dev->requests.query_capabilities;
        if (id == nullptr || !zr_devices_is_request_active(test.routing, id))
            break;
        answer(dev, d, id, op, [&](zgcp_packet_buf_t *b) {
            if (op == 0x1000)
                zrcp_node_query_response_init(b, kTxChannels, 8, 8, 8, 8, 4, 4, 8, 2, 2, 0x00f9, 0);
            if (op == 0x1002) {
                char name[8] = {};
                std::snprintf(name, sizeof name, "%s", d.name);
                zgcp_offset_allocate_data(b, sizeof name, ZGCP_OFFSET_ALIGN_BYTE, name);
            }
        });
    }
    return dev->routing_device != nullptr && dev->routing_info_audio.state == ZR_DEVICE_STATE_ACTIVE;
}

// The tx channel list: enabled, advertised channels "Out1".. of 48 kHz, 24 bit native, 32 bit too.
void tx_channels(zgcp_packet_buf_t *b)
{
    if (!zgcp_array_msg_buffer_init(b, kTxChannels, ZRCP_TX_CHANNEL_SIZE))
        std::abort();
    for (uint16_t i = 1; i <= kTxChannels; ++i) {
        zrcp_channel_format_avail_t *f = nullptr;
        const zgcp_raw_offset_t format = zrcp_channel_format_avail_alloc(b, &f, 2);
        if (format == 0)
            std::abort();
        zrcp_channel_format_set_rate(f, 48000);
        zrcp_channel_format_avail_add_encoding(f, 24);
        zrcp_channel_format_avail_add_encoding(f, 32);
        zrcp_channel_format_avail_set_native_encoding(f, 24);
        char label[8];
        std::snprintf(label, sizeof label, "Out%u", i);
        const uint16_t flags =
            ZRCP_TX_CHANNEL_FLAG_EXISTS | ZRCP_TX_CHANNEL_FLAG_ENABLED | ZRCP_TX_CHANNEL_FLAG_ADVERT;
        if (!zrcp_204_tx_channels_alloc(b, i, flags, format, zgcp_store_string(b, label)))
            std::abort();
    }
}

// The tx flow list: two manual flows of two channels each and an automatic one.
void tx_flows(zgcp_packet_buf_t *b)
{
    struct Flow {
        uint16_t id, flags;
        uint16_t channels[2];
        const char *label;
    };
    static const Flow flows[] = {{1, ZRCP_TX_BUNDLE_FLAG_SAVE, {1, 2}, "flow1"},
                                 {2, ZRCP_TX_BUNDLE_FLAG_SAVE, {3, 4}, "flow2"},
                                 {3, ZRCP_TX_BUNDLE_FLAG_AUTO, {1, 3}, "auto3"}};
    if (!zgcp_array_msg_buffer_init(b, 3, 2))
        std::abort();
    zrcp_channel_format_t format;
    zrcp_channel_format_init(&format);
    zrcp_channel_format_set_rate(&format, 48000);
    zrcp_channel_format_set_encoding(&format, 24);
    for (const Flow &f : flows) {
        zrcp_204_tx_bundle_t *r = zrcp_204_tx_bundles_alloc(b, f.id, &format, 0, 2);
        if (r == nullptr || !zrcp_204_tx_bundle_set_channel(r, 0, f.channels[0]) ||
            !zrcp_204_tx_bundle_set_channel(r, 1, f.channels[1]) || !zrcp_tx_bundle_set_fpp(r, b, 16) ||
            !zrcp_tx_bundle_set_flow_label(r, b, f.label) || !zrcp_tx_bundle_set_latency(r, b, 1000000) ||
            !zrcp_tx_bundle_set_flow_class(r, b, ZRCP_FLOW_CLASS_TARVO_QTP))
            std::abort();
        zrcp_204_tx_bundle_set_flags(r, f.flags);
    }
}

// Reads the device's tx channels and tx flows from canned answers.
bool read_tx_side(tarvo_dev_t *dev, const FakeDevice &d)
{
    zr_device_t *device = dev->routing_device;
    tarvo_request_id_t id = nullptr;
    if (zr_device_update_txchannels(device, nullptr, &id) != KVO_SUCCESS || id == nullptr)
        return false;
    answer(dev, d, id, ZRCP_OP_TX_query, tx_channels);
    if (zr_devices_is_request_active(test.routing, id))
        return false;
    if (zr_device_update_txflows(device, nullptr, &id) != KVO_SUCCESS || id == nullptr)
        return false;
    answer(dev, d, id, ZRCP_OP_TX_bundle_query, tx_flows);
    tarvo_format_t format{};
    zr_txflow_t *flow = nullptr;
    const bool ok =
        !zr_devices_is_request_active(test.routing, id) &&
        zr_txchannel_get_preferred_format(dev->routing_info_audio.txc[0], &format) == KVO_SUCCESS &&
        zr_device_txflow_with_id(device, 1, &flow) == KVO_SUCCESS;
    zr_txflow_release(&flow);
    return ok;
}

// An AES67 session as browsing records it: the parsed description stays for the whole run.
bool add_session()
{
    static const char kSdp[] = "v=0\r\no=- 7 8 IN IP4 192.168.1.10\r\ns=Stage\r\nc=IN IP4 239.69.1.2/32\r\n"
                               "t=0 0\r\nm=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\n"
                               "a=mediaclk:direct=100\r\n";
    static sdp_parsed_buffer_t *parsed = nullptr;
    aes67_dev_t *session = qelvo_aes67_dev_add("Stage");
    if (sdp_parsed_buffer__new(kSdp, sizeof kSdp - 1, &parsed) != KVO_SUCCESS || session == nullptr)
        return false;
    session->u16ChnNum = 2;
    session->sdp_copy = *sdp_parsed_buffer__get(parsed);
    session->sdp_desc = &session->sdp_copy;
    return true;
}

std::unordered_set<const zr_request_t *> g_baseline; // requests the fixture itself keeps open

bool setup()
{
    // The dispatcher and the operations print every command and refusal on standard output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr || !glue_state::start())
        std::abort();
    for (FakeDevice &d : g_devices) {
        kvo_sockaddr_t any;
        kvo_sockaddr_init_loopback(&any, KVO_AF_INET, 0);
        kvo_sockaddr_t bound;
        if (kvo_socket_bind_datagram(&d.socket, &any) != KVO_SUCCESS ||
            kvo_socket_get_name(d.socket, &bound) != KVO_SUCCESS)
            std::abort();
        d.port = kvo_sockaddr_port(&bound);
    }
    qelvo_tarvo_routing__set_open_fill(fill_by_address);
    conmon_client_config_t *config = conmon_client_config_new("my_sample_app");
    if (qelvo_tarvo_routing_init(&test) != KVO_SUCCESS || config == nullptr ||
        conmon_client_new_zapi(test.zapi, config, &test.conmon) != KVO_SUCCESS)
        std::abort();
    conmon_client_config_delete(config);
    for (const FakeDevice &d : g_devices) {
        tarvo_dev_t *dev = qelvo_tarvo_dev_add(d.name, d.name, nullptr);
        if (dev == nullptr)
            std::abort();
        std::snprintf(dev->stIntfStatus.stNet[0].azMAC, sizeof dev->stIntfStatus.stNet[0].azMAC, "%s", d.mac);
        // Routing opens for a device whose status subscription is confirmed, as the conmon glue would.
        test.requests.register_cm_status.ok = true;
        dev->requests.cm_subscribe.ok = true;
        if (qelvo_tarvo_routing_connect_device(dev) != KVO_SUCCESS || !bring_active(dev, d) ||
            !read_tx_side(dev, d))
            std::abort();
        // The names the device's tx channel answers would give; subscriptions name them.
        tarvo_routing_info_t &info = dev->routing_info_audio;
        for (uint16_t i = 0; info.txcparams != nullptr && i < info.num_txc; ++i)
            std::snprintf(info.txcparams[i].name, sizeof info.txcparams[i].name, "Out%u", i + 1u);
    }
    if (!add_session())
        std::abort();
    zr_request_table_each_active(test.routing, [](zr_request_t *r) { g_baseline.insert(r); });
    return true;
}

// What the input left: its requests are cancelled and what the devices were sent is dropped.
void restore()
{
    zr_request_table_each_active(test.routing, [](zr_request_t *r) {
        if (g_baseline.count(r) == 0)
            zr_devices_cancel_request(test.routing, r);
    });
    for (const FakeDevice &d : g_devices) {
        uint8_t buf[2048];
        size_t len = sizeof buf;
        kvo_utime_t none{0, 0};
        while (kvo_socket_wait_for_read(d.socket, &none) == KVO_SUCCESS &&
               kvo_socket_recv(d.socket, buf, &len) == KVO_SUCCESS)
            len = sizeof buf;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = setup();
    (void)ready;
    if (size == 0)
        return 0;
    const size_t piece = data[0] % 64 + 1;
    ++data;
    --size;

    fuzz_support::run_command_port(data, size, piece);
    restore();
    return 0;
}
