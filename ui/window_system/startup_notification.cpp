#include "ui/window_system/startup_notification.h"

#include <algorithm>
#include <charconv>

namespace pellorin::ui {

std::optional<std::uint32_t> timeOfStartup(const ActivationToken& id) {
  const QByteArray& bytes = id.bytes();
  const qsizetype at = bytes.lastIndexOf("_TIME");
  if (at < 0) return std::nullopt;
  const char* first = bytes.constData() + at + 5;
  const char* last = bytes.constData() + bytes.size();
  std::uint32_t time = 0;
  const auto [end, error] = std::from_chars(first, last, time);
  if (error != std::errc() || end != last || time == 0) return std::nullopt;
  return time;
}

QByteArray startupRemoveMessage(const ActivationToken& id) {
  QByteArray message = "remove: ID=\"";
  for (const char c : id.bytes()) {
    if (c == '"' || c == '\\') message += '\\';
    message += c;
  }
  message += '"';
  return message;
}

std::vector<XMessagePiece> startupMessagePieces(QByteArrayView message) {
  const QByteArray ended = message.toByteArray() + '\0';
  std::vector<XMessagePiece> pieces;
  for (qsizetype sent = 0; sent < ended.size(); sent += qsizetype{XMessagePiece::kSize}) {
    XMessagePiece piece{pieces.empty() ? "_NET_STARTUP_INFO_BEGIN" : "_NET_STARTUP_INFO", {}};
    const auto count = std::min<qsizetype>(qsizetype{XMessagePiece::kSize}, ended.size() - sent);
    std::copy_n(ended.constData() + sent, count, piece.bytes.begin());
    pieces.push_back(piece);
  }
  return pieces;
}

}  // namespace pellorin::ui
