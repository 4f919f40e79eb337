// The launchee's side of X11 startup notification, as bytes: what the window reads from a
// later start's startup id, and the message that tells the launcher that startup is over.
//
// A startup id may carry the X server time of the click that launched the start, as a
// "_TIME<n>" suffix; a window raised at that time is raised for that click. The message
// that ends the startup is "remove: ID=<id>", an X message: its text and a closing NUL, in
// client messages of 20 bytes, the first of type _NET_STARTUP_INFO_BEGIN and every other
// of type _NET_STARTUP_INFO. Its value is quoted ("...", with \" and \\ inside), since an
// id may hold spaces: unquoted, the first space would end the id, and "remove: ID=menu
// token" would end the startup "menu", someone else's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>

#include "runtime/activation_token.h"

namespace pellorin::ui {

// The time in a startup id's last "_TIME<n>": n, a whole number of 1 to 2^32 - 1 and nothing
// after it. Nothing for an id without one (0 would mean "now" to the X server).
std::optional<std::uint32_t> timeOfStartup(const ActivationToken& id);

// "remove: ID=\"...\"", without the closing NUL.
QByteArray startupRemoveMessage(const ActivationToken& id);

// One client message of an X message.
struct XMessagePiece {
  static constexpr std::size_t kSize = 20;
  const char* type;  // the atom's name
  std::array<char, kSize> bytes;
};

// `message` with its closing NUL in the pieces it travels in, the last filled out with NULs.
std::vector<XMessagePiece> startupMessagePieces(QByteArrayView message);

}  // namespace pellorin::ui
