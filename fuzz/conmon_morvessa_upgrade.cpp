// An upgrade status a device sends and the upgrade control a device receives: every reader over one
// received body of the given length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "conmon.h"

// Feeds one input to the status readers and then to the control readers, whichever message the
// bytes resemble. The static body is cleared on each run, so bytes past size read as zero, and an
// input longer than data is skipped. Results are added up rather than compared with expected
// values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static conmon_message_body_t body;
    if (size > sizeof body.data) {
        return 0;
    }
    std::memset(body.data, 0, sizeof body.data);
    std::memcpy(body.data, data, size);
    const conmon_message_body_t *b = &body;
    uint32_t sink = conmon_morvessa_upgrade_status_get_status(b);
    conmon_morvessa_upgrade_status_t st{};
    if (conmon_morvessa_upgrade_status_get_upgrade_status(b, size, &st) == KVO_SUCCESS) {
        sink += st.status + st.last_error + st.progress.curr + st.manufacturer.data[7] + st.model.data[7];
        // strlen needs a real string, so both conversions must return one for whatever number the
        // message carried, known or not.
        sink += std::strlen(conmon_morvessa_upgrade_state_to_string(st.status));
        sink += std::strlen(conmon_morvessa_upgrade_error_to_string(st.last_error));
    }
    conmon_morvessa_upgrade_source_file_t fi{};
    if (conmon_morvessa_upgrade_status_get_source_file_info(b, size, &fi) == KVO_SUCCESS &&
        fi.filename != nullptr) {
        sink += static_cast<uint32_t>(std::strlen(fi.filename));
    }
    // fi is shared with the status reader above and not cleared in between, so its fields count
    // only once this call has succeeded; the && keeps them unread otherwise.
    if (conmon_morvessa_upgrade_control_get_source_file_info(b, size, &fi) == KVO_SUCCESS &&
        fi.filename != nullptr) {
        sink += static_cast<uint32_t>(std::strlen(fi.filename)) + fi.port + fi.addr_inet;
    }
    conmon_morvessa_upgrade_xmodem_params_t x{};
    if (conmon_morvessa_upgrade_control_get_xmodem_params(b, size, &x) == KVO_SUCCESS) {
        sink += x.port + x.baud_rate + x.s_params.spi[1].phase;
    }
    conmon_morvessa_upgrade_additional_target_t t{};
    // The result is added without a success test, so t starts zeroed to give port a value when
    // nothing is stored.
    sink += conmon_morvessa_upgrade_control_get_additional_target(b, size, &t) + t.port;
    tarvo_id64_t mf{}, model{};
    kvo_bool_t has_mf = false, has_model = false;
    sink += conmon_morvessa_upgrade_control_get_override(b, &mf, &model) + mf.data[0] + model.data[0];
    sink += conmon_morvessa_upgrade_control_get_override_flags(b, &has_mf, &has_model) + has_mf + has_model;
    sink += conmon_morvessa_upgrade_control_message_get_actions(b) +
            conmon_morvessa_upgrade_control_message_get_actions_valid(b);
    volatile uint32_t keep = sink;
    (void)keep;
    return 0;
}
