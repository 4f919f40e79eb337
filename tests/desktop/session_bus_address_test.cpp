#include "desktop/session_bus_address.h"

#include <optional>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pellorin {
namespace {

// libdbus's order, short of dbus-launch: the variable, then the runtime folder's socket.
TEST(SessionBusAddress, TheVariableFirstThenTheRuntimeFoldersSocketElseNone) {
  const QTemporaryDir withSocket;
  const QTemporaryDir withoutSocket;
  QFile socket(withSocket.filePath(QStringLiteral("bus")));  // only its being there counts
  ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
  socket.close();
  const QString fromRuntime = QStringLiteral("unix:path=") + withSocket.filePath(QStringLiteral("bus"));
  const struct {
    const char* name;
    std::optional<QByteArray> variable;
    std::optional<QString> runtimeDir;
    QString expected;
  } rows[] = {
      {"the variable", QByteArray("unix:path=/run/user/1000/bus"), withSocket.path(),
       QStringLiteral("unix:path=/run/user/1000/bus")},
      {"the variable, however odd", QByteArray("nonsense"), std::nullopt, QStringLiteral("nonsense")},
      {"an empty variable: the runtime folder", QByteArray(), withSocket.path(), fromRuntime},
      {"no variable: the runtime folder", std::nullopt, withSocket.path(), fromRuntime},
      {"a runtime folder without a socket", std::nullopt, withoutSocket.path(), QString()},
      {"neither", std::nullopt, std::nullopt, QString()},
  };
  const std::optional<QByteArray> savedVariable = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")
                                                      ? std::optional(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
                                                      : std::nullopt;
  const std::optional<QByteArray> savedRuntime =
      qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") ? std::optional(qgetenv("XDG_RUNTIME_DIR")) : std::nullopt;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.variable) qputenv("DBUS_SESSION_BUS_ADDRESS", *row.variable);
    else qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (row.runtimeDir) qputenv("XDG_RUNTIME_DIR", row.runtimeDir->toUtf8());
    else qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(sessionBusAddress(), row.expected);
  }
  if (savedVariable) qputenv("DBUS_SESSION_BUS_ADDRESS", *savedVariable);
  else qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (savedRuntime) qputenv("XDG_RUNTIME_DIR", *savedRuntime);
  else qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace pellorin
