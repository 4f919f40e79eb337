#include "desktop/bus_probe.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QStringList>

namespace pellorin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kSlice{50};

struct UnixAddress {
  sockaddr_un socket{};
  socklen_t length = 0;
};

// What one entry of an address is to the probe.
struct Entry {
  enum class Kind { kUnix, kOther, kUnusable } kind = Kind::kUnusable;
  UnixAddress address;
};

std::optional<UnixAddress> makeUnixAddress(const QByteArray& value, bool abstract) {
  UnixAddress result;
  const std::size_t offset = abstract ? 1 : 0;
  if (value.isEmpty() || offset + static_cast<std::size_t>(value.size()) >= sizeof result.socket.sun_path) {
    return std::nullopt;
  }
  result.socket.sun_family = AF_UNIX;
  std::memcpy(result.socket.sun_path + offset, value.constData(), static_cast<std::size_t>(value.size()));
  // An abstract name is exactly its bytes; a path ends at its terminating zero.
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                         static_cast<std::size_t>(value.size()) + (abstract ? 0 : 1));
  return result;
}

// Values are %-escaped in an address. Of the Unix keys, only path, abstract and runtime
// name a socket to connect to; tmpdir and dir are for listening, and libdbus refuses them
// to a client, as it refuses an entry it cannot read.
Entry parseEntry(const QString& entry) {
  const qsizetype colon = entry.indexOf(QLatin1Char(':'));
  if (colon <= 0) return {};
  if (entry.left(colon) != QLatin1String("unix")) return {Entry::Kind::kOther, {}};
  for (const QString& pair : entry.mid(colon + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString key = pair.section(QLatin1Char('='), 0, 0);
    const QByteArray value = QByteArray::fromPercentEncoding(pair.section(QLatin1Char('='), 1).toUtf8());
    std::optional<UnixAddress> address;
    if (key == QLatin1String("path")) {
      address = makeUnixAddress(value, false);
    } else if (key == QLatin1String("abstract")) {
      address = makeUnixAddress(value, true);
    } else if (key == QLatin1String("runtime") && value == "yes") {
      const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
      if (!runtimeDir.isEmpty()) address = makeUnixAddress(runtimeDir + "/bus", false);
    } else {
      continue;
    }
    if (!address) return {};
    return {Entry::Kind::kUnix, *address};
  }
  return {};
}

class Socket {
 public:
  Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Polls fd for events until deadline, a slice at a time. Nothing in revents: the time
// ran out, or keepWaiting said to stop (then gaveUp is set).
short pollUntil(int fd, short events, Clock::time_point deadline, const std::function<bool()>& keepWaiting,
                bool& gaveUp) {
  pollfd watched{fd, events, 0};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    const int ready = ::poll(&watched, 1, static_cast<int>(std::min(left, kSlice).count()));
    if (ready > 0) return watched.revents;
    if (ready < 0 && errno != EINTR) return POLLERR;
    if (!keepWaiting()) {
      gaveUp = true;
      return 0;
    }
  }
}

enum class Opened { kYes, kNo, kBusy };

// A stopped bus still has its connections accepted by the kernel, up to its backlog;
// beyond it, a blocking connect would wait for as long as the bus stays stopped.
Opened openSocket(int fd, const UnixAddress& address, Clock::time_point deadline,
                  const std::function<bool()>& keepWaiting, bool& gaveUp) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.socket), address.length) == 0) return Opened::kYes;
  if (errno == EAGAIN) return Opened::kBusy;
  if (errno != EINPROGRESS && errno != EINTR) return Opened::kNo;
  if ((pollUntil(fd, POLLOUT, deadline, keepWaiting, gaveUp) & (POLLOUT | POLLERR | POLLHUP)) == 0) {
    return Opened::kBusy;
  }
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 ? Opened::kYes : Opened::kNo;
}

}  // namespace

BusProbe awaitBusAnswer(const QString& address, std::chrono::milliseconds limit,
                        const std::function<bool()>& keepWaiting) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (const QString& text : address.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const Entry entry = parseEntry(text);
    if (entry.kind == Entry::Kind::kUnusable) continue;
    if (entry.kind == Entry::Kind::kOther) return {BusAnswer::kAnswered, text};

    const Socket socket;
    if (socket.fd() < 0) continue;
    bool gaveUp = false;
    const Opened opened = openSocket(socket.fd(), entry.address, deadline, keepWaiting, gaveUp);
    if (gaveUp) return {BusAnswer::kGaveUp, {}};
    if (opened == Opened::kNo) continue;
    // From here on libdbus would keep to this entry.
    if (opened == Opened::kBusy) return {BusAnswer::kSilent, {}};
    // The credentials byte, then AUTH with no mechanism: a bus answers with the ones it takes.
    static constexpr char kHello[] = "\0AUTH\r\n";
    if (::send(socket.fd(), kHello, sizeof kHello - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kHello - 1)) {
      return {errno == EAGAIN ? BusAnswer::kSilent : BusAnswer::kUnreachable, {}};
    }
    const short ready = pollUntil(socket.fd(), POLLIN, deadline, keepWaiting, gaveUp);
    if (gaveUp) return {BusAnswer::kGaveUp, {}};
    if (ready == 0) return {BusAnswer::kSilent, {}};
    char answer[64];
    if (::recv(socket.fd(), answer, sizeof answer, MSG_DONTWAIT) > 0) return {BusAnswer::kAnswered, text};
    return {BusAnswer::kUnreachable, {}};
  }
  return {BusAnswer::kUnreachable, {}};
}

}  // namespace pellorin
