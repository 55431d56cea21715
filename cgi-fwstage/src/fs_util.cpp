// File-system steps of the staging area.
#include "fs_util.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fwstage {
namespace {

// Bounded so that a deep hostile tree cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// Tries a plain unlink first, which removes files and symbolic links themselves. Only EISDIR or
// EPERM, the answers for a directory, lead on to the recursive part; other errors leave the entry
// in place.
void remove_at(int parent, const char *name, int depth)
{
    if (unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM))
        return;
    // A directory this deep is left alone, and its parents then stay too, because they are not
    // empty.
    if (depth >= kMaxDepth)
        return;
    // Opening relative to the parent with O_NOFOLLOW keeps the walk inside the tree even if the
    // name becomes a symbolic link after the unlink attempt.
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // On success the stream owns fd and closedir releases it; only the failure path closes it by
    // hand.
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    // Names are collected before anything is removed, since deleting entries during readdir may
    // disturb the listing.
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    for (const auto &n : names)
        remove_at(dirfd(d), n.c_str(), depth + 1);
    closedir(d);
    unlinkat(parent, name, AT_REMOVEDIR);
}

} // namespace

// Creates one level only. EEXIST is also reported for a plain file, so stat decides whether the
// name is usable; a symbolic link to a directory is accepted.
bool make_dir(const char *path)
{
    if (mkdir(path, 0755) == 0)
        return true;
    struct stat st;
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory itself stays. Failures are not reported, so a caller that needs an empty result
// has to check for it.
void remove_entries(const char *dir, const char *prefix)
{
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    size_t plen = std::strlen(prefix);
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        const char *n = e->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0)
            continue;
        if (std::strncmp(n, prefix, plen) == 0)
            names.emplace_back(n);
    }
    for (const auto &n : names)
        remove_at(dirfd(d), n.c_str(), 0);
    closedir(d);
}

void remove_stale_files(const char *dir, const char *prefix, int minAgeSeconds)
{
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    size_t plen = std::strlen(prefix);
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (std::strncmp(e->d_name, prefix, plen) == 0)
            names.emplace_back(e->d_name);
    // A file dated in the future has a negative age and is kept for any minAgeSeconds of zero or
    // more.
    const time_t now = time(nullptr);
    for (const auto &n : names) {
        // O_NONBLOCK keeps the open from hanging on a FIFO that matches the prefix; the S_ISREG
        // test then passes over it.
        int f = openat(dirfd(d), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (f < 0)
            continue;
        struct stat st;
        // The owner locks its file from creation to exit; the age covers the moment in between.
        if (fstat(f, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime >= minAgeSeconds &&
            flock(f, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirfd(d), n.c_str(), 0);
        // Closing also drops the lock taken for the test.
        close(f);
    }
    closedir(d);
}

bool sync_dir(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

namespace {

bool sync_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// "a/b" gives "a", "/b" gives "/", and "b" gives ".".
std::string parent_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Overwrites an existing target and removes it again on failure, so no partial copy is left under
// that name.
bool copy_file(const std::string &from, const std::string &to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    std::vector<char> buf(65536);
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // write may accept fewer bytes than offered, so the rest is sent again from off.
        for (ssize_t off = 0; off < n && ok;) {
            ssize_t w = write(out, buf.data() + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                ok = false;
            else
                off += w;
        }
        if (!ok)
            break;
    }
    // Delayed write errors can surface in fsync or close. Both count as failure, which makes
    // move_file_durably keep the source.
    if (fsync(out) != 0)
        ok = false;
    if (close(out) != 0)
        ok = false;
    close(in);
    if (!ok)
        unlink(to.c_str());
    return ok;
}

} // namespace

// The content is flushed before the rename, so a crash cannot leave the new name pointing at
// unwritten data. The directory sync comes last: if only that fails, the result is false although
// the file has already moved.
bool move_file_durably(const std::string &from, const std::string &to)
{
    if (!sync_file(from))
        return false;
    if (rename(from.c_str(), to.c_str()) != 0) {
        // rename cannot cross file systems. The source is unlinked only after copy_file has
        // flushed the copy.
        if (errno != EXDEV || !copy_file(from, to))
            return false;
        unlink(from.c_str());
    }
    return sync_dir(parent_of(to));
}

namespace {

bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

// The kernel checks and renames in one step, so no other process can create the target in between,
// as it could after a separate path_exists.
MoveResult move_no_replace(const std::string &from, const std::string &to)
{
    int rc = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // File systems without the flag: a hard link fails on an existing name the same way.
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        rc = link(from.c_str(), to.c_str());
        if (rc == 0)
            unlink(from.c_str());
    }
    if (rc == 0)
        return MoveResult::Moved;
    if (errno != EEXIST)
        return MoveResult::Failed;
    // The link fallback can leave both names if its unlink fails. A repeated call then gets EEXIST
    // for the same inode and still reports Moved.
    return same_file(from, to) ? MoveResult::Moved : MoveResult::Taken;
}

// Follows symbolic links, so a dangling one counts as absent, as does a path that stat cannot
// reach.
bool path_exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

} // namespace fwstage
