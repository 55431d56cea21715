// The daemon's status-message table: any received body, of any size up to one conmon body, through
// the dispatcher and every parser into a device record. The buffer past the received size is
// poisoned, so a read of bytes that did not arrive is a crash.
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qelvo_tarvo_conmon_kvo_print_msg.h"

namespace {

struct Quiet {
    // The parsers print a line or more per message.
    Quiet() { (void)std::freopen("/dev/null", "w", stdout); }
} quiet;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static conmon_message_body_t body;
    static tarvo_dev_t dev;
    if (size > sizeof body.data) {
        return 0;
    }
    std::memcpy(body.data, data, size);
    ASAN_POISON_MEMORY_REGION(body.data + size, sizeof body.data - size);
    std::memset(&dev, 0, sizeof dev);
    std::strcpy(dev.name, "fuzz");
    std::strcpy(dev.defname, "fuzz");
    // Routing-ready reopens the device's routing, which is not what is fuzzed here.
    dev.bRoutingReady = 1;
    const auto n = static_cast<uint16_t>(size);
    // Twice: the second message of a kind meets filled caches.
    (void)conmon_kvo_print_msg(&dev, &body, n);
    (void)conmon_kvo_print_msg(&dev, &body, n);
    ASAN_UNPOISON_MEMORY_REGION(body.data, sizeof body.data);
    // A count never passes its array.
    if (dev.stSrateStatus.u32SrateAvailCount > QELVO_TARVO_MAX_RATES ||
        dev.stEncStatus.u32EncAvailCount > QELVO_TARVO_MAX_RATES) {
        __builtin_trap();
    }
    return 0;
}
