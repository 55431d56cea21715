// Hand-over to the update program: one NUL-terminated notice in its FIFO.
#include <cerrno>
#include <fcntl.h>
#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "fwstage_cgi.h"
#include "fwstage_upload.h"

extern "C" void notify_seravin_to_update_fw_json(const char *fileName)
{
    // Names are at most 256 characters: the notice fits in one atomic FIFO write.
    char text[PIPE_BUF];
    int len = std::snprintf(text, sizeof text, "cfg:fwupload:%s", fileName);
    if (len < 0 || static_cast<size_t>(len) >= sizeof text) {
        std::fputs("error: write fifo fail", cgiOut);
        return;
    }
    const char *fifo = "/tmp/web2ser";
    if (mkfifo(fifo, 0666) != 0 && errno != EEXIST) {
        std::fputs("error: make fifo fail", cgiOut);
        return;
    }
    // Non-blocking: without a reader the open fails at once instead of hanging the request.
    int fd = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fputs("error: open fifo fail", cgiOut);
        return;
    }
    ssize_t n = write(fd, text, static_cast<size_t>(len) + 1);
    if (n != len + 1)
        std::fputs("error: write fifo fail", cgiOut);
    close(fd);
}
