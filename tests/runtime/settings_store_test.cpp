#include "runtime/lock_file.h"
#include "runtime/settings_store.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/runtime/in_child.h"
#include "tests/runtime/log_capture.h"

namespace pellorin {
namespace {

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

void saveDay(const QString& path, const std::string& day) {
  QtSettingsStore store(path);
  store.write("Day", day);
  store.write("Min", "5");
  store.commit();
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.filePath("Quillmere.conf"); }
};

TEST_F(SettingsStoreTest, TheUsersStoreLivesInTheXdgConfigFolder) {
  qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
  QtSettingsStore store;
  EXPECT_EQ(store.fileName(), dir.filePath("Quillmere/Quillmere.conf"));
}

TEST_F(SettingsStoreTest, ACommittedSaveIsReadByTheNextStoreAsPlainStrings) {
  saveDay(path(), "31");
  EXPECT_TRUE(readFile(path()).contains("[Settings]\nDay=31\nMin=5\n")) << readFile(path()).toStdString();
  QtSettingsStore next(path());
  EXPECT_EQ(next.read("Day"), "31");
  EXPECT_EQ(next.read("Year"), std::nullopt);
}

TEST_F(SettingsStoreTest, AValueWrittenByHandIsReadAsWritten) {
  writeFile(path(), "[Settings]\nDay=07\nCountIn=4\nOther=kept\n");
  QtSettingsStore store(path());
  EXPECT_EQ(store.read("Day"), "07");
  EXPECT_EQ(store.read("CountIn"), "4");
  saveDay(path(), "8");
  EXPECT_TRUE(readFile(path()).contains("Other=kept")) << "a save keeps keys it does not own";
}

TEST_F(SettingsStoreTest, WritesWithoutACommitAreDropped) {
  writeFile(path(), "[Settings]\nDay=3\n");
  {
    QtSettingsStore store(path());
    store.write("Day", "9");
  }
  EXPECT_EQ(readFile(path()), "[Settings]\nDay=3\n");
}

TEST_F(SettingsStoreTest, AFileThatCannotBeParsedIsKeptAsideBeforeASaveReplacesIt) {
  QByteArray garbage(4096, '\0');
  for (int i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
  writeFile(path(), garbage);
  saveDay(path(), "12");
  EXPECT_EQ(readFile(path() + ".bad"), garbage);
  EXPECT_EQ(QtSettingsStore(path()).read("Day"), "12");

  saveDay(path(), "13");  // the file is sound now: the copy aside stays as it was
  EXPECT_EQ(readFile(path() + ".bad"), garbage);
}

// What the store did is told under "pellorin.store", silent unless switched on: the read,
// the copy kept aside, the save, and a save that could not be made.
TEST_F(SettingsStoreTest, TheLogTellsTheReadTheCopyAsideAndEachSave) {
  if (tests::noLoggingRulesSet()) {
    EXPECT_FALSE(lcStore().isDebugEnabled()) << "heard without QT_LOGGING_RULES";
    EXPECT_FALSE(lcStore().isInfoEnabled()) << "heard without QT_LOGGING_RULES";
  }
  writeFile(path(), QByteArray("[Settings\nDay=\x01\x02\xff\n", 17));
  const tests::LogCapture log("pellorin.store");
  saveDay(path(), "12");
  const QString text = log.text();
  EXPECT_TRUE(text.contains(QStringLiteral("read \"%1\"").arg(path()))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("aside as \"%1.bad\"").arg(path()))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("2 keys to \"%1\"").arg(path()))) << text.toStdString();
  ASSERT_EQ(readFile(path() + ".bad").size(), 17) << "the file was no unparsable one";

  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Quillmere.conf.lock")));  // in the save's way for good
  saveDay(path(), "13");
  EXPECT_TRUE(log.text().contains(QStringLiteral("save dropped: the lock of \"%1\"").arg(path())))
      << log.text().toStdString();
}

TEST_F(SettingsStoreTest, AFileReadAtStartIsStillKeptAsideByALaterSave) {
  // The program loads through one store and saves through another; QSettings has parsed
  // the file once by then and caches it for the process.
  QByteArray garbage(4096, '\0');
  for (int i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
  writeFile(path(), garbage);
  EXPECT_EQ(QtSettingsStore(path()).read("Day"), std::nullopt);
  saveDay(path(), "12");
  EXPECT_EQ(readFile(path() + ".bad"), garbage);
  EXPECT_EQ(QtSettingsStore(path()).read("Day"), "12");
}

TEST_F(SettingsStoreTest, TheFirstSaveMakesTheFoldersOnItsPath) {
  const QString nested = dir.filePath("config/Quillmere/Quillmere.conf");
  saveDay(nested, "4");
  EXPECT_EQ(QtSettingsStore(nested).read("Day"), "4");
}

TEST_F(SettingsStoreTest, AStoreThatCannotBeReadOrWrittenIsQuietlyEmpty) {
  struct Row {
    const char* name;
    QString path;
  };
  ASSERT_TRUE(QDir(dir.path()).mkdir("Quillmere.conf"));
  writeFile(dir.filePath("plain"), "not a folder");
  const Row rows[] = {
      {"the file is a directory", path()},
      {"the folder is a file", dir.filePath("plain/Quillmere.conf")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    saveDay(row.path, "4");
    EXPECT_EQ(QtSettingsStore(row.path).read("Day"), std::nullopt);
  }
  EXPECT_EQ(readFile(dir.filePath("plain")), "not a folder");
}

// What stands at a path, its link not followed: the type bits and the inode.
std::pair<mode_t, ino_t> whatIsAt(const QString& path) {
  struct stat status {};
  if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return {0, 0};
  return {status.st_mode & S_IFMT, status.st_ino};
}

// Something at the store's own name that is no regular file. QSettings would read it at
// once: a FIFO waits for a writer for ever, /dev/zero never ends. It is never opened: the
// store reads as empty, drops the save, and the thing is left as it was.
TEST_F(SettingsStoreTest, SomethingElseAtTheStoreIsNeitherReadNorWrittenOver) {
  struct Row {
    const char* name;
    std::function<void(const QByteArray& store)> make;
  };
  const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
  const Row rows[] = {
      {"a FIFO", [](const QByteArray& store) { ASSERT_EQ(::mkfifo(store.constData(), 0600), 0); }},
      {"a link to a FIFO",
       [&fifo](const QByteArray& store) {
         ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
         ASSERT_EQ(::symlink(fifo.constData(), store.constData()), 0);
       }},
      // A device of the test's own, never a link to the system's: a store that wrongly
      // saved through a link would put its file in place of the device itself.
      {"a device that never ends (zero)",
       [](const QByteArray& store) { ASSERT_EQ(::mknod(store.constData(), S_IFCHR | 0600, makedev(1, 5)), 0); }},
      {"a folder", [](const QByteArray& store) { ASSERT_EQ(::mkdir(store.constData(), 0700), 0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (std::string_view(row.name).starts_with("a device") && ::geteuid() != 0) {
      std::printf("skipped %s: making a device needs root\n", row.name);
      continue;
    }
    QTemporaryDir home;
    const QString store = home.filePath("Quillmere.conf");
    row.make(QFile::encodeName(store));
    const auto before = whatIsAt(store);
    const auto status = tests::runInChild(
        [&store] {
          if (QtSettingsStore(store).read("Day") != std::nullopt) return 1;
          saveDay(store, "9");
          return QtSettingsStore(store).fileName() == store ? 0 : 2;
        },
        std::chrono::seconds(2));
    ASSERT_TRUE(status) << "the store hung";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(whatIsAt(store), before) << "the thing was replaced";
    EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{"Quillmere.conf"})
        << "the save left something beside it";
  }
}

// Things named like the store's lock that are no lock. One that is not a file QLockFile
// cannot lock over and would wait for without end, and opening a FIFO to look at it waits
// for a writer. Where QLockFile would have to create or read one (its lock, or the ".rmlock"
// it takes to remove a stale lock) the save is dropped; under any other name the thing is
// someone else's and the save goes on. Either way it is done at once, and the thing is left
// alone, an old file too.
enum class OddKind { kFifo, kDirectory, kDanglingLink, kLinkToFifo, kOldFile };

struct OddLockRow {
  const char* name;
  const char* suffix;
  OddKind kind;
  bool saves;
};

void PrintTo(const OddLockRow& row, std::ostream* out) { *out << row.name; }

const OddLockRow kOddLockRows[] = {
    {"FifoAtTheLock", ".lock", OddKind::kFifo, false},
    {"DirectoryAtTheLock", ".lock", OddKind::kDirectory, false},
    {"DanglingLinkAtTheLock", ".lock", OddKind::kDanglingLink, false},
    {"LinkToAFifoAtTheLock", ".lock", OddKind::kLinkToFifo, false},
    {"FifoAtTheRemovalLock", ".lock.rmlock", OddKind::kFifo, false},
    {"FifoAtAnotherNameLikeTheLock", ".lockout", OddKind::kFifo, true},
    {"LinkToAFifoAtAnotherNameLikeTheLock", ".lock~", OddKind::kLinkToFifo, true},
    {"DirectoryAtAnotherNameLikeTheLock", ".lock.d", OddKind::kDirectory, true},
    {"OldFileAtAnotherNameLikeTheLock", ".lock.bak", OddKind::kOldFile, true},
};

void makeOld(const QString& path) {
  std::filesystem::last_write_time(QFile::encodeName(path).toStdString(),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
}

class OddLockTest : public SettingsStoreTest, public ::testing::WithParamInterface<OddLockRow> {};

TEST_P(OddLockTest, IsNoLockAndNeverHoldsTheSaveUp) {
  const OddLockRow& row = GetParam();
  saveDay(path(), "4");
  const QByteArray odd = QFile::encodeName(path() + row.suffix);
  const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
  switch (row.kind) {
    case OddKind::kFifo: ASSERT_EQ(::mkfifo(odd.constData(), 0600), 0); break;
    case OddKind::kDirectory: ASSERT_EQ(::mkdir(odd.constData(), 0700), 0); break;
    case OddKind::kDanglingLink: ASSERT_EQ(::symlink("nowhere", odd.constData()), 0); break;
    case OddKind::kLinkToFifo:
      ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
      ASSERT_EQ(::symlink(fifo.constData(), odd.constData()), 0);
      break;
    case OddKind::kOldFile:
      writeFile(QFile::decodeName(odd), "someone else's");
      makeOld(QFile::decodeName(odd));
      break;
  }
  const auto before = whatIsAt(QFile::decodeName(odd));

  // A save waits up to 3 s for a live lock: this one must not wait at all.
  const auto status = tests::runInChild([this] { return saveDay(path(), "9"), 0; }, std::chrono::seconds(2));
  ASSERT_TRUE(status) << "the save hung or waited";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(readFile(path()).contains("Day=9"), row.saves) << readFile(path()).toStdString();
  EXPECT_EQ(whatIsAt(QFile::decodeName(odd)), before) << "the odd thing was touched";
}

INSTANTIATE_TEST_SUITE_P(SettingsStore, OddLockTest, ::testing::ValuesIn(kOddLockRows),
                         [](const ::testing::TestParamInfo<OddLockRow>& row) { return std::string(row.param.name); });

// Two saves can find the same left-over lock. One removes it, and then a copy takes a new
// lock at the name and holds it, while the other save still has the old file open: that
// one must remove only the file it locked. The hook puts the new lock in place at the last
// moment before the removal.
TEST_F(SettingsStoreTest, ALiveLockPutInPlaceOfALeftOverOneIsNotRemoved) {
  saveDay(path(), "4");
  const QString lock = path() + ".lock";
  writeFile(lock, "2147483646\nstore_driver\nelsewhere\n");
  makeOld(lock);
  int live = -1;
  ino_t liveInode = 0;
  detail::leftOverLockTaken = [&] {
    if (live >= 0) return;
    const QByteArray name = QFile::encodeName(lock);
    ::unlink(name.constData());
    live = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    struct stat status {};
    if (live >= 0 && ::flock(live, LOCK_EX | LOCK_NB) == 0 && ::fstat(live, &status) == 0) liveInode = status.st_ino;
  };
  saveDay(path(), "9");
  detail::leftOverLockTaken = nullptr;
  ASSERT_NE(liveInode, 0U) << "the save never took the left-over lock";
  EXPECT_EQ(whatIsAt(lock), std::make_pair(mode_t{S_IFREG}, liveInode)) << "the live lock was removed";
  EXPECT_TRUE(readFile(path()).contains("Day=4")) << "the save went on under a live lock";
  ::close(live);
}

}  // namespace
}  // namespace pellorin
