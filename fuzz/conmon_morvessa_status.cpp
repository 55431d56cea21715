// Another device's versions, manufacturer-versions, interface, sample-rate, encoding, pull-up,
// reset, clear-config and AES67 bodies, and the interface control a device receives: every reader
// over one received body, handed on zeroed past its received length as the client does.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "conmon.h"

namespace {

// Length of a text a reader handed out, found by walking it to its terminator, so the whole text
// is read and not merely its pointer tested. Null counts as 0, which lets a caller pass a reader's
// result straight in.
uint32_t text(const char *s)
{
    return s != nullptr ? static_cast<uint32_t>(std::strlen(s)) : 0;
}

} // namespace

// Runs one input through the groups of readers in turn, all over the same body, whatever kind of
// message the bytes resemble. Nothing is compared with an expected value: results are only added
// into one sum, so what a run can show is a crash, a hang or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static conmon_message_body_t body;
    // An input that fills data exactly still runs; a longer one is dropped here, before the copy
    // could write past the array.
    if (size > sizeof body.data) {
        return 0;
    }
    // The body is static and still holds the previous input, so it is cleared before each copy.
    // With a 10-byte input, bytes 0 to 9 hold the input and the rest are zero.
    std::memset(body.data, 0, sizeof body.data);
    std::memcpy(body.data, data, size);
    const conmon_message_body_t *b = &body;
    uint32_t sink = 0;
    tarvo_version_t version{};
    tarvo_version_build_t build = 0;

    sink += conmon_morvessa_versions_status_get_tarvo_software_version(b) +
            conmon_morvessa_versions_status_get_capability_flags(b) +
            conmon_morvessa_versions_status_get_clock_protocols(b) +
            conmon_morvessa_versions_status_infer_all_capability_flags(b) +
            conmon_morvessa_versions_status_get_rendering_hint_flags(b);
    // The results are not tested, so build starts at 0 to have a value even if neither call stores
    // one. Both calls get the same pair, and the sum takes what build holds after the second.
    conmon_morvessa_versions_status_get_tarvo_software_version_build(b, &version, &build);
    conmon_morvessa_versions_status_get_tarvo_firmware_version_build(b, &version, &build);
    sink += build;
    sink += conmon_morvessa_versions_status_get_tarvo_model_id(b) != nullptr;
    sink += text(conmon_morvessa_versions_status_get_tarvo_model_name(b));
    sink += text(conmon_morvessa_versions_status_get_uuid(b));
    uint16_t plugins = conmon_morvessa_versions_status_get_num_web_plugin_ids(b);
    // The 16-bit count can reach 65535, so the cap bounds the work per input: a count of 3 gives
    // indexes 0 to 2, a count of 5000 gives 0 to 99.
    for (uint32_t i = 0; i < plugins && i < 100; i++) {
        const conmon_web_plugin_id_str_t *id = nullptr;
        // id is followed only after success; until then it may still be null.
        if (conmon_morvessa_versions_status_get_web_plugin_id(b, static_cast<uint16_t>(i), &id) ==
            KVO_SUCCESS) {
            sink += text(id->d);
        }
    }
    sink += conmon_morvessa_manf_versions_status_get_manufacturer(b) != nullptr;
    sink += text(conmon_morvessa_manf_versions_status_get_manufacturer_name(b));
    sink += text(conmon_morvessa_manf_versions_status_get_model_name(b));
    sink += text(conmon_morvessa_manf_versions_status_get_model_version_string(b));
    conmon_morvessa_manf_versions_status_get_software_version_build(b, &version, &build);
    sink += build + conmon_morvessa_manf_versions_status_get_capabilities(b);

    uint16_t n = conmon_morvessa_interface_status_num_interfaces(b);
    sink += conmon_morvessa_interface_status_get_mode(b) + conmon_morvessa_interface_status_get_flags(b);
    for (uint32_t i = 0; i < n && i < 100; i++) {
        const conmon_morvessa_interface_t *iface =
            conmon_morvessa_interface_status_interface_at_index(b, static_cast<uint16_t>(i));
        sink += conmon_morvessa_interface_get_link_speed(iface, b) +
                conmon_morvessa_interface_get_flags(iface, b) +
                conmon_morvessa_interface_get_ip_address(iface, b) +
                conmon_morvessa_interface_get_reboot_gateway(iface, b) +
                conmon_morvessa_interface_get_reboot_flags(iface, b) +
                conmon_morvessa_interface_is_reboot_configured(iface, b);
        sink += conmon_morvessa_interface_get_mac_address(iface, b) != nullptr;
        // size is the received length, not the capacity of data, so these two readers are told
        // where the input ends, while the field readers above get only the entry and the body.
        sink += text(conmon_morvessa_interface_status_get_domain_name(iface, b, size));
        sink += text(conmon_morvessa_interface_status_get_reboot_domain_name(iface, b, size));
    }

    const conmon_morvessa_control_interface_t *item =
        conmon_morvessa_interface_control_get_first_interface(b);
    sink += conmon_morvessa_interface_control_get_size(b) + conmon_morvessa_interface_control_get_mask(b) +
            conmon_morvessa_interface_control_get_flags(b) +
            conmon_morvessa_interface_control_get_interface_index(b, item) +
            conmon_morvessa_interface_control_get_interface_ip_address(b, item) +
            conmon_morvessa_interface_control_get_interface_gateway(b, item);
    sink += text(conmon_morvessa_interface_control_get_interface_domain_name(b, 0, size));

    sink += conmon_morvessa_srate_get_mode(b) + conmon_morvessa_srate_get_current(b) +
            conmon_morvessa_srate_status_get_size(b);
    uint16_t rates = conmon_morvessa_srate_get_available_count(b);
    // A count of 1000 stops after index 399.
    for (uint32_t i = 0; i < rates && i < 400; i++) {
        sink += conmon_morvessa_srate_get_available(b, static_cast<uint16_t>(i));
    }
    uint16_t encs = conmon_morvessa_enc_get_available_count(b);
    for (uint32_t i = 0; i < encs && i < 400; i++) {
        sink += conmon_morvessa_enc_get_available(b, static_cast<uint16_t>(i));
    }
    conmon_morvessa_pullup_subdomain_buf_t sub;
    // Both calls get the same buffer, so the first text is measured before the second call can
    // overwrite it.
    sink += text(conmon_morvessa_srate_pullup_get_subdomain(b, sub));
    sink += text(conmon_morvessa_srate_pullup_control_get_subdomain(b, sub));
    sink += conmon_morvessa_srate_pullup_get_flags(b) + conmon_morvessa_srate_pullup_get_flags_known(b);
    uint16_t pullups = conmon_morvessa_srate_pullup_get_available_count(b);
    for (uint32_t i = 0; i < pullups && i < 400; i++) {
        sink += conmon_morvessa_srate_pullup_get_available(b, static_cast<uint16_t>(i));
    }
    uint16_t mode = 0;
    // These start at zero because C++ leaves the order of operands open: the sums below may read
    // them before or after the call stores into them.
    uint32_t supported = 0, executed = 0, action = 0;
    sink += conmon_morvessa_sys_reset_control_get_mode(b, &mode) + mode +
            conmon_morvessa_sys_reset_status_get_mode(b);
    sink +=
        conmon_morvessa_clear_config_status_get_status(b, size, &supported, &executed) + supported + executed;
    sink += conmon_morvessa_clear_config_control_get_action(b, size, &action) + action;
    sink += conmon_morvessa_aes67_status_is_enabled(b) +
            conmon_morvessa_aes67_status_is_enabled_on_reboot(b) +
            conmon_morvessa_aes67_control_is_enabled(b);
    // The volatile store makes the sum observable, so the compiler cannot discard the additions as
    // unused.
    volatile uint32_t keep = sink;
    (void)keep;
    return 0;
}
