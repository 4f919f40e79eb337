#include "runtime/single_instance.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "runtime/settings_store.h"

namespace pellorin {
namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
 protected:
  QTemporaryDir runtime;  // stands for $XDG_RUNTIME_DIR
  QTemporaryDir config;
  QString store(const QString& home = QStringLiteral("a")) const {
    return config.filePath(home + QStringLiteral("/Quillmere/Quillmere.conf"));
  }
};

TEST_F(SingleInstanceTest, TheNamesFollowTheStoresAbsolutePath) {
  const SingleInstance first(store(), runtime.path());
  ASSERT_TRUE(QDir::setCurrent(config.path()));
  const SingleInstance sameByRelativePath(QStringLiteral("a/Quillmere/Quillmere.conf"), runtime.path());
  const SingleInstance other(store(QStringLiteral("b")), runtime.path());

  EXPECT_EQ(sameByRelativePath.lockPath(), first.lockPath());
  EXPECT_EQ(sameByRelativePath.serverName(), first.serverName());
  EXPECT_NE(other.lockPath(), first.lockPath());
  EXPECT_NE(other.serverName(), first.serverName());
  EXPECT_NE(first.serverName(), first.lockPath());
  for (const QString& path : {first.lockPath(), first.serverName(), other.lockPath(), other.serverName()}) {
    EXPECT_EQ(QFileInfo(path).absolutePath(), runtime.path()) << path.toStdString();
  }
}

// The name must be the store's own, or a copy would guard a file nobody uses. QSettings
// fixes its folder at the first store a process opens, so the environment is taken as it is.
TEST_F(SingleInstanceTest, TheUsersStorePathIsTheStoresOwn) {
  EXPECT_EQ(SingleInstance::userStorePath(), QtSettingsStore().fileName());
  EXPECT_TRUE(SingleInstance::userStorePath().endsWith(QStringLiteral("/Quillmere/Quillmere.conf")));
}

TEST_F(SingleInstanceTest, TheFirstClaimHoldsItsStoreUntilItEnds) {
  auto first = std::make_unique<SingleInstance>(store(), runtime.path());
  ASSERT_TRUE(first->claim());
  EXPECT_FALSE(SingleInstance(store(), runtime.path()).claim());
  EXPECT_TRUE(SingleInstance(store(QStringLiteral("b")), runtime.path()).claim()) << "another store is free";
  first.reset();
  EXPECT_TRUE(SingleInstance(store(), runtime.path()).claim()) << "the first one's lock outlived it";
}

TEST_F(SingleInstanceTest, WithoutAFolderEveryCopyRunsUnguarded) {
  SingleInstance first(store(), QString());
  ASSERT_TRUE(first.claim());
  EXPECT_TRUE(SingleInstance(store(), QString()).claim());
}

void setAge(const QString& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto seconds = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count());
  const utimbuf times{seconds, seconds};
  ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// What a copy leaves behind, and whether the next start may take the store.
struct LeftOver {
  const char* name;
  std::function<void(const QString& store, const QString& folder, const QString& lock)> leave;
  bool taken;
};

const LeftOver kLeftOvers[] = {
    {"a lock whose owner was killed",
     [](const QString& store, const QString& folder, const QString&) {
       const pid_t child = ::fork();
       ASSERT_GE(child, 0);
       if (child == 0) {
         SingleInstance doomed(store, folder);
         if (doomed.claim()) ::kill(::getpid(), SIGKILL);
         ::_exit(3);
       }
       int status = 0;
       ASSERT_EQ(::waitpid(child, &status, 0), child);
       ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not take the lock";
     },
     true},
    {"an empty lock, its owner killed as it made it",
     [](const QString&, const QString&, const QString& lock) {
       writeFile(lock, {});
       setAge(lock, 5s);
     },
     true},
    {"a lock naming a process that runs (its id taken again) but held by none",
     [](const QString&, const QString&, const QString& lock) {
       const QByteArray self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section('/', -1).toUtf8();
       writeFile(lock, QByteArray::number(::getpid()) + '\n' + self + '\n' + QSysInfo::machineHostName().toUtf8() + '\n');
       setAge(lock, 5s);
     },
     true},
    {"an empty lock made a moment ago: a copy starting at this instant",
     [](const QString&, const QString&, const QString& lock) { writeFile(lock, {}); },
     false},
};

TEST_F(SingleInstanceTest, ALeftOverLockIsTakenOverAndAFreshOneIsNot) {
  for (const LeftOver& row : kLeftOvers) {
    SCOPED_TRACE(row.name);
    const QString home = QString::fromUtf8(row.name).left(12);
    const QString lock = SingleInstance(store(home), runtime.path()).lockPath();
    row.leave(store(home), runtime.path(), lock);
    ASSERT_TRUE(QFileInfo::exists(lock));
    EXPECT_EQ(SingleInstance(store(home), runtime.path()).claim(), row.taken);
  }
}

// A QCoreApplication for the socket's events, and a way to run them for a while.
class SocketTest : public SingleInstanceTest {
 protected:
  int argc = 1;
  char name[16] = "runtime_tests";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};

  static void runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
};

TEST_F(SocketTest, ALaterCopyAsksTheFirstToShowItself) {
  SingleInstance first(store(), runtime.path());
  ASSERT_TRUE(first.claim());
  int shown = 0;
  QObject::connect(&first, &SingleInstance::showRequested, [&shown] { ++shown; });
  ASSERT_TRUE(first.listen());

  SingleInstance later(store(), runtime.path());
  ASSERT_FALSE(later.claim());
  EXPECT_TRUE(later.askToShow(500ms));
  runEventsUntil([&] { return shown > 0; }, 2000ms);
  EXPECT_EQ(shown, 1);
}

TEST_F(SocketTest, ASocketFileLeftBehindDoesNotStopTheNextListener) {
  SingleInstance first(store(), runtime.path());
  const QByteArray path = QFile::encodeName(first.serverName());
  // A socket file with nobody listening, as a killed copy leaves it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()) + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(QFileInfo::exists(first.serverName()));

  ASSERT_TRUE(first.claim());
  int shown = 0;
  QObject::connect(&first, &SingleInstance::showRequested, [&shown] { ++shown; });
  ASSERT_TRUE(first.listen());
  EXPECT_TRUE(SingleInstance(store(), runtime.path()).askToShow(500ms));
  runEventsUntil([&] { return shown > 0; }, 2000ms);
  EXPECT_EQ(shown, 1);
}

TEST_F(SocketTest, OnlyTheShowRequestIsTaken) {
  SingleInstance first(store(), runtime.path());
  ASSERT_TRUE(first.claim());
  int shown = 0;
  QObject::connect(&first, &SingleInstance::showRequested, [&shown] { ++shown; });
  ASSERT_TRUE(first.listen());
  EXPECT_EQ(QFileInfo(first.serverName()).permissions() &
                (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
            QFile::Permissions()) << "the socket is open to others";

  const QByteArray junk[] = {"", "show", "shoe\n", "SHOW\n", "show\nshow\n", QByteArray("show\n\0", 6),
                             QByteArray(1 << 20, 's')};
  for (const QByteArray& bytes : junk) {
    QLocalSocket peer;
    peer.connectToServer(first.serverName());
    ASSERT_TRUE(peer.waitForConnected(1000));
    peer.write(bytes);
    peer.flush();
    runEventsUntil([&] { return peer.bytesToWrite() == 0; }, 1000ms);
    peer.disconnectFromServer();
    runEventsUntil([] { return false; }, 100ms);
  }
  runEventsUntil([] { return false; }, 300ms);
  EXPECT_EQ(shown, 0);

  // Still listening after all that.
  EXPECT_TRUE(SingleInstance(store(), runtime.path()).askToShow(500ms));
  runEventsUntil([&] { return shown > 0; }, 2000ms);
  EXPECT_EQ(shown, 1);
}

TEST_F(SocketTest, NobodyListeningIsNotMistakenForAShownCopy) {
  SingleInstance first(store(), runtime.path());
  ASSERT_TRUE(first.claim());  // the lock taken, the socket not open yet
  EXPECT_FALSE(SingleInstance(store(), runtime.path()).askToShow(100ms));
}

// The folder where $XDG_RUNTIME_DIR is not set, under a temporary folder of the test's own.
class FallbackFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    savedTmp_ = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", tmp.path().toUtf8());
  }
  void TearDown() override {
    qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    qputenv("TMPDIR", savedTmp_);
  }
  QString expected() const { return tmp.filePath(QStringLiteral("pellorin-") + QString::number(::getuid())); }
  static mode_t modeOf(const QString& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
    return status.st_mode & 0777;
  }
  QTemporaryDir tmp;

 private:
  QByteArray savedRuntime_;
  QByteArray savedTmp_;
};

TEST_F(FallbackFolderTest, TheRuntimeFolderIsUsedWhereThereIsOne) {
  qputenv("XDG_RUNTIME_DIR", "/run/user/somebody");
  EXPECT_EQ(SingleInstance::defaultFolder(), QStringLiteral("/run/user/somebody"));
}

TEST_F(FallbackFolderTest, ANewFolderIsPrivate) {
  EXPECT_EQ(SingleInstance::defaultFolder(), expected());
  EXPECT_EQ(modeOf(expected()), 0700u);
}

TEST_F(FallbackFolderTest, AnOpenFolderOfTheUsersIsMadePrivate) {
  ASSERT_EQ(::mkdir(QFile::encodeName(expected()).constData(), 0777), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(expected()).constData(), 0777), 0);
  EXPECT_EQ(SingleInstance::defaultFolder(), expected());
  EXPECT_EQ(modeOf(expected()), 0700u);
}

TEST_F(FallbackFolderTest, ALinkInItsPlaceIsRefused) {
  QTemporaryDir elsewhere;
  ASSERT_TRUE(QFile::link(elsewhere.path(), expected()));
  EXPECT_EQ(SingleInstance::defaultFolder(), QString());
}

}  // namespace
}  // namespace pellorin
