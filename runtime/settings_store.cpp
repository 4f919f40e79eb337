#include "runtime/settings_store.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>

namespace pellorin {
namespace {

// QSettings takes a lock file (a QLockFile) for each write and waits for it without a
// limit. A save killed at the wrong moment leaves that lock, or the ".rmlock" QLockFile
// takes to remove a stale one, empty; QLockFile takes an empty lock for a live one until it
// is 30 s old, and the window stands still all that time. A lock whose owner lives holds a
// kernel lock (flock) on its file; one that nobody holds and that is older than a moment
// is left over, and is removed before the save. A live owner is waited for a few seconds at
// most; a save that cannot have the lock by then is dropped, as one that cannot be written.
constexpr auto kLeftOverAge = std::chrono::seconds(1);  // far beyond creating and locking one
constexpr auto kLockWait = std::chrono::seconds(3);
constexpr auto kLockPoll = std::chrono::milliseconds(20);

QString sectionKey(std::string_view key) {
  return QString::fromUtf8(kSettingsSection.data(), static_cast<qsizetype>(kSettingsSection.size())) +
         u'/' + QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QString applicationName() {
  return QString::fromUtf8(kSettingsApplication.data(), static_cast<qsizetype>(kSettingsApplication.size()));
}

// Whether QSettings can parse the whole file at `path`. It parses a section only when it is
// first used, so a fault shows in its status only after every key has been listed; and it
// keeps the files it has parsed in a cache for the whole process, reporting a fault only
// to the store that parsed the file first. The store that loads the settings at start
// would then be told of the fault and the one that saves them later not, and the file
// would be replaced unseen. So the check parses a private copy, which no cache holds.
bool parsesWhole(const QString& path) {
  if (!QFileInfo(path).isFile()) return true;
  QTemporaryDir scratch;
  QString parsed = scratch.filePath(QStringLiteral("check.conf"));
  if (!scratch.isValid() || !QFile::copy(path, parsed)) parsed = path;  // the best left to do
  QSettings settings(parsed, QSettings::IniFormat);
  settings.allKeys();
  return settings.status() != QSettings::FormatError;
}

// QLockFile's names for the settings at `file`: its lock "<file>.lock", and the ".rmlock"
// it takes (one on another, when one of those is stale too) to remove a stale lock. Other
// names that only look like them belong to someone else and are left alone.
bool isLockFileName(const QString& name, const QString& file) {
  constexpr QStringView kRemoval = u".rmlock";
  const QString lock = file + QStringLiteral(".lock");
  if (!name.startsWith(lock)) return false;
  QStringView rest = QStringView(name).mid(lock.size());
  while (rest.startsWith(kRemoval)) rest = rest.mid(kRemoval.size());
  return rest.isEmpty();
}

enum class LockState {
  kFree,      // gone, or on a file system without kernel locks, where QLockFile judges it
  kHeld,      // a live owner's, or too young to tell
  kInTheWay,  // no regular file: QLockFile can neither take it nor remove it
};

// The lock open at `fd` under `name`: removed when nobody holds it and it is older than a
// moment.
LockState removeIfLeftOver(int fd, const QByteArray& name) {
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return LockState::kHeld;  // looked at again on the next round
  if (!S_ISREG(opened.st_mode)) return LockState::kInTheWay;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? LockState::kHeld : LockState::kFree;
  const auto modified = std::chrono::seconds(opened.st_mtim.tv_sec) + std::chrono::nanoseconds(opened.st_mtim.tv_nsec);
  const auto age = std::chrono::system_clock::now().time_since_epoch() - modified;
  // A clock put back makes the age negative: a lock from before is as old either way.
  if (age <= kLeftOverAge && age >= -kLeftOverAge) return LockState::kHeld;
  if (detail::leftOverLockTaken) detail::leftOverLockTaken();
  // Another copy may have removed this very file since the open and put its own live lock
  // at the name: only the file locked here goes. Whoever removes a lock holds it first, so
  // while this one is held the name cannot change hands again.
  struct stat now {};
  if (::lstat(name.constData(), &now) != 0) return errno == ENOENT ? LockState::kFree : LockState::kHeld;
  if (now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) return LockState::kHeld;  // looked at anew
  return ::unlink(name.constData()) == 0 ? LockState::kFree : LockState::kHeld;
}

// Looks at a lock without ever waiting (a FIFO opened for reading would wait for a writer),
// and removes it when it is left over.
LockState removeIfLeftOver(const QString& lock) {
  const QByteArray name = QFile::encodeName(lock);
  struct stat named {};
  if (::lstat(name.constData(), &named) != 0) return errno == ENOENT ? LockState::kFree : LockState::kHeld;
  if (!S_ISREG(named.st_mode)) return LockState::kInTheWay;
  // Non-blocking and not through a link, since the name may have changed since the lstat.
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return LockState::kFree;
    return errno == ELOOP ? LockState::kInTheWay : LockState::kHeld;
  }
  const LockState state = removeIfLeftOver(fd, name);
  ::close(fd);
  return state;
}

// Whether the save may go on: every lock left over is gone and no live one is in the way.
// Something at a lock's name that is no file is in the way for good (QSettings would wait
// for it without end): the save is dropped at once, the thing left alone.
bool lockIsFree(const QString& path) {
  const QFileInfo file(path);
  const QDir folder = file.absoluteDir();
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    bool held = false;
    const QStringList names =
        folder.entryList({file.fileName() + QStringLiteral(".lock*")},
                         QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::CaseSensitive);
    for (const QString& name : names) {
      if (!isLockFileName(name, file.fileName())) continue;
      const LockState state = removeIfLeftOver(folder.filePath(name));
      if (state == LockState::kInTheWay) return false;
      if (state == LockState::kHeld) held = true;
    }
    if (!held) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLockPoll);
  }
}

// Replaces the copy aside whole or not at all: a copy that fails keeps the earlier one.
// Qt's QSaveFile does not notice a write that fails when the file is closed, as a short one
// does for want of space, and would put the empty or cut file in place: hence the flush.
bool keepAside(const QString& path) {
  QFile original(path);
  QSaveFile aside(path + QStringLiteral(".bad"));
  if (!original.open(QIODevice::ReadOnly) || !aside.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = original.readAll();
  return aside.write(bytes) == bytes.size() && aside.flush() && aside.commit();
}

// QSettings writes through a QSaveFile of its own, with no flush to check, so that on a
// nearly full disk it would put an empty file in place of the settings. A save is made only
// where there is clearly room for it: the lock, the new file (which may be larger than the
// old one) and the copy aside.
constexpr qint64 kRoomToSpare = 16 * 1024;

bool roomToSave(const QString& path) {
  struct statvfs status {};
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  if (::statvfs(folder.constData(), &status) != 0) return true;  // the save will find out
  const auto free = static_cast<qint64>(status.f_bavail) * static_cast<qint64>(status.f_frsize);
  return free >= 4 * QFileInfo(path).size() + kRoomToSpare;
}

}  // namespace

QtSettingsStore::QtSettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            applicationName(), applicationName())),
      unparsable_(!parsesWhole(settings_->fileName())) {}

QtSettingsStore::QtSettingsStore(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)),
      unparsable_(!parsesWhole(settings_->fileName())) {}

QtSettingsStore::~QtSettingsStore() = default;

std::optional<std::string> QtSettingsStore::read(std::string_view key) {
  const QString name = sectionKey(key);
  if (!settings_->contains(name)) return std::nullopt;
  return settings_->value(name).toString().toStdString();
}

void QtSettingsStore::write(std::string_view key, const std::string& value) {
  pending_[sectionKey(key)] = QString::fromStdString(value);
}

void QtSettingsStore::commit() {
  const QString path = settings_->fileName();
  if (!lockIsFree(path) || !roomToSave(path)) return;
  if (unparsable_) {
    // Without the copy the old bytes would be lost: leave the file alone instead.
    if (QFileInfo(path).isFile() && !keepAside(path)) return;
    unparsable_ = false;
  }
  for (const auto& [key, value] : pending_) settings_->setValue(key, value);
  pending_.clear();
  settings_->sync();
}

QString QtSettingsStore::fileName() const { return settings_->fileName(); }

}  // namespace pellorin
