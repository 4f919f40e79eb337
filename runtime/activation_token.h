// An activation token: what lets a window manager that prevents focus stealing raise our
// window for something the person did elsewhere (a click on the status item, a start from a
// launcher). Under Wayland it is the compositor's XDG_ACTIVATION_TOKEN, under X11 the
// launcher's startup id, DESKTOP_STARTUP_ID ("name_TIME<n>" by convention).
//
// Tokens reach us from others: a later start passes its own over the one-copy socket, and
// any program of the session may hand the status item one over the bus. One rule decides
// for all of them, here: 1 to kMaxSize bytes of printable ASCII, the space included (0x20
// to 0x7E). The tokens real hosts give are far shorter (a UUID under KWin, a startup id
// under X11), but startup ids are free text, and may hold spaces, quotes and backslashes,
// which whoever writes a token into a message has to quote. Nothing beyond ASCII (a token
// goes into X properties and messages byte for byte) and no control character (a line's end
// would end the one-copy request early) is ever taken.
//
// A token is good for one activation, so whoever holds one hands it on once and forgets it.
// It is also short-lived proof of a person's action: logs give its length, never its text.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace pellorin {

class ActivationToken {
 public:
  static constexpr qsizetype kMaxSize = 512;

  // Nothing when `bytes` breaks the rule above.
  static std::optional<ActivationToken> fromBytes(QByteArrayView bytes);
  // The same rule for text from the bus: every character within printable ASCII.
  static std::optional<ActivationToken> fromText(QStringView text);

  const QByteArray& bytes() const noexcept { return bytes_; }
  QString text() const { return QString::fromLatin1(bytes_); }
  qsizetype size() const noexcept { return bytes_.size(); }

  friend bool operator==(const ActivationToken&, const ActivationToken&) = default;

 private:
  explicit ActivationToken(QByteArray bytes) : bytes_(std::move(bytes)) {}

  QByteArray bytes_;
};

// What of a start's environment decides which token it passes on to the running copy.
struct StartEnvironment {
  QByteArray qtPlatform;          // QT_QPA_PLATFORM
  bool hasDisplay = false;        // DISPLAY is set
  QByteArray xdgActivationToken;  // XDG_ACTIVATION_TOKEN
  QByteArray desktopStartupId;    // DESKTOP_STARTUP_ID

  static StartEnvironment ofThisProcess();
};

// The token of this start: the one of the platform the running copy most likely uses (the
// X display where there is one, as the program prefers it), else the other; nothing when
// neither is a token. `platform`: the one chosen on the command line, empty for none.
std::optional<ActivationToken> activationTokenOfStart(std::string_view platform, const StartEnvironment& environment);

}  // namespace pellorin
