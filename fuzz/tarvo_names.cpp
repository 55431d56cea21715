// Names and subscription texts from commands and peers: the name rules, copies into fixed
// buffers and the split of "<channel>@<device>" never write past their buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tarvo_names.h"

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
    const unsigned options = data[0] & 0xF;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *s = text.c_str();

    tarvo_name_is_valid_device_name(s);
    tarvo_name_is_valid_channel_or_label_name(s);

    // Exactly sized heap buffers, so that ASan sees any write past them.
    auto *name = static_cast<char *>(std::malloc(TARVO_NAME_LENGTH));
    auto *advertised = static_cast<char *>(std::malloc(TARVO_ADVERTISED_NAME_LENGTH));
    std::memset(name, 0, TARVO_NAME_LENGTH);
    std::memset(advertised, 0, TARVO_ADVERTISED_NAME_LENGTH);
    tarvo_name_copy(name, s);
    check(std::strlen(name) < TARVO_NAME_LENGTH);
    tarvo_name_update(name, s);
    tarvo_name_equals(name, s);
    tarvo_advertised_name_copy(advertised, s);
    tarvo_name_copy_with_options((options & TARVO_NAME_COPY__ADVERTISED) ? advertised : name, s, options);

    auto *channel = static_cast<char *>(std::malloc(ZRM_SUBSCRIPTION_LABEL_LENGTH));
    auto *device = static_cast<char *>(std::malloc(ZRM_SUBSCRIPTION_LABEL_LENGTH));
    const char *rest = zrm_split_subscription(s, channel, (options & 1) ? device : nullptr);
    if (rest) {
        check(rest >= s && rest <= s + text.size());
        check(std::strlen(channel) < ZRM_SUBSCRIPTION_LABEL_LENGTH);
        if (options & 1)
            check(std::strlen(device) < ZRM_SUBSCRIPTION_LABEL_LENGTH);
    }
    std::free(device);
    std::free(channel);
    std::free(advertised);
    std::free(name);
    return 0;
}
