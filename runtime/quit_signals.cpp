#include "runtime/quit_signals.h"

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace pellorin {
namespace {

// The handler writes to [0], the event loop reads [1]. After the first signal nobody reads
// any more, so the write end does not block: a write that finds the socket full is
// dropped, the quit being on its way already.
int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
  const int interrupted = errno;  // the handler may have come between a call and its errno
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
  errno = interrupted;
}

}  // namespace

void quitOnTerminationSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [notifier] {
    notifier->setEnabled(false);
    char byte;
    [[maybe_unused]] const auto read = ::read(signalPipe[1], &byte, 1);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal ignored at start was ignored on purpose (nohup, a background job started
    // by a shell without job control): it stays so.
    struct sigaction atStart {};
    if (::sigaction(signal, nullptr, &atStart) != 0) continue;
    if ((atStart.sa_flags & SA_SIGINFO) == 0 && atStart.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace pellorin
