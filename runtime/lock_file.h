// The one way the program looks at a lock file it did not make: the settings store's
// (QSettings' "<file>.lock" and its ".rmlock"s) and the one-copy lock.
//
// Both are QLockFiles. A live owner holds a kernel lock (flock) on its file for as long as
// it runs; a file that nobody holds and that is older than a moment was left by a process
// that died, whatever the file says of itself (it may be empty, or name a process id used
// again since), and is removed. A file only just made may be a starting owner's, which has
// yet to lock it, and is left alone.
//
// Nothing here ever waits: the name is looked at without following links, and only a
// regular file is opened, without blocking. Something else at a lock's name (a FIFO, a
// folder, a device, a link) is in the way: QLockFile would block on it or could never take
// it, so the caller gives up on that lock and leaves the thing alone.
#pragma once

#include <functional>
#include <optional>

#include <sys/types.h>

#include <QString>

namespace pellorin {

enum class LockState {
  kFree,      // no file at the name (any more), or one QLockFile may judge for itself
  kHeld,      // a live owner's, or too young to tell
  kInTheWay,  // no regular file
};

// Looks at the lock at `path` and removes it when it is left over.
LockState removeIfLeftOver(const QString& path);

// Whether something other than a regular file sits at `path` (a missing one is not).
bool somethingElseAt(const QString& path);

// The process id a QLockFile at `path` names (its first line), read without blocking;
// nothing when there is no regular file there or it names no process.
std::optional<pid_t> lockOwner(const QString& path);

namespace detail {
// For a test: called when a left-over lock has been found and is about to be removed, the
// one moment at which another process's lock could take its place. Empty in the program.
inline std::function<void()> leftOverLockTaken;
}  // namespace detail

}  // namespace pellorin
