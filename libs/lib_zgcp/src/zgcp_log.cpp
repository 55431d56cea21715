// The one place the codec reaches the protocol libraries' text log.
#include <cstdarg>
#include <cstdio>

#include "zgcp_internal.h"
#include "zt_log.h"

namespace zgcp {

void log_notice(const char *format, ...)
{
    // Refusals of hostile input are frequent; format only what the log will keep.
    if (!zt_log_get_redirect_log() && ZT_LOG_NOTICE < zt_log_threshold())
        return;
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    zt_log(ZT_LOG_NOTICE, "%s", text);
}

} // namespace zgcp
