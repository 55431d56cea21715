// Classification of firmware files by their path and version trailer, and the directory scan.
//
// A firmware file is staged (moved to its ENC-/DEC- name) exactly when its version is listed in
// the reply, so the reply never names a file that is not there nor leaves out one that is:
// - a version whose entry no longer fits the list's 127 characters leaves its file where it is;
// - a target name already taken is never replaced. Pack 1 empties the staging area, so the name
//   is taken by another file of this same upload (a second file of one version): replacing it
//   would lose that file and list the version twice. The newcomer stays where it is, unlisted;
//   the same holds for a second "RV" file and RV.bin.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fs_util.hpp"
#include "fwstage_cgi.h"
#include "fwstage_upload.h"
#include "json_text.hpp"
#include "upload_paths.hpp"

namespace {

constexpr long kTrailerSize = 32;

bool contains(const std::string &haystack, const char *needle)
{
    return haystack.find(needle) != std::string::npos;
}

// Reads the version text from the last 32 bytes; false when the file is shorter.
bool read_trailer(FILE *f, std::string &version)
{
    char trailer[kTrailerSize];
    if (std::fseek(f, -kTrailerSize, SEEK_END) != 0)
        return false;
    if (std::fread(trailer, 1, sizeof trailer, f) != sizeof trailer)
        return false;
    version.assign(trailer, strnlen(trailer, sizeof trailer));
    return true;
}

int get_fwtype(const char *path, char *encoderList, char *decoderList)
{
    const char *suffix = fwstage::path_exists(fwstage::kSuffixMarker) ? fwstage::kSuffix : "";
    if (!std::strstr(path, ".bin"))
        return 0;
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return 0;
    std::string version;
    bool haveTrailer = read_trailer(f, version);
    std::fclose(f);
    if (!haveTrailer)
        return -1;

    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    char *list;
    const char *prefix;
    if (contains(lower, "encoder") || contains(lower, "transmitter")) {
        list = encoderList;
        prefix = "ENC-";
    } else if (contains(lower, "decoder") || contains(lower, "receiver")) {
        list = decoderList;
        prefix = "DEC-";
    } else {
        return 0;
    }
    // The version names a file: a "/" would lead the rename out of the staging directory. Other
    // bytes are escaped in the reply.
    if (!fwstage_version_is_safe(version.c_str()))
        return -1;
    if (suffix[0] && !contains(version, suffix)) {
        version = version.substr(0, version.find('-'));
        version += suffix;
    }
    std::string entry = "\"" + fwstage::json_escape(version) + "\",";
    if (std::strlen(list) + entry.size() > FWSTAGE_LIST_SIZE - 1)
        return 0;
    std::string target = std::string(fwstage::kFwDir) + "/" + prefix + version + ".bin";
    switch (fwstage::move_no_replace(path, target)) {
    case fwstage::MoveResult::Moved:
        std::strcat(list, entry.c_str());
        return 0;
    case fwstage::MoveResult::Taken:
        return 0;
    case fwstage::MoveResult::Failed:
        break;
    }
    return -1;
}

} // namespace

extern "C" int upload_get_fwtype(const char *path, char *encoderList, char *decoderList)
{
    try {
        return get_fwtype(path, encoderList, decoderList);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

extern "C" int is_regular_entry(int directoryFd, const struct dirent *entry)
{
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_REG;
    struct stat st;
    if (fstatat(directoryFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return S_ISREG(st.st_mode);
}

namespace {

int get_file(const char *directory, char *encoderList, char *decoderList)
{
    DIR *d = opendir(directory);
    if (!d) {
        fwstage::reply_failure("access directory '" + fwstage::json_escape(directory) + "' failed");
        return -1;
    }
    // Names are taken first: renaming while reading could show a file twice.
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        if (is_regular_entry(dirfd(d), e))
            names.emplace_back(e->d_name);
    }
    closedir(d);
    for (const auto &name : names) {
        std::string full = std::string(directory) + "/" + name;
        if (contains(name, "RV")) {
            fwstage::move_no_replace(full, std::string(fwstage::kFwDir) + "/RV.bin");
        } else {
            upload_get_fwtype(full.c_str(), encoderList, decoderList);
        }
    }
    return 0;
}

} // namespace

extern "C" int upload_get_file(const char *directory, char *encoderList, char *decoderList)
{
    try {
        return get_file(directory, encoderList, decoderList);
    } catch (const std::bad_alloc &) {
        fwstage::reply_failure("out of memory");
        return -1;
    }
}
