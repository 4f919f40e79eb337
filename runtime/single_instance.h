// One running copy per user and settings store.
//
// Every copy loads the store at start and saves all of it when it closes, so two copies on
// one store would each put back their own target over the other's. The first copy on a
// store holds a lock file and listens on a local socket; a later start on the same store
// finds the lock taken, asks the first copy over the socket to show itself, and leaves
// without building a window or touching the store. Copies on other stores (another
// XDG_CONFIG_HOME) never meet: the lock and the socket are named after a hash of the
// store's canonical path, so the same file reached through a linked folder is one store.
//
// Both live in a private folder: $XDG_RUNTIME_DIR (which the session makes 0700), or where
// that is not set, a folder of the user's own in the temporary folder, made 0700 here.
// The socket is open to its owner only, and the one request it takes is "show\n" or
// "show <token>\n", the token being the later start's activation token (XDG_ACTIVATION_TOKEN
// or DESKTOP_STARTUP_ID, by the one rule of runtime/activation_token.h), which lets the
// window manager raise the window for it; any other bytes are dropped. The first copy
// answers "shown\n" from its event loop, so a later start knows a copy that is stopped or
// hung (whose socket still takes a connection and a few bytes) from one that shows itself;
// and it shows itself only once the answer is out, so a request that a later start gave up
// on is not acted on when a stopped copy runs again.
//
// A copy that is killed leaves its files behind. The lock file names its owner's process,
// and a lock whose owner is gone is taken over (QLockFile); a live owner also holds a
// kernel lock (flock) on it for as long as it runs, so a lock file that nobody holds and
// that is older than a moment is left over whatever it says, and is removed. The socket
// file is removed by the copy that takes the lock, before it listens. The lock is looked at
// without ever waiting (runtime/lock_file.h): something that is no file at its name (a
// FIFO, a folder) leaves every copy on its own, and is left alone.
#pragma once

#include <chrono>
#include <optional>

#include <sys/types.h>

#include <QLockFile>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include "runtime/activation_token.h"

class QLocalServer;
class QLocalSocket;

namespace pellorin {

// "pellorin.instance": the lock claimed or not, requests taken or refused and why. A token
// shows as its length only.
Q_DECLARE_LOGGING_CATEGORY(lcInstance)

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  // `storePath`: the settings file this copy works on. `folder`: where the lock and the
  // socket go; empty (no private folder to be had) leaves every copy on its own.
  SingleInstance(const QString& storePath, const QString& folder);
  ~SingleInstance() override;

  // $XDG_RUNTIME_DIR, else a private folder of the user's in the temporary folder; empty
  // when neither can be had safely.
  static QString defaultFolder();
  // The file QtSettingsStore() opens.
  static QString userStorePath();
  // True when this is the one copy on its store (or when no lock can be had at all, since
  // refusing to start would be worse). Needs no event loop: call it before the window.
  bool claim();
  // Takes show requests from later copies; needs an application object. False when the
  // socket cannot be opened (the program runs on, only later starts cannot reach it); true
  // when there is nothing to listen for (no lock held).
  bool listen();
  // From a later copy: tells the first to show itself, passing `activationToken` on where
  // there is one, and trying again for `patience` while the first is still starting. True
  // when the first copy answered that it took the request.
  bool askToShow(std::chrono::milliseconds patience, const std::optional<ActivationToken>& activationToken = {});
  // The process that holds the lock, as its lock file names it.
  std::optional<pid_t> owner() const;

  QString lockPath() const { return lockPath_; }
  QString serverName() const { return serverName_; }

 signals:
  // `activationToken`: the later start's, empty when it had none.
  void showRequested(const QString& activationToken);

 private:
  void acceptRequests();
  void readRequest(QLocalSocket* peer);
  bool lockIsInTheWay() const;

  QString lockPath_;
  QString serverName_;
  QLockFile lock_;
  QLocalServer* server_ = nullptr;
};

}  // namespace pellorin
