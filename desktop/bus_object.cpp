#include "desktop/bus_object.h"

#include <QDBusVariant>

namespace pellorin::bus {

void reply(const QDBusConnection& connection, const QDBusMessage& message, const QVariantList& arguments) {
  if (message.isReplyRequired()) connection.send(message.createReply(arguments));
}

bool answerProperties(const QDBusConnection& connection, const QDBusMessage& message, const QString& interface,
                      const QVariantMap& properties) {
  const QString member = message.member();
  const QVariantList arguments = message.arguments();
  const bool ours = arguments.value(0).toString() == interface;
  if (member == QLatin1String("GetAll")) {
    reply(connection, message, {ours ? properties : QVariantMap()});
    return true;
  }
  if (member == QLatin1String("Get") && arguments.size() == 2) {
    const auto found = properties.constFind(arguments.at(1).toString());
    if (!ours || found == properties.constEnd()) {
      connection.send(message.createErrorReply(QDBusError::UnknownProperty, QStringLiteral("No such property")));
    } else {
      reply(connection, message, {QVariant::fromValue(QDBusVariant(*found))});
    }
    return true;
  }
  if (member == QLatin1String("Set")) {
    connection.send(message.createErrorReply(QDBusError::PropertyReadOnly, QStringLiteral("Read-only")));
    return true;
  }
  return false;
}

QString propertiesIntrospection() {
  return QStringLiteral(R"xml(  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="out"/>
    </method>
    <method name="Set">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="in"/>
    </method>
  </interface>
)xml");
}

}  // namespace pellorin::bus
