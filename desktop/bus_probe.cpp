#include "desktop/bus_probe.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QStringList>

namespace pellorin {
namespace {

constexpr int kSliceMs = 250;

// The first entry of a D-Bus address as the socket address it names, when it is a Unix
// socket by path or in the abstract namespace; values are %-escaped in an address.
bool unixSocketAddress(const QString& address, sockaddr_un& socketAddress, socklen_t& length) {
  const QString entry = address.section(QLatin1Char(';'), 0, 0);
  if (!entry.startsWith(QLatin1String("unix:"))) return false;
  for (const QString& pair : entry.mid(5).split(QLatin1Char(','))) {
    const QString key = pair.section(QLatin1Char('='), 0, 0);
    const QByteArray value = QByteArray::fromPercentEncoding(pair.section(QLatin1Char('='), 1).toUtf8());
    const bool abstract = key == QLatin1String("abstract");
    if (!abstract && key != QLatin1String("path")) continue;
    const std::size_t offset = abstract ? 1 : 0;
    if (value.isEmpty() || offset + static_cast<std::size_t>(value.size()) >= sizeof socketAddress.sun_path) {
      return false;
    }
    std::memset(&socketAddress, 0, sizeof socketAddress);
    socketAddress.sun_family = AF_UNIX;
    std::memcpy(socketAddress.sun_path + offset, value.constData(), static_cast<std::size_t>(value.size()));
    // An abstract name is exactly its bytes; a path ends at its terminating zero.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + static_cast<std::size_t>(value.size()) +
                                    (abstract ? 0 : 1));
    return true;
  }
  return false;
}

class Socket {
 public:
  Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

BusAnswer awaitBusAnswer(const QString& address, const std::function<bool()>& keepWaiting) {
  sockaddr_un socketAddress{};
  socklen_t length = 0;
  if (!unixSocketAddress(address, socketAddress, length)) return BusAnswer::kAnswered;

  const Socket socket;
  if (socket.fd() < 0) return BusAnswer::kUnreachable;
  // A stopped bus still has its connections accepted by the kernel, up to its backlog.
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&socketAddress), length) != 0) {
    return BusAnswer::kUnreachable;
  }
  // The credentials byte, then AUTH with no mechanism: a bus answers with the ones it takes.
  static constexpr char kHello[] = "\0AUTH\r\n";
  if (::send(socket.fd(), kHello, sizeof kHello - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kHello - 1)) {
    return BusAnswer::kUnreachable;
  }
  pollfd readable{socket.fd(), POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&readable, 1, kSliceMs);
    if (ready < 0 && errno != EINTR) return BusAnswer::kUnreachable;
    if (ready > 0) {
      char answer[64];
      return ::recv(socket.fd(), answer, sizeof answer, 0) > 0 ? BusAnswer::kAnswered : BusAnswer::kUnreachable;
    }
    if (!keepWaiting()) return BusAnswer::kGaveUp;
  }
}

}  // namespace pellorin
