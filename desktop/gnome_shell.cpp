#include "desktop/gnome_shell.h"

#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QList>
#include <QObject>

#include "desktop/bus_log.h"

namespace pellorin {
namespace {

constexpr int kNewerMajor = 44;
constexpr int kNewerMinor = 2;
constexpr int kPreRelease = -1;  // "alpha", "beta", "rc": before any numbered release
constexpr int kVersionTimeoutMs = 3000;

}  // namespace

bool isGnomeShellFrom44Point2(QStringView version) {
  // Only digits, lower-case letters and dots: the number reading would pass a sign or
  // white space.
  for (const QChar c : version) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || c == u'.')) return false;
  }
  const QList<QStringView> parts = version.split(u'.');
  if (parts.size() < 2 || parts.size() > 3) return false;
  bool numeric = false;
  const int major = parts[0].toInt(&numeric);
  if (!numeric || major < 0) return false;
  int minor = parts[1].toInt(&numeric);
  if (!numeric) {
    const bool preRelease = parts[1] == u"alpha" || parts[1] == u"beta" || parts[1] == u"rc";
    if (!preRelease || parts.size() != 2) return false;
    minor = kPreRelease;
  } else if (minor < 0) {
    return false;
  }
  if (parts.size() == 3) {
    static_cast<void>(parts[2].toInt(&numeric));
    if (!numeric) return false;
  }
  return major > kNewerMajor || (major == kNewerMajor && minor >= kNewerMinor);
}

void askGnomeShellVersion(const QDBusConnection& connection, QObject* context,
                          std::function<void(const QString& version)> answered) {
  QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << QStringLiteral("org.gnome.Shell") << QStringLiteral("ShellVersion");
  get.setAutoStartService(false);
  auto* call = new QDBusPendingCallWatcher(connection.asyncCall(get, kVersionTimeoutMs), context);
  QObject::connect(call, &QDBusPendingCallWatcher::finished, context,
                   [answered = std::move(answered)](QDBusPendingCallWatcher* finished) {
                     finished->deleteLater();
                     const QDBusPendingReply<QDBusVariant> reply = *finished;
                     QString version;
                     if (reply.isError()) {
                       qCDebug(lcBus) << "GNOME Shell's version: no answer," << reply.error().name();
                     } else if (reply.value().variant().metaType() != QMetaType::fromType<QString>()) {
                       qCDebug(lcBus) << "GNOME Shell's version: an answer that is no string,"
                                      << reply.value().variant().metaType().name();
                     } else {
                       version = reply.value().variant().toString();
                       qCDebug(lcBus) << "GNOME Shell's version:" << version;
                     }
                     answered(version);
                   });
}

}  // namespace pellorin
