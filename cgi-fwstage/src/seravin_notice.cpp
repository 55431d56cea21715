// Hand-over to the update program: one NUL-terminated notice in its FIFO.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fwstage_cgi.h"
#include "fwstage_upload.h"

extern "C" void notify_seravin_to_update_fw_json(const char *fileName) {
  std::string text = std::string("cfg:fwupload:") + fileName;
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
  ssize_t n = write(fd, text.c_str(), text.size() + 1);
  if (n != static_cast<ssize_t>(text.size() + 1)) std::fputs("error: write fifo fail", cgiOut);
  close(fd);
}
