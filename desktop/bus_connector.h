// The connection to the session bus, made on a thread of its own and handed back.
//
// Qt connects on its one bus thread, which serves every connection of the program, and
// waits there, under a lock that every connection takes, for the bus's greeting and its
// answer to Hello (libdbus gives up after 25 s); the thread that asked waits for Qt's bus
// thread meanwhile. The window's thread must never wait so, so the connection is made on
// a thread of the connector's own. That thread first asks the bus on a socket of its own
// (desktop/bus_probe.h), so that Qt is handed only a bus that answered a moment ago: a
// bus stopped at start-up holds up neither Qt's bus thread nor the program's end. A bus
// that is there but silent is asked again after 1 s, then ever more slowly, up to once a
// minute; one that is not there is left alone. Once Qt has connected, subscribe runs on
// that thread too (subscribing to a bus signal waits on Qt's bus thread as well), and
// what it made goes to the receiver's thread with the connection.
//
// The end: finish() tells the thread to stop and waits for it, at most the probe's limit.
// Outside Qt it stops within 50 ms. Inside Qt nothing cuts its wait short but the bus,
// or a socket shut under libdbus, and from outside the connector's socket looks like any
// other connection of the program to that bus (Qt's own session connection among them),
// so no socket is touched: the thread is left to Qt, held joinable (joinHeldThreads),
// and finish() says so. The program must then end at once, without static destructors:
// QtDBus's would wait for its bus thread, and run beside the connecting thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace pellorin {

class BusConnector final {
 public:
  struct Connected {
    QDBusConnection connection;
    std::unique_ptr<QObject> subscriptions;  // what subscribe made, in the receiver's thread
  };
  // Runs on the connecting thread, once connected.
  using Subscribe = std::function<std::unique_ptr<QObject>(const QDBusConnection&)>;

  // Starts at once. address: a D-Bus address, its entries separated by ';'. connectionName:
  // Qt's name for the connection, one per connector. connected is called in receiver's
  // thread once the connection is there to take.
  BusConnector(QString address, QString connectionName, Subscribe subscribe, QObject* receiver,
               std::function<void()> connected);
  // finish(): a thread still inside Qt is held.
  ~BusConnector();
  BusConnector(const BusConnector&) = delete;
  BusConnector& operator=(const BusConnector&) = delete;

  // The connection, once, after connected was called. The taker closes it
  // (QDBusConnection::disconnectFromBus); one never taken is closed by finish().
  std::optional<Connected> take();

  // Tells the thread to stop and waits for it, at most kBusProbeLimit. True when it
  // ended; false when it is still inside Qt: then it is held, and the program must end
  // without static destructors. Asked again, says the same at once.
  bool finish();

  // Joins the held threads that end within limit; true when none is left held.
  static bool joinHeldThreads(std::chrono::milliseconds limit);

 private:
  struct State;

  static void connectInBackground(State& state, const QString& address, const QString& name,
                                  const Subscribe& subscribe, QObject* receiver,
                                  const std::function<void()>& connected);

  QString connectionName_;
  std::shared_ptr<State> state_;
  std::thread thread_;
  std::optional<bool> ended_;
};

}  // namespace pellorin
