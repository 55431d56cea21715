// The local server's datagrams as the client receives them: validation first, then every IPC
// reader and the printer, over a buffer whose bytes past the datagram are stale.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "conmon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static conmon_ipc_message_t msg;
    if (size > sizeof msg.data) {
        return 0;
    }
    std::memset(msg.data, 0xA5, sizeof msg.data);
    std::memcpy(msg.data, data, size);
    /* Readers must stay inside the datagram even when validation was skipped. */
    conmon_ipc_status_t valid = conmon_ipc_validate(&msg, size);

    const char *name = nullptr;
    uint16_t u16 = 0;
    conmon_ipc_read_connect_request(&msg, &name, &u16);
    if (name != nullptr) {
        volatile size_t n = std::strlen(name);
        (void)n;
    }
    conmon_ipc_connect_response_data_t d;
    conmon_ipc_read_connect_response_data(&msg, &d);
    conmon_networks_t nets;
    conmon_ipc_read_networks_changed(&msg, &nets);
    conmon_channel_type_t ct;
    conmon_channel_direction_t dir;
    conmon_ipc_read_register(&msg, &ct, &dir, &u16);
    conmon_client_rx_subscription_id_t rx;
    if (conmon_ipc_read_subscribe_request(&msg, &rx) == KVO_SUCCESS) {
        volatile size_t n = std::strlen(rx.device_name);
        (void)n;
    }
    uint16_t num = 0;
    conmon_ipc_read_subscription_changes(&msg, &dir, &num);
    for (uint32_t i = 0; i < num && i < 200; ++i) {
        conmon_client_subscription_t s;
        conmon_ipc_read_subscription_change(&msg, static_cast<uint16_t>(i), &s);
    }
    for (uint16_t i = 0; i < 200; ++i) {
        conmon_subscription_info_t info;
        if (conmon_ipc_legacy_read_subscription_address(&msg, i, &info) == KVO_ERR_INVALIDPARAMETER) {
            break;
        }
    }
    const conmon_message_head_t *head = nullptr;
    const uint8_t *body = nullptr;
    uint16_t body_size = 0;
    uint8_t flags = 0;
    if (conmon_ipc_read_carried_message(&msg, &ct, &dir, &flags, &name, &head, &body, &body_size) ==
        KVO_SUCCESS) {
        volatile uint8_t last = body_size != 0 ? body[body_size - 1] : 0;
        (void)last;
        (void)conmon_message_head_get_body_size(head);
    }
    if (valid == 0) {
        /* A sink that drops the text, so that every printer line is still formatted. */
        static kvo_log_t *log = [] {
            kvo_log_t *l = kvo_log_new();
            kvo_log_set_custom_fn(l, [](kvo_log_t *, const char *, kvo_loglevel_t, const char *, size_t) {});
            kvo_log_set_threshold(l, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_DEBUG);
            return l;
        }();
        conmon_ipc_log_message(log, KVO_LOGLEVEL_DEBUG, &msg, "> ");
    }
    return 0;
}
