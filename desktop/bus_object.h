// What the objects Pellorin puts on the session bus share: answers, and read-only
// properties through org.freedesktop.DBus.Properties.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace pellorin::bus {

inline constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

// Answers a method call, unless its caller said it does not wait for an answer.
void reply(const QDBusConnection& connection, const QDBusMessage& message, const QVariantList& arguments = {});

// Answers Get, GetAll and Set of the Properties interface for one read-only interface;
// false for any other member.
bool answerProperties(const QDBusConnection& connection, const QDBusMessage& message, const QString& interface,
                      const QVariantMap& properties);

// The Properties interface in introspection XML.
QString propertiesIntrospection();

}  // namespace pellorin::bus
