// Random numbers: a cheap pseudo-random source and the kernel's unpredictable one.
#include "kvo_random.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/random.h>

extern "C" {

kvo_error_t kvo_random_startup(void)
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return KVO_SUCCESS;
}

uint32_t kvo_random32(void)
{
    return static_cast<uint32_t>(std::rand());
}

kvo_error_t kvo_random_bytes(void *buf, size_t len)
{
    if (buf == nullptr && len != 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    auto *p = static_cast<unsigned char *>(buf);
    size_t done = 0;
    // getrandom may return fewer bytes than asked (large requests, signals): keep going.
    while (done < len) {
        ssize_t n = getrandom(p + done, len - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return kvo_error_from_system_error(static_cast<kvo_system_error_t>(errno));
        }
        done += static_cast<size_t>(n);
    }
    return KVO_SUCCESS;
}

kvo_error_t kvo_random_secure32(uint32_t *out)
{
    if (out == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    return kvo_random_bytes(out, sizeof *out);
}

} // extern "C"
