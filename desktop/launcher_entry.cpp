#include "desktop/launcher_entry.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include "desktop/bus_object.h"

namespace pellorin {

// com.canonical.Unity.LauncherEntry: Query, for a dock that starts after the last Update.
class LauncherEntryAdaptor final : public bus::Adaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.Unity.LauncherEntry")
  Q_CLASSINFO("D-Bus Introspection",
              "  <interface name=\"com.canonical.Unity.LauncherEntry\">\n"
              "    <method name=\"Query\">\n"
              "      <arg name=\"app_uri\" type=\"s\" direction=\"out\"/>\n"
              "      <arg name=\"properties\" type=\"a{sv}\" direction=\"out\"/>\n"
              "    </method>\n"
              "    <signal name=\"Update\">\n"
              "      <arg name=\"app_uri\" type=\"s\"/>\n"
              "      <arg name=\"properties\" type=\"a{sv}\"/>\n"
              "    </signal>\n"
              "  </interface>\n")

 public:
  explicit LauncherEntryAdaptor(LauncherEntry* entry) : bus::Adaptor(entry, entry), entry_(entry) {}

 public slots:
  QString Query(QVariantMap& properties) {
    properties = entry_->properties();
    return entry_->appUri_;
  }

 signals:
  // The interface's signals, never emitted: each emitted signal would wake Qt's bus thread
  // once, so the signals of one figure change leave together as prebuilt messages, in one
  // hand-over (DesktopFigure::showFigure).
  void Update(const QString& app_uri, const QVariantMap& properties);

 private:
  LauncherEntry* entry_;
};

LauncherEntry::LauncherEntry(const QString& appId, QObject* parent)
    : QObject(parent), appUri_(QStringLiteral("application://") + appId + QStringLiteral(".desktop")) {
  new LauncherEntryAdaptor(this);
}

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

}  // namespace pellorin

#include "launcher_entry.moc"
