// File-system steps of the staging area, done with system calls rather than a shell.
#pragma once

#include <string>

namespace fwstage {

// mkdir that accepts an existing directory.
bool make_dir(const char *path);
// Removes the entries of dir whose names begin with prefix (every entry, dot names included,
// when prefix is empty), recursively and without following symbolic links.
void remove_entries(const char *dir, const char *prefix);
// Removes the regular files of dir whose names begin with prefix and that are stale: no process
// holds a lock on them and they were not modified for minAgeSeconds.
void remove_stale_files(const char *dir, const char *prefix, int minAgeSeconds);
// Moves a file and makes the move and its content durable before returning.
bool move_file_durably(const std::string &from, const std::string &to);
enum class MoveResult {
    Moved,
    Taken, // the target name is another file's already: nothing was moved
    Failed
};
// Renames a file without ever replacing an existing target. A file already at the target (the
// same file under both names) counts as moved.
MoveResult move_no_replace(const std::string &from, const std::string &to);
// fsync of a directory, so that a rename or unlink in it survives a crash.
bool sync_dir(const std::string &dir);
bool path_exists(const char *path);

} // namespace fwstage
