#include "runtime/lock_file.h"

#include <cerrno>
#include <charconv>
#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

namespace pellorin {
namespace {

// Far beyond the time between QLockFile creating its file and locking it.
constexpr auto kLeftOverAge = std::chrono::seconds(1);

// A regular file at `name`, opened for reading without blocking and not through a link
// (the name may have changed since anyone looked at it); -1 with errno ENXIO or ELOOP when
// something else is there, with the open's own errno otherwise.
int openRegular(const QByteArray& name) {
  struct stat named {};
  if (::lstat(name.constData(), &named) != 0) return -1;
  if (!S_ISREG(named.st_mode)) {
    errno = ENXIO;
    return -1;
  }
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {  // swapped since the lstat
    ::close(fd);
    errno = ENXIO;
    return -1;
  }
  return fd;
}

// The lock open at `fd` under `name`: removed when nobody holds it and it is older than a
// moment.
LockState removeIfLeftOver(int fd, const QByteArray& name) {
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return LockState::kHeld;  // looked at again next time
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? LockState::kHeld : LockState::kFree;
  const auto modified = std::chrono::seconds(opened.st_mtim.tv_sec) + std::chrono::nanoseconds(opened.st_mtim.tv_nsec);
  const auto age = std::chrono::system_clock::now().time_since_epoch() - modified;
  // A clock put back makes the age negative: a lock from before is as old either way.
  if (age <= kLeftOverAge && age >= -kLeftOverAge) return LockState::kHeld;
  if (detail::leftOverLockTaken) detail::leftOverLockTaken();
  // Another process may have removed this very file since the open and put its own live
  // lock at the name: only the file locked here goes. Whoever removes a lock holds it
  // first, so while this one is held the name cannot change hands again.
  struct stat now {};
  if (::lstat(name.constData(), &now) != 0) return errno == ENOENT ? LockState::kFree : LockState::kHeld;
  if (now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) return LockState::kHeld;  // looked at anew
  return ::unlink(name.constData()) == 0 ? LockState::kFree : LockState::kHeld;
}

}  // namespace

LockState removeIfLeftOver(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = openRegular(name);
  if (fd < 0) {
    if (errno == ENOENT) return LockState::kFree;
    return errno == ENXIO || errno == ELOOP ? LockState::kInTheWay : LockState::kHeld;
  }
  const LockState state = removeIfLeftOver(fd, name);
  ::close(fd);
  return state;
}

bool somethingElseAt(const QString& path) {
  struct stat named {};
  return ::lstat(QFile::encodeName(path).constData(), &named) == 0 && !S_ISREG(named.st_mode);
}

std::optional<pid_t> lockOwner(const QString& path) {
  const int fd = openRegular(QFile::encodeName(path));
  if (fd < 0) return std::nullopt;
  char text[32] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text, text + got, pid);
  if (error != std::errc() || pid <= 0 || end == text + got || *end != '\n') return std::nullopt;
  return pid;
}

}  // namespace pellorin
