#include "desktop/bus_connector.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include <QDBusError>
#include <QMetaObject>

#include "desktop/bus_log.h"
#include "desktop/bus_probe.h"

namespace pellorin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kSlowestRetry{60'000};

}  // namespace

// Shared by the connector and its thread, which may outlive it (held).
struct BusConnector::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool ownerWaits = true;  // cleared by finish(): the thread stops at its next look
  bool ended = false;
  std::optional<Connected> connected;
};

namespace {

// Threads whose owners finished while they were inside Qt. Never destroyed: a joinable
// std::thread's destructor would end the program.
struct HeldThreads {
  struct Held {
    std::thread thread;
    std::function<bool(Clock::time_point)> endsBy;  // waits until then for the thread's end
  };
  std::mutex mutex;
  std::vector<Held> threads;
};

HeldThreads& heldThreads() {
  static auto* const held = new HeldThreads;
  return *held;
}

}  // namespace

BusConnector::BusConnector(QString address, QString connectionName, Subscribe subscribe, QObject* receiver,
                           std::function<void()> connected)
    : connectionName_(std::move(connectionName)), state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_, address = std::move(address), name = connectionName_,
                         subscribe = std::move(subscribe), receiver, connected = std::move(connected)] {
    connectInBackground(*state, address, name, subscribe, receiver, connected);
    {
      const std::lock_guard lock(state->mutex);
      state->ended = true;
    }
    state->changed.notify_all();
  });
}

void BusConnector::connectInBackground(State& state, const QString& address, const QString& name,
                                       const Subscribe& subscribe, QObject* receiver,
                                       const std::function<void()>& connected) {
  const auto ownerWaits = [&state] {
    const std::lock_guard lock(state.mutex);
    return state.ownerWaits;
  };
  // Pauses before the next try; false when the owner finished meanwhile.
  std::chrono::milliseconds nextTry = kFirstRetry;
  const auto pause = [&state, &nextTry] {
    std::unique_lock lock(state.mutex);
    if (!state.ownerWaits) return false;
    qCDebug(lcBus) << "asking again in" << nextTry.count() << "ms";
    const bool finished = state.changed.wait_for(lock, nextTry, [&state] { return !state.ownerWaits; });
    nextTry = std::min(nextTry * 2, kSlowestRetry);
    return !finished;
  };
  for (;;) {
    qCDebug(lcBus) << "asking the bus at" << address;
    const BusProbe probe = awaitBusAnswer(address, kBusProbeLimit, ownerWaits);
    switch (probe.answer) {
      case BusAnswer::kAnswered:
        qCDebug(lcBus) << "the bus answered at" << probe.entry;
        break;
      case BusAnswer::kSilent:
        qCDebug(lcBus) << "the bus is silent";
        if (!pause()) return;
        continue;
      case BusAnswer::kUnreachable:
        qCDebug(lcBus) << "gave up: no bus at" << address;
        return;
      case BusAnswer::kGaveUp:
        return;
    }
    if (!ownerWaits()) return;
    QDBusConnection connection = QDBusConnection::connectToBus(probe.entry, name);
    if (!connection.isConnected()) {
      // The bus fell silent or went after it answered: asked again like a silent one.
      qCDebug(lcBus) << "Qt could not connect:" << connection.lastError().message();
      QDBusConnection::disconnectFromBus(name);
      if (!pause()) return;
      continue;
    }
    std::unique_ptr<QObject> subscriptions = subscribe ? subscribe(connection) : nullptr;
    std::unique_lock lock(state.mutex);
    if (!state.ownerWaits) {
      lock.unlock();
      subscriptions.reset();
      QDBusConnection::disconnectFromBus(name);
      return;
    }
    qCDebug(lcBus) << "connected as" << connection.baseService();
    if (subscriptions) subscriptions->moveToThread(receiver->thread());
    state.connected = Connected{connection, std::move(subscriptions)};
    QMetaObject::invokeMethod(receiver, connected, Qt::QueuedConnection);
    return;
  }
}

BusConnector::~BusConnector() { finish(); }

std::optional<BusConnector::Connected> BusConnector::take() {
  const std::lock_guard lock(state_->mutex);
  return std::exchange(state_->connected, std::nullopt);
}

bool BusConnector::finish() {
  if (ended_) return *ended_;
  bool ended = false;
  std::optional<Connected> untaken;
  {
    std::unique_lock lock(state_->mutex);
    state_->ownerWaits = false;
    state_->changed.notify_all();
    ended = state_->changed.wait_for(lock, kBusProbeLimit, [this] { return state_->ended; });
    untaken = std::exchange(state_->connected, std::nullopt);
  }
  ended_ = ended;
  if (untaken) {
    // Handed over and ended right after: Qt's bus thread is free.
    untaken.reset();
    QDBusConnection::disconnectFromBus(connectionName_);
  }
  if (ended) {
    thread_.join();
    return true;
  }
  qCDebug(lcBus) << "the connecting thread is still inside Qt after" << kBusProbeLimit.count()
                 << "ms: left to Qt, held";
  HeldThreads& held = heldThreads();
  const std::lock_guard lock(held.mutex);
  held.threads.push_back({std::move(thread_), [state = state_](Clock::time_point deadline) {
                            std::unique_lock stateLock(state->mutex);
                            return state->changed.wait_until(stateLock, deadline, [&state] { return state->ended; });
                          }});
  return false;
}

bool BusConnector::joinHeldThreads(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  HeldThreads& held = heldThreads();
  std::vector<HeldThreads::Held> waiting;
  {
    const std::lock_guard lock(held.mutex);
    waiting.swap(held.threads);
  }
  std::vector<HeldThreads::Held> left;
  for (HeldThreads::Held& each : waiting) {
    if (each.endsBy(deadline)) {
      each.thread.join();
    } else {
      left.push_back(std::move(each));
    }
  }
  const std::lock_guard lock(held.mutex);
  for (HeldThreads::Held& each : left) held.threads.push_back(std::move(each));
  return held.threads.empty();
}

}  // namespace pellorin
