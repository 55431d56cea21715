// tarvod's command port as a client's bytes reach it: split into commands, cleaned, dispatched to
// the handlers over a fake operation layer. Every reply must be one valid JSON object of valid
// UTF-8 within the capacity it was given. The first byte sets the size of the pieces the bytes
// arrive in.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fake_ops.h"
#include "support/command_port.h"

namespace {

bool setup()
{
    // The dispatcher echoes every command on standard output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    fake_ops::set_recording(false);
    tarvo_dev_t *dev = fake_ops::add_device("dev", "001dc1aabbcc");
    std::snprintf(dev->stIntfStatus.stNet[1].azMAC, sizeof dev->stIntfStatus.stNet[1].azMAC, "001dc1aabbcd");
    fake_ops::add_session("dev");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = setup();
    (void)ready;
    if (size == 0) {
        return 0;
    }
    fuzz_support::run_command_port(data + 1, size - 1, data[0] % 64 + 1);
    return 0;
}
