// Another device's clocking, clocking control and lock bodies: every accessor over one received
// body, handed on zeroed past its received length as the client does.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "conmon.h"

// Copies the input into a zeroed fixed-size body and reads the same bytes as clocking status, then
// clocking control, then lock data, whatever kind of message they came from. The accessors get the
// body without its received length. Their results are summed into sink, which is written to a
// volatile at the end; no result is judged, so a finding is a crash or a sanitizer report. Order
// matters once: the port TTL setter writes to the body, so the status and control readers run
// before it and the lock readers see what it left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The array keeps its full size for every input, so ASan reports a read beyond the array but
    // not one that merely passes the received bytes.
    static conmon_message_body_t body;
    if (size > sizeof body.data) {
        return 0;
    }
    // The static body still holds the previous input. Without the clearing, a 10-byte input after
    // a 100-byte one would be read with bytes 10 to 99 of the earlier one, and a finding could
    // depend on the order of runs.
    std::memset(body.data, 0, sizeof body.data);
    std::memcpy(body.data, data, size);
    const conmon_message_body_t *b = &body;
    uint32_t sink = 0;
    // u8, i8 and flag only give the getters somewhere to write; their contents are never read, and
    // only the return values enter the sum.
    uint8_t u8 = 0;
    int8_t i8 = 0;
    kvo_bool_t flag = 0;
    conmon_morvessa_subdomain_name_buf_t name;

    // Drifts are signed 32-bit values: summed as unsigned so that the harness itself cannot overflow.
    sink += static_cast<uint32_t>(conmon_morvessa_clocking_status_get_clock_state(b));
    sink += static_cast<uint32_t>(conmon_morvessa_clocking_status_get_drift(b));
    // Only the pointer is compared with null; the bytes behind it are not read here.
    sink += conmon_morvessa_clocking_status_get_uuid(b) != nullptr;
    sink += conmon_morvessa_clocking_status_get_grandmaster_uuid(b) != nullptr;
    uint16_t n = conmon_morvessa_clocking_status_num_ports(b);
    // A 16-bit count can reach 65535, so the cap bounds the work for one input: a count of 1000
    // visits indexes 0 to 399.
    for (uint32_t i = 0; i < n && i < 400; ++i) {
        sink += conmon_morvessa_port_status_get_port_state(
            conmon_morvessa_clocking_status_port_at_index(b, static_cast<uint16_t>(i)), b);
    }
    sink += static_cast<uint32_t>(conmon_morvessa_clocking_status_get_capabilities(b));
    sink += static_cast<uint32_t>(conmon_morvessa_clocking_status_get_max_drift(b));
    sink += conmon_morvessa_clocking_status_get_v2_domain_number(b, &u8);
    // name starts uninitialized, so it is measured only after the getter returns non-null. strlen
    // then needs a terminator inside the buffer; without one it would read past the end.
    if (conmon_morvessa_clocking_status_get_subdomain_name(b, name) != nullptr) {
        sink += static_cast<uint32_t>(std::strlen(name));
    }
    sink += conmon_morvessa_clocking_status_get_mute_flags(b) +
            conmon_morvessa_clocking_status_get_ext_wc_state(b);
    sink += conmon_morvessa_clocking_status_get_unicast_delay_requests(b) +
            conmon_morvessa_clocking_status_get_multicast_ports_enabled(b) +
            conmon_morvessa_clocking_status_get_slave_only_enabled(b) +
            conmon_morvessa_clocking_status_is_preferred_locked(b) +
            conmon_morvessa_clocking_status_is_external_wc_locked(b);
    sink += conmon_morvessa_clocking_status_get_ext2_data(b) != nullptr;
    sink += conmon_morvessa_clocking_status_get_ext3_data(b) != nullptr;
    uint16_t total = conmon_morvessa_clocking_status_total_num_ports(b);
    for (uint32_t i = 0; i < total && i < 200; ++i) {
        // p goes to the getters without a null test, unlike in the ext3 loop below, so they meet
        // whatever the lookup returns.
        auto *p = conmon_morvessa_port_status_ext2_get_port_at_index(b, static_cast<uint16_t>(i));
        sink += conmon_morvessa_clocking_status_get_port_flags(b, p) +
                conmon_morvessa_clocking_status_get_port_id(b, p) +
                conmon_morvessa_clocking_status_get_port_ptp_version(b, p) +
                conmon_morvessa_clocking_status_get_port_transport_layer(b, p) +
                conmon_morvessa_clocking_status_get_port_path_type(b, p) +
                conmon_morvessa_clocking_status_get_port_interface_index(b, p) +
                conmon_morvessa_clocking_status_get_port_state(b, p);
        sink += conmon_morvessa_clocking_status_get_port_flag_user_disabled(b, p) +
                conmon_morvessa_clocking_status_get_port_flag_link_down(b, p) +
                conmon_morvessa_clocking_status_get_port_flag_unicast_delay_request(b, p);
    }
    sink += conmon_morvessa_clocking_status_get_v2_port_state(b);
    // No count is asked for here: the first null port ends the walk, or index 199 does.
    for (uint16_t i = 0; i < 200; ++i) {
        auto *p = conmon_morvessa_port_status_ext3_get_port_at_index(b, i);
        if (p == nullptr) {
            break;
        }
        sink += conmon_morvessa_clocking_status_get_port_network_index(b, p);
        sink += conmon_morvessa_clocking_status_get_v2_port_sync_interval(b, &i8, p) +
                conmon_morvessa_clocking_status_get_v2_port_announce_interval(b, &i8, p) +
                conmon_morvessa_clocking_status_get_v2_port_delay_request_interval(b, &i8, p) +
                conmon_morvessa_clocking_status_get_v2_port_peer_delay_interval(b, &i8, p) +
                conmon_morvessa_clocking_status_get_v2_port_delay_mechanism(b, &i8, p) +
                conmon_morvessa_clocking_status_get_port_ttl(b, &u8, p) +
                conmon_morvessa_clocking_status_get_port_slave_only(b, &flag, p);
    }
    sink += conmon_morvessa_clocking_status_get_v2_uuid(b) != nullptr;
    sink += conmon_morvessa_clocking_status_get_v2_master_uuid(b) != nullptr;
    sink += conmon_morvessa_clocking_status_get_v2_grandmaster_uuid(b) != nullptr;
    sink += conmon_morvessa_clocking_status_get_ext_capabilities(b);
    sink += conmon_morvessa_clocking_status_is_tarvoness_enabled(b, &flag) +
            conmon_morvessa_clocking_status_get_v2_priority1(b, &u8) +
            conmon_morvessa_clocking_status_get_v2_priority2(b, &u8) +
            conmon_morvessa_clocking_status_get_priority_mapping(b, &u8) +
            conmon_morvessa_clocking_status_get_preferred_protocol(b, &u8) +
            conmon_morvessa_clocking_status_get_v2_clock_class(b, &u8);

    uint16_t v16 = 0;
    sink += conmon_morvessa_clocking_control_get_valid_fields(b) +
            conmon_morvessa_clocking_control_get_valid_flags(b);
    sink += conmon_morvessa_clocking_control_get_clock_source(b, &v16) +
            conmon_morvessa_clocking_control_get_clock_preferred(b, &flag) +
            conmon_morvessa_clocking_control_get_subdomain(b, &v16);
    // The buffer may still hold the status name from above; the null test keeps that old text from
    // being measured as this one's.
    if (conmon_morvessa_clocking_control_get_subdomain_name(b, name) != nullptr) {
        sink += static_cast<uint32_t>(std::strlen(name));
    }
    // k stands for a version in two of the calls and for a transport layer in the other.
    for (uint8_t k = 0; k < 4; ++k) {
        sink += conmon_morvessa_clocking_control_get_version_specific_ports_enabled(b, k, &flag) +
                conmon_morvessa_clocking_control_get_transport_layer_ports_enabled(b, k, &flag) +
                conmon_morvessa_clocking_control_get_version_specific_unicast_delay_requests(b, k, &flag);
    }
    sink += conmon_morvessa_clocking_control_get_port_id_enabled(b, &v16) +
            conmon_morvessa_clocking_control_get_port_unicast_delay_requests(b, &v16);
    // Read before the setter below changes the body. The setter's second argument follows the
    // input length, so inputs of different sizes reach different values from 0 to 69: 150 bytes
    // give 10.
    sink += static_cast<uint32_t>(conmon_morvessa_clocking_control_get_size(b));
    /* The receiving side may add to a received control body. */
    conmon_morvessa_clocking_control_set_port_ttl(&body, static_cast<uint16_t>(size % 70), 1);

    // b points to the same body the setter was just given, so these readers also run over any
    // change it made.
    sink += conmon_morvessa_get_lock_status(b) + conmon_morvessa_get_lock_reset_status(b) +
            conmon_morvessa_get_enrol_status(b) + conmon_morvessa_is_reboot_required(b);
    uint16_t uuids = conmon_morvessa_get_lock_reset_num_uuids(b),
             usize = conmon_morvessa_get_lock_reset_uuid_size(b);
    for (uint16_t i = 0; i < uuids && i < 100; ++i) {
        const uint8_t *u = conmon_morvessa_get_lock_reset_uuid_at_index(b, i);
        // Reading the last byte tests the far end of the entry: a size of 16 reads u[15]. A size
        // of 0 has no last byte and would index u[-1], hence the second condition.
        if (u != nullptr && usize != 0) {
            sink += u[usize - 1];
        }
    }
    // The volatile write makes the sum observable, so the compiler cannot discard the additions as
    // unused.
    volatile uint32_t keep = sink;
    (void)keep;
    return 0;
}
