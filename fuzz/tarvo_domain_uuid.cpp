// Domain uuid texts from the domain manager, configuration and commands, with every option set.
// A parse never reports a position outside the text, and what parses prints back to text that
// the exact parse takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tarvo_domain_uuid.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const tarvo_domain_uuid_parse_options_t options = {
        static_cast<tarvo_domain_uuid_parse_length_t>(data[0] & 1),
        static_cast<tarvo_domain_uuid_parse_separators_t>((data[0] >> 1) % 3),
        static_cast<tarvo_domain_uuid_parse_padding_t>((data[0] >> 3) & 1),
    };
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *s = text.c_str();

    tarvo_domain_uuid_t uuid{};
    const char *next = nullptr;
    if (tarvo_domain_uuid_parse_with_options(s, &uuid, &next, &options) == KVO_SUCCESS) {
        tarvo_domain_uuid_string_t str;
        tarvo_domain_uuid_t back{};
        tarvo_domain_uuid_to_string(&uuid, &str);
        check(tarvo_domain_uuid_from_string(str.str, &back) == KVO_SUCCESS);
        check(tarvo_domain_uuid_cmp(uuid, back) == 0);
    }
    check(next >= s && next <= s + text.size());
    tarvo_domain_uuid_parse(s, &uuid, &next);
    check(next >= s && next <= s + text.size());

    if (tarvo_domain_uuid_from_hex(s, &uuid) == KVO_SUCCESS) {
        tarvo_domain_uuid_hex_t hex;
        tarvo_domain_uuid_t back{};
        tarvo_domain_uuid_to_hex(&uuid, &hex);
        check(tarvo_domain_uuid_from_hex(hex.str, &back) == KVO_SUCCESS);
        check(tarvo_domain_uuid_cmp(uuid, back) == 0);
    }
    tarvo_domain_uuid_from_string(s, &uuid);
    return 0;
}
