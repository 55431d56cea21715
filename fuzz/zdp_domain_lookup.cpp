// Every domain lookup payload reader over one received message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kvo_byteorder.h"
#include "zdp_domain.h"

// Follows one advert of a device: the type is a C string, while the TXT record is bounded by its
// length, so its last byte is used. Either may be absent.
static void touch(const zdp_domain_lookup_device_advert_t &a)
{
    if (a.advert_type)
        (void)strlen(a.advert_type);
    if (a.txt_record && a.txt_record_len)
        (void)a.txt_record[a.txt_record_len - 1];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> buf(size + 1);
    uint8_t *p = buf.data() + 1;
    if (size)
        memcpy(p, data, size);
    zdp_message_read_info_t m;
    if (zdp_message_init_read(&m, p, size) != KVO_SUCCESS)
        return 0;
    zdp_domain_device_lookup_query_t dq;
    zdp_domain_device_lookup_query_register_payload_read(&m, &dq);
    zdp_domain_sdp_lookup_query_t sq;
    zdp_domain_sdp_lookup_query_register_payload_read(&m, &sq);
    zdp_domain_lookup_id_t id;
    zdp_domain_lookup_query_deregister_payload_read(&m, &id);
    zdp_domain_device_lookup_update_t du;
    // A successful read may still carry no device, so the three adverts are followed only when
    // device_valid is set as well.
    if (zdp_domain_device_lookup_update_payload_read(&m, &du) == KVO_SUCCESS && du.device_valid) {
        touch(du.device.router_record);
        touch(du.device.conmon_record);
        touch(du.device.via_record);
    }
    zdp_domain_sdp_lookup_update_t su;
    if (zdp_domain_sdp_lookup_update_payload_read(&m, &su) == KVO_SUCCESS && su.sdp_valid) {
        if (su.sdp.id)
            (void)strlen(su.sdp.id);
        if (su.sdp.descriptor)
            (void)strlen(su.sdp.descriptor);
    }
    // Records reached through any payload word.
    for (uint32_t i = 0; m.payload && i + 2 <= m.payload_length_bytes && i < 64; i += 2) {
        const uint16_t off = kvo_load_be16(m.payload + i);
        zdp_domain_lookup_device_t dev;
        zdp_domain_lookup_device_read(&m, off, &dev);
        zdp_domain_lookup_sdp_t sdp;
        zdp_domain_lookup_sdp_read(&m, off, &sdp);
    }
    return 0;
}
