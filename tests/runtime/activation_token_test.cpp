#include "runtime/activation_token.h"

#include <string>

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

namespace pellorin {
namespace {

// The one rule, at its edges: each row's bytes as they come over the one-copy socket, and
// the same as text from the bus, where a character is taken by its whole code, never by
// its low byte.
TEST(ActivationTokenTest, OneRuleForBytesAndText) {
  const struct {
    const char* name;
    QByteArray bytes;
    bool taken;
  } rows[] = {
      {"a UUID, as KWin gives", "6e2b1f0c-9f1d-4c53-8a54-1b4ad1c0e5f7", true},
      {"a startup id", "launcher-4242-host-pellorin-1_TIME123456", true},
      {"a startup id with spaces", "menu token", true},
      {"quotes and backslashes", R"(say "hi" \ back\\slash)", true},
      {"one space", " ", true},
      {"the lowest and highest characters", " ~", true},
      {"at the limit", QByteArray(ActivationToken::kMaxSize, '~'), true},
      {"one past the limit", QByteArray(ActivationToken::kMaxSize + 1, '~'), false},
      {"empty", "", false},
      {"a tab", "a\tb", false},
      {"a line's end", "one\nshow evil", false},
      {"a carriage return", "a\rb", false},
      {"the last control character", "a\x1f", false},
      {"DEL", "a\x7f", false},
      {"a NUL inside", QByteArray("a\0b", 3), false},
      {"a byte past ASCII", "caf\xc3\xa9", false},
      {"a lone high byte", "\x80", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<ActivationToken> fromBytes = ActivationToken::fromBytes(row.bytes);
    const std::optional<ActivationToken> fromText = ActivationToken::fromText(QString::fromLatin1(row.bytes));
    ASSERT_EQ(fromBytes.has_value(), row.taken);
    ASSERT_EQ(fromText.has_value(), row.taken) << "the bus and the socket disagree";
    if (!row.taken) continue;
    EXPECT_EQ(fromBytes->bytes(), row.bytes);
    EXPECT_EQ(fromBytes->size(), row.bytes.size());
    EXPECT_EQ(fromBytes->text(), QString::fromLatin1(row.bytes));
    EXPECT_EQ(*fromText, *fromBytes);
  }
}

TEST(ActivationTokenTest, TextBeyondLatin1IsRefusedNotTruncated) {
  // Each one's low byte is printable ASCII, which a check on the Latin-1 form would take.
  for (const char16_t c : {u'\u0161', u'\u0120', u'\u2041', u'\uff5e'}) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(ActivationToken::fromText(QString(QChar(c)) + QStringLiteral("ok")), std::nullopt);
  }
  EXPECT_EQ(ActivationToken::fromText(QString(ActivationToken::kMaxSize + 1, u'a')), std::nullopt);
  EXPECT_EQ(ActivationToken::fromText(QString()), std::nullopt);
}

// Which token a later start passes on: the one of the platform it would run on itself,
// the command line's choice first, then QT_QPA_PLATFORM, then whether there is an X
// display; the other one where that one is missing or breaks the rule.
TEST(ActivationTokenTest, AStartPassesTheTokenOfItsPlatformElseTheOther) {
  constexpr const char* kX11 = "launcher-1-host-pellorin-0_TIME77";
  constexpr const char* kWayland = "9f1d4c53-8a54-1b4a-d1c0-e5f76e2b1f0c";
  const struct {
    const char* name;
    std::string commandLine;
    StartEnvironment environment;
    std::optional<QByteArray> passed;
  } rows[] = {
      {"an X display", "", {"", true, kWayland, kX11}, kX11},
      {"no X display", "", {"", false, kWayland, kX11}, kWayland},
      {"Wayland chosen beside an X display", "", {"wayland", true, kWayland, kX11}, kWayland},
      {"Wayland's EGL platform", "", {"wayland-egl", true, kWayland, kX11}, kWayland},
      {"X11 first in a list", "", {"xcb;wayland", false, kWayland, kX11}, kX11},
      {"Wayland first in a list", "", {"wayland;xcb", true, kWayland, kX11}, kWayland},
      {"a platform that is neither", "", {"offscreen", false, kWayland, kX11}, kX11},
      {"the command line over the environment", "xcb", {"wayland", false, kWayland, kX11}, kX11},
      {"the command line's Wayland", "wayland", {"xcb", true, kWayland, kX11}, kWayland},
      {"X11 without a startup id", "", {"", true, kWayland, ""}, kWayland},
      {"Wayland without a token", "", {"wayland", true, "", kX11}, kX11},
      {"a startup id against the rule", "", {"", true, kWayland, "tab\there"}, kWayland},
      {"a startup id with spaces", "", {"", true, kWayland, "menu token_TIME5"}, "menu token_TIME5"},
      {"both against the rule", "", {"", true, "caf\xc3\xa9", QByteArray(ActivationToken::kMaxSize + 1, 'x')},
       std::nullopt},
      {"neither", "", {"", true, "", ""}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<ActivationToken> passed = activationTokenOfStart(row.commandLine, row.environment);
    ASSERT_EQ(passed.has_value(), row.passed.has_value());
    if (passed) {
      EXPECT_EQ(passed->bytes(), *row.passed);
    }
  }
}

// The environment is read by the variables' own names, DISPLAY by being set at all.
TEST(ActivationTokenTest, TheStartEnvironmentIsReadFromTheProcess) {
  const char* const names[] = {"QT_QPA_PLATFORM", "DISPLAY", "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"};
  std::optional<QByteArray> saved[std::size(names)];
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (qEnvironmentVariableIsSet(names[i])) saved[i] = qgetenv(names[i]);
  }
  qputenv("QT_QPA_PLATFORM", "wayland");
  qputenv("DISPLAY", "");
  qputenv("XDG_ACTIVATION_TOKEN", "from-the-compositor");
  qputenv("DESKTOP_STARTUP_ID", "from-the-launcher_TIME1");
  const StartEnvironment read = StartEnvironment::ofThisProcess();
  qunsetenv("DISPLAY");
  const bool displayAfterUnset = StartEnvironment::ofThisProcess().hasDisplay;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (saved[i]) qputenv(names[i], *saved[i]);
    else qunsetenv(names[i]);
  }
  EXPECT_EQ(read.qtPlatform, "wayland");
  EXPECT_TRUE(read.hasDisplay) << "an empty DISPLAY is still set";
  EXPECT_FALSE(displayAfterUnset);
  EXPECT_EQ(read.xdgActivationToken, "from-the-compositor");
  EXPECT_EQ(read.desktopStartupId, "from-the-launcher_TIME1");
}

}  // namespace
}  // namespace pellorin
