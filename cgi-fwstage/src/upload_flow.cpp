// The request handler: stores one pack, and on the last pack joins, classifies and hands over
// the firmware.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fs_util.hpp"
#include "fwstage_cgi.h"
#include "fwstage_upload.h"
#include "json_text.hpp"
#include "upload_paths.hpp"

namespace {

constexpr size_t kCopyChunk = 524288;
constexpr int kRvWaitSeconds = 30;
constexpr int kArchiveWaitSeconds = 50;
constexpr const char *kJoinPrefix = ".join-";

std::string pack_path(int32_t n)
{
    return std::string(fwstage::kPackDir) + "/pack_" + std::to_string(n);
}

double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Waits for the update program's marker: tested at once, then after each second.
bool wait_for_finish(int limitSeconds)
{
    double start = now_seconds();
    for (;;) {
        if (fwstage::path_exists(fwstage::kFinishMarker))
            return true;
        if (now_seconds() - start >= limitSeconds)
            return false;
        sleep(1);
    }
}

enum class JoinResult {
    Ok,
    OpenFw,
    OpenPack,
    WriteFw,
    Chmod
};

// Joins packs 1..total into fwPath. The result is built aside and renamed into place, so the
// update program never sees a partial file; the packs are deleted only once it is durable.
JoinResult join_packs(const std::string &fwPath, int32_t total)
{
    std::string tmp = std::string(fwstage::kFwDir) + "/" + kJoinPrefix + "XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return JoinResult::OpenFw;
    FILE *out = fdopen(fd, "wb");
    if (!out) {
        close(fd);
        unlink(tmp.c_str());
        return JoinResult::OpenFw;
    }
    std::vector<char> chunk(kCopyChunk);
    JoinResult result = JoinResult::Ok;
    for (int32_t n = 1; n <= total && result == JoinResult::Ok; ++n) {
        FILE *in = std::fopen(pack_path(n).c_str(), "rb");
        if (!in) {
            result = JoinResult::OpenPack;
            break;
        }
        size_t got;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
            if (std::fwrite(chunk.data(), 1, got, out) != got) {
                result = JoinResult::WriteFw;
                break;
            }
        }
        if (result == JoinResult::Ok && std::ferror(in))
            result = JoinResult::OpenPack;
        std::fclose(in);
    }
    if (result == JoinResult::Ok && (std::fflush(out) != 0 || fsync(fileno(out)) != 0))
        result = JoinResult::WriteFw;
    if (result == JoinResult::Ok && fchmod(fileno(out), 0755) != 0)
        result = JoinResult::Chmod;
    if (std::fclose(out) != 0 && result == JoinResult::Ok)
        result = JoinResult::WriteFw;
    if (result == JoinResult::Ok && std::rename(tmp.c_str(), fwPath.c_str()) != 0)
        result = JoinResult::OpenFw;
    if (result != JoinResult::Ok) {
        unlink(tmp.c_str());
        return result;
    }
    fwstage::sync_dir(fwstage::kFwDir);
    for (int32_t n = 1; n <= total; ++n)
        unlink(pack_path(n).c_str());
    return JoinResult::Ok;
}

void drop_final_comma(char *list)
{
    size_t len = std::strlen(list);
    if (len > 0 && list[len - 1] == ',')
        list[len - 1] = '\0';
}

void upload_file()
{
    char fileName[1024];
    if (cgiFormFileName("file", fileName, sizeof fileName) != cgiFormSuccess) {
        fwstage::reply_failure("no file was uploaded");
        return;
    }
    switch (CheckNameHaveIllegal(fileName)) {
    case 1:
        fwstage::reply_failure("file name length higher than 256bytes");
        return;
    case 2:
        fwstage::reply_failure("file name illegal");
        return;
    default:
        break;
    }
    // The name becomes the joined file and, for archives, the directory it is unpacked into.
    if (!fwstage_name_stays_inside(fileName)) {
        fwstage::reply_failure("file name illegal");
        return;
    }
    cgiFilePtr file = nullptr;
    if (cgiFormFileOpen("file", &file) != cgiFormSuccess) {
        fwstage::reply_failure("could not open the file");
        return;
    }
    cgiFormFileClose(file);
    // An empty pack would replace a good one and the join would pass a truncated firmware.
    int32_t size = 0;
    if (cgiFormFileSize("file", &size) != cgiFormSuccess || size <= 0) {
        fwstage::reply_failure("the uploaded file is empty");
        return;
    }
    char tempPath[256] = "";
    getTempFileFullName(tempPath);

    // The join takes packs 1 to total. A pack numbered 0 or less would be stored and answered
    // "ok" but never joined; one above the total would end the upload with a success reply for
    // a firmware that lacks this very pack. Both are refused like a total of 0.
    const int32_t current = cgiCurrentPack, total = cgiTotalPack;
    if (total <= 0 || current <= 0 || current > total) {
        fwstage::reply_failure("firmware invalid");
        return;
    }
    if (current == 1) {
        fwstage::remove_entries(fwstage::kFwDir, "");
        fwstage::remove_entries(fwstage::kPackDir, "");
    }
    // The pack is on disk, durably, before it is acknowledged.
    if (!fwstage::move_file_durably(tempPath, pack_path(current))) {
        fwstage::reply_failure("upload file pack " + std::to_string(current) + " failed");
        return;
    }
    // Moved away: the end of the request must not delete a later spool file of the same name.
    if (cgiFormEntry *e = cgiFormEntryFindFirst("file"))
        e->tfileName[0] = '\0';
    if (current < total) {
        std::fprintf(cgiOut, "{\"reslut\":true,\"info\":\"upload file pack %d ok\"}",
                     static_cast<int>(current));
        return;
    }

    std::string fwPath = std::string(fwstage::kFwDir) + "/" + fileName;
    switch (join_packs(fwPath, total)) {
    case JoinResult::Ok:
        break;
    case JoinResult::OpenFw:
        fwstage::reply_failure("failed to open the fw file");
        return;
    case JoinResult::OpenPack:
        fwstage::reply_failure("failed to open the pack file");
        return;
    case JoinResult::WriteFw:
        fwstage::reply_failure("failed to write the fw file");
        return;
    case JoinResult::Chmod:
        fwstage::reply_failure("chmod file '" + fwstage::json_escape(fwPath) + "' failed");
        return;
    }

    char encoder[FWSTAGE_LIST_SIZE] = "";
    char decoder[FWSTAGE_LIST_SIZE] = "";
    // A failed notice has written its reply; nothing would unpack what is waited for.
    if (std::strstr(fileName, "RV")) {
        if (notify_seravin_to_update_fw_json(fileName) != 0)
            return;
        if (!wait_for_finish(kRvWaitSeconds)) {
            fwstage::reply_failure("unzip timeout");
            return;
        }
        unlink(fwPath.c_str());
        if (upload_get_file(fwstage::kFwDir, encoder, decoder) != 0)
            return;
    } else if (std::strstr(fileName, ".bin")) {
        if (upload_get_fwtype(fwPath.c_str(), encoder, decoder) == -1) {
            fwstage::reply_failure("firmware invalid");
            return;
        }
        if (notify_seravin_to_update_fw_json(fileName) != 0)
            return;
    } else if (size_t cut = fwPath.find(".tar.gz"); cut != std::string::npos) {
        if (notify_seravin_to_update_fw_json(fileName) != 0)
            return;
        std::string dir = fwPath.substr(0, cut);
        if (!wait_for_finish(kArchiveWaitSeconds)) {
            fwstage::reply_failure("unzip timeout");
            return;
        }
        if (upload_get_file(dir.c_str(), encoder, decoder) != 0)
            return;
    } else {
        fwstage::reply_failure("firmware invalid");
        return;
    }
    drop_final_comma(encoder);
    drop_final_comma(decoder);
    std::fprintf(cgiOut, "{\"reslut\":true,\"encoder\":[%s],\"decoder\":[%s]}", encoder, decoder);
}

} // namespace

extern "C" void UpLoad_File(void)
{
    try {
        upload_file();
    } catch (const std::bad_alloc &) {
        fwstage::reply_failure("out of memory");
    }
}

extern "C" void UpLoad_HandleSubmit(void)
{
    UpLoad_File();
}

extern "C" int cgiMain(void)
{
    cgiHeaderContentType("text/plain");
    UpLoad_HandleSubmit();
    std::fflush(cgiOut);
    return 0;
}
