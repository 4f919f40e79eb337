#include "runtime/single_instance.h"

#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include "core/settings.h"

namespace pellorin {
namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");

// Far beyond the time between QLockFile creating its file and locking it.
constexpr auto kLeftOverAge = std::chrono::seconds(1);
// Each try of a later copy; the first copy answers within a few milliseconds once it
// listens, and before that the connection is refused at once.
constexpr auto kTryWait = std::chrono::milliseconds(200);
constexpr auto kRetryPause = std::chrono::milliseconds(20);
// A peer that connects and says nothing is not kept.
constexpr auto kPeerPatience = std::chrono::seconds(1);

int milliseconds(std::chrono::milliseconds span) { return static_cast<int>(span.count()); }

// Sixteen hex digits of the path's hash: short enough for a socket path, long enough that
// two stores never meet by chance.
QString storeKey(const QString& storePath) {
  const QByteArray path = QFileInfo(storePath).absoluteFilePath().toUtf8();
  return QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(16));
}

// A lock file that nobody holds a kernel lock on and that is older than a moment: its owner
// died, whatever the file says of it (it may be empty, or name a process id used again
// since). Removed only while it is still the same file, so a lock just made by a copy
// starting at this instant is never taken away.
bool removeIfLeftOver(const QString& lock) {
  const QByteArray name = QFile::encodeName(lock);
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool removed = false;
  struct stat held {};
  struct stat named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
      ::lstat(name.constData(), &named) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
    const auto modified = std::chrono::seconds(held.st_mtim.tv_sec) + std::chrono::nanoseconds(held.st_mtim.tv_nsec);
    const auto age = std::chrono::system_clock::now().time_since_epoch() - modified;
    // A clock put back makes the age negative: a lock from before is as old either way.
    removed = (age > kLeftOverAge || age < -kLeftOverAge) && ::unlink(name.constData()) == 0;
  }
  ::close(fd);
  return removed;
}

// The path of one store's lock and socket, less their suffixes.
QString baseName(const QString& storePath, const QString& folder) {
  return folder + QStringLiteral("/pellorin-") + storeKey(storePath);
}

}  // namespace

SingleInstance::SingleInstance(const QString& storePath, const QString& folder)
    : lockPath_(folder.isEmpty() ? QString() : baseName(storePath, folder) + QStringLiteral(".lock")),
      serverName_(folder.isEmpty() ? QString() : baseName(storePath, folder) + QStringLiteral(".socket")),
      lock_(lockPath_) {
  // The owner's process id decides, never the age: a copy may run for months.
  lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return runtime;

  const uid_t user = ::getuid();
  const QString folder = QDir::tempPath() + QStringLiteral("/pellorin-") + QString::number(user);
  const QByteArray name = QFile::encodeName(folder);
  ::mkdir(name.constData(), 0700);  // there already: judged below like a new one
  struct stat status {};
  // The temporary folder is everyone's: a folder there counts only when it is a real
  // folder of this user's, never a link someone else put in its place.
  if (::lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != user) return {};
  if ((status.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0) return {};
  return folder;
}

QString SingleInstance::userStorePath() {
  // QSettings' own rule for a user's file of an organization and an application.
  const QString name = QString::fromUtf8(kSettingsApplication.data(), static_cast<qsizetype>(kSettingsApplication.size()));
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + name + u'/' + name +
         QStringLiteral(".conf");
}

bool SingleInstance::claim() {
  if (lockPath_.isEmpty()) return true;
  if (lock_.tryLock(0)) return true;
  // A folder where no lock can be made at all keeps no copy from starting.
  if (lock_.error() != QLockFile::LockFailedError) return true;
  return removeIfLeftOver(lockPath_) && lock_.tryLock(0);
}

bool SingleInstance::listen() {
  if (serverName_.isEmpty() || !lock_.isLocked()) return false;
  // Only the lock's owner gets here, so a socket file that is there is a dead copy's.
  QLocalServer::removeServer(serverName_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptRequests);
  return server_->listen(serverName_);
}

void SingleInstance::acceptRequests() {
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] { readRequest(peer); });
    QTimer::singleShot(kPeerPatience, peer, [peer] { peer->abort(); });
    if (peer->bytesAvailable() > 0) readRequest(peer);
  }
}

void SingleInstance::readRequest(QLocalSocket* peer) {
  if (peer->bytesAvailable() < kShowRequest.size()) return;  // the rest is on its way
  const bool show = peer->read(kShowRequest.size()) == kShowRequest && peer->bytesAvailable() == 0;
  peer->abort();
  if (show) emit showRequested();
}

bool SingleInstance::askToShow(std::chrono::milliseconds patience) {
  if (serverName_.isEmpty()) return false;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    QLocalSocket socket;
    socket.connectToServer(serverName_, QIODevice::WriteOnly);
    if (socket.waitForConnected(milliseconds(kTryWait))) {
      socket.write(kShowRequest);
      while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(milliseconds(kTryWait))) {
      }
      const bool sent = socket.bytesToWrite() == 0;
      socket.disconnectFromServer();
      if (sent) return true;
    }
    if (std::chrono::steady_clock::now() + kRetryPause >= deadline) return false;
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace pellorin
