// Checks of the uploaded file name and of the firmware version text.
#include <cstring>
#include <string_view>

#include "fwstage_upload.h"

namespace {

constexpr size_t kNameMax = 256;

// Printable punctuation other than "-._": such characters could form paths or reach quoting.
// Every other byte passes: the name reaches no tool and no shell, the reply escapes it and the
// notice, ended by its zero byte, carries it unchanged.
bool forbidden(unsigned char c)
{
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
    for (size_t i = 0; i < len; ++i)
        if (forbidden(static_cast<unsigned char>(name[i])))
            return 2;
    return 0;
}

namespace {

// "", "." and ".." name the staging directory itself or the one above it, not an entry in it.
bool names_a_directory(std::string_view part)
{
    return part.empty() || part == "." || part == "..";
}

} // namespace

extern "C" int fwstage_name_stays_inside(const char *name)
{
    // Forbidden characters already keep "/" out, so a name is one path component.
    std::string_view whole(name);
    if (whole.find('/') != std::string_view::npos || names_a_directory(whole))
        return 0;
    // Only an archive (no "RV", no ".bin") is unpacked into a directory named after it.
    if (whole.find("RV") != std::string_view::npos || whole.find(".bin") != std::string_view::npos)
        return 1;
    size_t cut = whole.find(".tar.gz");
    return cut == std::string_view::npos || !names_a_directory(whole.substr(0, cut)) ? 1 : 0;
}

extern "C" int fwstage_version_is_safe(const char *version)
{
    return std::strchr(version, '/') == nullptr ? 1 : 0;
}
