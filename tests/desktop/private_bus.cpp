#include "tests/desktop/private_bus.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTest>

namespace pellorin::testing {

PrivateBus::PrivateBus(const QString& listen) {
  daemon_.setProgram(QStringLiteral("dbus-daemon"));
  QStringList arguments{QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                        QStringLiteral("--print-address=1")};
  if (!listen.isEmpty()) arguments.append(QStringLiteral("--address=") + listen);
  daemon_.setArguments(arguments);
  daemon_.setProcessChannelMode(QProcess::SeparateChannels);
  daemon_.start();
  if (!daemon_.waitForStarted(5000)) return;
  while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
  }
  address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
  for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
  if (daemon_.state() == QProcess::NotRunning) return;
  resume();
  ::kill(pid(), SIGTERM);
  if (!daemon_.waitForFinished(5000)) {
    ::kill(pid(), SIGKILL);
    daemon_.waitForFinished(5000);
  }
}

QDBusConnection PrivateBus::connect(const QString& name) {
  const QString unique = name + QLatin1Char('-') + QString::number(pid());
  connections_.append(unique);
  return QDBusConnection::connectToBus(address_, unique);
}

QDBusMessage callAndWait(const QDBusConnection& connection, const QDBusMessage& message) {
  QDBusPendingCall call = connection.asyncCall(message, 5000);
  if (!QTest::qWaitFor([&] { return call.isFinished(); }, 6000)) {
    return message.createErrorReply(QDBusError::Timeout, QStringLiteral("no answer"));
  }
  // Signals that came before the reply are queued to their receivers by now: deliver them.
  QCoreApplication::processEvents();
  return call.reply();
}

SilentListener::SilentListener(bool fullBacklog) {
  const QByteArray path = QFile::encodeName(dir_.filePath(QStringLiteral("bus")));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!dir_.isValid() || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, fullBacklog ? 0 : 16) != 0) {
    ::close(fd);
    return;
  }
  listener_ = fd;
  if (!fullBacklog) return;
  for (int tries = 0; tries < 16; ++tries) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (client < 0) break;
    queued_.push_back(client);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (errno == EAGAIN) return;  // full
      break;
    }
  }
  close();  // the backlog never filled: not what the test asked for
}

SilentListener::~SilentListener() { close(); }

QString SilentListener::address() const { return QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("bus")); }

void SilentListener::close() {
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  for (const int fd : queued_) ::close(fd);
  queued_.clear();
}

HalfDeadBus::HalfDeadBus() {
  const QByteArray path = QFile::encodeName(dir_.filePath(QStringLiteral("bus")));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!dir_.isValid() || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0) {
    ::close(listener_);
    listener_ = -1;
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

HalfDeadBus::~HalfDeadBus() { close(); }

QString HalfDeadBus::address() const { return QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("bus")); }

void HalfDeadBus::serve() {
  while (!stop_) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      const std::lock_guard lock(mutex_);
      accepted_.push_back(fd);
    }
    if (++count_ == 1) {
      pollfd said{fd, POLLIN, 0};
      char heard[64];
      if (::poll(&said, 1, 2000) > 0 && ::recv(fd, heard, sizeof heard, 0) > 0) {
        static constexpr char kAnswer[] = "REJECTED EXTERNAL\r\n";
        ::send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
      }
    }
  }
}

bool HalfDeadBus::endedByClient(int index) {
  const std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= accepted_.size()) return false;
  // What the client sent is read and dropped, unanswered, down to the end if there is one.
  char heard[256];
  for (;;) {
    const ssize_t got = ::recv(accepted_[static_cast<std::size_t>(index)], heard, sizeof heard, MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0) return errno != EAGAIN && errno != EINTR;
  }
}

void HalfDeadBus::close() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  const std::lock_guard lock(mutex_);
  for (const int fd : accepted_) ::close(fd);
  accepted_.clear();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

Watchdog::Watchdog(const PrivateBus& bus, std::chrono::milliseconds limit)
    : Watchdog([pid = bus.pid()] { ::kill(pid, SIGCONT); }, limit) {}

Watchdog::Watchdog(std::function<void()> unblock, std::chrono::milliseconds limit)
    : thread_([this, unblock = std::move(unblock), limit] {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
          fired_ = true;
          unblock();
        }
      }) {}

Watchdog::~Watchdog() { finish(); }

bool Watchdog::finish() {
  {
    const std::lock_guard lock(mutex_);
    finished_ = true;
  }
  done_.notify_all();
  if (thread_.joinable()) thread_.join();
  return !fired_;
}

}  // namespace pellorin::testing
