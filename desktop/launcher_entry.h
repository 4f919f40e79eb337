// The dock badge: com.canonical.Unity.LauncherEntry.
//
// A dock listens for Update signals from anyone and matches them to its icons by the
// desktop entry named in the application URI; a dock that starts later asks with Query.
// The badge's count is the figure's leading whole number (core/figure_count.h). Query is
// answered through a QDBusAbstractAdaptor (desktop/bus_object.h), which checks its
// signature.
#pragma once

#include <optional>

#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "core/figure_count.h"

namespace pellorin {

class LauncherEntryAdaptor;

class LauncherEntry final : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  static constexpr char kPath[] = "/LauncherEntry";
  static constexpr char kInterface[] = "com.canonical.Unity.LauncherEntry";

  // appId names the desktop entry: application://<appId>.desktop.
  explicit LauncherEntry(const QString& appId, QObject* parent = nullptr);

  // The Update signal that tells the docks of the first count, and then of each change of
  // the count or its visibility, for the caller to send; nothing when the docks know it.
  std::optional<QDBusMessage> show(FigureCount count);

 private:
  friend class LauncherEntryAdaptor;

  QVariantMap properties() const;

  QString appUri_;
  FigureCount count_;
  bool told_ = false;
};

}  // namespace pellorin
