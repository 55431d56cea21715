// zgcp2 payload readers and the configuration records read from an arbitrary datagram, as the
// client would receive it; what reads back must write again within the message's room.
#include <cstdint>
#include <cstring>
#include <memory>

#include "vesk_client.h"

// Copies the input over a message buffer, runs the readers on it, then writes back the records
// that were read successfully. Both messages are allocated once and initialised again before each
// use.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto *m = new zgcp2_message_t;
    zgcp2_message_init(m, 2);
    // Input beyond the buffer is dropped, so an oversized datagram still exercises the readers.
    size_t n = size < sizeof m->buffer ? size : sizeof m->buffer;
    std::memcpy(m->buffer, data, n);
    if (n < 22) {
        return 0;
    }
    // The first two bytes, big-endian, reduced to 0 to 63: 0x01 0x45 is 325 and gives 5. They are
    // also part of the message itself.
    uint16_t offset = static_cast<uint16_t>(data[0] << 8 | data[1]) % 64;

    vesk_options_t options;
    vesk_state_t state;
    vesk_info_t info;
    vesk_system_config_t request;
    vesk_config_t config;
    vesk_process_t process;
    bool options_ok = vesk_read_options(m, 0, &options) == KVO_SUCCESS;
    bool state_ok = vesk_read_state(m, 0, &state) == KVO_SUCCESS;
    vesk_read_info(m, offset, &info);
    vesk_read_system_config(m, offset, &request, &config);
    vesk_read_process(m, offset, &process);

    char text[64];
    size_t size_text = sizeof text;
    zgcp2_payload_read_string(m, offset, text, &size_text);
    wchar_t wide[16];
    // Counts elements, not bytes, as does the capacity of the u32 array below.
    size_t cap = 16;
    zgcp2_payload_read_wstring(m, offset, wide, &cap);
    uint32_t values[8];
    size_t vcap = 8;
    zgcp2_payload_read_u32_array(m, offset, values, &vcap);
    uint8_t blob[32];
    size_t bcap = sizeof blob;
    zgcp2_payload_read_blob(m, offset, blob, &bcap);
    kvo_sockaddr_t addr;
    zgcp2_payload_read_address(m, offset, &addr);
    zgcp2_payload_string_at(m, offset);

    static auto *out = new zgcp2_message_t;
    // Only a successful read fills the record, so a failed one must not reach the writer.
    if (options_ok) {
        zgcp2_message_init(out, 2);
        zgcp2_head_init_event(out, 0x1001, 0x100);
        vesk_write_options(out, &options, nullptr);
    }
    if (state_ok) {
        zgcp2_message_init(out, 2);
        zgcp2_head_init_event(out, 0x1001, 0x101);
        vesk_write_state(out, &state, nullptr);
    }
    return 0;
}
