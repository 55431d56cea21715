// A datagram as a SAP announcement, and the same bytes as a bare SDP text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdp_reader.h"
#include "tarvo_sap.h"

// The same bytes are read twice, as a whole packet and as bare text, and each descriptor from a
// successful read goes through check. It aborts when a count exceeds its limit or a text field has
// no NUL within its array, which strnlen shows by returning the array's full size.
static void check(const tarvo_sdp_descriptor_t &d)
{
    if (d.num_media > TARVO_SDP_MAX_MEDIA || d.num_groups > TARVO_SDP_MAX_GROUPS)
        abort();
    if (strnlen(d.user_name, sizeof d.user_name) == sizeof d.user_name ||
        strnlen(d.session_name, sizeof d.session_name) == sizeof d.session_name ||
        strnlen(d.session_info, sizeof d.session_info) == sizeof d.session_info)
        abort();
    // Walks the whole array rather than the first num_media entries, so unused slots must hold
    // terminated strings too.
    for (const auto &m : d.media)
        if (strnlen(m.media_title, sizeof m.media_title) == sizeof m.media_title ||
            strnlen(m.clock.subdomain_name.data, sizeof m.clock.subdomain_name.data) ==
                sizeof m.clock.subdomain_name.data)
            abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> packet(data, data + size); // exact size, so ASan sees any over-read
    // An empty vector's data() may be null, so an empty input gets a valid pointer with length 0.
    static uint8_t none = 0;
    uint8_t *p = size ? packet.data() : &none;
    sap_recv_t recv;
    if (get_sdp_parsed_structure(p, size, &recv) == KVO_SUCCESS)
        check(recv.recv_aes67_sdp);

    sdp_parsed_buffer_t *buf = nullptr;
    if (sdp_parsed_buffer__new(reinterpret_cast<const char *>(data), size, &buf) == KVO_SUCCESS) {
        check(*sdp_parsed_buffer__get(buf));
        if (sdp_parsed_buffer__compare(buf, buf) != 0)
            abort();
        sdp_parsed_buffer__delete(buf);
    }
    return 0;
}
