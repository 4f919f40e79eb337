// A private session bus for one test: its own dbus-daemon, ended by its process id when
// the test ends, so no test ever talks to the desktop's bus.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/types.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace pellorin::testing {

class PrivateBus {
 public:
  // listen: where the daemon listens, as a D-Bus address; a socket in /tmp when empty.
  explicit PrivateBus(const QString& listen = QString());
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool isUp() const { return !address_.isEmpty(); }
  QString address() const { return address_; }
  pid_t pid() const { return static_cast<pid_t>(daemon_.processId()); }
  void stop() const { ::kill(pid(), SIGSTOP); }
  void resume() const { ::kill(pid(), SIGCONT); }

  // A further client on this bus, under a name of its own.
  QDBusConnection connect(const QString& name);

 private:
  QProcess daemon_;
  QString address_;
  QStringList connections_;
};

// A call that keeps the event loop running while it waits (the object called may live
// in this very thread), for at most five seconds; an error reply when it timed out. The
// signals sent before the reply have reached their receivers when it returns.
QDBusMessage callAndWait(const QDBusConnection& connection, const QDBusMessage& message);

// A Unix socket that listens and never says a word, as a bus stopped at start looks from
// outside: connections are taken (by the kernel, into the backlog) but never answered.
// With a full backlog, a blocking connect() to it waits until the listener goes.
class SilentListener {
 public:
  explicit SilentListener(bool fullBacklog);
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  bool isUp() const { return listener_ >= 0; }
  QString address() const;
  // Closes the listening socket: a connect() waiting on it fails.
  void close();

 private:
  QTemporaryDir dir_;
  int listener_ = -1;
  std::vector<int> queued_;  // the connections that fill the backlog
};

// A bus that answers the first connection's greeting (the probe's) and no other: as if it
// stopped right after the probe heard it. What the others send stays unread.
class HalfDeadBus {
 public:
  HalfDeadBus();
  ~HalfDeadBus();
  HalfDeadBus(const HalfDeadBus&) = delete;
  HalfDeadBus& operator=(const HalfDeadBus&) = delete;

  bool isUp() const { return listener_ >= 0; }
  QString address() const;
  int connections() const { return count_; }
  // Whether the client ended the index-th connection (from 0) or shut its socket down.
  bool endedByClient(int index);
  // Goes: every connection ends, and a client waiting on one fails.
  void close();

 private:
  void serve();

  QTemporaryDir dir_;
  int listener_ = -1;
  std::mutex mutex_;
  std::vector<int> accepted_;
  std::atomic<int> count_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Fails the calls it guards when they have not returned within the limit, by resuming
// the stopped bus a blocked call is waiting for (or doing what unblocks it): the test
// goes on and reports it.
class Watchdog {
 public:
  Watchdog(const PrivateBus& bus, std::chrono::milliseconds limit);
  Watchdog(std::function<void()> unblock, std::chrono::milliseconds limit);
  ~Watchdog();
  // False when the limit passed first.
  bool finish();

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace pellorin::testing
