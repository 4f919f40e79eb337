#include "runtime/settings_store.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "runtime/lock_file.h"

namespace pellorin {

Q_LOGGING_CATEGORY(lcStore, "pellorin.store", QtWarningMsg)

namespace {

// QSettings takes a lock file (a QLockFile) for each write and waits for it without a
// limit. A save killed at the wrong moment leaves that lock, or the ".rmlock" QLockFile
// takes to remove a stale one, empty; QLockFile takes an empty lock for a live one until it
// is 30 s old, and the window stands still all that time. A lock whose owner lives holds a
// kernel lock (flock) on its file; one that nobody holds and that is older than a moment
// is left over, and is removed before the save. A live owner is waited for a few seconds at
// most; a save that cannot have the lock by then is dropped, as one that cannot be written.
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

// Whether QSettings may open the store at `path`: a regular file, or nothing yet (or
// nothing that can be looked at, which QSettings finds unreadable as quickly). Anything
// else is told once, and never opened.
bool isStoreFile(const QString& path) {
  struct stat status {};
  if (::stat(QFile::encodeName(path).constData(), &status) != 0 || S_ISREG(status.st_mode)) return true;
  qCDebug(lcStore) << path << "is not a regular file: not opened";
  static std::atomic_flag told;
  if (!told.test_and_set()) {
    std::fprintf(stderr, "pellorin: %s is not a regular file; starting with the default settings, saving none\n",
                 QFile::encodeName(path).constData());
  }
  return false;
}

void logRead(const QSettings& settings, bool unparsable) {
  const QString file = settings.fileName();
  if (!QFileInfo::exists(file)) {
    qCDebug(lcStore) << "read" << file << ": not there yet";
  } else if (settings.status() == QSettings::AccessError) {
    qCDebug(lcStore) << "read" << file << ": cannot be read, so it reads as empty";
  } else {
    qCDebug(lcStore) << "read" << file << ":" << settings.allKeys().size() << "keys"
                     << (unparsable ? "(not all of it parses: its bytes go aside as .bad before the next save)" : "");
  }
}

}  // namespace

QtSettingsStore::QtSettingsStore() : path_(userStorePath()) {
  if (!isStoreFile(path_)) return;
  settings_ = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, applicationName(),
                                          applicationName());
  unparsable_ = !parsesWhole(settings_->fileName());
  if (lcStore().isDebugEnabled()) logRead(*settings_, unparsable_);
}

QtSettingsStore::QtSettingsStore(const QString& iniPath) : path_(QFileInfo(iniPath).absoluteFilePath()) {
  if (!isStoreFile(path_)) return;
  settings_ = std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
  unparsable_ = !parsesWhole(settings_->fileName());
  if (lcStore().isDebugEnabled()) logRead(*settings_, unparsable_);
}

QtSettingsStore::~QtSettingsStore() = default;

std::optional<std::string> QtSettingsStore::read(std::string_view key) {
  if (!settings_) return std::nullopt;
  const QString name = sectionKey(key);
  if (!settings_->contains(name)) return std::nullopt;
  return settings_->value(name).toString().toStdString();
}

void QtSettingsStore::write(std::string_view key, const std::string& value) {
  pending_[sectionKey(key)] = QString::fromStdString(value);
}

void QtSettingsStore::commit() {
  if (!settings_) {
    qCDebug(lcStore) << "save dropped:" << path_ << "is not a regular file";
    pending_.clear();
    return;
  }
  const QString path = settings_->fileName();
  if (!lockIsFree(path)) {
    qCDebug(lcStore) << "save dropped: the lock of" << path << "is held, or something that is no file is in its place";
    return;
  }
  if (!roomToSave(path)) {
    qCDebug(lcStore) << "save dropped: too little room on the disk of" << path;
    return;
  }
  if (unparsable_) {
    // Without the copy the old bytes would be lost: leave the file alone instead.
    if (QFileInfo(path).isFile()) {
      if (!keepAside(path)) {
        qCDebug(lcStore) << "save dropped:" << path << "does not parse, and its copy aside could not be written";
        return;
      }
      qCDebug(lcStore) << "kept" << path << "aside as" << path + QStringLiteral(".bad") << "before saving over it";
    }
    unparsable_ = false;
  }
  for (const auto& [key, value] : pending_) settings_->setValue(key, value);
  const auto written = pending_.size();
  pending_.clear();
  // QSettings keeps the first fault it met, a read's included: only a new one is the write's.
  const QSettings::Status before = settings_->status();
  settings_->sync();
  if (before != QSettings::NoError) {
    qCDebug(lcStore) << "wrote" << written << "keys to" << path
                     << "; whether the write failed is hidden by a fault met before (QSettings status" << before << ")";
  } else if (settings_->status() != QSettings::NoError) {
    qCDebug(lcStore) << "the write of" << path << "failed (QSettings status" << settings_->status() << ")";
  } else {
    qCDebug(lcStore) << "saved" << written << "keys to" << path;
  }
}

QString QtSettingsStore::fileName() const { return settings_ ? settings_->fileName() : path_; }

QString userStorePath() {
  // QSettings' own rule for a user's file of an organization and an application.
  const QString name = applicationName();
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + name + u'/' + name +
         QStringLiteral(".conf");
}

}  // namespace pellorin
