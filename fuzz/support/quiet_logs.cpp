// Linked into every fuzz target: the libraries' text log goes to /dev/null, so a target that
// refuses millions of inputs does not write millions of lines, yet every log call is still
// formatted under the sanitizers.
#include <cstdio>

#include "zt_log.h"

namespace {

struct QuietLogs {
    QuietLogs()
    {
        static FILE *sink = std::fopen("/dev/null", "w");
        if (sink) {
            static char buffer[1 << 16];
            std::setvbuf(sink, buffer, _IOFBF, sizeof buffer);
            zt_log_set_stream(sink);
        }
        zt_logto(sink ? ZT_LOGTO_STREAM : ZT_LOGTO_NONE);
        zt_log_set_stream_threshold(ZT_LOG_DEBUG);
    }
} quiet_logs;

} // namespace
