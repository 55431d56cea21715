// Version texts from adverts and device replies.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarvo_version.h"

// Text that parses is printed as three dotted numbers, which must parse again to the same major,
// minor and bugfix, or the process aborts. Refused text ends the run at once with nothing more to
// compare.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    tarvo_version_t v{};
    if (tarvo_version_parse_checked(text.c_str(), &v)) {
        char back[32];
        std::snprintf(back, sizeof back, "%u.%u.%u", v.major, v.minor, v.bugfix);
        tarvo_version_t again{};
        if (!tarvo_version_parse_checked(back, &again) || again.major != v.major || again.minor != v.minor ||
            again.bugfix != v.bugfix)
            std::abort();
    }
    return 0;
}
