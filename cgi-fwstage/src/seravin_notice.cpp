// Hand-over to the update program: one NUL-terminated notice in its FIFO.
//
// A notice that does not reach the FIFO ends the upload with the failure reply: written ahead of
// a success reply, its text would break the reply's JSON and the upload would read as handed
// over although the update program never heard of it.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fwstage_cgi.h"
#include "fwstage_upload.h"
#include "json_text.hpp"

namespace {

int fail(const char *text)
{
    fwstage::reply_failure(text);
    return -1;
}

} // namespace

extern "C" int notify_seravin_to_update_fw_json(const char *fileName)
{
    // Names are at most 256 characters: the notice fits in one atomic FIFO write.
    char text[PIPE_BUF];
    int len = std::snprintf(text, sizeof text, "cfg:fwupload:%s", fileName);
    if (len < 0 || static_cast<size_t>(len) >= sizeof text)
        return fail("error: write fifo fail");
    const char *fifo = "/tmp/web2ser";
    if (mkfifo(fifo, 0666) != 0 && errno != EEXIST)
        return fail("error: make fifo fail");
    // Non-blocking: without a reader the open fails at once instead of hanging the request.
    int fd = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail("error: open fifo fail");
    // Whatever already had the name and is not a FIFO would take the notice with nobody reading.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        return fail("error: make fifo fail");
    }
    ssize_t n = write(fd, text, static_cast<size_t>(len) + 1);
    close(fd);
    if (n != len + 1)
        return fail("error: write fifo fail");
    return 0;
}
