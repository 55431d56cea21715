// Error reports and the millisecond clock shared by the daemon's units.
#include "qelvo_tarvo_error.h"

#include <cstdio>
#include <ctime>

void qelvo_tarvo_log_error(kvo_error_t error, const char *text)
{
    const char *name = kvo_error_get_name(error);
    // Passing a null pointer to %s is undefined behaviour, so a missing name is replaced before
    // printing.
    std::fprintf(stderr, "%s: %d (%s)\n", text, static_cast<int>(error), name != nullptr ? name : "??");
}

kvo_error_t qelvo_tarvo_check_for_error(kvo_error_t error, const char *text)
{
    if (error != KVO_SUCCESS) {
        qelvo_tarvo_log_error(error, text);
    }
    return error;
}

int64_t qelvo_get_time_ms(void)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened before multiplying so a 32-bit time_t cannot overflow; the division
    // drops part milliseconds: 2 s and 345999999 ns give 2345.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
