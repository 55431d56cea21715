// Start-up and shut-down hooks of the platform layer and the operating system's identity.
#include "kvo_platform_info.h"

#include <sys/utsname.h>

#include "kvo_random.h"
#include "kvo_string.h"

namespace {

// Passes start-up on to the random-number module and answers three identity queries as text, with
// name and version read from uname and the vendor fixed. Each answer ends in copy_out, which
// refuses a null or zero-sized buffer and reports text that does not fit as an invalid parameter.
kvo_error_t copy_out(char *buf, size_t len, const char *text)
{
    if (buf == nullptr || len == 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The test relies on getting the full text length back: "Linux" is 5, so len 6 passes and len
    // 5 fails.
    return kvo_strlcpy(buf, text, len) >= len ? KVO_ERR_INVALIDPARAMETER : KVO_SUCCESS;
}

} // namespace

extern "C" {

kvo_error_t kvo_platform_startup(void)
{
    return kvo_random_startup();
}

kvo_error_t kvo_platform_shutdown(void)
{
    return KVO_SUCCESS;
}

kvo_error_t kvo_os_get_vendor(char *buf, size_t len)
{
    return copy_out(buf, len, "Linux");
}

kvo_error_t kvo_os_get_name(char *buf, size_t len)
{
    if (buf == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    utsname u{};
    if (uname(&u) != 0) {
        return KVO_ERR_FAULT;
    }
    return copy_out(buf, len, u.sysname);
}

kvo_error_t kvo_os_get_version(char *buf, size_t len)
{
    if (buf == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    utsname u{};
    if (uname(&u) != 0) {
        return KVO_ERR_FAULT;
    }
    return copy_out(buf, len, u.release);
}

} // extern "C"
