// Every domain conmon payload reader over one received message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zdp_domain.h"

// Parses the input as one message, then offers it to every reader under each opcode in the table.
// Most pairs of reader and opcode do not belong together, and the readers have to cope with that
// too. Results are followed only after the call that filled them succeeded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Placing the data one byte into the buffer makes its address odd, so readers cannot count on
    // alignment. The data still ends where the allocation ends, and p stays valid when size is 0.
    std::vector<uint8_t> buf(size + 1);
    uint8_t *p = buf.data() + 1;
    if (size)
        memcpy(p, data, size);
    zdp_message_read_info_t m;
    if (zdp_message_init_read(&m, p, size) != KVO_SUCCESS)
        return 0;
    const zdp_opcode_t ops[] = {ZDP_OP_ENCAPSULATED_CMCP,
                                ZDP_OP_ENCAPSULATED_CONMON_CONTROL,
                                ZDP_OP_ENCAPSULATED_CONMON_MONITORING,
                                ZDP_OP_ENCAPSULATED_CONMON_ADDRESSED_MONITORING,
                                ZDP_OP_DOMAIN_CONMON_REGISTER,
                                ZDP_OP_DOMAIN_CONMON_SUBSCRIBE,
                                ZDP_OP_DOMAIN_CONMON_SET_DOMAIN_ID,
                                ZDP_OP_DOMAIN_CONMON_SUBSCRIPTION_STATUS,
                                ZDP_OP_ENCAPSULATED_CONMON_MONITORING_AGGREGATED,
                                ZDP_OP_DOMAIN_LOG_CONMON_CONTROL_EVENT};
    for (zdp_opcode_t op : ops) {
        // Replaces the received opcode in the local copy only; the payload stays the same for all
        // ten rounds.
        m.opcode = op;
        uint16_t id;
        tarvo_domain_uuid_t uuid;
        zdp_domain_read_conmon_set_domain_payload_request(&m, &id, &uuid);
        zdp_domain_conmon_message_data_t md;
        // md is shared by several readers, so it is followed only right after a success. The
        // length test keeps len - 1 from wrapping when the message is empty.
        if (zdp_domain_read_conmon_control_request(&m, &id, &md) == KVO_SUCCESS && md.message.buf &&
            md.message.len)
            (void)md.message.buf[md.message.len - 1];
        zdp_domain_read_conmon_control_event(&m, &id, &md);
        // The name is followed as a C string, so its terminator has to lie inside the received
        // message.
        if (zdp_domain_read_conmon_monitoring_event(&m, &id, &md) == KVO_SUCCESS && md.source.device_name)
            (void)strlen(md.source.device_name);
        zdp_domain_read_conmon_monitoring_request(&m, &id, &md);
        zdp_domain_conmon_addressed_message_data_t ad;
        if (zdp_domain_read_conmon_addressed_monitoring_event(&m, &id, &ad) == KVO_SUCCESS &&
            ad.message_buf && ad.message_len)
            (void)ad.message_buf[ad.message_len - 1];
        zdp_domain_read_conmon_addressed_monitoring_request(&m, &id, &ad);
        zdp_domain_conmon_register_data_t rd;
        zdp_domain_read_conmon_register_request(&m, &id, &rd);
        zdp_domain_conmon_subscribe_data_t sd;
        if (zdp_domain_read_conmon_subscribe_request(&m, &id, &sd) == KVO_SUCCESS && sd.device_name)
            (void)strlen(sd.device_name);
        zdp_domain_conmon_subscription_data_t sn;
        if (zdp_domain_read_conmon_subscribe_response(&m, &id, &sn) == KVO_SUCCESS && sn.device_name)
            (void)strlen(sn.device_name);
        zdp_domain_read_conmon_subscription_status_request(&m, &id, &sn);
        zdp_domain_conmon_cmcp_data_t cd;
        if (zdp_domain_read_cmcp_request(&m, &id, &cd) == KVO_SUCCESS && cd.message_buf && cd.message_len)
            (void)cd.message_buf[cd.message_len - 1];
        zdp_domain_read_cmcp_response(&m, &id, &cd);
        zdp_domain_conmon_message_source_t src;
        uint16_t n = 0;
        // n comes from the message header, and the messages are fetched by index only after that
        // header was read.
        if (zdp_domain_read_conmon_aggregated_monitoring_request_header(&m, &id, &src, &n) == KVO_SUCCESS) {
            // The header's count is input, so the work is capped: a count of 200 reads messages 0
            // to 63.
            for (uint16_t i = 0; i < n && i < 64; ++i) {
                zdp_domain_conmon_message_buf_t out;
                if (zdp_domain_read_conmon_aggregated_monitoring_request_message(&m, i, &out) ==
                        KVO_SUCCESS &&
                    out.buf && out.len)
                    (void)out.buf[out.len - 1];
            }
        }
    }
    return 0;
}
