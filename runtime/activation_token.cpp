#include "runtime/activation_token.h"

#include <algorithm>

namespace pellorin {
namespace {

constexpr bool isTokenCharacter(char16_t c) { return c >= 0x20 && c <= 0x7e; }

}  // namespace

std::optional<ActivationToken> ActivationToken::fromBytes(QByteArrayView bytes) {
  if (bytes.isEmpty() || bytes.size() > kMaxSize) return std::nullopt;
  const auto isToken = [](char c) { return isTokenCharacter(static_cast<unsigned char>(c)); };
  if (!std::all_of(bytes.begin(), bytes.end(), isToken)) return std::nullopt;
  return ActivationToken(bytes.toByteArray());
}

std::optional<ActivationToken> ActivationToken::fromText(QStringView text) {
  if (text.isEmpty() || text.size() > kMaxSize) return std::nullopt;
  const auto isToken = [](QChar c) { return isTokenCharacter(c.unicode()); };
  if (!std::all_of(text.begin(), text.end(), isToken)) return std::nullopt;
  return ActivationToken(text.toLatin1());
}

StartEnvironment StartEnvironment::ofThisProcess() {
  return {.qtPlatform = qgetenv("QT_QPA_PLATFORM"),
          .hasDisplay = qEnvironmentVariableIsSet("DISPLAY"),
          .xdgActivationToken = qgetenv("XDG_ACTIVATION_TOKEN"),
          .desktopStartupId = qgetenv("DESKTOP_STARTUP_ID")};
}

std::optional<ActivationToken> activationTokenOfStart(std::string_view platform, const StartEnvironment& environment) {
  const QByteArrayView chosen =
      platform.empty() ? QByteArrayView(environment.qtPlatform)
                       : QByteArrayView(platform.data(), static_cast<qsizetype>(platform.size()));
  const bool onX11 = chosen.isEmpty() ? environment.hasDisplay : !chosen.startsWith("wayland");
  const QByteArray& first = onX11 ? environment.desktopStartupId : environment.xdgActivationToken;
  const QByteArray& second = onX11 ? environment.xdgActivationToken : environment.desktopStartupId;
  if (auto token = ActivationToken::fromBytes(first)) return token;
  return ActivationToken::fromBytes(second);
}

}  // namespace pellorin
