#include "runtime/single_instance.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include "runtime/lock_file.h"
#include "runtime/settings_store.h"

namespace pellorin {

Q_LOGGING_CATEGORY(lcInstance, "pellorin.instance", QtWarningMsg)

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show");
const QByteArray kShownAnswer = QByteArrayLiteral("shown\n");
constexpr const char* kAnswered = "pellorinAnswered";
// "show " and a token at its longest, and the line's end.
constexpr qsizetype kRequestLimit = 5 + ActivationToken::kMaxSize + 1;

// Each try of a later copy to connect; the first copy's socket takes a connection at once
// once it listens, and before that the connection is refused at once.
constexpr auto kTryWait = std::chrono::milliseconds(200);
constexpr auto kRetryPause = std::chrono::milliseconds(20);
// A peer that connects and says nothing is not kept.
constexpr auto kPeerPatience = std::chrono::seconds(1);

int milliseconds(std::chrono::nanoseconds span) {
  return static_cast<int>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(span).count()));
}

// The store's path with every link and "." or ".." resolved, so that one file has one
// name. A store not made yet is named by its folder's resolved path (as far as that
// exists) and the rest as it stands.
QString canonicalStorePath(const QString& storePath) {
  // Not cleaned first (QFileInfo::absoluteFilePath would): "link/.." is where the link
  // leads, then up, which only the file system knows.
  const QString absolute = QDir::isAbsolutePath(storePath) ? storePath : QDir::currentPath() + u'/' + storePath;
  QString existing = absolute;
  QString rest;
  for (;;) {
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (!canonical.isEmpty()) return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + u'/' + rest);
    const qsizetype slash = existing.lastIndexOf(u'/');
    if (slash <= 0) return QDir::cleanPath(absolute);
    rest = rest.isEmpty() ? existing.mid(slash + 1) : existing.mid(slash + 1) + u'/' + rest;
    existing = existing.left(slash);
  }
}

// Sixteen hex digits of the path's hash: short enough for a socket path, long enough that
// two stores never meet by chance.
QString storeKey(const QString& storePath) {
  const QByteArray path = canonicalStorePath(storePath).toUtf8();
  return QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(16));
}

// The path of one store's lock and socket, less their suffixes.
QString baseName(const QString& storePath, const QString& folder) {
  return folder + QStringLiteral("/pellorin-") + storeKey(storePath);
}

// What a request line (without its end) asks: to show, with the token it carries (none for
// a bare "show"); or, where `refusal` is set, nothing, for the reason it names.
struct Request {
  std::optional<ActivationToken> token;
  const char* refusal = nullptr;
};

Request readRequestLine(QByteArrayView line) {
  if (line == kShowRequest) return {};
  if (!line.startsWith(kShowRequest + ' ')) return {std::nullopt, "not a show request"};
  std::optional<ActivationToken> token = ActivationToken::fromBytes(line.sliced(kShowRequest.size() + 1));
  if (!token) return {std::nullopt, "what follows \"show \" is no activation token"};
  return {std::move(token), nullptr};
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

QString SingleInstance::userStorePath() { return pellorin::userStorePath(); }

// QLockFile reads a lock it cannot take, and the ".rmlock" it takes to remove a stale one,
// with a plain open, which waits for ever on a FIFO.
bool SingleInstance::lockIsInTheWay() const {
  for (const QString& name : {lockPath_, lockPath_ + QStringLiteral(".rmlock")}) {
    if (somethingElseAt(name)) {
      std::fprintf(stderr, "pellorin: %s is not a regular file; running without the one-copy lock\n",
                   QFile::encodeName(name).constData());
      return true;
    }
  }
  return false;
}

bool SingleInstance::claim() {
  if (lockPath_.isEmpty()) {
    qCDebug(lcInstance) << "no private folder for the lock: running without it";
    return true;
  }
  if (lockIsInTheWay()) return true;
  if (lock_.tryLock(0)) {
    qCDebug(lcInstance) << "claimed" << lockPath_;
    return true;
  }
  // A folder where no lock can be made at all keeps no copy from starting.
  if (lock_.error() != QLockFile::LockFailedError) {
    qCDebug(lcInstance) << "cannot make" << lockPath_ << "(QLockFile error" << lock_.error()
                        << "): running without the lock";
    return true;
  }
  switch (removeIfLeftOver(lockPath_)) {
    case LockState::kFree: {
      const bool claimed = !lockIsInTheWay() && lock_.tryLock(0);
      qCDebug(lcInstance) << "a lock left over at" << lockPath_ << "removed;" << (claimed ? "claimed" : "not claimed");
      return claimed;
    }
    case LockState::kHeld:
      qCDebug(lcInstance) << "not claimed:" << lockPath_ << "is held by process" << owner().value_or(-1);
      return false;
    case LockState::kInTheWay:  // put there since the look above
      lockIsInTheWay();
      return true;
  }
  return false;
}

std::optional<pid_t> SingleInstance::owner() const {
  if (lockPath_.isEmpty()) return std::nullopt;
  return lockOwner(lockPath_);
}

bool SingleInstance::listen() {
  if (serverName_.isEmpty() || !lock_.isLocked()) return true;  // a copy on its own: nobody to listen for
  // Only the lock's owner gets here, so a socket file that is there is a dead copy's.
  QLocalServer::removeServer(serverName_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptRequests);
  const bool listening = server_->listen(serverName_);
  if (listening) qCDebug(lcInstance) << "listening on" << serverName_;
  else qCDebug(lcInstance) << "cannot listen on" << serverName_ << ":" << server_->errorString();
  return listening;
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
  if (peer->state() != QLocalSocket::ConnectedState) return;
  const QByteArray seen = peer->peek(kRequestLimit + 1);
  const qsizetype end = seen.indexOf('\n');
  if (end < 0) {
    if (seen.size() > kRequestLimit) {
      qCDebug(lcInstance) << "request refused: no line's end within" << kRequestLimit << "bytes";
      peer->abort();
    }
    return;  // else the rest is on its way
  }
  if (peer->bytesAvailable() != end + 1) {
    qCDebug(lcInstance) << "request refused: more bytes after its line";
    peer->abort();
    return;
  }
  // The line may hold a token: it is told by its length alone.
  Request request = readRequestLine(QByteArrayView(seen).first(end));
  if (request.refusal != nullptr) {
    qCDebug(lcInstance) << "request refused:" << request.refusal << "(a line of" << end << "bytes)";
    peer->abort();
    return;
  }
  if (request.token) qCDebug(lcInstance) << "request taken, with a token of" << request.token->size() << "bytes";
  else qCDebug(lcInstance) << "request taken, without a token";
  peer->read(end + 1);
  // Shown only once the answer has reached the asker: one that has given up and left (as
  // from a copy that was stopped while it asked) was told nothing was shown, and nothing is.
  connect(peer, &QLocalSocket::bytesWritten, this,
          [this, peer, token = request.token ? request.token->text() : QString()] {
            if (peer->bytesToWrite() > 0 || peer->property(kAnswered).toBool()) return;
            peer->setProperty(kAnswered, true);
            qCDebug(lcInstance) << "the answer reached the asker: showing";
            emit showRequested(token);
          });
  peer->write(kShownAnswer);
  peer->disconnectFromServer();  // once the answer is out
}

bool SingleInstance::askToShow(std::chrono::milliseconds patience,
                               const std::optional<ActivationToken>& activationToken) {
  if (serverName_.isEmpty()) return false;
  QByteArray request = kShowRequest;
  if (activationToken) request += ' ' + activationToken->bytes();
  request += '\n';
  if (activationToken) {
    qCDebug(lcInstance) << "asking the first copy to show itself, with a token of" << activationToken->size()
                        << "bytes";
  } else {
    qCDebug(lcInstance) << "asking the first copy to show itself, without a token";
  }
  const auto deadline = std::chrono::steady_clock::now() + patience;
  const auto left = [&deadline] { return deadline - std::chrono::steady_clock::now(); };
  for (;;) {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (socket.waitForConnected(std::min(milliseconds(kTryWait), milliseconds(left())))) {
      socket.write(request);
      while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(milliseconds(left()))) {
      }
      // A copy that is stopped or hung still takes the connection and the bytes: only its
      // answer tells that it runs.
      QByteArray answer;
      while (answer.size() < kShownAnswer.size() && socket.waitForReadyRead(milliseconds(left()))) {
        answer += socket.read(kShownAnswer.size() - answer.size());
      }
      if (answer == kShownAnswer) {
        qCDebug(lcInstance) << "the first copy answered";
        return true;
      }
      if (socket.state() == QLocalSocket::ConnectedState) {  // connected, and silent till the end
        qCDebug(lcInstance) << "the first copy took the request and did not answer";
        return false;
      }
    }
    if (left() <= kRetryPause) {
      qCDebug(lcInstance) << "the first copy could not be reached:" << socket.errorString();
      return false;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace pellorin
