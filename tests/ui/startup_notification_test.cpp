#include "ui/window_system/startup_notification.h"

#include <algorithm>
#include <string_view>

#include <QByteArray>

#include <gtest/gtest.h>

namespace pellorin::ui {
namespace {

ActivationToken token(const QByteArray& bytes) {
  const std::optional<ActivationToken> made = ActivationToken::fromBytes(bytes);
  EXPECT_TRUE(made.has_value()) << bytes.toStdString();
  return made.value_or(*ActivationToken::fromBytes("unused"));
}

// The value is quoted, so that a space does not end the id; inside, only the quote and
// the backslash are escaped, the two characters a launcher's parser takes as escapes.
TEST(StartupNotificationTest, TheRemoveMessageQuotesTheId) {
  const struct {
    const char* name;
    QByteArray id;
    QByteArray message;
  } rows[] = {
      {"a plain id", "launcher-1-host-pellorin-0_TIME77", R"(remove: ID="launcher-1-host-pellorin-0_TIME77")"},
      {"a space", "menu token", R"(remove: ID="menu token")"},
      {"a quote", R"(say "hi")", R"(remove: ID="say \"hi\"")"},
      {"a backslash", R"(a\b)", R"(remove: ID="a\\b")"},
      {"all three, the backslash last", R"(a "b" \)", R"(remove: ID="a \"b\" \\")"},
      {"no other escapes", "$`'=;", R"(remove: ID="$`'=;")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(startupRemoveMessage(token(row.id)), row.message);
  }
}

// Undoes the quoting as a launcher reads the value: a quoted string, where a backslash
// takes the next character as it is.
QByteArray unquote(QByteArrayView value) {
  EXPECT_TRUE(value.size() >= 2 && value.front() == '"' && value.back() == '"') << value.toByteArray().toStdString();
  QByteArray out;
  bool escaped = false;
  for (const char c : value.sliced(1, value.size() - 2)) {
    if (!escaped && c == '\\') {
      escaped = true;
      continue;
    }
    EXPECT_TRUE(escaped || c != '"') << "an unescaped quote inside the value";
    out += c;
    escaped = false;
  }
  EXPECT_FALSE(escaped) << "the value ends in a lone backslash";
  return out;
}

// A token with a space, a quote and a backslash, long enough for several pieces: the pieces
// are 20 bytes each, the first of type _NET_STARTUP_INFO_BEGIN and the rest of type
// _NET_STARTUP_INFO; put together they are the message and one NUL, its only one, then
// NULs to the end of the last piece; and the value read back is the token.
TEST(StartupNotificationTest, TheMessageTravelsInPiecesThatEndInItsNul) {
  const QByteArray id = R"(e2e launcher "7" \ pellorin-1_TIME1234)";
  const QByteArray message = startupRemoveMessage(token(id));
  ASSERT_TRUE(message.startsWith("remove: ID="));
  EXPECT_EQ(unquote(QByteArrayView(message).sliced(11)), id);

  for (const qsizetype length : {message.size(), qsizetype{19}, qsizetype{20}, qsizetype{39}, qsizetype{1}}) {
    SCOPED_TRACE(length);
    const QByteArrayView text = QByteArrayView(message).first(length);
    const std::vector<XMessagePiece> pieces = startupMessagePieces(text);
    ASSERT_EQ(static_cast<qsizetype>(pieces.size()), length / 20 + 1) << "the text and its NUL, 20 bytes a piece";
    QByteArray joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(std::string_view(pieces[i].type), i == 0 ? "_NET_STARTUP_INFO_BEGIN" : "_NET_STARTUP_INFO") << i;
      joined.append(pieces[i].bytes.data(), XMessagePiece::kSize);
    }
    EXPECT_EQ(joined.first(length), text.toByteArray());
    EXPECT_EQ(joined.indexOf('\0'), length) << "a NUL before the message's end";
    EXPECT_TRUE(std::all_of(joined.begin() + length, joined.end(), [](char c) { return c == '\0'; }))
        << "the last piece is not filled out with NULs";
  }
}

// The X server time a startup id carries in its last "_TIME<n>", where n is all that follows.
TEST(StartupNotificationTest, TheTimeOfAStartupIsItsIdsLastTimeSuffix) {
  const struct {
    const char* name;
    QByteArray id;
    std::optional<std::uint32_t> time;
  } rows[] = {
      {"a startup id", "launcher-1-host-pellorin-0_TIME1234", 1234u},
      {"only the suffix", "_TIME7", 7u},
      {"the highest time", "x_TIME4294967295", 4294967295u},
      {"leading zeros", "x_TIME0042", 42u},
      {"the last of two", "a_TIME5-b_TIME9", 9u},
      {"spaces before it", "menu token_TIME31", 31u},
      {"no suffix", "6e2b1f0c-9f1d-4c53-8a54-1b4ad1c0e5f7", std::nullopt},
      {"lower case", "x_time12", std::nullopt},
      {"no number", "x_TIME", std::nullopt},
      {"zero, which would mean now", "x_TIME0", std::nullopt},
      {"past 32 bits", "x_TIME4294967296", std::nullopt},
      {"something after the number", "x_TIME12a", std::nullopt},
      {"a space after the number", "x_TIME12 ", std::nullopt},
      {"a space before the number", "x_TIME 12", std::nullopt},
      {"a sign", "x_TIME+12", std::nullopt},
      {"a minus", "x_TIME-12", std::nullopt},
      {"the last suffix without a number", "x_TIME12_TIME", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(timeOfStartup(token(row.id)), row.time);
  }
}

}  // namespace
}  // namespace pellorin::ui
