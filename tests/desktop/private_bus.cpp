#include "tests/desktop/private_bus.h"

#include <QCoreApplication>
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

Watchdog::Watchdog(const PrivateBus& bus, std::chrono::milliseconds limit)
    : thread_([this, pid = bus.pid(), limit] {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
          fired_ = true;
          ::kill(pid, SIGCONT);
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
