// Id texts as they arrive in adverts, TXT records and commands: hex ids, instance ids, ASCII ids
// and the DNS-SD form, whole and as a bounded prefix. Whatever parses must print back to text
// that parses to the same id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tarvo_ids.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t len = data[0];
    const unsigned options = data[1] & 3u;
    const std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    const char *s = text.c_str();

    tarvo_id64_t id{};
    if (tarvo_id64_from_hex_string(&id, s) == KVO_SUCCESS) {
        char hex[TARVO_ID64_HEX_BUF_LENGTH];
        tarvo_id64_t back{};
        check(tarvo_id64_from_hex_string(&back, tarvo_id64_to_hex_string(&id, hex)) == KVO_SUCCESS);
        check(std::memcmp(back.data, id.data, sizeof id.data) == 0);
    }

    tarvo_instance_id_t iid{};
    if (tarvo_instance_id_from_string(&iid, s)) {
        char str[TARVO_INSTANCE_ID_BUF_LENGTH];
        tarvo_instance_id_t back{};
        check(tarvo_instance_id_from_string(&back, tarvo_instance_id_to_string(&iid, str)));
        check(back.process_id == iid.process_id);
        check(std::memcmp(back.device_id.data, iid.device_id.data, 8) == 0);
    }

    char buf[TARVO_ID64_DNSSD_BUF_LENGTH];
    for (int prefix = 0; prefix < 2; ++prefix) {
        const bool ok = prefix ? tarvo_id64_from_dnssd_text_prefix(&id, s, len, options)
                               : tarvo_id64_from_dnssd_text(&id, s);
        if (!ok)
            continue;
        tarvo_id64_t back{};
        check(tarvo_id64_from_dnssd_text(&back, tarvo_id64_to_dnssd_text(&id, buf)));
        check(std::memcmp(back.data, id.data, sizeof id.data) == 0);
        check(tarvo_id64_from_dnssd_text(&back, tarvo_id64_to_dnssd_hex(&id, buf)));
        check(std::memcmp(back.data, id.data, sizeof id.data) == 0);
    }

    tarvo_id64_from_ascii_string(&id, s);
    char ascii[9];
    tarvo_id64_to_ascii_string(&id, ascii, (len % sizeof ascii) + 1);
    return 0;
}
