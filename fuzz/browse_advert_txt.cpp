// The browse TXT decoders (channel, safe mode, upgrade mode, via) over arbitrary TXT rdata.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zb_adhoc_browse_txt.h"

// Passes one copy of the input through four decoders in turn. Only the channel decoder's result is
// checked here; the other three run for what the sanitizers catch, and share iid and two of them
// version.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The length is narrowed to 16 bits below, where 65536 would become 0.
    if (size > UINT16_MAX)
        return 0;
    std::vector<uint8_t> txt(data, data + size); // exact size, so ASan sees any over-read
    const uint16_t len = static_cast<uint16_t>(size);
    uint16_t id = 0;
    bool is_default = false;
    tarvo_formats_t formats{};
    const kvo_error_t rc = zb_adhoc_browse_parse_channel_txt_record(nullptr, "f", "n", txt.data(), len, &id,
                                                                    &is_default, &formats);
    // These conditions bind a successful decode only; after a refusal the outputs are not looked
    // at.
    if (rc == KVO_SUCCESS && (id == 0 || formats.samplerate == 0 || formats.num_non_pcm_encodings > 8))
        abort();
    tarvo_instance_id_t iid{};
    uint16_t version = 0;
    zb_adhoc_browse_parse_safe_mode_txt_record(nullptr, "f", "n", txt.data(), len, &iid, &version);
    zb_adhoc_browse_parse_upgrade_mode_txt_record(nullptr, "f", "n", txt.data(), len, &iid, &version);
    tarvo_version_t vmin{}, vcur{};
    parse_via_txt_record(nullptr, "n", txt.data(), len, &iid, &vmin, &vcur);
    return 0;
}
