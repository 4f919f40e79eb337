#include "runtime/single_instance.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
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

#include "runtime/activation_token.h"
#include "runtime/settings_store.h"
#include "tests/runtime/in_child.h"
#include "tests/runtime/log_capture.h"

namespace pellorin {
namespace {

using namespace std::chrono_literals;

void setAge(const QString& path, std::chrono::seconds age);
void writeFile(const QString& path, const QByteArray& bytes);

class SingleInstanceTest : public ::testing::Test {
 protected:
  QTemporaryDir runtime;  // stands for $XDG_RUNTIME_DIR
  QTemporaryDir config;
  QString store(const QString& home = QStringLiteral("a")) const {
    return config.filePath(home + QStringLiteral("/Quillmere/Quillmere.conf"));
  }
};

// One file, one name: reached by a relative path, through a linked folder, or before it
// exists under a linked folder. Run in a child, as it changes the working folder.
TEST_F(SingleInstanceTest, TheNamesFollowTheStoresCanonicalPath) {
  ASSERT_TRUE(QDir().mkpath(config.filePath("a/Quillmere")));
  writeFile(store(), "[Settings]\n");
  ASSERT_TRUE(QFile::link(config.filePath("a"), config.filePath("linked")));
  ASSERT_TRUE(QFile::link(config.filePath("a/Quillmere"), config.filePath("deep")));
  const auto status = tests::runInChild(
      [this] {
        const SingleInstance first(store(), runtime.path());
        const SingleInstance other(store(QStringLiteral("b")), runtime.path());
        if (!QDir::setCurrent(config.path())) return 10;
        const QString sameWays[] = {QStringLiteral("a/Quillmere/Quillmere.conf"), store(QStringLiteral("linked")),
                                    config.filePath("a/Quillmere/../Quillmere/Quillmere.conf"),
                                    // up from where the link leads, not from the link
                                    config.filePath("deep/../Quillmere/Quillmere.conf")};
        for (const QString& same : sameWays) {
          const SingleInstance instance(same, runtime.path());
          if (instance.lockPath() != first.lockPath() || instance.serverName() != first.serverName()) return 11;
        }
        // A store not made yet, under a linked folder: named by the folder's real path.
        const SingleInstance unmade(config.filePath("linked/Quillmere/New/Quillmere.conf"), runtime.path());
        const SingleInstance unmadeReal(config.filePath("a/Quillmere/New/Quillmere.conf"), runtime.path());
        if (unmade.lockPath() != unmadeReal.lockPath() || unmade.lockPath() == first.lockPath()) return 12;
        if (other.lockPath() == first.lockPath() || other.serverName() == first.serverName()) return 13;
        if (first.serverName() == first.lockPath()) return 14;
        for (const QString& path : {first.lockPath(), first.serverName(), other.lockPath(), other.serverName()}) {
          if (QFileInfo(path).absolutePath() != runtime.path()) return 15;
        }
        return 0;
      },
      5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << "10: cd failed, 11: another way to the same file, 12: a store not made yet, "
                           "13: another store, 14: lock and socket, 15: not in the runtime folder";
}

// Two copies on one file through a linked config folder: the second finds the first.
TEST_F(SingleInstanceTest, ALinkedConfigFolderIsTheSameStore) {
  ASSERT_TRUE(QDir().mkpath(config.filePath("a")));
  ASSERT_TRUE(QFile::link(config.filePath("a"), config.filePath("linked")));
  SingleInstance first(store(), runtime.path());
  ASSERT_TRUE(first.claim());
  EXPECT_FALSE(SingleInstance(store(QStringLiteral("linked")), runtime.path()).claim());
}

TEST_F(SingleInstanceTest, TheOwnerIsTheProcessThatHoldsTheLock) {
  SingleInstance first(store(), runtime.path());
  EXPECT_EQ(SingleInstance(store(), runtime.path()).owner(), std::nullopt) << "nobody holds it yet";
  ASSERT_TRUE(first.claim());
  EXPECT_EQ(SingleInstance(store(), runtime.path()).owner(), ::getpid());
}

// Something at the lock's name (or at the ".rmlock" QLockFile takes to clear a stale lock)
// that is no file: QLockFile would read it and wait for a writer for ever. The copy starts,
// on its own, and the thing is left alone.
TEST_F(SingleInstanceTest, SomethingElseAtTheLockNeverHoldsTheStartUp) {
  struct Row {
    const char* name;
    const char* suffix;
    bool fifo;
  };
  const Row rows[] = {{"a FIFO at the lock", "", true},
                      {"a folder at the lock", "", false},
                      {"a FIFO at the removal lock", ".rmlock", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString home = QString::fromUtf8(row.name).replace(u' ', u'-');
    const QString odd = SingleInstance(store(home), runtime.path()).lockPath() + QString::fromUtf8(row.suffix);
    const QByteArray name = QFile::encodeName(odd);
    ASSERT_EQ(row.fifo ? ::mkfifo(name.constData(), 0600) : ::mkdir(name.constData(), 0700), 0);
    if (*row.suffix != '\0') {  // beside a stale lock, which is what makes QLockFile take it
      const QString lock = SingleInstance(store(home), runtime.path()).lockPath();
      writeFile(lock, "2147483646\npellorin\nelsewhere\n");
      setAge(lock, 5s);
    }
    const auto status = tests::runInChild(
        [this, &home] { return SingleInstance(store(home), runtime.path()).claim() ? 0 : 1; }, 3s);
    ASSERT_TRUE(status) << "the claim hung";
    EXPECT_EQ(*status, 0) << "the copy did not start";
    struct stat after {};
    ASSERT_EQ(::lstat(name.constData(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, row.fifo ? mode_t{S_IFIFO} : mode_t{S_IFDIR});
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

  // A socket bound at `path` with nobody answering on it; -1 when it cannot be had.
  static int boundSocket(const QByteArray& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()) + 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  }
};

// The first copy answers from its event loop, so a later copy asks from a thread of its own.
std::future<bool> askLater(const QString& store, const QString& folder, std::chrono::milliseconds patience,
                           const std::optional<ActivationToken>& token = {}) {
  return std::async(std::launch::async,
                    [=] { return SingleInstance(store, folder).askToShow(patience, token); });
}

bool ready(const std::future<bool>& answer) { return answer.wait_for(0s) == std::future_status::ready; }

// A running first copy, counting what it is asked.
class FirstCopyTest : public SocketTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(first.claim());
    QObject::connect(&first, &SingleInstance::showRequested, [this](const QString& token) { tokens.push_back(token); });
    ASSERT_TRUE(first.listen());
  }
  bool ask(std::chrono::milliseconds patience, const std::optional<ActivationToken>& token = {}) {
    std::future<bool> answer = askLater(store(), runtime.path(), patience, token);
    runEventsUntil([&] { return ready(answer); }, patience + 2000ms);
    runEventsUntil([] { return false; }, 50ms);
    return answer.get();
  }
  // Sends `bytes` as a peer of its own would, and returns what the first copy answered.
  QByteArray sendRaw(const QByteArray& bytes) {
    QLocalSocket peer;
    peer.connectToServer(first.serverName());
    if (!peer.waitForConnected(1000)) return "(not connected)";
    peer.write(bytes);
    peer.flush();
    runEventsUntil([&] { return peer.bytesToWrite() == 0; }, 1000ms);
    QByteArray answer;
    runEventsUntil(
        [&] {
          answer += peer.readAll();
          return answer.endsWith('\n') || peer.state() != QLocalSocket::ConnectedState;
        },
        300ms);
    answer += peer.readAll();
    peer.disconnectFromServer();
    runEventsUntil([] { return false; }, 50ms);
    return answer;
  }
  SingleInstance first{store(), runtime.path()};
  QStringList tokens;
};

// The later start's token goes along, whatever the rule of a token allows in it.
TEST_F(FirstCopyTest, ALaterCopyAsksTheFirstToShowItselfWithItsToken) {
  const struct {
    const char* name;
    QByteArray sent;  // empty: no token
  } rows[] = {
      {"no token", ""},
      {"a startup id", "launcher-4242-host-pellorin-1_TIME123456"},
      {"an activation token", "6e2b1f0c-9f1d-4c53-8a54-1b4ad1c0e5f7"},
      {"a startup id with spaces", "menu token_TIME42"},
      {"quotes and backslashes", R"(a "quoted" \ token\)"},
      {"a token at the limit", QByteArray(ActivationToken::kMaxSize, '~')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    tokens.clear();
    const std::optional<ActivationToken> token = ActivationToken::fromBytes(row.sent);
    ASSERT_EQ(token.has_value(), !row.sent.isEmpty());
    EXPECT_TRUE(ask(500ms, token));
    EXPECT_EQ(tokens, QStringList{QString::fromLatin1(row.sent)});
  }
}

// What the socket takes from any peer, by the same rule: a line with a token that keeps it
// is answered and shown with the token; one with a token that breaks it is dropped,
// unanswered, and shows nothing.
TEST_F(FirstCopyTest, TheSocketTakesTokensByTheSameRule) {
  const struct {
    const char* name;
    QByteArray line;
    std::optional<QString> taken;  // nothing: refused
  } rows[] = {
      {"a token with spaces", "show two words\n", QStringLiteral("two words")},
      {"a token of one space", "show  \n", QStringLiteral(" ")},
      {"quotes and backslashes", "show \"q\" \\ b\n", QStringLiteral("\"q\" \\ b")},
      {"a token at the limit", "show " + QByteArray(ActivationToken::kMaxSize, 'x') + "\n",
       QString(ActivationToken::kMaxSize, u'x')},
      {"an empty token", "show \n", std::nullopt},
      {"a token past the limit", "show " + QByteArray(ActivationToken::kMaxSize + 1, 'x') + "\n", std::nullopt},
      {"a tab", "show tab\there\n", std::nullopt},
      {"a bell", "show ring\x07\n", std::nullopt},
      {"DEL", "show del\x7f\n", std::nullopt},
      {"a carriage return", "show crlf\r\n", std::nullopt},
      {"beyond ASCII", "show caf\xc3\xa9\n", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    tokens.clear();
    const QByteArray answer = sendRaw(row.line);
    runEventsUntil([&] { return !tokens.isEmpty(); }, row.taken ? 1000ms : 200ms);
    if (row.taken) {
      EXPECT_EQ(answer, "shown\n");
      EXPECT_EQ(tokens, QStringList{*row.taken});
    } else {
      EXPECT_EQ(answer, QByteArray()) << "a refused request was answered";
      EXPECT_EQ(tokens, QStringList());
    }
  }
}

TEST_F(SocketTest, ASocketFileLeftBehindDoesNotStopTheNextListener) {
  SingleInstance first(store(), runtime.path());
  const QByteArray path = QFile::encodeName(first.serverName());
  // A socket file with nobody listening, as a killed copy leaves it.
  const int fd = boundSocket(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_TRUE(QFileInfo::exists(first.serverName()));

  ASSERT_TRUE(first.claim());
  int shown = 0;
  QObject::connect(&first, &SingleInstance::showRequested, [&shown] { ++shown; });
  ASSERT_TRUE(first.listen());
  std::future<bool> answer = askLater(store(), runtime.path(), 500ms);
  runEventsUntil([&] { return ready(answer) && shown > 0; }, 2000ms);
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(shown, 1);
}

// Whatever else a peer sends is dropped, unanswered, and the socket goes on listening.
TEST_F(FirstCopyTest, OnlyTheShowRequestIsTaken) {
  EXPECT_EQ(QFileInfo(first.serverName()).permissions() &
                (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
            QFile::Permissions()) << "the socket is open to others";

  const QByteArray junk[] = {"", "show", "shoe\n", "SHOW\n", "show\nshow\n", QByteArray("show\n\0", 6),
                             "show \n", "show\r\n", "show tab\there\n", "show caf\xc3\xa9\n",
                             "show " + QByteArray(ActivationToken::kMaxSize + 1, 'x') + "\n",
                             "show ok\nshow more\n", QByteArray(1 << 20, 's')};
  for (const QByteArray& bytes : junk) {
    SCOPED_TRACE(bytes.left(40).toStdString());
    QLocalSocket peer;
    peer.connectToServer(first.serverName());
    ASSERT_TRUE(peer.waitForConnected(1000));
    peer.write(bytes);
    peer.flush();
    runEventsUntil([&] { return peer.bytesToWrite() == 0; }, 1000ms);
    runEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(peer.readAll(), QByteArray()) << "junk was answered";
    peer.disconnectFromServer();
  }
  runEventsUntil([] { return false; }, 300ms);
  EXPECT_EQ(tokens, QStringList());

  EXPECT_TRUE(ask(500ms)) << "no longer listening";
  EXPECT_EQ(tokens, QStringList{QString()});
}

// The lock and the requests are told under "pellorin.instance", which is silent unless
// switched on; a token, a short-lived credential, is told by its length alone, whether it
// was taken or refused.
TEST_F(FirstCopyTest, TheLogTellsATokensLengthNeverItsText) {
  if (tests::noLoggingRulesSet()) {
    EXPECT_FALSE(lcInstance().isDebugEnabled()) << "heard without QT_LOGGING_RULES";
    EXPECT_FALSE(lcInstance().isInfoEnabled()) << "heard without QT_LOGGING_RULES";
  }
  const QByteArray taken = "launcher-hush-7c1f 42_TIME99";
  const QByteArray refused = "launcher-hush\tTIME";
  const tests::LogCapture log("pellorin.instance");
  EXPECT_TRUE(ask(500ms, ActivationToken::fromBytes(taken)));
  EXPECT_EQ(sendRaw("show " + refused + "\n"), QByteArray());
  EXPECT_EQ(SingleInstance(store(), runtime.path()).claim(), false);
  const QString text = log.text();
  EXPECT_TRUE(text.contains(QStringLiteral("token of %1 bytes").arg(taken.size()))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("request refused"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("is held by process %1").arg(::getpid()))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("hush"))) << "a token's text was logged:\n" << text.toStdString();
}

// A request whose asker has left before the answer (it gave up on a copy that was stopped
// while it asked, and said so) is not acted on when the copy runs again.
TEST_F(FirstCopyTest, ARequestWhoseAskerLeftIsNotActedOn) {
  {
    QLocalSocket peer;
    peer.connectToServer(first.serverName());
    ASSERT_TRUE(peer.waitForConnected(1000));
    peer.write("show\n");
    ASSERT_TRUE(peer.waitForBytesWritten(1000));
    peer.abort();  // before the first copy's event loop has run
  }
  runEventsUntil([] { return false; }, 300ms);
  EXPECT_EQ(tokens, QStringList());
  EXPECT_TRUE(ask(500ms));
  EXPECT_EQ(tokens, QStringList{QString()});
}

TEST_F(SocketTest, NobodyListeningIsNotMistakenForAShownCopy) {
  SingleInstance first(store(), runtime.path());
  ASSERT_TRUE(first.claim());  // the lock taken, the socket not open yet
  EXPECT_FALSE(SingleInstance(store(), runtime.path()).askToShow(100ms));
}

// A copy that is stopped (SIGSTOP) or hung still has its socket, which takes a connection
// and the request into its queue; only an answer tells that it runs. The later copy gives up
// within its patience.
TEST_F(SocketTest, ACopyThatTakesTheRequestButNeverAnswersIsNotAShownCopy) {
  SingleInstance first(store(), runtime.path());
  ASSERT_TRUE(first.claim());
  const QByteArray path = QFile::encodeName(first.serverName());
  const int fd = boundSocket(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::listen(fd, 8), 0);  // and never accepts

  QElapsedTimer took;
  took.start();
  EXPECT_FALSE(SingleInstance(store(), runtime.path()).askToShow(400ms));
  EXPECT_LT(took.elapsed(), 1000) << "it waited past its patience";
  ::close(fd);
}

// A socket path longer than a socket address takes: listening fails, and says so.
TEST_F(SocketTest, ASocketPathTooLongToListenOnIsReported) {
  const QString deep = runtime.filePath(QString(120, u'd'));
  ASSERT_TRUE(QDir().mkpath(deep));
  SingleInstance first(store(), deep);
  ASSERT_TRUE(first.claim());
  EXPECT_FALSE(first.listen());
  EXPECT_FALSE(SingleInstance(store(), deep).askToShow(100ms));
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
