// Checks of the uploaded file name and of the firmware version text.
#include <cstring>
#include <string_view>

#include "fwstage_upload.h"

namespace {

constexpr size_t kNameMax = 256;

bool forbidden(unsigned char c)
{
    // Control characters could break the reply and the notice; punctuation other than "-._"
    // could form paths or reach quoting.
    if (c < 0x20 || c == 0x7F)
        return true;
    bool punct = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
                 (c >= 0x7B && c <= 0x7E);
    return punct && c != '-' && c != '.' && c != '_';
}

} // namespace

extern "C" int CheckNameHaveIllegal(char *name)
{
    size_t len = std::strlen(name);
    while (len > 0 && name[len - 1] == ' ')
        name[--len] = '\0';
    if (len > kNameMax)
        return 1;
    // A leading '-' would read as an option to any tool that is handed the name.
    if (name[0] == '-')
        return 2;
    for (size_t i = 0; i < len; ++i)
        if (forbidden(static_cast<unsigned char>(name[i])))
            return 2;
    return 0;
}

namespace {

// "", ".", ".." and "..." would name the staging directory itself or one above it.
bool empty_or_dots(std::string_view part)
{
    return part.find_first_not_of('.') == std::string_view::npos;
}

} // namespace

extern "C" int fwstage_name_stays_inside(const char *name)
{
    // Forbidden characters already keep "/" out, so a name is one path component.
    std::string_view whole(name);
    if (whole.find('/') != std::string_view::npos || empty_or_dots(whole))
        return 0;
    size_t cut = whole.find(".tar.gz");
    return cut == std::string_view::npos || !empty_or_dots(whole.substr(0, cut)) ? 1 : 0;
}

extern "C" int fwstage_version_is_safe(const char *version)
{
    if (version[0] == '\0')
        return 0;
    for (const char *p = version; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok)
            return 0;
    }
    return 1;
}
