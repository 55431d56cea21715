// Feeds received device-protocol packets to a library instance as its domain source would:
// routing by TO component, the split into messages, and a response to each message built from
// the packet's own routing extensions.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zapi.h"
#include "zapi_domain_source.h"

namespace {

size_t g_sent_bytes;

void respond(const zapi_zdp_component__on_recv_msg_t *msg, void *)
{
    zdp_packet_write_info_t w;
    if (zapi_zdp_component__on_recv_msg_init_response_packet(msg, &w) != KVO_SUCCESS)
        return;
    const zdp_message_read_info_t *m = zapi_zdp_component__on_recv_msg_get_message(msg);
    zdp_message_write_info_t out;
    if (zdp_packet_allocate_response(&w, &out, m->opcode, zdp_packet_read_response_request_id(m), 0, 0) !=
        KVO_SUCCESS) {
        zapi_zdp_component__discard_packet(zapi_zdp_component__on_recv_msg_get_client(msg));
        return;
    }
    zapi_zdp_component__send_packet(zapi_zdp_component__on_recv_msg_get_client(msg), &w);
}

zapi_t *instance()
{
    static zapi_t *z = [] {
        zapi_t *n = nullptr;
        zapi_new(&n);
        zapi_domain_source_t s{};
        s.send_packet = [](void *, const void *, size_t len) {
            g_sent_bytes += len;
            return kvo_error_t(KVO_SUCCESS);
        };
        zapi_set_domain_source(n, &s);
        zapi_component_new(zapi_get_core(n), nullptr, nullptr, respond);               // id 2
        zapi_component_new(zapi_get_core(n), nullptr, nullptr, [](auto *, void *) {}); // id 3
        return n;
    }();
    return z;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint32_t> words(size / 4 + 1);
    if (size)
        memcpy(words.data(), data, size);
    zapi_process_inbound_packet(instance(), words.data(), size);
    return 0;
}
