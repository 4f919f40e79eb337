#include "runtime/launcher_entry.h"

#include <QDBusMessage>

namespace pellorin {

LauncherEntry::LauncherEntry(const QDBusConnection& connection, const QString& appId, QObject* parent)
    : QDBusVirtualObject(parent),
      connection_(connection),
      appUri_(QStringLiteral("application://") + appId + QStringLiteral(".desktop")) {}

QVariantMap LauncherEntry::properties() const {
  return {{QStringLiteral("count"), qint64{count_.count}}, {QStringLiteral("count-visible"), count_.visible}};
}

void LauncherEntry::show(FigureCount count) {
  if (told_ && count == count_) return;
  count_ = count;
  told_ = true;
  QDBusMessage update =
      QDBusMessage::createSignal(QLatin1String(kPath), QLatin1String(kInterface), QStringLiteral("Update"));
  update.setArguments({appUri_, properties()});
  connection_.send(update);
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
