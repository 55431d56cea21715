// seravin stand-in. Reads NUL-terminated notices "cfg:fwupload:<name>" from the FIFO
// /tmp/web2ser. A name holding "RV" is a package unpacked into /tmp/fw9416; otherwise a name
// holding ".bin" is a firmware file taken as it is; otherwise a ".tar.gz" archive is unpacked
// into /tmp/fw9416/<name without .tar.gz>. After unpacking it creates /tmp/fw9416/finish.
//
// Options: --log FILE   append every notice as one line
//          --ready FILE create FILE once the FIFO is open for reading
//          --no-finish  never create the marker (to exercise the waiting side)
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const kFifo = "/tmp/web2ser";
const char *const kFwDir = "/tmp/fw9416";
const char *const kPrefix = "cfg:fwupload:";

// tar runs without a shell; the archive comes from the staging directory only.
bool untar(const std::string &archive, const std::string &into)
{
    mkdir(into.c_str(), 0755);
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        execlp("tar", "tar", "--no-same-owner", "-xzf", archive.c_str(), "-C", into.c_str(), "--",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void mark_finished()
{
    std::string marker = std::string(kFwDir) + "/finish";
    int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
        close(fd);
}

// "", ".", ".." and "..." would name the staging directory itself or one above it.
bool empty_or_dots(const std::string &part)
{
    return part.find_first_not_of('.') == std::string::npos;
}

void handle(const std::string &notice, FILE *log, bool finish)
{
    if (log) {
        std::fprintf(log, "%s\n", notice.c_str());
        std::fflush(log);
    }
    if (notice.compare(0, std::strlen(kPrefix), kPrefix) != 0)
        return;
    std::string name = notice.substr(std::strlen(kPrefix));
    if (empty_or_dots(name) || name.find('/') != std::string::npos)
        return;
    std::string path = std::string(kFwDir) + "/" + name;
    bool unpacked = false;
    if (name.find("RV") != std::string::npos) {
        unpacked = untar(path, kFwDir);
    } else if (name.find(".bin") != std::string::npos) {
        return;
    } else if (size_t cut = name.find(".tar.gz"); cut != std::string::npos) {
        if (empty_or_dots(name.substr(0, cut)))
            return;
        unpacked = untar(path, std::string(kFwDir) + "/" + name.substr(0, cut));
    }
    if (unpacked && finish)
        mark_finished();
}

} // namespace

int main(int argc, char **argv)
{
    FILE *log = nullptr;
    const char *ready = nullptr;
    bool finish = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--log" && i + 1 < argc) {
            log = std::fopen(argv[++i], "a");
        } else if (a == "--ready" && i + 1 < argc) {
            ready = argv[++i];
        } else if (a == "--no-finish") {
            finish = false;
        } else {
            std::fprintf(stderr, "usage: seravin [--log FILE] [--ready FILE] [--no-finish]\n");
            return 2;
        }
    }
    if (mkfifo(kFifo, 0666) != 0 && errno != EEXIST) {
        std::perror("mkfifo");
        return 1;
    }
    // Read-write keeps a writer on the FIFO, so the reads never see end-of-file between notices.
    int fd = open(kFifo, O_RDWR);
    if (fd < 0) {
        std::perror("open fifo");
        return 1;
    }
    if (ready) {
        int r = open(ready, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (r >= 0)
            close(r);
    }
    std::string pending;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\0') {
                handle(pending, log, finish);
                pending.clear();
            } else if (pending.size() < 4096) {
                pending.push_back(buf[i]);
            }
        }
    }
    return 0;
}
