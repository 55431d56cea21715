// One CGI request from start to exit status.
#include <csignal>
#include <cstring>
#include <new>

#include "cgi_internal.hpp"
#include "fs_util.hpp"
#include "fwstage_upload.h"
#include "upload_paths.hpp"

namespace {

// Staging directories, and no temporary form files left by requests that died. Files of
// requests still running are locked and stay. Best effort, like the rest of the start: a
// failure shows later as a failed step.
void prepare_staging()
{
    fwstage::make_dir(fwstage::kFwDir);
    fwstage::make_dir(fwstage::kPackDir);
    try {
        fwstage::remove_stale_files(fwstage::kTempDir, fwstage::kTempPrefix, fwstage::kStaleTempSeconds);
    } catch (const std::bad_alloc &) {
    }
}

} // namespace

extern "C" int fwstage_request_run(void)
{
    // A reader that goes away must give an error result, not end the process without a reply.
    std::signal(SIGPIPE, SIG_IGN);
    prepare_staging();
    fwstage_load_environment();
    size_t qlen = std::strlen(cgiQueryString);
    cgiParseURLInput(cgiQueryString, qlen > INT32_MAX ? INT32_MAX : static_cast<int32_t>(qlen));

    cgiParseResultType result = cgiParseSuccess;
    if (cgiStrEqNc(cgiRequestMethod, "post")) {
        if (cgiStrEqNc(cgiContentType, "application/x-www-form-urlencoded"))
            result = cgiParsePostFormInput();
        else if (cgiStrEqNc(cgiContentType, "multipart/form-data"))
            result = cgiParsePostMultipartInput();
    } else if (cgiStrEqNc(cgiRequestMethod, "get")) {
        result = cgiParseGetFormInput();
    }
    if (result != cgiParseSuccess) {
        cgiHeaderStatus(500, "Error reading form data");
        std::fflush(cgiOut);
        cgiFreeResources();
        return -1;
    }
    int status = cgiMain();
    // This request's own temporary files go now, whatever the outcome.
    cgiFreeResources();
    return status;
}
