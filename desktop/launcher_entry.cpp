#include "desktop/launcher_entry.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace pellorin {

LauncherEntry::LauncherEntry(const QString& appId, QObject* parent)
    : QDBusVirtualObject(parent),
      appUri_(QStringLiteral("application://") + appId + QStringLiteral(".desktop")) {}

QVariantMap LauncherEntry::properties() const {
  return {{QStringLiteral("count"), qint64{count_.count}}, {QStringLiteral("count-visible"), count_.visible}};
}

std::optional<QDBusMessage> LauncherEntry::show(FigureCount count) {
  if (told_ && count == count_) return std::nullopt;
  count_ = count;
  told_ = true;
  QDBusMessage update =
      QDBusMessage::createSignal(QLatin1String(kPath), QLatin1String(kInterface), QStringLiteral("Update"));
  update.setArguments({appUri_, properties()});
  return update;
}

bool LauncherEntry::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  const QString interface = message.interface();
  if (interface != QLatin1String(kInterface) && !interface.isEmpty()) return false;
  if (message.member() != QLatin1String("Query")) return false;
  if (message.isReplyRequired()) connection.send(message.createReply({appUri_, properties()}));
  return true;
}

QString LauncherEntry::introspect(const QString&) const {
  return QStringLiteral(R"xml(  <interface name="com.canonical.Unity.LauncherEntry">
    <method name="Query">
      <arg name="app_uri" type="s" direction="out"/>
      <arg name="properties" type="a{sv}" direction="out"/>
    </method>
    <signal name="Update">
      <arg name="app_uri" type="s"/>
      <arg name="properties" type="a{sv}"/>
    </signal>
  </interface>
)xml");
}

}  // namespace pellorin
