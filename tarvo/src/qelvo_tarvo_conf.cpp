// The conf file the board's host process reads: the MAC addresses of eth1 and eth0, written to the
// file the path names.
//
// The text goes to a temporary file beside that file, which is then renamed over it: the host
// process, restarted next, reads the old file or the new one whole, never one cut by a full disk
// or a start that was interrupted. Boards place the file variously: a link from a read-only /etc
// into writable storage, a link in a writable /etc, a file bound over the path. A link is followed
// (the rename replaces the file it names, never the link), and where the file cannot be replaced
// by a rename (its directory refuses new files, or it is a mount point or not a plain file) it is
// written in place, every step checked.
#include "qelvo_tarvo_main.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mode of a new conf file, as one made in place got it: the host process may read it
// unprivileged. A file that exists keeps its own.
constexpr mode_t kConfMode = 0644;

// Links followed before giving up, as the kernel's own limit for a path.
constexpr int kMaxLinks = 40;

// The file path names once its links are followed (a relative link from its link's directory);
// "" for a loop or a link that cannot be read.
std::string conf_target(const char *path)
{
    std::string target = path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return target; // the file, or where it will be made
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(target.c_str(), link, sizeof link);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof link) {
            return "";
        }
        const std::string to(link, static_cast<size_t>(n));
        target = to[0] == '/' ? to : target.substr(0, target.rfind('/') + 1) + to;
    }
    return "";
}

// An error that says the file cannot be replaced by a new one beside it, so that writing it in
// place is the way left.
bool cannot_replace(int error)
{
    return error == EROFS || error == EACCES || error == EPERM || error == EBUSY || error == EXDEV;
}

bool write_all(int fd, const char *text, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, text, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Over the old bytes first and cut after: a full file system still has the old file's blocks to
// write into. A device bound over the path takes the bytes as it does (/dev/full refuses them);
// a FIFO without a reader fails at once instead of stopping the start.
bool write_in_place(const std::string &target, const char *text, size_t size)
{
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, kConfMode);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && write_all(fd, text, size);
    if (ok && S_ISREG(st.st_mode)) {
        ok = ftruncate(fd, static_cast<off_t>(size)) == 0 && fsync(fd) == 0;
    }
    return close(fd) == 0 && ok;
}

// The temporary copy beside the target, removed unless moved into place.
class ConfTemp {
public:
    explicit ConfTemp(const std::string &target) : path_(target + ".XXXXXX") {}
    ConfTemp(const ConfTemp &) = delete;
    ConfTemp &operator=(const ConfTemp &) = delete;
    ~ConfTemp()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (made_) {
            unlink(path_.c_str());
        }
    }

    // Made with the mode (and, where the process may, the owner) of the file it replaces; false
    // with errno set.
    bool open(const struct stat *old)
    {
        fd_ = mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            return false;
        }
        made_ = true;
        // Only root may give a file away; otherwise it is this process's, as any it makes.
        if (old != nullptr && fchown(fd_, old->st_uid, old->st_gid) != 0 && errno != EPERM) {
            return false;
        }
        return fchmod(fd_, old != nullptr ? old->st_mode & 07777 : kConfMode) == 0;
    }
    // Everything written reached the disk and the file is closed.
    bool write(const char *text, size_t size)
    {
        const bool written = write_all(fd_, text, size) && fsync(fd_) == 0;
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0 && written;
    }
    // Renamed over target; false with errno set.
    bool keep(const std::string &target)
    {
        if (std::rename(path_.c_str(), target.c_str()) != 0) {
            return false;
        }
        made_ = false;
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool made_ = false;
};

bool write_conf(const std::string &target, const char *text, size_t size)
{
    struct stat st {};
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        return write_in_place(target, text, size); // a device bound over the path stays one
    }
    ConfTemp temp(target);
    if (!temp.open(exists ? &st : nullptr)) {
        return cannot_replace(errno) && write_in_place(target, text, size);
    }
    if (!temp.write(text, size)) {
        return false; // a full disk: the old file stays whole
    }
    return temp.keep(target) || (cannot_replace(errno) && write_in_place(target, text, size));
}

} // namespace

int qelvo_tarvo_create_conf(void)
{
    uint8_t eth0[6] = {};
    uint8_t eth1[6] = {};
    (void)net_get_host_mac_val("eth0", eth0);
    (void)net_get_host_mac_val("eth1", eth1);
    char text[80];
    const int size = std::snprintf(
        text, sizeof text,
        "interface eth1 %02x.%02x.%02x.%02x.%02x.%02x\ninterface eth0 %02x.%02x.%02x.%02x.%02x.%02x", eth1[0],
        eth1[1], eth1[2], eth1[3], eth1[4], eth1[5], eth0[0], eth0[1], eth0[2], eth0[3], eth0[4], eth0[5]);
    const std::string target = conf_target(QELVO_TARVO_CONMON_CONF);
    return !target.empty() && write_conf(target, text, static_cast<size_t>(size)) ? 0 : -1;
}
