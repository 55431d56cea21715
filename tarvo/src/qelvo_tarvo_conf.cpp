// The conf file the board's host process reads: the MAC addresses of eth1 and eth0, written to the
// file the path names.
//
// The path is opened as any open walks it: the kernel follows the links, with its own limits and
// protections, and refuses a file this process may not write. The file it reached is then replaced
// by a temporary one beside it, renamed over it, so that the host process, restarted next, reads the
// old file or the new one whole, never one cut by a full disk or a start that was interrupted.
// Boards place the file variously: a link from a read-only /etc into writable storage, a link in a
// writable /etc, a file bound over the path. A link stays a link, and where the file cannot be
// replaced by a rename (its directory refuses new files, or it is a mount point or not a plain
// file) it is written in place through the descriptor already open, every step checked.
#include "qelvo_tarvo_main.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mode of a new conf file: the host process may read it unprivileged. A file that exists
// keeps its own.
constexpr mode_t kConfMode = 0644;

// Opened without truncating, so that nothing of the old file is lost yet; a FIFO without a reader
// fails at once instead of stopping the start.
constexpr int kOpenFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset(int fd)
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }
    // Closed, with the close's own result: a write may only fail there.
    bool close_checked()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && close(fd) == 0;
    }

private:
    int fd_;
};

// An error that says the file cannot be replaced by a new one beside it, so that writing it in
// place is the way left.
bool cannot_replace(int error)
{
    return error == EROFS || error == EACCES || error == EPERM || error == EBUSY || error == EXDEV ||
           error == ENAMETOOLONG;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where the open file sits: its directory, held open, and its name there, checked to be the very
// file. Learnt from the descriptor, so no link is followed by hand.
struct Place {
    Fd dir;
    std::string name;

    // The name still names the file (not a link or another file put there since).
    bool holds(const struct stat &file) const
    {
        struct stat st {};
        return fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, file);
    }
};

bool locate(int fd, const struct stat &file, Place &place)
{
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), path, sizeof path);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path || path[0] != '/') {
        return false;
    }
    const std::string full(path, static_cast<size_t>(n));
    const size_t slash = full.rfind('/');
    place.name = full.substr(slash + 1);
    place.dir.reset(
        open(slash == 0 ? "/" : full.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return place.dir.ok() && !place.name.empty() && place.holds(file);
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
// write into. A device bound over the path takes the bytes as it does (/dev/full refuses them).
bool write_in_place(Fd &fd, const struct stat &file, const char *text, size_t size)
{
    bool ok = write_all(fd.get(), text, size);
    if (ok && S_ISREG(file.st_mode)) {
        ok = ftruncate(fd.get(), static_cast<off_t>(size)) == 0 && fsync(fd.get()) == 0;
    }
    return fd.close_checked() && ok;
}

// A file made by this call goes again when it could not be written: no empty conf file is left.
bool write_new(Fd &fd, const char *text, size_t size)
{
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        return false;
    }
    Place place;
    const bool found = locate(fd.get(), st, place);
    if (fchmod(fd.get(), kConfMode) == 0 && write_in_place(fd, st, text, size)) {
        return true;
    }
    if (found && place.holds(st)) {
        unlinkat(place.dir.get(), place.name.c_str(), 0);
    }
    return false;
}

// The temporary copy beside the file, removed unless moved into place.
class ConfTemp {
public:
    explicit ConfTemp(const Place &place) : place_(place) {}
    ConfTemp(const ConfTemp &) = delete;
    ConfTemp &operator=(const ConfTemp &) = delete;
    ~ConfTemp()
    {
        if (made_) {
            unlinkat(place_.dir.get(), name_.c_str(), 0);
        }
    }

    // Made with the mode and (where the process may) the owner of the file it replaces; false
    // with errno set.
    bool open(const struct stat &old)
    {
        for (int tries = 0; tries < 100 && !fd_.ok(); ++tries) {
            name_ = place_.name + "." + random_suffix();
            fd_.reset(openat(place_.dir.get(), name_.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd_.ok() && errno != EEXIST) {
                return false;
            }
        }
        if (!fd_.ok()) {
            return false;
        }
        made_ = true;
        // Only root may give a file away; otherwise it is this process's, as any it makes.
        if (fchown(fd_.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
            return false;
        }
        return fchmod(fd_.get(), old.st_mode & 07777) == 0;
    }
    // Everything written reached the disk and the file is closed.
    bool write(const char *text, size_t size)
    {
        const bool written = write_all(fd_.get(), text, size) && fsync(fd_.get()) == 0;
        return fd_.close_checked() && written;
    }
    // Renamed over the file; false with errno set.
    bool keep()
    {
        if (renameat(place_.dir.get(), name_.c_str(), place_.dir.get(), place_.name.c_str()) != 0) {
            return false;
        }
        made_ = false;
        (void)fsync(place_.dir.get()); // the rename itself to disk; the file is already whole
        return true;
    }

private:
    static std::string random_suffix()
    {
        static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        unsigned char bytes[6] = {};
        if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
            // Unpredictable enough for a name tried with O_EXCL: only a clash is retried.
            const unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761UL ^
                                      static_cast<unsigned long>(std::clock()) ^
                                      static_cast<unsigned long>(std::time(nullptr));
            for (size_t i = 0; i < sizeof bytes; ++i) {
                bytes[i] = static_cast<unsigned char>(mix >> (i * 5));
            }
        }
        std::string out;
        for (const unsigned char b : bytes) {
            out += kChars[b % (sizeof kChars - 1)];
        }
        return out;
    }

    const Place &place_;
    std::string name_;
    Fd fd_;
    bool made_ = false;
};

int write_conf(const char *path, const char *text, size_t size)
{
    Fd fd(open(path, kOpenFlags));
    if (!fd.ok() && errno == ENOENT) {
        Fd made(open(path, kOpenFlags | O_CREAT, kConfMode));
        return made.ok() && write_new(made, text, size) ? 0 : -1;
    }
    struct stat st {};
    if (!fd.ok() || fstat(fd.get(), &st) != 0) {
        return -1; // the file is left as it was
    }
    Place place;
    if (!S_ISREG(st.st_mode) || !locate(fd.get(), st, place)) {
        return write_in_place(fd, st, text, size) ? 0 : -1; // a device bound over the path stays one
    }
    ConfTemp temp(place);
    if (!temp.open(st)) {
        return cannot_replace(errno) && write_in_place(fd, st, text, size) ? 0 : -1;
    }
    if (!temp.write(text, size)) {
        return -1; // a full disk: the old file stays whole
    }
    if (!place.holds(st)) {
        return write_in_place(fd, st, text, size) ? 0 : -1; // the name went elsewhere meanwhile
    }
    if (temp.keep()) {
        return 0;
    }
    return cannot_replace(errno) && write_in_place(fd, st, text, size) ? 0 : -1;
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
    return write_conf(QELVO_TARVO_CONMON_CONF, text, static_cast<size_t>(size));
}
