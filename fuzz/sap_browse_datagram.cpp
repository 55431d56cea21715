// SAP session browsing over arbitrary datagrams: the packet reader, the origin reader and the
// session records with the tree behind them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zb_sap_browse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static zb_browse_network_t *tree = zb_browse_network_new(nullptr, 0xC0);
    static zb_sap_browse_t *sap = [] {
        zb_sap_browse_t *s = nullptr;
        if (zb_sap_browse_new(nullptr, tree, &s) != KVO_SUCCESS)
            abort();
        zb_sap_browse_set_max_sessions(s, 64);
        return s;
    }();
    std::vector<uint8_t> datagram(data, data + size); // exact size, so ASan sees any over-read
    zb_sap_packet_t packet;
    if (zb_sap_packet_read(datagram.data(), size, &packet) == KVO_SUCCESS) {
        if (packet.payload < datagram.data() || packet.payload + packet.payload_len > datagram.data() + size)
            abort();
        tarvo_sdp_stream_id_t id;
        zb_sap_read_origin(packet.payload, packet.payload_len, &id);
    }
    zb_sap_browse_process_datagram(sap, datagram.data(), size, nullptr);
    if (zb_sap_browse_get_num_sessions(sap) > 64 || zb_browse_network_get_num_sdp_descriptors(tree) > 64)
        abort();
    return 0;
}
